#include "text/ascii.h"

#include <string>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

// Only A-Z fold: the neighbours of the letters and bytes above ASCII, which
// setting one bit would wrongly fold too, stay apart.
TEST(EqualIgnoringAsciiCaseTest, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool want;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"AZaz09", "azAZ09", true},
      {"", "", true},
      {"@[", "`{", false},
      {"\xC0", "\xE0", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é
      {"page", "pages", false},
      {std::string("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.want) << c.a << " against " << c.b;
  }
}

// Every capital A-Z becomes its small letter and every other byte passes
// through: the neighbours that a range off by one would take in, the bytes
// that setting the case bit without a range check would move, and the bytes
// above ASCII, among them A and Z with the top bit set and Latin-1's own
// capitals, which a check that ignores the top bit or a locale's rules would
// fold.
TEST(ToLowerAsciiTest, LowersOnlyTheAsciiCapitals) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
      {"@[`{", "@[`{"},
      {"09 -_~", "09 -_~"},
      {std::string("\0\x1f\x7f", 3), std::string("\0\x1f\x7f", 3)},
      {"\x80\xc0\xc1\xc9\xda\xdb\xde\xe0\xff", "\x80\xc0\xc1\xc9\xda\xdb\xde\xe0\xff"},
  };
  for (const Case& c : cases) {
    std::string lowered = c.in;
    for (char& byte : lowered) byte = ToLowerAscii(byte);
    EXPECT_EQ(lowered, c.want);
  }
}

// The bytes on either side of each run of digits are no digits; a lexer that
// took one for a digit would read "\u00:0" or "\u00G0" as an escape.
TEST(HexValueTest, ReadsOnlyTheSixteenDigitsInEitherCase) {
  struct Case {
    char c;
    int want;
  };
  const Case cases[] = {
      {'0', 0},   {'9', 9},   {'a', 10},  {'f', 15},  {'A', 10},  {'F', 15},
      {'/', -1},  {':', -1},  {'`', -1},  {'g', -1},  {'@', -1},  {'G', -1},
      {'\0', -1}, {' ', -1},  {'x', -1},  {'\xC1', -1}, {'\xE6', -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexValue(c.c), c.want) << static_cast<int>(c.c);
    EXPECT_EQ(IsHexDigit(c.c), c.want >= 0) << static_cast<int>(c.c);
  }
}

}  // namespace
}  // namespace tarnvik
