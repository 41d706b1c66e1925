// The channel between the program and its window process: JSON objects, one per line, over
// a socket pair the window process inherits (no name in the file system, nothing another user
// can reach). Either end sends and receives; neither ever blocks its GUI thread on the channel:
// what the socket does not take at once waits in a queue, written by the main loop as the
// other end reads (both ends sending large messages at once would otherwise block for good).
// Every member of a message is a text, but "present", which is true or false; a line of
// another shape is refused like a line that is not JSON.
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

  // Queues one message as a line and writes what the socket takes now; the rest is written
  // from the thread-default main context as the other end reads. False when the other end is
  // gone, or has left more than kMaxQueued bytes unread (the channel is then broken).
  bool Send(const json::Value& message);
  // Bytes waiting to be written.
  size_t queued() const { return queue_.size() - sent_; }

  // Reads whatever has arrived, without waiting, and hands each complete message to
  // `onMessage` in order. A line that is not a JSON object, or longer than kMaxLine, goes to
  // `onMalformed` (its start only) and the next line is read as usual. False once the
  // other end has closed (after the messages that came before).
  bool Receive(const std::function<void(const json::Value&)>& onMessage,
               const std::function<void(std::string_view)>& onMalformed);

  static constexpr size_t kMaxLine = 4 << 20;
  static constexpr size_t kMaxQueued = 32 << 20;

 private:
  bool flush();
  static int onWritable(int fd, unsigned condition, void* self);

  int fd_;
  std::string queue_;        // lines not yet written, from sent_ on
  size_t sent_ = 0;
  bool broken_ = false;
  unsigned writeWatch_ = 0;  // the main loop's watch while bytes wait
  std::string pending_;      // the start of a line not complete yet
  bool discarding_ = false;  // inside a line over the limit, until its line feed
};

// A connected pair of stream sockets, both closed on exec: the program keeps the first, the
// window process inherits the second (placed at a known descriptor by whoever starts it).
[[nodiscard]] base::Result<std::pair<int, int>> MakeSocketPair();

}  // namespace orvane::desktop
