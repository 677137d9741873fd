// Quoting of texts for messages.
#ifndef TARNVIK_TEXT_QUOTE_H_
#define TARNVIK_TEXT_QUOTE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// The most bytes of a text that a message shows, counted in the text as it
// was given, before any escape. A longer text is cut, so that no answer from
// outside, however long, makes a log line longer than a few kilobytes.
inline constexpr std::size_t kShownTextLimit = 1024;

// Returns the text as a double-quoted string that is plain printable ASCII
// plus every printable non-ASCII character (a letter, mark, number,
// punctuation or symbol by Unicode's classes) unchanged: quote and backslash
// are escaped, \a \b \f \n \r \t \v stand for their controls, the other
// controls below U+0020 become \xhh, every other unprintable character (DEL,
// the C1 controls and every blank but the ASCII one included) \uhhhh or
// \Uhhhhhhhh, and each byte that is not part of valid UTF-8 becomes \xhh
// (lowercase hex).
//
// A text longer than `limit` bytes is cut at the last character boundary at
// or below `limit` (a byte that is not part of valid UTF-8 counts as a
// character of its own); only that part is quoted, and the mark
// `... (N bytes in all)`, with N the length of the whole text, follows the
// closing quote. Never fails.
std::string Quote(std::string_view text, std::size_t limit = kShownTextLimit);

// Returns the text unchanged when it is plain: at most `limit` bytes, all
// printable ASCII (the blank included), and not beginning with a double
// quote; otherwise Quote(text, limit). For texts that messages show bare, such
// as an address or a number as written, whose ordinary values keep their
// bytes while anything else is escaped and cut. Never fails.
std::string QuoteUnlessPlain(std::string_view text, std::size_t limit = kShownTextLimit);

}  // namespace tarnvik

#endif  // TARNVIK_TEXT_QUOTE_H_
