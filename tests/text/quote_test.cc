#include "text/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(QuoteTest, EscapesWhatIsNotPrintableAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x01|\x1b|\x1f", R"("\x01|\x1b|\x1f")"},
      // DEL and C1 controls are beyond the two-digit form: four digits.
      {"\x7f", R"("\u007f")"},
      {"\u0085", R"("\u0085")"},
      // Spaces other than the ASCII blank, format and private-use characters.
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u2028", R"("\u2028")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"\ue000", R"("\ue000")"},
      {"\U000e0001", R"("\U000e0001")"},
      // Unassigned code points, above and below U+FFFF.
      {"\u0378", R"("\u0378")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      // Printable non-ASCII stands as it is, combining marks included.
      {"é 日本 😀", "\"é 日本 😀\""},
      {"e\u0301", "\"e\u0301\""},
      {"\ufffd", "\"\ufffd\""},
      // Lowercase hex everywhere.
      {"\xab\u00ad", R"("\xab\u00ad")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

TEST(QuoteTest, WritesEachByteOfInvalidUtf8OnItsOwn) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      // Truncated three-byte sequence, at the end and before ASCII.
      {"\xe6\x97", R"("\xe6\x97")"},
      {"\xe6\x97x", R"("\xe6\x97x")"},
      // Overlong forms of NUL and '/'.
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      // An encoded surrogate, and a code point above U+10FFFF.
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // A broken sequence does not swallow the valid character after it.
      {"\xe6\xe6\x97\xa5", "\"\\xe6\xe6\x97\xa5\""},
      {"\xf0\x9f\x98\xe6\x97\xa5", "\"\\xf0\\x9f\\x98\xe6\x97\xa5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

TEST(QuoteTest, CutsLongTextsAtACharacterBoundaryAndSaysHowLongTheyWere) {
  struct Case {
    const char* label;
    std::string text;
    std::string want;
  };
  // With a limit of 4 bytes.
  const Case cases[] = {
      {"under", "abc", R"("abc")"},
      {"at", "abcd", R"("abcd")"},
      {"over", "abcde", R"("abcd"... (5 bytes in all))"},
      {"limit counts the text, not its escapes", "\n\"\\\x01\x02", R"("\n\"\\\x01"... (5 bytes in all))"},
      {"cut inside a two-byte character", "abc\u00e9", R"("abc"... (5 bytes in all))"},
      {"cut inside a three-byte character", "ab\u65e5", R"("ab"... (5 bytes in all))"},
      {"four-byte character just fits", "\U0001f600x", "\"\U0001f600\"... (5 bytes in all)"},
      {"cut inside a four-byte character", "a\U0001f600", R"("a"... (5 bytes in all))"},
      {"invalid bytes count one each", "abc\xff\xff", R"("abc\xff"... (5 bytes in all))"},
      // A broken sequence is not a character: its bytes fit one by one.
      {"broken sequence across the cut", "ab\xe6\x97x", R"("ab\xe6\x97"... (5 bytes in all))"},
      {"C1 control before the cut", "a\xc2\x9b" "bc", R"("a\u009bb"... (5 bytes in all))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Quote(c.text, 4), c.want);
  }
}

TEST(QuoteTest, DefaultLimitShowsOneKibibyte) {
  EXPECT_EQ(kShownTextLimit, 1024u);
  const std::string at_limit(1024, 'x');
  EXPECT_EQ(Quote(at_limit), '"' + at_limit + '"');
  const std::string huge = at_limit + std::string((1 << 20) - 1024, 'y');
  EXPECT_EQ(Quote(huge), '"' + at_limit + "\"... (1048576 bytes in all)");
  // A character that would end past the limit is left out whole.
  EXPECT_EQ(Quote(std::string(1023, 'x') + "\u00e9"),
            '"' + std::string(1023, 'x') + "\"... (1025 bytes in all)");
}

TEST(QuoteTest, QuotesUnlessPlainShortAscii) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"198.51.100.7", "198.51.100.7"},
      {"2001:db8::7", "2001:db8::7"},
      {"1.5e300", "1.5e300"},
      {R"(Protocol "ftp" not supported)", R"(Protocol "ftp" not supported)"},
      {"", ""},
      // A leading double quote would read as a quoted text.
      {R"("x")", R"("\"x\"")"},
      {"1.2.3.4\nforged", R"("1.2.3.4\nforged")"},
      {"\x7f", R"("\u007f")"},
      {"a\xc2\x9b\xff", R"("a\u009b\xff")"},
      {"\u00e9", "\"\u00e9\""},
      {std::string(1024, '9'), std::string(1024, '9')},
      {std::string(1025, '9'), '"' + std::string(1024, '9') + "\"... (1025 bytes in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.substr(0, 40));
    EXPECT_EQ(QuoteUnlessPlain(c.text), c.want);
  }
}

}  // namespace
}  // namespace tarnvik
