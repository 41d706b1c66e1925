// `once`, `check`, `status` and `config`: short commands that answer and end.
#include "headless/commands.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/json.h"
#include "base/text.h"
#include "config/store.h"
#include "headless/status_socket.h"
#include "platform/platform.h"
#include "secret/mask.h"
#include "secret/scrub.h"
#include "service/connection_check.h"
#include "service/explain.h"
#include "service/history.h"
#include "service/notify.h"
#include "service/runner.h"

namespace orvane::headless {

namespace {

void out(const std::string& text) { std::fputs(text.c_str(), stdout); }
void err(const std::string& text) { std::fputs(("orvane-sync: " + text + "\n").c_str(), stderr); }

// Settings for a command that only answers: logged to the file alone, so that the command's
// own output stays readable. A file that cannot be used ends the command.
// `mode` ReadOnly for a command that writes nothing: an old plain file is not rewritten
// (which would make a key). Sealed fields that could not be opened are told on standard error.
base::Result<config::Config> settingsForAnswer(const Locations& where,
                                               config::LoadMode mode = config::LoadMode::MigrateOldFile) {
  applog::SetConsoleCopy(applog::ConsoleCopy::None);
  auto loaded = LoadSettings(where, mode);
  if (!loaded) return base::FailWrap(where.settingsFile, loaded.error());
  if (auto logDir = config::LogDir()) (void)applog::Init(*logDir, loaded->Debug);
  config::LogUnopened(*loaded);
  for (const auto& p : loaded->Unopened) {
    err(fmt::format("{} 无法解密（{}），按空值处理；配置文件中的密文保留不变，直到为它设置新值", p.field, p.message));
  }
  return loaded;
}

// The API token is read from standard input (a pipe or a file), or asked for with echo off.
base::Result<std::string> readToken() {
  std::string token;
  if (::isatty(STDIN_FILENO)) {
    std::fputs("Cloudflare API Token（输入不回显）: ", stderr);
    termios before{};
    bool quiet = ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (quiet) {
      termios silent = before;
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::getline(std::cin, token);
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    std::fputs("\n", stderr);
  } else {
    std::getline(std::cin, token);
  }
  token = base::TrimSpace(token);
  if (token.empty()) return base::Fail("没有读到 API Token（从标准输入提供，例如 orvane-sync config set cf_api_token < 文件）");
  return token;
}

// The JSON value for `key` from its command-line text, typed as the member is.
base::Result<json::Value> valueFor(const json::Value& current, const std::string& key, const std::string& text) {
  const json::Value was = current.contains(key) ? current[key] : json::Value();  // a text left out while empty
  if (was.is_boolean()) {
    if (text == "true" || text == "1" || text == "yes") return json::Value(true);
    if (text == "false" || text == "0" || text == "no") return json::Value(false);
    return base::Fail(fmt::format("{}: 需要 true 或 false", key));
  }
  if (was.is_number_integer()) {
    auto parsed = json::Parse(text);
    if (!parsed || !parsed->is_number_integer()) return base::Fail(fmt::format("{}: 需要整数", key));
    return *parsed;
  }
  return json::Value(text);
}

void printSteps(const std::vector<service::CheckStep>& steps) {
  for (const auto& s : steps) {
    const char* mark = s.skipped ? "-" : s.ok ? "✓" : "✗";
    out(fmt::format("{} {}", mark, s.name));
    if (!s.skipped) out(fmt::format("（{} ms）", s.millis));
    if (!s.detail.empty()) out(": " + s.detail);
    out("\n");
    if (!s.ok && !s.skipped && !s.reason.empty()) out("    原因: " + s.reason + "\n");
    if (!s.hint.empty()) out("    提示: " + s.hint + "\n");
  }
}

// Whether there is something and all of it went well (steps of a check, robots of a test).
template <class T>
bool allOk(const std::vector<T>& items) {
  return !items.empty() && std::all_of(items.begin(), items.end(), [](const T& i) { return i.ok; });
}

template <class T>
json::Value jsonList(const std::vector<T>& items) {
  json::Value list = json::Value::array();
  for (const auto& i : items) list.push_back(service::ToJson(i));
  return list;
}

std::string textOf(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return "";
  return json::Write(*it);
}

void printStatus(const json::Value& s) {
  out(fmt::format("运行中: {} {}\n", textOf(s, "record_name"), textOf(s, "record_type")));
  auto line = [](const char* label, const std::string& value) {
    if (!value.empty() && value != "0") out(fmt::format("  {}: {}\n", label, value));
  };
  line("上次检查", textOf(s, "last_check"));
  line("公网 IP", textOf(s, "last_ip"));
  line("结果", textOf(s, "last_result"));
  line("提示", textOf(s, "notice"));
  line("检查次数", textOf(s, "check_count"));
  line("变更次数", textOf(s, "change_count"));
  line("错误", textOf(s, "last_error"));
  line("连续失败", textOf(s, "failures_in_a_row"));
  line("下次检查", textOf(s, "next_check"));
}

}  // namespace

int RunOnce(const Locations& where) {
  auto cfg = settingsForAnswer(where);
  if (!cfg) return err(cfg.error().message()), kBadSettings;
  auto runner = service::NewRunner(std::make_shared<const config::Config>(*cfg));
  auto ran = runner->RunNow();
  service::Status s = runner->Snapshot();
  if (!ran) {
    // What failed in short first (with the hint), then the raw text it came from.
    std::string reason = secret::ScrubText(ran.error().message());
    std::string brief = reason;
    if (auto why = service::ExplainFailure(s, *cfg, service::Audience::CommandLine)) {
      reason = why->reason;
      brief = why->brief.empty() ? s.LastResult : why->brief;
      if (!why->hint.empty()) brief += "（" + why->hint + "）";
    }
    err(fmt::format("{}: {}", s.RecordName.empty() ? s.LastResult : s.RecordName, brief));
    if (reason != brief) err("详细信息: " + reason);
    return s.FailedStage == service::PassStage::Settings ? kBadSettings : kFailed;
  }
  out(fmt::format("{}: {}\n", s.RecordName, s.LastResult));
  return 0;
}

int Check(const Locations& where, bool asJson) {
  auto cfg = settingsForAnswer(where, config::LoadMode::ReadOnly);
  if (!cfg) return err(cfg.error().message()), kBadSettings;
  auto ctx = base::WithTimeout(base::Context::Background(), std::chrono::seconds(90));
  auto steps = service::CheckConnection(ctx.ctx, *cfg);
  const bool ok = allOk(steps);
  if (asJson) {
    out(json::Write(json::Value{{"ok", ok}, {"steps", jsonList(steps)}}) + "\n");
  } else {
    printSteps(steps);
    out(ok ? "一切正常：同步可以成功\n" : "同步将失败，见上\n");
  }
  return ok ? 0 : kFailed;
}

int NotifyTest(const Locations& where, bool asJson) {
  auto cfg = settingsForAnswer(where, config::LoadMode::ReadOnly);
  if (!cfg) return err(cfg.error().message()), kBadSettings;
  auto ctx = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  auto outcomes = service::SendTestMessage(ctx.ctx, *cfg);
  const bool ok = allOk(outcomes);
  if (asJson) {
    out(json::Write(json::Value{{"ok", ok}, {"robots", jsonList(outcomes)}}) + "\n");
    return ok ? 0 : kFailed;
  }
  if (outcomes.empty()) {
    err("没有填写任何机器人 Webhook（dingtalk_webhook、wecom_webhook、feishu_webhook）");
    return kFailed;
  }
  for (const auto& o : outcomes) {
    out(fmt::format("{} {}: {}\n", o.ok ? "✓" : "✗", o.name, o.detail));
    if (!o.hint.empty()) out("    提示: " + o.hint + "\n");
  }
  return ok ? 0 : kFailed;
}

int ShowStatus(const Locations& where, bool asJson) {
  applog::SetConsoleCopy(applog::ConsoleCopy::None);
  if (!where.runtimeDir.empty()) {
    auto answer = AskStatus(SocketPath(where));
    if (!answer) return err("无法询问运行中的实例: " + answer.error().message()), kFailed;
    if (*answer) {
      auto parsed = json::Parse(**answer);
      if (!parsed || !parsed->is_object()) return err("运行中的实例给出的状态无法读取"), kFailed;
      if (asJson) {
        out(json::Write(json::Value{{"running", true}, {"status", *parsed}}) + "\n");
      } else {
        printStatus(*parsed);
      }
      return 0;
    }
  }
  std::vector<service::ChangeEntry> changes;
  if (auto path = service::HistoryPath()) changes = service::ReadChanges(*path);
  if (changes.size() > 10) changes.resize(10);
  if (asJson) {
    json::Value list = json::Value::array();
    for (const auto& c : changes) list.push_back(service::ToJson(c));
    out(json::Write(json::Value{{"running", false}, {"history", list}}) + "\n");
  } else {
    out(fmt::format("没有以配置文件 {} 运行的实例\n", where.settingsFile));
    if (changes.empty()) out("尚无变更记录\n");
    for (const auto& c : changes) {
      out(fmt::format("  {}  {} {}: {} → {}\n", c.time, c.record, c.type, c.previous.empty() ? "（新建）" : c.previous,
                      c.address));
    }
  }
  return kNotRunning;
}

int ShowConfig(const Locations& where, bool asJson) {
  auto cfg = settingsForAnswer(where, config::LoadMode::ReadOnly);
  if (!cfg) return err(cfg.error().message()), kBadSettings;
  secret::SecretMask mask(config::SecretValues(*cfg));
  json::Value v = config::ToJson(*cfg);
  if (asJson) {
    json::Value unopened = json::Value::object();
    for (const auto& p : cfg->Unopened) unopened[p.field] = p.message;
    v["unopened"] = std::move(unopened);
    out(mask.Apply(json::Write(v)) + "\n");
    return 0;
  }
  out(fmt::format("# {}\n", where.settingsFile));
  for (auto it = v.begin(); it != v.end(); ++it) {
    out(fmt::format("{} = {}\n", it.key(), mask.Apply(it->is_string() ? it->get<std::string>() : json::Write(*it))));
  }
  for (const auto& p : cfg->Unopened) {
    out(fmt::format("# {} 无法解密: {}（密文保留在文件中）\n", p.field, mask.Apply(p.message)));
  }
  return 0;
}

int SetConfig(const Locations& where, const std::vector<std::string>& pairs) {
  // No other save comes between this load and this save: each `config set` changes the file
  // as it finds it, and its verdict is what the file then holds.
  std::string folder(platform::FolderOf(where.settingsFile));
  const bool system = where.settingsFile == kSystemSettingsFile;
  if (auto made = platform::MakeDirs(folder, system ? 0755 : 0700); !made) return err(made.error().message()), kFailed;
  auto turn = config::EditTurn::Take();
  if (!turn) return err(turn.error().message()), kFailed;
  auto cfg = settingsForAnswer(where);
  if (!cfg) return err(cfg.error().message()), kBadSettings;
  json::Value v = config::ToJson(*cfg);
  std::vector<std::string> keys;
  const auto known = config::Keys();
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string& key = pairs[i];
    if (std::find(known.begin(), known.end(), key) == known.end()) return err(fmt::format("没有名为 {} 的设置", key)), kUsage;
    keys.push_back(key);
    if (key == "cf_api_token") {
      // A token on the command line would show in `ps` and the shell's history.
      if (i + 1 < pairs.size() && std::find(known.begin(), known.end(), pairs[i + 1]) == known.end()) {
        return err("API Token 不能写在命令行上（ps 与 shell 历史可见）；请从标准输入提供，例如: "
                   "orvane-sync config set cf_api_token < 令牌文件"),
               kUsage;
      }
      auto token = readToken();
      if (!token) return err(token.error().message()), kUsage;
      v[key] = *token;
      continue;
    }
    if (i + 1 >= pairs.size()) return err(fmt::format("{} 缺少值", key)), kUsage;
    auto value = valueFor(v, key, pairs[++i]);
    if (!value) return err(value.error().message()), kUsage;
    v[key] = *value;
  }
  if (v.contains("record_type") && v["record_type"] != "A" && v["record_type"] != "AAAA") {
    return err("record_type: 只能是 A 或 AAAA"), kUsage;
  }
  auto changed = config::FromJson(v);
  if (!changed) return err(changed.error().message()), kUsage;
  // The same checks as the page's: a problem with a field given here refuses the save.
  config::Config next = *changed;
  next.Unopened = cfg->Unopened;
  int refused = 0;
  for (const auto& p : config::Config(next).NormalizeAndListProblems(false)) {
    if (std::find(keys.begin(), keys.end(), p.field) == keys.end()) continue;
    err(fmt::format("{}: {}", p.field, p.message));
    ++refused;
  }
  if (refused) return kUsage;
  if (auto saved = config::saveDisk(next); !saved) return err(saved.error().message()), kFailed;
  // The system service runs as a user of its own: it must read the file. The secrets in it
  // stay sealed with the key, which only root reads (the service gets it as a credential).
  if (system && ::chmod(where.settingsFile.c_str(), 0644) != 0) {
    return err(platform::SystemError("chmod", where.settingsFile, errno).message()), kFailed;
  }
  out(fmt::format("已保存到 {}\n", where.settingsFile));
  // What the program adopted in place of what was given (an interval of 5 is 30).
  const json::Value adopted = config::ToJson(next);
  for (const auto& key : keys) {
    const json::Value a = adopted.contains(key) ? adopted[key] : json::Value("");
    if (key != "cf_api_token" && a != v[key]) {
      out(fmt::format("已调整 {}: {}\n", key, a.is_string() ? a.get<std::string>() : json::Write(a)));
    }
  }
  // A running instance keeps the settings it read until it is told to read them again.
  auto running = where.runtimeDir.empty() ? base::Result<std::optional<std::string>>() : AskStatus(SocketPath(where));
  if (running && *running) {
    out(std::string("运行中的 orvane-sync 要重新读取配置后才使用新设置: ") +
        (system ? "systemctl reload orvane-sync" : "systemctl --user reload orvane-sync") + "（或向它发送 SIGHUP）\n");
  }
  for (const auto& p : config::Config(next).NormalizeAndListProblems(true)) {
    out(fmt::format("注意 {}: {}\n", p.field, p.message));
  }
  for (const auto& a : next.Advice()) out(fmt::format("提示 {}: {}\n", a.field, a.message));
  return 0;
}

}  // namespace orvane::headless
