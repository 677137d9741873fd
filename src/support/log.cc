#include "support/log.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "support/platform.h"

namespace tarnvik {

Log::Log() : Log([](std::string_view line) { platform::WriteStdout(line); }) {}

Log::Log(Sink sink) : sink_(std::move(sink)) {}

std::string Log::FormatLine(std::chrono::system_clock::time_point time,
                            std::string_view message) {
  const std::tm local = platform::LocalTime(std::chrono::system_clock::to_time_t(time));
  char header[96];  // Room for any int the fields can hold.
  std::snprintf(header, sizeof header, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(header);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Log::Print(std::string_view message) {
  const std::string line = FormatLine(std::chrono::system_clock::now(), message);
  std::lock_guard lock(mu_);
  sink_(line);
}

void Log::Fatal(std::string_view message) {
  const std::string line = FormatLine(std::chrono::system_clock::now(), message);
  mu_.lock();  // Never released: the process ends while holding it.
  sink_(line);
  platform::ExitNow(1);
}

}  // namespace tarnvik
