// Helpers shared by the fuzz targets: a property check that stops the run
// with a readable account, and a strict UTF-8 decoder to check texts with.
#ifndef TARNVIK_FUZZ_FUZZ_CHECK_H_
#define TARNVIK_FUZZ_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnvik::fuzz {

// The fuzzer's input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes a text with every byte outside printable ASCII as \xhh and the
// backslash doubled, so that a report shows exactly what was compared.
inline std::string Visible(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

// Stops the run when a property does not hold. libFuzzer treats the abort
// as a crash and saves the input that caused it.
inline void Require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(property.size()),
               property.data());
  if (!detail.empty()) {
    std::string shown = Visible(detail);
    std::fprintf(stderr, "  %s\n", shown.c_str());
  }
  std::abort();
}

// Decodes the UTF-8 sequence at `at`: its code point and width, or width 0
// when the bytes there are not a well-formed sequence (overlong forms,
// surrogates, code points past U+10FFFF and truncated sequences are not).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t width = 0;
};

inline Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0x100;
  };
  unsigned lead = byte(0);
  if (lead < 0x80) return {static_cast<char32_t>(lead), 1};
  std::size_t width = 0;
  char32_t code_point = 0;
  char32_t min = 0;
  if ((lead & 0xe0) == 0xc0) {
    width = 2, code_point = lead & 0x1f, min = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    width = 3, code_point = lead & 0x0f, min = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    width = 4, code_point = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {};
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  if (code_point < min || code_point > 0x10ffff) return {};
  if (code_point >= 0xd800 && code_point <= 0xdfff) return {};
  return {code_point, width};
}

inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    Utf8Char c = DecodeUtf8(text, at);
    if (c.width == 0) return false;
    at += c.width;
  }
  return true;
}

}  // namespace tarnvik::fuzz

#endif  // TARNVIK_FUZZ_FUZZ_CHECK_H_
