#include "support/json_tree.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnvik {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds a JsonValue from the parser's events. Open containers are kept as
// pointers into their parents: a parent's vector grows only after its open
// child is closed, so the pointers stay valid.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  bool null() { return Add(JsonValue{}); }

  bool boolean(bool value) {
    JsonValue v;
    v.kind = JsonValue::Kind::kBoolean;
    v.boolean = value;
    return Add(std::move(v));
  }

  // The reader sends every non-negative whole number as unsigned and every
  // negative one as signed, so a signed zero was written "-0".
  bool number_integer(Json::number_integer_t value) {
    JsonValue v = Number(value == 0 ? "-0" : std::to_string(value),
                         value == 0 ? -0.0 : static_cast<double>(value));
    v.is_int64 = true;
    v.integer = value;
    return Add(std::move(v));
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    JsonValue v = Number(std::to_string(value), static_cast<double>(value));
    if (value <= static_cast<Json::number_unsigned_t>(INT64_MAX)) {
      v.is_int64 = true;
      v.integer = static_cast<std::int64_t>(value);
    }
    return Add(std::move(v));
  }

  bool number_float(Json::number_float_t value, const std::string& raw) {
    return Add(Number(raw, value));
  }

  bool string(std::string& value) {
    JsonValue v;
    v.kind = JsonValue::Kind::kString;
    v.string = std::move(value);
    return Add(std::move(v));
  }

  bool binary(Json::binary_t&) { return false; }  // never sent for JSON text

  bool start_object(std::size_t) { return Open(JsonValue::Kind::kObject); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonValue::Kind::kArray); }
  bool end_array() { return Close(); }

  bool key(std::string& name) {
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& fault) {
    error_ = TranslateFault(position, last_token, fault);
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const JsonSyntaxError& error() const { return error_; }
  JsonValue& root() { return root_; }

 private:
  static JsonValue Number(std::string text, double value) {
    JsonValue v;
    v.kind = JsonValue::Kind::kNumber;
    v.number_text = std::move(text);
    v.number = value;
    return v;
  }

  // Stores a finished value in the open container, or as the root.
  JsonValue* Place(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& parent = *open_.back();
    if (parent.kind == JsonValue::Kind::kArray) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    parent.members.push_back(JsonMember{std::move(pending_key_), std::move(value)});
    return &parent.members.back().value;
  }

  bool Add(JsonValue value) {
    Place(std::move(value));
    return true;
  }

  bool Open(JsonValue::Kind kind) {
    if (open_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    JsonValue v;
    v.kind = kind;
    open_.push_back(Place(std::move(v)));
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  JsonSyntaxError TranslateFault(std::size_t position,
                                 const std::string& last_token,
                                 const nlohmann::detail::exception& fault) const;

  std::string_view text_;
  JsonValue root_;
  std::vector<JsonValue*> open_;
  std::string pending_key_;
  bool too_deep_ = false;
  JsonSyntaxError error_;
};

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
  if (detail.find("; expected end of input") != std::string_view::npos) {
    return "end of input";
  }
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
  std::size_t start = detail.find(kUnexpected);
  if (start == std::string_view::npos) return 1;
  std::string_view token = detail.substr(start + kUnexpected.size());
  if (token.starts_with('\'')) return 1;
  if (token.starts_with("true literal")) return 4;
  if (token.starts_with("null literal")) return 4;
  if (token.starts_with("false literal")) return 5;
  return last_token.size();
}

JsonSyntaxError TreeBuilder::TranslateFault(
    std::size_t position, const std::string& last_token,
    const nlohmann::detail::exception& fault) const {
  JsonSyntaxError error;
  error.detail = StripTag(fault.what());
  bool overflow = fault.id == 406;  // a number beyond the double range
  error.context = overflow ? "number in the double range" : ContextOf(error.detail);
  std::size_t length = overflow ? last_token.size()
                                : OffendingTokenLength(error.detail, last_token);
  error.at_end_of_input = position > text_.size();
  if (error.at_end_of_input) {
    error.byte_offset = text_.size();
  } else {
    error.byte_offset = position >= length ? position - length : 0;
  }
  return error;
}

// Finds the opening bracket that starts nesting level `depth` + 1, skipping
// the contents of strings. Only called on text the reader has accepted up to
// that bracket.
std::size_t FindTooDeepBracket(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++level > depth) return i;
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return text.size();
}

JsonSyntaxError MakeError(std::size_t offset, std::string context,
                          std::string detail) {
  JsonSyntaxError error;
  error.byte_offset = offset;
  error.context = std::move(context);
  error.detail = std::move(detail);
  return error;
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

std::expected<JsonValue, JsonSyntaxError> ParseJson(std::string_view text) {
  // The reader would skip a byte-order mark silently; our inputs must not
  // carry one.
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected(
        MakeError(0, "value", "byte-order mark before the document"));
  }
  TreeBuilder builder(text);
  const char* begin = text.data();
  bool ok = Json::sax_parse(begin, begin + text.size(), &builder,
                            Json::input_format_t::json, /*strict=*/true);
  if (ok) return std::move(builder.root());
  if (builder.too_deep()) {
    return std::unexpected(MakeError(
        FindTooDeepBracket(text, kMaxJsonDepth), "value",
        "document nested deeper than " + std::to_string(kMaxJsonDepth) +
            " levels"));
  }
  return std::unexpected(builder.error());
}

std::string DescribeSyntaxError(const JsonSyntaxError& error) {
  std::string text = "syntax error at byte " + std::to_string(error.byte_offset);
  if (error.at_end_of_input) text += " (end of input)";
  text += ": ";
  text += error.detail;
  return text;
}

}  // namespace tarnvik
