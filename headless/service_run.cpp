// `orvane-sync run`, the runner as a service runs it, and `orvane-sync pass`, one pass of it.
// `run` checks and loads everything a user can get wrong, then execs the keeper, which waits
// between passes without any network code in memory and starts `pass` for each one (see
// keeper/protocol.h).
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "applog/applog.h"
#include "base/context.h"
#include "base/json.h"
#include "base/product.h"
#include "config/store.h"
#include "headless/commands.h"
#include "headless/keeper/protocol.h"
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

// Log lines go to standard error as well, with priorities when that is the journal.
bool copyLogToStderr() {
  bool journal = stderrIsJournal();
  applog::SetConsoleCopy(journal ? applog::ConsoleCopy::Journal : applog::ConsoleCopy::Stderr);
  return journal;
}

// The log file's path, or "" when there is none (the lines then go to standard error alone).
std::string initLog(bool debug) {
  auto logDir = config::LogDir();
  if (!logDir) {
    std::fprintf(stderr, "orvane-sync: 日志目录不可用，只写标准错误: %s\n", logDir.error().message().c_str());
    return "";
  }
  if (auto init = applog::Init(*logDir, debug); !init) {
    std::fprintf(stderr, "orvane-sync: 日志文件不可用，只写标准错误: %s\n", init.error().message().c_str());
    return "";
  }
  return platform::JoinPath(*logDir, applog::kLogFileName);
}

// The settings for a reload, or why they cannot replace the running ones.
base::Result<config::Config> reloadable(const Locations& where) {
  auto loaded = LoadSettings(where);
  if (!loaded) return loaded;
  if (auto valid = loaded->Validate(true); !valid) return base::Fail(valid.error());
  return loaded;
}

// The keeper's file: beside this program in a build tree, in libexec when installed.
std::string keeperPath(const std::string& self) {
  std::string folder(platform::FolderOf(self));
  std::string beside = platform::JoinPath(folder, keeper::kProgramName);
  if (platform::PathExists(beside)) return beside;
  return platform::JoinPath(platform::JoinPath(folder, keeper::kInstalledFolder), keeper::kProgramName);
}

// Stops the pass when SIGTERM or SIGINT comes (the keeper's stop).
void cancelOnSignal(base::CancelableContext& scope) {
  std::thread([&scope] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    int signum = 0;
    if (sigwait(&stop, &signum) == 0) scope.cancel();
  }).detach();
}

}  // namespace

int RunService(const Locations& where) {
  // Signals that come before the keeper takes them stay pending across exec, for it.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const bool journal = copyLogToStderr();

  if (where.runtimeDir.empty()) {
    std::fprintf(stderr, "orvane-sync: 没有可用的运行目录: %s\n", where.runtimeNote.c_str());
    return kFailed;
  }
  if (auto made = platform::MakeDirs(where.runtimeDir, 0700); !made) {
    std::fprintf(stderr, "orvane-sync: %s\n", made.error().message().c_str());
    return kFailed;
  }
  // One instance per settings file; the keeper holds the lock until it ends.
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
  const std::string logFile = initLog(loaded->Debug);
  applog::Infof("=== {} {} 启动（orvane-sync，配置文件 {}）===", base::kProductName, base::kVersion, where.settingsFile);
  config::LogUnopened(*loaded);
  if (auto valid = config::Config(*loaded).Validate(true); !valid) {
    applog::Warnf("配置尚不完整，同步将失败直到修正: {}", secret::ScrubText(valid.error().message()));
  }

  auto self = platform::ExecutablePath();
  if (!self) {
    applog::Errorf("找不到本程序的路径: {}", self.error().message());
    return kFailed;
  }
  std::string keeper = keeperPath(*self);
  json::Value handoff{
      {keeper::kProgram, *self},
      {keeper::kConfigFile, where.settingsFile},
      {keeper::kSocket, SocketPath(where)},
      {keeper::kLogFile, logFile},
      {keeper::kJournal, journal},
      {keeper::kSettings, config::ToJson(*loaded)},
      {keeper::kCarried, service::ToJson(service::NewRunner(std::make_shared<const config::Config>(*loaded))->Carry())},
      {keeper::kIntervalSec, loaded->CheckIntervalSec},
  };
  // The hand-over holds the settings' secrets: a memory file that only the keeper inherits.
  int memory = ::memfd_create("orvane-sync-handoff", 0);
  if (memory < 0) {
    applog::Errorf("无法交接给 {}: memfd_create: {}", keeper, std::strerror(errno));
    return kFailed;
  }
  handoff[keeper::kLockFd] = locked->KeepAcrossExec();
  std::string text = json::Write(handoff);
  if (::write(memory, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::lseek(memory, 0, SEEK_SET) != 0) {
    applog::Errorf("无法交接给 {}: {}", keeper, std::strerror(errno));
    return kFailed;
  }
  applog::Infof("DDNS 后台运行器已启动，检查间隔 {} 秒（每次检查在独立的进程中进行）", loaded->CheckIntervalSec);
  std::fflush(nullptr);
  std::string fd = std::to_string(memory);
  char* argv[] = {keeper.data(), fd.data(), nullptr};
  ::execv(keeper.c_str(), argv);
  applog::Errorf("无法启动 {}: {}（安装不完整？）", keeper, std::strerror(errno));
  return kFailed;
}

int RunPass(const Locations& where) {
  // A keeper killed outright takes its pass with it: an orphan would overlap the restarted
  // service's first pass. (A keeper that went before this line: end at once.)
  const pid_t keeperPid = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != keeperPid) return kFailed;
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // SIGHUP is the keeper's alone
  copyLogToStderr();

  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto request = json::Parse(text);
  const json::Value none;
  json::ObjectReader reader(request && request->is_object() ? *request : none);
  bool reload = false;
  reader.Read(keeper::kReload, reload);
  const json::Value* settings = reader.Find(keeper::kSettings);
  std::optional<config::Config> cfg;
  if (settings && reader.Finish()) {
    if (auto read = config::FromJson(*settings)) cfg = std::move(*read);
  }
  if (!cfg) {
    std::fprintf(stderr, "orvane-sync: %s 只由 orvane-sync run 的后台进程使用\n", keeper::kPassCommand);
    return kUsage;
  }
  initLog(cfg->Debug);

  json::Value reply = json::Value::object();
  if (reload) {
    auto next = reloadable(where);
    if (!next) {
      applog::Errorf("新配置不可用，继续使用当前配置: {}", secret::ScrubText(next.error().message()));
      platform::WriteStdout(json::Write(json::Value{{keeper::kAdopted, false}}));
      return 0;
    }
    cfg = std::move(*next);
    applog::Infof("已采用新配置");
    reply[keeper::kAdopted] = true;
    reply[keeper::kSettings] = config::ToJson(*cfg);
  }

  auto runner = service::NewRunner(std::make_shared<const config::Config>(*cfg));
  if (const json::Value* carried = reader.Find(keeper::kCarried)) {
    if (auto read = service::ReadCarried(*carried)) {
      runner->Resume(*read);
    } else {
      applog::Warnf("上次检查的状态无法读取，计数从头开始: {}", read.error().message());
    }
  }
  auto scope = base::WithCancel(base::Context::Background());
  cancelOnSignal(scope);
  (void)runner->RunOnce(scope.ctx);
  reply[keeper::kCarried] = service::ToJson(runner->Carry());
  reply[keeper::kIntervalSec] = cfg->CheckIntervalSec;
  platform::WriteStdout(json::Write(reply));
  std::fflush(nullptr);
  // The signal thread still waits; the process ends without unwinding it.
  std::_Exit(0);
}

}  // namespace orvane::headless
