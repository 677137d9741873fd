// Start-up of the real binary: its first log lines, its fatal stops and its
// exit statuses, with no network involved.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/log_messages.h"
#include "testing/program_under_test.h"

namespace tarnvik {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
using testing::LogMessages;

constexpr char kToken[] = "secret-token-4f7a";

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }

  std::unique_ptr<ChildProcess> Run(std::vector<std::string> args,
                                    const testing::ChildSetup& setup = {}) {
    const std::string program = testing::ProgramUnderTest(TARNVIK_BINARY);
    args.insert(args.begin(), program);
    // No proxy and no real address: start-up must not touch the network.
    return std::make_unique<ChildProcess>(
        program, args,
        std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"HTTPS_PROXY", "http://127.0.0.1:9"}, {"NO_PROXY", std::nullopt}},
        dir_, setup);
  }

  std::string dir_;
};

TEST_F(StartupTest, FatalStopsAtStartUpLogTheirLineAndExitWithOne) {
  testing::WriteFile(dir_ + "/object.json", R"({"name":"a"})");
  testing::WriteFile(dir_ + "/bom.json", "\xEF\xBB\xBF[]");
  struct Case {
    std::vector<std::string> args;
    std::string want_prefix;
  };
  const Case cases[] = {
      {{}, "cannot instantiate cloudflare client: invalid credentials: API Token must not be empty"},
      {{"-api-token", kToken, "-records-file-name", "missing.json"},
       "error reading reference file: open missing.json: No such file or directory"},
      // A name that is not plain is quoted: its line feed cannot forge a line.
      {{"-api-token", kToken, "-records-file-name", "forged\n2024/01/01 00:00:00 hi.json"},
       R"(error reading reference file: open "forged\n2024/01/01 00:00:00 hi.json": )"},
      {{"-api-token", kToken, "-records-file-name", "object.json"},
       "cannot marshal json from reference file: "},
      {{"-api-token", kToken, "-records-file-name", "bom.json"},
       "cannot marshal json from reference file: "},
  };
  for (const Case& c : cases) {
    auto child = Run(c.args);
    EXPECT_EQ(child->WaitForExit(seconds(10)), 1);
    const std::vector<std::string> messages = LogMessages(child->Stdout());
    ASSERT_EQ(messages.size(), 2u) << child->Stdout();
    EXPECT_EQ(messages[0], "hello from tarnvik.");
    EXPECT_TRUE(messages[1].starts_with(c.want_prefix)) << messages[1];
    EXPECT_EQ(child->Stdout().find(kToken), std::string::npos);
    EXPECT_EQ(child->Stderr(), "");
  }
}

// Without -api-token, a credential file from the service manager that holds
// no usable token stops start-up with a line that names the file alone.
TEST_F(StartupTest, AnUnusableCredentialFileStopsStartUpWithoutShowingIt) {
  const std::string credentials = dir_ + "/credentials";
  std::filesystem::create_directories(credentials);
  testing::WriteFile(credentials + "/api-token", std::string(kToken) + "\n" + kToken + "\n");
  testing::WriteFile(dir_ + "/records.json", "[]");
  const std::string program = testing::ProgramUnderTest(TARNVIK_BINARY);
  ChildProcess child(program, {program, "-records-file-name", "records.json"},
                     {{"HTTPS_PROXY", "http://127.0.0.1:9"}, {"CREDENTIALS_DIRECTORY", credentials}},
                     dir_);
  EXPECT_EQ(child.WaitForExit(seconds(10)), 1);
  EXPECT_EQ(LogMessages(child.Stdout()),
            (std::vector<std::string>{"hello from tarnvik.",
                                      "cannot use the API token from " + credentials +
                                          "/api-token: it holds more than one line"}));
  EXPECT_EQ(child.Stdout().find(kToken), std::string::npos);
}

TEST_F(StartupTest, UnusablePollingPeriodIsRefusedBeforeTheWorkersStart) {
  testing::WriteFile(dir_ + "/production.json", "[]");
  for (const std::string frequency : {"0", "-5", "9223372037"}) {
    auto child = Run({"-api-token", kToken, "-frequency", frequency});
    EXPECT_EQ(child->WaitForExit(seconds(10)), 1);
    const std::vector<std::string> messages = LogMessages(child->Stdout());
    ASSERT_EQ(messages.size(), 2u) << child->Stdout();
    EXPECT_EQ(messages[1], "cannot use frequency " + frequency +
                               ": the polling period must be between 1 and 9223372036 seconds");
  }
}

TEST_F(StartupTest, ValidStartLogsThreeLinesThenWaitsWithTheTokenHidden) {
  testing::WriteFile(dir_ + "/records.json", "null");
  auto child = Run({"--api-token=" + std::string(kToken), "-records-file-name", "records.json",
                    "-frequency", "3600"});
  ASSERT_TRUE(child->WaitForOutput("workers booted.", seconds(10)));
  EXPECT_EQ(LogMessages(child->Stdout()),
            (std::vector<std::string>{"hello from tarnvik.", "starting up workers.",
                                      "workers booted."}));
  EXPECT_EQ(child->WaitForExit(std::chrono::milliseconds(300)), std::nullopt) << "it keeps running";
  const std::string command_line = child->VisibleCommandLine();
  EXPECT_NE(command_line.find("--api-token="), std::string::npos);
  EXPECT_EQ(command_line.find(kToken), std::string::npos) << "the token must not be visible";
}

// Names in several scripts, most of whose letters no one legacy code page
// holds: they reach the file system and the log whole.
TEST_F(StartupTest, RecordsFileNamesOutsideAsciiOpenAndShowWhole) {
  const std::string name = "zöne-記録-ζώνη.json";
  testing::WriteFile(dir_ + "/" + name, "null");
  {
    auto child = Run({"-api-token", kToken, "-records-file-name", name, "-frequency", "3600"});
    EXPECT_TRUE(child->WaitForOutput("workers booted.", seconds(10)))
        << child->Stdout() << child->Stderr();
  }
  auto child = Run({"-api-token", kToken, "-records-file-name", "записи-缺.json"});
  EXPECT_EQ(child->WaitForExit(seconds(10)), 1);
  const std::vector<std::string> messages = LogMessages(child->Stdout());
  ASSERT_EQ(messages.size(), 2u) << child->Stdout();
  EXPECT_EQ(messages[1],
            R"(error reading reference file: open "записи-缺.json": No such file or directory)");
}

// A device or a pipe works as a records file, read no further than the
// bound: one that never ends is refused rather than filling memory.
TEST_F(StartupTest, RecordsFileFromADeviceOrAPipeIsReadUpToOneMebibyte) {
  struct Case {
    std::string records_file;
    std::optional<std::string> input;
    std::string want_line;
  };
  const Case cases[] = {
      {"/dev/zero", std::nullopt,
       "error reading reference file: /dev/zero is larger than 1048576 bytes"},
      {"/dev/stdin", R"([{"name":"a.example.com"}])", "workers booted."},
  };
  for (const Case& c : cases) {
    auto child = Run({"-api-token", kToken, "-records-file-name", c.records_file, "-frequency",
                      "3600"},
                     {.input = c.input});
    EXPECT_TRUE(child->WaitForOutput(c.want_line, seconds(10))) << child->Stdout();
    const std::vector<std::string> messages = LogMessages(child->Stdout());
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.want_line), messages.end())
        << child->Stdout();
  }
}

// A log that can no longer be written must not let the program go on
// unseen, nor end it in silence: status 1, so that a service manager
// restarts it, and one stamped line on standard error. SIGPIPE ignored is
// how service managers start a service; with its default action the
// program would otherwise die of it, which counts as a clean exit.
TEST_F(StartupTest, StandardOutputThatNobodyReadsEndsTheProgramWithStatusOne) {
  testing::WriteFile(dir_ + "/records.json", "null");
  for (const bool sigpipe_ignored : {false, true}) {
    auto child = Run({"-api-token", kToken, "-records-file-name", "records.json", "-frequency",
                      "3600"},
                     {.output_unread = true, .sigpipe_ignored = sigpipe_ignored});
    EXPECT_EQ(child->WaitForExit(seconds(10)), 1) << sigpipe_ignored;
    const std::string error = child->Stderr();
    const std::optional<std::string_view> unstamped = testing::WithoutLogStamp(error);
    ASSERT_TRUE(unstamped.has_value()) << error;
    EXPECT_EQ(*unstamped, "cannot write the log to standard output: Broken pipe\n");
  }
}

TEST_F(StartupTest, CommandLineErrorsAndHelpGoToStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string want_first_line;  // empty for help: the usage text alone
  };
  const Case cases[] = {
      {{"-help"}, ""},
      {{"--h=1"}, ""},
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-frequency", "1.5"}, "invalid value \"1.5\" for flag -frequency: parse error"},
      // Read as UTF-8 on every system, so it shows as the letter, not bytes.
      {{"-frequency=é"}, "invalid value \"é\" for flag -frequency: parse error"},
      {{"-zone-id"}, "flag needs an argument: -zone-id"},
  };
  for (const Case& c : cases) {
    auto child = Run(c.args);
    EXPECT_EQ(child->WaitForExit(seconds(10)), 2);
    EXPECT_EQ(child->Stdout(), "");
    const std::string usage_start = "\nUse Cloudflare as a dynamic DNS provider.\n\nArguments of ";
    const std::string want_start =
        c.want_first_line.empty() ? usage_start : c.want_first_line + "\n" + usage_start;
    EXPECT_TRUE(child->Stderr().starts_with(want_start)) << child->Stderr();
  }
}

}  // namespace
}  // namespace tarnvik
