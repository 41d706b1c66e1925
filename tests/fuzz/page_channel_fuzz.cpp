// The window channel's reader, fed the input through a real socket pair in pieces (split at
// 0xff bytes): it never throws or stops reading, and every message it hands on has the shape
// both ends rely on (texts, and "present" true or false).
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "desktop/gtk/page_channel.h"
#include "fuzz/fuzz_env.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  desktop::PageChannel reader(fds[0]);
  auto check = [](const json::Value& m) {
    for (const auto& [key, value] : m.items()) {
      if (key == "present" ? !value.is_boolean() : !value.is_string()) fuzz::Violated("a message of the wrong shape");
    }
    // What the two ends read of it.
    (void)m.value("page", ""), (void)m.value("do", ""), (void)m.value("text", ""), (void)m.value("present", true);
  };
  for (size_t start = 0; start <= text.size();) {
    size_t cut = text.find('\xff', start);
    std::string_view piece = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!piece.empty() && ::send(fds[1], piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    if (!reader.Receive(check, [](std::string_view) {})) fuzz::Violated("the reader stopped while the sender is there");
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  ::close(fds[1]);
  return 0;
}
