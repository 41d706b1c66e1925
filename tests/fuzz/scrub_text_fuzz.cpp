// Log redaction: any text passes; a secret placed where a rule masks it never survives,
// whatever comes before and after it.
#include <string>

#include "fuzz/fuzz_env.h"
#include "secret/scrub.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  (void)secret::ScrubText(text);
  constexpr std::string_view kSecret = "5ec2e75ec2e75ec2e75ec2e75ec2e7aa";  // 32 hex digits
  if (text.find(kSecret.substr(0, 8)) != std::string_view::npos) return 0;
  std::string_view before = text.substr(0, size / 2), after = text.substr(size / 2);
  const std::string placed[] = {
      std::string(before) + "?access_token=" + std::string(kSecret) + " " + std::string(after),
      std::string(before) + "&Password=" + std::string(kSecret) + "&" + std::string(after),
      std::string(before) + " https://user:" + std::string(kSecret) + "@host/" + std::string(after),
      std::string(before) + "/zones/" + std::string(kSecret) + "/" + std::string(after),
  };
  for (const auto& t : placed) {
    if (secret::ScrubText(t).find(kSecret) != std::string::npos) fuzz::Violated("a placed secret survived");
  }
  return 0;
}
