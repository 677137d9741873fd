#include "json/json_lexer.h"

#include <array>
#include <string>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tarnvik {

namespace {

// Bytes that stand for themselves in a string: printable ASCII but for the
// quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up stay false, which stops ScanString's fast loop and sends them to ScanUtf8.
  // 0x7F counts as plain, since JSON requires escapes only below 0x20.
  for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

// A control character's abbreviation, for the fault of one written raw in a
// string.
constexpr std::string_view kControlNames[0x20] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

std::string_view JsonTokenName(JsonToken token) {
  switch (token) {
    case JsonToken::kBeginArray: return "'['";
    case JsonToken::kEndArray: return "']'";
    case JsonToken::kBeginObject: return "'{'";
    case JsonToken::kEndObject: return "'}'";
    case JsonToken::kNameSeparator: return "':'";
    case JsonToken::kValueSeparator: return "','";
    case JsonToken::kTrue: return "true literal";
    case JsonToken::kFalse: return "false literal";
    case JsonToken::kNull: return "null literal";
    case JsonToken::kString: return "string literal";
    case JsonToken::kNumber: return "number literal";
    case JsonToken::kEndOfInput: return "end of input";
    case JsonToken::kMalformed: break;
  }
  return "<parse error>";
}

JsonToken JsonLexer::Scan() {
  if (pos_ == 0 && text_.starts_with('\xEF')) {
    // Placed at the byte that breaks the mark, or past the end.
    return Malformed(Fault::kByteOrderMark, text_.size() >= 2 && text_[1] == '\xBB' ? 3 : 2);
  }
  while (pos_ < text_.size() &&
         (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
    ++pos_;
  }
  // Set before the end test, so that kEndOfInput is an empty token at the end of the text, after
  // any trailing blanks.
  start_ = pos_;
  if (pos_ == text_.size()) return JsonToken::kEndOfInput;
  switch (text_[pos_]) {
    case '[': ++pos_; return JsonToken::kBeginArray;
    case ']': ++pos_; return JsonToken::kEndArray;
    case '{': ++pos_; return JsonToken::kBeginObject;
    case '}': ++pos_; return JsonToken::kEndObject;
    case ':': ++pos_; return JsonToken::kNameSeparator;
    case ',': ++pos_; return JsonToken::kValueSeparator;
    case 't': return ScanLiteral("true", JsonToken::kTrue);
    case 'f': return ScanLiteral("false", JsonToken::kFalse);
    case 'n': return ScanLiteral("null", JsonToken::kNull);
    case '"': return ScanString();
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return ScanNumber();
    default:
      return Malformed(Fault::kInvalidLiteral, pos_ + 1);
  }
}

JsonToken JsonLexer::ScanLiteral(std::string_view word, JsonToken token) {
  // Starts at 1 because Scan has already matched the first letter. The text "nul" fails at i = 3,
  // the end of the text, and gets position 4. What follows the word is not checked here: "truex"
  // yields kTrue, and the next Scan faults on the x.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ + i >= text_.size() || text_[pos_ + i] != word[i]) {
      return Malformed(Fault::kInvalidLiteral, FaultAt(pos_ + i));
    }
  }
  pos_ += word.size();
  return token;
}

JsonToken JsonLexer::ScanString() {
  // Set before anything can fail, so LastRead can show a broken string from its opening quote.
  last_begun_ = pos_;
  const std::size_t first = pos_ + 1;
  std::size_t at = first;
  std::size_t run = first;  // the bytes since the last escape stand for themselves
  bool escaped = false;
  while (true) {
    while (at < text_.size() && kPlainStringByte[static_cast<unsigned char>(text_[at])]) ++at;
    if (at == text_.size()) return Malformed(Fault::kMissingQuote, at + 1);
    const unsigned char byte = static_cast<unsigned char>(text_[at]);
    if (byte == '"') break;
    if (byte == '\\') {
      // Cleared at the first escape only, since later ones append to the same buffer. A string
      // without escapes never touches it.
      if (!escaped) unescaped_.clear();
      escaped = true;
      // Copies the plain bytes before the backslash in one go. For "a\nb" with its quotes, run is
      // 1 and the backslash is at 2, so "a" is appended; ScanEscape adds the line feed and leaves
      // at and run at 4, and the "b" is appended after the loop.
      unescaped_.append(text_, run, at - run);
      if (!ScanEscape(at)) return JsonToken::kMalformed;
      run = at;
    } else if (byte < 0x20) {
      // Kept for fault(), which names the character and uses this byte as a table index; the test
      // above keeps it below 0x20.
      fault_byte_ = byte;
      return Malformed(Fault::kControlCharacter, at + 1);
    } else if (!ScanUtf8(at)) {
      return JsonToken::kMalformed;
    }
  }
  if (escaped) {
    unescaped_.append(text_, run, at - run);
    // A view of the buffer, whereas the other branch views the text itself. The next string with
    // an escape rewrites the buffer and so spoils this view.
    string_value_ = unescaped_;
  } else {
    string_value_ = text_.substr(first, at - first);
  }
  pos_ = at + 1;
  return JsonToken::kString;
}

// Reads the escape at `at` (a backslash) into unescaped_ and moves past it;
// false on a fault.
bool JsonLexer::ScanEscape(std::size_t& at) {
  ++at;
  if (at == text_.size()) {
    Malformed(Fault::kForbiddenEscape, at + 1);
    return false;
  }
  // The increment steps past the escaped character, so in the default case at is already the
  // one-based position of the offending byte.
  switch (text_[at++]) {
    case '"': unescaped_ += '"'; return true;
    case '\\': unescaped_ += '\\'; return true;
    case '/': unescaped_ += '/'; return true;
    case 'b': unescaped_ += '\b'; return true;
    case 'f': unescaped_ += '\f'; return true;
    case 'n': unescaped_ += '\n'; return true;
    case 'r': unescaped_ += '\r'; return true;
    case 't': unescaped_ += '\t'; return true;
    case 'u': break;
    default:
      Malformed(Fault::kForbiddenEscape, at);
      return false;
  }
  const int high = ScanHex4(at);
  if (high < 0) return false;
  char32_t code_point = static_cast<char32_t>(high);
  if (high >= 0xD800 && high <= 0xDBFF) {
    for (const char expected : {'\\', 'u'}) {
      if (at >= text_.size() || text_[at] != expected) {
        Malformed(Fault::kLoneHighSurrogate, FaultAt(at));
        return false;
      }
      ++at;
    }
    const int low = ScanHex4(at);
    if (low < 0) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      // ScanHex4 has moved past the fourth digit, so at is the one-based position of that digit,
      // where the escape proved to be no low surrogate.
      Malformed(Fault::kLoneHighSurrogate, at);
      return false;
    }
    // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    code_point = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
                 (static_cast<char32_t>(low) - 0xDC00);
  } else if (high >= 0xDC00 && high <= 0xDFFF) {
    Malformed(Fault::kLoneLowSurrogate, at);
    return false;
  }
  AppendUtf8(code_point, unescaped_);
  return true;
}

// Reads the four hexadecimal digits at `at`, after "\u", and moves past them;
// -1 on a fault.
int JsonLexer::ScanHex4(std::size_t& at) {
  int value = 0;
  for (int i = 0; i < 4; ++i, ++at) {
    // The end of the text counts as a bad digit, so a truncated escape takes the same path as a
    // wrong character, with at left on the place that failed.
    const int digit = at < text_.size() ? HexValue(text_[at]) : -1;
    if (digit < 0) {
      Malformed(Fault::kHexDigits, FaultAt(at));
      return -1;
    }
    // For "00e9" the value goes 0, 0, 14, 233. Four digits reach at most 0xFFFF, so it cannot
    // overflow.
    value = value * 16 + digit;
  }
  return value;
}

// Checks the UTF-8 sequence at `at`, whose first byte is not ASCII, and moves
// past it; false on a fault, placed at the byte that breaks the sequence.
bool JsonLexer::ScanUtf8(std::size_t& at) {
  const Utf8Char c = DecodeUtf8(text_, at);
  if (c.width == 0) {
    // A zero width marks an ill-formed sequence. With valid_prefix 2, the third byte is at fault
    // and the position is at + 3.
    Malformed(Fault::kIllFormedUtf8, FaultAt(at + c.valid_prefix));
    return false;
  }
  at += c.width;
  return true;
}

JsonToken JsonLexer::ScanNumber() {
  last_begun_ = pos_;
  std::size_t at = pos_;
  const auto digit_at = [&](std::size_t i) { return i < text_.size() && IsDigit(text_[i]); };
  const auto skip_digits = [&] {
    while (digit_at(at)) ++at;
  };
  // Starts from the plainest form and is overridden as signs, points and exponents turn up: -1.5
  // passes through kNegative and ends as kNonInteger.
  number_form_ = JsonNumberForm::kUnsigned;
  if (text_[at] == '-') {
    number_form_ = JsonNumberForm::kNegative;
    ++at;
    if (!digit_at(at)) return Malformed(Fault::kDigitAfterMinus, FaultAt(at));
  }
  // A leading zero stands alone. "01" is read as the number 0, and the 1 becomes a token of its
  // own, which the grammar above the lexer has to refuse.
  if (text_[at] == '0') {
    ++at;
  } else {
    skip_digits();
  }
  if (at < text_.size() && text_[at] == '.') {
    number_form_ = JsonNumberForm::kNonInteger;
    ++at;
    if (!digit_at(at)) return Malformed(Fault::kDigitAfterPoint, FaultAt(at));
    skip_digits();
  }
  if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
    number_form_ = JsonNumberForm::kNonInteger;
    ++at;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
      ++at;
      // After a sign only a digit will do, while straight after the e a sign would also have
      // fitted, hence the two separate faults.
      if (!digit_at(at)) return Malformed(Fault::kDigitAfterExponentSign, FaultAt(at));
    } else if (!digit_at(at)) {
      return Malformed(Fault::kExponent, FaultAt(at));
    }
    skip_digits();
  }
  // The number ends at the first byte that cannot continue it, and that byte is left for the next
  // Scan: "12]" gives 12, then the bracket.
  pos_ = at;
  return JsonToken::kNumber;
}

// Meaningful only after Scan has returned kMalformed, as fault_ keeps its last value through later
// good tokens.
std::string JsonLexer::fault() const {
  switch (fault_) {
    case Fault::kInvalidLiteral: return "invalid literal";
    case Fault::kByteOrderMark: return "invalid BOM; must be 0xEF 0xBB 0xBF if given";
    case Fault::kMissingQuote: return "invalid string: missing closing quote";
    case Fault::kControlCharacter: {
      std::string code;
      AppendHex(fault_byte_, 4, code, HexCase::kUpper);
      std::string text = "invalid string: control character U+" + code + " (" +
                         std::string(kControlNames[fault_byte_]) + ") must be escaped to \\u" + code;
      constexpr std::string_view kShort = "btn fr";  // the escapes of 0x08 to 0x0D
      // The blank at index 3 stands for 0x0B, which has no short escape in JSON. A raw line feed,
      // 0x0A, takes index 2 and adds " or \n" to the text.
      if (fault_byte_ >= 0x08 && fault_byte_ <= 0x0D && kShort[fault_byte_ - 0x08] != ' ') {
        text += " or \\";
        text += kShort[fault_byte_ - 0x08];
      }
      return text;
    }
    case Fault::kIllFormedUtf8: return "invalid string: ill-formed UTF-8 byte";
    case Fault::kForbiddenEscape: return "invalid string: forbidden character after backslash";
    case Fault::kHexDigits: return "invalid string: '\\u' must be followed by 4 hex digits";
    case Fault::kLoneHighSurrogate:
      return "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    case Fault::kLoneLowSurrogate:
      return "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
    case Fault::kDigitAfterMinus: return "invalid number; expected digit after '-'";
    case Fault::kDigitAfterPoint: return "invalid number; expected digit after '.'";
    case Fault::kExponent: return "invalid number; expected '+', '-', or digit after exponent";
    case Fault::kDigitAfterExponentSign:
      return "invalid number; expected digit after exponent sign";
  }
  return "invalid literal";
}

}  // namespace tarnvik
