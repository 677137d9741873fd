/*
 * Writes a zone record as compact JSON, appending every piece to one output string.
 * EncodeZoneRecord drives an ObjectWriter, which places the commas and hands strings and nested
 * values to the append functions. Nested values are written recursively, and their strings and
 * numbers go through the same AppendJsonString and AppendJsonNumber that other callers can use
 * directly.
 */
#include "records/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "support/ascii.h"
#include "support/json_tree.h"
#include "support/utf8.h"

namespace tarnvik {

namespace {

// Writes the escape for an ASCII byte, or returns false when it stands as is.
bool AppendAsciiEscape(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      break;
  }
  // Control bytes have no raw form in a JSON string. '<', '>' and '&' are legal there but are
  // escaped too, which keeps the text inert if it is placed inside HTML.
  if (c >= 0x20 && c != '<' && c != '>' && c != '&') return false;
  out += "\\u00";
  AppendHex(c, 2, out);
  return true;
}

// Writes a value as it is held: objects' members in their order, every
// number from its double.
void AppendValue(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::kNull:
      out += "null";
      return;
    case JsonValue::Kind::kBoolean:
      out += value.boolean ? "true" : "false";
      return;
    case JsonValue::Kind::kNumber:
      AppendJsonNumber(value.number, out);
      return;
    case JsonValue::Kind::kString:
      AppendJsonString(value.string, out);
      return;
    case JsonValue::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : value.items) {
        if (!first) out += ',';
        first = false;
        AppendValue(item, out);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.members) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(key, out);
        out += ':';
        AppendValue(member, out);
      }
      out += '}';
      return;
    }
  }
}

// Writes the members of one object, putting the commas between them.
class ObjectWriter {
 public:
  // The opening brace is written here, but the closing one only by Close, which must be called
  // once after the last member.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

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
    AppendValue(value, out_);
  }

 private:
  // Writes the key without escaping it, so callers must pass keys that need none, such as the
  // literals in EncodeZoneRecord.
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

// Treats a held JSON null like an absent value, so neither one produces a member.
bool HasValue(const RecordJson& value) {
  return value.has_value() && value->kind != JsonValue::Kind::kNull;
}

// Lays out significant digits d1 d2 ... dk whose value is 0.d1d2...dk times
// ten to the power `point`: plain from 1e-6 up to below 1e21, else as
// d1.d2...dke±x with no leading zeros in the exponent.
void AppendDecimal(const std::string& digits, int point, std::string& out) {
  int count = static_cast<int>(digits.size());
  // All digits lie before the point, and zeros fill the gap: "12" with point 4 gives 1200.
  if (count <= point && point <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (0 < point && point <= 21) {
    // The point falls inside the digits: "15" with point 1 gives 1.5.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    // The value is below 1, so zeros go between the point and the digits: "5" with point -2 gives
    // 0.005.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    // The exponent is one less than `point`, since one digit now stands before the decimal point:
    // "1" with point 22 gives 1e+21, and with point -6 gives 1e-7.
    out += point - 1 < 0 ? "e-" : "e+";
    out += std::to_string(point - 1 < 0 ? 1 - point : point - 1);
  }
}

}  // namespace

// Appends the text quoted and escaped, copying well-formed multi-byte sequences through unchanged
// except for the two separators below.
void AppendJsonString(std::string_view text, std::string& out) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!AppendAsciiEscape(c, out)) out += text[i];
      ++i;
      continue;
    }
    std::size_t length = DecodeUtf8(text, i).width;
    // Only one byte is skipped, so decoding resumes at the next one and each undecodable byte gets
    // its own replacement character.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view sequence = text.substr(i, length);
    // U+2028 and U+2029 are legal in JSON, but older JavaScript takes them as line ends inside a
    // string literal.
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out += '"';
}

void AppendJsonNumber(double value, std::string& out) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The scientific form gives the shortest digits that read back as the
  // value; they are then laid out as ECMAScript lays out a number.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // std::from_chars accepts a leading '-' but not a '+'.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(),
                  exponent_text.data() + exponent_text.size(), exponent);
  // The digits were read as d.ddd, while AppendDecimal expects 0.dddd, hence the added one: 150
  // arrives as "1.5e+02", becomes "15" with point 3, and is written as 150. Zero arrives as
  // "0e+00" and is written as 0.
  AppendDecimal(digits, exponent + 1, out);
}

// Members come out in a fixed order. Empty texts, a zero ttl and false proxiable or locked flags
// are left out, while proxied, both timestamps and priority are written whatever they hold, so a
// reader sees proxied false or priority 0 explicitly.
std::string EncodeZoneRecord(const ZoneRecord& record) {
  std::string out;
  ObjectWriter object(out);
  if (!record.id.empty()) object.Text("id", record.id);
  if (!record.type.empty()) object.Text("type", record.type);
  if (!record.name.empty()) object.Text("name", record.name);
  if (!record.content.empty()) object.Text("content", record.content);
  if (record.proxiable) object.Bool("proxiable", true);
  object.Bool("proxied", record.proxied);
  if (record.ttl != 0) object.Integer("ttl", record.ttl);
  if (record.locked) object.Bool("locked", true);
  if (!record.zone_id.empty()) object.Text("zone_id", record.zone_id);
  if (!record.zone_name.empty()) object.Text("zone_name", record.zone_name);
  object.Text("created_on", FormatTimestamp(record.created_on));
  object.Text("modified_on", FormatTimestamp(record.modified_on));
  if (HasValue(record.data)) object.Value("data", *record.data);
  if (HasValue(record.meta)) object.Value("meta", *record.meta);
  object.Integer("priority", record.priority);
  object.Close();
  return out;
}

}  // namespace tarnvik
