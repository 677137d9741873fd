// Fuzzes ParseJson against nlohmann's parser, through its public SAX API, on
// the same bytes, once keeping everything and once keeping no member of any
// object. Both accept or both refuse. An accepted document reads as the same
// values: members in document order with duplicates, strings byte for byte,
// numbers as the same double, and as the same 64-bit integer where nlohmann
// sees one. A refused one is refused at the same byte, with what was
// expected and the fault text that nlohmann's own message words.
//
// Left out, where our rules decide differently on purpose:
// - a whole UTF-8 byte-order mark at the start: nlohmann skips it; ParseJson
//   refuses it ("byte-order mark before the document"), since our inputs
//   must not carry one;
// - nesting deeper than kMaxJsonDepth, or than kMaxKeptJsonDepth in a kept
//   value: nlohmann has no bound; ParseJson refuses the bracket that goes too
//   deep, so that no document takes unbounded memory or stack in a later walk;
// - a NUL byte outside a string: nlohmann reads it as the end of the input,
//   so "[]\0 anything" is accepted and "[1,\0" is "unexpected end of input"
//   in mid-input; ParseJson reads it as any byte that begins no token:
//   "invalid literal" at the NUL, since trailing text is a syntax error;
// - a number beyond the double range in a member that is not kept: nlohmann
//   refuses every such number; ParseJson only a kept one;
// - the bound on kept values: not set here.
// nlohmann shows the text last read as it is, controls as "<U+00XX>", in
// single quotes; ParseJson shows the same bytes through Quote. The check
// finds those bytes in the input and quotes them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "json/json_tree.h"
#include "text/quote.h"

namespace tarnvik::fuzz {
namespace {

using Json = nlohmann::json;

// One step of a document read in order, as a SAX parser reports it.
struct Event {
  enum class Kind {
    kNull, kBoolean, kInteger, kUnsigned, kFloat, kString, kKey,
    kStartObject, kEndObject, kStartArray, kEndArray,
  };
  explicit Event(Kind k) : kind(k) {}

  Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string text;  // a string, a key, or a double's number as written
};

// What nlohmann made of the input: its events, or its fault.
struct Verdict {
  bool accepted = true;
  std::vector<Event> events;
  int id = 0;             // 101 for a syntax error, 406 for a number overflow
  std::size_t byte = 0;   // one past the last byte read
  std::string what;       // its message
};

class Recorder : public Json::json_sax_t {
 public:
  explicit Recorder(Verdict& verdict) : verdict_(verdict) {}

  bool null() override { return Add(Event(Event::Kind::kNull)); }
  bool boolean(bool value) override {
    Event e(Event::Kind::kBoolean);
    e.boolean = value;
    return Add(std::move(e));
  }
  bool number_integer(number_integer_t value) override {
    Event e(Event::Kind::kInteger);
    e.integer = value;
    return Add(std::move(e));
  }
  bool number_unsigned(number_unsigned_t value) override {
    Event e(Event::Kind::kUnsigned);
    e.unsigned_integer = value;
    return Add(std::move(e));
  }
  bool number_float(number_float_t value, const string_t& text) override {
    Event e(Event::Kind::kFloat);
    e.number = value;
    e.text = text;
    return Add(std::move(e));
  }
  bool string(string_t& value) override {
    Event e(Event::Kind::kString);
    e.text = value;
    return Add(std::move(e));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Add(Event(Event::Kind::kStartObject)); }
  bool key(string_t& value) override {
    Event e(Event::Kind::kKey);
    e.text = value;
    return Add(std::move(e));
  }
  bool end_object() override { return Add(Event(Event::Kind::kEndObject)); }
  bool start_array(std::size_t) override { return Add(Event(Event::Kind::kStartArray)); }
  bool end_array() override { return Add(Event(Event::Kind::kEndArray)); }
  bool parse_error(std::size_t position, const std::string&,
                   const Json::exception& fault) override {
    verdict_.accepted = false;
    verdict_.id = fault.id;
    verdict_.byte = position;
    verdict_.what = fault.what();
    return false;
  }

 private:
  bool Add(Event e) {
    verdict_.events.push_back(std::move(e));
    return true;
  }
  Verdict& verdict_;
};

Verdict AskNlohmann(std::string_view text) {
  Verdict verdict;
  Recorder recorder(verdict);
  const bool accepted = Json::sax_parse(text.begin(), text.end(), &recorder);
  Require(accepted == verdict.accepted, "nlohmann's SAX result matches its report");
  Require(Json::accept(text.begin(), text.end()) == accepted,
          "nlohmann's accept agrees with its SAX parser", text);
  return verdict;
}

// Our tree as the events a SAX parser would report.
void Flatten(const JsonValue& value, std::vector<Event>& out) {
  switch (value.kind) {
    case JsonValue::Kind::kNull:
      out.emplace_back(Event::Kind::kNull);
      return;
    case JsonValue::Kind::kBoolean: {
      Event e(Event::Kind::kBoolean);
      e.boolean = value.boolean;
      out.push_back(std::move(e));
      return;
    }
    case JsonValue::Kind::kNumber: {
      // Kind kFloat stands for every number here; Same compares them.
      Event e(Event::Kind::kFloat);
      e.number = value.number;
      e.text = value.number_text;
      e.boolean = value.is_int64;
      e.integer = value.integer;
      out.push_back(std::move(e));
      return;
    }
    case JsonValue::Kind::kString: {
      Event e(Event::Kind::kString);
      e.text = value.string;
      out.push_back(std::move(e));
      return;
    }
    case JsonValue::Kind::kArray:
      out.emplace_back(Event::Kind::kStartArray);
      for (const JsonValue& item : value.items) Flatten(item, out);
      out.emplace_back(Event::Kind::kEndArray);
      return;
    case JsonValue::Kind::kObject:
      out.emplace_back(Event::Kind::kStartObject);
      for (const JsonMember& member : value.members) {
        Event key(Event::Kind::kKey);
        key.text = member.key;
        out.push_back(std::move(key));
        Flatten(member.value, out);
      }
      out.emplace_back(Event::Kind::kEndObject);
      return;
  }
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether our event `ours` (see Flatten) stands for nlohmann's `theirs`.
bool Same(const Event& ours, const Event& theirs) {
  const bool is_int64 = ours.boolean;
  switch (theirs.kind) {
    case Event::Kind::kInteger:  // a negative whole number, "-0" among them
      return ours.kind == Event::Kind::kFloat && is_int64 && ours.integer == theirs.integer &&
             SameBits(ours.number, theirs.integer == 0 ? -0.0
                                                       : static_cast<double>(theirs.integer));
    case Event::Kind::kUnsigned:
      return ours.kind == Event::Kind::kFloat &&
             SameBits(ours.number, static_cast<double>(theirs.unsigned_integer)) &&
             is_int64 == (theirs.unsigned_integer <= static_cast<std::uint64_t>(INT64_MAX)) &&
             (!is_int64 || ours.integer == static_cast<std::int64_t>(theirs.unsigned_integer));
    case Event::Kind::kFloat:
      return ours.kind == Event::Kind::kFloat && !is_int64 && SameBits(ours.number, theirs.number) &&
             ours.text == theirs.text;
    case Event::Kind::kBoolean:
      return ours.kind == theirs.kind && ours.boolean == theirs.boolean;
    case Event::Kind::kString:
    case Event::Kind::kKey:
      return ours.kind == theirs.kind && ours.text == theirs.text;
    default:
      return ours.kind == theirs.kind;
  }
}

// nlohmann's events with every object's members left out, as kKeepNoMembers
// reads them.
std::vector<Event> WithoutMembers(const std::vector<Event>& events) {
  std::vector<Event> out;
  std::size_t skipping = 0;  // depth inside the outermost object being emptied
  for (const Event& e : events) {
    const bool opens = e.kind == Event::Kind::kStartObject || e.kind == Event::Kind::kStartArray;
    const bool closes = e.kind == Event::Kind::kEndObject || e.kind == Event::Kind::kEndArray;
    if (skipping > 0) {
      if (opens) ++skipping;
      if (closes) --skipping;
      if (skipping == 0) out.push_back(e);
      continue;
    }
    out.push_back(e);
    if (e.kind == Event::Kind::kStartObject) skipping = 1;
  }
  return out;
}

// Whether our refusal is one that nlohmann does not make (see the top).
bool IsOursAlone(std::string_view text, const JsonSyntaxFault& fault) {
  const std::string_view detail = fault.detail;
  if (detail == "byte-order mark before the document") return true;
  if (detail == "document nested deeper than " + std::to_string(kMaxJsonDepth) + " levels" ||
      detail == "value nested deeper than " + std::to_string(kMaxKeptJsonDepth) + " levels") {
    return true;
  }
  return !fault.at_end_of_input && fault.byte_offset < text.size() &&
         text[fault.byte_offset] == '\0' && detail.find(" - invalid literal; ") != detail.npos;
}

// nlohmann's text for the bytes it read last: controls as "<U+00XX>".
std::string Rendered(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20) {
      out += "<U+00";
      AppendHex(static_cast<unsigned char>(c), 2, out, HexCase::kUpper);
      out += '>';
    } else {
      out += c;
    }
  }
  return out;
}

// What nlohmann expected, from its message "parse error at line L, column
// C: syntax error while parsing X - ...", and the "; expected T" that ends
// the message after a malformed token.
struct Expectation {
  JsonExpected expected;
  std::string_view tail;
};
Expectation ExpectationOf(std::string_view message) {
  constexpr std::string_view kWhile = "syntax error while parsing ";
  const std::size_t at = message.find(kWhile);
  Require(at != message.npos, "nlohmann says what it was parsing", message);
  const std::size_t start = at + kWhile.size();
  const std::string_view parsing = message.substr(start, message.find(" - ", start) - start);
  if (parsing == "object key") return {JsonExpected::kObjectKey, "; expected string literal"};
  if (parsing == "object separator") return {JsonExpected::kObjectSeparator, "; expected ':'"};
  if (parsing == "array") return {JsonExpected::kCommaOrBracket, "; expected ']'"};
  if (parsing == "object") return {JsonExpected::kCommaOrBrace, "; expected '}'"};
  Require(parsing == "value", "nlohmann parses one of five things", message);
  if (message.ends_with("; expected end of input")) {
    return {JsonExpected::kEndOfInput, "; expected end of input"};
  }
  return {JsonExpected::kValue, ""};
}

// Checks our refusal of `text` against nlohmann's syntax error (id 101).
void CheckSyntaxFault(std::string_view text, const JsonSyntaxFault& ours, const Verdict& theirs) {
  const std::string& detail = ours.detail;
  std::string_view message = theirs.what;
  constexpr std::string_view kTag = "[json.exception.parse_error.101] ";
  Require(message.starts_with(kTag), "nlohmann tags its syntax error", message);
  message.remove_prefix(kTag.size());
  const std::string report = detail + "\n  nlohmann: " + std::string(message);

  const Expectation expectation = ExpectationOf(message);
  Require(ours.context == expectation.expected, "the same thing expected", report);
  const bool at_end = theirs.byte > text.size();
  Require(ours.at_end_of_input == at_end, "the same end-of-input verdict", report);
  if (at_end) Require(ours.byte_offset == text.size(), "a fault at the end names the end", report);

  constexpr std::string_view kLastRead = "; last read: '";
  const std::size_t last_read = message.find(kLastRead);
  std::string want(message);
  if (last_read != message.npos) {
    // A malformed token: nlohmann's quoted text, then what it expected.
    std::string_view shown = message.substr(last_read + kLastRead.size());
    const std::string end = "'" + std::string(expectation.tail);
    Require(shown.ends_with(end), "nlohmann quotes what it read last", report);
    shown.remove_suffix(end.size());
    // The bytes it stands for end where the reader stopped.
    std::size_t start = std::min(theirs.byte, text.size());
    std::size_t width = 0;
    while (width < shown.size() && start > 0) {
      --start;
      width += static_cast<unsigned char>(text[start]) < 0x20 ? 8 : 1;
    }
    const std::string_view bytes = text.substr(start, std::min(theirs.byte, text.size()) - start);
    Require(Rendered(bytes) == shown, "nlohmann's last read is the input's", report);
    want = std::string(message.substr(0, last_read)) + "; last read: " + Quote(bytes) +
           std::string(expectation.tail);
    if (!at_end) {
      Require(ours.byte_offset + 1 == theirs.byte, "a malformed token at the byte that broke it",
              report);
    }
  } else if (!at_end) {
    // A token out of place: ours is where it starts, nlohmann's where it ends.
    constexpr std::string_view kUnexpected = " - unexpected ";
    std::string_view token = message.substr(message.find(kUnexpected) + kUnexpected.size());
    token = token.substr(0, token.find("; expected "));
    Require(ours.byte_offset < theirs.byte, "an out-of-place token starts before its end", report);
    const std::string_view read = text.substr(ours.byte_offset, theirs.byte - ours.byte_offset);
    bool fits = false;
    if (token == "true literal") fits = read == "true";
    else if (token == "false literal") fits = read == "false";
    else if (token == "null literal") fits = read == "null";
    else if (token == "string literal") fits = read.size() >= 2 && read.starts_with('"') && read.ends_with('"');
    else if (token == "number literal") fits = read.find_first_not_of("0123456789+-.eE") == read.npos;
    else if (token.size() == 3 && token.front() == '\'') fits = read == token.substr(1, 1);
    Require(fits, "our byte offset begins the token that nlohmann names", report);
  }
  Require(detail == want, "the same fault text", report + "\n  want: " + want);
}

// Checks ParseJson's reading of `text` under `shape` against nlohmann's.
void Check(std::string_view text, const JsonShape* shape, const Verdict& theirs) {
  const std::expected<JsonValue, JsonSyntaxFault> ours = ParseJson(text, shape);
  const bool keeps_all = shape == nullptr;
  if (!ours && IsOursAlone(text, ours.error())) return;
  if (!theirs.accepted && theirs.id == 406) {
    if (!keeps_all) return;  // the number may be in a member left out
    Require(!ours, "a kept number beyond the double range is refused", text);
    const std::string_view what = theirs.what;
    constexpr std::string_view kOverflow = "number overflow parsing '";
    const std::size_t at = what.find(kOverflow);
    Require(at != what.npos && what.ends_with('\''), "nlohmann words an overflow", what);
    const std::string_view number = what.substr(at + kOverflow.size(),
                                                what.size() - at - kOverflow.size() - 1);
    Require(ours.error().detail == "number overflow parsing " + Quote(number),
            "the same overflow text", ours.error().detail);
    Require(ours.error().context == JsonExpected::kNumberInDoubleRange,
            "an overflow expects a number in the double range", ours.error().detail);
    Require(ours.error().byte_offset + number.size() == theirs.byte,
            "an overflow is placed at its number", ours.error().detail);
    return;
  }
  Require(ours.has_value() == theirs.accepted, "both accept or both refuse",
          std::string(text) + "\n  ours: " + (ours ? "accepted" : ours.error().detail) +
              "\n  nlohmann: " + (theirs.accepted ? "accepted" : theirs.what));
  if (!ours) {
    CheckSyntaxFault(text, ours.error(), theirs);
    return;
  }
  std::vector<Event> events;
  Flatten(*ours, events);
  const std::vector<Event> want = keeps_all ? theirs.events : WithoutMembers(theirs.events);
  Require(events.size() == want.size(), "the same number of values", text);
  for (std::size_t i = 0; i < events.size(); ++i) {
    Require(Same(events[i], want[i]), "the same values in the same order", text);
  }
}

}  // namespace
}  // namespace tarnvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnvik;
  const std::string_view text = fuzz::AsText(data, size);
  const fuzz::Verdict theirs = fuzz::AskNlohmann(text);
  fuzz::Check(text, nullptr, theirs);
  fuzz::Check(text, &kKeepNoMembers, theirs);
  return 0;
}
