#include "desktop/bridge.h"

#include <map>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/json.h"
#include "config/config.h"
#include "service/update.h"

namespace orvane::desktop {

namespace {

using Args = json::Value;  // always an array
using Outcome = base::Result<json::Value>;

json::Value nullValue() { return json::Value(); }

Outcome done(const base::Result<>& r) {
  if (!r) return base::Fail(r.error());
  return nullValue();
}

struct Method {
  size_t arity;
  std::function<Outcome(App&, const Args&)> run;
};

base::Error unreadable(std::string_view method, const base::Error& why) {
  return base::Error(fmt::format("方法 {} 的参数无法读取: {}", method, why.message()));
}

const std::map<std::string, Method, std::less<>>& methods() {
  static const std::map<std::string, Method, std::less<>> table{
      {"GetConfig", {0, [](App& a, const Args&) -> Outcome { return config::ToJson(a.GetConfig()); }}},
      {"SaveConfig",
       {1,
        [](App& a, const Args& args) -> Outcome {
          if (!args[0].is_object()) {
            return base::Fail(unreadable("SaveConfig", base::Error("需要一个配置对象")));
          }
          auto c = config::FromJson(args[0]);
          if (!c) return base::Fail(unreadable("SaveConfig", c.error()));
          return done(a.SaveConfig(std::move(*c)));
        }}},
      {"GetStatus", {0, [](App& a, const Args&) -> Outcome { return service::ToJson(a.GetStatus()); }}},
      {"RunNow", {0, [](App& a, const Args&) { return done(a.RunNow()); }}},
      {"CheckUpdate",
       {0,
        [](App& a, const Args&) -> Outcome {
          auto r = a.CheckUpdate();
          if (!r) return base::Fail(r.error());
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
          return done(a.StartUpgrade(*info));
        }}},
      {"SetAutoStart",
       {1,
        [](App& a, const Args& args) -> Outcome {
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
  };
  return table;
}

void reject(const Bridge::Reply& reply, int64_t id, const std::string& text) {
  reply(id, false, json::Write(json::Value(text)));
}

}  // namespace

void Bridge::Handle(std::string_view message, Reply reply) {
  auto parsed = json::Parse(message);
  const json::Value* idValue = nullptr;
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("id");
    if (it != parsed->end() && it->is_number_integer()) idValue = &*it;
  }
  if (!idValue) {
    applog::Warnf("页面桥接收到无法应答的消息（缺少数字 id），已忽略");
    return;
  }
  int64_t id = idValue->get<int64_t>();
  auto methodIt = parsed->find("method");
  if (methodIt == parsed->end() || !methodIt->is_string()) {
    reject(reply, id, "调用缺少方法名");
    return;
  }
  std::string name = methodIt->get<std::string>();
  auto entry = methods().find(name);
  if (entry == methods().end()) {
    reject(reply, id, fmt::format("未知的方法: {}", name));
    return;
  }
  json::Value args = json::Value::array();
  if (auto argsIt = parsed->find("args"); argsIt != parsed->end()) {
    if (!argsIt->is_array()) {
      reject(reply, id, fmt::format("方法 {} 的参数无法读取: 参数必须是数组", name));
      return;
    }
    args = *argsIt;
  }
  applog::Debugf("页面调用 {}", name);
  if (args.size() != entry->second.arity) {
    reject(reply, id, fmt::format("方法 {} 需要 {} 个参数，收到 {} 个", name, entry->second.arity, args.size()));
    return;
  }
  // Every call on a thread of its own: calls overlap each other, the runner and the tray.
  std::thread([&app = app_, method = &entry->second, args = std::move(args), id, reply = std::move(reply)] {
    Outcome out = method->run(app, args);
    if (out) {
      reply(id, true, json::Write(*out));
    } else {
      reject(reply, id, out.error().message());
    }
  }).detach();
}

}  // namespace orvane::desktop
