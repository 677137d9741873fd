// What the files of platform.h share, for them alone: platform.cc holds the
// code both systems run, over the few calls that each system's own file,
// platform_posix.cc or platform_windows.cc, defines. Nothing outside those
// files includes this header.
#ifndef TARNVIK_SUPPORT_PLATFORM_PRIMITIVES_H_
#define TARNVIK_SUPPORT_PLATFORM_PRIMITIVES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/platform.h"

namespace tarnvik::platform::primitives {

// Defined in platform.cc.

// Returns "<operation> <shown>: <reason>", the reason as the system words
// `error_number`.
Error SystemError(std::string_view operation, std::string_view shown, int error_number);

// Returns the first `argc` words of `argv`, byte for byte, stopping early at
// a null word.
std::vector<std::string> ArgvWords(int argc, char** argv);

// Defined by each system's file: the file calls under ReadFileAtMost, on the
// C runtime's descriptors, which both systems have.

// Opens the file named by the UTF-8 text `path` for reading, its bytes as
// they are. With FileKind::kRegular it does not wait for a FIFO's writer.
// Returns the descriptor, or -1 with errno set.
int OpenForReading(const std::string& path, FileKind kind);

// Returns whether the open file `fd` is a regular file, or nullopt with errno
// set when the system cannot tell.
std::optional<bool> IsRegularFile(int fd);

// Reads at most `size` bytes of `fd` into `buffer`. Returns how many were
// read, 0 at the end of the file, or a negative number with errno set.
long ReadSome(int fd, char* buffer, std::size_t size);

// Closes `fd`.
void CloseFile(int fd);

}  // namespace tarnvik::platform::primitives

#endif  // TARNVIK_SUPPORT_PLATFORM_PRIMITIVES_H_
