// Checks shared by the targets that read records: the round trip through the
// record writer, and the form of the syntax-error text.
#ifndef TARNVIK_FUZZ_RECORD_CHECK_H_
#define TARNVIK_FUZZ_RECORD_CHECK_H_

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "json/json_writer.h"
#include "records/zone_record.h"

namespace tarnvik::fuzz {

// A record that was read writes as JSON that reads back as the same record.
// Whatever the writer leaves out holds its default value in a record that
// was read (no read gives an empty text a value, nor data a JSON null), and
// every double and text survives the trip, so the equality is exact; the
// second write must then give the same bytes as the first. The output is
// also checked for what the writer promises: valid UTF-8, nothing below the
// blank, none of < > & or the line and paragraph separators as they are.
inline void CheckRecordRoundTrip(const ZoneRecord& record) {
  std::string written = EncodeZoneRecord(record);
  Require(IsValidUtf8(written), "the writer writes valid UTF-8", written);
  for (char c : written) {
    auto byte = static_cast<unsigned char>(c);
    Require(byte >= 0x20, "the writer escapes the characters below the blank", written);
    Require(c != '<' && c != '>' && c != '&', "the writer escapes < > &", written);
  }
  Require(written.find("\xE2\x80\xA8") == std::string::npos &&
              written.find("\xE2\x80\xA9") == std::string::npos,
          "the writer escapes U+2028 and U+2029", written);

  Result<std::vector<ZoneRecord>> again = ReadRecordsFile("[" + written + "]");
  Require(again.has_value(), "a written record reads back",
          written + " -> " + (again ? std::string() : again.error().message()));
  Require(again->size() == 1, "one written record reads back as one", written);
  Require(again->front() == record, "a written record reads back unchanged", written);
  Require(EncodeZoneRecord(again->front()) == written,
          "writing what was read back gives the same text", written);
}

// Checks "syntax error at byte N[ (end of input)]: detail" against the input:
// N lies within it, and the end-of-input note comes exactly when N is its
// length.
inline void CheckSyntaxError(std::string_view message, std::size_t input_size) {
  constexpr std::string_view kPrefix = "syntax error at byte ";
  Require(message.starts_with(kPrefix), "a syntax error names its byte", message);
  std::string_view rest = message.substr(kPrefix.size());
  std::size_t offset = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), offset);
  Require(ec == std::errc() && end != rest.data(), "the byte offset is a number", message);
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  Require(offset <= input_size, "the byte offset lies within the input", message);
  bool at_end = rest.starts_with(" (end of input)");
  if (at_end) rest.remove_prefix(std::string_view(" (end of input)").size());
  Require(!at_end || offset == input_size, "the end-of-input note names the end", message);
  Require(rest.starts_with(": ") && rest.size() > 2, "a syntax error says what was wrong",
          message);
}

}  // namespace tarnvik::fuzz

#endif  // TARNVIK_FUZZ_RECORD_CHECK_H_
