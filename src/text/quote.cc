/*
 * Turns arbitrary bytes into bounded text for messages. The text is first cut on a character
 * boundary, then walked one decoded character at a time, each either copied, backslashed or
 * written as a numeric escape. A short plain text can skip all that and come back bare.
 */
#include "text/quote.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include <utf8proc.h>

#include "text/ascii.h"
#include "text/utf8.h"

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

// The length of the longest prefix of `text` that ends on a character
// boundary and holds at most `limit` bytes.
std::size_t CutLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t at = 0;
  while (at < text.size()) {
    // An invalid byte decodes with width 0 and counts as 1 here, or the loop would never advance.
    // With limit 4, three letters and a three-byte character stop at 3, since 3 + 3 exceeds 4.
    const std::size_t width = std::max<std::size_t>(DecodeUtf8(text, at).width, 1);
    if (at + width > limit) break;
    at += width;
  }
  return at;
}

}  // namespace

std::string Quote(std::string_view text, std::size_t limit) {
  const std::string_view shown = text.substr(0, CutLength(text, limit));
  std::string out;
  out.reserve(shown.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < shown.size();) {
    const Utf8Char c = DecodeUtf8(shown, at);
    if (c.width == 0) {
      // A byte that begins no valid sequence stands for itself alone.
      out += "\\x";
      AppendHex(static_cast<unsigned char>(shown[at]), 2, out);
      ++at;
      continue;
    }
    // Both are printable, so this test has to come before IsPrintable.
    if (c.code_point == U'"' || c.code_point == U'\\') {
      out += '\\';
      out += static_cast<char>(c.code_point);
    } else if (IsPrintable(c.code_point)) {
      out.append(shown.substr(at, c.width));
    } else {
      AppendEscaped(out, c.code_point);
    }
    at += c.width;
  }
  out += '"';
  if (shown.size() < text.size()) {
    out += "... (" + std::to_string(text.size()) + " bytes in all)";
  }
  return out;
}

std::string QuoteUnlessPlain(std::string_view text, std::size_t limit) {
  // A bare text with a leading quote would look like the output of Quote.
  const bool plain = text.size() <= limit && !text.starts_with('"') &&
                     std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= ' ' && c <= '~'; });
  if (plain) return std::string(text);
  return Quote(text, limit);
}

}  // namespace tarnvik
