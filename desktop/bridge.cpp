/*
 * Turns the page's JSON messages into App calls and sends each outcome back under the call's id.
 * Handle refuses oversized text and passes the rest to an executor, by default one detached thread
 * per call. There dispatch parses the message, finds the method in a fixed table, checks the
 * argument count and runs the entry. A reply carries a success flag and JSON text: the result, or
 * the error as a JSON string. Calls may overlap, so the table's functions keep no state of their
 * own and rely on App's locking. The remaining functions format messages for the page and read its
 * state reports.
 */
#include "desktop/bridge.h"

#include <climits>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/json.h"
#include "config/config.h"
#include "service/history.h"
#include "service/update.h"

namespace orvane::desktop {

namespace {

using Args = json::Value;  // always an array
using Outcome = base::Result<json::Value>;

json::Value nullValue() { return json::Value(); }

// The about dialog's edition: "（" + this + "版）".
#ifdef _WIN32
constexpr std::string_view kEditionName = "Windows 桌面";
#else
constexpr std::string_view kEditionName = "Linux 桌面";
#endif

// Adapts an operation that yields no value: success becomes JSON null, and an error passes through
// unchanged.
Outcome done(const base::Result<>& r) {
  if (!r) return base::Fail(r.error());
  return nullValue();
}

// dispatch compares arity with the argument count before calling run, which is why the entries
// read args[0] without testing the size. An entry that reads more arguments needs its arity raised
// with it.
struct Method {
  size_t arity;
  std::function<Outcome(App&, const Args&)> run;
};

base::Error unreadable(std::string_view method, const base::Error& why) {
  return base::Error(fmt::format("方法 {} 的参数无法读取: {}", method, why.message()));
}

// The one argument of the methods that take a settings record.
base::Result<config::Config> recordArg(std::string_view method, const Args& args) {
  if (!args[0].is_object()) return base::Fail(unreadable(method, base::Error("需要一个配置对象")));
  auto c = config::FromJson(args[0]);
  if (!c) return base::Fail(unreadable(method, c.error()));
  return c;
}

// {"problems": {"<json key>": "<problem>", ...}, "advice": {...}}; each {} when there is none.
json::Value fieldNotesJson(const App::FieldNotes& notes) {
  auto byField = [](const std::vector<config::Problem>& list) {
    json::Value v = json::Value::object();
    // Entries are keyed by field, so two notes on the same field leave only the later one.
    for (const auto& p : list) v[p.field] = p.message;
    return v;
  };
  json::Value v = json::Value::object();
  v["problems"] = byField(notes.problems);
  v["advice"] = byField(notes.advice);
  return v;
}

// The record for the page: its twelve members, and beside them "unopened", the sealed fields
// that could not be opened ({"<json key>": "<why>"}), which the file keeps until replaced.
json::Value configJson(const config::Config& c) {
  json::Value v = config::ToJson(c);
  json::Value unopened = json::Value::object();
  for (const auto& p : c.Unopened) unopened[p.field] = p.message;
  v["unopened"] = std::move(unopened);
  return v;
}

const std::map<std::string, Method, std::less<>>& methods() {
  // Built once, on the first call; C++ makes that initialisation thread-safe, and the table is
  // const afterwards, so concurrent calls read it without a lock. The keys are the exact names the
  // page sends, so renaming one breaks the page's calls.
  static const std::map<std::string, Method, std::less<>> table{
      {"GetConfig", {0, [](App& a, const Args&) -> Outcome { return configJson(a.GetConfig()); }}},
      {"SaveConfig",
       {1,
        [](App& a, const Args& args) -> Outcome {
          auto c = recordArg("SaveConfig", args);
          if (!c) return base::Fail(c.error());
          auto verdict = a.SaveConfig(std::move(*c));
          if (!verdict) return base::Fail(verdict.error());
          // The answer is the notes object with one more member: {"problems": ..., "advice": ...,
          // "config": ...}. Its config is the adopted record, which may differ from the one sent.
          json::Value v = fieldNotesJson(verdict->notes);
          v["config"] = configJson(verdict->adopted);
          return v;
        }}},
      {"GetStatus",
       {0,
        [](App& a, const Args&) -> Outcome {
          // One snapshot for the tiles and the reason, so they always agree.
          service::Status s = a.GetStatus();
          json::Value v = service::ToJson(s);
          v["edition"] = kEditionName;
          // The member is set even when nothing failed, so the page can rely on finding it and
          // test it for null.
          v["failure"] = nullValue();
          if (auto why = a.ExplainFailure(s)) {
            v["failure"] = json::Value::object();
            v["failure"]["reason"] = why->reason;
            v["failure"]["hint"] = why->hint;
            v["failure"]["brief"] = why->brief;
          }
          return v;
        }}},
      {"TestConnection",
       {1,
        [](App& a, const Args& args) -> Outcome {
          auto c = recordArg("TestConnection", args);
          if (!c) return base::Fail(c.error());
          json::Value steps = json::Value::array();
          // The whole test finishes before the loop sees its first step, so the page receives the
          // steps together rather than one by one.
          for (const auto& step : a.TestConnection(std::move(*c))) steps.push_back(service::ToJson(step));
          return steps;
        }}},
      {"SendTestMessage",
       {1,
        [](App& a, const Args& args) -> Outcome {
          auto c = recordArg("SendTestMessage", args);
          if (!c) return base::Fail(c.error());
          json::Value list = json::Value::array();
          for (const auto& o : a.SendTestMessage(std::move(*c))) list.push_back(service::ToJson(o));
          return list;
        }}},
      {"CancelConnectionTest", {0, [](App& a, const Args&) -> Outcome { a.CancelConnectionTest(); return nullValue(); }}},
      {"GetHistory",
       {0,
        [](App& a, const Args&) -> Outcome {
          json::Value list = json::Value::array();
          for (const auto& e : a.GetHistory()) list.push_back(service::ToJson(e));
          return list;
        }}},
      {"ValidateConfig",
       {1,
        [](App& a, const Args& args) -> Outcome {
          auto c = recordArg("ValidateConfig", args);
          if (!c) return base::Fail(c.error());
          return fieldNotesJson(a.ValidateConfig(std::move(*c)));
        }}},
      {"RunNow", {0, [](App& a, const Args&) { return done(a.RunNow()); }}},
      {"CheckUpdate",
       {0,
        [](App& a, const Args&) -> Outcome {
          auto r = a.CheckUpdate();
          if (!r) return base::Fail(r.error());
          // A positional pair, the info first and then the flag; the page has to read them in this
          // order.
          return json::Value::array({service::ToJson(r->info), r->available});
        }}},
      {"StartUpgrade",
       {1,
        [](App& a, const Args& args) -> Outcome {
          if (!args[0].is_object()) {
            return base::Fail(unreadable("StartUpgrade", base::Error("需要一个更新信息对象")));
          }
          auto info = service::UpdateInfoFromJson(args[0]);
          if (!info) return base::Fail(unreadable("StartUpgrade", info.error()));
          // Blocks this call's thread for the whole download; meanwhile the page follows it
          // through "upgrade:progress" events. When the waiter has started, App has already asked
          // the shell to quit before the answer below is built.
          auto answer = a.StartUpgrade(*info);
          if (!answer) return base::Fail(answer.error());
          json::Value v = json::Value::object();
          switch (answer->kind) {
            case App::UpgradeAnswer::Kind::WaiterStarted: v["outcome"] = "started"; break;
            case App::UpgradeAnswer::Kind::LeftToPackageManager: v["outcome"] = "left_to_package_manager"; break;
            case App::UpgradeAnswer::Kind::AlreadyUnderWay: v["outcome"] = "already_under_way"; break;
          }
          v["message"] = answer->message;
          return v;
        }}},
      {"SetAutoStart",
       {1,
        [](App& a, const Args& args) -> Outcome {
          // Only a JSON boolean passes: 1 or "true" is refused rather than converted.
          if (!args[0].is_boolean()) {
            return base::Fail(unreadable("SetAutoStart", base::Error("需要 true 或 false")));
          }
          return done(a.SetAutoStart(args[0].get<bool>()));
        }}},
      {"IsAutoStart", {0, [](App& a, const Args&) -> Outcome { return json::Value(a.IsAutoStart()); }}},
      {"ShowWindow", {0, [](App& a, const Args&) -> Outcome { a.ShowWindow(); return nullValue(); }}},
      {"OpenAbout", {0, [](App& a, const Args&) -> Outcome { a.OpenAbout(); return nullValue(); }}},
      {"OpenUpdate", {0, [](App& a, const Args&) -> Outcome { a.OpenUpdate(); return nullValue(); }}},
      {"Quit", {0, [](App& a, const Args&) -> Outcome { a.Quit(); return nullValue(); }}},
      {"clipboard.writeText",
       {1,
        [](App& a, const Args& args) -> Outcome {
          if (!args[0].is_string()) {
            return base::Fail(unreadable("clipboard.writeText", base::Error("需要一段文本")));
          }
          a.WriteClipboard(args[0].get<std::string>());
          return nullValue();
        }}},
  };
  return table;
}

void reject(const Bridge::Reply& reply, int64_t id, const std::string& text) {
  reply(id, false, json::Write(json::Value(text)));
}

// The call's id when it is an integer JSON can carry exactly; nothing otherwise.
std::optional<int64_t> usableId(const json::Value& call) {
  auto it = call.find("id");
  if (it == call.end()) return std::nullopt;
  // Unsigned values are tested first because a direct conversion to int64_t could wrap. For
  // example, 9223372036854775807 is accepted, 9223372036854775808 gives nothing, -3 takes the
  // signed branch below, and 7.0 is a float and gives nothing.
  if (it->is_number_unsigned()) {  // is_number_integer() is true for these as well
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(it->get<uint64_t>());
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

// Nothing joins these threads, so App must outlive any call still running. Starting a thread can
// throw, which Handle catches.
void runDetached(std::function<void()> call) { std::thread(std::move(call)).detach(); }

// Reads one call and runs it; on the call's own thread.
void dispatch(App& app, const std::string& message, const Bridge::Reply& reply) {
  auto parsed = json::Parse(message);
  std::optional<int64_t> id;
  if (parsed && parsed->is_object()) id = usableId(*parsed);
  if (!parsed) {
    // A call that breaks after its id (a number out of range, NaN) is still answered, so
    // that the page's promise settles.
    if (auto salvaged = json::LeadingIntegerMember(message, "id")) {
      reject(reply, *salvaged, fmt::format("调用无法解析: {}", parsed.error().message()));
      return;
    }
  }
  // Without an id there is no promise to settle, so a log line is all that remains. Past this
  // point parsed holds an object, because id is set only for one; the lookups below depend on
  // that.
  if (!id) {
    applog::Debugf("页面桥接收到无法应答的消息（{}），已忽略",
                   !parsed ? parsed.error().message() : std::string("缺少整数 id"));
    return;
  }
  auto methodIt = parsed->find("method");
  if (methodIt == parsed->end() || !methodIt->is_string()) {
    reject(reply, *id, "调用缺少方法名");
    return;
  }
  // Refers to the string inside parsed, so parsed must stay alive and its "method" member
  // unchanged until the last use. Moving "args" out below does not touch it.
  const std::string& name = methodIt->get_ref<const std::string&>();
  auto entry = methods().find(name);
  if (entry == methods().end()) {
    reject(reply, *id, fmt::format("未知的方法: {}", name));
    return;
  }
  const Method* method = &entry->second;
  // A missing "args" counts as an empty list: {"id":1,"method":"RunNow"} runs, while the same
  // message for SaveConfig is refused with 1 needed and 0 received.
  Args args = Args::array();
  if (auto argsIt = parsed->find("args"); argsIt != parsed->end()) {
    if (!argsIt->is_array()) {
      reject(reply, *id, fmt::format("方法 {} 的参数无法读取: 参数必须是数组", name));
      return;
    }
    args = std::move(*argsIt);  // moved, never copied: counted before anything is made of it
  }
  if (args.size() != method->arity) {
    reject(reply, *id, fmt::format("方法 {} 需要 {} 个参数，收到 {} 个", name, method->arity, args.size()));
    return;
  }
  applog::Debugf("页面调用 {}", name);
  Outcome out = method->run(app, args);
  if (out) {
    reply(*id, true, json::Write(*out));
  } else {
    reject(reply, *id, out.error().message());
  }
}

}  // namespace

Bridge::Bridge(App& app, Executor executor)
    : app_(app), executor_(executor ? std::move(executor) : Executor(runDetached)) {}

void Bridge::Handle(std::string_view message, Reply reply) {
  if (message.size() > kMaxMessageBytes) {
    // Refused unread: no call the page makes comes near this size.
    if (auto id = json::LeadingIntegerMember(message.substr(0, 256), "id")) {
      reject(reply, *id, fmt::format("调用过大（{} 字节，上限 {} 字节），已拒绝", message.size(), kMaxMessageBytes));
    } else {
      applog::Debugf("页面桥接收到过大的消息（{} 字节），已忽略", message.size());
    }
    return;
  }
  // Reading the call is left to its own thread as well: the caller is the window's thread.
  // Only App is used: the call may outlive this Bridge.
  auto call = [&app = app_, text = std::string(message), reply] { dispatch(app, text, reply); };
  // call is moved away here, so the handler works with message and the original reply, of which
  // the lambda took copies. The text had to be copied because message is only a view, which need
  // not last until the thread reads it.
  try {
    executor_(std::move(call));
  } catch (const std::exception& e) {  // no thread to be had: the call is refused, not lost silently
    if (auto id = json::LeadingIntegerMember(message, "id")) {
      reject(reply, *id, fmt::format("无法执行调用: {}", e.what()));
    }
  }
}

// The payload goes in unescaped, so it must be complete, valid JSON. Doubled braces are fmt's
// escape for literal ones: id 7, true and null give {"settle":7,"ok":true,"value":null}.
std::string Bridge::AnswerMessage(int64_t id, bool ok, std::string_view payload) {
  // The payload is JSON already (the result, or the error's text as a JSON string).
  return fmt::format(R"({{"settle":{},"ok":{},"value":{}}})", id, ok ? "true" : "false", payload);
}

// The name is written as a JSON string so that quotes in it are escaped; "about:open" with no
// arguments gives {"event":"about:open","args":[]}.
std::string Bridge::EventMessage(std::string_view name, const json::Value& args) {
  return fmt::format(R"({{"event":{},"args":{}}})", json::Write(json::Value(std::string(name))), json::Write(args));
}

// Has three outcomes: nothing when the message is not a readable state report, an empty string
// when the page gives no reason to be kept, and otherwise the reason in words. Callers must tell
// the first two apart.
std::optional<std::string> Bridge::PageKeepReason(std::string_view message) {
  // A cheap prefix test spares ordinary calls a full parse. It requires "pageState" to be the
  // first member, with no space before it.
  if (!message.starts_with(R"({"pageState")")) return std::nullopt;
  auto parsed = json::Parse(message);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto state = parsed->find("pageState");
  if (state == parsed->end() || !state->is_object()) return std::nullopt;
  auto unsaved = state->find("unsaved");
  // Unsaved edits win over a busy state when both are reported. Each type is tested before get,
  // which would throw on a mismatch, so a member of the wrong type counts as absent.
  if (unsaved != state->end() && unsaved->is_boolean() && unsaved->get<bool>()) return std::string(kKeptForEdits);
  auto busy = state->find("busy");
  if (busy != state->end() && busy->is_string() && !busy->get<std::string>().empty()) {
    return fmt::format("页面{}，保留页面", busy->get<std::string>());
  }
  return std::string();
}

}  // namespace orvane::desktop
