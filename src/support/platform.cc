#include "support/platform.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace tarnvik::platform {

namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    const int written = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (written <= 0) return;
#else
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
#endif
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::tm LocalTime(std::time_t time) {
  std::tm result{};
#ifdef _WIN32
  localtime_s(&result, &time);
#else
  localtime_r(&time, &result);
#endif
  return result;
}

void WriteStdout(std::string_view bytes) { WriteAll(1, bytes); }

void WriteStderr(std::string_view bytes) { WriteAll(2, bytes); }

void ExitNow(int status) { std::_Exit(status); }

}  // namespace tarnvik::platform
