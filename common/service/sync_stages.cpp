/*
 * Binds the stages of a sync pass to their real implementations and offers the NewRunner overload
 * that uses them.
 */
#include "applog/applog.h"
#include "service/cloudflare.h"
#include "service/history.h"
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
  s.recordChange = [](const ChangeEntry& e) {
    auto path = HistoryPath();
    auto kept = path ? AppendChange(*path, e) : base::Result<>(base::Fail(path.error()));
    // A history that cannot be written is only logged: the DNS record has already changed, so the
    // pass still counts as good and the notification still follows.
    if (!kept) applog::Warnf("无法写入变更历史: {}", kept.error().message());
  };
  return s;
}

std::shared_ptr<Runner> NewRunner(config::SharedConfig cfg) {
  return NewRunner(std::move(cfg), DefaultStages());
}

}  // namespace orvane::service
