// The real binary meeting a misbehaving outside world: every fault ends in
// one fatal line and status 1 within the time limits, or is absorbed, and the
// token never reaches the log.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/program_on_fake_internet.h"
#include "testing/fake_internet.h"
#include "testing/log_messages.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::LogMessages;
using testing::Reply;

constexpr char kToken[] = "fault-token-51be";
// The records file of every test: the record the fixture adds to the zone.
constexpr char kRecordsFile[] = R"([{"name":"a.example.com"}])";
constexpr char kListPrefix[] =
    "cannot get upstream records: request to the provider failed: ";
constexpr char kLookupPrefix[] = "cannot get ip: Get https://api.ipify.org/?format=json: ";

class FaultInjectionTest : public testing::ProgramOnFakeInternetTest {
 protected:
  FaultInjectionTest() : ProgramOnFakeInternetTest(kToken) {}

  void SetUp() override {
    ProgramOnFakeInternetTest::SetUp();
    if (HasFatalFailure()) return;
    internet_->zone().Add({{"id", "id-a"}, {"name", "a.example.com"}, {"type", "A"}});
  }

  // Waits for the fatal stop and returns the last line of the log.
  std::string FatalLine(seconds limit) {
    const std::optional<int> status = child_->WaitForExit(limit);
    // A time-out gives nullopt, which is also unequal to 1, so this one check covers a program
    // that hangs and one that exits with another status.
    EXPECT_EQ(status, 1) << child_->Stdout();
    const std::vector<std::string> messages = LogMessages(child_->Stdout());
    // Calling back() on an empty vector is undefined, so an empty log is reported here and
    // returned as an empty line.
    if (messages.empty()) {
      ADD_FAILURE() << "the program logged nothing; its standard error: " << child_->Stderr();
      return "";
    }
    return messages.back();
  }

  // Answers every listing of the zone with `fault`; records as usual.
  void FailListings(FakeResponse fault) {
    // The handler outlives this call, so it holds its own copy of the fault.
    internet_->InterceptProvider(
        [fault](const FakeRequest& request) -> std::optional<FakeResponse> {
          // A query string marks a listing; requests without one get nullopt and fall through to
          // the usual answer.
          if (request.target.find('?') != std::string::npos) return fault;
          return std::nullopt;
        });
  }
};

// A well-formed answer of one page, so that in the tests that truncate, pad or slow it down, only
// that treatment can be at fault.
const std::string kListing =
    R"({"success":true,"errors":[],"messages":[],"result":[{"id":"id-a","name":"a.example.com",)"
    R"("type":"A","content":"192.0.2.1"}],"result_info":{"page":1,"per_page":50,"count":1,)"
    R"("total_count":1,"total_pages":1}})";

TEST_F(FaultInjectionTest, BrokenListingsAreRepeatedThenStopTheProgram) {
  // Four attempts with 1 s, 2 s and 4 s between them, after the first tick.
  FailListings(Reply(200, kListing, FakeResponse::Fault::kTruncatedBody));
  StartProgram(kRecordsFile, 1);
  const std::string line = FatalLine(seconds(30));
  EXPECT_EQ(line.rfind(std::string(kListPrefix) + "could not read response body: ", 0), 0) << line;
  EXPECT_EQ(internet_->provider().Requests().size(), 1u) << "a 200 whose body breaks is final";
}

TEST_F(FaultInjectionTest, ServerFailuresAreRepeatedFourTimes) {
  FailListings(Reply(503, "<html>busy</html>"));
  StartProgram(kRecordsFile, 1);
  EXPECT_EQ(FatalLine(seconds(30)), std::string(kListPrefix) + "HTTP status 503: service failure");
  const std::vector<FakeRequest> requests = internet_->provider().Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_GE(requests[3].time - requests[0].time, milliseconds(7000));
}

TEST_F(FaultInjectionTest, HugeErrorBodyIsCutIntoOneShortLine) {
  std::string body(1 << 20, 'x');
  body.replace(10, 6, std::string("\n\0\xff\"\\\r", 6));
  FailListings(Reply(400, body));
  StartProgram(kRecordsFile, 1);
  const std::string line = FatalLine(seconds(15));
  // The first 1,024 bytes of the body, escaped, then how long it was.
  EXPECT_EQ(line, std::string(kListPrefix) + R"(HTTP status 400: content "xxxxxxxxxx\n\x00\xff\"\\\r)" +
                      std::string(1024 - 16, 'x') + R"("... (1048576 bytes in all))")
      << line.substr(0, 200);
  EXPECT_EQ(LogMessages(child_->Stdout()).back(), line) << "one line, nothing unstamped";
}

TEST_F(FaultInjectionTest, AListingOverTheBoundIsCutOffAndNotRepeated) {
  FailListings(Reply(200, kListing + std::string(1 << 20, ' ')));
  StartProgram(kRecordsFile, 1);
  const std::string line = FatalLine(seconds(15));
  EXPECT_EQ(line.rfind(std::string(kListPrefix) + "could not read response body: GET https://", 0),
            0)
      << line;
  EXPECT_TRUE(line.ends_with(": response body larger than 1048576 bytes")) << line;
  EXPECT_EQ(internet_->provider().Requests().size(), 1u) << "the same answer would come again";
}

// A 200 answer that says the request failed, or that does not say it
// succeeded, stops the program on the line of the operation that met it, at
// once and without asking again; no "updated" line claims the write.
TEST_F(FaultInjectionTest, ARefusalOrNoConfirmationInsideA200AnswerStopsTheProgram) {
  const FakeResponse refusal =
      Reply(200, R"({"success":false,"errors":[{"code":1004,"message":"DNS Validation Error"}],)"
                 R"("result":null})");
  const std::string refused = R"(the provider refused the request: 1004 "DNS Validation Error")";
  const std::string unconfirmed =
      R"(the provider did not confirm the request: its answer has no "success": true)";
  const std::string record = R"({"id":"id-a","type":"A","name":"a.example.com"})";
  const std::string patch_line = "cannot update cloudflare dns record a.example.com: ";
  struct Case {
    const char* name;
    bool listing;  // the listing is answered so, else the PATCH
    FakeResponse answer;
    std::string want_line;
    std::vector<std::string> want_methods;
  };
  const Case cases[] = {
      {"listing refused", true, refusal, "cannot get upstream records: " + refused, {"GET"}},
      {"patch refused", false, refusal, patch_line + refused, {"GET", "GET", "PATCH"}},
      {"listing without success", true,
       Reply(200, R"({"result":[],"result_info":{"page":1,"total_pages":1}})"),
       "cannot get upstream records: " + unconfirmed, {"GET"}},
      {"patch without success", false, Reply(200, R"({"result":)" + record + "}"),
       patch_line + unconfirmed, {"GET", "GET", "PATCH"}},
      {"patch with a null success", false,
       Reply(200, R"({"success":null,"errors":[],"result":)" + record + "}"),
       patch_line + unconfirmed, {"GET", "GET", "PATCH"}},
      {"patch answered null", false, Reply(200, "null"), patch_line + unconfirmed,
       {"GET", "GET", "PATCH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.listing) {
      FailListings(c.answer);
    } else {
      internet_->InterceptProvider(
          [](const FakeRequest&) -> std::optional<FakeResponse> { return std::nullopt; });
      internet_->zone().FailPatches("id-a", c.answer);
    }
    const std::size_t earlier = internet_->provider().Requests().size();
    StartProgram(kRecordsFile, 1);
    EXPECT_EQ(FatalLine(seconds(15)), c.want_line);
    const std::vector<std::string> messages = LogMessages(child_->Stdout());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "updated a.example.com."), 0);
    const std::vector<FakeRequest> requests = internet_->provider().Requests();
    std::vector<std::string> methods;
    for (std::size_t i = earlier; i < requests.size(); ++i) methods.push_back(requests[i].method);
    EXPECT_EQ(methods, c.want_methods);
  }
}

TEST_F(FaultInjectionTest, SlowAndLargeAnswersAreReadWhole) {
  // A listing sent one byte every 5 ms, and a zone of 2,000 records in pages
  // of 50 (40 pages), both arrive whole: a slow answer is no fault while it
  // keeps within the exchange's deadline and the body bound.
  for (int i = 0; i < 2000; ++i) {
    internet_->zone().Add({{"id", "bulk-" + std::to_string(i)},
                           {"name", "bulk" + std::to_string(i) + ".example.com"},
                           {"type", "A"},
                           {"comment", std::string(200, 'c')}});
  }
  FakeResponse dribble = Reply(200, kListing, FakeResponse::Fault::kDribble);
  dribble.dribble_pause = milliseconds(5);
  internet_->provider().Enqueue(dribble);
  StartProgram(kRecordsFile, 1);
  ASSERT_TRUE(child_->WaitForOutput("updated a.example.com.", seconds(60), 2)) << child_->Stdout();
  EXPECT_EQ(child_->WaitForExit(milliseconds(0)), std::nullopt);
}

TEST_F(FaultInjectionTest, AddressServiceFaultsStopThePollerWithTheirCause) {
  struct Case {
    const char* name;
    FakeResponse answer;
    std::string want;  // the whole line, or its beginning when it ends in "..."
  };
  const Case cases[] = {
      {"html page", Reply(503, "<html>Service Unavailable</html>"),
       "invalid character '<' looking for beginning of value"},
      {"empty body", Reply(200, ""), "unexpected end of JSON input"},
      {"not an address", Reply(200, R"({"ip":"127.0.0.1\n; rm -rf /"})"),
       R"(cannot use public ip "127.0.0.1\n; rm -rf /": ...)"},
      {"long answer with a C1 control",
       Reply(200, "{\"ip\":\"\xC2\x9B" + std::string(4000, '7') + "\"}"),
       R"(cannot use public ip "\u009b)" + std::string(1022, '7') +
           R"("... (4002 bytes in all): ...)"},
      {"truncated", Reply(200, R"({"ip":"198.51.100.7"})", FakeResponse::Fault::kTruncatedBody),
       "cannot read ipify response: ..."},
      {"longer than its bound", Reply(200, R"({"ip":"198.51.100.7"})" + std::string(1 << 16, ' ')),
       "cannot read ipify response: response body larger than 65536 bytes"},
      {"a reserved address", Reply(200, R"({"ip":"240.1.2.3"})"),
       R"(cannot use public ip "240.1.2.3": a reserved address cannot be this machine's public address)"},
      {"6to4 around loopback", Reply(200, R"({"ip":"2002:7f00:1::1"})"),
       R"(cannot use public ip "2002:7f00:1::1": a 6to4 address around a loopback address cannot be )"
       R"(this machine's public address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internet_->address_service().SetHandler(
        [answer = c.answer](const FakeRequest&) { return answer; });
    StartProgram(kRecordsFile, 1);
    const std::string line = FatalLine(seconds(10));
    if (c.want.ends_with("...")) {
      EXPECT_EQ(line.rfind(c.want.substr(0, c.want.size() - 3), 0), 0) << line;
    } else {
      EXPECT_EQ(line, c.want);
    }
    EXPECT_TRUE(internet_->provider().Requests().empty()) << "nothing listed, nothing patched";
  }
}

TEST_F(FaultInjectionTest, RefusedTunnelAndWrongCertificateStopTheLookup) {
  internet_->proxy().SetRefuse(true);
  StartProgram(kRecordsFile, 1);
  std::string line = FatalLine(seconds(10));
  EXPECT_EQ(line.rfind(kLookupPrefix, 0), 0) << line;
  internet_->proxy().SetRefuse(false);

  // A server that proves another name, signed by a CA the program trusts.
  Result<std::unique_ptr<testing::TestCa>> other = testing::TestCa::Create({"other.example.net"});
  ASSERT_TRUE(other.has_value());
  Result<std::unique_ptr<testing::HttpsFake>> impostor = testing::HttpsFake::Start(**other);
  ASSERT_TRUE(impostor.has_value());
  (*impostor)->SetHandler([](const FakeRequest&) { return Reply(200, R"({"ip":"203.0.113.66"})"); });
  internet_->proxy().Route("api.ipify.org:443", (*impostor)->port());
  const std::string bundle = dir_ + "/roots.pem";
  {
    std::ifstream ours(internet_->ca().ca_cert_file()), theirs((*other)->ca_cert_file());
    std::ofstream out(bundle);
    out << ours.rdbuf() << theirs.rdbuf();
  }
  StartProgram(kRecordsFile, 1, {{"SSL_CERT_FILE", bundle}});
  line = FatalLine(seconds(10));
  EXPECT_EQ(line.rfind(kLookupPrefix, 0), 0) << line;
  EXPECT_TRUE((*impostor)->Requests().empty()) << "nothing sent to the wrong host";
}

TEST_F(FaultInjectionTest, SilentAddressServiceIsGivenUpAfterSixtySeconds) {
  internet_->address_service().SetHandler(
      [](const FakeRequest&) { return Reply(200, "", FakeResponse::Fault::kHang); });
  // Timed from before the start, so that however late the test gets to run,
  // the 60 s it waits are never counted short.
  const auto start = std::chrono::steady_clock::now();
  StartProgram(kRecordsFile, 1);
  const std::string line = FatalLine(seconds(90));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(line.rfind(kLookupPrefix, 0), 0) << line;
  EXPECT_GE(took, seconds(60));
  EXPECT_LT(took, seconds(75));  // a hang, not a slow machine
}

}  // namespace
}  // namespace tarnvik
