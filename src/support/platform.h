// The one place that knows which operating system it runs on. Everything
// else in the program is portable standard C++. Each system has its own
// file, platform_posix.cc and platform_windows.cc, and the build takes the
// one of the system it builds for; platform.cc holds what both share.
#ifndef TARNVIK_SUPPORT_PLATFORM_H_
#define TARNVIK_SUPPORT_PLATFORM_H_

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace tarnvik::platform {

// Converts a calendar time to the local broken-down time, thread-safely.
std::tm LocalTime(std::time_t time);

// Opens each of standard input, output and error that is not open on the
// null device, so that no file or socket the program opens later takes its
// number and receives what is meant for the stream; and ignores SIGPIPE, so
// that a write to a pipe nobody reads fails with EPIPE instead of ending the
// process without a word. Call it first thing, before anything opens a
// descriptor or starts a thread. Windows has neither concern: there it does
// nothing.
void PrepareStandardStreams();

// Writes all of `bytes` to standard output with as few system writes as the
// platform allows (one for an ordinary log line), waiting while a stream
// that does not block is full. Returns 0 once all are written, else the
// errno value of the reason they could not be (on Windows the nearest one:
// EPIPE for a pipe whose reader is gone, ENOSPC for a full disk, else EIO).
// Takes no memory.
[[nodiscard]] int WriteStdout(std::string_view bytes);

// Writes all of `bytes` to standard error. Errors are ignored: there is
// nowhere left to report them.
void WriteStderr(std::string_view bytes);

// Returns the value of the environment variable `name` in UTF-8, or nullopt
// when it is not set. On Windows it is read in UTF-16, so that a value such
// as a folder's name keeps every character, not only those of the ANSI code
// page.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// Returns the words of this process's command line, its own name first, in
// UTF-8: on Windows taken from the UTF-16 command line the system keeps (the
// `argv` that main receives there is in the ANSI code page, which cannot
// spell every character), elsewhere `argv`'s words byte for byte.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// Overwrites with '*' the characters that make up `length` bytes from
// `offset` of word `index` of CommandLineWords, wherever the system shows
// this process's command line to other processes: on Linux argv's own
// memory; on Windows the UTF-16 command line, which is where process
// listings read it. Call it before any other thread starts.
void HideArgument(char** argv, int index, std::size_t offset, std::size_t length);

// Which files ReadFileAtMost reads.
enum class FileKind {
  // Any that opens: a pipe or a device works as a file does, and opening one
  // waits as the system makes it wait (a FIFO until it has a writer).
  kAny,
  // Regular files only: the file is opened without waiting for a writer (a
  // FIFO) or a device, and only then checked to be a regular file, so that
  // nothing can swap it between check and read.
  kRegular,
};

// Returns the whole content of the file named by the UTF-8 text `path`, byte
// for byte, at most `limit` bytes; no more than `limit` + 1 bytes are read,
// however much more the file would give. On Windows the name is passed in
// UTF-16, so that every character of it counts, not only those of the ANSI
// code page. Fails with "open <path>: <reason>", "stat <path>: <reason>",
// "read <path>: <reason>" (the reason as the system words it), "<path> is
// not a regular file" (kRegular only) or "<path> is larger than <limit>
// bytes", where <path> is `shown_path`: the path as the caller wants its
// texts to show it.
[[nodiscard]] Result<std::string> ReadFileAtMost(const std::string& path,
                                                 std::string_view shown_path, std::size_t limit,
                                                 FileKind kind);

// Sends `message` as one datagram, without waiting, to the local socket
// named `socket_name`: a file system path, or an abstract name when it starts
// with '@'. Returns whether the whole message went out; a socket that is
// missing, full or refuses it gives false. Always false on Windows, which has
// no service manager that listens this way.
bool SendLocalDatagram(std::string_view socket_name, std::string_view message);

// Returns this process's id.
long ProcessId();

// Keeps the C library's allocator to one pool of memory for every thread.
// The program starts a thread for each update pass, and glibc would give new
// threads pools of their own, up to eight per core, each keeping memory it
// once held, so that resident memory creeps up over weeks of passes. The
// program allocates little and seldom, so sharing one pool costs nothing
// measurable. Call it before any other thread starts; does nothing where the
// C library has no such setting.
void UseOneMemoryPool();

// Ends the process at once with `status`, running no destructors and no
// exit handlers, so tasks still at work never see their objects torn down.
[[noreturn]] void ExitNow(int status);

#ifndef _WIN32
// Replaces this process with the program at `args[0]`, given `args` as its
// argument list and this process's environment with each of `variables`
// (name, value) set in it. Returns only on failure, with "exec <program>:
// <reason>", "setenv <name>: <reason>", or "exec: no program named" when
// `args` is empty. Windows has no such call: there a new
// process would start beside this one.
[[nodiscard]] Error ReplaceProcess(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& variables);
#endif

}  // namespace tarnvik::platform

#endif  // TARNVIK_SUPPORT_PLATFORM_H_
