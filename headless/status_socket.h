// The running instance's status door: a Unix socket in its runtime folder. A client writes
// "status\n" and reads one line, the status as JSON, and the connection closes. The folder
// is the user's private one (or the system service's own), so only they and root reach it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace orvane::headless {

class StatusServer {
 public:
  // Listens at `path` (a stale socket of an earlier run is replaced: the caller holds the
  // instance lock) and answers on a thread of its own with what `status` returns.
  [[nodiscard]] static base::Result<std::unique_ptr<StatusServer>> Start(const std::string& path,
                                                                         std::function<std::string()> status);
  // Stops answering and removes the socket.
  ~StatusServer();

 private:
  struct State;
  explicit StatusServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Asks the instance listening at `path`: its status JSON, or an error when none answers.
[[nodiscard]] base::Result<std::string> AskStatus(const std::string& path);

}  // namespace orvane::headless
