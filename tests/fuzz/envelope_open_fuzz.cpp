// The sealed-field envelope: any text opens or fails cleanly, and what is sealed opens again.
#include "fuzz/fuzz_env.h"
#include "secret/seal.h"

using namespace orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ScratchHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  (void)secret::Open(text);
  if (auto sealed = secret::Seal(text)) {
    auto opened = secret::Open(*sealed);
    if (!opened || *opened != text) fuzz::Violated("a sealed value does not open to itself");
  }
  return 0;
}
