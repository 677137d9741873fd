// The program log: one line per message on standard output.
#ifndef TARNVIK_SUPPORT_LOG_H_
#define TARNVIK_SUPPORT_LOG_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/mutex.h"

namespace tarnvik {

// Writes "YYYY/MM/DD HH:MM:SS message\n" in local time. Safe to use from
// every task at once: each line is written whole, under the log's own lock,
// before Print returns. A line of up to 512 bytes is built without the heap,
// so it can still be written when memory has run out.
//
// A line that cannot be written ends the process with status 1, so that a
// service manager sees a failure and restarts it rather than let the program
// go on unseen. On its way out it tries standard error once with the line
// "cannot write the log to standard output: <reason>", stamped as the log's
// lines are, the reason as the system words it ("Broken pipe"). The lock is
// kept meanwhile, so no other task's line is tried after it.
class Log {
 public:
  // Writes one whole line; returns 0 once it is written, else the errno
  // value of the reason it could not be.
  using Sink = std::function<int(std::string_view)>;

  // Writes to standard output.
  Log();
  // Writes each whole line to `sink` (for tests).
  explicit Log(Sink sink);
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes one line. A message that already ends in a line feed gets no second.
  void Print(std::string_view message);

  // Writes the line, then ends the process at once with status 1, whether
  // or not the line could be written. The lock is kept, so no other task's
  // line can follow the fatal one.
  [[noreturn]] void Fatal(std::string_view message);

  // Formats `time` as a line's date and time, "YYYY/MM/DD HH:MM:SS", in
  // local time.
  static std::string FormatTime(std::chrono::system_clock::time_point time);

 private:
  Mutex mu_;  // One line at a time, whole, whichever task writes it.
  Sink sink_ TARNVIK_GUARDED_BY(mu_);
};

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_LOG_H_
