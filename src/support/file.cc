#include "support/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/platform.h"
#include "support/quote.h"

namespace tarnvik {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Error SystemError(const char* operation, const std::string& path, int error_number) {
  return Error(std::string(operation) + " " + QuoteUnlessPlain(path) + ": " +
               std::strerror(error_number));
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenFile(path, "rb"));
  if (!file) return Fail(SystemError("open", path, errno));
  std::string content;
  char buffer[64 * 1024];
  // One byte past the limit tells a file of exactly `limit` bytes from a
  // longer one; a pipe or a device that never ends is read no further.
  while (content.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const std::size_t n = std::fread(buffer, 1, wanted, file.get());
    content.append(buffer, n);
    if (n < wanted) break;
  }
  if (std::ferror(file.get())) return Fail(SystemError("read", path, errno));
  if (content.size() > limit) {
    return Fail(QuoteUnlessPlain(path) + " is larger than " + std::to_string(limit) + " bytes");
  }
  return content;
}

}  // namespace tarnvik
