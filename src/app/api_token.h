// The API token read from a file: the service manager's credential, which
// tarnvik reads when -api-token is not given, and the container's token
// file, which the entrypoint checks before it hands the file's folder on as
// that credential. One rule for both, so a file the entrypoint accepts is
// the token tarnvik reads from it.
#ifndef TARNVIK_APP_API_TOKEN_H_
#define TARNVIK_APP_API_TOKEN_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tarnvik {

// The file, inside the folder named by CREDENTIALS_DIRECTORY, that holds the
// token: the name systemd's LoadCredential=api-token:... gives it.
inline constexpr std::string_view kCredentialName = "api-token";

// The most bytes a token file may hold. A provider token is about 40
// characters; the bound keeps a wrong file (a log, a dump) from being read
// whole into memory.
inline constexpr std::size_t kMaxTokenFileSize = 4096;

// Looks up an environment variable; nullopt when it is not set.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the token from `path`, which must be a regular file of at most
// kMaxTokenFileSize bytes; it is opened without waiting, so a FIFO or a
// device is refused at once. The token is the content without a leading
// UTF-8 byte-order mark and without blanks, tabs, carriage returns and line
// feeds at either end (so the line feed or CRLF an editor or `echo` leaves
// goes); what remains must be printable ASCII without blanks. Fails, naming
// the file as `shown_path` and never showing its content, with "cannot read
// the API token: <why>" when the file cannot be read or is no small regular
// file ("open <path>: <reason>", "<path> is not a regular file", "<path> is
// larger than 4096 bytes", ...), or "cannot use the API token from <path>:
// <why>" when the token is empty or holds a zero byte, a line break, a blank
// or control character, or a character outside ASCII: the provider would
// refuse all of these on every start.
[[nodiscard]] Result<std::string> ReadTokenFile(const std::string& path,
                                                std::string_view shown_path);

// The credential file that holds the token when the service manager hands
// one over: kCredentialName inside the folder CREDENTIALS_DIRECTORY names.
// nullopt when the variable is unset or empty, or when no such file exists;
// a file that exists but cannot be read is returned, so that reading it
// reports why.
std::optional<std::string> CredentialTokenFile(const VariableLookup& variable);

}  // namespace tarnvik

#endif  // TARNVIK_APP_API_TOKEN_H_
