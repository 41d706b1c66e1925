// A whole page message through the bridge's one entry, as the web view hands it over: it is
// answered once when it carries a usable id and never crashes. Calls run inline here, with
// a window shell that only records, a runner whose stages fail at once, and a dead proxy.
#include <memory>

#include "desktop/app.h"
#include "desktop/bridge.h"
#include "fuzz/fuzz_env.h"

using namespace orvane;

namespace {

class NullShell : public desktop::ShellContext {
 public:
  void ShowWindow() override {}
  void Unminimise() override {}
  void Emit(const std::string&, json::Value) override {}
  void Quit() override {}
  void WriteClipboard(std::string) override {}
  void SetTrayHost(bool) override {}
};

service::SyncStages failingStages() {
  service::SyncStages s;
  s.getPublicIP = [](const base::Context&, const config::Config&) -> base::Result<std::string> {
    return base::Fail("no network in the fuzzer");
  };
  s.newCloudflareClient = [](const config::Config&) -> base::Result<std::unique_ptr<service::RecordSyncer>> {
    return base::Fail("no network in the fuzzer");
  };
  s.notifyChange = [](auto&&...) {};
  return s;
}

struct World {
  NullShell shell;
  std::shared_ptr<service::Runner> runner;
  std::unique_ptr<desktop::App> app;
  std::unique_ptr<desktop::Bridge> bridge;
  World() {
    fuzz::ScratchHome();
    auto cfg = std::make_shared<const config::Config>(config::Default());
    runner = service::NewRunner(cfg, failingStages());
    app = std::make_unique<desktop::App>(cfg, runner);
    app->startup(&shell);
    bridge = std::make_unique<desktop::Bridge>(*app, [](std::function<void()> call) { call(); });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  int answers = 0;
  world.bridge->Handle(fuzz::AsText(data, size), [&](int64_t, bool, std::string payload) {
    ++answers;
    if (!json::Parse(payload)) fuzz::Violated("an answer that is not JSON");
  });
  if (answers > 1) fuzz::Violated("a call answered twice");
  return 0;
}
