// The real binary doing its whole job against the loopback fake internet:
// look-up, listing, one update pass per tick, pacing and failures.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/program_on_fake_internet.h"
#include "testing/child_process.h"
#include "testing/fake_internet.h"
#include "testing/log_messages.h"
#include "testing/program_under_test.h"

namespace tarnvik {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;
using testing::LogMessages;
using testing::FakeInternet;
using testing::FakeRequest;
using testing::kZone;

constexpr char kToken[] = "e2e-token-9c1d";

json Record(const std::string& id, const std::string& name, const std::string& type = "A") {
  return {{"id", id}, {"name", name}, {"type", type}, {"content", "192.0.2.1"},
          {"ttl", 1}, {"proxied", false}, {"zone_id", kZone}};
}

// The client's bucket lets one provider request leave every 250 ms: at most
// 1 + 4t of them in any t seconds. The exact spacing is checked where time
// stands still (tests/updater); here requests are timed on arrival, after a
// way that load makes longer for some than for others. A late request seems
// closer than 250 ms to the next and can crowd into a later stretch of time,
// but while none is delayed a whole spacing more than another, it adds at
// most one to any stretch. So any m requests that arrive one after another
// span at least m - 2 spacings, however busy the machine; a program that does
// not pace sends its requests in bursts, many within a few milliseconds.
void ExpectNoBurstBeyondTheBucket(std::vector<FakeRequest> requests) {
  constexpr milliseconds kSpacing(250);
  std::sort(requests.begin(), requests.end(),
            [](const FakeRequest& a, const FakeRequest& b) { return a.time < b.time; });
  ASSERT_GE(requests.size(), 3u);
  // The run of requests that falls furthest short of its span.
  std::size_t worst_first = 0, worst_last = 0;
  Clock::Duration worst_shortfall = Clock::Duration::min();
  for (std::size_t first = 0; first < requests.size(); ++first) {
    for (std::size_t last = first + 2; last < requests.size(); ++last) {
      const Clock::Duration span = requests[last].time - requests[first].time;
      const Clock::Duration shortfall = kSpacing * static_cast<int>(last - first - 1) - span;
      if (shortfall > worst_shortfall) {
        worst_shortfall = shortfall;
        worst_first = first;
        worst_last = last;
      }
    }
  }
  EXPECT_LE(worst_shortfall, Clock::Duration::zero())
      << worst_last - worst_first + 1 << " requests (from number " << worst_first
      << ") arrived within "
      << std::chrono::duration_cast<milliseconds>(requests[worst_last].time -
                                                  requests[worst_first].time)
             .count()
      << " ms";
}

class WholeJobTest : public testing::ProgramOnFakeInternetTest {
 protected:
  WholeJobTest() : ProgramOnFakeInternetTest(kToken) {}

  // The provider requests other than listing, in order.
  std::vector<FakeRequest> RecordRequests() {
    std::vector<FakeRequest> requests;
    for (const FakeRequest& r : internet_->provider().Requests()) {
      if (r.target.find('?') == std::string::npos) requests.push_back(r);
    }
    return requests;
  }
};

TEST_F(WholeJobTest, OneTickLooksUpListsAndPatchesEveryRecordInOrder) {
  // Run under emulators too, where one tick can outlast the period.
  internet_->AnswerOnlyTheFirstLookup();
  internet_->zone().Add(Record("id-a", "a.example.com"));
  internet_->zone().Add(Record("id-b", "b.example.com"));
  StartProgram(R"([{"name":"a.example.com","type":"a"},
                   {"name":"b.example.com","proxied":true,"ttl":120,"locked":false,
                    "data":{"weight":1,"port":2.0}}])",
               2);
  ASSERT_TRUE(child_->WaitForOutput("updated b.example.com.", seconds(20))) << child_->Stdout();

  EXPECT_EQ(testing::FirstTickMessages(child_->Stdout(), "updated b.example.com."),
            testing::FirstTickWant("198.51.100.7", {"a.example.com", "b.example.com"}));

  const std::vector<FakeRequest> lookups = internet_->address_service().Requests();
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups[0].target, "/?format=json");
  EXPECT_EQ(lookups[0].Header("Authorization"), std::nullopt);

  const std::vector<FakeRequest> provider = internet_->provider().Requests();
  ASSERT_GE(provider.size(), 5u);
  const std::string base = "/client/v4/zones/zone-1/dns_records";
  const std::vector<std::pair<std::string, std::string>> want = {
      {"GET", base + "?page=1&per_page=50"}, {"GET", base + "/id-a"}, {"PATCH", base + "/id-a"},
      {"GET", base + "/id-b"}, {"PATCH", base + "/id-b"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(provider[i].method, want[i].first) << i;
    EXPECT_EQ(provider[i].target, want[i].second) << i;
    EXPECT_EQ(provider[i].Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(provider[i].Header("Content-Type"), "application/json");
  }
  // The provider's type replaces the file's; omitted fields stay out; data
  // keys go out in byte order with their numbers in the shortest form.
  EXPECT_EQ(provider[2].body,
            R"({"id":"id-a","type":"A","name":"a.example.com","content":"198.51.100.7",)"
            R"("proxied":false,"created_on":"0001-01-01T00:00:00Z",)"
            R"("modified_on":"0001-01-01T00:00:00Z","priority":0})");
  EXPECT_EQ(provider[4].body,
            R"({"id":"id-b","type":"A","name":"b.example.com","content":"198.51.100.7",)"
            R"("proxied":true,"ttl":120,"created_on":"0001-01-01T00:00:00Z",)"
            R"("modified_on":"0001-01-01T00:00:00Z","data":{"port":2,"weight":1},"priority":0})");
  EXPECT_EQ(internet_->zone().Find("id-a")->at("content"), "198.51.100.7");
}

TEST_F(WholeJobTest, FirstTickComesOnePeriodAfterStart) {
  const auto started = std::chrono::steady_clock::now();
  StartProgram("[]", 1);
  ASSERT_TRUE(child_->WaitForOutput("workers booted.", seconds(10)));
  const auto booted = std::chrono::steady_clock::now();
  ASSERT_TRUE(child_->WaitForOutput("refreshing public ip.", seconds(5)));
  const auto ticked = std::chrono::steady_clock::now();
  // Not at once: the program cannot tick before it has started, and the tick
  // is seen no earlier than it comes, so a loaded machine only lengthens
  // this. The 50 ms are for a program that reads another clock than the
  // test does (the Windows build under wine).
  EXPECT_GE(ticked - started, milliseconds(950));
  // Nor a second period late; load can only delay the tick, and this leaves
  // it most of a period.
  EXPECT_LT(ticked - booted, milliseconds(1800));
  ASSERT_TRUE(child_->WaitForOutput("sent record update.", seconds(5), 2)) << child_->Stdout();
  EXPECT_TRUE(RecordRequests().empty()) << "no records, no patches";
}

TEST_F(WholeJobTest, IdsAreFoundByExactNameAndTypeAndTheLastMatchWins) {
  internet_->zone().Add(Record("first", "a.example.com", "A"));
  internet_->zone().Add(Record("Upper", "A.example.com"));
  internet_->zone().Add(Record("last", "a.example.com", "A"));
  internet_->zone().Add(Record("other-type", "a.example.com", "AAAA"));
  internet_->zone().Add(Record("from-file", "b.example.com"));
  StartProgram(R"([{"name":"a.example.com"},{"name":"b.example.com.","id":"from-file"}])", 2);
  ASSERT_TRUE(child_->WaitForOutput("updated b.example.com..", seconds(20))) << child_->Stdout();
  const std::vector<FakeRequest> requests = RecordRequests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[1].path, "/client/v4/zones/zone-1/dns_records/last");
  EXPECT_EQ(requests[3].path, "/client/v4/zones/zone-1/dns_records/from-file");
  // The record keeps the provider's spelling of its name: a patch never
  // renames, not even by a trailing dot.
  EXPECT_NE(requests[3].body.find(R"("name":"b.example.com")"), std::string::npos);
}

// Records of other types under the same name keep every byte, whichever
// family the address is of.
TEST_F(WholeJobTest, OnlyTheRecordsWhoseTypeFitsTheAddressChange) {
  const auto add = [this](const std::string& id, const std::string& name, const std::string& type,
                          const std::string& content) {
    json record = Record(id, name, type);
    record["content"] = content;
    internet_->zone().Add(record);
  };
  add("apex-a", "example.com", "A", "198.51.100.1");
  add("apex-mx", "example.com", "MX", "mail.example.com");
  add("apex-txt", "example.com", "TXT", "v=spf1 include:_spf.example.net ~all");
  add("dual-a", "dual.example.com", "A", "198.51.100.1");
  add("dual-aaaa", "dual.example.com", "AAAA", "2001:db8::1");
  struct Case {
    std::string address;
    std::string records_file;
    std::string last_name;
    std::set<std::string> want_changed;
  };
  const Case cases[] = {
      {"203.0.113.7", R"([{"name":"example.com","type":"A"},{"name":"dual.example.com"}])",
       "dual.example.com", {"apex-a", "dual-a"}},
      {"2001:db8::7", R"([{"name":"dual.example.com","type":"aaaa"}])", "dual.example.com",
       {"dual-aaaa"}},
  };
  for (const Case& c : cases) {
    std::map<std::string, json> before;
    for (const json& record : internet_->zone().Records()) before[record["id"]] = record;
    const std::size_t requests_before = RecordRequests().size();
    internet_->SetAddress(c.address);
    StartProgram(c.records_file, 2);
    ASSERT_TRUE(child_->WaitForOutput("updated " + c.last_name + ".", seconds(20)))
        << child_->Stdout();
    child_.reset();

    std::set<std::string> patched;
    const std::vector<FakeRequest> requests = RecordRequests();
    for (std::size_t i = requests_before; i < requests.size(); ++i) {
      patched.insert(requests[i].path.substr(requests[i].path.rfind('/') + 1));
    }
    EXPECT_EQ(patched, c.want_changed) << c.address << ": the records asked for or patched";
    for (const json& record : internet_->zone().Records()) {
      const json& was = before[record["id"]];
      if (c.want_changed.contains(record["id"])) {
        EXPECT_EQ(record["content"], c.address) << record.dump();
        EXPECT_EQ(record["type"], was["type"]) << record.dump();
      } else {
        EXPECT_EQ(record.dump(), was.dump()) << c.address;
      }
    }
  }
}

// A name whose records are all of other types stops the program before any
// request for it; names from the records file never forge a log line.
TEST_F(WholeJobTest, ANameWithoutARecordOfTheFittingTypeStopsTheProgram) {
  const std::string forged = "\n2026/01/01 00:00:00 updated evil.";
  internet_->zone().Add(Record("id-forged", forged));
  internet_->zone().Add(Record("apex-txt", "example.com", "TXT"));
  internet_->zone().Add(Record("id-after", "after.example.com"));
  StartProgram(json::array({{{"name", forged}}, {{"name", "example.com"}},
                            {{"name", "after.example.com"}}})
                   .dump(),
               2);
  ASSERT_EQ(child_->WaitForExit(seconds(30)), 1) << child_->Stdout();

  const std::string quoted = R"("\n2026/01/01 00:00:00 updated evil.")";
  // The poller's and the dispatcher's lines may fall anywhere among the
  // pass's, so only the pass's own lines are compared in order.
  std::vector<std::string> messages = LogMessages(child_->Stdout());
  std::erase_if(messages, [](const std::string& message) {
    return !message.starts_with("updat") && !message.starts_with("cannot ");
  });
  const std::vector<std::string> want_end = {
      "updating " + quoted + ".", "updated " + quoted + ".",
      "cannot update cloudflare dns record example.com: the zone has no A record named "
      "example.com and the records file gives no id; create the A record at the provider "
      "first, or give its id in the records file"};
  ASSERT_GE(messages.size(), want_end.size()) << child_->Stdout();
  EXPECT_EQ(std::vector<std::string>(messages.end() - 3, messages.end()), want_end);
  EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const std::string& message) {
    return message.starts_with("updated evil");
  })) << child_->Stdout();
  std::vector<std::string> paths;
  for (const FakeRequest& r : RecordRequests()) paths.push_back(r.method + " " + r.path);
  const std::string base = "/client/v4/zones/zone-1/dns_records/";
  EXPECT_EQ(paths, (std::vector<std::string>{"GET " + base + "id-forged",
                                             "PATCH " + base + "id-forged"}));
}

// An id, from the records file or the provider's answer, never leads the
// address into a record other than the one meant: the record is read first,
// and one that is not the record asked for, under the configured name, stops
// the program before anything is written to it.
TEST_F(WholeJobTest, AnIdLeadingToAnotherRecordStopsTheProgramBeforeTheWrite) {
  struct Case {
    const char* name;
    std::vector<json> zone;
    std::string records_file;
    // The answer to the GET of the record, when it is not the zone's own.
    std::optional<json> answer;
    std::string want_cause;
  };
  const Case cases[] = {
      {"the file's id names another name's record",
       {Record("cname01", "home.example.com", "CNAME"), Record("mail01", "mail.example.com")},
       R"([{"name":"home.example.com","id":"mail01"}])", std::nullopt,
       "the provider's record mail01 is named mail.example.com, not home.example.com"},
      {"the answer is about another record",
       {Record("txt01", "example.com", "TXT"), Record("a01", "example.com")},
       R"([{"name":"other.example.com","id":"txt01"}])", Record("a01", "example.com"),
       "the provider answered about record a01 when asked for record txt01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a fresh zone and folder.
    TearDown();
    SetUp();
    for (const json& record : c.zone) internet_->zone().Add(record);
    if (c.answer) {
      const std::string body = json{{"success", true}, {"result", *c.answer}}.dump();
      internet_->InterceptProvider([body](const FakeRequest& request) -> std::optional<testing::FakeResponse> {
        if (request.method != "GET" || request.target.find('?') != std::string::npos) return std::nullopt;
        return testing::Reply(200, body);
      });
    }
    const std::vector<json> before = internet_->zone().Records();
    StartProgram(c.records_file, 1);
    ASSERT_EQ(child_->WaitForExit(seconds(30)), 1) << child_->Stdout();
    const std::vector<std::string> messages = LogMessages(child_->Stdout());
    const std::string name = json::parse(c.records_file)[0]["name"];
    EXPECT_EQ(messages.back(), "cannot update cloudflare dns record " + name + ": " + c.want_cause);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "updated " + name + "."), 0);
    for (const FakeRequest& r : RecordRequests()) EXPECT_EQ(r.method, "GET") << r.path;
    EXPECT_EQ(internet_->zone().Records(), before);
  }
}

// A record renamed at the provider after tarnvik wrote it is not renamed
// back: the id found before goes with the name, and with no record left of
// that name the program stops without writing.
TEST_F(WholeJobTest, ARecordRenamedAtTheProviderIsNotRenamedBack) {
  internet_->zone().Add(Record("h1", "home.example.com"));
  StartProgram(R"([{"name":"home.example.com"}])", 1);
  ASSERT_TRUE(child_->WaitForOutput("updated home.example.com.", seconds(20))) << child_->Stdout();
  internet_->zone().Rename("h1", "old-home.example.com");
  const std::size_t patches_before = RecordRequests().size();
  ASSERT_EQ(child_->WaitForExit(seconds(30)), 1) << child_->Stdout();
  // The listing after the rename shows no such record; a pass whose listing
  // came just before it finds the record renamed when it reads it.
  const std::string fatal = LogMessages(child_->Stdout()).back();
  const std::string failed = "cannot update cloudflare dns record home.example.com: ";
  EXPECT_TRUE(fatal == failed + "the zone has no A record named home.example.com and the records "
                                "file gives no id; create the A record at the provider first, or "
                                "give its id in the records file" ||
              fatal == failed + "the provider's record h1 is named old-home.example.com, not "
                                "home.example.com")
      << fatal;
  EXPECT_EQ(internet_->zone().Find("h1")->at("name"), "old-home.example.com");
  // A pass that read h1 before the rename may have written it; none after.
  const std::vector<FakeRequest> requests = RecordRequests();
  for (std::size_t i = patches_before; i < requests.size(); ++i) {
    if (requests[i].method == "PATCH") {
      EXPECT_EQ(requests[i].body.find("old-home"), std::string::npos);
    }
  }
}

// The token can come from the service manager's credential, and then stands
// in no command line.
TEST_F(WholeJobTest, TheTokenFromTheServiceManagersCredentialReachesTheProvider) {
  internet_->zone().Add(Record("id-a", "a.example.com"));
  const std::string credentials = dir_ + "/credentials";
  std::filesystem::create_directories(credentials);
  testing::WriteFile(credentials + "/api-token", std::string(kToken) + "\r\n");
  testing::WriteFile(dir_ + "/records.json", R"([{"name":"a.example.com"}])");
  FakeInternet::Variables env = internet_->Environment();
  env.emplace_back("CREDENTIALS_DIRECTORY", credentials);
  const std::vector<std::string> args = {"tarnvik", "-zone-id", kZone, "-records-file-name",
                                         "records.json", "-frequency", "1"};
  child_ = std::make_unique<ChildProcess>(testing::ProgramUnderTest(TARNVIK_BINARY), args, env,
                                          dir_);
  ASSERT_TRUE(child_->WaitForOutput("updated a.example.com.", seconds(20))) << child_->Stdout();
  for (const FakeRequest& request : internet_->provider().Requests()) {
    EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST_F(WholeJobTest, ThirdOfFiveFailingStopsTheProgramAfterTwoUpdates) {
  std::string records = "[";
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "r" + std::to_string(i) + ".example.com";
    internet_->zone().Add(Record("id-" + std::to_string(i), name));
    records += (i > 1 ? "," : "") + json{{"name", name}}.dump();
  }
  records += "]";
  internet_->zone().FailPatches(
      "id-3", testing::Reply(404, R"({"success":false,"errors":[{"code":81044,"message":"Record does not exist."}]})"));
  // The first pass meets the failing record about 1.75 s after its tick (seven
  // requests paced 250 ms apart); a period of 4 s keeps the next tick's lines
  // well clear of the failure, also under an emulator or a sanitizer.
  StartProgram(records, 4);
  ASSERT_EQ(child_->WaitForExit(seconds(30)), 1) << child_->Stdout();

  std::vector<std::string> messages = LogMessages(child_->Stdout());
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            "cannot update cloudflare dns record r3.example.com: request to the provider failed: "
            "HTTP status 404: content "
            R"("{\"success\":false,\"errors\":[{\"code\":81044,\"message\":\"Record does not exist.\"}]}")");
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "updated r1.example.com."), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "updated r2.example.com."), 1);
  EXPECT_EQ(messages.end()[-2], "updating r3.example.com.");
  EXPECT_EQ(internet_->zone().Find("id-4")->at("content"), "192.0.2.1") << "not updated";
}

TEST_F(WholeJobTest, OverlappingPassesEachSendTheirOwnAddressPacedApart) {
  constexpr int kRecords = 6;
  std::string records = "[";
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = "r" + std::to_string(i) + ".example.com";
    internet_->zone().Add(Record("id-" + std::to_string(i), name));
    records += (i > 0 ? "," : "") + json{{"name", name}}.dump();
  }
  records += "]";
  // A pass of six records takes about three seconds, so with a period of one
  // second the pass of the second address starts while the first still runs.
  StartProgram(records, 1);
  ASSERT_TRUE(child_->WaitForOutput("sent record update.", seconds(10)));
  internet_->SetAddress("203.0.113.9");
  ASSERT_TRUE(child_->WaitForOutput("updated r5.example.com.", seconds(30), 2)) << child_->Stdout();

  std::map<std::string, std::set<std::string>> patched_by_address;
  std::vector<std::string> address_order;
  for (const FakeRequest& r : RecordRequests()) {
    if (r.method != "PATCH") continue;
    const json body = json::parse(r.body);
    patched_by_address[body["content"]].insert(body["id"]);
    address_order.push_back(body["content"]);
  }
  EXPECT_EQ(patched_by_address["198.51.100.7"].size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(patched_by_address["203.0.113.9"].size(), static_cast<std::size_t>(kRecords));
  // The passes interleave: the second address goes out before the first is done.
  const auto first_new = std::find(address_order.begin(), address_order.end(), "203.0.113.9");
  const auto last_old = std::find(address_order.rbegin(), address_order.rend(), "198.51.100.7");
  EXPECT_LT(first_new - address_order.begin(), address_order.rend() - last_old - 1);

  ExpectNoBurstBeyondTheBucket(internet_->provider().Requests());
}

// Standard streams closed at start are the null device before the program
// opens anything, so no socket or file of its own takes their numbers and
// receives the log; the program does its whole job all the same.
TEST_F(WholeJobTest, StreamsClosedAtStartAreTheNullDeviceWhileTheJobIsDone) {
  const std::string program = testing::ProgramUnderTest(TARNVIK_BINARY);
  if (program != TARNVIK_BINARY) {
    GTEST_SKIP() << "the descriptors the system shows are those of " << program;
  }
  internet_->zone().Add(Record("id-a", "a.example.com"));
  struct Case {
    std::vector<int> closed;
    std::string address;  // a new one each time, so that each pass shows
  };
  const Case cases[] = {
      {{1}, "198.51.100.7"},
      {{0, 1, 2}, "203.0.113.9"},
  };
  for (const Case& c : cases) {
    internet_->SetAddress(c.address);
    child_ = internet_->StartProgram(program, dir_, R"([{"name":"a.example.com"}])", 1, {},
                                     {.closed_streams = c.closed});
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (internet_->zone().Find("id-a")->at("content") != c.address &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(internet_->zone().Find("id-a")->at("content"), c.address) << child_->Stderr();
    // The connections of the pass are still open, waiting to be used again.
    for (const int fd : c.closed) EXPECT_EQ(child_->DescriptorTarget(fd), "/dev/null") << fd;
    child_.reset();
  }
}

}  // namespace
}  // namespace tarnvik
