#include "support/file.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/platform.h"

namespace tarnvik {
namespace {

TEST(ReadWholeFileTest, ReadsUpToTheLimitAndRefusesOneByteMore) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tarnvik-file-test-" + std::to_string(platform::ProcessId()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool want_read;
  };
  const Case cases[] = {
      {0, 8, true},
      {8, 8, true},
      {9, 8, false},
      // More than one buffer's worth, on either side of the limit.
      {150000, 150000, true},
      {150001, 150000, false},
      {1000000, 150000, false},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "records.json").string();
    const std::string content(c.size, 'x');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    Result<std::string> read = ReadWholeFile(path, c.limit);
    if (c.want_read) {
      ASSERT_TRUE(read.has_value()) << c.size << ": " << read.error().message();
      EXPECT_EQ(*read, content) << c.size;
    } else {
      ASSERT_FALSE(read.has_value()) << c.size;
      EXPECT_EQ(read.error().message(),
                path + " is larger than " + std::to_string(c.limit) + " bytes");
    }
  }
  std::filesystem::remove_all(dir);
}

// A name from the command line reaches the log: it shows bare only when it
// is plain, so that a line feed in it cannot start a line of its own.
TEST(ReadWholeFileTest, FailureNamesThePathQuotedUnlessPlain) {
  struct Case {
    std::string path;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"missing.json", "open missing.json: "},
      {"missing\nrecords.json", R"(open "missing\nrecords.json": )"},
      {"\x1b[2Jmissing.json", R"(open "\x1b[2Jmissing.json": )"},
  };
  for (const Case& c : cases) {
    Result<std::string> read = ReadWholeFile(c.path, 1024);
    ASSERT_FALSE(read.has_value()) << c.path;
    EXPECT_TRUE(read.error().message().starts_with(c.want_prefix)) << read.error().message();
  }
}

}  // namespace
}  // namespace tarnvik
