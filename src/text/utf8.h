// Strict UTF-8 decoding, the one rule every reader and writer of text checks
// bytes against, and the writing of a code point in UTF-8.
#ifndef TARNVIK_TEXT_UTF8_H_
#define TARNVIK_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// The UTF-8 form of U+FEFF, which some editors put at the start of a file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One character decoded from UTF-8: its code point and the bytes it takes.
// A width of 0 means the bytes at that place are not a well-formed sequence.
// `valid_prefix` counts the bytes that fit one: all `width` of a well-formed
// sequence, else those before the byte that breaks it (0 when the first byte
// begins no sequence, 1 when the second does not continue it, ...), which
// may be the end of the text.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t width = 0;
  std::size_t valid_prefix = 0;
};

// Decodes the sequence that starts at byte `at` (< text.size()) of `text`.
// Overlong forms, surrogates, code points past U+10FFFF and sequences cut
// short by the end of the text or by a byte that does not continue them are
// not well-formed and decode with width 0. The well-formed sequences are
// those of the Unicode Standard's table 3-7: only the second byte's range
// depends on the first byte.
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `code_point`, a Unicode scalar value (at most
// U+10FFFF, not a surrogate), to `out`.
void AppendUtf8(char32_t code_point, std::string& out);

}  // namespace tarnvik

#endif  // TARNVIK_TEXT_UTF8_H_
