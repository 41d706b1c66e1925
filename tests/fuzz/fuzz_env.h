// What every harness that touches files or the network needs: a scratch home of its own
// (settings, key, autostart and runtime folders) and a dead proxy, set up once per process.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace orvane::fuzz {

inline const std::string& ScratchHome() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/orvane-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    std::string root = tmpl;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("APPDATA", (root + "/appdata").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("TMPDIR", root.c_str(), 1);
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"}) {
      ::setenv(name, "http://127.0.0.1:9", 1);  // nothing may leave the machine
    }
    return root;
  }();
  return home;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that does not hold: print what is wrong and crash, so libFuzzer keeps the input.
[[noreturn]] inline void Violated(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace orvane::fuzz
