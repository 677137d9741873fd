// Setting environment variables for the length of a test.
#ifndef TARNVIK_TESTING_SCOPED_ENV_H_
#define TARNVIK_TESTING_SCOPED_ENV_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::testing {

// Sets and unsets variables of the process's environment and puts every one
// back as it was on destruction, in reverse order. Not thread-safe: change
// the environment only while no other thread of the test reads it.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets `name` to `value`. (On Windows an empty value removes the variable.)
  void Set(const std::string& name, const std::string& value);

  // Removes `name` from the environment.
  void Unset(const std::string& name);

  // Removes every proxy variable libcurl or the program could read, in both
  // spellings, so a test starts from a direct connection.
  void UnsetProxyVariables();

 private:
  void Save(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_SCOPED_ENV_H_
