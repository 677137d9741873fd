// The fixture of the end-to-end tests that run the real program against the
// loopback fake internet: one zone, the test's own token, a folder of the
// test's own for the records file, and the check that the token never
// reaches the log.
#ifndef TARNVIK_E2E_PROGRAM_ON_FAKE_INTERNET_H_
#define TARNVIK_E2E_PROGRAM_ON_FAKE_INTERNET_H_

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/fake_internet.h"
#include "testing/program_under_test.h"

namespace tarnvik::testing {

// The id of the fake internet's zone.
inline constexpr char kZone[] = "zone-1";

class ProgramOnFakeInternetTest : public ::testing::Test {
 protected:
  // The zone accepts `token`.
  explicit ProgramOnFakeInternetTest(std::string token) : token_(std::move(token)) {}

  // Starts the fake internet and makes the program's folder. A test that
  // wants a fresh zone and folder calls TearDown and then SetUp.
  void SetUp() override {
    Result<std::unique_ptr<FakeInternet>> internet = FakeInternet::Start(kZone, token_);
    ASSERT_TRUE(internet.has_value()) << internet.error().message();
    internet_ = std::move(*internet);
    dir_ = MakeTempDir();
  }

  // Fails the test when the log of the program started last shows the token,
  // and kills that program before the fakes stop.
  void TearDown() override {
    if (child_) {
      EXPECT_EQ(child_->Stdout().find(token_), std::string::npos) << "token in the log";
    }
    child_.reset();
  }

  // Starts the program under test in dir_ against the fake internet, with
  // `records_file` and `frequency`; `env` adds to the fake internet's
  // variables or overrides them.
  void StartProgram(const std::string& records_file, int frequency,
                    const FakeInternet::Variables& env = {}) {
    child_ = internet_->StartProgram(ProgramUnderTest(TARNVIK_BINARY), dir_, records_file,
                                     frequency, env);
  }

  const std::string token_;
  std::unique_ptr<FakeInternet> internet_;
  std::string dir_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_E2E_PROGRAM_ON_FAKE_INTERNET_H_
