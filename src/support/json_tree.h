// A JSON document read whole, keeping what a generic tree loses: every object
// member in document order (duplicates included) and the raw text of numbers.
#ifndef TARNVIK_SUPPORT_JSON_TREE_H_
#define TARNVIK_SUPPORT_JSON_TREE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tarnvik {

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  // For numbers: the text as written, whether it is a whole number in the
  // signed 64-bit range (then `integer` holds it) and its double value
  // (always finite: a number beyond the double range that would be kept
  // fails the parse).
  std::string number_text;
  bool is_int64 = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string string;                                    // kString
  std::vector<JsonValue> items;                          // kArray
  std::vector<JsonMember> members;                       // kObject, document order

  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// One member of an object. A struct of its own rather than a std::pair, which
// some standard libraries cannot instantiate while JsonValue is incomplete.
struct JsonMember {
  std::string key;
  JsonValue value;

  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Names the JSON kind of a value as a user would: "null", "boolean",
// "number", "string", "array", "object".
std::string_view KindName(JsonValue::Kind kind);

// Why a document did not parse.
struct JsonSyntaxError {
  std::size_t byte_offset = 0;   // 0-based offset of the offending byte
  bool at_end_of_input = false;  // the input ended before the document did
  std::string context;  // what the reader was looking for, e.g. "value"
  // The reader's own account of the fault. The piece of the input it shows
  // (the last token read, a number beyond the double range) is quoted and
  // cut by Quote.
  std::string detail;
};

// The deepest nesting of arrays and objects that ParseJson accepts in all,
// counted from the top of the document. The reader keeps its own stack on the
// heap, so this bounds memory, not the machine stack.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// The deepest level, counted from the top of the document, at which an array
// or object may open in a value that is kept in the tree; deeper kept values
// are refused rather than risk the stack of later tree walks.
inline constexpr std::size_t kMaxKeptJsonDepth = 512;

// Which members of a document's objects a reader keeps. A shape applies to
// one value: in an object, a member whose key equals one of `members` without
// regard to ASCII letter case is kept under that member's shape, and every
// other member is checked for syntax only and left out of the tree, whatever
// its value; in an array, the shape applies to every element. A kept member
// without a shape is kept whole.
struct JsonShape {
  struct Member {
    std::string_view key;
    const JsonShape* shape = nullptr;
  };
  std::span<const Member> members;

  // Returns the member `key` names, or nullptr when it names none.
  const Member* Find(std::string_view key) const;
};

// No bound on the number of values a document may keep.
inline constexpr std::size_t kAnyNumberOfKeptValues = SIZE_MAX;

// Keeps no member of any object: the shape of a value read as a text, a
// number or a boolean, for which an object is the wrong type whatever it
// holds.
inline constexpr JsonShape kKeepNoMembers{};

// Parses one JSON document, optionally surrounded by white space, keeping
// the members `shape` names (everything when it is null). Empty input, a
// byte-order mark, comments, trailing commas, trailing text, invalid UTF-8
// and nesting deeper than kMaxJsonDepth are syntax errors anywhere; a number
// beyond the double range, nesting deeper than kMaxKeptJsonDepth and more
// than `max_kept_values` kept values in all (every scalar, array and object
// counts one; the detail is "more than N values to keep") are errors only in
// kept values. A kept value costs a hundred times or more the bytes it is
// written in, so the bound is what keeps the memory of a document small. `context` then names what was expected:
// "value", "object key", "object separator" (the colon), "',' or ']'",
// "',' or '}'", "end of input" (trailing text), or "number in the double
// range".
[[nodiscard]] std::expected<JsonValue, JsonSyntaxError> ParseJson(
    std::string_view text, const JsonShape* shape = nullptr,
    std::size_t max_kept_values = kAnyNumberOfKeptValues);

// Describes a syntax error for a log line: "syntax error at byte N: detail",
// with " (end of input)" after N when the input ended too early.
std::string DescribeSyntaxError(const JsonSyntaxError& error);

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_JSON_TREE_H_
