// Version comparison: any two texts compare, and the order is antisymmetric and reflexive.
#include "fuzz/fuzz_env.h"
#include "service/update.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  auto split = text.find('\n');
  std::string_view a = text.substr(0, split);
  // Without a line feed b is empty. The test for npos is needed because npos + 1 wraps to 0, which
  // would make b the whole text again.
  std::string_view b = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  int ab = service::CompareVersions(a, b), ba = service::CompareVersions(b, a);
  // Demands the exact negative, so 2 one way and -1 the other would fail.
  if (ab != -ba) fuzz::Violated("CompareVersions is not antisymmetric");
  if (service::CompareVersions(a, a) != 0) fuzz::Violated("a version differs from itself");
  (void)service::numericPart(a);
  return 0;
}
