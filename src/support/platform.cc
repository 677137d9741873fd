#include "support/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "support/windows_command_line.h"
#else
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

#include <cstddef>
#endif

namespace tarnvik::platform {

namespace {

std::vector<std::string> ArgvWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) words.emplace_back(argv[i]);
  return words;
}

// Returns "<operation> <shown>: <reason>", the reason as the system words
// `error_number`.
Error SystemError(std::string_view operation, std::string_view shown, int error_number) {
  std::string text(operation);
  text += ' ';
  text += shown;
  text += ": ";
  text += std::strerror(error_number);
  return Error(std::move(text));
}

// Reads with `read_some(buffer, size)`, which returns the bytes read, 0 at
// the end or a negative number with errno set, until the end of the file
// shown as `shown`; fails once more than `limit` bytes have come. The limit
// is held against what is read, not against the size the file had when
// opened, which may change meanwhile. One byte past the limit tells a file
// of exactly `limit` bytes from a longer one; a pipe or a device that never
// ends is read no further.
template <class ReadSome>
Result<std::string> ReadAtMost(std::string_view shown, std::size_t limit, ReadSome read_some) {
  std::string content;
  char buffer[16 * 1024];
  while (content.size() <= limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const long n = read_some(buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", shown, errno));
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return Fail(std::string(shown) + " is larger than " + std::to_string(limit) + " bytes");
}

// The failure of a file that FileKind::kRegular refuses.
Error NotRegular(std::string_view shown) {
  return Error(std::string(shown) + " is not a regular file");
}

#ifdef _WIN32

// The errno value nearest to the reason WriteFile gave.
int WriteErrorNumber(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:             // the pipe is being closed
    case ERROR_PIPE_NOT_CONNECTED:  // no process is at the other end
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// WriteFile passes the bytes through as they are: the C runtime's text mode
// would turn each "\n" into "\r\n", and the log must be the same bytes on
// every system. A process started without the stream (a service, a program
// without a console) has no handle for it: its bytes go nowhere, as to the
// null device.
int WriteAll(DWORD which, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return WriteErrorNumber(GetLastError());
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(written);
  }
  return 0;
}

// Where the UTF-8 bytes of one UTF-16 unit of a word begin and end; both
// units of a surrogate pair span the pair's bytes.
struct ByteSpan {
  std::size_t begin;
  std::size_t end;
};

// The UTF-8 form of `word`, and, when `spans` is given, the span of each of
// its units in it. A unit that is half of no surrogate pair becomes U+FFFD,
// as the system converts it.
std::string ToUtf8(const SpelledWord& word, std::vector<ByteSpan>* spans) {
  std::string bytes;
  for (std::size_t k = 0; k < word.size();) {
    const bool pair = k + 1 < word.size() && IS_HIGH_SURROGATE(word[k].c) &&
                      IS_LOW_SURROGATE(word[k + 1].c);
    const int units = pair ? 2 : 1;
    const wchar_t text[2] = {word[k].c, pair ? word[k + 1].c : L'\0'};
    char buffer[8];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, buffer, sizeof buffer,
                                         nullptr, nullptr);
    const std::size_t begin = bytes.size();
    if (size > 0) bytes.append(buffer, static_cast<std::size_t>(size));
    if (spans != nullptr) {
      for (int u = 0; u < units; ++u) spans->push_back({begin, bytes.size()});
    }
    k += static_cast<std::size_t>(units);
  }
  return bytes;
}

// The UTF-16 form of the UTF-8 text `text`; nullopt when it is not UTF-8.
std::optional<std::wstring> ToUtf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

// The UTF-8 form of the UTF-16 text `wide`; a unit that is half of no
// surrogate pair becomes U+FFFD.
std::string FromUtf16(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

#else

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

#endif

}  // namespace

#ifdef _WIN32

std::tm LocalTime(std::time_t time) {
  std::tm result{};
  localtime_s(&result, &time);
  return result;
}

void PrepareStandardStreams() {}

int WriteStdout(std::string_view bytes) { return WriteAll(STD_OUTPUT_HANDLE, bytes); }

void WriteStderr(std::string_view bytes) { WriteAll(STD_ERROR_HANDLE, bytes); }

// The words come from the UTF-16 command line, split here as the C runtime
// splits it for argv. Of the ways to have the arguments in UTF-8 on
// Windows, this one works on every version and C runtime: a UTF-8 active
// code page in the application manifest needs Windows 10 1903 and a C
// runtime that honours it, which msvcrt does not; a wide entry point (wmain)
// would put Windows code into the program's portable main. Splitting the
// line here also makes the words and the spans that HideArgument masks come
// from the same reading of it.
std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::optional<std::wstring> wide_name = ToUtf16(name);
  if (!wide_name) return std::nullopt;
  const wchar_t* const value = _wgetenv(wide_name->c_str());
  if (value == nullptr) return std::nullopt;
  return FromUtf16(value);
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  const wchar_t* const line = GetCommandLineW();
  if (line == nullptr) return ArgvWords(argc, argv);
  std::vector<std::string> words;
  for (const SpelledWord& word : SplitWindowsCommandLine(line)) {
    words.push_back(ToUtf8(word, nullptr));
  }
  return words;
}

// argv holds the words in the ANSI code page, a private copy that no process
// listing shows, like the token the settings keep; only the command line the
// system shows is masked.
void HideArgument(char**, int index, std::size_t offset, std::size_t length) {
  wchar_t* const line = GetCommandLineW();
  if (line == nullptr || index < 1) return;
  const std::vector<SpelledWord> words = SplitWindowsCommandLine(line);
  if (static_cast<std::size_t>(index) >= words.size()) return;
  const SpelledWord& word = words[static_cast<std::size_t>(index)];
  std::vector<ByteSpan> spans;
  ToUtf8(word, &spans);
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (spans[k].end > offset && spans[k].begin < offset + length) {
      for (std::size_t at = word[k].begin; at < word[k].end; ++at) line[at] = L'*';
    }
  }
}

Result<std::string> ReadFileAtMost(const std::string& path, std::string_view shown_path,
                                   std::size_t limit, FileKind kind) {
  const std::optional<std::wstring> wide_path = ToUtf16(path);
  if (!wide_path) return Fail(SystemError("open", shown_path, EILSEQ));
  const int fd = _wopen(wide_path->c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return Fail(SystemError("open", shown_path, errno));
  struct _stat64 status {};
  Result<std::string> content;
  if (kind == FileKind::kRegular && _fstat64(fd, &status) != 0) {
    content = Fail(SystemError("stat", shown_path, errno));
  } else if (kind == FileKind::kRegular && (status.st_mode & _S_IFMT) != _S_IFREG) {
    content = Fail(NotRegular(shown_path));
  } else {
    content = ReadAtMost(shown_path, limit, [fd](char* buffer, std::size_t size) -> long {
      return _read(fd, buffer, static_cast<unsigned>(size));
    });
  }
  _close(fd);
  return content;
}

bool SendLocalDatagram(std::string_view, std::string_view) { return false; }

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

void UseOneMemoryPool() {}

void ExitNow(int status) {
  // Unlike ExitProcess, this runs no DLL detach code, which could wait
  // forever for a lock that a thread ended in mid-work still holds.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

#else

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
  return ArgvWords(argc, argv);
}

void HideArgument(char** argv, int index, std::size_t offset, std::size_t length) {
  // The system shows other processes argv's own memory.
  std::memset(argv[index] + offset, '*', length);
}

Result<std::string> ReadFileAtMost(const std::string& path, std::string_view shown_path,
                                   std::size_t limit, FileKind kind) {
  // O_NONBLOCK makes opening a FIFO that has no writer return at once; for
  // a regular file it changes nothing. kAny leaves it out, so a FIFO is
  // opened and read as its writer gives it.
  const int no_wait = kind == FileKind::kRegular ? O_NONBLOCK : 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | no_wait);
  if (fd < 0) return Fail(SystemError("open", shown_path, errno));
  struct stat status {};
  Result<std::string> content;
  if (kind == FileKind::kRegular && ::fstat(fd, &status) != 0) {
    content = Fail(SystemError("stat", shown_path, errno));
  } else if (kind == FileKind::kRegular && !S_ISREG(status.st_mode)) {
    content = Fail(NotRegular(shown_path));
  } else {
    content = ReadAtMost(shown_path, limit, [fd](char* buffer, std::size_t size) -> long {
      return ::read(fd, buffer, size);
    });
  }
  ::close(fd);
  return content;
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
    if (setenv(name.c_str(), value.c_str(), 1) != 0) return SystemError("setenv", name, errno);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  return SystemError("exec", args[0], errno);
}

#endif

}  // namespace tarnvik::platform
