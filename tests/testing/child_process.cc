/*
 * Starts a program with posix_spawn, its output redirected into a fresh temporary directory, and
 * later learns about it by rereading those files, waiting on its process id and looking under
 * /proc. The constructor gathers environment, arguments, descriptor actions and signal attributes
 * first, because the child takes them from that one call. The child is reaped in WaitForExit or
 * else in the destructor; a shared flag records it, since a reaped id may pass to another process
 * and must not be signalled.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace tarnvik::testing {

namespace {

// Gives what the file holds at this moment, so a running child's output may be partial; a path
// that cannot be opened gives an empty string. Files in /proc report a size of zero, so reading
// goes to the end, not by size.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t CountOccurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // Steps past each match, so "aa" in "aaaa" is found at 0 and 2, giving 2. The needle must not be
  // empty, or the search would never advance.
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

struct Pipe {
  int read;
  int write;
};

// A pipe whose ends no other child inherits.
Pipe MakePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {ends[0], ends[1]};
}

// Writes all of `bytes` to the pipe end `fd` without waiting, as no one
// reads it yet: more than the pipe holds throws.
void WriteWhole(int fd, std::string_view bytes) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written <= 0) throw std::runtime_error("the child's input does not fit in a pipe");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnvik-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

ChildProcess::ChildProcess(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
    const std::string& working_dir, const ChildSetup& setup) {
  const std::string dir = MakeTempDir();
  stdout_path_ = dir + "/stdout";
  stderr_path_ = dir + "/stderr";

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t eq = text.find('=');
    // Split at the first '=', as a value may hold more of them: "A=b=c" sets A to "b=c". The map
    // keeps one entry per name, so an override replaces the inherited value.
    if (eq != std::string::npos) variables[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : variables) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers aim into the strings, so the vector must be complete before the first is taken
  // and must outlive the spawn; growing it could move the strings.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = args;
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The parent's ends of the pipes are closed once the child has its own.
  std::vector<int> parent_ends;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.input) {
    const Pipe input = MakePipe();
    parent_ends.push_back(input.read);
    // Written and closed before the child exists: the bytes wait in the pipe while its reading end
    // is open, and the child meets end of file after them.
    WriteWhole(input.write, *setup.input);
    close(input.write);
    posix_spawn_file_actions_adddup2(&actions, input.read, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (setup.output_unread) {
    const Pipe output = MakePipe();
    close(output.read);
    parent_ends.push_back(output.write);
    posix_spawn_file_actions_adddup2(&actions, output.write, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added, so these closings undo the redirections above.
  for (const int fd : setup.closed_streams) posix_spawn_file_actions_addclose(&actions, fd);
  // Comes after the opens, so that their paths are resolved from the parent's directory; a
  // relative `program` is then looked up from `working_dir`.
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (setup.sigpipe_ignored) {
    signal(SIGPIPE, SIG_IGN);
  } else {
    // Resets SIGPIPE in the child even if this process ignores it, say after an earlier child was
    // set up with sigpipe_ignored. The set has no effect without the flag.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // Closed before the result is checked, so that a failed spawn gives them up too.
  for (const int fd : parent_ends) close(fd);
  if (rc != 0) throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(rc));
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ChildProcess::Stdout() const { return ReadAll(stdout_path_); }
std::string ChildProcess::Stderr() const { return ReadAll(stderr_path_); }

bool ChildProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout,
                                 int count) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CountOccurrences(Stdout(), needle) >= static_cast<std::size_t>(count)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look, for output that came during the last sleep or when the timeout was zero.
  return CountOccurrences(Stdout(), needle) >= static_cast<std::size_t>(count);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // A second waitpid for a reaped child would fail, so the stored answer is repeated.
  if (reaped_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // A child ended by a signal leaves this empty, yet counts as reaped.
      if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::VisibleCommandLine() const {
  return ReadAll("/proc/" + std::to_string(pid_) + "/cmdline");
}

std::string ChildProcess::DescriptorTarget(int fd) const {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), error);
  return error ? std::string() : target.string();
}

ChildProcess::Resources ChildProcess::Usage() const {
  const std::string proc = "/proc/" + std::to_string(pid_);
  Resources usage;
  std::istringstream status(ReadAll(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    long* field = name == "VmRSS"     ? &usage.resident_kb
                  : name == "VmHWM"   ? &usage.peak_resident_kb
                  : name == "Threads" ? &usage.threads
                                      : nullptr;
    // strtol skips the blanks after the colon and stops at the unit, so "VmRSS:  5120 kB" gives
    // 5120.
    if (field != nullptr) *field = std::strtol(line.c_str() + colon + 1, nullptr, 10);
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(proc + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++usage.open_files;
  }
  // utime and stime are the 14th and 15th fields; the 2nd, the command name
  // in parentheses, may hold blanks, so count from after its ')'.
  const std::string stat = ReadAll(proc + "/stat");
  // The last ')' is sought because the name may contain one too: "7 (a b) S 1" leaves " S 1",
  // whose first field is number 3. If the file could not be read, rfind gives npos, npos + 1 wraps
  // to 0 and the tail is empty.
  std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::strtol(field.c_str(), nullptr, 10);
  }
  usage.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return usage;
}

}  // namespace tarnvik::testing
