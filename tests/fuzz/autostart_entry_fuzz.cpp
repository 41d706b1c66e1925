// The start-at-login entry as the desktop may have left it: any bytes read as enabled, not
// enabled, or an error.
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_env.h"
#include "platform/autostart.h"

using namespace orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::create_directories(fuzz::ScratchHome() + "/config/autostart");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(fuzz::ScratchHome() + "/config/autostart/orvane-client.desktop", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)platform::IsAutoStart();
  return 0;
}
