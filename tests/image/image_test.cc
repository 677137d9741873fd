// The container image's unpacked root file system at work: its entrypoint,
// started as the image's user in a chroot, reads the token from the secret
// file and the settings from the environment, and the program it becomes does
// one whole tick against the loopback fake internet with the image's own
// libraries. tools/image unpacks the image and names its root, user and
// entrypoint in TARNVIK_IMAGE_ROOT, TARNVIK_IMAGE_USER (uid:gid) and
// TARNVIK_IMAGE_ENTRYPOINT, and sets TARNVIK_IMAGE_EMULATED=1 when the
// image's programs run under an emulator in the chroot (see
// emulated_exec.cc). Needs root for chroot.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/fake_internet.h"
#include "testing/log_messages.h"

namespace tarnvik {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
using testing::FakeInternet;
using testing::FakeRequest;

constexpr char kZone[] = "zone-1";
constexpr char kToken[] = "image-token-5e0b";
// Where the test puts the throwaway CA inside the root, as a mount would.
constexpr char kCaInRoot[] = "/run/tarnvik-test-ca.pem";

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The four ids (real, effective, saved, file system) of "Uid:" or "Gid:" in
// /proc/<pid>/status.
std::string Ids(int pid, const std::string& which) {
  std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(which + ":")) {
      std::istringstream fields(line.substr(which.size() + 1));
      std::string id, all;
      while (fields >> id) all += (all.empty() ? "" : " ") + id;
      return all;
    }
  }
  return "";
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Setting("TARNVIK_IMAGE_ROOT");
    user_ = Setting("TARNVIK_IMAGE_USER");
    entrypoint_ = Setting("TARNVIK_IMAGE_ENTRYPOINT");
    emulated_ = Setting("TARNVIK_IMAGE_EMULATED") == "1";
    ASSERT_FALSE(root_.empty() || user_.empty() || entrypoint_.empty())
        << "run through tools/image, which unpacks the image";
    Result<std::unique_ptr<FakeInternet>> internet = FakeInternet::Start(kZone, kToken);
    ASSERT_TRUE(internet.has_value()) << internet.error().message();
    internet_ = std::move(*internet);
    // What `docker run` would mount: the CA (standing in for the real roots),
    // the records file and, where a test wants it, the secret.
    std::filesystem::create_directories(root_ + "/run/secrets");
    std::filesystem::create_directories(root_ + "/etc/tarnvik");
    std::filesystem::copy_file(internet_->ca().ca_cert_file(), root_ + kCaInRoot,
                               std::filesystem::copy_options::overwrite_existing);
  }

  void TearDown() override {
    child_.reset();  // kills the program before the fakes stop
    std::filesystem::remove_all(root_ + "/run");
    std::filesystem::remove_all(root_ + "/etc/tarnvik");
  }

  // Starts the entrypoint as the image's user with a bare environment: the
  // way to the fakes and the settings, nothing of this process's own.
  void StartEntrypoint(bool with_zone = true) {
    std::vector<std::string> args = {"env", "-i"};
    for (const auto& [name, value] : internet_->Environment()) {
      if (value && name != "SSL_CERT_FILE") args.push_back(name + "=" + *value);
    }
    args.push_back(std::string("SSL_CERT_FILE=") + kCaInRoot);
    if (with_zone) args.push_back(std::string("TARNVIK_ZONE_ID=") + kZone);
    args.insert(args.end(), {"TARNVIK_FREQUENCY=1", "/usr/sbin/chroot", "--userspec=" + user_,
                             root_, entrypoint_});
    child_ = std::make_unique<ChildProcess>("/usr/bin/env", args,
                                            std::vector<std::pair<std::string, std::optional<std::string>>>{},
                                            root_);
  }

  std::string root_;
  std::string user_;
  std::string entrypoint_;
  bool emulated_ = false;
  std::unique_ptr<FakeInternet> internet_;
  std::unique_ptr<ChildProcess> child_;
};

TEST_F(ImageTest, EntrypointBecomesTarnvikAsTheImageUserAndDoesAWholeTick) {
  // A foreign platform's tick under its emulator can outlast the period.
  internet_->AnswerOnlyTheFirstLookup();
  internet_->zone().Add({{"id", "id-a"}, {"name", "a.example.com"}, {"type", "A"},
                         {"content", "192.0.2.1"}, {"zone_id", kZone}});
  testing::WriteFile(root_ + "/run/secrets/api-token", std::string(kToken) + "\n");
  testing::WriteFile(root_ + "/etc/tarnvik/records.json",
                     R"([{"name":"a.example.com","ttl":300}])");
  StartEntrypoint();
  ASSERT_TRUE(child_->WaitForOutput("updated a.example.com.", seconds(20)))
      << child_->Stdout() << child_->Stderr();

  EXPECT_EQ(testing::FirstTickMessages(child_->Stdout(), "updated a.example.com."),
            testing::FirstTickWant("198.51.100.7", {"a.example.com"}));
  EXPECT_EQ(child_->Stderr(), "");

  // The token arrived whole, without the file's line feed.
  const std::vector<FakeRequest> provider = internet_->provider().Requests();
  ASSERT_GE(provider.size(), 3u);
  const std::string base = "/client/v4/zones/zone-1/dns_records";
  EXPECT_EQ(provider[0].target, base + "?page=1&per_page=50");
  EXPECT_EQ(provider[1].method, "GET");
  EXPECT_EQ(provider[2].method, "PATCH");
  EXPECT_EQ(provider[2].target, base + "/id-a");
  EXPECT_EQ(provider[2].Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(provider[2].body,
            R"({"id":"id-a","type":"A","name":"a.example.com","content":"198.51.100.7",)"
            R"("proxied":false,"ttl":300,"created_on":"0001-01-01T00:00:00Z",)"
            R"("modified_on":"0001-01-01T00:00:00Z","priority":0})");

  // The process is tarnvik itself, not a parent that still holds the token,
  // running as the image's user; the token is in no argument list, not even
  // the emulator's, which holds the program's arguments as they were given,
  // nor in its environment: tarnvik read it from the credentials folder the
  // entrypoint named.
  const std::string command_line = child_->VisibleCommandLine();
  if (!emulated_) {
    EXPECT_TRUE(command_line.starts_with(std::string("/usr/bin/tarnvik\0-zone-id\0", 26)))
        << command_line;
  } else {
    EXPECT_NE(command_line.find(std::string("\0-0\0/usr/bin/tarnvik\0/.emulated/tarnvik\0-zone-id\0", 49)),
              std::string::npos)
        << command_line;
  }
  EXPECT_EQ(command_line.find(kToken), std::string::npos);
  EXPECT_EQ(command_line.find("-api-token"), std::string::npos);
  EXPECT_EQ(ReadAll("/proc/" + std::to_string(child_->pid()) + "/environ").find(kToken),
            std::string::npos);
  const std::string uid = user_.substr(0, user_.find(':'));
  const std::string gid = user_.substr(user_.find(':') + 1);
  EXPECT_EQ(Ids(child_->pid(), "Uid"), uid + " " + uid + " " + uid + " " + uid);
  EXPECT_EQ(Ids(child_->pid(), "Gid"), gid + " " + gid + " " + gid + " " + gid);
  EXPECT_EQ(child_->Stdout().find(kToken), std::string::npos) << "token in the log";
}

TEST_F(ImageTest, SecretOrZoneThatCannotWorkStopsTheEntrypointBeforeTarnvikStarts) {
  testing::WriteFile(root_ + "/etc/tarnvik/records.json", "[]");
  const std::string secret = root_ + "/run/secrets/api-token";
  enum class Secret { kNone, kFifo, kFile };
  struct Case {
    Secret secret;
    std::string content;
    bool with_zone;
    std::string want;
  };
  const Case cases[] = {
      {Secret::kNone, "", true,
       "cannot read the API token: open /run/secrets/api-token: No such file or directory"},
      // A FIFO that nobody writes to must not hold the container in its start.
      {Secret::kFifo, "", true, "cannot read the API token: /run/secrets/api-token is not a regular file"},
      {Secret::kFile, " \n", true, "cannot use the API token from /run/secrets/api-token: it is empty"},
      {Secret::kFile, std::string(kToken) + "\n", false, "TARNVIK_ZONE_ID is not set"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(secret);
    if (c.secret == Secret::kFile) testing::WriteFile(secret, c.content);
    if (c.secret == Secret::kFifo) {
      ASSERT_EQ(::mkfifo(secret.c_str(), 0644), 0);
    }
    StartEntrypoint(c.with_zone);
    EXPECT_EQ(child_->WaitForExit(seconds(10)), 2) << c.want;
    EXPECT_EQ(child_->Stdout(), "");
    EXPECT_EQ(child_->Stderr(), "tarnvik-entrypoint: " + c.want + "\n");
    child_.reset();
  }
  EXPECT_TRUE(internet_->provider().Requests().empty());
}

}  // namespace
}  // namespace tarnvik
