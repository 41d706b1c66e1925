// The program side of the page bridge: reads one call message from the page, runs the
// App method it names on a thread of its own, and answers with a result or a rejection.
//
// A call is {"id": <number>, "method": <name>, "args": [...]}. The answer is (id, ok,
// payload): on success the JSON of the result (null for methods without one), on failure
// the JSON string of the error's text, which the page's promise is rejected with.
// Malformed calls (not JSON, unknown method, wrong number of arguments, unreadable
// argument) are rejected with a clear message and change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/app.h"

namespace orvane::desktop {

class Bridge {
 public:
  using Reply = std::function<void(int64_t id, bool ok, std::string payload)>;

  explicit Bridge(App& app) : app_(app) {}

  // `reply` runs once for every call that carries a numeric id, on some thread; a message
  // without one cannot be answered and is only logged.
  void Handle(std::string_view message, Reply reply);

 private:
  App& app_;
};

}  // namespace orvane::desktop
