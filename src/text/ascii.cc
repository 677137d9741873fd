/*
 * Recognises hexadecimal digits and writes numbers with them.
 */
#include "text/ascii.h"

namespace tarnvik {

bool IsHexDigit(char c) { return HexValue(c) >= 0; }

void AppendHex(std::uint32_t value, int digits, std::string& out, HexCase letters) {
  const char* const hex = letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF";
  // Two digits shift by 4, then 0; higher bits of the value are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += hex[(value >> shift) & 0xf];
  }
}

}  // namespace tarnvik
