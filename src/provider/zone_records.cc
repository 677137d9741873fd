/*
 * Lists, reads and patches zone records over HTTP. Each operation builds an escaped path, passes
 * it to SendRequest and decodes the body it gets back as a list or single-record envelope. A
 * failed send and an undecodable body are wrapped with different texts, so the caller can tell
 * them apart. Patching reads the record first, because the request body takes fields from the
 * current one.
 */
#include "provider/zone_records.h"

#include <algorithm>
#include <string>

#include "provider/provider_client.h"
#include "provider/response_envelope.h"

namespace tarnvik {

namespace {

constexpr std::string_view kUnmarshalFailed = "error unmarshalling the JSON response";

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

// Takes an unsigned byte so that the shift gives an index from 0 to 15: byte 0xC3 becomes "%C3".
void AppendPercentEncoded(unsigned char c, std::string& out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// Writes a space as '+', so a literal '+' has to become "%2B" to stay distinct from it.
std::string EscapeQueryText(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      AppendPercentEncoded(c, out);
    }
  }
  return out;
}

std::string RecordsPath(std::string_view zone_id) {
  return "/zones/" + EscapePathSegment(zone_id) + "/dns_records";
}

std::string RecordPath(std::string_view zone_id, std::string_view record_id) {
  return RecordsPath(zone_id) + "/" + EscapePathSegment(record_id);
}

}  // namespace

// Escapes '/' as "%2F" and a space as "%20", so the text stays one segment whatever it holds.
std::string EscapePathSegment(std::string_view text) {
  // A segment of only dots would be taken as "this" or "parent" directory.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else {
      AppendPercentEncoded(c, out);
    }
  }
  return out;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> parameters) {
  // The stable sort keeps the values of a repeated key in the order given.
  std::stable_sort(parameters.begin(), parameters.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string query;
  for (const auto& [key, value] : parameters) {
    if (!query.empty()) query.push_back('&');
    query += EscapeQueryText(key);
    query.push_back('=');
    query += EscapeQueryText(value);
  }
  return query;
}

Result<std::vector<ZoneRecord>> ProviderClient::ListRecords(std::string_view zone_id,
                                                            const ZoneRecord& filter) {
  std::vector<std::pair<std::string, std::string>> parameters = {{"per_page", "50"}};
  if (!filter.name.empty()) parameters.emplace_back("name", filter.name);
  if (!filter.type.empty()) parameters.emplace_back("type", filter.type);
  if (!filter.content.empty()) parameters.emplace_back("content", filter.content);
  parameters.emplace_back("page", "");
  // The index stays valid across pages because EncodeQuery sorts its own copy of the parameters.
  const std::size_t page_parameter = parameters.size() - 1;

  std::vector<ZoneRecord> records;
  for (int page = 1;; ++page) {
    // A failure here or on a later page drops the records gathered so far, so a partial list is
    // never returned as a whole one.
    if (page > kMaxListPages) {
      return Fail("cannot list more than " + std::to_string(kMaxListPages) +
                  " pages of records: the provider never reported the last page");
    }
    parameters[page_parameter].second = std::to_string(page);
    Result<std::string> body =
        SendRequest("GET", RecordsPath(zone_id) + "?" + EncodeQuery(parameters), nullptr);
    if (!body) return Fail(body.error().Wrap(kRequestFailed));
    Result<ListEnvelope> envelope = DecodeListEnvelope(*body);
    if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
    std::move(envelope->result.begin(), envelope->result.end(), std::back_inserter(records));
    // An answer without result_info decodes to zeros, and 0 >= 0 ends the listing after that page.
    // With 3 total pages, the loop stops once the answer reports page 3.
    if (envelope->result_info.page >= envelope->result_info.total_pages) break;
  }
  return records;
}

Result<ZoneRecord> ProviderClient::GetRecord(std::string_view zone_id,
                                             std::string_view record_id) {
  Result<std::string> body = SendRequest("GET", RecordPath(zone_id, record_id), nullptr);
  if (!body) return Fail(body.error().Wrap(kRequestFailed));
  Result<RecordEnvelope> envelope = DecodeRecordEnvelope(*body);
  if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
  return std::move(envelope->result);
}

Result<void> ProviderClient::PatchRecord(std::string_view zone_id, std::string_view record_id,
                                         ZoneRecord record) {
  Result<ZoneRecord> current = GetRecord(zone_id, record_id);
  // Passed on unwrapped, since GetRecord has already put its context on the error.
  if (!current) return Fail(current.error());
  if (record.name.empty()) record.name = current->name;
  // The type always comes from the current record, even when the caller set one; the name does so
  // only when the caller left it empty.
  record.type = current->type;
  Result<std::string> body = SendRequest("PATCH", RecordPath(zone_id, record_id), &record);
  if (!body) return Fail(body.error().Wrap(kRequestFailed));
  Result<RecordEnvelope> envelope = DecodeRecordEnvelope(*body);
  if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
  return {};
}

}  // namespace tarnvik
