// `orvane-sync run`: the runner in the foreground, as a service runs it.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "applog/applog.h"
#include "base/json.h"
#include "base/product.h"
#include "config/store.h"
#include "headless/commands.h"
#include "headless/status_socket.h"
#include "platform/platform.h"
#include "secret/scrub.h"
#include "service/runner.h"

namespace orvane::headless {

namespace {

// Whether standard error is the journal's stream: systemd names it in $JOURNAL_STREAM as
// "device:inode".
bool stderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st{};
  if (!stream || ::fstat(STDERR_FILENO, &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  return dev == static_cast<unsigned long long>(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino);
}

// The settings for a reload, or why they cannot replace the running ones.
base::Result<config::Config> reloadable(const Locations& where) {
  auto loaded = LoadSettings(where);
  if (!loaded) return loaded;
  if (auto valid = loaded->Validate(true); !valid) return base::Fail(valid.error());
  return loaded;
}

}  // namespace

int RunService(const Locations& where) {
  // The signals are taken by sigwait below; every thread started from here on inherits the block.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  applog::SetConsoleCopy(stderrIsJournal() ? applog::ConsoleCopy::Journal : applog::ConsoleCopy::Stderr);

  if (where.runtimeDir.empty()) {
    std::fprintf(stderr, "orvane-sync: 没有可用的运行目录: %s\n", where.runtimeNote.c_str());
    return kFailed;
  }
  if (auto made = platform::MakeDirs(where.runtimeDir, 0700); !made) {
    std::fprintf(stderr, "orvane-sync: %s\n", made.error().message().c_str());
    return kFailed;
  }
  // One instance per settings file; held until the process ends.
  auto locked = platform::InstanceLock::TryAcquireFile(LockPath(where));
  if (!locked) {
    std::fprintf(stderr, "orvane-sync: 无法取得实例锁: %s\n", locked.error().message().c_str());
    return kFailed;
  }
  if (locked->state() == platform::InstanceLock::State::Busy) {
    std::fprintf(stderr, "orvane-sync: 已有实例在使用配置文件 %s 运行\n", where.settingsFile.c_str());
    return kBusy;
  }

  auto loaded = LoadSettings(where);
  if (!loaded) {
    std::fprintf(stderr, "orvane-sync: %s: %s\n", where.settingsFile.c_str(), loaded.error().message().c_str());
    return kBadSettings;
  }
  if (auto logDir = config::LogDir(); !logDir) {
    std::fprintf(stderr, "orvane-sync: 日志目录不可用，只写标准错误: %s\n", logDir.error().message().c_str());
  } else if (auto init = applog::Init(*logDir, loaded->Debug); !init) {
    std::fprintf(stderr, "orvane-sync: 日志文件不可用，只写标准错误: %s\n", init.error().message().c_str());
  }
  applog::Infof("=== {} {} 启动（orvane-sync，配置文件 {}）===", base::kProductName, base::kVersion, where.settingsFile);
  if (auto valid = config::Config(*loaded).Validate(true); !valid) {
    applog::Warnf("配置尚不完整，同步将失败直到修正: {}", secret::ScrubText(valid.error().message()));
  }

  auto runner = service::NewRunner(std::make_shared<const config::Config>(*loaded));
  auto status = StatusServer::Start(SocketPath(where), [&runner] { return json::Write(service::ToJson(runner->Snapshot())); });
  if (!status) applog::Warnf("无法提供状态查询（orvane-sync status 将只显示历史记录）: {}", status.error().message());
  runner->Start();

  for (;;) {
    int signum = 0;
    if (sigwait(&signals, &signum) != 0) continue;
    if (signum == SIGHUP) {
      applog::Infof("收到 SIGHUP，重新读取配置文件");
      auto next = reloadable(where);
      if (!next) {
        applog::Errorf("新配置不可用，继续使用当前配置: {}", secret::ScrubText(next.error().message()));
        continue;
      }
      runner->Restart(std::make_shared<const config::Config>(*next));
      applog::Infof("已采用新配置");
      continue;
    }
    applog::Infof("收到结束信号，程序退出中");
    break;
  }
  runner->Stop();
  if (status) status->reset();  // closes the door and removes the socket
  applog::Infof("程序退出");
  std::fflush(nullptr);
  // The runner's pass thread may still be ending; the process ends without unwinding it.
  std::_Exit(0);
}

}  // namespace orvane::headless
