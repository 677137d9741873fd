// The path and query encoding of the zone record operations.
#ifndef TARNVIK_HTTPS_URL_ENCODING_H_
#define TARNVIK_HTTPS_URL_ENCODING_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik {

// Escapes `text` as one path segment: every byte outside letters, digits and
// "-._~" becomes %XX in uppercase hex, and the segments "." and ".." become
// "%2E" and "%2E%2E", so an identifier can never reach another endpoint.
// Only those two are dot segments that a URL resolves; "..." and longer runs
// of dots are ordinary names and stay as they are.
std::string EscapePathSegment(std::string_view text);

// Encodes query parameters: keys in ascending byte order, key=value joined by
// "&"; letters, digits and "-_.~" unchanged, a blank as "+", every other byte
// as %XX in uppercase hex.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> parameters);

}  // namespace tarnvik

#endif  // TARNVIK_HTTPS_URL_ENCODING_H_
