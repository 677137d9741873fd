// The container image's entrypoint: reads the token file and the settings
// from the environment, then replaces itself with tarnvik. It takes no
// arguments. Each of its own failures is one line on standard error, with
// status 1 when memory ran out (a restart may find it) and status 2 for every
// other: arguments given, a setting that no restart can fix, or a failed
// start of tarnvik.
#include <cstdlib>
#include <optional>
#include <string>

#include "app/entrypoint.h"
#include "support/platform.h"

int main(int argc, char** /*argv*/) {
  return tarnvik::RunEntrypoint(
      argc,
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      tarnvik::platform::ReplaceProcess, tarnvik::platform::WriteStderr);
}
