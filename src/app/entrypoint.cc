#include "app/entrypoint.h"

#include <new>
#include <utility>

#include "support/platform.h"
#include "text/utf8.h"

namespace tarnvik {

namespace {

// Whole, so that writing it needs no memory when memory is what ran out.
constexpr std::string_view kOutOfMemoryLine = "tarnvik-entrypoint: out of memory\n";

// What an editor, `echo` or a copy from a web page leaves around a token.
bool IsBlankAtTheEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Why the byte `c` cannot stand inside a token, or nullptr when it can. A
// provider token is printable ASCII; anything else inside is a paste gone
// wrong, which the provider would refuse on every start.
const char* WhyNotInToken(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte == '\0') return "it holds a zero byte";
  if (byte == '\n' || byte == '\r') return "it holds more than one line";
  if (byte <= ' ' || byte == 0x7F) return "it holds a blank or a control character";
  if (byte >= 0x80) return "it holds a character outside ASCII";
  return nullptr;
}

Result<std::string> ReadToken(const std::string& path) {
  Result<std::string> content = platform::ReadFileAtMost(path, path, kMaxTokenFileSize, platform::FileKind::kRegular);
  if (!content) return Fail(content.error().Wrap("cannot read the API token"));
  std::string_view token = *content;
  if (token.starts_with(kUtf8ByteOrderMark)) token.remove_prefix(kUtf8ByteOrderMark.size());
  while (!token.empty() && IsBlankAtTheEnd(token.front())) token.remove_prefix(1);
  while (!token.empty() && IsBlankAtTheEnd(token.back())) token.remove_suffix(1);
  const std::string refusal = "cannot use the API token from " + path + ": ";
  if (token.empty()) return Fail(refusal + "it is empty");
  for (const char c : token) {
    if (const char* why = WhyNotInToken(c)) return Fail(refusal + why);
  }
  return std::string(token);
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

Result<std::vector<std::string>> EntrypointCommandLine(const VariableLookup& variable) {
  const std::string token_file = variable("TARNVIK_TOKEN_FILE").value_or(std::string(kDefaultTokenFile));
  Result<std::string> token = ReadToken(token_file);
  if (!token) return Fail(token.error());
  Result<std::string> zone = ZoneId(variable);
  if (!zone) return Fail(zone.error());

  std::vector<std::string> args = {
      std::string(kImageProgram),
      "-api-token",
      std::move(*token),
      "-zone-id",
      std::move(*zone),
      "-records-file-name",
      variable("TARNVIK_RECORDS_FILE").value_or(std::string(kDefaultRecordsFile)),
  };
  if (std::optional<std::string> frequency = variable("TARNVIK_FREQUENCY")) {
    args.push_back("-frequency");
    args.push_back(std::move(*frequency));
  }
  return args;
}

int RunEntrypoint(int argc, const VariableLookup& variable, const ProcessReplacer& replace,
                  const LineWriter& write_line) {
  try {
    if (argc > 1) {
      return Refuse(write_line,
                    "takes no arguments; settings come from TARNVIK_ZONE_ID, TARNVIK_FREQUENCY, "
                    "TARNVIK_RECORDS_FILE and TARNVIK_TOKEN_FILE");
    }
    Result<std::vector<std::string>> args = EntrypointCommandLine(variable);
    if (!args) return Refuse(write_line, args.error().message());
    return Refuse(write_line, replace(*args).message());
  } catch (const std::bad_alloc&) {
    // A restart may well find the memory, unlike a setting.
    write_line(kOutOfMemoryLine);
    return 1;
  }
}

}  // namespace tarnvik
