// The channel between the program and its window process: JSON objects, one per line, over
// a socket pair the window process inherits (no name in the file system, nothing another user
// can reach). Either end sends and receives; neither blocks on reading.
//
// What travels, program to window: {"do": "show"}, {"do": "unminimise"},
// {"do": "tray", "present": bool}, {"do": "script", "text": script to run in the page},
// {"do": "release"} (end unless the form holds unsaved edits), {"do": "quit"}.
// Window to program: {"page": "call", "text": the page's bridge message}, {"page": "loaded"},
// {"page": "shown"}, {"page": "hidden"}, {"page": "quit"} (Ctrl+Q), {"page": "kept"} (a release
// refused for unsaved edits), {"page": "failed", "text": why there is no window},
// {"page": "log", "level": "info" | "warn" | "error", "text": a line for the program's log}.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace orvane::desktop {

class PageChannel {
 public:
  // Takes the descriptor (one end of a connected stream socket).
  explicit PageChannel(int fd);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  int fd() const { return fd_; }

  // Writes one message as a line; false when the other end is gone.
  bool Send(const json::Value& message);

  // Reads whatever has arrived, without waiting, and hands each complete message to
  // `onMessage` in order. A line that is not a JSON object, or longer than kMaxLine, goes to
  // `onMalformed` (its start only) and the next line is read as usual. False once the
  // other end has closed (after the messages that came before).
  bool Receive(const std::function<void(const json::Value&)>& onMessage,
               const std::function<void(std::string_view)>& onMalformed);

  static constexpr size_t kMaxLine = 4 << 20;

 private:
  int fd_;
  std::string pending_;      // the start of a line not complete yet
  bool discarding_ = false;  // inside a line over the limit, until its line feed
};

// A connected pair of stream sockets, both closed on exec: the program keeps the first, the
// window process inherits the second (placed at a known descriptor by whoever starts it).
[[nodiscard]] base::Result<std::pair<int, int>> MakeSocketPair();

}  // namespace orvane::desktop
