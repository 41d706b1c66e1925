#include "service/runner.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "applog/applog.h"
#include "support/temp_dir.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;
using base::Clock;
using orvane::testing::ReadFile;
using orvane::testing::TempDir;

std::shared_ptr<config::Config> validConfig(int64_t interval = 300) {
  auto c = std::make_shared<config::Config>(config::Default());
  c->CFAPIToken = "secret-token";
  c->ZoneID = "0123456789abcdef0123456789abcdef";
  c->RecordName = "home.example.com";
  c->CheckIntervalSec = interval;  // below 30 only in tests: the runner takes it as given
  return c;
}

struct Notice {
  std::string name, oldIP, newIP;
};

// Stages whose answers each test sets. Thread-safe: passes may overlap.
class FakeWorld {
 public:
  std::mutex m;
  std::condition_variable cv;
  std::string ip = "1.2.3.4";
  std::optional<base::Error> ipError;
  std::optional<base::Error> clientError;
  std::optional<base::Error> ensureError;
  bool recordAlreadyRight = false;
  Clock::duration passDelay{};   // how long the address lookup takes
  bool blockUntilCanceled = false;
  bool blockIgnoringContext = false;
  bool released = false;
  std::vector<Clock::time_point> lookupStarts, passEnds;
  std::vector<Notice> notices;

  template <class F>
  void set(F f) {
    std::lock_guard l(m);
    f(*this);
  }
  size_t lookups() {
    std::lock_guard l(m);
    return lookupStarts.size();
  }
  void release() {
    set([](FakeWorld& w) { w.released = true; });
    cv.notify_all();
  }

  SyncStages stages() {
    SyncStages s;
    s.getPublicIP = [this](const base::Context& ctx,
                           const config::Config&) -> base::Result<std::string> {
      std::unique_lock l(m);
      lookupStarts.push_back(Clock::now());
      cv.notify_all();
      if (blockIgnoringContext) {
        cv.wait(l, [this] { return released; });
      } else if (blockUntilCanceled) {
        l.unlock();
        ctx.WaitFor(1h);
        return base::Fail(*ctx.Err());
      }
      auto delay = passDelay;
      l.unlock();
      std::this_thread::sleep_for(delay);
      l.lock();
      if (ipError) return base::Fail(*ipError);
      return ip;
    };
    s.newCloudflareClient =
        [this](const config::Config&) -> base::Result<std::unique_ptr<RecordSyncer>> {
      std::lock_guard l(m);
      if (clientError) return base::Fail(*clientError);
      struct Syncer : RecordSyncer {
        FakeWorld* w;
        explicit Syncer(FakeWorld* world) : w(world) {}
        base::Result<EnsureResult> EnsureDNSRecord(const base::Context&, const config::Config& cfg,
                                                   const std::string& address) override {
          std::lock_guard l(w->m);
          w->passEnds.push_back(Clock::now());
          if (w->ensureError) return base::Fail(*w->ensureError);
          return EnsureResult{!w->recordAlreadyRight,
                              DNSRecord{"rid", cfg.RecordName, cfg.RecordType, address, cfg.TTL, false}};
        }
      };
      return std::make_unique<Syncer>(this);
    };
    s.notifyChange = [this](const base::Context&, const config::Config&, const std::string& name,
                            const std::string& oldIP, const std::string& newIP, base::WallTime) {
      std::lock_guard l(m);
      notices.push_back({name, oldIP, newIP});
    };
    return s;
  }
};

// Polls `cond` until it holds; generous, so that only a real fault fails a test.
template <class F>
bool eventually(F cond, Clock::duration limit = 20s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(applog::Init(logs.str(), true)); }
  std::string log() { return ReadFile(logs / "orvane.log"); }
  TempDir logs;
  FakeWorld world;
};

TEST_F(RunnerTest, NewRunnerStatus) {
  auto r = NewRunner(validConfig(), world.stages());
  Status s = r->Snapshot();
  EXPECT_EQ(s.CurrentVersion, "1.6.0");
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.RecordName, "home.example.com");
  EXPECT_EQ(s.RecordType, "A");
  EXPECT_EQ(s.LastResult, "尚未执行");
  EXPECT_EQ(s.LastCheck, "");
  EXPECT_EQ(s.CheckCount, 0);
  EXPECT_EQ(json::Write(ToJson(s)),
            R"({"current_version":"1.6.0","running":false,"record_name":"home.example.com",)"
            R"("record_type":"A","last_check":"","last_ip":"","last_result":"尚未执行",)"
            R"("check_count":0,"change_count":0,"last_error":"",)"
            R"("next_check":"","next_check_unix":0,"notice":"","cloudflare_record":null,"failing_since":"","failures_in_a_row":0,)" R"("failed_stage":"","failure_kind":""})");
}

TEST_F(RunnerTest, PassOutcomesFillTheStatusAndTheLog) {
  struct Case {
    const char* what;
    void (*arrange)(FakeWorld&, config::Config&);
    const char* result;
    const char* error;       // LastError
    const char* logLine;     // a line the log must hold, or nullptr for none of the stage lines
    bool changed;
  } cases[] = {
      {"invalid config", [](FakeWorld&, config::Config& c) { c.CFAPIToken = ""; },
       "配置不完整，已跳过", "Cloudflare API Token 不能为空",
       "[WARN ] 配置校验未通过: Cloudflare API Token 不能为空", false},
      {"no address",
       [](FakeWorld& w, config::Config&) {
         w.ipError = base::Error("Get \"https://x/?token=abc\": refused");
       },
       "公网 IP 获取失败", "Get \"https://x/?token=abc\": refused",
       "[ERROR] 获取公网 IP 失败: Get \"https://x/?token=*** refused", false},
      {"client not built",
       [](FakeWorld& w, config::Config&) { w.clientError = base::Error("bad proxy"); },
       "初始化失败", "bad proxy", nullptr, false},
      {"sync failed",
       [](FakeWorld& w, config::Config&) {
         w.ensureError = base::Error("GET /zones/0123456789abcdef0123456789abcdef/dns_records: 403");
       },
       "DNS 同步失败", "GET /zones/0123456789abcdef0123456789abcdef/dns_records: 403",
       "[ERROR] DNS 同步失败: GET /zones/***/dns_records: 403", false},
      {"written", [](FakeWorld&, config::Config&) {}, "IP 已变更并同步成功 (1.2.3.4)", "",
       "[INFO ] DNS 记录 home.example.com 已更新: （首次记录） -> 1.2.3.4 (proxied=false)", true},
      {"already right", [](FakeWorld& w, config::Config&) { w.recordAlreadyRight = true; },
       "IP 未变化 (1.2.3.4)", "", "[INFO ] 公网 IP 未变化 (1.2.3.4)，DNS 记录保持一致", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    FakeWorld w;
    auto cfg = validConfig();
    tc.arrange(w, *cfg);
    TempDir dir;
    ASSERT_TRUE(applog::Init(dir.str(), true));
    auto r = NewRunner(cfg, w.stages());
    auto res = r->RunNow();
    EXPECT_EQ(res.has_value(), std::string(tc.error).empty());
    Status s = r->Snapshot();
    EXPECT_EQ(s.LastResult, tc.result);
    // The status shows the error with the record's own secrets masked (the zone ID here).
    std::string shown = tc.error;
    if (auto at = shown.find(cfg->ZoneID); !cfg->ZoneID.empty() && at != std::string::npos) {
      shown.replace(at, cfg->ZoneID.size(), "***");
    }
    EXPECT_EQ(s.LastError, shown);
    if (!res) {
      EXPECT_EQ(res.error().message(), tc.error);  // returned unchanged
    }
    EXPECT_EQ(s.CheckCount, 1);
    EXPECT_EQ(s.ChangeCount, tc.changed ? 1 : 0);
    EXPECT_EQ(w.notices.size(), tc.changed ? 1u : 0u);
    EXPECT_TRUE(std::regex_match(s.LastCheck, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
    std::string text = ReadFile(dir / "orvane.log");
    if (tc.logLine) {
      EXPECT_NE(text.find(std::string(tc.logLine) + "\n"), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    for (const char* stageLine : {"配置校验未通过", "获取公网 IP 失败", "DNS 同步失败:"}) {
      if (!tc.logLine || std::string(tc.logLine).find(stageLine) == std::string::npos) {
        EXPECT_EQ(text.find(stageLine), std::string::npos) << stageLine;
      }
    }
  }
}

TEST_F(RunnerTest, FailureKeepsLastIPAndSuccessClearsLastError) {
  auto r = NewRunner(validConfig(), world.stages());
  ASSERT_TRUE(r->RunNow());
  world.set([](FakeWorld& w) { w.ipError = base::Error("down"); });
  EXPECT_FALSE(r->RunNow());
  Status s = r->Snapshot();
  EXPECT_EQ(s.LastIP, "1.2.3.4");
  EXPECT_EQ(s.LastError, "down");
  world.set([](FakeWorld& w) {
    w.ipError.reset();
    w.ip = "5.6.7.8";
  });
  ASSERT_TRUE(r->RunNow());
  s = r->Snapshot();
  EXPECT_EQ(s.LastIP, "5.6.7.8");
  EXPECT_EQ(s.LastError, "");
  EXPECT_EQ(s.CheckCount, 3);
  EXPECT_EQ(s.ChangeCount, 2);
  ASSERT_EQ(world.notices.size(), 2u);
  EXPECT_EQ(world.notices[1].oldIP, "1.2.3.4");
  EXPECT_EQ(world.notices[1].newIP, "5.6.7.8");
  EXPECT_NE(log().find("已更新: 1.2.3.4 -> 5.6.7.8 (proxied=false)"), std::string::npos);
}

TEST_F(RunnerTest, RewriteWithTheSameAddressStillCountsAndNotifies) {
  auto r = NewRunner(validConfig(), world.stages());
  ASSERT_TRUE(r->RunNow());
  ASSERT_TRUE(r->RunNow());
  EXPECT_EQ(r->Snapshot().ChangeCount, 2);
  EXPECT_NE(log().find("已更新: 1.2.3.4 -> 1.2.3.4 (proxied=false)"), std::string::npos);
  EXPECT_EQ(world.notices.size(), 2u);
}

TEST_F(RunnerTest, NotifyOnStartOnlyForTheFirstSuccessfulPassOfTheProcess) {
  auto cfg = validConfig();
  cfg->NotifyOnStart = true;
  world.recordAlreadyRight = true;
  world.ipError = base::Error("first lookup fails");
  auto r = NewRunner(cfg, world.stages());
  EXPECT_FALSE(r->RunNow());
  world.set([](FakeWorld& w) { w.ipError.reset(); });
  ASSERT_TRUE(r->RunNow());
  ASSERT_TRUE(r->RunNow());
  r->Restart(cfg);
  ASSERT_TRUE(eventually([&] { return r->Snapshot().CheckCount == 4 &&
                                      r->Snapshot().LastResult != "正在检查..."; }));
  r->Stop();
  std::lock_guard l(world.m);
  ASSERT_EQ(world.notices.size(), 1u);
  EXPECT_EQ(world.notices[0].oldIP, "");
  EXPECT_EQ(world.notices[0].newIP, "1.2.3.4");
  EXPECT_EQ(world.notices[0].name, "home.example.com");
}

TEST_F(RunnerTest, FirstPassAtOnceNextOneIntervalAfterItEnds) {
  world.passDelay = 500ms;
  auto r = NewRunner(validConfig(/*interval=*/1), world.stages());
  auto started = Clock::now();
  r->Start();
  EXPECT_TRUE(r->Snapshot().Running);
  ASSERT_TRUE(eventually([&] { return world.lookups() >= 2; }));
  r->Stop();
  std::lock_guard l(world.m);
  EXPECT_LT(world.lookupStarts[0] - started, 10s);  // at once, not after an interval
  // The timer starts when the first pass ends, so the second pass cannot begin earlier.
  EXPECT_GE(world.lookupStarts[1] - world.passEnds[0], 1s);
  EXPECT_GE(world.lookupStarts[1] - world.lookupStarts[0], 1500ms);
}

TEST_F(RunnerTest, StartTwiceRunsOneLoopAndLogsOneStartLine) {
  auto r = NewRunner(validConfig(), world.stages());
  r->Start();
  r->Start();
  ASSERT_TRUE(eventually([&] { return world.lookups() >= 1; }));
  std::this_thread::sleep_for(200ms);
  r->Stop();
  EXPECT_EQ(world.lookups(), 1u);
  std::string text = log();
  auto first = text.find("DDNS 后台运行器已启动，检查间隔 300 秒");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("DDNS 后台运行器已启动", first + 1), std::string::npos);
}

TEST_F(RunnerTest, StopWhenIdleIsPromptAndWhenNeverStartedHarmless) {
  auto never = NewRunner(validConfig(), world.stages());
  never->Stop();
  EXPECT_FALSE(never->Snapshot().Running);

  auto r = NewRunner(validConfig(), world.stages());
  r->Start();
  ASSERT_TRUE(eventually([&] { return r->Snapshot().CheckCount == 1 &&
                                      r->Snapshot().LastResult != "正在检查..."; }));
  auto t0 = Clock::now();
  r->Stop();
  // The 3-second give-up was not needed: the idle loop ended on the cancel.
  EXPECT_LT(Clock::now() - t0, 2500ms);
  EXPECT_FALSE(r->Snapshot().Running);
}

TEST_F(RunnerTest, StopCancelsABlockedPassWhichRecordsTheFailure) {
  world.blockUntilCanceled = true;
  auto r = NewRunner(validConfig(), world.stages());
  std::atomic<int> ended{0};
  r->OnPassEnded([&](const Status&) { ++ended; });
  r->Start();
  ASSERT_TRUE(eventually([&] { return world.lookups() == 1; }));
  auto t0 = Clock::now();
  r->Stop();
  EXPECT_LT(Clock::now() - t0, 3500ms);
  ASSERT_TRUE(eventually([&] { return r->Snapshot().LastResult == "公网 IP 获取失败"; }));
  EXPECT_EQ(r->Snapshot().LastError, "context canceled");
  // A pass cut short by a stop is no outcome to tell anyone about; a finished one is.
  EXPECT_EQ(ended, 0);
  world.blockUntilCanceled = false;
  (void)r->RunNow();
  EXPECT_EQ(ended, 1);
}

TEST_F(RunnerTest, StopGivesUpAfterThreeSecondsOnAStageThatIgnoresCancel) {
  world.blockIgnoringContext = true;
  auto r = NewRunner(validConfig(), world.stages());
  r->Start();
  ASSERT_TRUE(eventually([&] { return world.lookups() == 1; }));
  auto t0 = Clock::now();
  r->Stop();
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 15s);
  EXPECT_FALSE(r->Snapshot().Running);

  // A new loop is not disturbed when the old one finally ends.
  world.set([](FakeWorld& w) { w.blockIgnoringContext = false; });
  r->Start();
  world.release();
  ASSERT_TRUE(eventually([&] { return world.lookups() >= 2; }));
  EXPECT_TRUE(r->Snapshot().Running);
  r->Stop();
  // The abandoned loop still uses `world`; each loop thread holds the runner until it returns.
  EXPECT_TRUE(eventually([&] { return r.use_count() == 1; }));
}

TEST_F(RunnerTest, RestartKeepsCountersAndAddressAndAdoptsTheNewRecord) {
  auto r = NewRunner(validConfig(), world.stages());
  r->Start();
  ASSERT_TRUE(eventually([&] { return r->Snapshot().ChangeCount == 1; }));
  auto next = validConfig();
  next->RecordName = "other.example.org";
  next->RecordType = "AAAA";
  world.set([](FakeWorld& w) { w.ipError = base::Error("offline"); });
  r->Restart(next);
  Status s = r->Snapshot();
  EXPECT_EQ(s.RecordName, "other.example.org");
  EXPECT_EQ(s.RecordType, "AAAA");
  ASSERT_TRUE(eventually([&] { return r->Snapshot().CheckCount == 2 &&
                                      r->Snapshot().LastResult == "公网 IP 获取失败"; }));
  r->Stop();
  s = r->Snapshot();
  EXPECT_EQ(s.ChangeCount, 1);
  EXPECT_EQ(s.LastIP, "1.2.3.4");
}

TEST_F(RunnerTest, SnapshotDuringAPassShowsCheckingWithLiveCounters) {
  world.blockIgnoringContext = true;
  auto r = NewRunner(validConfig(), world.stages());
  world.set([](FakeWorld& w) { w.blockIgnoringContext = false; w.ipError = base::Error("x"); });
  ASSERT_FALSE(r->RunNow());
  world.set([](FakeWorld& w) { w.blockIgnoringContext = true; w.ipError.reset(); });
  std::thread pass([&] { (void)r->RunNow(); });
  ASSERT_TRUE(eventually([&] { return world.lookups() == 2; }));
  Status s = r->Snapshot();
  EXPECT_EQ(s.LastResult, "正在检查...");
  EXPECT_EQ(s.LastError, "");
  EXPECT_EQ(s.CheckCount, 2);
  EXPECT_FALSE(s.LastCheck.empty());
  world.release();
  pass.join();
  EXPECT_EQ(r->Snapshot().LastResult, "IP 已变更并同步成功 (1.2.3.4)");
}

// What the page shows beside the result: failures in a row and since when, the record as
// Cloudflare holds it, the next scheduled pass, and each change for the history.
TEST_F(RunnerTest, StatusTellsFailuresInARowTheRecordAndTheNextCheck) {
  std::vector<ChangeEntry> changes;
  auto stages = world.stages();
  stages.recordChange = [&](const ChangeEntry& e) { changes.push_back(e); };
  auto r = NewRunner(validConfig(), stages);
  world.set([](FakeWorld& w) { w.ipError = base::Error("offline"); });
  ASSERT_FALSE(r->RunNow());
  ASSERT_FALSE(r->RunNow());
  Status s = r->Snapshot();
  EXPECT_EQ(s.FailuresInARow, 2);
  EXPECT_EQ(s.FailingSince.size(), 19u);  // "YYYY-MM-DD HH:MM:SS" of the first failure
  EXPECT_FALSE(s.CloudflareRecord.has_value());
  EXPECT_EQ(s.NextCheck, "");  // the loop is not running

  world.set([](FakeWorld& w) { w.ipError.reset(); });
  ASSERT_TRUE(r->RunNow());
  s = r->Snapshot();
  EXPECT_EQ(s.FailuresInARow, 0);
  EXPECT_EQ(s.FailingSince, "");
  ASSERT_TRUE(s.CloudflareRecord.has_value());
  EXPECT_EQ(s.CloudflareRecord->Content, "1.2.3.4");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].record, "home.example.com");
  EXPECT_EQ(changes[0].type, "A");
  EXPECT_EQ(changes[0].address, "1.2.3.4");
  auto json = ToJson(s);
  EXPECT_EQ(json["cloudflare_record"]["content"], "1.2.3.4");
  EXPECT_EQ(json["failures_in_a_row"], 0);

  r->Start();
  ASSERT_TRUE(eventually([&] { return r->Snapshot().NextCheckUnix != 0; }));
  auto inSeconds = r->Snapshot().NextCheckUnix -
                   std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(inSeconds, 290);  // the interval is 300 s
  EXPECT_LE(inSeconds, 301);
  EXPECT_EQ(r->Snapshot().NextCheck.size(), 19u);
  r->Stop();
  EXPECT_EQ(r->Snapshot().NextCheckUnix, 0);
}

// The record's value is shown only while it is the one a pass read for this record.
TEST_F(RunnerTest, RecordValueGoesWithAFailedReadAndWithAnotherRecord) {
  auto r = NewRunner(validConfig(), world.stages());
  ASSERT_TRUE(r->RunNow());
  ASSERT_TRUE(r->Snapshot().CloudflareRecord.has_value());
  world.set([](FakeWorld& w) { w.ensureError = base::Error("Cloudflare API HTTP 500"); });
  ASSERT_FALSE(r->RunNow());
  EXPECT_FALSE(r->Snapshot().CloudflareRecord.has_value());  // the read failed: nothing to show

  world.set([](FakeWorld& w) { w.ensureError.reset(); });
  ASSERT_TRUE(r->RunNow());
  world.set([](FakeWorld& w) { w.blockUntilCanceled = true; });  // the restarted loop's pass waits for Stop
  auto same = std::make_shared<config::Config>(*validConfig());
  r->Restart(same);  // the same record: its value stands until the next pass
  r->Stop();
  EXPECT_TRUE(r->Snapshot().CloudflareRecord.has_value());
  auto other = std::make_shared<config::Config>(*validConfig());
  other->RecordName = "other.example.com";
  r->Restart(other);
  r->Stop();
  EXPECT_FALSE(r->Snapshot().CloudflareRecord.has_value());
}

TEST_F(RunnerTest, HugeIntervalDoesNotBreakTheLoop) {
  auto r = NewRunner(validConfig(std::numeric_limits<int64_t>::max()), world.stages());
  r->Start();
  ASSERT_TRUE(eventually([&] { return r->Snapshot().CheckCount == 1 &&
                                      r->Snapshot().LastResult != "正在检查..."; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(world.lookups(), 1u);  // no second pass from an overflowed timer
  auto t0 = Clock::now();
  r->Stop();
  EXPECT_LT(Clock::now() - t0, 2500ms);
}

// A pass in a process of its own takes up where the last one left off: its counters, its
// failures in a row, and the address a change is told from, all through JSON.
TEST_F(RunnerTest, ARunnerResumedFromTheCarriedJsonGoesOnWhereTheLastOneLeftOff) {
  auto first = NewRunner(validConfig(), world.stages());
  ASSERT_TRUE(first->RunNow());
  world.set([](FakeWorld& w) { w.ipError = base::Error("offline", base::ErrorKind::NoPublicAddress).WithBrief("offline!"); });
  ASSERT_FALSE(first->RunNow());
  Carried carried = first->Carry();
  auto read = ReadCarried(json::Parse(json::Write(ToJson(carried))).value());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(json::Write(ToJson(*read)), json::Write(ToJson(carried)));  // of the record, the shown members
  EXPECT_EQ(read->status.FailedStage, PassStage::Address);
  EXPECT_EQ(read->status.FailureKind, base::ErrorKind::NoPublicAddress);
  EXPECT_EQ(read->status.LastErrorBrief, "offline!");
  EXPECT_EQ(read->syncedAddress, "1.2.3.4");

  world.set([](FakeWorld& w) { w.ipError.reset(); w.ip = "1.2.3.5"; });
  auto next = NewRunner(validConfig(), world.stages());
  next->Resume(*read);
  ASSERT_TRUE(next->RunNow());
  Status s = next->Snapshot();
  EXPECT_EQ(s.CheckCount, 3);
  EXPECT_EQ(s.ChangeCount, 2);
  EXPECT_EQ(s.FailuresInARow, 0);
  std::lock_guard l(world.m);
  ASSERT_EQ(world.notices.size(), 2u);
  EXPECT_EQ(world.notices[1].oldIP, "1.2.3.4");
  EXPECT_NE(log().find("已更新: 1.2.3.4 -> 1.2.3.5"), std::string::npos);

  // Another record's value is not shown as this one's; bad JSON is refused.
  auto other = std::make_shared<config::Config>(*validConfig());
  other->RecordName = "other.example.com";
  auto third = NewRunner(other, world.stages());
  third->Resume(next->Carry());
  EXPECT_FALSE(third->Snapshot().CloudflareRecord.has_value());
  EXPECT_EQ(third->Snapshot().RecordName, "other.example.com");
  EXPECT_FALSE(ReadCarried(json::Parse(R"({"status": {"check_count": "three"}})").value()));
}

}  // namespace
}  // namespace orvane::service
