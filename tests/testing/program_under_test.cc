/*
 * Picks the path of the program to start, with the environment overriding the caller's choice.
 */
#include "testing/program_under_test.h"

#include <cstdlib>

namespace tarnvik::testing {

std::string ProgramUnderTest(const std::string& built_program) {
  const char* chosen = std::getenv("TARNVIK_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : built_program;
}

}  // namespace tarnvik::testing
