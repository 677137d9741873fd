#include "support/quote.h"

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

}  // namespace
}  // namespace tarnvik
