// The tokens of a JSON text (RFC 8259), read one at a time for ParseJson
// (json/json_tree.h), with the faults of malformed ones in the words its
// syntax errors use.
#ifndef TARNVIK_JSON_JSON_LEXER_H_
#define TARNVIK_JSON_JSON_LEXER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvik {

enum class JsonToken : std::uint8_t {
  kBeginArray,
  kEndArray,
  kBeginObject,
  kEndObject,
  kNameSeparator,  // ':'
  kValueSeparator,  // ','
  kTrue,
  kFalse,
  kNull,
  kString,
  kNumber,
  kEndOfInput,
  kMalformed,  // a token that could not be read; see JsonLexer::fault()
};

// Names a token as a fault text shows it: "'['", "']'", "'{'", "'}'", "':'",
// "','", "true literal", "false literal", "null literal", "string literal",
// "number literal", "end of input"; "<parse error>" for kMalformed.
std::string_view JsonTokenName(JsonToken token);

// How a number is written, which decides how it converts: a whole number
// (kUnsigned, or kNegative with a minus sign) is an integer when a 64-bit one
// holds it; a number with a fraction or an exponent, even one of integral
// value such as 1.0 or 1e5, is kNonInteger and converts to a double.
enum class JsonNumberForm : std::uint8_t { kUnsigned, kNegative, kNonInteger };

// Splits a text into tokens, skipping blanks, tabs, line feeds and carriage
// returns between them. Strings and numbers are checked whole but not
// copied: a string is decoded only when it has escapes, and a number is not
// converted. A text that begins with the byte 0xEF gives a malformed first
// token, "invalid BOM; ...": a whole byte-order mark is for the caller to
// refuse in its own words before.
//
// A fault is placed the way syntax errors count bytes read: its position is
// one past the byte that broke the token, or one past the end of the text
// when the text ended inside the token.
class JsonLexer {
 public:
  explicit JsonLexer(std::string_view text) : text_(text) {}

  // Reads the next token; kEndOfInput at the end of the text and from then
  // on, kMalformed for a token with a fault.
  JsonToken Scan();

  // Where the current token starts, and ends (one past its last byte).
  std::size_t start() const { return start_; }
  std::size_t end() const { return pos_; }
  std::string_view token_text() const { return text_.substr(start_, pos_ - start_); }
  // A kString token's value, decoded; valid until the next Scan.
  std::string_view string_value() const { return string_value_; }
  JsonNumberForm number_form() const { return number_form_; }

  // A kMalformed token's fault ("invalid literal", "invalid string: missing
  // closing quote", ...) and its position.
  std::string fault() const;
  std::size_t fault_position() const { return fault_position_; }
  // Returns the text from where the last string or number began (or from the
  // start of the text) up to `position`, for a fault text to show.
  std::string_view LastRead(std::size_t position) const {
    const std::size_t end = std::min(position, text_.size());
    return text_.substr(last_begun_, end - last_begun_);
  }

 private:
  enum class Fault : std::uint8_t {
    kInvalidLiteral,
    kByteOrderMark,
    kMissingQuote,
    kControlCharacter,
    kIllFormedUtf8,
    kForbiddenEscape,
    kHexDigits,
    kLoneHighSurrogate,
    kLoneLowSurrogate,
    kDigitAfterMinus,
    kDigitAfterPoint,
    kExponent,
    kDigitAfterExponentSign,
  };

  JsonToken Malformed(Fault fault, std::size_t position) {
    fault_ = fault;
    fault_position_ = position;
    return JsonToken::kMalformed;
  }
  // The position of a fault at byte `at`, which may be the end of the text.
  std::size_t FaultAt(std::size_t at) const { return std::min(at, text_.size()) + 1; }
  JsonToken ScanLiteral(std::string_view word, JsonToken token);
  JsonToken ScanString();
  JsonToken ScanNumber();
  bool ScanEscape(std::size_t& at);
  int ScanHex4(std::size_t& at);
  bool ScanUtf8(std::size_t& at);

  std::string_view text_;
  std::size_t pos_ = 0;    // where the next token is looked for
  std::size_t start_ = 0;  // where the current token starts
  std::size_t last_begun_ = 0;
  std::string_view string_value_;
  std::string unescaped_;  // the last string with escapes, decoded
  JsonNumberForm number_form_ = JsonNumberForm::kUnsigned;
  Fault fault_ = Fault::kInvalidLiteral;
  std::size_t fault_position_ = 0;
  unsigned char fault_byte_ = 0;  // the control character of kControlCharacter
};

}  // namespace tarnvik

#endif  // TARNVIK_JSON_JSON_LEXER_H_
