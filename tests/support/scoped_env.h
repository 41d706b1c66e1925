// Sets an environment variable for the life of a scope and restores the old value after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide.h"
#endif

namespace orvane::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(name_, value);
  }
  ~ScopedEnv() { set(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime's copy and the process's (UTF-16) environment both change.
    std::wstring wname = orvane::platform::Widen(name);
    _wputenv_s(wname.c_str(), value ? orvane::platform::Widen(*value).c_str() : L"");
    SetEnvironmentVariableW(wname.c_str(), value ? orvane::platform::Widen(*value).c_str() : nullptr);
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orvane::testing
