// The container image's entrypoint: reads the token file and the settings
// from the environment, then replaces itself with tarnvik. It takes no
// arguments. Its own failures go to standard error with status 2, the status
// of a setting that no restart can fix.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/entrypoint.h"
#include "support/platform.h"

namespace {

constexpr char kName[] = "tarnvik-entrypoint";

int Refuse(const std::string& message) {
  tarnvik::platform::WriteStderr(std::string(kName) + ": " + message + "\n");
  return 2;
}

}  // namespace

int main(int argc, char** /*argv*/) {
  if (argc > 1) {
    return Refuse("takes no arguments; settings come from TARNVIK_ZONE_ID, TARNVIK_FREQUENCY, "
                  "TARNVIK_RECORDS_FILE and TARNVIK_TOKEN_FILE");
  }
  tarnvik::Result<std::vector<std::string>> args =
      tarnvik::EntrypointCommandLine([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  if (!args) return Refuse(args.error().message());
  // Returns only when the program could not be started.
  const tarnvik::Error error = tarnvik::platform::ReplaceProcess(*args);
  tarnvik::platform::WriteStderr(std::string(kName) + ": " + error.message() + "\n");
  return 1;
}
