// Events for a page that has not loaded yet, held by either window shell. A page on its way
// gets, once it has loaded, the latest of each event sent meanwhile, in the order they first
// came. With no page on its way, only a state that still holds when one comes (the tray's
// presence) waits: a one-off request (open the about dialog, check for updates) belongs to the
// show that made it, never to a later one. So nothing piles up, whatever the tray does.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane::desktop {

class PendingEvents {
 public:
  // `message` is the event as the shell delivers it (a script, a web message); `pageComing`
  // says whether a page is being loaded.
  void Add(const std::string& name, std::string message, bool pageComing);
  // The page that was coming has gone (ended, released, failed): its one-off events go too.
  void PageGone();
  // What the page that has just loaded is to get, in order; nothing waits afterwards.
  std::vector<std::string> TakeForLoadedPage();

 private:
  std::vector<std::pair<std::string, std::string>> waiting_;  // (name, message)
};

}  // namespace orvane::desktop
