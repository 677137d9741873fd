/*
 * Turns environment variables into the program's argument list and credentials folder, then passes
 * both to a callback that replaces the process. The variables, the replacement and the error
 * output all come in as function arguments, so the only thing read directly here is the token
 * file. The checks run in a fixed order, and the first that fails ends the run with one line and
 * an exit status.
 */
#include "app/entrypoint.h"

#include <new>
#include <optional>
#include <utility>

namespace tarnvik {

namespace {

// Whole, so that writing it needs no memory when memory is what ran out.
constexpr std::string_view kOutOfMemoryLine = "tarnvik-entrypoint: out of memory\n";

// The folder of the token file at `path`, which must be named
// kCredentialName: tarnvik looks for no other name in it.
Result<std::string> CredentialsFolder(const std::string& path) {
  // For /run/secrets/api-token the last slash is at index 12, which gives the name api-token and
  // the folder /run/secrets.
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name != kCredentialName) {
    return Fail("TARNVIK_TOKEN_FILE must name a file called " + std::string(kCredentialName) +
                ", not " + path);
  }
  if (slash == std::string::npos) return std::string(".");
  // For a file in the root the cut below would leave an empty folder, which CredentialTokenFile
  // takes as no credential at all.
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

Result<std::string> ZoneId(const VariableLookup& variable) {
  std::optional<std::string> zone = variable("TARNVIK_ZONE_ID");
  if (!zone) return Fail("TARNVIK_ZONE_ID is not set");
  if (zone->empty()) return Fail("TARNVIK_ZONE_ID is empty");
  return std::move(*zone);
}

int Refuse(const LineWriter& write_line, const std::string& message) {
  write_line("tarnvik-entrypoint: " + message + "\n");
  return 2;
}

}  // namespace

Result<EntrypointLaunch> EntrypointCommandLine(const VariableLookup& variable) {
  const std::string token_file =
      variable("TARNVIK_TOKEN_FILE").value_or(std::string(kDefaultTokenFile));
  // The token is read only to be checked and never enters `launch`; the started program reads the
  // file again.
  Result<std::string> token = ReadTokenFile(token_file, token_file);
  if (!token) return Fail(token.error());
  Result<std::string> folder = CredentialsFolder(token_file);
  if (!folder) return Fail(folder.error());
  Result<std::string> zone = ZoneId(variable);
  if (!zone) return Fail(zone.error());

  EntrypointLaunch launch;
  launch.args = {
      std::string(kImageProgram),
      "-zone-id",
      std::move(*zone),
      "-records-file-name",
      variable("TARNVIK_RECORDS_FILE").value_or(std::string(kDefaultRecordsFile)),
  };
  // A variable that is set but empty still goes over, and ParseFlags then refuses it with a parse
  // error.
  if (std::optional<std::string> frequency = variable("TARNVIK_FREQUENCY")) {
    launch.args.push_back("-frequency");
    launch.args.push_back(std::move(*frequency));
  }
  launch.credentials_directory = std::move(*folder);
  return launch;
}

int RunEntrypoint(int argc, const VariableLookup& variable, const ProcessReplacer& replace,
                  const LineWriter& write_line) {
  try {
    if (argc > 1) {
      return Refuse(write_line,
                    "takes no arguments; settings come from TARNVIK_ZONE_ID, TARNVIK_FREQUENCY, "
                    "TARNVIK_RECORDS_FILE and TARNVIK_TOKEN_FILE");
    }
    Result<EntrypointLaunch> launch = EntrypointCommandLine(variable);
    if (!launch) return Refuse(write_line, launch.error().message());
    // There is no success path here: a replacement that works never comes back to this line.
    return Refuse(write_line, replace(*launch).message());
  } catch (const std::bad_alloc&) {
    // A restart may well find the memory, unlike a setting.
    write_line(kOutOfMemoryLine);
    return 1;
  }
}

}  // namespace tarnvik
