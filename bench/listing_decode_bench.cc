// Run: cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_BENCH=ON && ninja -C build listing_decode_bench && build/bench/listing_decode_bench
//
// Measures how fast a zone listing is decoded: 200 answers of 50 records
// each, in the provider's envelope, decoded and gathered whole into one
// list, and how much memory the process holds at its peak.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "provider/response_envelope.h"
#include "records/zone_record.h"
#include "testing/fake_zone.h"
#include "text/ascii.h"

namespace tarnvik {
namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;

// Together these give 10,000 records. That product is the total count stated in each page, the
// size each decoded list must have, and the divisor for the per-record figures.
constexpr int kPages = 200;
constexpr int kPerPage = 50;
// An odd number, so that the median is a run that really took place.
constexpr int kRepeats = 7;

// A 32-digit hex identifier, as the provider gives them.
std::string HexId(unsigned seed) {
  std::string id;
  // The shifts below never leave zero once there, so the added constant keeps seed 0, the first
  // record's, from giving 32 zeros. The multiplication may wrap, which is well defined for
  // unsigned.
  unsigned x = seed * 2654435761u + 0x9e3779b9u;
  for (int i = 0; i < 32; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    AppendHex(x & 0xF, 1, id);
  }
  return id;
}

// Everything varies with n alone, so each run of the bench decodes the same bytes. For example, n
// = 5 gives an AAAA record with content 2001:db8::6, not proxied, with ttl 1 and a null comment.
json Record(int n, const std::string& zone_id) {
  static const char* const kTypes[] = {"A", "AAAA", "CNAME", "TXT"};
  const std::string type = kTypes[n % 4];
  const std::string name = "host-" + std::to_string(n) + ".example.com";
  std::string content;
  // The remainder keeps the last octet between 1 and 250.
  if (type == "A") content = "192.0.2." + std::to_string(n % 250 + 1);
  // At most 9999, so the decimal digits always fit one four-digit group of the address.
  if (type == "AAAA") content = "2001:db8::" + std::to_string(n % 9999 + 1);
  if (type == "CNAME") content = "origin-" + std::to_string(n % 17) + ".example.net";
  if (type == "TXT") content = "\"v=spf1 include:_spf.example.com ~all\"";
  return {{"id", HexId(static_cast<unsigned>(n))},
          {"zone_id", zone_id},
          {"zone_name", "example.com"},
          {"name", name},
          {"type", type},
          {"content", content},
          {"proxiable", type != "TXT"},
          {"proxied", n % 3 == 0},
          {"ttl", n % 5 == 0 ? 1 : 300},
          {"locked", false},
          {"meta",
           {{"auto_added", false},
            {"managed_by_apps", false},
            {"managed_by_argo_tunnel", false},
            {"source", "primary"}}},
          {"comment", n % 2 == 0 ? json("web front end, rack " + std::to_string(n % 40)) : json()},
          {"tags", json::array({"env:prod", "team:edge"})},
          {"created_on", "2023-05-04T10:11:12.123456Z"},
          {"modified_on", "2024-01-02T03:04:05.654321Z"}};
}

std::vector<std::string> PageBodies() {
  const std::string zone_id = HexId(0xdead);
  std::vector<std::string> bodies;
  for (int page = 1; page <= kPages; ++page) {
    json result = json::array();
    // Pages count from 1 but records from 0: page 2 starts at record 50.
    for (int i = 0; i < kPerPage; ++i) result.push_back(Record((page - 1) * kPerPage + i, zone_id));
    bodies.push_back(testing::ListingPage(result, page, kPerPage, kPages * kPerPage, kPages));
  }
  return bodies;
}

// The peak resident set of the process so far, in MiB.
double PeakRssMiB() {
  // This is a high-water mark that never falls when memory is freed, so the difference of two
  // readings shows only growth beyond the earlier peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Decodes every page into one list of whole records.
bool DecodeAll(const std::vector<std::string>& bodies, std::vector<ZoneRecord>& records) {
  // Stops at the first page that fails, leaving the records of the pages before it in the list.
  for (const std::string& body : bodies) {
    Result<ListEnvelope> envelope = DecodeListEnvelope(body);
    if (!envelope) {
      std::fprintf(stderr, "decoding failed: %s\n", envelope.error().message().c_str());
      return false;
    }
    // Moves the records out, so their texts need not be copied. The emptied envelope dies with
    // each turn, so only one page's envelope is held beside the growing list.
    std::move(envelope->result.begin(), envelope->result.end(), std::back_inserter(records));
  }
  return true;
}

// Takes a copy because sorting would reorder the caller's values. The list must not be empty; of
// seven values it returns the fourth smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Run() {
  const std::vector<std::string> bodies = PageBodies();
  std::size_t bytes = 0;
  for (const std::string& body : bodies) bytes += body.size();
  // Read once the bodies exist, so that their memory, and what building them took, is not counted
  // as decoding's.
  const double rss_before = PeakRssMiB();
  std::printf("%d pages of %d records, %.2f MB of JSON (%.0f bytes a record)\n", kPages, kPerPage,
              static_cast<double>(bytes) / 1e6,
              static_cast<double>(bytes) / (kPages * kPerPage));
  std::printf("peak RSS with the bodies built: %.1f MiB\n", rss_before);

  std::vector<double> seconds;
  for (int run = 0; run < kRepeats; ++run) {
    // A new list for each run, with nothing reserved, so its growth is part of the time. It is
    // destroyed after the clock is read, so freeing it is not.
    std::vector<ZoneRecord> records;
    const auto start = std::chrono::steady_clock::now();
    if (!DecodeAll(bodies, records)) return 1;
    seconds.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    if (records.size() != static_cast<std::size_t>(kPages * kPerPage)) {
      std::fprintf(stderr, "decoded %zu records\n", records.size());
      return 1;
    }
    // Only the first run can show what decoding adds: later ones can reuse memory that it freed,
    // and the peak would hide them.
    if (run == 0) {
      std::printf("peak RSS after decoding, holding %zu records: %.1f MiB (+%.1f MiB)\n", records.size(),
                  PeakRssMiB(), PeakRssMiB() - rss_before);
    }
  }
  const double median = Median(seconds);
  std::printf("decode, median of %d: %.1f ms, %.1f MB/s, %.0f records/s (fastest %.1f ms)\n",
              kRepeats, median * 1e3, static_cast<double>(bytes) / 1e6 / median,
              kPages * kPerPage / median, *std::min_element(seconds.begin(), seconds.end()) * 1e3);
  return 0;
}

}  // namespace
}  // namespace tarnvik

int main() { return tarnvik::Run(); }
