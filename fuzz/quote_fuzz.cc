// Fuzzes the quoting of texts for messages. Quote's output must read back as
// its input through a strict unquoter, hold only valid UTF-8 without control
// characters, and use each escape only for what it is meant for: \xhh for a
// control below the blank that has no letter escape or for a byte that is not
// part of valid UTF-8, \uhhhh and \Uhhhhhhhh for other unprintable characters.
// Cut at a limit below the input's length, it must show the longest start of
// the input that ends on a character boundary within the limit, quoted by the
// same rules, then the mark with the input's length. QuoteUnlessPlain must
// leave only short printable ASCII bare and quote everything else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <utf8proc.h>

#include "fuzz_check.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace tarnvik::fuzz {
namespace {

bool IsPrintable(char32_t code_point) {
  if (code_point == U' ') return true;
  utf8proc_category_t category =
      utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

std::optional<std::uint32_t> LowerHex(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// The control a letter escape stands for, or nullopt for another letter.
std::optional<char> LetterEscape(char letter) {
  switch (letter) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return std::nullopt;
  }
}

bool HasLetterEscape(std::uint32_t byte) {
  for (char letter : std::string_view("abfnrtv")) {
    if (static_cast<std::uint32_t>(*LetterEscape(letter)) == byte) return true;
  }
  return false;
}

// Reads a quoted text back, checking every escape and every character left
// as it is. `stray_bytes` receives the offsets in the result of the bytes
// written as \xhh with hh of 0x80 or more, which must not begin a valid
// UTF-8 sequence where they stand in the input.
std::string Unquote(std::string_view quoted, std::vector<std::size_t>& stray_bytes) {
  Require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
          "the output is enclosed in double quotes", quoted);
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body[at] != '\\') {
      Utf8Char c = DecodeUtf8(body, at);
      Require(c.width != 0, "the output is valid UTF-8", quoted);
      Require(c.code_point != U'"', "a double quote inside is escaped", quoted);
      Require(IsPrintable(c.code_point), "a character left as it is is printable", quoted);
      out.append(body.substr(at, c.width));
      at += c.width;
      continue;
    }
    Require(at + 1 < body.size(), "a backslash starts an escape", quoted);
    char kind = body[at + 1];
    at += 2;
    if (kind == '"' || kind == '\\') {
      out += kind;
      continue;
    }
    if (std::optional<char> control = LetterEscape(kind)) {
      out += *control;
      continue;
    }
    std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    Require(digits != 0, "an escape is one of \\\" \\\\ \\a \\b \\f \\n \\r \\t \\v \\x \\u \\U",
            quoted);
    Require(at + digits <= body.size(), "an escape has all its hex digits", quoted);
    std::optional<std::uint32_t> value = LowerHex(body.substr(at, digits));
    Require(value.has_value(), "escapes use lowercase hex digits", quoted);
    at += digits;
    if (kind == 'x') {
      Require(*value < 0x20 || *value >= 0x80,
              "\\x stands for a control below the blank or a stray byte", quoted);
      Require(!HasLetterEscape(*value), "a control with a letter escape uses it", quoted);
      if (*value >= 0x80) stray_bytes.push_back(out.size());
      out += static_cast<char>(*value);
      continue;
    }
    Require(*value >= 0x7f, "\\u stands for no character below DEL", quoted);
    Require(kind == 'u' ? *value < 0x10000 : *value >= 0x10000,
            "\\u is for up to U+FFFF and \\U for beyond", quoted);
    Require(*value <= 0x10ffff && (*value < 0xd800 || *value > 0xdfff),
            "\\u and \\U stand for Unicode scalar values", quoted);
    Require(!IsPrintable(*value), "a printable character is not escaped", quoted);
    AppendUtf8(*value, out);
  }
  return out;
}

// Checks that the input's bytes written as \xhh above 0x7f begin no valid
// UTF-8 sequence where they stand in the input.
void RequireStrayBytesInvalid(std::string_view input, const std::vector<std::size_t>& stray_bytes,
                              std::string_view quoted) {
  for (std::size_t offset : stray_bytes) {
    Require(tarnvik::DecodeUtf8(input, offset).width == 0,
            "\\x is used only for a byte that begins no valid UTF-8 sequence", quoted);
  }
}

void CheckCut(std::string_view input, std::size_t limit) {
  const std::string cut = tarnvik::Quote(input, limit);
  const std::string mark = "... (" + std::to_string(input.size()) + " bytes in all)";
  Require(cut.ends_with(mark), "a cut text ends with the mark of the whole length", cut);
  std::vector<std::size_t> stray_bytes;
  const std::string shown =
      Unquote(std::string_view(cut).substr(0, cut.size() - mark.size()), stray_bytes);
  Require(input.starts_with(shown), "a cut text shows the start of the input", cut);
  Require(shown.size() <= limit, "a cut text shows no more than the limit", cut);
  const std::size_t next = std::max<std::size_t>(DecodeUtf8(input, shown.size()).width, 1);
  Require(shown.size() + next > limit, "a cut text shows every character within the limit", cut);
  RequireStrayBytesInvalid(input, stray_bytes, cut);
}

}  // namespace
}  // namespace tarnvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnvik::fuzz;
  std::string_view input = AsText(data, size);
  std::string quoted = tarnvik::Quote(input, input.size());
  std::vector<std::size_t> stray_bytes;
  std::string unquoted = Unquote(quoted, stray_bytes);
  Require(unquoted == input, "the output unquotes to the input", quoted);
  RequireStrayBytesInvalid(input, stray_bytes, quoted);

  // The first byte picks a limit below the input's length.
  if (!input.empty()) CheckCut(input, static_cast<unsigned char>(input[0]) % input.size());

  const std::string shown = tarnvik::QuoteUnlessPlain(input);
  if (shown != input) {
    Require(shown == tarnvik::Quote(input), "a text shown otherwise than bare is quoted", shown);
  } else {
    Require(input.size() <= tarnvik::kShownTextLimit && !input.starts_with('"') &&
                std::all_of(input.begin(), input.end(),
                            [](char c) { return c >= ' ' && c <= '~'; }),
            "only short printable ASCII not beginning with a quote is shown bare", shown);
  }
  return 0;
}
