// The container image's unpacked root file system at work: its entrypoint,
// started as the image's user in a chroot, reads the token from the secret
// file and the settings from the environment, and the program it becomes does
// one whole tick against the loopback fake internet with the image's own
// libraries. tools/image unpacks the image and names its root, user and
// entrypoint in TARNVIK_IMAGE_ROOT, TARNVIK_IMAGE_USER (uid:gid) and
// TARNVIK_IMAGE_ENTRYPOINT. Needs root for chroot.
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
  void StartEntrypoint() {
    std::vector<std::string> args = {"env", "-i"};
    for (const auto& [name, value] : internet_->Environment()) {
      if (value && name != "SSL_CERT_FILE") args.push_back(name + "=" + *value);
    }
    args.insert(args.end(), {std::string("SSL_CERT_FILE=") + kCaInRoot,
                             std::string("TARNVIK_ZONE_ID=") + kZone, "TARNVIK_FREQUENCY=1",
                             "/usr/sbin/chroot", "--userspec=" + user_, root_, entrypoint_});
    child_ = std::make_unique<ChildProcess>("/usr/bin/env", args,
                                            std::vector<std::pair<std::string, std::optional<std::string>>>{},
                                            root_);
  }

  std::string root_;
  std::string user_;
  std::string entrypoint_;
  std::unique_ptr<FakeInternet> internet_;
  std::unique_ptr<ChildProcess> child_;
};

TEST_F(ImageTest, EntrypointBecomesTarnvikAsTheImageUserAndDoesAWholeTick) {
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
  // running as the image's user; the token is neither in its argument memory
  // nor in its environment.
  const std::string command_line = child_->VisibleCommandLine();
  EXPECT_TRUE(command_line.starts_with(std::string("/usr/bin/tarnvik\0-api-token\0", 28)))
      << command_line;
  EXPECT_EQ(command_line.find(kToken), std::string::npos);
  EXPECT_EQ(ReadAll("/proc/" + std::to_string(child_->pid()) + "/environ").find(kToken),
            std::string::npos);
  const std::string uid = user_.substr(0, user_.find(':'));
  const std::string gid = user_.substr(user_.find(':') + 1);
  EXPECT_EQ(Ids(child_->pid(), "Uid"), uid + " " + uid + " " + uid + " " + uid);
  EXPECT_EQ(Ids(child_->pid(), "Gid"), gid + " " + gid + " " + gid + " " + gid);
  EXPECT_EQ(child_->Stdout().find(kToken), std::string::npos) << "token in the log";
}

TEST_F(ImageTest, MissingSecretStopsTheEntrypointBeforeTarnvikStarts) {
  testing::WriteFile(root_ + "/etc/tarnvik/records.json", "[]");
  StartEntrypoint();
  EXPECT_EQ(child_->WaitForExit(seconds(10)), 2);
  EXPECT_EQ(child_->Stdout(), "");
  EXPECT_EQ(child_->Stderr(),
            "tarnvik-entrypoint: cannot read the API token: open /run/secrets/api-token: "
            "No such file or directory\n");
  EXPECT_TRUE(internet_->provider().Requests().empty());
}

}  // namespace
}  // namespace tarnvik
