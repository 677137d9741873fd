#include "app/api_token.h"

#include <filesystem>
#include <system_error>

#include "support/platform.h"
#include "text/utf8.h"

namespace tarnvik {

namespace {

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

}  // namespace

Result<std::string> ReadTokenFile(const std::string& path, std::string_view shown_path) {
  Result<std::string> content =
      platform::ReadFileAtMost(path, shown_path, kMaxTokenFileSize, platform::FileKind::kRegular);
  if (!content) return Fail(content.error().Wrap("cannot read the API token"));
  std::string_view token = *content;
  if (token.starts_with(kUtf8ByteOrderMark)) token.remove_prefix(kUtf8ByteOrderMark.size());
  while (!token.empty() && IsBlankAtTheEnd(token.front())) token.remove_prefix(1);
  while (!token.empty() && IsBlankAtTheEnd(token.back())) token.remove_suffix(1);
  const std::string refusal = "cannot use the API token from " + std::string(shown_path) + ": ";
  if (token.empty()) return Fail(refusal + "it is empty");
  for (const char c : token) {
    if (const char* why = WhyNotInToken(c)) return Fail(refusal + why);
  }
  return std::string(token);
}

std::optional<std::string> CredentialTokenFile(const VariableLookup& variable) {
  const std::optional<std::string> folder = variable("CREDENTIALS_DIRECTORY");
  if (!folder || folder->empty()) return std::nullopt;
  std::string path = *folder;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += kCredentialName;
  // Only a file that is plainly absent counts as no credential; one the
  // system cannot even look at is read, and the read says why it fails.
  std::error_code error;
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  if (!std::filesystem::exists(file, error) && !error) {
    return std::nullopt;
  }
  return path;
}

}  // namespace tarnvik
