// How the C runtime on Windows splits a command line into argv, kept apart
// from the system calls so that it can be tested everywhere.
#ifndef TARNVIK_SUPPORT_WINDOWS_COMMAND_LINE_H_
#define TARNVIK_SUPPORT_WINDOWS_COMMAND_LINE_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnvik {

// One character of an argument word and the span [begin, end) of the raw
// command line that spelled it: a backslash or quote spans the backslash
// that escaped it, a quote from "" inside quotes spans both quotes.
struct SpelledChar {
  wchar_t c;
  std::size_t begin;
  std::size_t end;
};
using SpelledWord = std::vector<SpelledChar>;

// Splits the UTF-16 command line `line` into argument words by the rules
// Microsoft documents for its C runtime ("Parsing C command-line
// arguments"). Words are separated by blanks and tabs outside quotes. The
// program word (the first) takes no backslash escapes: a quote only opens or
// closes a part in which blanks do not separate. In the other words
// backslashes stand for themselves unless a quote follows them: then 2n
// backslashes give n backslashes and the quote opens or closes a quoted
// part, 2n+1 give n backslashes and a literal quote. Inside a quoted part
// "" gives a literal quote and the part goes on; that is the rule of the
// documentation and of the Universal C runtime (and of the runtimes since
// Visual C++ 2008), whereas CommandLineToArgvW and older runtimes end the
// part there. A quoted part left open runs to the end of the line. Returns
// at least the program word, which may be empty; never fails.
std::vector<SpelledWord> SplitWindowsCommandLine(std::wstring_view line);

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_WINDOWS_COMMAND_LINE_H_
