// Reading the program's log in tests.
#ifndef TARNVIK_TESTING_LOG_MESSAGES_H_
#define TARNVIK_TESTING_LOG_MESSAGES_H_

#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::testing {

// Whether `line` starts with a stamp "YYYY/MM/DD HH:MM:SS " (digits in
// place, separators exact).
bool HasLogStamp(std::string_view line);

// The messages of the complete lines of `log`, without their date and time
// stamps; a line without a stamp comes back as "UNSTAMPED <line>".
std::vector<std::string> LogMessages(const std::string& log);

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_LOG_MESSAGES_H_
