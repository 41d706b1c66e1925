// Cancellation contexts: a tree of cancel signals with optional deadlines, passed to every
// network operation. Cancelling a context cancels its children; a child's deadline is never
// later than its parent's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace orvane::base {

// The shared errors of an ended context: "context canceled" and "context deadline exceeded".
const Error& Canceled();
const Error& DeadlineExceeded();

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // The root: never ends, has no deadline.
  static Context Background();

  // The reason the context ended, or nothing while it is live. A passed deadline is
  // noticed here (and by the waits below); no timer thread watches it.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or `until` is reached, whichever is first; returns true
  // when the context has ended.
  bool WaitUntil(Clock::time_point until) const;
  bool WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }

  // Runs `fn` on the cancelling thread when the context is cancelled (at once when it has
  // already ended). A deadline alone does not run it: code that must wake at the deadline
  // bounds its own waits with Deadline(). Dropping the returned handle removes the hook.
  class Hook {
   public:
    Hook() = default;
    Hook(Hook&&) noexcept = default;
    Hook& operator=(Hook&&) noexcept = default;
    ~Hook();

   private:
    friend class Context;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  [[nodiscard]] Hook OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  static Hook attach(const std::shared_ptr<State>& s, std::function<void(const Error&)> fn);
  static struct CancelableContext derive(const Context& parent,
                                         std::optional<Clock::time_point> deadline);
  friend struct CancelableContext WithCancel(const Context& parent);
  friend struct CancelableContext WithDeadline(const Context& parent, Clock::time_point deadline);
  std::shared_ptr<State> s_;
};

// A derived context and the operation that cancels it. Cancel is idempotent and safe from
// any thread; the destructor cancels too, so a context never outlives its scope unended.
struct CancelableContext {
  Context ctx;
  std::function<void()> cancel;

  CancelableContext(Context c, std::function<void()> f) : ctx(std::move(c)), cancel(std::move(f)) {}
  CancelableContext(CancelableContext&&) noexcept = default;
  CancelableContext& operator=(CancelableContext&&) noexcept = default;
  ~CancelableContext() {
    if (cancel) cancel();
  }
};

[[nodiscard]] CancelableContext WithCancel(const Context& parent);
[[nodiscard]] CancelableContext WithDeadline(const Context& parent, Clock::time_point deadline);
[[nodiscard]] inline CancelableContext WithTimeout(const Context& parent, Clock::duration d) {
  return WithDeadline(parent, Clock::now() + d);
}

}  // namespace orvane::base
