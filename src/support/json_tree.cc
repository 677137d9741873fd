#include "support/json_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ascii.h"
#include "support/quote.h"

namespace tarnvik {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The fault texts, contexts and byte offsets below are read out of nlohmann's
// own words: the "[json.exception.<kind>.<id>] " tag of its messages, its
// "while parsing X - " and "- unexpected <token>" phrases, its error ids (101
// for syntax, 406 for a number beyond the double range) and its lexer's
// position, one past the last byte read. The test
// ParseJsonTest.WordsFaultsAsTheJsonLibraryDoes pins each of them, so that a
// library that words its faults differently fails a test, not a user.

// Drops the "[json.exception.parse_error.101] " tag from a reader message.
std::string StripTag(std::string_view message) {
  if (message.starts_with("[json.exception.")) {
    std::size_t end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

// Names what the reader expected, from the "while parsing X" part of its
// message. After a value inside a container it says "array" or "object",
// meaning that a separator or the closing bracket had to follow.
std::string ContextOf(std::string_view detail) {
  if (detail.ends_with("; expected end of input")) return "end of input";
  constexpr std::string_view kWhile = "while parsing ";
  std::size_t start = detail.find(kWhile);
  if (start == std::string_view::npos) return "value";
  start += kWhile.size();
  std::size_t end = detail.find(" - ", start);
  std::string_view context = detail.substr(start, end - start);
  if (context == "array") return "',' or ']'";
  if (context == "object") return "',' or '}'";
  return std::string(context);
}

// Returns how many bytes before the reader's position the offending token
// starts. A malformed token is reported at the byte that broke it; an out of
// place token is reported whole. The lexer's own copy of the token is exact
// only for strings and numbers, so the others are sized by their name.
std::size_t OffendingTokenLength(std::string_view detail,
                                 const std::string& last_token) {
  constexpr std::string_view kUnexpected = "- unexpected ";
  // The last token read, which the text shows after this, is the input's.
  detail = detail.substr(0, detail.find("; last read: "));
  std::size_t start = detail.find(kUnexpected);
  if (start == std::string_view::npos) return 1;
  std::string_view token = detail.substr(start + kUnexpected.size());
  if (token.starts_with('\'')) return 1;
  if (token.starts_with("true literal")) return 4;
  if (token.starts_with("null literal")) return 4;
  if (token.starts_with("false literal")) return 5;
  return last_token.size();
}

// Turns a fault the reader met at `position` of `text`, just after
// `last_token`, into a JsonSyntaxError.
JsonSyntaxError TranslateFault(std::string_view text, std::size_t position,
                               const std::string& last_token,
                               const nlohmann::detail::exception& fault) {
  JsonSyntaxError error;
  error.detail = StripTag(fault.what());
  bool overflow = fault.id == 406;  // a number beyond the double range
  error.context = overflow ? "number in the double range" : ContextOf(error.detail);
  std::size_t length = overflow ? last_token.size()
                                : OffendingTokenLength(error.detail, last_token);
  error.at_end_of_input = position > text.size();
  if (error.at_end_of_input) {
    error.byte_offset = text.size();
  } else {
    error.byte_offset = position >= length ? position - length : 0;
  }
  return error;
}

JsonSyntaxError MakeError(std::size_t offset, std::string context,
                          std::string detail) {
  JsonSyntaxError error;
  error.byte_offset = offset;
  error.context = std::move(context);
  error.detail = std::move(detail);
  return error;
}

// The reader is nlohmann's lexer under a grammar loop of our own, which
// follows its parser token for token and words its faults the same way, but
// which can pass over what it does not keep: that parser stops at a number
// beyond the double range even where nobody would read it. The stack of open
// containers lives on the heap, so no depth reaches the machine stack.
using Adapter = decltype(nlohmann::detail::input_adapter(std::declval<const char*>(),
                                                         std::declval<const char*>()));
using Lexer = nlohmann::detail::lexer<Json, Adapter>;
using Token = Lexer::token_type;

// Builds a JsonValue from the lexer's tokens. Open containers that are kept
// are held as pointers into their parents: a parent's vector grows only after
// its open child is closed, so the pointers stay valid.
class Reader {
 public:
  Reader(std::string_view text, const JsonShape* shape, std::size_t max_kept_values)
      : text_(text),
        lexer_(nlohmann::detail::input_adapter(text.data(), text.data() + text.size())),
        root_shape_(shape),
        max_kept_values_(max_kept_values) {}

  // Reads the whole document; false when it has a fault, then in error().
  bool Read();

  const JsonSyntaxError& error() const { return error_; }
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

  Token Next() { return token_ = lexer_.scan(); }
  Slot NextSlot() const;
  bool ReadScalar();
  bool ReadKey();
  bool Open(bool is_array);
  void Close() { frames_.pop_back(); }
  JsonValue* Add(JsonValue value);
  bool CountKept(std::size_t offset);
  bool Fault(Token expected, const std::string& context);
  std::string_view LastRead() const;

  static JsonValue Number(std::string text, double value) {
    JsonValue v;
    v.kind = JsonValue::Kind::kNumber;
    v.number_text = std::move(text);
    v.number = value;
    return v;
  }

  std::string_view text_;
  Lexer lexer_;
  const JsonShape* root_shape_;
  const std::size_t max_kept_values_;
  std::size_t kept_values_ = 0;
  Token token_ = Token::uninitialized;
  JsonValue root_;
  std::vector<Frame> frames_;
  std::string pending_key_;  // key of the kept object's member being read
  JsonSyntaxError error_;
};

Reader::Slot Reader::NextSlot() const {
  if (frames_.empty()) return {true, root_shape_};
  const Frame& parent = frames_.back();
  if (parent.node == nullptr) return {false, nullptr};
  if (parent.is_array || parent.shape == nullptr) return {true, parent.shape};
  const JsonShape::Member* member = parent.shape->Find(pending_key_);
  if (member == nullptr) return {false, nullptr};
  return {true, member->shape};
}

// Stores a finished value where it goes; returns where it went, or nullptr
// when it is skipped.
JsonValue* Reader::Add(JsonValue value) {
  if (!NextSlot().kept) return nullptr;
  if (frames_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  JsonValue& parent = *frames_.back().node;
  if (parent.kind == JsonValue::Kind::kArray) {
    parent.items.push_back(std::move(value));
    return &parent.items.back();
  }
  parent.members.push_back(JsonMember{std::move(pending_key_), std::move(value)});
  return &parent.members.back().value;
}

// Counts one more kept value, the one at `offset`; false when that is one
// too many.
bool Reader::CountKept(std::size_t offset) {
  if (kept_values_ < max_kept_values_) {
    ++kept_values_;
    return true;
  }
  error_ = MakeError(offset, "value",
                     "more than " + std::to_string(max_kept_values_) + " values to keep");
  return false;
}

bool Reader::Open(bool is_array) {
  const std::size_t offset = lexer_.get_position().chars_read_total - 1;
  if (frames_.size() >= kMaxJsonDepth) {
    error_ = MakeError(offset, "value", "document nested deeper than " +
                                            std::to_string(kMaxJsonDepth) + " levels");
    return false;
  }
  const Slot slot = NextSlot();
  JsonValue* node = nullptr;
  if (slot.kept) {
    if (frames_.size() >= kMaxKeptJsonDepth) {
      error_ = MakeError(offset, "value", "value nested deeper than " +
                                              std::to_string(kMaxKeptJsonDepth) + " levels");
      return false;
    }
    if (!CountKept(offset)) return false;
    JsonValue v;
    v.kind = is_array ? JsonValue::Kind::kArray : JsonValue::Kind::kObject;
    node = Add(std::move(v));
  }
  frames_.push_back(Frame{is_array, node, slot.shape});
  return true;
}

// Expects the current token to be a member's key and reads it and the colon.
bool Reader::ReadKey() {
  if (token_ != Token::value_string) return Fault(Token::value_string, "object key");
  if (frames_.back().node != nullptr) pending_key_ = std::move(lexer_.get_string());
  if (Next() != Token::name_separator) return Fault(Token::name_separator, "object separator");
  return true;
}

// Reads the scalar that the current token holds; false on a fault.
bool Reader::ReadScalar() {
  JsonValue v;
  switch (token_) {
    case Token::literal_null:
      break;
    case Token::literal_true:
    case Token::literal_false:
      v.kind = JsonValue::Kind::kBoolean;
      v.boolean = token_ == Token::literal_true;
      break;
    case Token::value_string:
      v.kind = JsonValue::Kind::kString;
      v.string = std::move(lexer_.get_string());
      break;
    case Token::value_integer: {  // only negative numbers, "-0" among them
      const std::int64_t value = lexer_.get_number_integer();
      v = Number(lexer_.get_string(), value == 0 ? -0.0 : static_cast<double>(value));
      v.is_int64 = true;
      v.integer = value;
      break;
    }
    case Token::value_unsigned: {
      const std::uint64_t value = lexer_.get_number_unsigned();
      v = Number(lexer_.get_string(), static_cast<double>(value));
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
        v.is_int64 = true;
        v.integer = static_cast<std::int64_t>(value);
      }
      break;
    }
    case Token::value_float: {
      const double value = lexer_.get_number_float();
      if (!std::isfinite(value)) {
        // Beyond the double range: well-formed, so it only matters when kept.
        if (!NextSlot().kept) return true;
        const std::string token = lexer_.get_token_string();
        error_ = TranslateFault(
            text_, lexer_.get_position(), token,
            nlohmann::detail::out_of_range::create(
                406, "number overflow parsing " + Quote(LastRead()), nullptr));
        return false;
      }
      v = Number(lexer_.get_string(), value);
      break;
    }
    case Token::parse_error:
      return Fault(Token::uninitialized, "value");
    default:  // a token that cannot start a value
      return Fault(Token::literal_or_value, "value");
  }
  if (NextSlot().kept) {
    const std::size_t end = lexer_.get_position().chars_read_total;
    // The lexer starts its token text afresh only for strings and numbers.
    std::size_t length = lexer_.get_token_string().size();
    if (token_ == Token::literal_null || token_ == Token::literal_true) length = 4;
    if (token_ == Token::literal_false) length = 5;
    if (!CountKept(end >= length ? end - length : 0)) return false;
  }
  Add(std::move(v));
  return true;
}

bool Reader::Read() {
  Next();
  // Set once a container has closed: its parent decides what comes next.
  bool value_done = false;
  while (true) {
    if (!value_done) {
      if (token_ == Token::begin_object) {
        if (!Open(false)) return false;
        if (Next() == Token::end_object) {
          Close();
        } else {
          if (!ReadKey()) return false;
          Next();
          continue;
        }
      } else if (token_ == Token::begin_array) {
        if (!Open(true)) return false;
        if (Next() == Token::end_array) {
          Close();
        } else {
          continue;
        }
      } else if (!ReadScalar()) {
        return false;
      }
    }
    value_done = false;
    if (frames_.empty()) break;
    if (frames_.back().is_array) {
      if (Next() == Token::value_separator) {
        Next();
        continue;
      }
      if (token_ != Token::end_array) return Fault(Token::end_array, "array");
    } else {
      if (Next() == Token::value_separator) {
        Next();
        if (!ReadKey()) return false;
        Next();
        continue;
      }
      if (token_ != Token::end_object) return Fault(Token::end_object, "object");
    }
    Close();
    value_done = true;
  }
  if (Next() != Token::end_of_input) return Fault(Token::end_of_input, "value");
  return true;
}

// Returns the bytes of the input that the lexer's token text stands for: the
// bytes it read since it last began a string or a number, ending where it
// stopped. Its own copy writes each control below the blank as "<U+00XX>"
// and every other byte raw; the input's bytes go to Quote instead, so that
// what reaches a message is escaped and cut by the one rule for shown text.
std::string_view Reader::LastRead() const {
  const std::size_t end = std::min(lexer_.get_position().chars_read_total, text_.size());
  const std::size_t rendered = lexer_.get_token_string().size();
  std::size_t start = end;
  for (std::size_t width = 0; width < rendered && start > 0;) {
    --start;
    width += static_cast<unsigned char>(text_[start]) < 0x20 ? 8 : 1;
  }
  return text_.substr(start, end - start);
}

// Words a fault as nlohmann's parser does, but for the last token read,
// which it shows quoted and cut.
bool Reader::Fault(Token expected, const std::string& context) {
  std::string message = "syntax error while parsing " + context + " - ";
  if (token_ == Token::parse_error) {
    message += std::string(lexer_.get_error_message()) + "; last read: " + Quote(LastRead());
  } else {
    message += std::string("unexpected ") + Lexer::token_type_name(token_);
  }
  if (expected != Token::uninitialized) {
    message += std::string("; expected ") + Lexer::token_type_name(expected);
  }
  const auto position = lexer_.get_position();
  error_ = TranslateFault(text_, position, lexer_.get_token_string(),
                          nlohmann::detail::parse_error::create(101, position, message, nullptr));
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

const JsonShape::Member* JsonShape::Find(std::string_view key) const {
  for (const Member& member : members) {
    if (EqualIgnoringAsciiCase(member.key, key)) return &member;
  }
  return nullptr;
}

std::expected<JsonValue, JsonSyntaxError> ParseJson(std::string_view text,
                                                    const JsonShape* shape,
                                                    std::size_t max_kept_values) {
  // The lexer would skip a byte-order mark silently; our inputs must not
  // carry one.
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected(
        MakeError(0, "value", "byte-order mark before the document"));
  }
  Reader reader(text, shape, max_kept_values);
  if (!reader.Read()) return std::unexpected(reader.error());
  return std::move(reader.root());
}

std::string DescribeSyntaxError(const JsonSyntaxError& error) {
  std::string text = "syntax error at byte " + std::to_string(error.byte_offset);
  if (error.at_end_of_input) text += " (end of input)";
  text += ": ";
  text += error.detail;
  return text;
}

}  // namespace tarnvik
