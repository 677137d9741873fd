// The splitting of a Windows command line into argv words, and the spans
// that hiding a word overwrites.
#include "support/windows_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

std::vector<std::wstring> Words(std::wstring_view line) {
  std::vector<std::wstring> words;
  for (const SpelledWord& word : SplitWindowsCommandLine(line)) {
    std::wstring text;
    for (const SpelledChar& c : word) text.push_back(c.c);
    words.push_back(text);
  }
  return words;
}

TEST(WindowsCommandLineTest, SplitsAsTheCRuntimeDocumentationShows) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> want;  // program word first
  };
  const Case cases[] = {
      // The documentation's own table, after a program word.
      {LR"(p "a b c" d e)", {L"p", L"a b c", L"d", L"e"}},
      {LR"(p "ab\"c" "\\" d)", {L"p", L"ab\"c", L"\\", L"d"}},
      {LR"(p a\\\b d"e f"g h)", {L"p", LR"(a\\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {L"p", LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {L"p", LR"(a\\b c)", L"d", L"e"}},
      {LR"(p a"b"" c d)", {L"p", L"ab\" c d"}},
      // 2n backslashes before "" inside quotes: n backslashes and a literal
      // quote; outside quotes the two quotes open and close a part.
      {LR"(p "a\\""b")", {L"p", LR"(a\"b)"}},
      {LR"(p a\\""b)", {L"p", LR"(a\b)"}},
      {LR"(p "a""b" "")", {L"p", L"a\"b", L""}},
      // An open quote runs to the end; blanks and tabs separate.
      {L"p \t a\t\"b c  ", {L"p", L"a", L"b c  "}},
      {L"p a\\", {L"p", L"a\\"}},
      // The program word: quotes group, backslashes stay as they are.
      {LR"("C:\Program Files\t.exe" x)", {LR"(C:\Program Files\t.exe)", L"x"}},
      {LR"(C:\a\\"b c"\t.exe y)", {LR"(C:\a\\b c\t.exe)", L"y"}},
      {L"", {L""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Words(c.line), c.want) << std::string(c.line.begin(), c.line.end());
  }
}

// Overwrites with '*' every character of `line` that spelled a character of
// word `index`: what is left shows only the quotes that spell nothing.
std::wstring Masked(std::wstring line, std::size_t index) {
  const std::vector<SpelledWord> words = SplitWindowsCommandLine(line);
  for (const SpelledChar& c : words.at(index)) {
    for (std::size_t at = c.begin; at < c.end; ++at) line[at] = L'*';
  }
  return line;
}

TEST(WindowsCommandLineTest, EveryEscapeIsInsideTheSpanOfWhatItSpells) {
  struct Case {
    std::wstring line;
    std::wstring want;
  };
  const Case cases[] = {
      {LR"(p "a\\""b" y)", LR"(p "******" y)"},
      {LR"(p a\"b\\\\"c" y)", LR"(p ********"*" y)"},
      {LR"(p "x""y" y)", LR"(p "****" y)"},
      {LR"(p a\\b y)", LR"(p **** y)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Masked(c.line, 1), c.want) << std::string(c.line.begin(), c.line.end());
  }
}

}  // namespace
}  // namespace tarnvik
