#include "app/entrypoint.h"

#include <utility>

#include "support/file.h"

namespace tarnvik {

namespace {

// The token as the file holds it, minus the line breaks an editor or `echo`
// leaves at its end.
Result<std::string> ReadToken(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path);
  if (!content) return Fail(content.error().Wrap("cannot read the API token"));
  std::string token = std::move(*content);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.find('\0') != std::string::npos) {
    return Fail("cannot use the API token from " + path + ": it holds a zero byte");
  }
  if (token.find_first_of("\r\n") != std::string::npos) {
    return Fail("cannot use the API token from " + path + ": it holds more than one line");
  }
  return token;
}

}  // namespace

Result<std::vector<std::string>> EntrypointCommandLine(const VariableLookup& variable) {
  const std::string token_file = variable("TARNVIK_TOKEN_FILE").value_or(std::string(kDefaultTokenFile));
  Result<std::string> token = ReadToken(token_file);
  if (!token) return Fail(token.error());

  std::vector<std::string> args = {
      std::string(kImageProgram),
      "-api-token",
      std::move(*token),
      "-zone-id",
      variable("TARNVIK_ZONE_ID").value_or(""),
      "-records-file-name",
      variable("TARNVIK_RECORDS_FILE").value_or(std::string(kDefaultRecordsFile)),
  };
  if (std::optional<std::string> frequency = variable("TARNVIK_FREQUENCY")) {
    args.push_back("-frequency");
    args.push_back(std::move(*frequency));
  }
  return args;
}

}  // namespace tarnvik
