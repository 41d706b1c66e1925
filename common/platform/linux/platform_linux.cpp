#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace orvane::platform {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string TempDir() {
  std::string dir = env("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

base::Result<std::string> UserConfigDir() {
  std::string dir = env("XDG_CONFIG_HOME");
  if (!dir.empty()) {
    if (dir[0] != '/') return base::Fail("path in $XDG_CONFIG_HOME is relative");
    return dir;
  }
  std::string home = env("HOME");
  if (home.empty()) return base::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

}  // namespace orvane::platform
