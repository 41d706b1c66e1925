/*
 * Switches start at login on and off by writing or deleting one desktop entry, and reads the state
 * back from that same file. Both public functions build the path through the same helpers and
 * cache nothing, so the file is the only state and a change made to it by the desktop shows at the
 * next query. Writing runs the program path through two layers of escaping into a fixed text;
 * reading checks the whole text line by line and then weighs three keys. A missing file means off,
 * while a malformed one is an error.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "base/product.h"
#include "base/text.h"
#include "platform/platform.h"

namespace orvane::platform {

namespace {

base::Result<std::string> autostartDir() {
  auto root = platform::UserConfigDir();
  if (!root) return root;
  return *root + "/autostart";
}

std::string entryPath(const std::string& dir) { return fmt::format("{}/{}.desktop", dir, base::kAppId); }

// The program path as one quoted argument of a desktop entry's Exec key: first the
// command-line quoting, then the escaping of the desktop file's string values.
std::string execValue(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    // These four characters keep a special meaning inside double quotes, so each gets a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A percent sign starts a field code in Exec, so a literal one is doubled: "50%" becomes
    // "50%%".
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" /silent";
  std::string value;
  // Readers undo the string escapes before the quoting, so this pass must come second. A path with
  // "a$b" becomes "a\$b" above and "a\\$b" here; a single backslash in the path ends up as four.
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string entryText(const std::string& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment=Keeps a Cloudflare DNS record pointed at this machine's public address\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      base::kProductName, execValue(program), base::kAppId);
}

// The keys of the [Desktop Entry] group; an error when the text is not a desktop entry.
struct EntryKeys {
  // The defaults stand for absent keys: no command, but not switched off either.
  std::string exec;
  bool hidden = false;
  bool gnomeDisabled = false;
};

// Lines of every group must be well formed, though values are taken from the main group alone.
// When a key is repeated, the last one wins.
base::Result<EntryKeys> parseEntry(const std::string& text, const std::string& path) {
  auto malformed = [&](int line) {
    return base::Fail(fmt::format("{}: 第 {} 行不是有效的桌面启动项内容", path, line));
  };
  EntryKeys keys;
  std::istringstream in(text);
  std::string line;
  std::string group;
  bool sawMainGroup = false;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = base::TrimSpace(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (trimmed.front() == '[') {
      // A lone "[" fails here too, so the substring below always has both brackets to strip.
      if (trimmed.back() != ']') return malformed(n);
      group = trimmed.substr(1, trimmed.size() - 2);
      if (group == "Desktop Entry") sawMainGroup = true;
      continue;
    }
    if (group.empty()) return malformed(n);  // keys before the first group
    // Splits at the first equals sign, so a command may contain more of them.
    auto eq = line.find('=');
    if (eq == std::string::npos || base::TrimSpace(line.substr(0, eq)).empty()) return malformed(n);
    if (group != "Desktop Entry") continue;
    std::string key = base::TrimSpace(line.substr(0, eq));
    std::string value = base::TrimSpace(line.substr(eq + 1));
    if (key == "Exec") keys.exec = value;
    if (key == "Hidden") keys.hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") keys.gnomeDisabled = value == "false";
  }
  if (!sawMainGroup) return base::Fail(fmt::format("{}: 缺少 [Desktop Entry] 段，不是有效的桌面启动项", path));
  return keys;
}

}  // namespace

base::Result<> SetAutoStart(bool enable) {
  auto dir = autostartDir();
  if (!dir) return base::FailWrap("打开开机启动注册表项失败", dir.error());
  if (auto made = platform::MakeDirs(*dir, 0750); !made) {
    return base::FailWrap("打开开机启动注册表项失败", made.error());
  }
  std::string path = entryPath(*dir);
  if (!enable) {
    // The running program's path is not needed to switch off, so failing to find it cannot block
    // removal.
    if (auto removed = platform::RemoveFile(path); !removed) return base::FailWrap("取消开机启动失败", removed.error());
    return {};
  }
  auto program = platform::ExecutablePath();
  if (!program) {
    // Never an entry that starts nothing: the caller says why.
    return base::FailWrap("获取程序路径失败", program.error());
  }
  if (auto w = platform::WriteFileAtomic(path, entryText(*program), 0600); !w) {
    return base::FailWrap("写入开机启动失败", w.error());
  }
  return {};
}

base::Result<bool> IsAutoStart() {
  auto dir = autostartDir();
  if (!dir) return base::FailWrap("读取开机启动注册表项失败", dir.error());
  std::string path = entryPath(*dir);
  auto text = platform::ReadFileIfExists(path);
  if (!text) return base::Fail(text.error());
  // No file is a plain "off"; an empty file goes on to the parser and fails for lack of its group.
  if (!*text) return false;
  auto keys = parseEntry(**text, path);
  if (!keys) return base::Fail(keys.error());
  return !keys->exec.empty() && !keys->hidden && !keys->gnomeDisabled;
}

}  // namespace orvane::platform
