// Fuzzes the command-line parser over argument words split from the input at
// NUL bytes, the first word standing in for the program's name. The parser
// gives settings, help, or one of its documented error lines; the spans of
// the token values lie inside their words and the last one holds the token;
// settings written back as options parse to the same settings; plain decimal
// frequencies convert as strtoll does; the usage text names the program.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags.h"
#include "fuzz_check.h"
#include "text/quote.h"

namespace tarnvik::fuzz {
namespace {

using Outcome = FlagParse::Outcome;

// The names stand without their dashes, because CheckErrorLine compares them with what follows the
// dash in an error line.
constexpr std::string_view kOptionNames[] = {"records-file-name", "zone-id", "api-token",
                                             "frequency"};

bool IsOptionName(std::string_view name) {
  for (std::string_view option : kOptionNames) {
    if (name == option) return true;
  }
  return false;
}

// The result holds at least one word, so the caller may take front() even on empty input.
// Neighbouring or trailing NULs give empty words: "a", NUL, NUL, "b" splits into "a", "" and "b".
std::vector<std::string> SplitAtNul(std::string_view input) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    std::size_t nul = input.find('\0', start);
    // With no NUL left, nul is npos and the count is huge, which substr cuts down to the end of
    // the input. start is at most input.size(), so substr does not throw after a trailing NUL.
    words.emplace_back(input.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return words;
}

bool IsWord(std::string_view text, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == text) return true;
  }
  return false;
}

// Tells the kinds of error line apart by their fixed prefix. What follows the prefix is taken to
// the end of the line, so names and words holding spaces or colons are compared whole.
void CheckErrorLine(std::string_view line, const std::vector<std::string>& words) {
  if (line.starts_with("bad flag syntax: ")) {
    std::string_view word = line.substr(std::string_view("bad flag syntax: ").size());
    Require(IsWord(word, words), "bad flag syntax shows the word", line);
  } else if (line.starts_with("flag provided but not defined: -")) {
    std::string_view name = line.substr(std::string_view("flag provided but not defined: -").size());
    Require(!IsOptionName(name) && name != "help" && name != "h",
            "an undefined flag is no option and not help", line);
  } else if (line.starts_with("flag needs an argument: -")) {
    std::string_view name = line.substr(std::string_view("flag needs an argument: -").size());
    Require(IsOptionName(name), "a flag that needs an argument is an option", line);
  } else {
    // Only the two ends of the line are checked here; CheckFrequency compares the quoted value
    // between them.
    Require(line.starts_with("invalid value \""), "the error line is a documented one", line);
    Require(line.ends_with(" for flag -frequency: parse error") ||
                line.ends_with(" for flag -frequency: value out of range"),
            "only the frequency has invalid values, for a documented reason", line);
  }
}

// Writes the settings as options and parses them again.
void CheckSettingsRoundTrip(const Settings& settings) {
  // The words mix one dash with two, and values after '=' with a value in a word of its own. The
  // three strings are attached with '=', so an empty one, or one starting with a dash, still
  // belongs to its option. The token must stay at index 2, which the span check below expects.
  const std::vector<std::string> words = {
      "-records-file-name=" + settings.records_file,
      "--zone-id=" + settings.zone_id,
      "-api-token=" + settings.api_token,
      "-frequency",
      std::to_string(settings.frequency),
  };
  FlagParse again = ParseFlags(words);
  Require(again.outcome == Outcome::kParsed, "written settings parse", again.error_line);
  Require(again.settings.records_file == settings.records_file &&
              again.settings.zone_id == settings.zone_id &&
              again.settings.api_token == settings.api_token &&
              again.settings.frequency == settings.frequency,
          "written settings parse to the same settings");
  // An empty token must still give one span, with offset 11 and length 0.
  Require(again.token_values.size() == 1 && again.token_values[0].word == 2 &&
              again.token_values[0].offset == std::string_view("-api-token=").size() &&
              again.token_values[0].length == settings.api_token.size(),
          "the token's span covers the value after '='");
}

// Whether the text is a decimal integer with no base prefix, no underscore
// and no leading zero, which strtoll reads alike.
bool IsPlainDecimal(std::string_view text) {
  // Only one sign is dropped, so "+-5" fails at the '-' left behind.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  // "0" and "-0" are plain; "", "-", "007" and "0x1f" are not.
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Parses `word` as the frequency's value and compares with strtoll where the
// two must agree, and checks that text with characters no integer holds is
// a parse error.
void CheckFrequency(const std::string& word) {
  FlagParse parse = ParseFlags({"-frequency=" + word});
  if (IsPlainDecimal(word)) {
    // strtoll leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // pass for this one's.
    errno = 0;
    long long want = std::strtoll(word.c_str(), nullptr, 10);
    if (errno == ERANGE) {
      Require(parse.outcome == Outcome::kError &&
                  parse.error_line.ends_with(": value out of range"),
              "a decimal beyond 64 bits is out of range", word);
    } else {
      Require(parse.outcome == Outcome::kParsed && parse.settings.frequency == want,
              "a decimal in range converts as strtoll does", word);
    }
    return;
  }
  // The loop never runs for an empty word, so that case is set here. Words such as "007", "1_000"
  // or "abc" are neither plain nor foreign, and their outcome is left unchecked.
  bool foreign = word.empty();
  for (char c : word) {
    bool integer_char = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '_' || c == '+' || c == '-';
    foreign = foreign || !integer_char;
  }
  if (foreign) {
    Require(parse.outcome == Outcome::kError &&
                parse.error_line == "invalid value " + Quote(word) +
                                        " for flag -frequency: parse error",
            "text that is no integer is a parse error", word);
  }
}

void CheckUsage(const std::string& program_word) {
  static const std::string kPlain = UsageText("");
  // Only backslashes cut: "C:\bin\x.exe" becomes "x.exe", while "/usr/bin/x" stays whole.
  std::size_t cut = program_word.rfind('\\');
  std::string program = cut == std::string::npos ? program_word : program_word.substr(cut + 1);
  std::string usage = UsageText(program_word);
  constexpr std::string_view kBefore = "\nUse Cloudflare as a dynamic DNS provider.\n\nArguments of ";
  // The sizes are compared first, so that the later substr calls work on a text of the expected
  // length.
  Require(usage.size() == kPlain.size() + program.size() && usage.starts_with(kBefore) &&
              usage.substr(kBefore.size(), program.size()) == program &&
              usage.substr(kBefore.size() + program.size()) == kPlain.substr(kBefore.size()),
          "the usage text differs only by the program's name after its last backslash",
          program_word);
}

}  // namespace
}  // namespace tarnvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnvik;
  using namespace tarnvik::fuzz;
  std::vector<std::string> words = SplitAtNul(AsText(data, size));
  CheckUsage(words.front());
  // Token spans count words from the first argument, so the program's name has to go before
  // parsing and before any span is looked up.
  words.erase(words.begin());

  FlagParse parse = ParseFlags(words);
  switch (parse.outcome) {
    case Outcome::kError:
      CheckErrorLine(parse.error_line, words);
      break;
    case Outcome::kHelp:
      Require(parse.error_line.empty(), "help carries no error line", parse.error_line);
      break;
    case Outcome::kParsed: {
      Require(parse.error_line.empty(), "parsed settings carry no error line", parse.error_line);
      // The token may be given several times, each with its own span; the last one must match the
      // setting. With no span the token must be empty.
      const WordSpan* last = nullptr;
      for (const WordSpan& span : parse.token_values) {
        // The order matters: the index is checked before the word is read, and the offset before
        // it is subtracted, since the unsigned difference would otherwise wrap round.
        Require(span.word < words.size() && span.offset <= words[span.word].size() &&
                    span.length <= words[span.word].size() - span.offset,
                "a token span lies inside its word");
        last = &span;
      }
      std::string token = last == nullptr
                              ? std::string()
                              : words[last->word].substr(last->offset, last->length);
      Require(token == parse.settings.api_token, "the last token span holds the token", token);
      CheckSettingsRoundTrip(parse.settings);
      break;
    }
  }
  // Each argument is also tried as a frequency, whatever the outcome above, so the number checks
  // do not depend on the input spelling out the option.
  for (const std::string& word : words) CheckFrequency(word);
  return 0;
}
