#include "poller/address_lookup.h"

#include <optional>
#include <utility>

#include "json/json_tree.h"
#include "records/public_address.h"
#include "text/ascii.h"
#include "text/quote.h"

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

// The decoder's account of a document that did not parse: `syntax` is the
// JsonSyntaxFault of the reader's error.
Error SyntaxError(std::string_view body, const JsonSyntaxFault& syntax) {
  if (syntax.at_end_of_input || syntax.byte_offset >= body.size()) {
    return Error("unexpected end of JSON input");
  }
  return Error("invalid character " +
               QuoteCharacter(static_cast<unsigned char>(body[syntax.byte_offset])) + " " +
               std::string(ExpectedSituation(syntax.context)));
}

// The one member the answer is read for; the reader skips all others.
constexpr JsonShape::Member kAnswerMembers[] = {{"ip", &kKeepNoMembers}};
constexpr JsonShape kAnswerShape{kAnswerMembers};

}  // namespace

Result<std::string> DecodeAddressAnswer(std::string_view body) {
  const std::expected<JsonValue, JsonSyntaxFault> parsed = ParseJson(body, &kAnswerShape);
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

Result<IpAddress> ReadPublicAddress(std::string_view text) {
  std::optional<IpAddress> address = IpAddress::Parse(text);
  if (!address) {
    return Fail("the address service answered something that is not an IPv4 or IPv6 address");
  }
  Result<void> usable = CheckPublicAddress(*address);
  if (!usable) return Fail(usable.error());
  return std::move(*address);
}

Result<IpAddress> LookUpPublicAddress(HttpsTransport& https, const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.max_response_body = kMaxAddressAnswer;
  HttpOutcome response = https.Send(request);
  if (!response) {
    // libcurl's account of a failure can echo what a server sent; only the
    // cause is quoted, since the lookup names the URL itself.
    const std::string cause = QuoteUnlessPlain(response.error().cause);
    if (response.error().kind == HttpFailure::Kind::kBodyUnread) {
      return Fail("cannot read ipify response: " + cause);
    }
    return Fail("cannot get ip: Get " + url + ": " + cause);
  }
  Result<std::string> answer = DecodeAddressAnswer(response->body);
  if (!answer) return Fail(answer.error());
  Result<IpAddress> address = ReadPublicAddress(*answer);
  if (!address) return Fail(address.error().Wrap("cannot use public ip " + Quote(*answer)));
  return address;
}

}  // namespace tarnvik
