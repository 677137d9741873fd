// A JSON document read whole, keeping what a generic tree loses: every object
// member in document order (duplicates included) and the raw text of numbers.
#ifndef TARNVIK_JSON_JSON_TREE_H_
#define TARNVIK_JSON_JSON_TREE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <span>
#include <string_view>
#include <vector>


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

// What the reader was looking for where a document did not parse.
enum class JsonExpected {
  kValue,                // a value, also for faults of the document as a whole
  kObjectKey,            // a member's key (a string)
  kObjectSeparator,      // the colon after a key
  kCommaOrBracket,       // ',' or ']' after an array's element
  kCommaOrBrace,         // ',' or '}' after an object's member
  kEndOfInput,           // nothing more after the document (trailing text)
  kNumberInDoubleRange,  // a number that a double holds
};

// Says where the reader stood when it found a character that does not fit,
// in the words the address lookup's decoder uses after "invalid character
// 'c' ": "looking for beginning of value" (also for kNumberInDoubleRange),
// "looking for beginning of object key string", "after object key", "after
// array element", "after object key:value pair", "after top-level value".
std::string_view ExpectedSituation(JsonExpected expected);

// Why ParseJson refused a document: where it broke, what was expected there
// and the reader's account of it. The records file and the provider's
// answers show message(); the address lookup words the place itself.
struct JsonSyntaxFault {
  std::size_t byte_offset = 0;   // 0-based offset of the offending byte
  bool at_end_of_input = false;  // the input ended before the document did
  JsonExpected context = JsonExpected::kValue;  // what the reader looked for
  std::string detail;  // the reader's account, one of those ParseJson lists

  // Composes "syntax error at byte N: <detail>", with " (end of input)" after
  // N when the input ended first.
  std::string message() const;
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

// Parses one JSON document (RFC 8259), optionally surrounded by blanks, tabs,
// line feeds and carriage returns, keeping the members `shape` names
// (everything when it is null). The whole input is read before anything is
// returned, with a stack of open arrays and objects on the heap.
//
// Anywhere in the document, a byte that no token begins with (a NUL byte
// included), comments, trailing commas, trailing text, empty input, a
// byte-order mark, invalid UTF-8 or a raw control character in a string, and
// nesting deeper than kMaxJsonDepth are syntax errors. Only in kept values are
// these errors too: a number beyond the double range, nesting deeper than
// kMaxKeptJsonDepth, and more than `max_kept_values` kept values in all (every
// scalar, array and object counts one). A kept value costs a hundred times or
// more the bytes it is written in, so that bound is what keeps the memory of a
// document small.
//
// A failure is a JsonSyntaxFault, whose `byte_offset` is the byte that broke
// a malformed token, the first byte of a token out of place or of a value
// refused as kept, or the input's length (with `at_end_of_input`) when the
// input ended first, whose `context` says what was expected, and whose
// `detail` is one of
//   "parse error at line L, column C: syntax error while parsing P - F"
//     P: "value", "object key", "object separator", "array" or "object";
//     F: "unexpected T", with T the token found ("']'", "number literal",
//     "end of input", ...), or a malformed token's fault ("invalid literal",
//     "invalid string: missing closing quote", ...) then "; last read: " and
//     the input read since the last string or number began (or since the
//     start), up to the byte at fault, quoted and cut by Quote; then
//     "; expected X" with what would have fitted, except after a malformed
//     token where a value should be;
//     C: how many bytes of line L were read, up to the byte at fault or the
//     last byte of the token out of place (one past the input's end when it
//     ended first; 0 when that token is a number just before a line feed);
//   "number overflow parsing N" for a kept number N beyond the double range,
//     N quoted and cut by Quote;
//   "byte-order mark before the document";
//   "document nested deeper than 10000 levels";
//   "value nested deeper than 512 levels";
//   "more than N values to keep".
[[nodiscard]] std::expected<JsonValue, JsonSyntaxFault> ParseJson(
    std::string_view text, const JsonShape* shape = nullptr,
    std::size_t max_kept_values = kAnyNumberOfKeptValues);

}  // namespace tarnvik

#endif  // TARNVIK_JSON_JSON_TREE_H_
