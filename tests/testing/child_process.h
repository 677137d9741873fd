// Runs the real program as a child process for end-to-end tests. The only
// file of the tests that knows how processes are made.
#ifndef TARNVIK_TESTING_CHILD_PROCESS_H_
#define TARNVIK_TESTING_CHILD_PROCESS_H_

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::testing {

// What a child starts with besides its arguments and environment. By
// default: standard input on the null device, standard output and error to
// files, and SIGPIPE with its default action.
struct ChildSetup {
  // Standard input, when set: a pipe that gives these bytes and then ends
  // (at most 64 KiB, the bytes a pipe holds before anyone reads).
  std::optional<std::string> input = std::nullopt;
  // Standard output a pipe whose reading end is closed before the child
  // starts, so that every write to it fails.
  bool output_unread = false;
  // The standard streams (0, 1, 2) the child starts with closed.
  std::vector<int> closed_streams = {};
  // SIGPIPE ignored in the child, as service managers start services. A
  // child inherits an ignored signal but cannot be started with one, so
  // this makes the test process ignore SIGPIPE too, from then on.
  bool sigpipe_ignored = false;
};

// Starts `program` with `args` (args[0] is the program word the child sees)
// in `working_dir`, with the parent's environment plus `env` (name, value);
// a value of nullopt removes the variable, and as `setup` says. Standard
// output and standard error go to files that can be read while the child
// runs. The destructor kills the child by its process id and reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
               const std::string& working_dir, const ChildSetup& setup = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Everything the child has written so far.
  std::string Stdout() const;
  std::string Stderr() const;

  // Waits until standard output holds `needle` `count` times, for at most
  // `timeout`. Returns whether it did.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout, int count = 1);

  // Waits for the child to end, for at most `timeout`; returns its exit
  // status, or nullopt when it is still running (or was ended by a signal).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  // The child's argument memory as the system shows it to other processes
  // (empty where the platform has no such view).
  std::string VisibleCommandLine() const;

  // What the child's descriptor `fd` refers to as the system names it, such
  // as "/dev/null" or "socket:[1234]"; empty when it is not open or the
  // platform has no such view.
  std::string DescriptorTarget(int fd) const;

  // What the system shows of the running child's resources; zero where the
  // platform has no such view.
  struct Resources {
    long resident_kb = 0;  // memory in use now
    long peak_resident_kb = 0;
    long threads = 0;
    long open_files = 0;
    double cpu_seconds = 0;  // user and system time so far
  };
  Resources Usage() const;

  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  bool reaped_ = false;
  std::optional<int> exit_status_;
  std::string stdout_path_;
  std::string stderr_path_;
};

// A fresh, empty directory under the system's temporary directory.
std::string MakeTempDir();

// Writes `content` to `path`, replacing it.
void WriteFile(const std::string& path, const std::string& content);

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_CHILD_PROCESS_H_
