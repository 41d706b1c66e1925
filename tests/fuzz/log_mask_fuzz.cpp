// The masking of secret values: the first line of the input is a secret, the rest
// a log line; no secret of masking length survives in full.
#include "secret/mask.h"
#include "fuzz/fuzz_env.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  auto split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  std::string secret(text.substr(0, split));
  std::string_view line = text.substr(split + 1);
  std::string masked = secret::SecretMask({secret, "fixed-Secret-Value"}).Apply(line);
  // A value holding the mask itself could reappear from masking; nobody's secret is "***".
  if (secret.size() >= secret::kMinMaskedLength && secret.find('*') == std::string::npos &&
      masked.find(secret) != std::string::npos) {
    fuzz::Violated("a secret survived masking");
  }
  if (masked.find("fixed-Secret-Value") != std::string::npos && secret.find('*') == std::string::npos) {
    fuzz::Violated("the fixed secret survived masking");
  }
  return 0;
}
