/*
 * Turns a JSON tree, or a single string or double, into compact JSON text appended to the caller's
 * buffer, which is never cleared. AppendJsonValue recurses one call level per nested array or
 * object and hands strings, object keys and numbers to the two other public writers. A number
 * passes through std::to_chars for its shortest digits, and AppendDecimal then places the decimal
 * point or exponent.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "json/json_tree.h"
#include "text/ascii.h"
#include "text/utf8.h"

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
  if (c >= 0x20 && c != '<' && c != '>' && c != '&') return false;
  out += "\\u00";
  AppendHex(c, 2, out);
  return true;
}


// Lays out significant digits d1 d2 ... dk whose value is 0.d1d2...dk times
// ten to the power `point`: plain from 1e-6 up to below 1e21, else as
// d1.d2...dke±x with no leading zeros in the exponent.
void AppendDecimal(const std::string& digits, int point, std::string& out) {
  int count = static_cast<int>(digits.size());
  // With digits "15", point 3 gives 150, point 1 gives 1.5 and point -2 gives 0.0015; digit "1"
  // with point -6 gives 1e-7.
  if (count <= point && point <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (0 < point && point <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += point - 1 < 0 ? "e-" : "e+";
    out += std::to_string(point - 1 < 0 ? 1 - point : point - 1);
  }
}

}  // namespace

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
    // Width 0 marks invalid UTF-8. Skipping a single byte keeps the loop advancing and lets
    // decoding resume at the very next byte.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view sequence = text.substr(i, length);
    // Both characters may stand raw in JSON, but JavaScript before ES2019 ends a line at them
    // inside a string literal.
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
  // Must come first: to_chars would write "inf" or "nan", which have no exponent to split off
  // below.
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
  // Negative zero keeps its sign here and comes out as "-0".
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but no plus, and would leave the exponent at 0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(),
                  exponent_text.data() + exponent_text.size(), exponent);
  // The digits move behind the point, so the power grows by one: 150 is "1.5e+02", giving digits
  // "15" and point 3.
  AppendDecimal(digits, exponent + 1, out);
}

void AppendJsonValue(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::kNull:
      out += "null";
      return;
    case JsonValue::Kind::kBoolean:
      out += value.boolean ? "true" : "false";
      return;
    case JsonValue::Kind::kNumber:
      // Whole numbers beyond 2^53 may change: 9007199254740993 is written as 9007199254740992.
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
        AppendJsonValue(item, out);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::kObject: {
      out += '{';
      bool first = true;
      // Duplicate keys are written as often as the tree holds them.
      for (const auto& [key, member] : value.members) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(key, out);
        out += ':';
        AppendJsonValue(member, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace tarnvik
