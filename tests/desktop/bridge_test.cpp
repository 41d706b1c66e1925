/*
 * Plays the page's side of the bridge: sends JSON calls as text and checks the id, the success
 * flag and the JSON payload that come back. Handle passes a message to an executor, whose work
 * reads it, runs the matching operation on App and calls the reply function. A call that cannot be
 * carried out is refused if its id can be read, and dropped with a log line if not; an oversized
 * one is refused unread. The last tests cover the envelopes that carry answers and events to the
 * page, and the page's answer about being kept.
 */
#include "desktop/bridge.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/recording_shell.h"
#include "support/net_test.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// One settled call. The payload is JSON text in both cases: a result when ok is true, otherwise a
// quoted error string.
struct Answer {
  int64_t id;
  bool ok;
  std::string payload;
};

class BridgeTest : public orvane::testing::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    cfg = std::make_shared<config::Config>(ProxiedConfig());
    runner = service::NewRunner(cfg, service::SyncStages{});
    app = std::make_unique<App>(cfg, runner);
    bridge = std::make_unique<Bridge>(*app);
  }
  // Sends one message; the answer, or nothing when none came within the wait.
  std::optional<Answer> call(const std::string& message, std::chrono::milliseconds wait = 10s) {
    // Shared with the reply function, because an answer may arrive after this call has stopped
    // waiting and must still find a live promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bridge->Handle(message, [promise](int64_t id, bool ok, std::string payload) {
      // A promise takes one value and throws on a second, so answering the same call twice would
      // not pass unnoticed.
      promise->set_value({id, ok, std::move(payload)});
    });
    if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  TempDir data;
  ScopedEnv appData{"APPDATA", data.str()};
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<service::Runner> runner;
  std::unique_ptr<App> app;
  std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, MalformedCallsAreRejectedWithClearMessages) {
  // Rejections are JSON strings, so the expected text carries its own quotes and escapes the ones
  // inside. A method of the wrong type counts as missing, as ids 900 to 902 show. Absent args
  // count as none, so id 904 is told it gave 0 parameters, while an args value that is not an
  // array is an error of its own.
  struct Case {
    const char* message;
    const char* rejection;
  } cases[] = {
      {R"({"id":1,"method":"DeleteEverything","args":[]})", "\"未知的方法: DeleteEverything\""},
      {R"({"id":2,"method":"GetStatus","args":[1]})", "\"方法 GetStatus 需要 0 个参数，收到 1 个\""},
      {R"({"id":3,"method":"SaveConfig","args":[]})", "\"方法 SaveConfig 需要 1 个参数，收到 0 个\""},
      {R"({"id":4,"method":"SaveConfig","args":[{"ttl":"60"}]})",
       "\"方法 SaveConfig 的参数无法读取: json: cannot read string into field \\\"ttl\\\" of type integer\""},
      {R"({"id":5,"method":"SaveConfig","args":["x"]})", "\"方法 SaveConfig 的参数无法读取: 需要一个配置对象\""},
      {R"({"id":6,"method":"SetAutoStart","args":["yes"]})", "\"方法 SetAutoStart 的参数无法读取: 需要 true 或 false\""},
      {R"({"id":7,"method":"StartUpgrade","args":[{"sha256":5}]})",
       "\"方法 StartUpgrade 的参数无法读取: json: cannot read number into field \\\"sha256\\\" of type string\""},
      {R"({"id":8,"args":[]})", "\"调用缺少方法名\""},
      {R"({"id":9,"method":"GetConfig","args":{}})", "\"方法 GetConfig 的参数无法读取: 参数必须是数组\""},
      {R"({"id":900,"method":5})", "\"调用缺少方法名\""},
      {R"({"id":901,"method":null,"args":[]})", "\"调用缺少方法名\""},
      {R"({"id":902,"method":["GetStatus"]})", "\"调用缺少方法名\""},
      {R"({"id":903,"method":"clipboard.writeText","args":[5]})",
       "\"方法 clipboard.writeText 的参数无法读取: 需要一段文本\""},
      {R"({"id":904,"method":"clipboard.writeText"})", "\"方法 clipboard.writeText 需要 1 个参数，收到 0 个\""},
      {R"({"id":905,"method":"SetAutoStart","args":[null]})", "\"方法 SetAutoStart 的参数无法读取: 需要 true 或 false\""},
  };
  for (const auto& c : cases) {
    auto a = call(c.message);
    // Every one of these has a readable id, so silence would be a failure too: the page would wait
    // forever for its answer.
    ASSERT_TRUE(a) << c.message;
    EXPECT_FALSE(a->ok) << c.message;
    EXPECT_EQ(a->payload, c.rejection);
  }
  EXPECT_FALSE(std::filesystem::exists(data / "ORVANE" / "config.json"));  // nothing was saved
}

TEST_F(BridgeTest, BrokenCallsWhoseIdReadsAreRefusedNotDropped) {
  // Nested 100000 deep, enough to exhaust the stack of a parser that recurses without a limit. It
  // has to come back as an ordinary refusal.
  std::string deepArgs = R"({"id":1,"method":"SaveConfig","args":)" + std::string(100000, '[') +
                         std::string(100000, ']') + "}";
  // In each of these the id comes before the break, so it can still be recovered. The breaks
  // differ: nesting, a number beyond the range of a double (about 1.8e308), a word JSON does not
  // know, a cut-off message, and bytes that are not UTF-8.
  const std::string messages[] = {
      deepArgs,
      R"({"id":2,"method":"SaveConfig","args":[{"ttl":1e400}]})",
      R"({"id":3,"method":"SaveConfig","args":[NaN]})",
      R"({"id":4,"method":"GetStatus","args":[)",
      "{\"id\":5,\"method\":\"SaveConfig\",\"args\":[\"\xff\xfe\", 1e999]}",
  };
  for (const auto& m : messages) {
    auto a = call(m);
    ASSERT_TRUE(a) << m.substr(0, 80);
    EXPECT_FALSE(a->ok);
    EXPECT_NE(a->payload.find("调用无法解析"), std::string::npos) << a->payload;
  }
  // A lone surrogate is text like any other: the call runs.
  auto copied = call(R"({"id":6,"method":"clipboard.writeText","args":["\ud800"]})");
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->ok) << copied->payload;
}

TEST_F(BridgeTest, MessagesWithoutAUsableIdAreDroppedWithADebugLine) {
  // A usable id is an integer that fits in int64_t, at the top level of an object.
  // 18446744073709551615 is 2^64 - 1, past the limit of 2^63 - 1, and must not wrap round to some
  // other call's id.
  const std::string messages[] = {
      "not json",
      R"({"method":"GetStatus"})",
      R"({"id":"x","method":"clipboard.writeText","args":["a"]})",
      R"({"id":1.5,"method":"GetStatus"})",
      R"({"id":null,"method":"GetStatus"})",
      R"({"id":18446744073709551615,"method":"GetStatus"})",
      R"([{"id":1,"method":"GetStatus"}])",
      R"({"method":"GetStatus","args":[1e400],"id":9})",  // the id lies past the break
  };
  // Silence can only be shown by waiting, so the wait is short: eight messages at 200 ms take
  // about 1.6 s.
  for (const auto& m : messages) EXPECT_FALSE(call(m, 200ms)) << m.substr(0, 80);
  EXPECT_NE(log().find("[DEBUG] 页面桥接收到无法应答的消息"), std::string::npos);
  // Still answering afterwards.
  auto status = call(R"({"id":7,"method":"GetStatus","args":[]})");
  ASSERT_TRUE(status && status->ok);
}

TEST_F(BridgeTest, OversizedCallsAreRefusedUnreadAndTheCallerNeverWaits) {
  // The field's value alone fills the limit, so the text around it takes the message over.
  std::string huge = R"({"id":9,"method":"SaveConfig","args":[{"zone_id":")" + std::string(Bridge::kMaxMessageBytes, 'a') +
                     R"("}]})";
  auto refused = call(huge);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_TRUE(refused->payload.starts_with("\"调用过大")) << refused->payload;

  // The window's thread only hands the message on: even a call that reads as unknown is read
  // and answered by the work the executor runs, not by Handle.
  std::function<void()> pending;
  Bridge deferred(*app, [&](std::function<void()> work) { pending = std::move(work); });
  std::optional<std::string> answer;
  // The reply function keeps a reference to a local, which is sound because the work runs before
  // the test ends.
  deferred.Handle(R"({"id":1,"method":"Nope","args":[]})", [&](int64_t, bool, std::string p) { answer = p; });
  EXPECT_FALSE(answer.has_value());
  ASSERT_TRUE(pending);
  pending();
  EXPECT_EQ(answer, "\"未知的方法: Nope\"");
}

TEST_F(BridgeTest, ClipboardTextGoesToTheShell) {
  RecordingShell shell;
  app->startup(&shell);
  auto a = call(R"({"id":20,"method":"clipboard.writeText","args":["203.0.113.7"]})");
  ASSERT_TRUE(a && a->ok);
  // A method with no result still settles its call, with null as the value.
  EXPECT_EQ(a->payload, "null");
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"clipboard 203.0.113.7"});
}

TEST_F(BridgeTest, ResultsInTheirShapes) {
  auto status = call(R"({"id":10,"method":"GetStatus","args":[]})");
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->id, 10);
  // Only the start is compared, which fixes the order of the first fields and leaves the rest free
  // to vary.
  EXPECT_TRUE(status->payload.starts_with(R"({"current_version":"1.6.0","running":false,"record_name":"home.example.com")"));

  auto config = call(R"({"id":11,"method":"GetConfig"})");
  ASSERT_TRUE(config && config->ok);
  EXPECT_TRUE(config->payload.starts_with(R"({"cf_api_token":"cf-test-token",)")) << config->payload;

  auto autostart = call(R"({"id":12,"method":"IsAutoStart","args":[]})");
  ASSERT_TRUE(autostart && autostart->ok);
  // XDG_CONFIG_HOME is redirected only further down, so either value is accepted; what matters is
  // a bare JSON boolean.
  EXPECT_TRUE(autostart->payload == "false" || autostart->payload == "true");

  auto update = call(R"({"id":13,"method":"CheckUpdate","args":[]})");
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->ok);
  EXPECT_EQ(update->payload,
            "\"自动升级地址未配置（RemoteVersionURL 仍为占位地址），请在编译发布前替换为您自己的 version.json 地址\"");

  // No pass has failed: no failure to explain.
  EXPECT_NE(status->payload.find(R"("failure":null)"), std::string::npos) << status->payload;
  // The about dialog names this edition (the Windows build answers "Windows 桌面").
  EXPECT_NE(status->payload.find(R"("edition":"Linux 桌面")"), std::string::npos) << status->payload;
  // The settings carry which sealed fields could not be opened: none here.
  EXPECT_NE(config->payload.find(R"("unopened":{})"), std::string::npos) << config->payload;

  // A ttl of 30 is valid for some zones only, so it comes back as advice. The missing token and
  // the three-character zone id are problems.
  auto problems = call(R"({"id":15,"method":"ValidateConfig","args":[{"zone_id":"abc","ttl":30,"record_name":"home.example.com"}]})");
  ASSERT_TRUE(problems && problems->ok);
  EXPECT_EQ(problems->payload,
            R"({"problems":{"cf_api_token":"Cloudflare API Token 不能为空","zone_id":"Zone ID 应为 32 位十六进制字符"},)"
            R"("advice":{"ttl":"Cloudflare 只接受 1（自动）或 60–86400 秒；企业版 Zone 还接受 30–59 秒"}})");
  // Leaves ttl out: a field that was not sent draws neither a problem nor advice.
  auto fine = call(R"({"id":16,"method":"ValidateConfig","args":[{"cf_api_token":"t","zone_id":"0123456789abcdef0123456789abcdef","record_name":"home.example.com"}]})");
  ASSERT_TRUE(fine && fine->ok);
  EXPECT_EQ(fine->payload, R"({"problems":{},"advice":{}})");

  // The save below also updates the start-at-login entry, so that is pointed at a temporary
  // directory first.
  TempDir xdg;
  ScopedEnv autostartHome("XDG_CONFIG_HOME", xdg.str());
  // The short zone id does not stop the save. The answer carries the adopted settings and the
  // remaining problem side by side, and the interval of 5 has become 30.
  auto saved = call(R"({"id":17,"method":"SaveConfig","args":[{"cf_api_token":"t","zone_id":"abc","record_name":"home.example.com","check_interval_sec":5}]})");
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->payload : "no answer");
  auto verdict = json::Parse(saved->payload);
  ASSERT_TRUE(verdict);
  EXPECT_EQ((*verdict)["config"]["check_interval_sec"], 30);  // as adopted
  EXPECT_EQ(json::Write((*verdict)["problems"]), R"({"zone_id":"Zone ID 应为 32 位十六进制字符"})");

  auto show = call(R"({"id":14,"method":"ShowWindow","args":[]})");
  ASSERT_TRUE(show && show->ok);
  EXPECT_EQ(show->payload, "null");
}

// WebView2 gets answers and events as web messages; a real answer of the dispatcher, an
// error text with quotes and a line break, and an event must all read back whole.
TEST_F(BridgeTest, WebMessagesCarryAnswersAndEventsWhole) {
  auto answer = call(R"({"id": 7, "method": "IsAutoStart", "args": []})");
  ASSERT_TRUE(answer);
  auto ok = json::Parse(Bridge::AnswerMessage(answer->id, answer->ok, answer->payload));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["settle"], 7);
  EXPECT_EQ((*ok)["ok"], true);
  // The payload is placed in the envelope as a JSON value, not as text inside a string, so the
  // page receives true or false and not "true".
  EXPECT_TRUE((*ok)["value"].is_boolean());

  auto refused = call(R"({"id": 8, "method": "NoSuchMethod", "args": []})");
  ASSERT_TRUE(refused);
  auto failed = json::Parse(Bridge::AnswerMessage(refused->id, refused->ok, refused->payload));
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["ok"], false);
  // Compared after parsing, so an error string that had been encoded a second time would not
  // match.
  EXPECT_EQ((*failed)["value"], json::Parse(refused->payload).value());

  // The quote and the line break need escaping and the rest is not ASCII, so a message glued
  // together without proper encoding would fail to parse or come back changed.
  json::Value args = json::Value::array({json::Value::object(), "引号\"与\n换行"});
  auto event = json::Parse(Bridge::EventMessage("status:changed", args));
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event"], "status:changed");
  EXPECT_EQ((*event)["args"], args);
}

// The page's answer before a long-hidden page is let go; anything else is not one (and a
// malformed one never keeps a page by accident, nor throws).
TEST(BridgeMessages, PageKeepReasonReadsOnlyThePagesAnswer) {
  // There are three outcomes: a non-empty reason keeps the page, an empty one is a real answer
  // with nothing to keep it for, and nullopt means the message is something else and goes
  // elsewhere. Values of the wrong type, such as "yes" and 7, count as no reason. The question
  // sent to the page is not mistaken for its answer.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"pageState":{"unsaved":true,"busy":""}})", std::string(Bridge::kKeptForEdits)},
      {R"({"pageState":{"unsaved":false,"busy":"正在下载更新"}})", "页面正在下载更新，保留页面"},
      {R"({"pageState":{"unsaved":false,"busy":""}})", ""},
      {R"({"pageState":{"unsaved":"yes","busy":7}})", ""},
      {R"({"pageState":{}})", ""},
      {std::string(Bridge::kPageStateQuestion), std::nullopt},
      {R"({"pageState":[1]})", std::nullopt},
      {R"({"pageState":)", std::nullopt},
      {R"({"id":1,"method":"GetStatus","args":[]})", std::nullopt},
  };
  for (const auto& [message, answer] : cases) EXPECT_EQ(Bridge::PageKeepReason(message), answer) << message;
}

}  // namespace
}  // namespace orvane::desktop
