// The container entrypoint's reading of its settings and of the token file,
// and the one line and status of each way it can fail.
#include "app/entrypoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"

namespace tarnvik {
namespace {

// The argument list expected when the zone is z and no other setting is given: the records file
// falls back to its default path, and there is no -frequency at all.
const std::vector<std::string> kDefaultArgs = {"/usr/bin/tarnvik", "-zone-id", "z",
                                               "-records-file-name", "/etc/tarnvik/records.json"};

// Gives each test a fresh folder with a FIFO in it and a path for the token file, which the tests
// write themselves. CommandLine runs the code on another thread, so that a blocked open shows as a
// failure instead of hanging the run.
class EntrypointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    token_file_ = dir_ + "/api-token";
    fifo_ = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }

  // Copies the map, so the lookup does not depend on the caller's, and tells an unset name
  // (nullopt) from an empty value.
  static VariableLookup Lookup(const std::map<std::string, std::string>& variables) {
    return [variables](const std::string& name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
  }

  // Runs EntrypointCommandLine, which must not wait for anything: should it
  // hang in opening the FIFO, which has no writer, a writer comes after ten
  // seconds to let it go, and the test fails.
  Result<EntrypointLaunch> CommandLine(const std::map<std::string, std::string>& variables) {
    // std::launch::async forces a separate thread; a deferred call would only run in get() and
    // could not be timed. Capturing `variables` by reference holds because get() below waits for
    // the result before this method returns.
    std::future<Result<EntrypointLaunch>> result = std::async(
        std::launch::async, [&variables] { return EntrypointCommandLine(Lookup(variables)); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the token waited for a writer";
      // O_RDWR counts as a writer and, on Linux, opens a FIFO without waiting for a peer.
      const int writer = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    return result.get();
  }

  std::string dir_;
  std::string token_file_;
  std::string fifo_;
};

// The settings become one word each; the token stays out of the argument
// list, and its folder goes over as the credentials folder, whatever the
// file around the token holds.
TEST_F(EntrypointTest, SettingsBecomeOneWordEachAndTheTokenFileGoesOverAsACredential) {
  struct Case {
    std::string file_content;
    std::map<std::string, std::string> variables;  // TARNVIK_TOKEN_FILE added
    std::vector<std::string> want;
  };
  // The rows show that a blank or $(x) stays inside its one word unexpanded, that quotes in a
  // token are accepted, and that a token of exactly kMaxTokenFileSize bytes still passes. An empty
  // TARNVIK_FREQUENCY is handed on as an empty word, unlike an unset one, which leaves the flag
  // out.
  const Case cases[] = {
      {"tok\n", {{"TARNVIK_ZONE_ID", "z"}}, kDefaultArgs},
      {"tok\r\n\n",
       {{"TARNVIK_ZONE_ID", "z 1"}, {"TARNVIK_FREQUENCY", "60 $(x)"},
        {"TARNVIK_RECORDS_FILE", "/data/my records.json"}},
       {"/usr/bin/tarnvik", "-zone-id", "z 1", "-records-file-name", "/data/my records.json",
        "-frequency", "60 $(x)"}},
      {"\xEF\xBB\xBF \t t'o\"k \t\r\n", {{"TARNVIK_ZONE_ID", "z"}}, kDefaultArgs},
      {std::string(kMaxTokenFileSize, 'a'), {{"TARNVIK_ZONE_ID", "z"}, {"TARNVIK_FREQUENCY", ""}},
       {"/usr/bin/tarnvik", "-zone-id", "z", "-records-file-name", "/etc/tarnvik/records.json",
        "-frequency", ""}},
  };
  for (const Case& c : cases) {
    testing::WriteFile(token_file_, c.file_content);
    std::map<std::string, std::string> variables = c.variables;
    variables["TARNVIK_TOKEN_FILE"] = token_file_;
    const Result<EntrypointLaunch> got = CommandLine(variables);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->args, c.want);
    EXPECT_EQ(got->credentials_directory, dir_);
  }
}

// tarnvik reads the token only as the file api-token of its credentials
// folder, so a token file of another name, however good, is refused.
TEST_F(EntrypointTest, TokenFileMustBeNamedAsTheCredential) {
  // Near misses: another name, an added ending and another letter case. Each file holds a good
  // token, so the name alone can be the cause.
  for (const std::string name : {"token", "api-token.txt", "API-TOKEN"}) {
    const std::string path = dir_ + "/" + name;
    testing::WriteFile(path, "tok\n");
    const Result<EntrypointLaunch> got =
        CommandLine({{"TARNVIK_TOKEN_FILE", path}, {"TARNVIK_ZONE_ID", "z"}});
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().message(),
              "TARNVIK_TOKEN_FILE must name a file called api-token, not " + path);
  }
}

TEST_F(EntrypointTest, TokenFileThatIsNoSmallRegularFileIsRefusedAtOnce) {
  testing::WriteFile(dir_ + "/large", std::string(kMaxTokenFileSize + 1, 'a'));
  const std::string read = "cannot read the API token: ";
  struct Case {
    std::string path;
    std::string want;
  };
  // None of these paths ends in api-token, yet the read error is what comes back, so a file that
  // cannot be read is reported ahead of its wrong name. /dev/zero never ends and the FIFO has no
  // writer, so the file type must be settled before any read.
  const Case cases[] = {
      {dir_ + "/missing", read + "open " + dir_ + "/missing: No such file or directory"},
      {"/dev/zero", read + "/dev/zero is not a regular file"},
      {fifo_, read + fifo_ + " is not a regular file"},
      {dir_, read + dir_ + " is not a regular file"},
      {dir_ + "/large", read + dir_ + "/large is larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    const Result<EntrypointLaunch> got =
        CommandLine({{"TARNVIK_TOKEN_FILE", c.path}, {"TARNVIK_ZONE_ID", "z"}});
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST_F(EntrypointTest, TokenThatNoProviderTakesOrMissingZoneIsRefused) {
  const std::string use = "cannot use the API token from " + token_file_ + ": ";
  struct Case {
    std::string file_content;
    std::optional<std::string> zone;  // nullopt: TARNVIK_ZONE_ID not set
    std::string want;
  };
  // The zero-byte row passes its length, 4, because a string built from the bare literal would
  // stop at "to". A byte order mark is dropped only at the start: in the middle it is a character
  // outside ASCII. A lone \r separates lines just as \n does. The last two rows have a good token,
  // so the zone is what fails.
  const Case cases[] = {
      {"", "z", use + "it is empty"},
      {"\xEF\xBB\xBF \t\r\n", "z", use + "it is empty"},
      {std::string("to\0k", 4), "z", use + "it holds a zero byte"},
      {"tok\nen\n", "z", use + "it holds more than one line"},
      {"tok\ren", "z", use + "it holds more than one line"},
      {"to k", "z", use + "it holds a blank or a control character"},
      {"to\tk", "z", use + "it holds a blank or a control character"},
      {"to\x1bk", "z", use + "it holds a blank or a control character"},
      {"to\x7fk", "z", use + "it holds a blank or a control character"},
      {"to\xC2\xA0k", "z", use + "it holds a character outside ASCII"},  // no-break space
      {"t\xEF\xBB\xBFok", "z", use + "it holds a character outside ASCII"},
      {"tok", std::nullopt, "TARNVIK_ZONE_ID is not set"},
      {"tok", "", "TARNVIK_ZONE_ID is empty"},
  };
  for (const Case& c : cases) {
    testing::WriteFile(token_file_, c.file_content);
    std::map<std::string, std::string> variables = {{"TARNVIK_TOKEN_FILE", token_file_}};
    // With nullopt the key is left out, which must be reported as "not set" and not as "empty".
    if (c.zone) variables["TARNVIK_ZONE_ID"] = *c.zone;
    const Result<EntrypointLaunch> got = CommandLine(variables);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// What RunEntrypoint did: the lines it wrote, its status and the argument
// list it tried to start.
struct EntrypointRun {
  std::vector<std::string> lines;
  int status = 0;
  // Stays empty when the entrypoint failed before trying to start anything.
  std::vector<std::string> started;
};

TEST_F(EntrypointTest, EveryFailureIsOneLineOnStandardError) {
  testing::WriteFile(token_file_, "tok\n");
  const std::map<std::string, std::string> good = {{"TARNVIK_TOKEN_FILE", token_file_},
                                                   {"TARNVIK_ZONE_ID", "z"}};
  const auto out_of_memory = [](const std::string&) -> std::optional<std::string> {
    throw std::bad_alloc();
  };
  struct Case {
    int argc;
    VariableLookup variable;
    bool exec_runs_out_of_memory;
    EntrypointRun want;
  };
  // Status 2 goes with a refused setting or a failed start, status 1 with memory running out.
  // `argc` counts the program name, so 2 means one argument was given.
  const Case cases[] = {
      {1, Lookup(good), false,
       {{"tarnvik-entrypoint: exec /usr/bin/tarnvik: No such file or directory\n"}, 2,
        kDefaultArgs}},
      {2, Lookup(good), false,
       {{"tarnvik-entrypoint: takes no arguments; settings come from TARNVIK_ZONE_ID, "
         "TARNVIK_FREQUENCY, TARNVIK_RECORDS_FILE and TARNVIK_TOKEN_FILE\n"},
        2,
        {}}},
      {1, Lookup({{"TARNVIK_TOKEN_FILE", token_file_}}), false,
       {{"tarnvik-entrypoint: TARNVIK_ZONE_ID is not set\n"}, 2, {}}},
      {1, out_of_memory, false, {{"tarnvik-entrypoint: out of memory\n"}, 1, {}}},
      {1, Lookup(good), true, {{"tarnvik-entrypoint: out of memory\n"}, 1, kDefaultArgs}},
  };
  for (const Case& c : cases) {
    EntrypointRun got;
    got.status = RunEntrypoint(
        c.argc, c.variable,
        [&got, &c](const EntrypointLaunch& launch) {
          // Recorded before the throw, so the row where exec runs out of memory can still check
          // the arguments. Like a real exec, this one comes back only with an error.
          got.started = launch.args;
          if (c.exec_runs_out_of_memory) throw std::bad_alloc();
          return Error("exec /usr/bin/tarnvik: No such file or directory");
        },
        [&got](std::string_view line) { got.lines.emplace_back(line); });
    // Comparing whole lists proves that exactly one line was written.
    EXPECT_EQ(got.lines, c.want.lines);
    EXPECT_EQ(got.status, c.want.status);
    EXPECT_EQ(got.started, c.want.started);
  }
}

}  // namespace
}  // namespace tarnvik
