/*
 * Feeds word lists to the flag parser and compares its result with expected settings, an exact
 * error line or a request for help. Further tables probe the integer syntax of -frequency on both
 * sides of its limits, and the usage text is compared with a golden file. Outside Windows,
 * ParseCommandLine also runs on writable copies of the words, to check both the settings it
 * returns and what it leaves in argv. Cases share no parser state, as each makes its own call.
 */
#include "app/flags.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

using Outcome = FlagParse::Outcome;

constexpr std::int64_t kMin = INT64_MIN;
constexpr std::int64_t kMax = INT64_MAX;

// Uses EXPECT throughout, so one call reports every field that differs instead of stopping at the
// first. A field added to Settings has to be added here too, or its value goes unchecked.
void ExpectSettings(const Settings& got, const Settings& want) {
  EXPECT_EQ(got.records_file, want.records_file);
  EXPECT_EQ(got.zone_id, want.zone_id);
  EXPECT_EQ(got.api_token, want.api_token);
  EXPECT_EQ(got.frequency, want.frequency);
}

// Arguments follow the order of the fields in Settings. The first three are all strings, so
// swapping zone and token would still compile.
Settings With(std::string file, std::string zone, std::string token, std::int64_t frequency) {
  return Settings{std::move(file), std::move(zone), std::move(token), frequency};
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += "[" + word + "]";
  return out;
}

TEST(ParseFlagsTest, ParsesWordsUntilTheFirstNonOptionOrFails) {
  const Settings defaults;
  // A case either parses to `settings` or fails with `error`.
  struct Case {
    std::vector<std::string> words;
    std::variant<Settings, std::string> want;
  };
  // A syntax fault quotes the word as typed, while the other errors name the flag with a single
  // dash even after two, so --bogus=1 gives -bogus. A rejected value is escaped: byte 0xff is
  // expected as the four characters \xff. The value 010 is octal and gives 8.
  const Case cases[] = {
      {{}, defaults},
      {{"-frequency=0x1e"}, defaults},
      {{"-frequency", "30"}, defaults},
      {{"--frequency=+30"}, defaults},
      {{"-frequency", "3_0"}, defaults},
      {{"-frequency", "010"}, With("production.json", "", "", 8)},
      {{"-frequency", "0"}, With("production.json", "", "", 0)},
      {{"-frequency", "-5"}, With("production.json", "", "", -5)},
      {{"--records-file-name", "/tmp/r.json", "-zone-id=z", "--api-token", "t", "-frequency=7"},
       With("/tmp/r.json", "z", "t", 7)},
      // Empty values, and a value holding further '='.
      {{"-zone-id=", "-api-token", "", "-records-file-name="}, With("", "", "", 30)},
      {{"-zone-id=a=b"}, With("production.json", "a=b", "", 30)},
      {{"-zone-id", "=x"}, With("production.json", "=x", "", 30)},
      // The next word is the value whatever it looks like; 5 then stops.
      {{"-zone-id", "-frequency", "5"}, With("production.json", "-frequency", "", 30)},
      {{"-zone-id", "--", "-frequency", "5"}, With("production.json", "--", "", 5)},
      // Parsing stops, silently, at a non-option, a lone dash or "--".
      {{"extra", "-zone-id", "abc"}, defaults},
      {{"-", "-zone-id", "abc"}, defaults},
      {{"--", "-zone-id", "abc"}, defaults},
      {{"-frequency", "9", "extra", "-bogus"}, With("production.json", "", "", 9)},
      {{"-frequency=9", "--", "-bogus"}, With("production.json", "", "", 9)},
      // The last occurrence wins.
      {{"-zone-id", "a", "-zone-id", "b"}, With("production.json", "b", "", 30)},
      {{"-frequency=1", "--frequency", "2"}, With("production.json", "", "", 2)},

      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---zone-id=a"}, "bad flag syntax: ---zone-id=a"},
      {{"-Zone-id", "abc"}, "flag provided but not defined: -Zone-id"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-zone-id", "z", "-x", "1"}, "flag provided but not defined: -x"},
      {{"-zone"}, "flag provided but not defined: -zone"},
      {{"-zone-id"}, "flag needs an argument: -zone-id"},
      {{"--frequency"}, "flag needs an argument: -frequency"},
      {{"-frequency="}, R"(invalid value "" for flag -frequency: parse error)"},
      {{"-frequency", "1.5"}, R"(invalid value "1.5" for flag -frequency: parse error)"},
      {{"-frequency", "1e3"}, R"(invalid value "1e3" for flag -frequency: parse error)"},
      {{"--frequency", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -frequency: value out of range)"},
      {{"-frequency=\t\"x\\\xff"},
       R"(invalid value "\t\"x\\\xff" for flag -frequency: parse error)"},
      // The first fault ends parsing: a later help request is not seen.
      {{"-bogus", "-help"}, "flag provided but not defined: -bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.words));
    const FlagParse got = ParseFlags(c.words);
    // get_if gives null when the case holds an error text, which sends it to the other branch. The
    // settings of a failed parse are not compared there.
    if (const auto* settings = std::get_if<Settings>(&c.want)) {
      EXPECT_EQ(got.outcome, Outcome::kParsed) << got.error_line;
      ExpectSettings(got.settings, *settings);
    } else {
      EXPECT_EQ(got.outcome, Outcome::kError);
      EXPECT_EQ(got.error_line, std::get<std::string>(c.want));
    }
  }
}

TEST(ParseFlagsTest, ReadsFrequencyInEveryIntegerSyntax) {
  struct Case {
    std::string value;
    std::int64_t want;
  };
  // 036 is 3 * 8 + 6 = 30, and -0xaB is -(10 * 16 + 11) = -171. Twenty-one octal sevens fill 63
  // bits, which is kMax. The magnitude of kMin is 2^63, one more than kMax, so a parser that reads
  // a positive int64 first and then negates it would fail those cases.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"00", 0},
      {"+7", 7},
      {"0x1e", 30},
      {"0X1E", 30},
      {"-0xaB", -171},
      {"0b11110", 30},
      {"0B1_1110", 30},
      {"0o36", 30},
      {"0O36", 30},
      {"036", 30},
      {"0_36", 30},
      {"0x_1e", 30},
      {"0b_1", 1},
      {"1_000_000", 1000000},
      {"-1_0", -10},
      {"0x1_e", 30},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"+9_223_372_036_854_775_807", kMax},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
      {"0777777777777777777777", kMax},
      {"-0b1" + std::string(63, '0'), kMin},
      {"00000000000000000000000000000017", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const FlagParse got = ParseFlags({"-frequency", c.value});
    ASSERT_EQ(got.outcome, Outcome::kParsed) << got.error_line;
    EXPECT_EQ(got.settings.frequency, c.want);
  }
}

TEST(ParseFlagsTest, TellsTextThatIsNoIntegerFromAnIntegerOutOfRange) {
  constexpr const char* kSyntax = "parse error";
  constexpr const char* kRange = "value out of range";
  struct Case {
    std::string value;
    const char* reason;
  };
  // The range cases straddle 2^63, where int64 ends, and 2^64, where even an unsigned accumulator
  // wraps; 0b1 with 64 zeros is exactly 2^64. The closing cases put the bad character after the
  // point of overflow, so the parser has to read to the end of the text before it may report a
  // range error.
  const Case cases[] = {
      {"", kSyntax},
      {"+", kSyntax},
      {"-", kSyntax},
      {"+-1", kSyntax},
      {"--1", kSyntax},
      {" 30", kSyntax},
      {"30 ", kSyntax},
      {"1.5", kSyntax},
      {"1e3", kSyntax},
      {"30s", kSyntax},
      {"1,000", kSyntax},
      {"abc", kSyntax},
      {"\xd9\xa3", kSyntax},  // An Arabic-Indic digit three.
      {"08", kSyntax},
      {"0b2", kSyntax},
      {"0o8", kSyntax},
      {"0x", kSyntax},
      {"0b", kSyntax},
      {"0xg", kSyntax},
      {"0x1.8p1", kSyntax},
      // Underscores: only single ones, each between digits or after a prefix.
      {"_30", kSyntax},
      {"-_30", kSyntax},
      {"30_", kSyntax},
      {"3__0", kSyntax},
      {"0_", kSyntax},
      {"0x_", kSyntax},
      {"0x__1", kSyntax},
      {"0_x1", kSyntax},
      {"_", kSyntax},
      // Limits, at both ends and beyond what 64 unsigned bits hold.
      {"9223372036854775808", kRange},
      {"-9223372036854775809", kRange},
      {"0x8000000000000000", kRange},
      {"-0x8000000000000001", kRange},
      {"18446744073709551615", kRange},
      {"18446744073709551616", kRange},
      {"-99999999999999999999999", kRange},
      {"0b1" + std::string(64, '0'), kRange},
      {"1_000_000_000_000_000_000_000", kRange},
      // A fault in the text wins over a value too large to hold, wherever
      // the fault sits: such text is no integer at all.
      {"9223372036854775808x", kSyntax},
      {"99999999999999999999x", kSyntax},
      {"99999999999999999999 ", kSyntax},
      {"99999999999999999999.5", kSyntax},
      {"99999999999999999999_", kSyntax},
      {"99999999999999999999__9", kSyntax},
      {"0xfffffffffffffffffffg", kSyntax},
      {"-0b1" + std::string(70, '0') + "2", kSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const FlagParse got = ParseFlags({"-frequency", c.value});
    EXPECT_EQ(got.outcome, Outcome::kError);
    // The value goes between the quotes unescaped, which works because no case here holds a quote,
    // backslash or control character. Such a value would need its escaped form, as in the first
    // test.
    EXPECT_EQ(got.error_line, "invalid value \"" + c.value + "\" for flag -frequency: " +
                                  c.reason);
  }
}

TEST(ParseFlagsTest, HelpInAnyFormAsksForTheUsageText) {
  // A value attached to help is ignored, as in --h=1, and words behind it are not looked at, so
  // -bogus raises no error here.
  const std::vector<std::vector<std::string>> help = {
      {"-h"}, {"-help"}, {"--help"}, {"--h=1"}, {"-help="}, {"-h", "-bogus"},
      {"-zone-id", "z", "-h"}, {"-frequency=1", "--help", "x"},
  };
  for (const auto& words : help) {
    SCOPED_TRACE(Joined(words));
    const FlagParse got = ParseFlags(words);
    EXPECT_EQ(got.outcome, Outcome::kHelp);
    EXPECT_EQ(got.error_line, "");
  }
  // Exact names only, and only while parsing goes on.
  const std::vector<std::vector<std::string>> not_help = {
      {"-Help"}, {"-H"}, {"-hh"}, {"---help"},
  };
  for (const auto& words : not_help) {
    SCOPED_TRACE(Joined(words));
    EXPECT_EQ(ParseFlags(words).outcome, Outcome::kError);
  }
  // In the first two lists parsing has stopped before the help word; in the third, -h is consumed
  // as the value of -zone-id.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"x", "-h"}, {"--", "-help"}, {"-zone-id", "-h"}}) {
    SCOPED_TRACE(Joined(words));
    EXPECT_EQ(ParseFlags(words).outcome, Outcome::kParsed);
  }
}

// Opened in binary mode so that no line-ending translation can hide a difference. If the file
// cannot be opened the result is an empty string, which callers have to check for.
std::string ReadGoldenUsage() {
  std::ifstream in(TARNVIK_SOURCE_DIR "/tests/app/testdata/usage.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UsageTextTest, MatchesTheGoldenCopyByteForByte) {
  const std::string golden = ReadGoldenUsage();
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(UsageText("tarnvik"), golden);
}

TEST(UsageTextTest, NamesTheProgramByWhatFollowsTheLastBackslash) {
  const std::string golden = ReadGoldenUsage();
  const std::string heading = "Arguments of tarnvik:";
  const std::size_t at = golden.find(heading);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    std::string word;
    std::string name;
  };
  // Only a backslash separates: a/b\c/d leaves c/d, while a path with forward slashes stays whole.
  // A word that ends in a backslash leaves an empty name.
  const Case cases[] = {
      {R"(C:\tools\updater.exe)", "updater.exe"},
      {R"(C:/tools/updater.exe)", "C:/tools/updater.exe"},
      {"/usr/local/bin/tarnvik", "/usr/local/bin/tarnvik"},
      {R"(a/b\c/d)", "c/d"},
      {R"(dir\)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string want = golden;
    want.replace(at, heading.size(), "Arguments of " + c.name + ":");
    EXPECT_EQ(UsageText(c.word), want);
  }
}

// On Windows the words come from the command line the system keeps, not
// from argv; tools/windows checks the masking there on the real program.
#ifndef _WIN32

// Writable copies of the words, laid out as the process's own argv.
class Argv {
 public:
  // The pointers are taken from words_ after the move, since moving a short string can relocate
  // its characters. The closing null mirrors argv[argc] of a running process and is not counted by
  // argc().
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return pointers_.data(); }
  // Reads through the pointers up to each terminating NUL, so a word cut short in place would show
  // up as shorter.
  std::vector<std::string> Now() const {
    std::vector<std::string> now;
    for (std::size_t i = 0; i < words_.size(); ++i) now.emplace_back(pointers_[i]);
    return now;
  }

 private:
  // Owns the characters that pointers_ refers to, so this vector must not grow or be reassigned
  // after construction.
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

TEST(ParseCommandLineTest, HidesEveryTokenValueInArgvButKeepsItInTheSettings) {
  // The first token value is empty and has nothing to mask; the second is overridden later but
  // hidden all the same; the third holds a further '='. The word -api-token=zone is the value of
  // -zone-id and stays readable, and parsing never reaches the words behind the --.
  Argv args({"tarnvik", "-api-token=", "-api-token", "first", "-zone-id",
             "-api-token=zone", "--api-token=se=cret", "-frequency", "9", "--",
             "-api-token", "unread"});
  const Settings got = ParseCommandLine(args.argc(), args.argv());
  ExpectSettings(got, With("production.json", "-api-token=zone", "se=cret", 9));
  // A mask is as long as the value it replaces, five stars for first and seven for se=cret, so the
  // words keep their length in place.
  const std::vector<std::string> want = {
      "tarnvik", "-api-token=", "-api-token", "*****", "-zone-id",
      "-api-token=zone", "--api-token=*******", "-frequency", "9", "--",
      "-api-token", "unread"};
  EXPECT_EQ(args.Now(), want);
}

TEST(ParseCommandLineTest, LeavesArgvAsItWasWithoutAToken) {
  const std::vector<std::string> words = {"tarnvik", "-zone-id", "z", "extra", "-api-token",
                                          "t"};
  // Argv works on its own copy, so words still holds the originals for the comparison. Parsing
  // stops at extra, which leaves the token setting empty and t unmasked.
  Argv args(words);
  const Settings got = ParseCommandLine(args.argc(), args.argv());
  ExpectSettings(got, With("production.json", "z", "", 30));
  EXPECT_EQ(args.Now(), words);
}

#endif  // _WIN32

}  // namespace
}  // namespace tarnvik
