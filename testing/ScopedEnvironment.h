// ScopedEnvironment: environment variables set or removed for one scope and
// put back as they were when it ends. Header-only, so that every test
// program can use it without linking the test kit.
//
//   testkit::ScopedEnvironment env;
//   env.set("APP_REACHABILITY", "reachable");
//   env.unset("APP_SERVICES_URL");
//
// Thread safety: changes the process environment under the lock through
// which the system reads it (platform/values/Environment.h), so a thread of
// the system may read a variable while a test changes it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/values/Environment.h"

namespace testkit {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : m_saved) platform::setEnvironmentValue(name.c_str(), value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    platform::setEnvironmentValue(name.c_str(), value);
  }
  void unset(const std::string& name) {
    remember(name);
    platform::setEnvironmentValue(name.c_str(), std::nullopt);
  }

 private:
  void remember(const std::string& name) {
    if (m_saved.count(name)) return;
    m_saved[name] = platform::environmentValue(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> m_saved;  // first value seen per name
};

}  // namespace testkit
