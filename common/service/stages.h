// What a sync pass needs from the outside world: the public address, a client that makes
// the DNS record carry it, and the change notification. The runner reaches them only
// through SyncStages, so tests can put fakes in their place.
//
// Every stage is called on a pass's thread; passes may overlap, so stages keep no shared
// mutable state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "config/config.h"

namespace orvane::service {

// A Cloudflare DNS record as exchanged with the API.
struct DNSRecord {
  std::string ID;  // left out of the JSON when empty
  std::string Name;
  std::string Type;
  std::string Content;
  int64_t TTL = 0;
  bool Proxied = false;

  bool operator==(const DNSRecord&) const = default;
};

struct EnsureResult {
  bool written = false;         // the record was created or updated
  DNSRecord record;             // the record as the API has it now
  std::string previousContent;  // what it held before a write; empty when it was created
};

// One change a pass made to the record, as the change history keeps it.
struct ChangeEntry {
  std::string time;  // local time, "YYYY-MM-DD HH:MM:SS"
  std::string record;
  std::string type;
  std::string previous;  // empty when the record was created
  std::string address;

  bool operator==(const ChangeEntry&) const = default;
};

class RecordSyncer {
 public:
  virtual ~RecordSyncer() = default;
  [[nodiscard]] virtual base::Result<EnsureResult> EnsureDNSRecord(const base::Context& ctx,
                                                                   const config::Config& cfg,
                                                                   const std::string& address) = 0;
  // The record as the last EnsureDNSRecord read it, whatever failed after the read; nothing
  // when none was read (or none exists).
  virtual std::optional<DNSRecord> LastRead() const { return std::nullopt; }
  // The zone's records of `name` (its DNS form) and `type`; none where the syncer cannot tell.
  [[nodiscard]] virtual base::Result<std::vector<DNSRecord>> ListDNSRecords(const base::Context& ctx,
                                                                            const std::string& name,
                                                                            const std::string& type) {
    (void)ctx, (void)name, (void)type;
    return std::vector<DNSRecord>{};
  }
};

struct SyncStages {
  std::function<base::Result<std::string>(const base::Context&, const config::Config&)>
      getPublicIP;
  std::function<base::Result<std::unique_ptr<RecordSyncer>>(const config::Config&)>
      newCloudflareClient;
  std::function<void(const base::Context&, const config::Config&, const std::string& recordName,
                     const std::string& oldIP, const std::string& newIP, base::WallTime when)>
      notifyChange;
  // Keeps a change the pass made (may be empty: nothing is kept).
  std::function<void(const ChangeEntry&)> recordChange;
};

}  // namespace orvane::service
