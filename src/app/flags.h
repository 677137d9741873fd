// The command line: the four options, their parsing and the usage text.
#ifndef TARNVIK_APP_FLAGS_H_
#define TARNVIK_APP_FLAGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik {

// The settings the command line gives, each holding its option's default
// until an option sets it. The parser checks nothing beyond an integer's
// syntax and its 64-bit range: an empty token or a frequency of zero or less
// passes.
struct Settings {
  // -records-file-name: the path of the records file.
  std::string records_file = "production.json";
  std::string zone_id;    // -zone-id
  std::string api_token;  // -api-token
  // -frequency: the polling period in seconds. Named after its option, as
  // the usage text and every user know it, though it is a period.
  std::int64_t frequency = 30;
};

// Where one value of -api-token sits in the argument words, so it can be
// scrubbed: `length` bytes from `offset` of words[`word`].
struct WordSpan {
  std::size_t word;
  std::size_t offset;
  std::size_t length;
};

// What ParseFlags found: the settings, help asked for, or the first error.
struct FlagParse {
  enum class Outcome { kParsed, kHelp, kError };
  Outcome outcome = Outcome::kParsed;
  Settings settings;
  std::string error_line;              // For kError, without the line feed.
  std::vector<WordSpan> token_values;  // Every -api-token value consumed.
};

// Parses the words that follow the program's name: options with one or two
// dashes, "name=value" or "name value", until a word that is not an option
// or after "--". Words left after parsing stops are ignored. Pure: writes
// nothing. On kError, `error_line` holds the message ("bad flag syntax: -=1",
// "flag provided but not defined: -x", "flag needs an argument: -zone-id",
// "invalid value \"1.5\" for flag -frequency: parse error"); -help and -h
// give kHelp.
FlagParse ParseFlags(const std::vector<std::string>& words);

// Returns the whole usage text for `program_word`, the first word of the
// command line; its file name is what follows its last backslash (a forward
// slash does not separate).
std::string UsageText(std::string_view program_word);

// Parses the command line, read in UTF-8 on every system. On an error
// writes the error line and a line feed, then the usage text, to standard
// error; on help the usage text alone; both then end the process with
// status 2. On success overwrites each -api-token value with '*' where the
// system shows the command line to other processes, so that it does not
// show in process listings, and returns the settings. Never writes to
// standard output.
Settings ParseCommandLine(int argc, char** argv);

}  // namespace tarnvik

#endif  // TARNVIK_APP_FLAGS_H_
