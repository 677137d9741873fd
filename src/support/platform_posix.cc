#include "support/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/platform_primitives.h"

namespace tarnvik::platform {

namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Whoever opened the stream made it not block, and it is full: wait
      // until it takes more, as a blocking stream would.
      pollfd stream{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&stream, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

namespace primitives {

int OpenForReading(const std::string& path, FileKind kind) {
  // O_NONBLOCK makes opening a FIFO that has no writer return at once; for
  // a regular file it changes nothing. kAny leaves it out, so a FIFO is
  // opened and read as its writer gives it.
  const int no_wait = kind == FileKind::kRegular ? O_NONBLOCK : 0;
  return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | no_wait);
}

std::optional<bool> IsRegularFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return S_ISREG(status.st_mode);
}

long ReadSome(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }

void CloseFile(int fd) { ::close(fd); }

}  // namespace primitives

std::tm LocalTime(std::time_t time) {
  std::tm result{};
  localtime_r(&time, &result);
  return result;
}

void PrepareStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so this one is the lowest free
    // number, which open takes.
    ::open("/dev/null", O_RDWR);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

int WriteStdout(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

void WriteStderr(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* const value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  return primitives::ArgvWords(argc, argv);
}

void HideArgument(char** argv, int index, std::size_t offset, std::size_t length) {
  // The system shows other processes argv's own memory.
  std::memset(argv[index] + offset, '*', length);
}

bool SendLocalDatagram(std::string_view socket_name, std::string_view message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const bool abstract = socket_name.starts_with('@');
  // A path needs room for its terminating NUL; an abstract name is counted
  // by the address length alone, its '@' standing for the leading NUL.
  if (socket_name.empty() || socket_name.size() + (abstract ? 0 : 1) > sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, socket_name.data(), socket_name.size());
  if (abstract) address.sun_path[0] = '\0';
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size() + (abstract ? 0 : 1));

  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_DONTWAIT: a listener that has stopped reading must not stall the
  // caller; the message is dropped instead.
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

long ProcessId() { return static_cast<long>(getpid()); }

void UseOneMemoryPool() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ExitNow(int status) { std::_Exit(status); }

Error ReplaceProcess(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& variables) {
  if (args.empty()) return Error("exec: no program named");
  for (const auto& [name, value] : variables) {
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
      return primitives::SystemError("setenv", name, errno);
    }
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  return primitives::SystemError("exec", args[0], errno);
}

}  // namespace tarnvik::platform
