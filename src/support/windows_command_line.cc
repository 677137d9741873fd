/*
 * Walks the line once, left to right, with one index that both word readers take by reference and
 * leave just past their word. Each character kept records the raw span it came from, so a caller
 * can find it again in the line.
 */
#include "support/windows_command_line.h"

#include <utility>

namespace tarnvik {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

SpelledWord ProgramWord(std::wstring_view line, std::size_t& i) {
  SpelledWord word;
  bool quoted = false;
  for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == L'"') {
      quoted = !quoted;
    } else {
      word.push_back({line[i], i, i + 1});
    }
  }
  return word;
}

SpelledWord ArgumentWord(std::wstring_view line, std::size_t& i) {
  // Reading past the end gives NUL, so backslashes that close the line count as followed by no
  // quote and stay literal.
  const auto at = [line](std::size_t k) { return k < line.size() ? line[k] : L'\0'; };
  SpelledWord word;
  bool quoted = false;
  while (i < line.size() && (quoted || !IsBlank(line[i]))) {
    std::size_t backslashes = 0;
    while (at(i + backslashes) == L'\\') ++backslashes;
    const std::size_t next = i + backslashes;
    if (at(next) != L'"') {
      for (; i < next; ++i) word.push_back({L'\\', i, i + 1});
      if (backslashes == 0) {
        word.push_back({line[i], i, i + 1});
        ++i;
      }
      continue;
    }
    // With three backslashes before a quote, this takes one pair and stops; the odd branch then
    // joins the third to the quote, giving \" in the word.
    for (; i + 1 < next; i += 2) word.push_back({L'\\', i, i + 2});
    if (backslashes % 2 == 1) {
      word.push_back({L'"', next - 1, next + 1});
      i = next + 1;
    } else if (quoted && at(next + 1) == L'"') {
      word.push_back({L'"', next, next + 2});
      i = next + 2;
    } else {
      // This quote adds no character, so a bare "" still yields an empty word.
      quoted = !quoted;
      i = next + 1;
    }
  }
  return word;
}

}  // namespace

std::vector<SpelledWord> SplitWindowsCommandLine(std::wstring_view line) {
  std::size_t i = 0;
  std::vector<SpelledWord> words;
  words.push_back(ProgramWord(line, i));
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return words;
    words.push_back(ArgumentWord(line, i));
  }
}

}  // namespace tarnvik
