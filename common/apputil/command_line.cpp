/*
 * Reads the command line and answers the requests that end the process before the program proper
 * starts. AnswerBeforeRunning() looks first for an update waiter's job, then for a version or help
 * request, and returns nothing when the program should go on. isSilent() and askOf() both read
 * arguments through flagName(), so their flags accept the same spellings.
 */
#include "apputil/command_line.h"

#include <fmt/format.h>

#include "applog/applog.h"
#include "apputil/update_waiter.h"
#include "base/product.h"
#include "base/text.h"
#include "config/store.h"
#include "platform/platform.h"
#include "service/update.h"

namespace orvane::apputil {

namespace {

// A flag's name without its leading dashes or slashes, in lower case ("" for none).
std::string flagName(const std::string& raw) {
  // " --Silent " becomes "silent", and so does a bare "silent"; an argument made up only of dashes
  // and slashes becomes "".
  std::string arg = base::TrimSpace(raw);
  size_t start = arg.find_first_not_of("-/");
  return start == std::string::npos ? std::string() : base::ToLowerASCII(arg.substr(start));
}

}  // namespace

bool isSilent(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (flagName(argv[i]) == "silent") return true;
  }
  return false;
}

CommandLineAsk askOf(const std::vector<std::string>& argv) {
  // Starts at 1 to skip the program path. The first known flag decides, so "--help --version" asks
  // for help; unknown arguments are passed over.
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string name = flagName(argv[i]);
    if (name == "version") return CommandLineAsk::Version;
    // "/?" is compared before stripping, because flagName() would reduce it to "?"; "-?" is
    // therefore not taken as help.
    if (name == "help" || name == "h" || base::TrimSpace(argv[i]) == "/?") return CommandLineAsk::Help;
  }
  return CommandLineAsk::Run;
}

std::string VersionText() { return fmt::format("{} {} ({})\n", base::kProductName, base::kVersion, service::kEditionKey); }

// Neither lookup can make the help fail: without the executable path the app id stands in for the
// command name, and without the data root the bare folder name is shown.
std::string HelpText() {
  auto self = platform::ExecutablePath();
  auto root = platform::AppDataRoot();
  return fmt::format(
      "{} {}：让一条 Cloudflare DNS 记录（A 或 AAAA）始终指向本机的公网地址。\n"
      "\n"
      "用法: {} [/silent]\n"
      "  /silent   只在托盘中运行，不显示主窗口（开机启动时使用；也可写作 -silent、--silent）\n"
      "  --version 显示版本后退出\n"
      "  --help    显示本说明后退出\n"
      "\n"
      "设置、日志与变更历史保存在用户的应用数据目录（{}）。\n",
      base::kProductName, base::kVersion, self ? platform::FileName(*self) : base::kAppId,
      root ? platform::JoinPath(*root, base::kDataDirName) : std::string(base::kDataDirName));
}

std::optional<int> AnswerBeforeRunning(const std::vector<std::string>& argv,
                                       const std::function<void(const std::string&)>& tell) {
  // Tested before the other flags, so a waiter's command line that also holds "--version" still
  // finishes the update.
  if (auto job = service::ParseWaiterArgs(argv)) {
    // What the waiter does goes to the program's own log, which the program no longer writes;
    // when that cannot be opened, to the fallback log, with the reason.
    auto logDir = config::LogDir();
    std::optional<base::Error> unopened;
    if (!logDir) {
      unopened = logDir.error();
    } else if (auto opened = applog::Init(*logDir, false); !opened) {
      unopened = opened.error();
    }
    // Reported only after the attempt to open the log. When Init installed nothing, this call
    // makes get() create the fallback logger, unless a logger was already in place.
    if (unopened) applog::Warnf("无法打开程序日志，升级结果记在这里: {}", unopened->message());
    return FinishUpdate(*job);
  }
  switch (askOf(argv)) {
    case CommandLineAsk::Version:
      tell(VersionText());
      return 0;
    case CommandLineAsk::Help:
      tell(HelpText());
      return 0;
    case CommandLineAsk::Run:
      break;
  }
  // Distinct from 0, which tells the caller to exit with success.
  return std::nullopt;
}

}  // namespace orvane::apputil
