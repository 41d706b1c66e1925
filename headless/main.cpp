// orvane-sync: the headless edition's entry point. Reads the command line, finds the
// settings, and hands over to the command.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "apputil/command_line.h"
#include "base/json.h"
#include "base/product.h"
#include "config/config.h"
#include "headless/commands.h"
#include "headless/keeper/protocol.h"
#include "headless/locations.h"

namespace {

// Only the fixed part; usageText() appends the list of settings, so a new key needs no edit here.
constexpr const char* kUsageHead =
    "用法: orvane-sync [--config 文件] 命令\n"
    "\n"
    "命令:\n"
    "  run                    在前台持续同步（systemd 服务即如此运行）；SIGHUP 重新读取配置\n"
    "  once                   同步一次；记录正确时退出码为 0\n"
    "  check                  逐项测试连接，不写入任何内容 [--json]\n"
    "  notify-test            向已填写的每个机器人发送测试消息，逐个说明结果 [--json]\n"
    "  status                 运行中实例的状态，否则显示最近的变更记录 [--json]\n"
    "  config show            显示配置（敏感信息已隐藏） [--json]\n"
    "  config set 键 值 ...    修改配置并保存；cf_api_token 只从标准输入或提示输入读取\n"
    "  --version              显示版本\n"
    "\n"
    "配置文件: --config 指定；否则 systemd 的 $CONFIGURATION_DIRECTORY/config.json；\n"
    "root 用户为 /etc/orvane-client/config.json；其他用户与桌面版共用同一配置文件。\n"
    "systemd 凭据 cf_api_token（$CREDENTIALS_DIRECTORY）存在时优先于配置文件中的令牌。\n"
    "运行中的服务在 systemctl reload orvane-sync（SIGHUP）之后才读取修改过的配置。\n";

// The usage text, with the settings keys as the settings record has them: type and default.
std::string usageText() {
  std::string text = std::string(kUsageHead) + "\n设置项（config set 键 值）:\n";
  const orvane::json::Value defaults = orvane::config::ToJson(orvane::config::Default());
  for (std::string_view name : orvane::config::Keys()) {
    const std::string key(name);
    // A key that the default record lacks is listed as text with an empty default. The contains()
    // test comes first because defaults is const and [] cannot add a missing member.
    const orvane::json::Value value = defaults.contains(key) ? defaults[key] : orvane::json::Value("");
    std::string type = value.is_boolean() ? "true/false" : value.is_number_integer() ? "整数" : "文本";
    // Strings are shown bare, without the quotes json::Write would add; booleans and numbers go
    // through it.
    std::string shown = value.is_string() ? (value.get<std::string>().empty() ? "空" : value.get<std::string>())
                                          : orvane::json::Write(value);
    // Keys are padded to 20 columns: zone_id, with 7 characters, gets 13 spaces.
    text += fmt::format("  {:<20} {}，默认 {}\n", key, type, shown);
  }
  text += "cf_api_token、zone_id、record_name、三个 Webhook、两个机器人密钥与 proxy_url 在文件中加密保存。\n";
  return text;
}

// Returns the exit code so that main can leave with one statement. The text goes to standard
// error, whereas --help prints it on standard output.
int usageError(const std::string& why) {
  std::fprintf(stderr, "orvane-sync: %s\n\n%s", why.c_str(), usageText().c_str());
  return orvane::headless::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  std::optional<std::string> configFlag;
  bool asJson = false;
  std::vector<std::string> words;
  // Options are recognised anywhere, even after the command's words, and a repeated --config
  // replaces the earlier one.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--config" || a.starts_with("--config=")) {
      if (a == "--config" && i + 1 >= argc) return usageError("--config 需要一个文件路径");
      // The two-word form takes the next argument whatever it looks like, and ++i keeps the loop
      // from reading it again. For --config=/tmp/c.json, substr(9) drops the nine characters of
      // "--config=".
      configFlag = a == "--config" ? std::string(argv[++i]) : a.substr(9);
      if (configFlag->empty()) return usageError("--config 需要一个文件路径");
    } else if (a == "--json") {
      asJson = true;
    } else if (a == "--version" || a == "-V") {
      // Answers at once, before later arguments are looked at or any settings are located.
      std::fputs(("orvane-sync: " + apputil::VersionText()).c_str(), stdout);
      return 0;
    } else if (a == "--help" || a == "-h") {
      std::fputs(usageText().c_str(), stdout);
      return 0;
    } else {
      // An unknown option lands here too: --foo alone becomes the command and is refused at the
      // end of main.
      words.push_back(std::move(a));
    }
  }
  if (words.empty()) return usageError("缺少命令");

  const std::string& command = words[0];
  auto where = headless::Resolve(configFlag);
  // Comes before the dispatch because the commands load their settings from the places set here.
  headless::Apply(where);
  // The word counts are exact, so "run now" matches no branch and ends as a usage error.
  if (command == "run" && words.size() == 1) return headless::RunService(where);
  if (command == keeper::kPassCommand && words.size() == 1) return headless::RunPass(where);  // the keeper's
  if (command == "once" && words.size() == 1) return headless::RunOnce(where);
  if (command == "check" && words.size() == 1) return headless::Check(where, asJson);
  if (command == "notify-test" && words.size() == 1) return headless::NotifyTest(where, asJson);
  if (command == "status" && words.size() == 1) return headless::ShowStatus(where, asJson);
  if (command == "config" && words.size() == 2 && words[1] == "show") return headless::ShowConfig(where, asJson);
  // A key alone is let through: "config set cf_api_token" hands over one word, as that value is
  // not taken from the command line. "config set" with nothing after it is a usage error.
  if (command == "config" && words.size() >= 3 && words[1] == "set") {
    return headless::SetConfig(where, std::vector<std::string>(words.begin() + 2, words.end()));
  }
  return usageError("无法识别的命令: " + command);
}
