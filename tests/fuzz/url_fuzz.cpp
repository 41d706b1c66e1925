// The URL parser and the checks built on it.
#include "base/url.h"
#include "config/config.h"
#include "fuzz/fuzz_env.h"
#include "service/update.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  // The accessors need a parsed address, but the checks below get the raw text even when parsing
  // failed. Results are dropped, so only a crash counts.
  if (auto u = base::ParseUrl(text)) {
    (void)u->Hostname();
    (void)u->Port();
  }
  (void)config::validateWebhook(text, config::kDingtalkDomain);
  (void)service::validateDownloadURL(text);
  (void)service::isPlaceholderURL(text);
  return 0;
}
