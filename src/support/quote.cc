/*
 * Turns text into a quoted literal in one pass: each step decodes one character, then copies it,
 * puts a backslash before it or writes an escape. Bytes that fail to decode are handled first,
 * since they have no code point to classify.
 */
#include "support/quote.h"

#include <cstddef>

#include <utf8proc.h>

#include "support/ascii.h"
#include "support/utf8.h"

namespace tarnvik {
namespace {

// Letters, marks, numbers, punctuation and symbols, plus the ASCII blank.
bool IsPrintable(char32_t code_point) {
  if (code_point == U' ') return true;
  const utf8proc_category_t category =
      utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void AppendEscaped(std::string& out, char32_t code_point) {
  switch (code_point) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (code_point < U' ') {
    out += "\\x";
    AppendHex(code_point, 2, out);
  } else if (code_point < 0x10000) {
    out += "\\u";
    AppendHex(code_point, 4, out);
  } else {
    out += "\\U";
    AppendHex(code_point, 8, out);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (c.width == 0) {
      // A byte that begins no valid sequence stands for itself alone.
      out += "\\x";
      AppendHex(static_cast<unsigned char>(text[at]), 2, out);
      // Advances by one byte, as adding the zero width would keep the loop here forever.
      ++at;
      continue;
    }
    if (c.code_point == U'"' || c.code_point == U'\\') {
      out += '\\';
      out += static_cast<char>(c.code_point);
    } else if (IsPrintable(c.code_point)) {
      out.append(text.substr(at, c.width));
    } else {
      AppendEscaped(out, c.code_point);
    }
    at += c.width;
  }
  out += '"';
  return out;
}

}  // namespace tarnvik
