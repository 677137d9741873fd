// Comparing texts by the ASCII rules that keys and header names follow.
#ifndef TARNVIK_SUPPORT_ASCII_H_
#define TARNVIK_SUPPORT_ASCII_H_

#include <string_view>

namespace tarnvik {

// Returns whether `a` and `b` are the same text but for the letter case of
// ASCII letters. Every other byte, non-ASCII letters included, must match
// exactly.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_ASCII_H_
