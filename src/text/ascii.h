// Texts by the ASCII rules that keys, header names, numbers and escapes
// follow: letter case and comparison without regard to it, decimal and
// hexadecimal digits.
#ifndef TARNVIK_TEXT_ASCII_H_
#define TARNVIK_TEXT_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvik {

// Returns `c` in lower case when it is an ASCII capital letter, else `c`
// unchanged, whatever the locale.
constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns whether `a` and `b` are the same text but for the letter case of
// ASCII letters. Every other byte, non-ASCII letters included, must match
// exactly. Usable at compile time, for checking tables of keys.
constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

// Returns whether `c` is one of 0-9. Defined here, not in ascii.cc, because
// the JSON lexer calls it for every digit it reads.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the value of the hexadecimal digit `c`, 0 to 15, or -1 when `c` is
// not one of 0-9, a-f and A-F. Defined here, like IsDigit, for the JSON lexer,
// which reads every escape's digits with it.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns whether `c` is one of 0-9, a-f and A-F.
bool IsHexDigit(char c);

// The letters hexadecimal digits are written with.
enum class HexCase { kLower, kUpper };

// Appends the `digits` lowest hexadecimal digits of `value` (1 to 8), most
// significant first and zero-padded: AppendHex(0xa, 2, out) gives "0a".
void AppendHex(std::uint32_t value, int digits, std::string& out,
               HexCase letters = HexCase::kLower);

}  // namespace tarnvik

#endif  // TARNVIK_TEXT_ASCII_H_
