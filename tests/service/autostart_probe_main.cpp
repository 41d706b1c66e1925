// Test helper: turns start-at-login on or off for its own program path. "reinstalled"
// first replaces its own file with a copy (a reinstall while it runs), "removed" deletes it.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/autostart.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "reinstalled" || mode == "removed") {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = '\0';
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (::unlink(self) != 0) return 2;
    if (mode == "reinstalled") {
      std::ofstream(self, std::ios::binary) << bytes;
      ::chmod(self, 0700);
    }
  }
  bool on = mode != "off";
  auto r = orvane::platform::SetAutoStart(on);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
