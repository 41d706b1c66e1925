// Test helper: turns start-at-login on or off for its own program path.
#include <cstdio>
#include <cstring>

#include "service/autostart.h"

int main(int argc, char** argv) {
  bool on = argc > 1 && std::strcmp(argv[1], "on") == 0;
  auto r = orvane::service::SetAutoStart(on);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
