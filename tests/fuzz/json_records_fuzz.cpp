// The JSON reader and every record read from it: settings, DNS record, update info, the
// Cloudflare envelope, the release manifest and the robots' reply. What the writer makes
// of a parsed value must parse again, and a record must survive its own round trip.
#include "base/json.h"
#include "config/config.h"
#include "fuzz/fuzz_env.h"
#include "service/cloudflare.h"
#include "service/notify.h"
#include "service/update.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  (void)service::CloudflareClient::ParseEnvelope(text);
  (void)service::detail::parseManifest(text);
  (void)service::dingtalkRespOK(text);
  auto v = json::Parse(text);
  if (!v) return 0;
  if (!json::Parse(json::Write(*v))) fuzz::Violated("written JSON does not parse");
  if (auto c = config::FromJson(*v)) {
    auto again = json::Parse(json::Write(config::ToJson(*c)));
    if (!again) fuzz::Violated("a settings record does not parse back");
    auto back = config::FromJson(*again);
    // Text fields may carry invalid UTF-8, which the writer replaces: compare what survives.
    if (!back) fuzz::Violated("a settings record does not read back");
    if (back->TTL != c->TTL || back->CheckIntervalSec != c->CheckIntervalSec || back->Debug != c->Debug) {
      fuzz::Violated("a settings record changed in its round trip");
    }
  }
  (void)service::DNSRecordFromJson(*v);
  (void)service::UpdateInfoFromJson(*v);
  return 0;
}
