// The command line that the container image's entrypoint starts tarnvik
// with. A container gives its settings as environment variables and its
// secrets as files, while tarnvik takes both on its command line; the
// entrypoint reads them and replaces itself with tarnvik, so the token never
// stands in the image's configuration nor in any process's environment.
#ifndef TARNVIK_APP_ENTRYPOINT_H_
#define TARNVIK_APP_ENTRYPOINT_H_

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

// Looks up an environment variable; nullopt when it is not set.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Returns tarnvik's whole argument list, program word first:
//   /usr/bin/tarnvik -api-token <token> -zone-id <TARNVIK_ZONE_ID>
//     -records-file-name <records file> [-frequency <TARNVIK_FREQUENCY>]
// The token is the content of the token file without its trailing line
// breaks (line feeds and carriage returns); -frequency is passed only when
// TARNVIK_FREQUENCY is set, and an unset TARNVIK_ZONE_ID passes an empty
// zone. Each value goes over as one word, exactly as written. Fails with
// "cannot read the API token: open <path>: <reason>" when the token file
// cannot be read, or "cannot use the API token from <path>: ..." when it
// holds a zero byte or a line break inside, which no argument can carry.
[[nodiscard]] Result<std::vector<std::string>> EntrypointCommandLine(const VariableLookup& variable);

}  // namespace tarnvik

#endif  // TARNVIK_APP_ENTRYPOINT_H_
