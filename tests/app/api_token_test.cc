// Where tarnvik takes its API token from: -api-token, else the service
// manager's credential file, read by the one token-file rule.
#include "app/api_token.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/main.h"
#include "testing/child_process.h"

namespace tarnvik {
namespace {

// Plays the environment from a map. The map moves into the returned function, which then needs
// nothing from the caller's scope; a name that is not in it gives nullopt, which keeps an unset
// variable apart from an empty one.
VariableLookup Lookup(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The rows go from the flag winning over a readable file, through the trimming of line ends,
// blanks and a leading byte order mark, to directories that give no token. A trailing slash on the
// directory changes nothing.
TEST(ChooseApiTokenTest, TakesTheCommandLineFirstThenTheCredentialFile) {
  const std::string dir = testing::MakeTempDir();
  const std::string with_token = dir + "/with";
  const std::string without_token = dir + "/without";
  std::filesystem::create_directories(with_token);
  std::filesystem::create_directories(without_token);
  struct Case {
    std::string from_command_line;
    std::optional<std::string> credentials_directory;  // nullopt: not set
    std::string file_content;                          // of with/api-token
    std::string want;
  };
  const Case cases[] = {
      {"flag-token", with_token, "file-token\n", "flag-token"},
      {"", with_token, "file-token\n", "file-token"},
      {"", with_token, "file-token\r\n", "file-token"},
      {"", with_token + "/", "file-token", "file-token"},
      {"", with_token, "\xEF\xBB\xBF file-token \t\n\n", "file-token"},
      // No credential at all: the empty token, which the client refuses.
      {"", std::nullopt, "file-token\n", ""},
      {"", "", "file-token\n", ""},
      {"", without_token, "file-token\n", ""},
      {"", dir + "/missing", "file-token\n", ""},
  };
  for (const Case& c : cases) {
    // Written anew for every row, also for those that expect an empty token, so an empty result
    // there cannot come from this file being absent.
    testing::WriteFile(with_token + "/api-token", c.file_content);
    std::map<std::string, std::string> variables;
    if (c.credentials_directory) variables["CREDENTIALS_DIRECTORY"] = *c.credentials_directory;
    const Result<std::string> token = ChooseApiToken(c.from_command_line, Lookup(variables));
    // Having no credential counts as success with an empty token, so every row must succeed.
    ASSERT_TRUE(token.has_value()) << c.want << ": " << token.error().message();
    EXPECT_EQ(*token, c.want);
  }
}

// A credential that is there but holds no usable token stops start-up with a
// line that names the file and never shows what it holds.
TEST(ChooseApiTokenTest, RefusesACredentialFileWithoutAUsableTokenNamingOnlyTheFile) {
  const std::string dir = testing::MakeTempDir();
  const std::string file = dir + "/api-token";
  struct Case {
    std::string file_content;
    std::string want;
  };
  // Line ends at the end of the file are not part of the token, so "\r\n" counts as empty and only
  // the break between secret-1 and secret-2 makes a second line. The oversized row is one byte
  // over the limit.
  const Case cases[] = {
      {"", "cannot use the API token from " + file + ": it is empty"},
      {"\r\n", "cannot use the API token from " + file + ": it is empty"},
      {"secret-1\nsecret-2\n", "cannot use the API token from " + file + ": it holds more than one line"},
      {"secret 1", "cannot use the API token from " + file + ": it holds a blank or a control character"},
      {std::string(kMaxTokenFileSize + 1, 's'),
       "cannot read the API token: " + file + " is larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    testing::WriteFile(file, c.file_content);
    const Result<std::string> token = ChooseApiToken("", Lookup({{"CREDENTIALS_DIRECTORY", dir}}));
    ASSERT_FALSE(token.has_value()) << c.want;
    // Comparing the whole message also proves that no part of the token slipped into it.
    EXPECT_EQ(token.error().message(), c.want);
  }
  // A folder cannot be created while a file has its name, so the file goes first.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  const Result<std::string> folder = ChooseApiToken("", Lookup({{"CREDENTIALS_DIRECTORY", dir}}));
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "cannot read the API token: " + file + " is not a regular file");
}

}  // namespace
}  // namespace tarnvik
