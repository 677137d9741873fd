// Helpers shared by the fuzz targets: a property check that stops the run
// with a readable account. Texts are checked with the program's own strict
// UTF-8 decoder (text/utf8.h), so the targets and the code under test
// agree on what valid UTF-8 is.
#ifndef TARNVIK_FUZZ_FUZZ_CHECK_H_
#define TARNVIK_FUZZ_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tarnvik::fuzz {

// The fuzzer's input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes a text with every byte outside printable ASCII as \xhh and the
// backslash doubled, so that a report shows exactly what was compared.
inline std::string Visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      AppendHex(byte, 2, out);
    }
  }
  return out;
}

// Returns whether the whole text is well-formed UTF-8.
inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (c.width == 0) return false;
    at += c.width;
  }
  return true;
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

}  // namespace tarnvik::fuzz

#endif  // TARNVIK_FUZZ_FUZZ_CHECK_H_
