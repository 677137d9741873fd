#include "support/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "support/platform.h"

namespace tarnvik {

namespace {

// A line up to this size is built on the stack, so that it can be written
// when memory has run out, the fatal line that says so included.
constexpr std::size_t kStackLineSize = 512;

// Room for a line's stamp with any int the fields can hold.
using StampBuffer = char[96];

// Writes the date and time of `time` and a blank into `buffer`; returns them.
std::string_view FormatStamp(std::chrono::system_clock::time_point time, StampBuffer& buffer) {
  const std::tm local = platform::LocalTime(std::chrono::system_clock::to_time_t(time));
  const int written =
      std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string_view(
      buffer, static_cast<std::size_t>(std::clamp(written, 0, static_cast<int>(sizeof buffer) - 1)));
}

// Calls `write` with the whole line for `message` at `time`.
template <class Write>
void WithLine(std::chrono::system_clock::time_point time, std::string_view message,
              Write&& write) {
  StampBuffer header;
  const std::string_view stamp = FormatStamp(time, header);
  const bool ends_line = !message.empty() && message.back() == '\n';
  const std::size_t size = stamp.size() + message.size() + (ends_line ? 0 : 1);
  if (size <= kStackLineSize) {
    char line[kStackLineSize];
    std::copy(stamp.begin(), stamp.end(), line);
    std::copy(message.begin(), message.end(), line + stamp.size());
    if (!ends_line) line[size - 1] = '\n';
    write(std::string_view(line, size));
    return;
  }
  std::string line;
  line.reserve(size);
  line.append(stamp).append(message);
  if (!ends_line) line.push_back('\n');
  write(std::string_view(line));
}

// Tries standard error once with the stamped line that says why the log
// could not be written (`error`, an errno value), then ends the process with
// status 1. Takes no memory.
[[noreturn]] void AbandonLog(int error) {
  char message[kStackLineSize / 2];
  std::snprintf(message, sizeof message, "cannot write the log to standard output: %s",
                std::strerror(error));
  WithLine(std::chrono::system_clock::now(), message,
           [](std::string_view line) { platform::WriteStderr(line); });
  platform::ExitNow(1);
}

}  // namespace

Log::Log() : Log([](std::string_view line) { return platform::WriteStdout(line); }) {}

Log::Log(Sink sink) : sink_(std::move(sink)) {}

std::string Log::FormatTime(std::chrono::system_clock::time_point time) {
  StampBuffer buffer;
  std::string_view stamp = FormatStamp(time, buffer);
  if (stamp.ends_with(' ')) stamp.remove_suffix(1);
  return std::string(stamp);
}

void Log::Print(std::string_view message) {
  WithLine(std::chrono::system_clock::now(), message, [this](std::string_view line) {
    MutexLock lock(mu_);
    if (const int error = sink_(line); error != 0) AbandonLog(error);
  });
}

void Log::Fatal(std::string_view message) {
  // Unchecked: the analysis cannot follow a lock that is never released.
  WithLine(std::chrono::system_clock::now(), message,
           [this](std::string_view line) TARNVIK_NO_THREAD_SAFETY_ANALYSIS {
             mu_.Lock();  // Never released: the process ends while holding it.
             if (const int error = sink_(line); error != 0) AbandonLog(error);
           });
  platform::ExitNow(1);
}

}  // namespace tarnvik
