#include "testing/log_messages.h"

#include <algorithm>

namespace tarnvik::testing {

// Checked by hand: a regular expression would recurse once per character
// of a long message.
std::optional<std::string_view> WithoutLogStamp(std::string_view line) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return std::nullopt;
  }
  return line.substr(kShape.size());
}

std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  for (std::size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const std::string_view line = std::string_view(log).substr(start, end - start);
    const std::optional<std::string_view> message = WithoutLogStamp(line);
    messages.push_back(message ? std::string(*message) : "UNSTAMPED " + std::string(line));
    start = end + 1;
  }
  return messages;
}

std::optional<std::vector<std::string>> FirstTickMessages(const std::string& log,
                                                          std::string_view last) {
  std::vector<std::string> messages = LogMessages(log);
  // The poller logs "sent record update." after queueing the address, and
  // the dispatcher "cloudflare update pushed." after starting the pass, so
  // the pass may log before either; each is taken out wherever it stands,
  // the poller's line only after the address it sent.
  const auto address = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("current public ip is ");
  });
  const auto sent = std::find(address, messages.end(), "sent record update.");
  if (sent == messages.end()) return std::nullopt;
  messages.erase(sent);
  const auto pushed = std::find(messages.begin(), messages.end(), "cloudflare update pushed.");
  if (pushed == messages.end()) return std::nullopt;
  messages.erase(pushed);
  // A later tick, started while the first was still being written, may have
  // logged its first line before `last` (a test that holds later lookups
  // sees no more of it).
  const auto first_address =
      std::find_if(messages.begin(), messages.end(),
                   [](const std::string& m) { return m.starts_with("current public ip is "); });
  const auto refreshing =
      std::find(first_address, messages.end(), std::string("refreshing public ip."));
  if (refreshing != messages.end()) messages.erase(refreshing);
  const auto last_line = std::find(messages.begin(), messages.end(), last);
  if (last_line != messages.end()) messages.erase(last_line + 1, messages.end());
  return messages;
}

std::vector<std::string> FirstTickWant(std::string_view address,
                                       const std::vector<std::string>& names) {
  std::vector<std::string> want = {"hello from tarnvik.",
                                   "starting up workers.",
                                   "workers booted.",
                                   "refreshing public ip.",
                                   "current public ip is " + std::string(address) + ".",
                                   "pushing cloudflare update."};
  for (const std::string& name : names) {
    want.push_back("updating " + name + ".");
    want.push_back("updated " + name + ".");
  }
  return want;
}

}  // namespace tarnvik::testing
