// Start-up of the real binary: its first log lines, its fatal stops and its
// exit statuses, with no network involved.
#include <chrono>
#include <string>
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

  std::unique_ptr<ChildProcess> Run(std::vector<std::string> args) {
    const std::string program = testing::ProgramUnderTest(TARNVIK_BINARY);
    args.insert(args.begin(), program);
    // No proxy and no real address: start-up must not touch the network.
    return std::make_unique<ChildProcess>(
        program, args,
        std::vector<std::pair<std::string, std::optional<std::string>>>{
            {"HTTPS_PROXY", "http://127.0.0.1:9"}, {"NO_PROXY", std::nullopt}},
        dir_);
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
