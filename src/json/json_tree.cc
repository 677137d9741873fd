#include "json/json_tree.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "json/json_lexer.h"
#include "text/ascii.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace tarnvik {

namespace {

// Returns whether a number that std::from_chars found outside the double
// range is too large for a double, rather than too close to zero: whether
// its first significant digit stands at or above the units.
bool IsTooLarge(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0;
  // The power of ten of the first significant digit, before the exponent.
  std::int64_t order = -1;
  bool significant = false;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    if (significant) ++order;
    if (text[at] != '0' && !significant) {
      significant = true;
      order = 0;
    }
  }
  if (!significant && at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && text[at] == '0'; ++at) --order;
  }
  std::int64_t exponent = 0;
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far past any double
    for (; i < text.size() && exponent < kCap; ++i) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  return order + exponent >= 0;
}

// Converts a number as written, which the lexer checked, the way strtod and
// strtoll would; false when it is beyond the double range.
bool ConvertNumber(std::string_view text, JsonNumberForm form, JsonValue& v) {
  const char* const first = text.data();
  const char* const last = first + text.size();
  if (form == JsonNumberForm::kUnsigned) {
    std::uint64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) {
      v.number = static_cast<double>(value);
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
        v.is_int64 = true;
        v.integer = static_cast<std::int64_t>(value);
      }
      return true;
    }
  } else if (form == JsonNumberForm::kNegative) {
    std::int64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) {
      v.number = value == 0 ? -0.0 : static_cast<double>(value);  // "-0"
      v.is_int64 = true;
      v.integer = value;
      return true;
    }
  }
  // A fraction, or a whole number that no 64-bit integer holds.
  double value = 0;
  const std::errc ec = std::from_chars(first, last, value).ec;
  if (ec == std::errc::result_out_of_range) {
    if (IsTooLarge(text)) return false;
    value = text.starts_with('-') ? -0.0 : 0.0;
  }
  v.number = value;
  return true;
}

// Each context in words: the reader's and the address lookup's accounts of a
// fault there.
struct ExpectedWords {
  JsonExpected expected;
  std::string_view parsing;    // what the reader's detail says it was parsing
  std::string_view wanted;     // what the reader's detail says would have fitted
  std::string_view situation;  // ExpectedSituation
};

constexpr ExpectedWords kExpectedWords[] = {
    {JsonExpected::kValue, "value", "'[', '{', or a literal", "looking for beginning of value"},
    {JsonExpected::kObjectKey, "object key", "string literal",
     "looking for beginning of object key string"},
    {JsonExpected::kObjectSeparator, "object separator", "':'", "after object key"},
    {JsonExpected::kCommaOrBracket, "array", "']'", "after array element"},
    {JsonExpected::kCommaOrBrace, "object", "'}'", "after object key:value pair"},
    {JsonExpected::kEndOfInput, "value", "end of input", "after top-level value"},
    // A number is refused as kept only once read, so the reader never
    // accounts for a fault in this context; the lookup's words are a value's.
    {JsonExpected::kNumberInDoubleRange, "value", "'[', '{', or a literal",
     "looking for beginning of value"},
};

const ExpectedWords& WordsFor(JsonExpected expected) {
  for (const ExpectedWords& words : kExpectedWords) {
    if (words.expected == expected) return words;
  }
  return kExpectedWords[0];
}

// The fault of a document that broke at `offset`, with `detail` the reader's
// account of it.
JsonSyntaxFault MakeFault(std::size_t offset, JsonExpected context, std::string detail,
                          bool at_end_of_input = false) {
  return JsonSyntaxFault{.byte_offset = offset,
                         .at_end_of_input = at_end_of_input,
                         .context = context,
                         .detail = std::move(detail)};
}

// Builds a JsonValue from the lexer's tokens, following the grammar token
// for token with a loop over a stack of open containers on the heap. Open
// containers that are kept are held as pointers into their parents: a
// parent's vector grows only after its open child is closed, so the pointers
// stay valid.
class Reader {
 public:
  Reader(std::string_view text, const JsonShape* shape, std::size_t max_kept_values)
      : text_(text), lexer_(text), root_shape_(shape), max_kept_values_(max_kept_values) {}

  // Reads the whole document; false when it has a fault, then in fault().
  bool Read();

  JsonSyntaxFault& fault() { return *fault_; }
  JsonValue& root() { return root_; }

 private:
  struct Frame {
    bool is_array;
    JsonValue* node;  // nullptr for a container that is skipped
    const JsonShape* shape;
  };

  // Where the value about to be read goes: kept under `shape`, or skipped.
  struct Slot {
    bool kept;
    const JsonShape* shape;
  };

  JsonToken Next() { return token_ = lexer_.Scan(); }
  Slot ElementSlot() const;
  bool ReadScalar(Slot slot);
  bool ReadKey(Slot& slot);
  bool Open(bool is_array, Slot slot);
  void Close() { frames_.pop_back(); }
  void Add(JsonValue value, JsonValue** added = nullptr);
  bool CountKept(std::size_t offset);
  std::size_t BytesRead() const;
  std::string LineAndColumn(std::size_t read) const;
  bool Fault(JsonExpected expected);

  std::string_view text_;
  JsonLexer lexer_;
  const JsonShape* root_shape_;
  const std::size_t max_kept_values_;
  std::size_t kept_values_ = 0;
  JsonToken token_ = JsonToken::kEndOfInput;
  JsonValue root_;
  std::vector<Frame> frames_;
  std::string pending_key_;  // key of the kept object's member being read
  std::optional<JsonSyntaxFault> fault_;
};

// Where the next element of the innermost open array goes.
Reader::Slot Reader::ElementSlot() const {
  const Frame& array = frames_.back();
  return {array.node != nullptr, array.shape};
}

// Stores a kept value where it goes, and says where in `added`.
void Reader::Add(JsonValue value, JsonValue** added) {
  JsonValue* at = &root_;
  if (frames_.empty()) {
    root_ = std::move(value);
  } else if (JsonValue& parent = *frames_.back().node; frames_.back().is_array) {
    at = &parent.items.emplace_back(std::move(value));
  } else {
    at = &parent.members.emplace_back(JsonMember{std::move(pending_key_), std::move(value)}).value;
  }
  if (added != nullptr) *added = at;
}

// Counts one more kept value, the one at `offset`; false when that is one
// too many.
bool Reader::CountKept(std::size_t offset) {
  if (kept_values_ < max_kept_values_) {
    ++kept_values_;
    return true;
  }
  fault_ = MakeFault(offset, JsonExpected::kValue,
                     "more than " + std::to_string(max_kept_values_) + " values to keep");
  return false;
}

bool Reader::Open(bool is_array, Slot slot) {
  const std::size_t offset = lexer_.start();
  if (frames_.size() >= kMaxJsonDepth) {
    fault_ = MakeFault(offset, JsonExpected::kValue,
                       "document nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return false;
  }
  JsonValue* node = nullptr;
  if (slot.kept) {
    if (frames_.size() >= kMaxKeptJsonDepth) {
      fault_ = MakeFault(offset, JsonExpected::kValue,
                         "value nested deeper than " + std::to_string(kMaxKeptJsonDepth) + " levels");
      return false;
    }
    if (!CountKept(offset)) return false;
    JsonValue v;
    v.kind = is_array ? JsonValue::Kind::kArray : JsonValue::Kind::kObject;
    Add(std::move(v), &node);
  }
  frames_.push_back(Frame{is_array, node, slot.shape});
  return true;
}

// Expects the current token to be a member's key and reads it and the colon;
// `slot` then says where the member's value goes.
bool Reader::ReadKey(Slot& slot) {
  if (token_ != JsonToken::kString) return Fault(JsonExpected::kObjectKey);
  const Frame& object = frames_.back();
  slot = {false, nullptr};
  if (object.node != nullptr) {
    const std::string_view key = lexer_.string_value();
    if (object.shape == nullptr) {
      slot = {true, nullptr};
    } else if (const JsonShape::Member* member = object.shape->Find(key)) {
      slot = {true, member->shape};
    }
    if (slot.kept) pending_key_.assign(key);
  }
  if (Next() != JsonToken::kNameSeparator) return Fault(JsonExpected::kObjectSeparator);
  return true;
}

// Reads the scalar that the current token holds; false on a fault.
bool Reader::ReadScalar(Slot slot) {
  switch (token_) {
    case JsonToken::kNull:
    case JsonToken::kTrue:
    case JsonToken::kFalse:
    case JsonToken::kString:
    case JsonToken::kNumber:
      break;
    default:  // a malformed token, or one that cannot start a value
      return Fault(JsonExpected::kValue);
  }
  if (!slot.kept) return true;
  JsonValue v;
  if (token_ == JsonToken::kTrue || token_ == JsonToken::kFalse) {
    v.kind = JsonValue::Kind::kBoolean;
    v.boolean = token_ == JsonToken::kTrue;
  } else if (token_ == JsonToken::kString) {
    v.kind = JsonValue::Kind::kString;
    v.string.assign(lexer_.string_value());
  } else if (token_ == JsonToken::kNumber) {
    // Well-formed whatever its size, a number beyond the double range only
    // matters here, where it is kept.
    v.kind = JsonValue::Kind::kNumber;
    if (!ConvertNumber(lexer_.token_text(), lexer_.number_form(), v)) {
      fault_ = MakeFault(lexer_.start(), JsonExpected::kNumberInDoubleRange,
                         "number overflow parsing " + Quote(lexer_.token_text()));
      return false;
    }
    v.number_text.assign(lexer_.token_text());
  }
  if (!CountKept(lexer_.start())) return false;
  Add(std::move(v));
  return true;
}

bool Reader::Read() {
  Next();
  Slot slot{true, root_shape_};
  // Set once a container has closed: its parent decides what comes next.
  bool value_done = false;
  while (true) {
    if (!value_done) {
      if (token_ == JsonToken::kBeginObject) {
        if (!Open(false, slot)) return false;
        if (Next() == JsonToken::kEndObject) {
          Close();
        } else {
          if (!ReadKey(slot)) return false;
          Next();
          continue;
        }
      } else if (token_ == JsonToken::kBeginArray) {
        if (!Open(true, slot)) return false;
        if (Next() == JsonToken::kEndArray) {
          Close();
        } else {
          slot = ElementSlot();
          continue;
        }
      } else if (!ReadScalar(slot)) {
        return false;
      }
    }
    value_done = false;
    if (frames_.empty()) break;
    if (frames_.back().is_array) {
      if (Next() == JsonToken::kValueSeparator) {
        Next();
        slot = ElementSlot();
        continue;
      }
      if (token_ != JsonToken::kEndArray) return Fault(JsonExpected::kCommaOrBracket);
    } else {
      if (Next() == JsonToken::kValueSeparator) {
        Next();
        if (!ReadKey(slot)) return false;
        Next();
        continue;
      }
      if (token_ != JsonToken::kEndObject) return Fault(JsonExpected::kCommaOrBrace);
    }
    Close();
    value_done = true;
  }
  if (Next() != JsonToken::kEndOfInput) return Fault(JsonExpected::kEndOfInput);
  return true;
}

// Returns how many bytes the current token's fault counts as read: up to
// the byte that broke a malformed token, up to the end of any other token,
// or one past the end of the input.
std::size_t Reader::BytesRead() const {
  if (token_ == JsonToken::kMalformed) return lexer_.fault_position();
  if (token_ == JsonToken::kEndOfInput) return text_.size() + 1;
  return lexer_.end();
}

// Returns "parse error at line L, column C: " for a fault after `read`
// bytes, both counted from the text itself. The column counts the bytes read
// on line L, except that a fault just after a number that a line feed ends
// gives column 0 (with the number's own line), the way syntax errors have
// always placed it.
std::string Reader::LineAndColumn(std::size_t read) const {
  const std::string_view before = text_.substr(0, std::min(read, text_.size()));
  const std::size_t line_start = before.rfind('\n') + 1;  // 0 without a line feed
  std::size_t column = read - line_start;
  if (token_ == JsonToken::kNumber && read < text_.size() && text_[read] == '\n') column = 0;
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": ";
}

// Words the fault of the current token, which does not fit where `expected`
// should be: see ParseJson.
bool Reader::Fault(JsonExpected expected) {
  const ExpectedWords& words = WordsFor(expected);
  // A malformed token where a value should be is its own account.
  const bool says_wanted = token_ != JsonToken::kMalformed || expected != JsonExpected::kValue;
  const std::size_t read = BytesRead();
  std::string detail = LineAndColumn(read);
  detail += "syntax error while parsing ";
  detail += words.parsing;
  if (token_ == JsonToken::kMalformed) {
    detail += " - ";
    detail += lexer_.fault();
    detail += "; last read: ";
    detail += Quote(lexer_.LastRead(read));
  } else {
    detail += " - unexpected ";
    detail += JsonTokenName(token_);
  }
  if (says_wanted) {
    detail += "; expected ";
    detail += words.wanted;
  }
  // A malformed token is placed at the byte that broke it, a misplaced one
  // at its start.
  std::size_t offset = token_ == JsonToken::kMalformed ? read - 1 : lexer_.start();
  const bool at_end = read > text_.size();
  if (at_end) offset = text_.size();
  fault_ = MakeFault(offset, expected, std::move(detail), at_end);
  return false;
}

}  // namespace

std::string_view KindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBoolean:
      return "boolean";
    case JsonValue::Kind::kNumber:
      return "number";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "array";
    case JsonValue::Kind::kObject:
      return "object";
  }
  return "value";
}

std::string_view ExpectedSituation(JsonExpected expected) {
  return WordsFor(expected).situation;
}

const JsonShape::Member* JsonShape::Find(std::string_view key) const {
  for (const Member& member : members) {
    if (EqualIgnoringAsciiCase(member.key, key)) return &member;
  }
  return nullptr;
}

std::string JsonSyntaxFault::message() const {
  std::string text = "syntax error at byte " + std::to_string(byte_offset);
  if (at_end_of_input) text += " (end of input)";
  return text + ": " + detail;
}

std::expected<JsonValue, JsonSyntaxFault> ParseJson(std::string_view text, const JsonShape* shape,
                                                    std::size_t max_kept_values) {
  if (text.starts_with(kUtf8ByteOrderMark)) {
    return std::unexpected(
        MakeFault(0, JsonExpected::kValue, "byte-order mark before the document"));
  }
  Reader reader(text, shape, max_kept_values);
  if (!reader.Read()) return std::unexpected(std::move(reader.fault()));
  return std::move(reader.root());
}

}  // namespace tarnvik
