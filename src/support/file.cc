#include "support/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "support/platform.h"

namespace tarnvik {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Error SystemError(const char* operation, const std::string& path, int error_number) {
  return Error(std::string(operation) + " " + path + ": " + std::strerror(error_number));
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenFile(path, "rb"));
  if (!file) return Fail(SystemError("open", path, errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return Fail(SystemError("read", path, errno));
  return content;
}

}  // namespace tarnvik
