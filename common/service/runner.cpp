/*
 * Runs the DDNS sync pass, on a detached loop thread or on the caller's, and keeps the Status that
 * tells how it went. A pass validates its own copy of the config, looks up the public address,
 * builds a client and ensures the DNS record; the first stage to fail ends it. mu_ guards the
 * config, loop handles, synced address and listener, statusMu_ the status and the pending old
 * record type, and mu_ comes first where both are held. Start, Stop and Restart also take turns on
 * lifecycleMu_. A Carried moves this state through JSON into another runner, which takes it up
 * with Resume before its first pass.
 */
#include "service/runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/text.h"
#include "base/product.h"
#include "service/cloudflare.h"
#include "service/http.h"

namespace orvane::service {

using base::Clock;

// The loop's one-shot completion signal.
struct Runner::Signal {
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;

  // The flag is set under the mutex, so a waiter cannot miss it between its check and its sleep;
  // notifying after the unlock spares the woken thread a wait for the lock.
  void fire() {
    {
      std::lock_guard l(m);
      fired = true;
    }
    cv.notify_all();
  }
  // True once fired, also when fire() ran before the wait began; false when `d` runs out first.
  // The predicate absorbs spurious wakeups.
  bool waitFor(Clock::duration d) {
    std::unique_lock l(m);
    return cv.wait_for(l, d, [this] { return fired; });
  }
};

namespace {

constexpr auto kStopWait = std::chrono::seconds(3);
constexpr const char* kChecking = "正在检查...";
constexpr auto kRunNowBudget = std::chrono::seconds(60);

// The lower bound matters to loop(): with a period of zero its catch-up do-while would never get
// past `now`. An interval of 0 or -5 becomes 1 second.
std::chrono::seconds periodFor(int64_t intervalSec) {
  return std::chrono::seconds(std::clamp<int64_t>(intervalSec, 1, kMaxIntervalSec));
}

// The status's plain members, in the order they are written; cloudflare_record stands
// between the two tables, failed_stage and failure_kind come last.
constexpr json::Member<Status> kStatusMembers[] = {
    {"current_version", &Status::CurrentVersion},
    {"running", &Status::Running},
    {"record_name", &Status::RecordName},
    {"record_type", &Status::RecordType},
    {"last_check", &Status::LastCheck},
    {"last_ip", &Status::LastIP},
    {"last_result", &Status::LastResult},
    {"check_count", &Status::CheckCount},
    {"change_count", &Status::ChangeCount},
    {"last_error", &Status::LastError},
    {"next_check", &Status::NextCheck},
    {"next_check_unix", &Status::NextCheckUnix},
    {"notice", &Status::Notice},
};
constexpr json::Member<Status> kStatusFailureMembers[] = {
    {"failing_since", &Status::FailingSince},
    {"failures_in_a_row", &Status::FailuresInARow},
};
// Of the record as Cloudflare has it, the status shows these.
constexpr json::Member<DNSRecord> kShownRecordMembers[] = {
    {"content", &DNSRecord::Content},
    {"ttl", &DNSRecord::TTL},
    {"proxied", &DNSRecord::Proxied},
};

}  // namespace

json::Value ToJson(const Status& s) {
  json::Value v = json::WriteMembers<Status>(s, kStatusMembers);
  v["cloudflare_record"] = s.CloudflareRecord ? json::WriteMembers<DNSRecord>(*s.CloudflareRecord, kShownRecordMembers)
                                              : json::Value();
  json::Value failure = json::WriteMembers<Status>(s, kStatusFailureMembers);
  for (auto& [name, value] : failure.items()) v[name] = value;
  v["failed_stage"] = StageName(s.FailedStage);
  // FailureKind rests at Unknown after a good pass too, so the stage decides: the kind is named
  // only when some stage failed.
  v["failure_kind"] = s.FailedStage == PassStage::None ? std::string_view() : base::KindName(s.FailureKind);
  return v;
}

json::Value ToJson(const Carried& c) {
  // The brief error text travels beside the status because the status's own JSON leaves it out;
  // ReadCarried puts it back into the status.
  return json::Value{{"status", ToJson(c.status)},
                     {"last_error_brief", c.status.LastErrorBrief},
                     {"synced_address", c.syncedAddress}};
}

base::Result<Carried> ReadCarried(const json::Value& v) {
  Carried c;
  json::ObjectReader reader(v);
  reader.Read("last_error_brief", c.status.LastErrorBrief).Read("synced_address", c.syncedAddress);
  if (auto read = reader.Finish(); !read) return base::Fail(read.error());
  const json::Value none;
  const json::Value* status = reader.Find("status");
  // A missing status is read as an empty value, so the readers below need no separate path for it.
  if (!status) status = &none;
  if (auto read = json::ReadMembersInto<Status>(*status, kStatusMembers, c.status); !read) return base::Fail(read.error());
  if (auto read = json::ReadMembersInto<Status>(*status, kStatusFailureMembers, c.status); !read) {
    return base::Fail(read.error());
  }
  json::ObjectReader more(*status);
  if (const json::Value* record = more.Find("cloudflare_record")) {
    // Only content, ttl and proxied were written, so a carried record has an empty ID, Name and
    // Type until a pass replaces it.
    auto shown = json::ReadMembers<DNSRecord>(*record, kShownRecordMembers);
    if (!shown) return base::Fail(shown.error());
    c.status.CloudflareRecord = *shown;
  }
  std::string stage, kind;
  more.Read("failed_stage", stage).Read("failure_kind", kind);
  if (auto read = more.Finish(); !read) return base::Fail(read.error());
  // Names that are not recognised do not fail the read: the stage falls back to None and the kind
  // to Unknown.
  c.status.FailedStage = StageFromName(stage);
  c.status.FailureKind = base::KindFromName(kind).value_or(base::ErrorKind::Unknown);
  return c;
}

// These names are written to JSON and read back by StageFromName, so changing one makes a stored
// state lose its stage. The return after the switch covers values outside the enumerators.
std::string_view StageName(PassStage stage) {
  switch (stage) {
    case PassStage::None: return "";
    case PassStage::Settings: return "settings";
    case PassStage::Address: return "address";
    case PassStage::Client: return "client";
    case PassStage::Record: return "record";
  }
  return "";
}

// Searches through StageName, so the two directions cannot disagree. A new stage has to join this
// list as well, or its name reads back as None.
PassStage StageFromName(std::string_view name) {
  for (auto stage : {PassStage::Settings, PassStage::Address, PassStage::Client, PassStage::Record}) {
    if (StageName(stage) == name) return stage;
  }
  return PassStage::None;
}

// Dereferences the config at once, so the handle must not be null. The secrets are registered with
// the logger here, before a pass can log anything.
Runner::Runner(config::SharedConfig cfg, SyncStages stages)
    : cfg_(std::move(cfg)), stages_(std::move(stages)) {
  masked_ = std::make_unique<applog::MaskRegistration>(secret::SecretMask(config::SecretValues(*cfg_)));
  status_.CurrentVersion = std::string(base::kVersion);
  status_.RecordName = cfg_->RecordName;
  status_.RecordType = cfg_->RecordType;
  status_.LastResult = "尚未执行";
}

// The runner has to be owned by a shared_ptr: startLocked calls shared_from_this, which throws for
// an object that is not.
std::shared_ptr<Runner> NewRunner(config::SharedConfig cfg, SyncStages stages) {
  return std::make_shared<Runner>(std::move(cfg), std::move(stages));
}

// Returns a copy of the handle, so callers read the config without holding mu_ while Restart may
// be replacing cfg_.
config::SharedConfig Runner::currentConfig() const {
  std::shared_lock l(mu_);
  return cfg_;
}

std::string Runner::snapshotLastIP() const {
  std::shared_lock l(mu_);
  return lastIP_;
}

// An empty address leaves LastIP alone, which is how markChecking keeps the previous address on
// show while a pass runs.
void Runner::stampLocked(base::WallTime when, const std::string& address) {
  status_.LastCheck = base::FormatLocalSeconds(when);
  if (!address.empty()) status_.LastIP = address;
  status_.CheckCount = checkN_.load();
  status_.ChangeCount = changeN_.load();
}

void Runner::markChecking(base::WallTime when) {
  std::unique_lock l(statusMu_);
  stampLocked(when, "");
  // A pass under way changes neither the count of failures nor since when.
  status_.LastResult = kChecking;
  clearFailureLocked();
}

void Runner::setResult(base::WallTime when, const std::string& address, std::string result) {
  std::unique_lock l(statusMu_);
  stampLocked(when, address);
  status_.FailuresInARow = 0;
  status_.FailingSince.clear();
  status_.LastResult = std::move(result);
  clearFailureLocked();
}

void Runner::clearFailureLocked() {
  status_.LastError.clear();
  status_.LastErrorBrief.clear();
  status_.FailedStage = PassStage::None;
  status_.FailureKind = base::ErrorKind::Unknown;
}

void Runner::setFailure(base::WallTime when, std::string result, PassStage stage, const base::Error& error) {
  // The address and the config are fetched before statusMu_ is taken, since both lock mu_ and the
  // lock order is mu_ first.
  std::string lastIP = snapshotLastIP();
  // Every face shows or sends the status's texts as they are (the page, orvane-sync status):
  // they never hold the record's secrets, nor a whole huge answer (the log keeps that).
  const secret::SecretMask mask(config::SecretValues(*currentConfig()));
  auto shown = [&mask](const std::string& text) {
    // Masking comes before cutting: the other way round, a secret lying across the cut would leave
    // a first half that the mask no longer matches.
    return base::CutUTF8(mask.Apply(text), kMaxStatusTextBytes, "…（过长，已截断；完整内容见日志）");
  };
  std::unique_lock l(statusMu_);
  stampLocked(when, lastIP);
  // Tests the count before the increment. The first failure (0 to 1) copies the LastCheck just
  // stamped into FailingSince; the second and third leave that time as it is, until setResult
  // clears it.
  if (status_.FailuresInARow++ == 0) status_.FailingSince = status_.LastCheck;
  status_.LastResult = std::move(result);
  status_.LastError = shown(error.message());
  status_.LastErrorBrief = shown(error.Brief());
  status_.FailedStage = stage;
  status_.FailureKind = error.Kind();
}

void Runner::setNextCheck(std::optional<base::WallTime> when) {
  std::unique_lock l(statusMu_);
  status_.NextCheck = when ? base::FormatLocalSeconds(*when) : std::string();
  status_.NextCheckUnix =
      when ? std::chrono::duration_cast<std::chrono::seconds>(when->time_since_epoch()).count() : 0;
}

Status Runner::Snapshot() const {
  Status copy;
  {
    std::shared_lock l(statusMu_);
    copy = status_;
  }
  // status_ holds the counters as of its last stamp, so they are overlaid from the atomics, which
  // a running pass may have moved on since.
  copy.CheckCount = checkN_.load();
  copy.ChangeCount = changeN_.load();
  return copy;
}

// Status and address are read under two locks, one after the other, so they belong to the same
// pass only when none is running.
Carried Runner::Carry() const {
  return Carried{Snapshot(), snapshotLastIP()};
}

void Runner::Resume(const Carried& carried) {
  auto cfg = currentConfig();
  {
    std::unique_lock l(mu_);
    // With the earlier address restored, the next pass does not look like a first one: its change
    // notice can name the old address, and NotifyOnStart stays quiet when nothing changed.
    lastIP_ = carried.syncedAddress;
  }
  checkN_ = carried.status.CheckCount;
  changeN_ = carried.status.ChangeCount;
  std::unique_lock s(statusMu_);
  status_ = carried.status;
  // The carried version may be that of another build; the status reports the running one.
  status_.CurrentVersion = std::string(base::kVersion);
  // Has to follow the assignment of status_: it compares the carried record with this runner's
  // config, so a type edited between two processes is noticed here.
  adoptRecordLocked(*cfg);
}

// Compares the status's record with the new one before overwriting it at the end. For one name
// going from A to AAAA, the Cloudflare value is dropped and leftoverType_ becomes "A". Another
// name clears leftoverType_. With name and type both unchanged neither branch runs, so a type
// still waiting for a good pass survives a restart.
void Runner::adoptRecordLocked(const config::Config& cfg) {
  // The old record's value says nothing about another record.
  if (status_.RecordName != cfg.RecordName || status_.RecordType != cfg.RecordType) status_.CloudflareRecord.reset();
  // The same name as another type (A switched to AAAA): the old record may still be there.
  if (!cfg.RecordName.empty() && status_.RecordName == cfg.RecordName && !status_.RecordType.empty() &&
      status_.RecordType != cfg.RecordType) {
    leftoverType_ = status_.RecordType;
  } else if (status_.RecordName != cfg.RecordName) {
    leftoverType_.reset();
  }
  status_.RecordName = cfg.RecordName;
  status_.RecordType = cfg.RecordType;
}

void Runner::OnPassEnded(std::function<void(const Status&)> listener) {
  std::unique_lock l(mu_);
  passEnded_ = std::move(listener);
}

base::Result<> Runner::RunOnce(const base::Context& ctx) {
  auto done = pass(ctx);
  if (auto stopped = ctx.Err(); stopped && stopped->Kind() == base::ErrorKind::Cancelled) return done;  // a stop, not an outcome
  std::function<void(const Status&)> listener;
  {
    std::shared_lock l(mu_);
    // Copied out so that the listener runs with no lock held and may call back into the runner. On
    // the loop's thread it should not call Stop: the loop cannot signal its end until the listener
    // returns, so the full wait would pass.
    listener = passEnded_;
  }
  if (listener) listener(Snapshot());
  return done;
}

base::Result<> Runner::pass(const base::Context& ctx) {
  config::Config cfg = *currentConfig();  // the pass's own copy: Validate normalises it
  const base::WallTime when = std::chrono::system_clock::now();
  markChecking(when);
  // Counted after markChecking, so the CheckCount stamped there is one behind until the pass ends;
  // Snapshot reads the atomic and shows the new count.
  checkN_.fetch_add(1);
  {
    std::unique_lock l(statusMu_);
    status_.Notice.clear();
  }

  if (auto valid = cfg.Validate(true); !valid) {
    // Keeps the validation message but sets the kind, so that the status and the caller can tell
    // incomplete settings from other failures.
    base::Error incomplete(valid.error().message(), base::ErrorKind::SettingsIncomplete);
    setFailure(when, "配置不完整，已跳过", PassStage::Settings, incomplete);
    applog::Warnf("配置校验未通过: {}", logErr(incomplete));
    return base::Fail(incomplete);
  }

  auto address = stages_.getPublicIP(ctx, cfg);
  if (!address) {
    setFailure(when, "公网 IP 获取失败", PassStage::Address, address.error());
    applog::Errorf("获取公网 IP 失败: {}", logErr(address.error()));
    return base::Fail(address.error());
  }

  auto client = stages_.newCloudflareClient(cfg);
  if (!client) {
    setFailure(when, "初始化失败", PassStage::Client, client.error());
    return base::Fail(client.error());
  }

  auto ensured = (*client)->EnsureDNSRecord(ctx, cfg, *address);
  if (!ensured) {
    // What Cloudflare holds is worth showing even when the write after the read failed; when
    // the read failed, an older value would be shown as if it were current.
    {
      std::unique_lock l(statusMu_);
      status_.CloudflareRecord = (*client)->LastRead();
    }
    setFailure(when, "DNS 同步失败", PassStage::Record, ensured.error());
    applog::Errorf("DNS 同步失败: {}", logErr(ensured.error()));
    return base::Fail(ensured.error());
  }

  tellLeftoverRecord(ctx, cfg, **client);

  std::string oldIP;
  {
    std::unique_lock l(mu_);
    // Replaced only after a successful sync, so failed passes in between keep the last address
    // really synced. An empty oldIP means that no earlier pass, here or carried over, has
    // succeeded.
    oldIP = std::exchange(lastIP_, *address);
  }
  {
    std::unique_lock l(statusMu_);
    status_.CloudflareRecord = ensured->record;
  }

  // The syncer says whether a write took place; oldIP and the new address are not compared and may
  // be equal, for instance when the record's content had been altered elsewhere.
  if (ensured->written) {
    // Incremented before setResult, whose stamp copies the counter into the status.
    changeN_.fetch_add(1);
    setResult(when, *address, "IP 已变更并同步成功 (" + *address + ")");
    applog::Infof("DNS 记录 {} 已更新: {} -> {} (proxied=false)", ensured->record.Name,
                  oldIP.empty() ? std::string("（首次记录）") : oldIP, *address);
    if (stages_.recordChange) {
      stages_.recordChange(ChangeEntry{base::FormatLocalSeconds(when), cfg.RecordName, cfg.RecordType,
                                       ensured->previousContent, *address});
    }
    stages_.notifyChange(ctx, cfg, cfg.RecordName, oldIP, *address, when);
  } else {
    setResult(when, *address, "IP 未变化 (" + *address + ")");
    applog::Infof("公网 IP 未变化 ({})，DNS 记录保持一致", *address);
    // Nothing was written, but this is the first good pass without a carried address: the
    // notification goes out with an empty old address.
    if (cfg.NotifyOnStart && oldIP.empty()) {
      stages_.notifyChange(ctx, cfg, cfg.RecordName, oldIP, *address, when);
    }
  }
  return {};
}

void Runner::tellLeftoverRecord(const base::Context& ctx, const config::Config& cfg, RecordSyncer& syncer) {
  std::optional<std::string> oldType;
  {
    std::unique_lock l(statusMu_);
    // Taking the type out before the lookup means it is told at most once, even if the lookup
    // fails or another pass overlaps. The lock is released first because the lookup may go over
    // the network.
    oldType = std::exchange(leftoverType_, std::nullopt);
  }
  if (!oldType || *oldType == cfg.RecordType) return;
  auto left = syncer.ListDNSRecords(ctx, RecordNameForDNS(cfg.RecordName), *oldType);
  // A failed lookup is dropped without an error: the sync itself succeeded, and this notice is an
  // extra.
  if (!left || left->empty()) return;
  std::string notice = fmt::format("记录类型已改为 {}，原来的 {} 记录 {}（{}）仍在 Cloudflare：如不再需要，请在 Cloudflare 删除它",
                                   cfg.RecordType, *oldType, cfg.RecordName, left->front().Content);
  applog::Infof("{}", notice);
  std::unique_lock l(statusMu_);
  status_.Notice = std::move(notice);
}

base::Result<> Runner::RunNow() {
  // Derived from Background and not from the loop's context, so Stop does not cut this pass short;
  // only the time budget does.
  auto scoped = base::WithTimeout(base::Context::Background(), kRunNowBudget);
  return RunOnce(scoped.ctx);
}

// Works on its own copies of the context and signal: when a stop gives up waiting, a later start
// can install new ones without this loop mistaking them for its own.
void Runner::loop(base::Context ctx, std::shared_ptr<Signal> done) {
  (void)RunOnce(ctx);
  auto period = periodFor(currentConfig()->CheckIntervalSec);
  auto next = Clock::now() + period;
  // Carries over only the distance from now, since the two clocks need not share an epoch: a tick
  // 90 seconds ahead on Clock becomes the wall time 90 seconds from now.
  auto wallOf = [](Clock::time_point t) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::system_clock::now() + (t - Clock::now()));
  };
  for (;;) {
    setNextCheck(wallOf(next));
    // True means the context was cancelled, so the loop signals and ends; otherwise the tick is
    // due.
    if (ctx.WaitUntil(next)) {
      done->fire();
      return;
    }
    // Ticks keep their schedule; those that fall while a pass runs are dropped but one.
    auto now = Clock::now();
    // With a 60-second period and a pass that ran from 60 to 250, `next` is still 120 and the wait
    // returns at once. The steps 180, 240, 300 stop at 300, so the ticks at 120, 180 and 240 yield
    // a single pass.
    do {
      next += period;
    } while (next <= now);
    // A changed interval starts a new schedule from now instead of continuing the old grid of
    // ticks.
    if (auto p = periodFor(currentConfig()->CheckIntervalSec); p != period) {
      period = p;
      next = Clock::now() + period;
    }
    // Published before the pass, so the status names a coming time while the pass is still
    // running.
    setNextCheck(wallOf(next));
    (void)RunOnce(ctx);
  }
}

void Runner::Start() {
  std::lock_guard turn(lifecycleMu_);
  startLocked();
}

void Runner::startLocked() {
  std::unique_lock l(mu_);
  // A set loopCtx_ means a loop is running, so a second Start has no effect.
  if (loopCtx_) return;
  loopCtx_.emplace(base::WithCancel(base::Context::Background()));
  done_ = std::make_shared<Signal>();
  {
    std::unique_lock s(statusMu_);
    status_.Running = true;
  }
  // The thread holds a shared_ptr to the runner, so dropping the outside references does not end
  // the loop; only cancelling through Stop or Restart does.
  std::thread([self = shared_from_this(), ctx = loopCtx_->ctx, done = done_] {
    self->loop(ctx, done);
  }).detach();
  applog::Infof("DDNS 后台运行器已启动，检查间隔 {} 秒", cfg_->CheckIntervalSec);
}

void Runner::Stop() {
  std::lock_guard turn(lifecycleMu_);
  stopLocked();
}

void Runner::stopLocked() {
  std::optional<base::CancelableContext> loopCtx;
  std::shared_ptr<Signal> done;
  {
    std::unique_lock l(mu_);
    // The handles are taken out under mu_, but the wait happens without it: a pass needs mu_ to
    // finish, and holding it here would let the wait run to its limit.
    loopCtx = std::exchange(loopCtx_, std::nullopt);
    done = std::exchange(done_, nullptr);
  }
  if (loopCtx) loopCtx->cancel();
  if (done) done->waitFor(kStopWait);
  // Cleared after the wait, because the loop may set its next time once more before it sees the
  // cancellation.
  setNextCheck(std::nullopt);
  std::unique_lock s(statusMu_);
  status_.Running = false;
}

void Runner::Restart(config::SharedConfig cfg) {
  std::lock_guard turn(lifecycleMu_);
  // Calls the Locked variants, since lifecycleMu_ is already held and is not recursive.
  stopLocked();
  // A pass of the old record that outlived Stop may still log its secrets: both are masked.
  secret::SecretMask mask(config::SecretValues(*cfg));
  {
    std::unique_lock l(mu_);
    mask = mask.With(secret::SecretMask(config::SecretValues(*cfg_)));
    cfg_ = std::move(cfg);
  }
  // The new registration is constructed before the assignment destroys the old one, so there is no
  // moment without a mask.
  masked_ = std::make_unique<applog::MaskRegistration>(std::move(mask));
  auto adopted = currentConfig();  // mu_ before statusMu_
  {
    std::unique_lock s(statusMu_);
    adoptRecordLocked(*adopted);
  }
  startLocked();
}

}  // namespace orvane::service
