// Fuzzes the records-file reader. An accepted file's records each write and
// read back unchanged, and the whole list written as a file reads back as the
// same list; a refused file gets one of the reader's fault descriptions; a
// member of no field inserted into any record changes nothing.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "member_insertion.h"
#include "record_check.h"
#include "json/json_writer.h"
#include "records/zone_record.h"

namespace tarnvik::fuzz {
namespace {

// "record N: " with N counting from 1, then what was wrong with the element
// or with one of its keys.
void CheckRecordFault(std::string_view message) {
  std::string_view rest = message.substr(std::string_view("record ").size());
  std::size_t number = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  Require(ec == std::errc() && number >= 1, "a record fault counts from 1", message);
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  Require(rest.starts_with(": want an object or null, got ") || rest.starts_with(": key \""),
          "a record fault names the element or its key", message);
}

void CheckFault(std::string_view message, std::size_t input_size) {
  if (message.starts_with("syntax error")) {
    CheckSyntaxError(message, input_size);
  } else if (message.starts_with("record ")) {
    CheckRecordFault(message);
  } else {
    Require(message.starts_with("want an array of records or null, got "),
            "a refused file gets a documented description", message);
  }
}

}  // namespace
}  // namespace tarnvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnvik;
  using namespace tarnvik::fuzz;
  Result<std::vector<ZoneRecord>> records = ReadRecordsFile(AsText(data, size));
  CheckInsertedMembersChangeNothing(
      AsText(data, size), ReadRecordsFile,
      [](const std::vector<ZoneRecord>& a, const std::vector<ZoneRecord>& b) { return a == b; });
  if (!records) {
    CheckFault(records.error().message(), size);
    return 0;
  }
  std::string file = "[";
  for (const ZoneRecord& record : *records) {
    CheckRecordRoundTrip(record);
    if (file.size() > 1) file += ',';
    file += EncodeZoneRecord(record);
  }
  file += ']';
  Result<std::vector<ZoneRecord>> again = ReadRecordsFile(file);
  Require(again.has_value() && *again == *records, "the written list reads back unchanged",
          file);
  return 0;
}
