/*
 * Builds URL parts byte by byte: both escapers pass unreserved bytes through and percent-encode
 * the rest, differing only over blanks and dot segments.
 */
#include "https/url_encoding.h"

#include <algorithm>
#include <string>

#include "text/ascii.h"

namespace tarnvik {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

void AppendPercentEncoded(unsigned char c, std::string& out) {
  out.push_back('%');
  AppendHex(c, 2, out, HexCase::kUpper);
}

std::string EscapeQueryText(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      // A literal plus is not unreserved and becomes %2B, so it stays distinct from a blank.
      out.push_back('+');
    } else {
      AppendPercentEncoded(c, out);
    }
  }
  return out;
}

}  // namespace

std::string EscapePathSegment(std::string_view text) {
  // The dot segments, resolved as "this" and "parent" directory; escaped,
  // they are plain names.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else {
      // A slash becomes %2F and a blank %20, since plus stands for a blank only in queries.
      AppendPercentEncoded(c, out);
    }
  }
  return out;
}

std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> parameters) {
  // Stable, so that the values of a repeated key keep the caller's order.
  std::stable_sort(parameters.begin(), parameters.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string query;
  for (const auto& [key, value] : parameters) {
    // Each pair adds at least "=", so only the first one finds the query empty.
    if (!query.empty()) query.push_back('&');
    query += EscapeQueryText(key);
    query.push_back('=');
    query += EscapeQueryText(value);
  }
  return query;
}

}  // namespace tarnvik
