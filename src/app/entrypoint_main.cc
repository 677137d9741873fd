// The container image's entrypoint: checks the token file, reads the
// settings from the environment, then replaces itself with tarnvik, to
// which it hands the token file's folder as CREDENTIALS_DIRECTORY. It takes no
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
      [](const tarnvik::EntrypointLaunch& launch) {
        return tarnvik::platform::ReplaceProcess(
            launch.args, {{"CREDENTIALS_DIRECTORY", launch.credentials_directory}});
      },
      tarnvik::platform::WriteStderr);
}
