// The container entrypoint's reading of its settings and of the token file.
#include "app/entrypoint.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace tarnvik {
namespace {

class EntrypointTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }

  Result<std::vector<std::string>> CommandLine(std::map<std::string, std::string> variables) {
    return EntrypointCommandLine([&variables](const std::string& name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    });
  }

  std::string dir_;
};

TEST_F(EntrypointTest, SettingsAndTokenBecomeOneWordEach) {
  const std::string token_file = dir_ + "/token";
  struct Case {
    std::string file_content;
    std::map<std::string, std::string> variables;  // TARNVIK_TOKEN_FILE added
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"tok\n", {},
       {"/usr/bin/tarnvik", "-api-token", "tok", "-zone-id", "", "-records-file-name",
        "/etc/tarnvik/records.json"}},
      {"tok\r\n\n",
       {{"TARNVIK_ZONE_ID", "z 1"}, {"TARNVIK_FREQUENCY", "60 $(x)"},
        {"TARNVIK_RECORDS_FILE", "/data/my records.json"}},
       {"/usr/bin/tarnvik", "-api-token", "tok", "-zone-id", "z 1", "-records-file-name",
        "/data/my records.json", "-frequency", "60 $(x)"}},
      // Blanks and quotes are the token's own; an empty file gives an empty
      // token, which tarnvik refuses in its log like a missing one.
      {" t'o\"k ", {}, {"/usr/bin/tarnvik", "-api-token", " t'o\"k ", "-zone-id", "",
                        "-records-file-name", "/etc/tarnvik/records.json"}},
      {"", {{"TARNVIK_FREQUENCY", ""}},
       {"/usr/bin/tarnvik", "-api-token", "", "-zone-id", "", "-records-file-name",
        "/etc/tarnvik/records.json", "-frequency", ""}},
  };
  for (const Case& c : cases) {
    testing::WriteFile(token_file, c.file_content);
    std::map<std::string, std::string> variables = c.variables;
    variables["TARNVIK_TOKEN_FILE"] = token_file;
    const Result<std::vector<std::string>> got = CommandLine(variables);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(EntrypointTest, UnreadableOrUnusableTokenFileIsRefused) {
  const std::string token_file = dir_ + "/token";
  struct Case {
    std::optional<std::string> file_content;  // nullopt: no file
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "cannot read the API token: open " + token_file + ": No such file or directory"},
      {std::string("to\0k", 4), "cannot use the API token from " + token_file + ": it holds a zero byte"},
      {"tok\nen\n", "cannot use the API token from " + token_file + ": it holds more than one line"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(token_file);
    if (c.file_content) testing::WriteFile(token_file, *c.file_content);
    const Result<std::vector<std::string>> got = CommandLine({{"TARNVIK_TOKEN_FILE", token_file}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace tarnvik
