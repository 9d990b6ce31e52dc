// Environment variables, read and changed under one lock. The C library's
// getenv is not safe against a setenv of another thread (the variables'
// array and strings may be replaced under the reader), and the system's
// threads read variables (a service address, reachability, folders) that
// the tests change while a periodic task may run. Every read and change of
// the system and of the tests' ScopedEnvironment goes through here; code
// that walks the list of entries itself (`environ`) holds environmentLock()
// while it does and while it uses what it found there.
//
// Header only: the lock is one for the program, whatever library includes it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline std::mutex& environmentLock() {
  static std::mutex lock;
  return lock;
}

// The variable's value; nullopt when it is not set.
inline std::optional<std::string> environmentValue(const char* name) {
  std::lock_guard<std::mutex> lock(environmentLock());
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The variable's value; empty when it is not set.
inline std::string environmentText(const char* name) { return environmentValue(name).value_or(std::string()); }

// Every entry ("NAME=value"), in the list's order.
inline std::vector<std::string> environmentEntries() {
  std::lock_guard<std::mutex> lock(environmentLock());
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Sets the variable, or removes it for nullopt.
inline void setEnvironmentValue(const char* name, const std::optional<std::string>& value) {
  std::lock_guard<std::mutex> lock(environmentLock());
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace platform
