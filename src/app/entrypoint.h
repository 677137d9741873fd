// How the container image's entrypoint starts tarnvik. A container gives its
// settings as environment variables and its secrets as files; the
// entrypoint turns the settings into tarnvik's command line, checks the
// token file and hands its folder over as the service manager's credentials
// folder, then replaces itself with tarnvik. So the token stands neither in
// the image's configuration nor in any process's argument list or
// environment.
#ifndef TARNVIK_APP_ENTRYPOINT_H_
#define TARNVIK_APP_ENTRYPOINT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api_token.h"
#include "support/error.h"

namespace tarnvik {

// Where the program stands in the image.
inline constexpr std::string_view kImageProgram = "/usr/bin/tarnvik";

// Where the token and the records file are read from unless the variables
// TARNVIK_TOKEN_FILE and TARNVIK_RECORDS_FILE name other paths.
inline constexpr std::string_view kDefaultTokenFile = "/run/secrets/api-token";
inline constexpr std::string_view kDefaultRecordsFile = "/etc/tarnvik/records.json";

// How the entrypoint starts tarnvik.
struct EntrypointLaunch {
  // tarnvik's whole argument list, program word first.
  std::vector<std::string> args;
  // The folder that holds the token file, handed over as
  // CREDENTIALS_DIRECTORY, so the token never stands in an argument list.
  std::string credentials_directory;
};

// Returns how to start tarnvik:
//   /usr/bin/tarnvik -zone-id <TARNVIK_ZONE_ID>
//     -records-file-name <records file> [-frequency <TARNVIK_FREQUENCY>]
// with CREDENTIALS_DIRECTORY set to the token file's folder. The token file
// is checked first, by ReadTokenFile's rules, so that a token tarnvik would
// take and then fail with at the provider on every start is refused here;
// its name must be kCredentialName, the file tarnvik reads in that folder.
// -frequency is passed only when TARNVIK_FREQUENCY is set. Each value goes
// over as one word, exactly as written. Fails with ReadTokenFile's texts,
// "TARNVIK_TOKEN_FILE must name a file called api-token, not <path>",
// "TARNVIK_ZONE_ID is not set" or "TARNVIK_ZONE_ID is empty".
[[nodiscard]] Result<EntrypointLaunch> EntrypointCommandLine(const VariableLookup& variable);

// Replaces this process with tarnvik as `launch` says; returns only on
// failure, with the reason.
using ProcessReplacer = std::function<Error(const EntrypointLaunch& launch)>;

// Writes one whole line to standard error.
using LineWriter = std::function<void(std::string_view line)>;

// Runs the entrypoint: builds the command line and replaces this process
// with tarnvik. Returns only when that did not happen, after writing exactly
// one line "tarnvik-entrypoint: <why>" with `write_line`: status 2 when it
// was given arguments, when EntrypointCommandLine fails or when `replace`
// does (a setting that no restart can fix); status 1 when memory ran out,
// a line that is written without taking any memory.
int RunEntrypoint(int argc, const VariableLookup& variable, const ProcessReplacer& replace,
                  const LineWriter& write_line);

}  // namespace tarnvik

#endif  // TARNVIK_APP_ENTRYPOINT_H_
