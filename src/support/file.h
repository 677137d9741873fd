// Reading whole files.
#ifndef TARNVIK_SUPPORT_FILE_H_
#define TARNVIK_SUPPORT_FILE_H_

#include <cstddef>
#include <string>

#include "support/error.h"

namespace tarnvik {

// Returns the whole content of the file named by the UTF-8 text `path`, byte
// for byte, checked for nothing but its size: at most `limit` bytes. A pipe
// or a device works as a file does; no more than `limit` + 1 bytes are read,
// however much more it would give. Fails with "open <path>: <reason>",
// "read <path>: <reason>" (the reason as the system words it) or "<path> is
// larger than <limit> bytes", where <path> is shown by QuoteUnlessPlain, so
// that a name with a line feed in it cannot make a line of its own.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit);

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_FILE_H_
