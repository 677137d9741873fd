// Which program the end-to-end tests and the demo start.
#ifndef TARNVIK_TESTING_PROGRAM_UNDER_TEST_H_
#define TARNVIK_TESTING_PROGRAM_UNDER_TEST_H_

#include <string>

namespace tarnvik::testing {

// Returns the TARNVIK_PROGRAM environment variable when it is set and not
// empty, else `built_program`. It lets the same tests run another build of
// the program, such as a wrapper that starts the Windows build under wine.
std::string ProgramUnderTest(const std::string& built_program);

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_PROGRAM_UNDER_TEST_H_
