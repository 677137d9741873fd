// The JSON writer: compact output, escapes safe for embedding in HTML, and
// numbers in the shortest round-trip form.
#ifndef TARNVIK_JSON_JSON_WRITER_H_
#define TARNVIK_JSON_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_tree.h"

namespace tarnvik {

// Writes a text as a JSON string with the escapes of the writing rules
// (HTML characters and U+2028/U+2029 escaped, invalid UTF-8 as \ufffd).
void AppendJsonString(std::string_view text, std::string& out);

// Writes a double in the shortest form that reads back as the same value,
// in plain notation from 1e-6 up to below 1e21 and exponent notation outside
// ("1e+21", "1e-7"). A NaN or an infinity, which JSON cannot hold, is written
// as null.
void AppendJsonNumber(double value, std::string& out);

// Writes a value as it is held: objects' members in their order, every
// number from its double (AppendJsonNumber).
void AppendJsonValue(const JsonValue& value, std::string& out);

// Writes the members of one object in the order they are given, putting the
// commas between them; keys are written as given, so they must need no
// escape.
class JsonObjectWriter {
 public:
  // Writes the opening brace.
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  // Writes the closing brace.
  void Close() { out_ += '}'; }

  void Text(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(value, out_);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  void Integer(std::string_view key, std::int64_t value) {
    Key(key);
    out_ += std::to_string(value);
  }
  void Value(std::string_view key, const JsonValue& value) {
    Key(key);
    AppendJsonValue(value, out_);
  }

 private:
  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace tarnvik

#endif  // TARNVIK_JSON_JSON_WRITER_H_
