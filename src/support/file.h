// Reading whole files.
#ifndef TARNVIK_SUPPORT_FILE_H_
#define TARNVIK_SUPPORT_FILE_H_

#include <string>

#include "support/error.h"

namespace tarnvik {

// Returns the whole content of the file named by the UTF-8 text `path`, byte
// for byte, checked for nothing. Fails with "open <path>: <reason>" or
// "read <path>: <reason>", the reason as the system words it.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_FILE_H_
