// Test helper for the Windows tests, started as a process of its own:
//   probe guard <ms>     takes the single-instance guard; exit 10 when first (held for <ms>),
//                        20 when another process holds it
//   probe autostart on   registers its own path to start at login (exit 0, or 1 on error)
#include <windows.h>
#include <string>

#include "apputil/single_instance.h"
#include "service/autostart.h"

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "guard") {
    auto guard = orvane::apputil::EnsureSingleInstance();
    if (!guard.first) return 20;
    Sleep(argc > 2 ? static_cast<DWORD>(std::stoul(argv[2])) : 0);
    guard.release();
    return 10;
  }
  if (mode == "autostart") return orvane::service::SetAutoStart(argc > 2 && std::string(argv[2]) == "on") ? 0 : 1;
  return 2;
}
