#include "apputil/update_waiter.h"

#include <thread>

#include "applog/applog.h"
#include "apputil/single_instance.h"
#include "platform/platform.h"

namespace orvane::apputil {

namespace {

// The guard once the program that started the waiter has released it; still not held when
// `wait` passed first (the installer then meets a program that may still be ending).
InstanceGuard guardOnceFree(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    InstanceGuard guard = EnsureSingleInstance();
    if (guard.first || std::chrono::steady_clock::now() >= deadline) return guard;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

int FinishUpdate(const service::WaiterJob& job, const WaiterTimes& times) {
  // Held while the installer runs, so that nothing starts the old program in between.
  InstanceGuard guard = guardOnceFree(times.programEnd);
  if (!guard.first) {
    applog::Warnf("旧版程序在 {} 秒内没有退出，仍继续升级",
                  std::chrono::duration_cast<std::chrono::seconds>(times.programEnd).count());
  }
  // Checked again right before it runs: whatever happened to the file since the download was
  // verified, only those bytes are run.
  auto match = service::VerifyFileSHA256(job.installer, job.sha256);
  if (!match || !*match) {
    applog::Errorf("升级安装程序在运行前的 SHA256 校验未通过（{}），已放弃升级，重新启动原来的程序",
                   match ? "文件已被改动" : match.error().message());
    guard.release();
    (void)platform::RemoveFile(job.installer);
    if (auto started = platform::StartDetached(job.restart.program, job.restart.args); !started) {
      applog::Errorf("无法重新启动程序，请手动启动: {}", started.error().message());
    }
    return 1;
  }
  applog::Infof("运行升级安装程序: {}", job.installer);
  auto ran = platform::RunAndWait(job.installer, {"/S"}, times.installer);
  if (!ran) {
    applog::Errorf("升级安装程序未能完成: {}，重新启动程序", ran.error().message());
  } else if (*ran != 0) {
    applog::Errorf("升级安装程序失败（退出码 {}），重新启动原来的程序", *ran);
  } else {
    applog::Infof("升级安装程序已完成，重新启动程序");
  }
  guard.release();
  if (auto started = platform::StartDetached(job.restart.program, job.restart.args); !started) {
    applog::Errorf("升级后无法重新启动程序，请手动启动: {}", started.error().message());
    return 1;
  }
  return 0;
}

}  // namespace orvane::apputil
