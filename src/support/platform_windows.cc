#include "support/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/platform_primitives.h"
#include "support/windows_command_line.h"

namespace tarnvik::platform {

namespace {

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

}  // namespace

namespace primitives {

// The name is passed in UTF-16, so that every character of it counts, not
// only those of the ANSI code page. Opening never waits on Windows, whatever
// the kind.
int OpenForReading(const std::string& path, FileKind) {
  const std::optional<std::wstring> wide_path = ToUtf16(path);
  if (!wide_path) {
    errno = EILSEQ;
    return -1;
  }
  return _wopen(wide_path->c_str(), _O_RDONLY | _O_BINARY);
}

std::optional<bool> IsRegularFile(int fd) {
  struct _stat64 status {};
  if (_fstat64(fd, &status) != 0) return std::nullopt;
  return (status.st_mode & _S_IFMT) == _S_IFREG;
}

long ReadSome(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size));
}

void CloseFile(int fd) { _close(fd); }

}  // namespace primitives

std::tm LocalTime(std::time_t time) {
  std::tm result{};
  localtime_s(&result, &time);
  return result;
}

void PrepareStandardStreams() {}

int WriteStdout(std::string_view bytes) { return WriteAll(STD_OUTPUT_HANDLE, bytes); }

void WriteStderr(std::string_view bytes) { WriteAll(STD_ERROR_HANDLE, bytes); }

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::optional<std::wstring> wide_name = ToUtf16(name);
  if (!wide_name) return std::nullopt;
  const wchar_t* const value = _wgetenv(wide_name->c_str());
  if (value == nullptr) return std::nullopt;
  return FromUtf16(value);
}

// The words come from the UTF-16 command line, split here as the C runtime
// splits it for argv. Of the ways to have the arguments in UTF-8 on
// Windows, this one works on every version and C runtime: a UTF-8 active
// code page in the application manifest needs Windows 10 1903 and a C
// runtime that honours it, which msvcrt does not; a wide entry point (wmain)
// would put Windows code into the program's portable main. Splitting the
// line here also makes the words and the spans that HideArgument masks come
// from the same reading of it.
std::vector<std::string> CommandLineWords(int argc, char** argv) {
  const wchar_t* const line = GetCommandLineW();
  if (line == nullptr) return primitives::ArgvWords(argc, argv);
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

bool SendLocalDatagram(std::string_view, std::string_view) { return false; }

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

void UseOneMemoryPool() {}

void ExitNow(int status) {
  // Unlike ExitProcess, this runs no DLL detach code, which could wait
  // forever for a lock that a thread ended in mid-work still holds.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace tarnvik::platform
