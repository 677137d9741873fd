#include "poller/address_lookup.h"

#include <cstdint>
#include <optional>

#include "support/ascii.h"
#include "support/json_tree.h"
#include "support/quote.h"

namespace tarnvik {

namespace {

// The offending byte as the decoder shows it: in single quotes, escaped.
std::string QuoteCharacter(unsigned char byte) {
  if (byte == '\'') return "'\\''";
  if (byte == '"') return "'\"'";
  std::string as_text;
  if (byte < 0x80) {
    as_text.push_back(static_cast<char>(byte));
  } else {  // The byte read as the code point of the same number.
    as_text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    as_text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  // The character between single quotes instead of Quote's double quotes.
  std::string quoted = Quote(as_text);
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

std::string_view DescribeContext(JsonExpected context) {
  switch (context) {
    case JsonExpected::kEndOfInput:
      return "after top-level value";
    case JsonExpected::kObjectKey:
      return "looking for beginning of object key string";
    case JsonExpected::kObjectSeparator:
      return "after object key";
    case JsonExpected::kCommaOrBracket:
      return "after array element";
    case JsonExpected::kCommaOrBrace:
      return "after object key:value pair";
    case JsonExpected::kValue:
    case JsonExpected::kNumberInDoubleRange:
      break;
  }
  return "looking for beginning of value";
}

Error SyntaxError(std::string_view body, const JsonSyntaxError& error) {
  if (error.at_end_of_input || error.byte_offset >= body.size()) {
    return Error("unexpected end of JSON input");
  }
  return Error("invalid character " +
               QuoteCharacter(static_cast<unsigned char>(body[error.byte_offset])) + " " +
               std::string(DescribeContext(error.context)));
}

bool IsIpv4Address(std::string_view text) {
  int octets = 0;
  std::size_t i = 0;
  while (octets < 4) {
    const std::size_t begin = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - begin;
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return false;
    ++octets;
    if (octets < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

bool IsIpv6Address(std::string_view text) {
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    compressed = true;
    i = 2;
    if (i == text.size()) return true;
  }
  while (i < text.size()) {
    // A trailing dotted quad stands for the last two groups.
    const std::string_view rest = text.substr(i);
    if (rest.find('.') != std::string_view::npos && rest.find(':') == std::string_view::npos) {
      if (!IsIpv4Address(rest)) return false;
      groups += 2;
      i = text.size();
      break;
    }
    std::size_t digits = 0;
    while (i < text.size() && IsHexDigit(text[i]) && digits < 4) {
      ++i;
      ++digits;
    }
    if (digits == 0) return false;
    ++groups;
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == text.size()) break;
    } else if (i == text.size()) {
      return false;  // a single trailing colon
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

// The client's description of a failure without its "METHOD url: " prefix.
std::string_view CauseOf(const HttpFailure& failure, std::string_view url) {
  std::string_view message = failure.message;
  const std::size_t method_end = message.find(' ');
  if (method_end != std::string_view::npos &&
      message.substr(method_end + 1).starts_with(std::string(url) + ": ")) {
    message.remove_prefix(method_end + 1 + url.size() + 2);
  }
  return message;
}

// The one member the answer is read for; the reader skips all others.
constexpr JsonShape::Member kAnswerMembers[] = {{"ip", &kKeepNoMembers}};
constexpr JsonShape kAnswerShape{kAnswerMembers};

}  // namespace

Result<std::string> DecodeAddressAnswer(std::string_view body) {
  const std::expected<JsonValue, JsonSyntaxError> parsed = ParseJson(body, &kAnswerShape);
  if (!parsed) return Fail(SyntaxError(body, parsed.error()));
  const JsonValue& value = *parsed;
  if (value.kind == JsonValue::Kind::kNull) return std::string();
  if (value.kind != JsonValue::Kind::kObject) {
    return Fail("cannot unmarshal " + std::string(KindName(value.kind)) + " into IP");
  }
  std::string address;
  for (const auto& [key, member] : value.members) {
    if (!EqualIgnoringAsciiCase(key, "ip")) continue;
    if (member.kind == JsonValue::Kind::kString) {
      address = member.string;
    } else if (member.kind != JsonValue::Kind::kNull) {
      return Fail("cannot unmarshal " + std::string(KindName(member.kind)) +
                  " into IP.ip of type string");
    }
  }
  return address;
}

bool IsIpAddress(std::string_view text) { return IsIpv4Address(text) || IsIpv6Address(text); }

Result<std::string> LookUpPublicAddress(HttpsClient& https, const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.max_response_body = kMaxAddressAnswer;
  std::expected<HttpResponse, HttpFailure> response = https.Send(request);
  if (!response) {
    // libcurl's account of a failure can echo what a server sent.
    const std::string cause = QuoteUnlessPlain(CauseOf(response.error(), url));
    if (response.error().kind == HttpFailure::Kind::kBody) {
      return Fail("cannot read ipify response: " + cause);
    }
    return Fail("cannot get ip: Get " + url + ": " + cause);
  }
  Result<std::string> address = DecodeAddressAnswer(response->body);
  if (!address) return address;
  if (!IsIpAddress(*address)) {
    return Fail("cannot use public ip " + Quote(*address) +
                ": the address service answered something that is not an IPv4 or IPv6 address");
  }
  return address;
}

}  // namespace tarnvik
