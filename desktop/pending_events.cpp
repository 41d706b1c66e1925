#include "desktop/pending_events.h"

#include <algorithm>
#include <string_view>

namespace orvane::desktop {

namespace {

// Events that tell a state rather than ask for something: still true for a later page.
bool isState(std::string_view name) { return name == "tray:host"; }

}  // namespace

void PendingEvents::Add(const std::string& name, std::string message, bool pageComing) {
  if (!pageComing && !isState(name)) return;
  auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.first == name; });
  if (same != waiting_.end()) {
    same->second = std::move(message);
  } else {
    waiting_.emplace_back(name, std::move(message));
  }
}

void PendingEvents::PageGone() {
  std::erase_if(waiting_, [](const auto& w) { return !isState(w.first); });
}

std::vector<std::string> PendingEvents::TakeForLoadedPage() {
  std::vector<std::string> out;
  for (auto& w : waiting_) out.push_back(std::move(w.second));
  waiting_.clear();
  return out;
}

}  // namespace orvane::desktop
