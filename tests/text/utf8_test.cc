/*
 * Pins down the UTF-8 decoder, the encoder and the hex writer with tables of inputs and exact
 * results. The decoder is tested first on hand-written bytes, so the encoder test can then compare
 * with literal bytes and also read its own output back through the decoder. The hex writer also
 * labels the decoder's failures, so a fault in it garbles those messages but not the verdicts.
 */
#include "text/utf8.h"

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "text/ascii.h"

namespace tarnvik {
namespace {

TEST(DecodeUtf8Test, DecodesWellFormedSequencesAndRejectsEveryOtherLead) {
  struct Case {
    std::string text;
    char32_t want_code_point;
    std::size_t want_width;  // 0: not well-formed
    // How many leading bytes could still begin a well-formed sequence; equals the width when the
    // whole is well-formed. For E0 9F BF it is 1, since E0 must be followed by A0 to BF; for F0 9F
    // 98 41 it is 3, since only the last byte breaks the sequence.
    std::size_t want_valid_prefix;
  };
  // The NUL row is built by count, because a string made from the literal "\0" would be empty.
  const Case cases[] = {
      {std::string(1, '\0'), 0, 1, 1},
      {"A", U'A', 1, 1},
      {"\x7f", 0x7f, 1, 1},
      {"\xc2\x80", 0x80, 2, 2},
      {"\xdf\xbf", 0x7ff, 2, 2},
      {"\xe0\xa0\x80", 0x800, 3, 3},
      {"\xed\x9f\xbf", 0xd7ff, 3, 3},
      {"\xee\x80\x80", 0xe000, 3, 3},
      {"\xef\xbf\xbf", 0xffff, 3, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4, 4},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, 4},
      // Not well-formed: stray continuation, overlongs, surrogates, past
      // U+10FFFF, leads that begin nothing, truncated and interrupted.
      {"\x80", 0, 0, 0},
      {"\xc0\xaf", 0, 0, 0},
      {"\xc1\xbf", 0, 0, 0},
      {"\xe0\x9f\xbf", 0, 0, 1},
      {"\xed\xa0\x80", 0, 0, 1},
      {"\xed\xbf\xbf", 0, 0, 1},
      {"\xf0\x8f\xbf\xbf", 0, 0, 1},
      {"\xf4\x90\x80\x80", 0, 0, 1},
      {"\xf5\x80\x80\x80", 0, 0, 0},
      {"\xff", 0, 0, 0},
      {"\xc3", 0, 0, 1},
      {"\xe2\x82", 0, 0, 2},
      {"\xf0\x9f\x98", 0, 0, 3},
      {"\xe2\x28\xa1", 0, 0, 1},
      {"\xf0\x9f\x98\x41", 0, 0, 3},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char byte : c.text) AppendHex(static_cast<unsigned char>(byte), 2, shown);
    const Utf8Char got = DecodeUtf8(c.text, 0);
    EXPECT_EQ(got.width, c.want_width) << shown;
    EXPECT_EQ(got.valid_prefix, c.want_valid_prefix) << shown;
    // In rejected rows the code point 0 is a filler and is not compared.
    if (c.want_width != 0) {
      EXPECT_EQ(got.code_point, c.want_code_point) << shown;
    }
  }
}

TEST(DecodeUtf8Test, DecodesAtAnOffsetWithoutReadingPastTheEnd) {
  // Offsets: 'a' at 0, a two-byte character at 1, and at 3 the first two bytes of a three-byte
  // one.
  const std::string text = "a\xc3\xa9\xe2\x82";
  EXPECT_EQ(DecodeUtf8(text, 1).width, 2u);
  EXPECT_EQ(DecodeUtf8(text, 1).code_point, U'\u00e9');
  EXPECT_EQ(DecodeUtf8(text, 3).width, 0u);  // cut short by the end
  EXPECT_EQ(DecodeUtf8(text, 3).valid_prefix, 2u);
  // The view ends after C3, yet A9 still follows in memory: a decoder that ignored the view's size
  // would report width 2.
  EXPECT_EQ(DecodeUtf8(std::string_view(text).substr(0, 2), 1).width, 0u);
}

TEST(AppendHexTest, WritesZeroPaddedDigitsInTheCaseAsked) {
  struct Case {
    std::uint32_t value;
    int digits;
    HexCase letters;
    std::string want;
  };
  // The digit count is exact, not a minimum: 0xabc in two digits loses its top digit and gives
  // "bc".
  const Case cases[] = {
      {0x0, 2, HexCase::kLower, "00"},
      {0xa, 2, HexCase::kLower, "0a"},
      {0xfe, 2, HexCase::kUpper, "FE"},
      {0x2028, 4, HexCase::kLower, "2028"},
      {0x10ffff, 8, HexCase::kLower, "0010ffff"},
      {0xabc, 2, HexCase::kLower, "bc"},
  };
  for (const Case& c : cases) {
    // The leading "x" shows that the text is appended and what was there is kept.
    std::string out = "x";
    AppendHex(c.value, c.digits, out, c.letters);
    EXPECT_EQ(out, "x" + c.want) << c.value;
  }
}

// Every length's first and last code point, and the two sides of the
// surrogates, encode to the sequence that decodes back to them.
TEST(AppendUtf8Test, EncodesEveryLengthsBoundsAsTheDecoderReadsThem) {
  const std::pair<char32_t, std::string> cases[] = {
      {0x7f, "\x7f"},          {0x80, "\xc2\x80"},         {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"}, {0xd7ff, "\xed\x9f\xbf"},   {0xe000, "\xee\x80\x80"},
      {0xffff, "\xef\xbf\xbf"}, {0x10000, "\xf0\x90\x80\x80"}, {0x10ffff, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [code_point, want] : cases) {
    std::string out = "x";
    AppendUtf8(code_point, out);
    EXPECT_EQ(out, "x" + want) << std::hex << static_cast<std::uint32_t>(code_point);
    // Offset 1 skips the "x".
    const Utf8Char decoded = DecodeUtf8(out, 1);
    EXPECT_EQ(decoded.code_point, code_point);
    EXPECT_EQ(decoded.width, want.size());
  }
}

}  // namespace
}  // namespace tarnvik
