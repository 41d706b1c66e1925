/*
 * Lets one instance hold a guard and gives later starts a local socket through which they can ask
 * it to show its window. EnsureSingleInstance() decides who is first; the first then listens, and
 * a later start sends one line. Both ends build the socket path with doorPath(), so they must
 * agree on it and on the request word.
 */
#include "apputil/single_instance.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "base/product.h"
#include "platform/platform.h"

namespace orvane::apputil {

InstanceGuard EnsureSingleInstance() {
  auto lock = platform::InstanceLock::TryAcquire();
  if (!lock) return {true, [] {}};
  if (lock->state() == platform::InstanceLock::State::Busy) return {false, [] {}};
  // std::function needs a copyable callable, so the lock and its flag live behind shared pointers.
  // All copies of `release` then share them, and repeated calls release the lock once.
  auto held = std::make_shared<platform::InstanceLock>(std::move(*lock));
  auto once = std::make_shared<std::once_flag>();
  return {true, [held, once] { std::call_once(*once, [&] { held->Release(); }); }};
}

namespace {
constexpr std::string_view kShowRequest = "show";
constexpr auto kAskTimeout = std::chrono::seconds(2);

base::Result<std::string> doorPath() {
  auto dir = platform::RuntimeDir(base::kAppId);
  if (!dir) return base::Fail(dir.error());
  return platform::JoinPath(*dir, "instance.sock");
}
}  // namespace

base::Result<std::unique_ptr<platform::LocalListener>> ListenForSecondStarts(std::function<void()> showWindow) {
  auto path = doorPath();
  if (!path) return base::Fail(path.error());
  return platform::LocalListener::Start(*path, [show = std::move(showWindow)](std::string line) {
    // Any other line is ignored.
    if (line == kShowRequest) show();
  });
}

base::Result<> AskRunningInstanceToShow() {
  auto path = doorPath();
  if (!path) return base::Fail(path.error());
  return platform::SendLocalLine(*path, kShowRequest, kAskTimeout);
}

}  // namespace orvane::apputil
