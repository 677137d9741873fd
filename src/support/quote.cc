#include "support/quote.h"

#include <cstddef>
#include <cstdint>

#include <utf8proc.h>

namespace tarnvik {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// One decoded character, or one stray byte when `valid` is false.
struct Decoded {
  char32_t code_point;
  std::size_t width;
  bool valid;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Decodes strictly: overlong forms, surrogates, code points above U+10FFFF
// and truncated sequences are invalid, and an invalid sequence is one byte.
Decoded DecodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[at + i]);
  };
  const unsigned char lead = byte(0);
  const Decoded invalid{lead, 1, false};
  if (lead < 0x80) return {lead, 1, true};

  std::size_t width;
  unsigned char low = 0x80;   // Bounds of the second byte, which exclude
  unsigned char high = 0xbf;  // overlongs, surrogates and > U+10FFFF.
  char32_t code_point;
  if (lead >= 0xc2 && lead <= 0xdf) {
    width = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    width = 3;
    code_point = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    width = 4;
    code_point = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return invalid;
  }
  if (text.size() - at < width) return invalid;
  if (byte(1) < low || byte(1) > high) return invalid;
  for (std::size_t i = 1; i < width; ++i) {
    if (!IsContinuation(byte(i))) return invalid;
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  return {code_point, width, true};
}

// Letters, marks, numbers, punctuation and symbols, plus the ASCII blank.
bool IsPrintable(char32_t code_point) {
  if (code_point == U' ') return true;
  const utf8proc_category_t category =
      utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kLowerHex[(value >> shift) & 0xf];
  }
}

void AppendEscaped(std::string& out, char32_t code_point) {
  switch (code_point) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (code_point < U' ') {
    out += "\\x";
    AppendHex(out, code_point, 2);
  } else if (code_point < 0x10000) {
    out += "\\u";
    AppendHex(out, code_point, 4);
  } else {
    out += "\\U";
    AppendHex(out, code_point, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    if (!d.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[at]), 2);
    } else if (d.code_point == U'"' || d.code_point == U'\\') {
      out += '\\';
      out += static_cast<char>(d.code_point);
    } else if (IsPrintable(d.code_point)) {
      out.append(text.substr(at, d.width));
    } else {
      AppendEscaped(out, d.code_point);
    }
    at += d.width;
  }
  out += '"';
  return out;
}

}  // namespace tarnvik
