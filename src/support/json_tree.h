// A JSON document read whole, keeping what a generic tree loses: every object
// member in document order (duplicates included) and the raw text of numbers.
#ifndef TARNVIK_SUPPORT_JSON_TREE_H_
#define TARNVIK_SUPPORT_JSON_TREE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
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
  // (always finite: a number beyond the double range fails the parse).
  std::string number_text;
  bool is_int64 = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string string;                                    // kString
  std::vector<JsonValue> items;                          // kArray
  std::vector<JsonMember> members;                       // kObject, document order
};

// One member of an object. A struct of its own rather than a std::pair, which
// some standard libraries cannot instantiate while JsonValue is incomplete.
struct JsonMember {
  std::string key;
  JsonValue value;
};

// Names the JSON kind of a value as a user would: "null", "boolean",
// "number", "string", "array", "object".
std::string_view KindName(JsonValue::Kind kind);

// Why a document did not parse.
struct JsonSyntaxError {
  std::size_t byte_offset = 0;   // 0-based offset of the offending byte
  bool at_end_of_input = false;  // the input ended before the document did
  std::string context;  // what the reader was looking for, e.g. "value"
  std::string detail;   // the reader's own account of the fault
};

// The deepest nesting of arrays and objects that ParseJson accepts; deeper
// documents are refused rather than risk the stack of later tree walks.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON document, optionally surrounded by white space. Empty input,
// a byte-order mark, comments, trailing commas, trailing text, invalid UTF-8,
// numbers beyond the double range and nesting deeper than kMaxJsonDepth are
// all syntax errors. `context` then names what was expected: "value",
// "object key", "object separator" (the colon), "',' or ']'", "',' or '}'",
// "end of input" (trailing text), or "number in the double range".
[[nodiscard]] std::expected<JsonValue, JsonSyntaxError> ParseJson(std::string_view text);

// Describes a syntax error for a log line: "syntax error at byte N: detail",
// with " (end of input)" after N when the input ended too early.
std::string DescribeSyntaxError(const JsonSyntaxError& error);

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_JSON_TREE_H_
