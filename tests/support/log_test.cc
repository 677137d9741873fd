#include "support/log.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_messages.h"

namespace tarnvik {
namespace {

TEST(LogTest, LineHasLocalDateTimeHeaderAndOneLineFeed) {
  const auto now = std::chrono::system_clock::now();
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
    const std::string line = Log::FormatLine(now, c.message);
    EXPECT_EQ(testing::WithoutLogStamp(line), c.want_tail) << line;
  }
}

TEST(LogConcurrencyTest, LinesFromManyThreadsNeverMix) {
  std::vector<std::string> lines;  // Written only under the log's lock.
  Log log([&](std::string_view line) { lines.emplace_back(line); });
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

}  // namespace
}  // namespace tarnvik
