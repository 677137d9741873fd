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
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool capital = byte >= 'A' && byte <= 'Z';
    EXPECT_EQ(ToLowerAscii(c), capital ? static_cast<char>(byte + 32) : c) << byte;
  }
}

}  // namespace
}  // namespace tarnvik
