/*
 * Implements cancellation as shared states linked from parent to child by hooks. A state ends
 * once, in end(), which records the reason, wakes the waiters and runs the hooks, among them those
 * that end child states. Deadlines have no timer: Err() compares the clock and calls end() itself,
 * and WaitUntil() finishes through Err(). Each state has its own mutex, which is never held while
 * callbacks run.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace orvane::base {

const Error& Canceled() {
  static const Error e("context canceled", ErrorKind::Cancelled);
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e("context deadline exceeded", ErrorKind::TimedOut);
  return e;
}

struct Context::State {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  bool cancelable = true;
  std::map<uint64_t, std::function<void(const Error&)>> hooks;
  uint64_t nextHookId = 1;
  Context::Hook parentLink;  // cancels this state when the parent ends
};

struct Context::Hook::Impl {
  // Weak, so a handle kept for long does not keep the state alive and may be dropped after the
  // state is gone.
  std::weak_ptr<Context::State> state;
  uint64_t id = 0;
};

// A moved-from handle has no impl_. Erasing an id that end() has already taken out does nothing,
// and the destructor does not wait for a callback that is already running.
Context::Hook::~Hook() {
  if (!impl_) return;
  if (auto s = impl_->state.lock()) {
    std::lock_guard l(s->m);
    s->hooks.erase(impl_->id);
  }
}

namespace {

// The first reason stays; later calls return at once. Hooks and the parent link are moved out
// under the lock and used after it, because a hook may call back into this context and dropping
// the link locks the parent's mutex.
void end(Context::State& s, const Error& why) {
  std::map<uint64_t, std::function<void(const Error&)>> hooks;
  Context::Hook parentLink;
  {
    std::lock_guard l(s.m);
    if (s.err) return;
    s.err = why;
    hooks.swap(s.hooks);
    parentLink = std::move(s.parentLink);
  }
  s.cv.notify_all();
  for (auto& [id, fn] : hooks) fn(why);
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->cancelable = false;
    return s;
  }();
  return Context(root);
}

std::optional<Error> Context::Err() const {
  {
    std::lock_guard l(s_->m);
    if (s_->err || !s_->deadline || Clock::now() < *s_->deadline) return s_->err;
  }
  // end() takes the mutex itself, so it is called unlocked. Another thread may cancel in that gap,
  // hence the second read: it returns whichever reason was recorded first.
  end(*s_, DeadlineExceeded());
  std::lock_guard l(s_->m);
  return s_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard l(s_->m);
  return s_->deadline;
}

bool Context::WaitUntil(Clock::time_point until) const {
  {
    std::unique_lock l(s_->m);
    // Loops because a condition variable can wake without cause. With `until` 5 s away and the
    // deadline 2 s away, it stops at 2 s and Err() then records the deadline as the reason.
    for (;;) {
      if (s_->err) return true;
      auto limit = until;
      if (s_->deadline && *s_->deadline < limit) limit = *s_->deadline;
      if (Clock::now() >= limit) break;
      s_->cv.wait_until(l, limit);
    }
  }
  return Err().has_value();
}

// Registers `fn` on `s`; runs it at once (and registers nothing) when `s` has ended.
Context::Hook Context::attach(const std::shared_ptr<State>& s,
                              std::function<void(const Error&)> fn) {
  std::optional<Error> already;
  {
    std::lock_guard l(s->m);
    // The root never ends, so it keeps no hooks and hands back an empty handle.
    if (!s->cancelable) return {};
    if (!s->err) {
      uint64_t id = s->nextHookId++;
      s->hooks.emplace(id, std::move(fn));
      Hook h;
      h.impl_ = std::make_unique<Hook::Impl>(Hook::Impl{s, id});
      return h;
    }
    // Copied so that `fn` runs after the mutex is released.
    already = s->err;
  }
  fn(*already);
  return {};
}

Context::Hook Context::OnCancel(std::function<void()> fn) const {
  return attach(s_, [fn = std::move(fn)](const Error&) { fn(); });
}

CancelableContext Context::derive(const Context& parent,
                                  std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<State>();
  auto parentDeadline = parent.Deadline();
  // The earlier deadline wins: a parent's 10 s cuts a requested 30 s to 10 s, while a requested 5
  // s stays. With none requested, the parent's is inherited.
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  child->deadline = deadline;
  // Weak, so the hook stored in the parent does not keep the child alive.
  std::weak_ptr<State> weakChild = child;
  Hook link = attach(parent.s_, [weakChild](const Error& why) {
    if (auto c = weakChild.lock()) end(*c, why);
  });
  {
    std::lock_guard l(child->m);
    // An ended parent makes attach() end the child at once, and a parent may also end just before
    // this lock. The link is then not stored and goes away on return.
    if (!child->err) child->parentLink = std::move(link);
  }
  // The cancel function holds the child state strongly, so it works even after the Context copies
  // are gone.
  return CancelableContext(Context(child), [child] { end(*child, Canceled()); });
}

CancelableContext WithDeadline(const Context& parent, Clock::time_point deadline) {
  return Context::derive(parent, deadline);
}

CancelableContext WithCancel(const Context& parent) { return Context::derive(parent, std::nullopt); }

}  // namespace orvane::base
