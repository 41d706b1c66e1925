// The program side of the page bridge: the one place that reads the page's call messages.
// It runs the method a call names on a thread of its own and answers with a result or a
// rejection.
//
// A call is {"id": <integer>, "method": <name>, "args": [...]}. The answer is (id, ok,
// payload): on success the JSON of the result (null for methods without one), on failure
// the JSON string of the error's text, which the page's promise is rejected with.
// Malformed calls (not JSON or nested too deep, no integer id, a method name that is not a
// text, unknown method, wrong number of arguments, unreadable argument) change nothing:
// with a usable id they are rejected with a clear message, without one they are dropped
// with a debug line. Nothing is thrown to the caller.
//
// Methods: the bound methods of App (GetConfig, SaveConfig, GetStatus, RunNow, CheckUpdate,
// StartUpgrade, SetAutoStart, IsAutoStart, ShowWindow, OpenAbout, OpenUpdate, Quit) and
// "clipboard.writeText" (one text). Beyond those:
// - GetStatus's object also has "failure": null after a pass that did not fail, else
//   {"reason": the error text with secrets masked, "hint": a short hint or "", "brief": the
//   reason in short, made where the answer was read (Cloudflare's codes and messages)};
// - GetStatus's object also has "edition", the desktop edition's name for the about dialog
//   ("Linux 桌面" or "Windows 桌面");
// - GetStatus's object also has "next_check" (local time, "" when none), "next_check_unix",
//   "cloudflare_record" ({"content", "ttl", "proxied"} as last read, or null),
//   "failing_since" (local time, "" after a good pass) and "failures_in_a_row";
// - GetHistory() answers the record's changes, newest first, each {"time", "record", "type",
//   "previous", "address"} (history.jsonl in the settings folder, the last 200);
// - TestConnection(record) runs every step of a pass with the record, writing nothing, and
//   answers the steps, each {"name", "ok", "millis", "detail", "reason", "hint"};
//   CancelConnectionTest() ends the one under way (the page asks when it is hidden);
// - SendTestMessage(record) sends a short test text to each robot the record fills in (nothing
//   saved) and answers each robot's outcome, [{"robot", "name", "ok", "detail", "hint"}, ...];
// - StartUpgrade answers {"outcome", "message"}: "started" once the installer's waiter runs
//   (the program then quits); "left_to_package_manager" where the system's package manager
//   owns the program, the message saying where the verified package is and the command that
//   installs it; "already_under_way" when an earlier request still downloads (nothing else
//   happens);
// - GetConfig's record, and SaveConfig's, also has "unopened": {"<json key>": "<why>", ...}, the
//   sealed fields that could not be opened (they read ""; the file keeps their sealed text
//   until the page sends a new value for the field);
// - SaveConfig answers {"config": the record as adopted, "problems", "advice": as ValidateConfig's};
// - ValidateConfig(record) answers {"problems": {"<json key>": "<problem>", ...}, "advice": {...}}
//   for what would keep the record from syncing (the checks of a pass; {} when it would sync)
//   and what syncs but some Cloudflare zones refuse (a TTL of 30), saving nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "desktop/app.h"

namespace orvane::desktop {

class Bridge {
 public:
  using Reply = std::function<void(int64_t id, bool ok, std::string payload)>;
  // Runs one accepted call; the default starts a detached thread for it, so calls overlap
  // each other, the runner and the tray.
  using Executor = std::function<void(std::function<void()> call)>;

  explicit Bridge(App& app, Executor executor = nullptr);

  // Calls larger than this are refused unread.
  static constexpr size_t kMaxMessageBytes = 1 << 20;

  // `reply` runs once for every call that carries a usable id, on some thread. The message is
  // read on the call's own thread, never on the caller's.
  void Handle(std::string_view message, Reply reply);

  // Where answers travel as web messages (WebView2), their JSON: the answer to call `id`
  // ({"settle": id, "ok": ok, "value": payload}) and an event ({"event": name, "args": args}).
  static std::string AnswerMessage(int64_t id, bool ok, std::string_view payload);
  static std::string EventMessage(std::string_view name, const json::Value& args);

  // Before a shell lets a long-hidden page go it asks whether the page must stay: on WebView2
  // with this web message, on WebKit by running the page-side __orvaneReportPageState(). The
  // page answers beside its calls with {"pageState": {"unsaved": bool, "busy": text}}: edits
  // not saved in the settings form, or work under way whose outcome it must still show (a
  // download: "正在下载更新"). PageKeepReason reads that answer: the log line saying why the
  // page stays, "" when it may go; nothing for any other message.
  static constexpr std::string_view kPageStateQuestion = R"({"pageState":"ask"})";
  static constexpr std::string_view kKeptForEdits = "设置表单有未保存的修改，保留页面";
  static std::optional<std::string> PageKeepReason(std::string_view message);

 private:
  App& app_;
  Executor executor_;
};

}  // namespace orvane::desktop
