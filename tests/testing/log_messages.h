// Reading the program's log in tests.
#ifndef TARNVIK_TESTING_LOG_MESSAGES_H_
#define TARNVIK_TESTING_LOG_MESSAGES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::testing {

// `line` without its stamp "YYYY/MM/DD HH:MM:SS " (digits in place,
// separators exact); std::nullopt when it does not start with one. This is
// the one place that knows the stamp's shape.
std::optional<std::string_view> WithoutLogStamp(std::string_view line);

// The messages of the complete lines of `log`, without their date and time
// stamps; a line without a stamp comes back as "UNSTAMPED <line>".
std::vector<std::string> LogMessages(const std::string& log);

// The messages of the program's first tick in `log`, from the start of the
// log (its greeting) up to and including the first `last`, or to the end
// when `last` is missing, without the first "sent record update." of the
// poller and "cloudflare update pushed." of the dispatcher, whose places
// among the pass's lines are not fixed, and without the "refreshing public
// ip." of a second tick that started meanwhile; std::nullopt when either is
// missing or the poller's line comes only before the address it sent.
std::optional<std::vector<std::string>> FirstTickMessages(const std::string& log,
                                                          std::string_view last);

// What FirstTickMessages gives for a first tick that finds `address` and
// updates the records `names` in order.
std::vector<std::string> FirstTickWant(std::string_view address,
                                       const std::vector<std::string>& names);

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_LOG_MESSAGES_H_
