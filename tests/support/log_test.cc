#include "support/log.h"

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_messages.h"

namespace tarnvik {
namespace {

TEST(LogTest, LineHasLocalDateTimeHeaderAndOneLineFeed) {
  struct Case {
    std::string message;
    std::string want_tail;
  };
  const Case cases[] = {
      {"workers booted.", "workers booted.\n"},
      {"already ended\n", "already ended\n"},
      {"", "\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    Log log([&line](std::string_view written) {
      line = written;
      return 0;
    });
    log.Print(c.message);
    EXPECT_EQ(testing::WithoutLogStamp(line), c.want_tail) << line;
  }
}

TEST(LogConcurrencyTest, LinesFromManyThreadsNeverMix) {
  std::vector<std::string> lines;  // Written only under the log's lock.
  Log log([&](std::string_view line) {
    lines.emplace_back(line);
    return 0;
  });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 100; ++i) log.Print("task " + std::to_string(t) + " line.");
      });
    }
  }
  ASSERT_EQ(lines.size(), 400u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

// Matches a child's standard error that is exactly one stamped line holding
// `message`. A matcher rather than a regular expression, because gtest reads
// death-test expressions with POSIX rules on Linux and with its own, which
// know no character classes or counts, on Windows.
class IsOneStampedLine : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit IsOneStampedLine(std::string message) : message_(std::move(message)) {}

  bool MatchAndExplain(const std::string& output,
                       ::testing::MatchResultListener*) const override {
    if (!output.ends_with('\n') || output.find('\n') != output.size() - 1) return false;
    const std::optional<std::string_view> message =
        testing::WithoutLogStamp(std::string_view(output).substr(0, output.size() - 1));
    return message && *message == message_;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "is one stamped line \"" << message_ << "\"";
  }

 private:
  std::string message_;
};

// A line the sink cannot take ends the process with status 1 and one
// stamped line on standard error that gives the system's reason, whether
// an ordinary line or the fatal one failed.
TEST(LogDeathTest, AFailedWriteEndsTheProcessWithOneLineOnStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    bool fatal;
    int error;
    std::string want_reason;
  };
  const Case cases[] = {
      {false, EPIPE, "Broken pipe"},
      {false, ENOSPC, "No space left on device"},
      {true, EPIPE, "Broken pipe"},
  };
  for (const Case& c : cases) {
    Log log([&c](std::string_view) { return c.error; });
    const ::testing::Matcher<const std::string&> want = ::testing::MakeMatcher(
        new IsOneStampedLine("cannot write the log to standard output: " + c.want_reason));
    if (c.fatal) {
      EXPECT_EXIT(log.Fatal("cannot run start-up: out of memory"), ::testing::ExitedWithCode(1),
                  want);
    } else {
      EXPECT_EXIT(log.Print("refreshing public ip."), ::testing::ExitedWithCode(1), want);
    }
  }
}

}  // namespace
}  // namespace tarnvik
