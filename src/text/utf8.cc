/*
 * Converts between UTF-8 bytes and code points. Decoding is done by hand: the first byte fixes the
 * length and the second byte's bounds, and each byte after the first adds six bits. Encoding is
 * left to utf8proc.
 */
#include "text/utf8.h"

#include <utf8proc.h>

namespace tarnvik {

namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned char {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, 1};

  std::size_t width;
  unsigned char low = 0x80;   // Bounds of the second byte, which exclude
  unsigned char high = 0xbf;  // overlongs, surrogates and > U+10FFFF.
  char32_t code_point;
  // 0xc0 and 0xc1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xc2.
  if (InRange(lead, 0xc2, 0xdf)) {
    width = 2;
    code_point = lead & 0x1f;
  } else if (InRange(lead, 0xe0, 0xef)) {
    width = 3;
    code_point = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (InRange(lead, 0xf0, 0xf4)) {
    width = 4;
    code_point = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {};
  }
  // Past the end, byte() gives 0, which continues no sequence.
  if (!InRange(byte(1), low, high)) return {.valid_prefix = 1};
  // For e2 82 ac the code point grows from 0x2 to 0x82 to 0x20ac; if the third byte were a letter,
  // `valid_prefix` would be 2.
  for (std::size_t i = 1; i < width; ++i) {
    if (!InRange(byte(i), 0x80, 0xbf)) return {.valid_prefix = i};
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  return {code_point, width, width};
}

void AppendUtf8(char32_t code_point, std::string& out) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t width =
      utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(width));
}

}  // namespace tarnvik
