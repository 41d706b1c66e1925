#include "service/cloudflare.h"
#include "service/notify.h"
#include "service/public_ip.h"
#include "service/runner.h"

namespace orvane::service {

SyncStages DefaultStages() {
  SyncStages s;
  s.getPublicIP = GetPublicIP;
  s.newCloudflareClient = [](const config::Config& cfg) -> base::Result<std::unique_ptr<RecordSyncer>> {
    auto client = NewCloudflareClient(cfg);
    if (!client) return base::Fail(client.error());
    return std::unique_ptr<RecordSyncer>(std::move(*client));
  };
  s.notifyChange = NotifyChange;
  return s;
}

std::shared_ptr<Runner> NewRunner(config::SharedConfig cfg) {
  return NewRunner(std::move(cfg), DefaultStages());
}

}  // namespace orvane::service
