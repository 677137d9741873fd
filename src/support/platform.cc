#include "support/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/platform_primitives.h"

namespace tarnvik::platform {

namespace primitives {

Error SystemError(std::string_view operation, std::string_view shown, int error_number) {
  std::string text(operation);
  text += ' ';
  text += shown;
  text += ": ";
  text += std::strerror(error_number);
  return Error(std::move(text));
}

std::vector<std::string> ArgvWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) words.emplace_back(argv[i]);
  return words;
}

}  // namespace primitives

namespace {

using primitives::SystemError;

// Fails when `kind` asks for a regular file and the open file `fd`, shown as
// `shown`, is none.
Result<void> CheckKind(int fd, std::string_view shown, FileKind kind) {
  if (kind != FileKind::kRegular) return {};
  const std::optional<bool> regular = primitives::IsRegularFile(fd);
  if (!regular) return Fail(SystemError("stat", shown, errno));
  if (!*regular) return Fail(std::string(shown) + " is not a regular file");
  return {};
}

// Reads `fd` until the end of the file shown as `shown`; fails once more
// than `limit` bytes have come. The limit is held against what is read, not
// against the size the file had when opened, which may change meanwhile.
// One byte past the limit tells a file of exactly `limit` bytes from a
// longer one; a pipe or a device that never ends is read no further.
Result<std::string> ReadAtMost(int fd, std::string_view shown, std::size_t limit) {
  std::string content;
  char buffer[16 * 1024];
  while (content.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const long n = primitives::ReadSome(fd, buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", shown, errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return Fail(std::string(shown) + " is larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

Result<std::string> ReadFileAtMost(const std::string& path, std::string_view shown_path,
                                   std::size_t limit, FileKind kind) {
  const int fd = primitives::OpenForReading(path, kind);
  if (fd < 0) return Fail(SystemError("open", shown_path, errno));
  Result<std::string> content;
  if (Result<void> readable = CheckKind(fd, shown_path, kind); !readable) {
    content = Fail(std::move(readable.error()));
  } else {
    content = ReadAtMost(fd, shown_path, limit);
  }
  primitives::CloseFile(fd);
  return content;
}

}  // namespace tarnvik::platform
