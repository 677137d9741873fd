#include "testing/log_messages.h"

namespace tarnvik::testing {

// Checked by hand: a regular expression would recurse once per character
// of a long message.
bool HasLogStamp(std::string_view line) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  for (std::size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const std::string_view line = std::string_view(log).substr(start, end - start);
    messages.push_back(HasLogStamp(line) ? std::string(line.substr(20))
                                      : "UNSTAMPED " + std::string(line));
    start = end + 1;
  }
  return messages;
}

}  // namespace tarnvik::testing
