// The command line that the container image's entrypoint starts tarnvik
// with. A container gives its settings as environment variables and its
// secrets as files, while tarnvik takes both on its command line; the
// entrypoint reads them and replaces itself with tarnvik, so the token never
// stands in the image's configuration nor in any process's environment.
#ifndef TARNVIK_APP_ENTRYPOINT_H_
#define TARNVIK_APP_ENTRYPOINT_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tarnvik {

// Where the program stands in the image.
inline constexpr std::string_view kImageProgram = "/usr/bin/tarnvik";

// Where the token and the records file are read from unless the variables
// TARNVIK_TOKEN_FILE and TARNVIK_RECORDS_FILE name other paths.
inline constexpr std::string_view kDefaultTokenFile = "/run/secrets/api-token";
inline constexpr std::string_view kDefaultRecordsFile = "/etc/tarnvik/records.json";

// The most bytes a token file may hold. A provider token is about 40
// characters; the bound keeps a wrong file (a log, a dump) from being read
// whole into memory.
inline constexpr std::size_t kMaxTokenFileSize = 4096;

// Looks up an environment variable; nullopt when it is not set.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Returns tarnvik's whole argument list, program word first:
//   /usr/bin/tarnvik -api-token <token> -zone-id <TARNVIK_ZONE_ID>
//     -records-file-name <records file> [-frequency <TARNVIK_FREQUENCY>]
// The token file must be a regular file of at most kMaxTokenFileSize bytes;
// it is opened without waiting, so a FIFO or a device is refused at once.
// The token is its content without a leading UTF-8 byte-order mark and
// without blanks, tabs, carriage returns and line feeds at either end; what
// remains must be printable ASCII without blanks. -frequency is passed only
// when TARNVIK_FREQUENCY is set. Each value goes over as one word, exactly as
// written. Fails with "cannot read the API token: <why>" when the token file
// cannot be read or is no small regular file ("open <path>: <reason>",
// "stat <path>: <reason>", "read <path>: <reason>", "<path> is not a regular
// file", "<path> is larger than 4096 bytes"),
// "cannot use the API token from <path>: <why>" when the token is empty or
// holds a zero byte, a line break, a blank or control character, or a
// character outside ASCII, and "TARNVIK_ZONE_ID is not set" or
// "TARNVIK_ZONE_ID is empty": tarnvik would accept all of these and then
// fail at the provider on every start.
[[nodiscard]] Result<std::vector<std::string>> EntrypointCommandLine(const VariableLookup& variable);

// Replaces this process with the program at args[0]; returns only on
// failure, with the reason.
using ProcessReplacer = std::function<Error(const std::vector<std::string>& args)>;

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
