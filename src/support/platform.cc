#include "support/platform.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace tarnvik::platform {

namespace {

#ifdef _WIN32

// WriteFile passes the bytes through as they are: the C runtime's text mode
// would turn each "\n" into "\r\n", and the log must be the same bytes on
// every system.
void WriteAll(DWORD which, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// One character of an argument word and the span of the raw command line
// that spelled it (with the backslashes that escaped it, if any).
struct SpelledChar {
  wchar_t c;
  std::size_t begin;
  std::size_t end;
};

// Splits the raw command line into argument words as the C runtime does for
// argv: the program word ends at the first blank outside quotes; in the
// other words 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part, 2n+1 give n backslashes and a literal quote,
// and "" inside a quoted part is a literal quote.
std::vector<std::vector<SpelledChar>> SplitCommandLine(const wchar_t* line) {
  std::vector<std::vector<SpelledChar>> words;
  std::size_t i = 0;
  const auto blank = [&line](std::size_t at) { return line[at] == L' ' || line[at] == L'\t'; };
  {
    std::vector<SpelledChar> program;
    bool quoted = false;
    for (; line[i] != L'\0' && (quoted || !blank(i)); ++i) {
      if (line[i] == L'"') {
        quoted = !quoted;
      } else {
        program.push_back({line[i], i, i + 1});
      }
    }
    words.push_back(std::move(program));
  }
  for (;;) {
    while (line[i] != L'\0' && blank(i)) ++i;
    if (line[i] == L'\0') return words;
    std::vector<SpelledChar> word;
    bool quoted = false;
    while (line[i] != L'\0' && (quoted || !blank(i))) {
      if (line[i] == L'\\') {
        std::size_t run = 0;
        while (line[i + run] == L'\\') ++run;
        if (line[i + run] != L'"') {
          for (std::size_t k = 0; k < run; ++k) word.push_back({L'\\', i + k, i + k + 1});
        } else {
          for (std::size_t k = 0; k + 1 < run; k += 2) word.push_back({L'\\', i + k, i + k + 2});
          if (run % 2 == 1) word.push_back({L'"', i + run - 1, i + run + 1});
          if (run % 2 == 0) quoted = !quoted;
          ++run;  // the quote
        }
        i += run;
      } else if (line[i] == L'"') {
        if (quoted && line[i + 1] == L'"') {
          word.push_back({L'"', i, i + 2});
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word.push_back({line[i], i, i + 1});
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
}

// The bytes of `text` in the code page of the narrow argv.
std::string Narrow(const wchar_t* text, int count) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, count, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// Masks the characters of the command line's word `index` that make up the
// bytes [offset, offset + length) of its narrow form `narrow`, when the word
// is found and reads exactly as `narrow`; otherwise changes nothing.
void HideInCommandLine(int index, std::string_view narrow, std::size_t offset,
                       std::size_t length) {
  wchar_t* const line = GetCommandLineW();
  if (line == nullptr || index < 1) return;
  const std::vector<std::vector<SpelledChar>> words = SplitCommandLine(line);
  if (static_cast<std::size_t>(index) >= words.size()) return;
  const std::vector<SpelledChar>& word = words[static_cast<std::size_t>(index)];

  // Each character's narrow bytes; a surrogate pair converts as one.
  std::vector<std::size_t> byte_ends;  // per character of `word`
  std::string spelled;
  for (std::size_t k = 0; k < word.size();) {
    const bool pair = k + 1 < word.size() && IS_HIGH_SURROGATE(word[k].c) &&
                      IS_LOW_SURROGATE(word[k + 1].c);
    const wchar_t units[2] = {word[k].c, pair ? word[k + 1].c : L'\0'};
    spelled += Narrow(units, pair ? 2 : 1);
    for (int u = 0; u < (pair ? 2 : 1); ++u) byte_ends.push_back(spelled.size());
    k += pair ? 2 : 1;
  }
  if (spelled != narrow) return;

  std::size_t byte_begin = 0;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (byte_ends[k] > offset && byte_begin < offset + length) {
      for (std::size_t at = word[k].begin; at < word[k].end; ++at) line[at] = L'*';
    }
    byte_begin = byte_ends[k];
  }
}

#else

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

#endif

}  // namespace

#ifdef _WIN32

std::tm LocalTime(std::time_t time) {
  std::tm result{};
  localtime_s(&result, &time);
  return result;
}

void WriteStdout(std::string_view bytes) { WriteAll(STD_OUTPUT_HANDLE, bytes); }

void WriteStderr(std::string_view bytes) { WriteAll(STD_ERROR_HANDLE, bytes); }

void HideArgument(char** argv, int index, std::size_t offset, std::size_t length) {
  HideInCommandLine(index, argv[index], offset, length);
  std::memset(argv[index] + offset, '*', length);
}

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

void WriteStdout(std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); }

void WriteStderr(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

void HideArgument(char** argv, int index, std::size_t offset, std::size_t length) {
  // The system shows other processes argv's own memory.
  std::memset(argv[index] + offset, '*', length);
}

void ExitNow(int status) { std::_Exit(status); }

Error ReplaceProcess(const std::vector<std::string>& args) {
  if (args.empty()) return Error("exec: no program named");
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  return Error("exec " + args[0] + ": " + std::strerror(errno));
}

#endif

}  // namespace tarnvik::platform
