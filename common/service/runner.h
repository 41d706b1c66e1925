// The background schedule and the sync pass: a pass at once, then one per check interval,
// each recording its outcome in the Status shown to the user.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "applog/applog.h"
#include "base/context.h"
#include "base/error.h"

#include "base/json.h"
#include "config/config.h"
#include "service/stages.h"

namespace orvane::service {

// The stage of a pass that failed.
enum class PassStage { None, Settings, Address, Client, Record };
// Its stable name for the page: "", "settings", "address", "client", "record".
std::string_view StageName(PassStage stage);
// The stage a name stands for; None for any other text.
PassStage StageFromName(std::string_view name);

struct Status {
  std::string CurrentVersion;
  bool Running = false;
  std::string RecordName;
  std::string RecordType;
  std::string LastCheck;
  std::string LastIP;
  std::string LastResult;
  int64_t CheckCount = 0;
  int64_t ChangeCount = 0;
  std::string LastError;
  std::string LastErrorBrief;  // its short form (base::Error::Brief); not written to JSON
  // What the page shows beside those:
  std::string NextCheck;       // local time of the next scheduled pass; empty when not scheduled
  int64_t NextCheckUnix = 0;   // the same in seconds since the epoch; 0 when not scheduled
  std::optional<DNSRecord> CloudflareRecord;  // the record as a pass last read or wrote it
  std::string FailingSince;    // local time of the first of the failed passes in a row
  int64_t FailuresInARow = 0;  // failed passes since the last good one
  // Of the last pass, when it failed: where, and what kind of failure its error is.
  PassStage FailedStage = PassStage::None;
  base::ErrorKind FailureKind = base::ErrorKind::Unknown;
  // Something the last pass found worth telling once beside its result (the record of the
  // type the user switched away from, still in Cloudflare); empty after the next pass.
  std::string Notice;

  bool operator==(const Status&) const = default;
};

json::Value ToJson(const Status& s);

// What a runner's passes leave for the passes after them: the status with its counters, and
// the address the last good pass synced (a change is told from it). orvane-sync runs each
// pass in a process of its own and hands this on from one to the next.
struct Carried {
  Status status;
  std::string syncedAddress;

  bool operator==(const Carried&) const = default;
};
json::Value ToJson(const Carried& c);
// The inverse of ToJson; members missing or null keep their zero values.
[[nodiscard]] base::Result<Carried> ReadCarried(const json::Value& v);

// A failure's text in the status is cut to this many bytes (the log keeps it whole).
inline constexpr size_t kMaxStatusTextBytes = 4096;

// Intervals longer than this are capped so that the timer arithmetic cannot overflow.
inline constexpr int64_t kMaxIntervalSec = 10LL * 366 * 24 * 3600;

// The runner adopts a record for its passes; while it holds the record, the logger masks
// that record's secret values in every line (its applog::MaskRegistration).
class Runner : public std::enable_shared_from_this<Runner> {
 public:
  // Use NewRunner.
  Runner(config::SharedConfig cfg, SyncStages stages);

  // Starts the loop on its own thread; nothing when already started.
  void Start();
  // Stops the loop; returns once it has ended or after 3 seconds at the most.
  void Stop();
  // Stop, adopt `cfg`, Start.
  void Restart(config::SharedConfig cfg);

  // One pass on the caller's thread; the failed stage's error, unchanged.
  [[nodiscard]] base::Result<> RunOnce(const base::Context& ctx);
  // One pass under a fresh 60-second deadline; works whether or not the loop runs.
  [[nodiscard]] base::Result<> RunNow();

  // A copy of the status with the live counters.
  Status Snapshot() const;
  // What the passes so far leave (see Carried).
  Carried Carry() const;
  // Takes up where another runner's passes left off: their status, counters and synced
  // address. A status of another record keeps no Cloudflare value, as Restart does. Call it
  // before Start or RunOnce.
  void Resume(const Carried& carried);

  // Called on the pass's thread after every pass that was not cut short by a stop (the
  // loop's, RunNow's), with the status it left. Set it before Start.
  void OnPassEnded(std::function<void(const Status&)> listener);

 private:
  struct Signal;
  void loop(base::Context ctx, std::shared_ptr<Signal> done);
  base::Result<> pass(const base::Context& ctx);
  config::SharedConfig currentConfig() const;
  std::string snapshotLastIP() const;
  // A pass under way; one that did its work; one that failed at `stage`.
  void markChecking(base::WallTime when);
  void setResult(base::WallTime when, const std::string& address, std::string result);
  void clearFailureLocked();  // statusMu_ held
  void setFailure(base::WallTime when, std::string result, PassStage stage, const base::Error& error);
  // The time, address (when given) and counters every pass leaves; statusMu_ held.
  void stampLocked(base::WallTime when, const std::string& address);
  void setNextCheck(std::optional<base::WallTime> when);
  // The status now tells of the runner's record; another record's Cloudflare value goes.
  void adoptRecordLocked(const config::Config& cfg);  // statusMu_ held
  // After a good pass of a record whose type the user switched: a record of the old type left
  // in Cloudflare under the same name is named in the status, once.
  void tellLeftoverRecord(const base::Context& ctx, const config::Config& cfg, RecordSyncer& syncer);

  void startLocked();
  void stopLocked();

  // Start, Stop and Restart take turns, so that concurrent ones always leave the loop
  // running the record of the last Restart (or stopped after the last Stop).
  std::mutex lifecycleMu_;
  mutable std::shared_mutex mu_;  // cfg_, loopCtx_, done_, lastIP_; taken before statusMu_
  config::SharedConfig cfg_;
  std::optional<base::CancelableContext> loopCtx_;  // set while started
  std::shared_ptr<Signal> done_;
  mutable std::shared_mutex statusMu_;
  Status status_;
  std::optional<std::string> leftoverType_;  // under statusMu_: the type switched away from
  std::atomic<int64_t> checkN_{0};
  std::atomic<int64_t> changeN_{0};
  std::string lastIP_;
  std::function<void(const Status&)> passEnded_;  // under mu_
  const SyncStages stages_;
  std::unique_ptr<applog::MaskRegistration> masked_;  // replaced under lifecycleMu_
};

// A stopped runner holding `cfg`, whose passes go out to the real services.
std::shared_ptr<Runner> NewRunner(config::SharedConfig cfg);
// The same with other stages in their place (tests).
std::shared_ptr<Runner> NewRunner(config::SharedConfig cfg, SyncStages stages);

// Address lookup, Cloudflare client and notifications over the network.
SyncStages DefaultStages();

}  // namespace orvane::service
