// The channel between the program and its window process, as a unit: messages both ways,
// lines cut anywhere, a malformed line, an oversized one, and a closed end.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "desktop/gtk/page_channel.h"

namespace orvane::desktop {
namespace {

struct Received {
  std::vector<json::Value> messages;
  std::vector<std::string> malformed;
  bool open = true;
};

Received drain(PageChannel& c) {
  Received r;
  r.open = c.Receive([&](const json::Value& m) { r.messages.push_back(m); },
                     [&](std::string_view start) { r.malformed.emplace_back(start); });
  return r;
}

struct Pair {
  std::unique_ptr<PageChannel> program, window;
  Pair() {
    auto fds = MakeSocketPair();
    EXPECT_TRUE(fds);
    program = std::make_unique<PageChannel>(fds->first);
    window = std::make_unique<PageChannel>(fds->second);
  }
};

TEST(PageChannel, ACallAnAnswerAndAnEventCrossInOrder) {
  Pair p;
  std::string call = R"({"id":7,"method":"GetStatus","args":[]})";
  ASSERT_TRUE(p.window->Send({{"page", "call"}, {"text", call}}));
  auto got = drain(*p.program);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0]["text"], call);
  EXPECT_TRUE(got.open);

  ASSERT_TRUE(p.program->Send({{"do", "script"}, {"text", "window.__orvaneSettle(7, true, {\"ok\":1});"}}));
  ASSERT_TRUE(p.program->Send({{"do", "script"}, {"text", "window.__orvaneEmit(\"status:changed\", [\"中文\\n\"]);"}}));
  got = drain(*p.window);
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(got.messages[0]["text"], "window.__orvaneSettle(7, true, {\"ok\":1});");
  EXPECT_EQ(got.messages[1]["text"], "window.__orvaneEmit(\"status:changed\", [\"中文\\n\"]);");
  EXPECT_TRUE(drain(*p.window).messages.empty()) << "nothing left, and reading does not wait";
}

TEST(PageChannel, LinesCutAnywhereAndBadLinesLeaveTheRestReadable) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  PageChannel program(fds[0]);
  auto raw = [&](std::string_view bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); };
  raw(R"({"page":"lo)");
  EXPECT_TRUE(drain(program).messages.empty());
  // More than the socket holds: written from a thread while this one reads.
  std::thread writer([&] {
    raw("aded\"}\nnot json\n[1,2]\n{\"page\":42}\n{\"page\":\"log\",\"level\":1}\n{\"do\":\"tray\",\"present\":\"no\"}\n" +
        std::string(PageChannel::kMaxLine + 10, 'x'));
    raw("\n{\"page\":\"hidden\"}\n");
  });
  Received got;
  while (got.messages.size() < 2) {
    auto more = drain(program);
    got.messages.insert(got.messages.end(), more.messages.begin(), more.messages.end());
    got.malformed.insert(got.malformed.end(), more.malformed.begin(), more.malformed.end());
    ASSERT_TRUE(more.open);
  }
  writer.join();
  ASSERT_EQ(got.messages.size(), 2u);
  EXPECT_EQ(got.messages[0]["page"], "loaded");
  EXPECT_EQ(got.messages[1]["page"], "hidden");
  // A member of the wrong type is refused like a line that is not JSON: the readers on both
  // ends take every member as a text (and "present" as true or false) without further checks.
  ASSERT_EQ(got.malformed.size(), 6u);
  EXPECT_EQ(got.malformed[0], "not json");
  EXPECT_EQ(got.malformed[1], "[1,2]");
  EXPECT_EQ(got.malformed[2], R"({"page":42})");
  EXPECT_EQ(got.malformed[3], R"({"page":"log","level":1})");
  EXPECT_EQ(got.malformed[4], R"({"do":"tray","present":"no"})");
  EXPECT_EQ(got.malformed[5], std::string(80, 'x'));
  ::close(fds[1]);
}

TEST(PageChannel, AClosedEndIsSeenAfterWhatCameBeforeAndSendingFails) {
  Pair p;
  ASSERT_TRUE(p.window->Send({{"page", "kept"}}));
  p.window.reset();
  auto got = drain(*p.program);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_FALSE(got.open);
  EXPECT_FALSE(p.program->Send({{"do", "show"}}));
}

// Both ends sending more than the socket holds, at once, neither reading yet (a large page call
// crossing a large answer): no Send waits. The main loop writes the rest as the other end reads.
TEST(PageChannel, LargeMessagesCrossingNeverBlockEitherEnd) {
  Pair p;
  const std::string big(3 << 20, 'b');
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(p.window->Send({{"page", "call"}, {"text", big}}));
    ASSERT_TRUE(p.program->Send({{"do", "script"}, {"text", big}}));
  }
  EXPECT_GT(p.window->queued(), 0u) << "the socket could not take it all: the rest waits";
  EXPECT_GT(p.program->queued(), 0u);
  Received atProgram, atWindow;
  for (int spins = 0; (atProgram.messages.size() < 4 || atWindow.messages.size() < 4) && spins < 100000; ++spins) {
    g_main_context_iteration(nullptr, FALSE);
    for (auto [channel, into] : {std::pair{p.program.get(), &atProgram}, std::pair{p.window.get(), &atWindow}}) {
      auto more = drain(*channel);
      into->messages.insert(into->messages.end(), more.messages.begin(), more.messages.end());
    }
  }
  ASSERT_EQ(atProgram.messages.size(), 4u);
  ASSERT_EQ(atWindow.messages.size(), 4u);
  EXPECT_EQ(atProgram.messages[3]["text"], big);
  EXPECT_EQ(atWindow.messages[3]["text"], big);
  EXPECT_EQ(p.program->queued(), 0u);
}

// An end that never reads does not make the other hold an ever longer queue: past the limit
// the channel counts as broken.
TEST(PageChannel, AnEndThatNeverReadsBreaksTheChannelPastTheQueueLimit) {
  Pair p;
  const std::string big(4 << 20, 'q');
  bool sent = true;
  for (int i = 0; i < 20 && sent; ++i) sent = p.program->Send({{"do", "script"}, {"text", big}});
  EXPECT_FALSE(sent);
  EXPECT_FALSE(p.program->Send({{"do", "show"}}));
}

}  // namespace
}  // namespace orvane::desktop
