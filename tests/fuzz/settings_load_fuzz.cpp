// The settings file as bytes on disk: it loads or fails with an error; a loaded record is
// saved and loads back the same.
#include <fstream>

#include "config/store.h"
#include "fuzz/fuzz_env.h"

using namespace orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ScratchHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto path = config::Path();
  if (!path) fuzz::Violated("no settings path");
  std::ofstream(*path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  auto loaded = config::Load();
  if (!loaded) return 0;
  config::Config c = *loaded;
  if (!c.Save()) fuzz::Violated("a loaded record cannot be saved");
  auto again = config::Load();
  if (!again || !(*again == c)) fuzz::Violated("a saved record does not load back the same");
  return 0;
}
