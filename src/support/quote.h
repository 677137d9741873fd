// Quoting of texts for messages.
#ifndef TARNVIK_SUPPORT_QUOTE_H_
#define TARNVIK_SUPPORT_QUOTE_H_

#include <string>
#include <string_view>

namespace tarnvik {

// Returns the text as a double-quoted string that is plain printable ASCII
// plus every printable non-ASCII character unchanged: quote and backslash are
// escaped, \a \b \f \n \r \t \v stand for their controls, other controls
// become \xhh, other unprintable characters \uhhhh or \Uhhhhhhhh, and each
// byte that is not part of valid UTF-8 becomes \xhh (lowercase hex).
std::string Quote(std::string_view text);

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_QUOTE_H_
