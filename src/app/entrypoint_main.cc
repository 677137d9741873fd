// The container image's entrypoint: checks the token file, reads the
// settings from the environment, then replaces itself with tarnvik, to
// which it hands the token file's folder as CREDENTIALS_DIRECTORY. It takes no
// arguments. Each of its own failures is one line on standard error, with
// status 1 when memory ran out (a restart may find it) and status 2 for every
// other: arguments given, a setting that no restart can fix, or a failed
// start of tarnvik.
#include "app/entrypoint.h"
#include "support/platform.h"

int main(int argc, char** /*argv*/) {
  return tarnvik::RunEntrypoint(
      argc,
      tarnvik::platform::EnvironmentVariable,
      [](const tarnvik::EntrypointLaunch& launch) {
        return tarnvik::platform::ReplaceProcess(
            launch.args, {{"CREDENTIALS_DIRECTORY", launch.credentials_directory}});
      },
      tarnvik::platform::WriteStderr);
}
