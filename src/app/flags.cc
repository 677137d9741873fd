/*
 * Turns the argument words into a Settings, driven by one table that also supplies the usage text.
 * ParseFlags walks the words, looks each option up in the table and stores its value through the
 * row's member pointer, noting where token values sit. ParseCommandLine wraps that pure step with
 * the effects: it writes errors or help and ends the process, or masks the token values and
 * returns the settings.
 */
#include "app/flags.h"

#include <algorithm>
#include <array>
#include <expected>
#include <limits>
#include <optional>
#include <variant>

#include "support/platform.h"
#include "text/ascii.h"
#include "text/quote.h"

namespace tarnvik {
namespace {

// The setting an option writes; its type is the option's kind.
using Target = std::variant<std::string Settings::*, std::int64_t Settings::*>;

// One row of the option table. The member pointer serves both ways: DefaultText reads the default
// through it and Store writes the parsed value through it.
struct Option {
  std::string_view name;
  std::string_view help;
  Target target;
};

// In definition order. Each default is what a fresh Settings holds.
constexpr std::array<Option, 4> kOptions{{
    {"records-file-name", "Path to the production.json file.", &Settings::records_file},
    {"zone-id", "ID of the zone in Cloudflare.", &Settings::zone_id},
    {"api-token", "Cloudflare API token.", &Settings::api_token},
    {"frequency",
     "Frequency in seconds to update the records. Will respect Cloudflare's rate "
     "limit, regardless of how many records are configured.",
     &Settings::frequency},
}};

// These views are handed up as errors, which works because they point at literals that outlive
// every call.
constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Matches the exact name, case included. help and h are not in the table, so they come back as
// nullptr and ParseFlags handles them itself.
const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool IsText(const Option& option) {
  return std::holds_alternative<std::string Settings::*>(option.target);
}

// The text form of the option's default, as the usage text shows it.
std::string DefaultText(const Option& option) {
  static const Settings defaults;
  if (const auto* text = std::get_if<std::string Settings::*>(&option.target)) {
    // `text` points at a member pointer, so one star fetches that pointer and `.*` applies it to
    // the object.
    return defaults.**text;
  }
  return std::to_string(defaults.*std::get<std::int64_t Settings::*>(option.target));
}

// Whether every underscore stands between two digits, or between a base
// prefix and a digit; checked on the whole text, sign included.
bool UnderscoresOk(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other.
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (ToLowerAscii(text[1]) == 'b' || ToLowerAscii(text[1]) == 'o' ||
       ToLowerAscii(text[1]) == 'x')) {
    i = 2;
    // Counting the prefix as a digit lets an underscore follow it directly: 0x_1F passes, while
    // _1, 1__0 and 1_ are refused.
    saw = '0';
    hex = ToLowerAscii(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && IsHexDigit(c))) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Converts an unsigned magnitude with an optional base prefix; a leading
// zero without a prefix letter means octal. Text that is no integer is a
// parse error even when its digits before the fault already overflow, so the
// whole text is checked before a value too large is reported.
std::expected<std::uint64_t, std::string_view> ParseMagnitude(std::string_view text) {
  if (text.empty()) return std::unexpected(kParseError);
  // Kept for the underscore check, which needs the prefix: 0_7 is valid, but the _7 left after the
  // cut would not be.
  const std::string_view whole = text;
  unsigned base = 10;
  if (text[0] == '0') {
    base = 8;
    std::size_t prefix = 1;
    // A prefix letter counts only with something after it. So 0x stays octal and fails on the x,
    // 010 gives 8, 0o17 gives 15, and a lone 0 leaves no digits and gives 0.
    if (text.size() >= 3) {
      switch (ToLowerAscii(text[1])) {
        case 'b': base = 2; prefix = 2; break;
        case 'o': prefix = 2; break;
        case 'x': base = 16; prefix = 2; break;
        default: break;
      }
    }
    text.remove_prefix(prefix);
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest n whose product with the base no longer fits in 64 bits.
  const std::uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  bool overflow = false;
  std::uint64_t n = 0;
  for (const char c : text) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (ToLowerAscii(c) >= 'a' && ToLowerAscii(c) <= 'z') {
      digit = static_cast<unsigned>(ToLowerAscii(c) - 'a') + 10;
    } else {
      return std::unexpected(kParseError);
    }
    // Letters map to 10 through 35 whatever the base, so this is what refuses 8 in octal or g in
    // hex.
    if (digit >= base) return std::unexpected(kParseError);
    if (overflow) continue;
    const std::uint64_t next = n * base + digit;
    // Two ways to overflow: the product wraps, or only adding the digit does. For
    // 18446744073709551616 in base 10, n is 1844674407370955161, just under the cutoff; adding 6
    // to the product wraps to 0, which the second test sees.
    overflow = n >= cutoff || next < n * base;
    n = next;
  }
  if (underscores && !UnderscoresOk(whole)) return std::unexpected(kParseError);
  if (overflow) return std::unexpected(kRangeError);
  return n;
}

// Converts an optionally signed integer; the error is the reason's text.
std::expected<std::int64_t, std::string_view> ParseInteger(std::string_view text) {
  if (text.empty()) return std::unexpected(kParseError);
  const bool negative = text[0] == '-';
  // Only one sign is taken off; a second one reaches ParseMagnitude and is a parse error there.
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  const auto magnitude = ParseMagnitude(text);
  if (!magnitude) return std::unexpected(magnitude.error());
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is out of range.
  if (negative ? *magnitude > kLimit : *magnitude >= kLimit) {
    return std::unexpected(kRangeError);
  }
  // Negating in unsigned arithmetic keeps -2^63 representable.
  return static_cast<std::int64_t>(negative ? 0 - *magnitude : *magnitude);
}

// Stores `value` into the option's setting; returns the reason on failure.
std::optional<std::string_view> Store(const Option& option, std::string_view value,
                                      Settings& settings) {
  if (const auto* text = std::get_if<std::string Settings::*>(&option.target)) {
    settings.**text = std::string(value);
    return std::nullopt;
  }
  const auto number = ParseInteger(value);
  // A failed conversion leaves the setting as it was. Text options have no failing case, so an
  // empty value is stored too.
  if (!number) return number.error();
  settings.*std::get<std::int64_t Settings::*>(option.target) = *number;
  return std::nullopt;
}

}  // namespace

// Options take effect from left to right, so the last of a repeated option wins, while each token
// value is recorded. The first error or help request ends the walk, and later words are not looked
// at.
FlagParse ParseFlags(const std::vector<std::string>& words) {
  FlagParse result;
  const auto fail = [&result](std::string line) {
    result.outcome = FlagParse::Outcome::kError;
    result.error_line = std::move(line);
    return result;
  };
  for (std::size_t next = 0; next < words.size();) {
    const std::string& word = words[next];
    if (word.size() < 2 || word[0] != '-') break;
    // Stopping here also guarantees that `name` below holds at least one character, which the
    // reads of name[0] rely on.
    if (word == "--") break;
    const std::size_t dashes = word[1] == '-' ? 2 : 1;
    std::string_view name = std::string_view(word).substr(dashes);
    if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);

    WordSpan span{next++, 0, 0};
    std::optional<std::string_view> value;
    // Only the first equals sign splits, so a value may contain more of them. In -api-token=abc it
    // is at index 9 of the name, so the value starts at offset 1 + 9 + 1 = 11 of the word.
    if (const std::size_t equals = name.find('=', 1); equals != name.npos) {
      value = name.substr(equals + 1);
      span.offset = dashes + equals + 1;
      name = name.substr(0, equals);
    }
    const Option* option = FindOption(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        result.outcome = FlagParse::Outcome::kHelp;
        return result;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (next == words.size()) {
        return fail("flag needs an argument: -" + std::string(name));
      }
      // The next word is taken whatever it looks like: -zone-id -frequency sets the zone to
      // "-frequency".
      span = {next, 0, 0};
      value = words[next++];
    }
    if (const auto reason = Store(*option, *value, result.settings)) {
      return fail("invalid value " + Quote(*value) + " for flag -" + std::string(name) +
                  ": " + std::string(*reason));
    }
    // Compares the setting written, not the name. Only these spans are kept, so the length is
    // filled in only here.
    if (option->target == Target(&Settings::api_token)) {
      span.length = value->size();
      result.token_values.push_back(span);
    }
  }
  return result;
}

std::string UsageText(std::string_view program_word) {
  const std::size_t cut = program_word.rfind('\\');
  const std::string_view program =
      cut == program_word.npos ? program_word : program_word.substr(cut + 1);
  std::string text = "\nUse Cloudflare as a dynamic DNS provider.\n\nArguments of ";
  text += program;
  text += ":\n";

  // Sorts pointers, since the table itself is constant; the usage text lists api-token, frequency,
  // records-file-name, zone-id.
  std::array<const Option*, kOptions.size()> sorted;
  std::ranges::transform(kOptions, sorted.begin(), [](const Option& o) { return &o; });
  std::ranges::sort(sorted, {}, &Option::name);
  for (const Option* option : sorted) {
    const std::string default_text = DefaultText(*option);
    text += "  -";
    text += option->name;
    text += IsText(*option) ? " string" : " int";
    text += "\n    \t";
    text += option->help;
    // Empty and zero defaults are left out, so only records-file-name and frequency show one.
    if (IsText(*option) && !default_text.empty()) {
      text += " (default " + Quote(default_text) + ")";
    } else if (!IsText(*option) && default_text != "0") {
      text += " (default " + default_text + ")";
    }
    text += '\n';
  }
  return text;
}

Settings ParseCommandLine(int argc, char** argv) {
  std::vector<std::string> words = platform::CommandLineWords(argc, argv);
  const std::string program = words.empty() ? std::string() : std::move(words.front());
  // With the program's name gone, word indexes are one lower than those of argv.
  if (!words.empty()) words.erase(words.begin());
  FlagParse parse = ParseFlags(words);
  switch (parse.outcome) {
    case FlagParse::Outcome::kError:
      platform::WriteStderr(parse.error_line + "\n" + UsageText(program));
      platform::ExitNow(2);
    case FlagParse::Outcome::kHelp:
      platform::WriteStderr(UsageText(program));
      platform::ExitNow(2);
    case FlagParse::Outcome::kParsed:
      break;
  }
  for (const WordSpan& span : parse.token_values) {
    // Adding one undoes that shift: in "tarnvik -api-token abc" the value is word 1 and argv[2].
    // The settings hold their own copy of the token, so masking does not change it.
    platform::HideArgument(argv, static_cast<int>(span.word + 1), span.offset, span.length);
  }
  return std::move(parse.settings);
}

}  // namespace tarnvik
