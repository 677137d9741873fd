/*
 * Changes environment variables and undoes the changes from a list of old values. Set and Unset
 * first append what the variable held, or nullopt if it was unset, and the destructor works
 * through that list.
 */
#include "testing/scoped_env.h"

#include <cstdlib>

namespace tarnvik::testing {

namespace {

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnv::~ScopedEnv() {
  // If a variable holding 1 is set to 2 and then to 3, the list has 1 and 2; going backwards puts
  // 1 back last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetVariable(it->first, it->second);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Save(name);
  SetVariable(name, value);
}

void ScopedEnv::Unset(const std::string& name) {
  Save(name);
  SetVariable(name, std::nullopt);
}

void ScopedEnv::UnsetProxyVariables() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    Unset(name);
  }
}

void ScopedEnv::Save(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

}  // namespace tarnvik::testing
