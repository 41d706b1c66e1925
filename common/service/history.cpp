#include "service/history.h"

#include <mutex>

#include "config/store.h"
#include "platform/platform.h"

namespace orvane::service {

namespace {

// 200 entries take well under 100 KiB; the tail bounds what a grown or foreign file costs.
constexpr size_t kReadTail = 256 * 1024;

base::Result<std::vector<std::string>> readLines(const std::string& path) {
  std::vector<std::string> lines;
  auto tail = platform::ReadRegularFileTail(path, kReadTail);
  if (!tail) return base::Fail(tail.error());
  if (!*tail) return lines;
  std::string_view text = (*tail)->bytes;
  // A cut tail begins inside a line: that piece is not an entry.
  if ((*tail)->truncated) {
    auto nl = text.find('\n');
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty()) lines.emplace_back(line);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

// The members of an entry, in the order they are written; read with the JSON rules (any
// letter case, the last duplicate wins).
constexpr std::pair<std::string_view, std::string ChangeEntry::*> kFields[] = {
    {"time", &ChangeEntry::time},         {"record", &ChangeEntry::record}, {"type", &ChangeEntry::type},
    {"previous", &ChangeEntry::previous}, {"address", &ChangeEntry::address},
};

}  // namespace

json::Value ToJson(const ChangeEntry& e) {
  json::Value v = json::Value::object();
  for (const auto& [name, member] : kFields) v[std::string(name)] = e.*member;
  return v;
}

base::Result<std::string> HistoryPath() {
  auto dir = config::AppDir();
  if (!dir) return base::Fail(dir.error());
  return platform::JoinPath(*dir, "history.jsonl");
}

base::Result<> AppendChange(const std::string& path, const ChangeEntry& e) {
  static std::mutex mu;  // passes may overlap; each append sees the one before
  std::lock_guard l(mu);
  auto read = readLines(path);
  if (!read) return base::Fail(read.error());  // something not ours sits there: left alone
  auto& lines = *read;
  lines.push_back(json::Write(ToJson(e)));
  size_t from = lines.size() > kHistoryKeep ? lines.size() - kHistoryKeep : 0;
  std::string text;
  for (size_t i = from; i < lines.size(); ++i) text += lines[i] + "\n";
  return platform::WriteFileAtomic(path, text, 0600);
}

std::vector<ChangeEntry> ReadChanges(const std::string& path) {
  std::vector<ChangeEntry> out;
  auto read = readLines(path);
  if (!read) return out;
  const auto& lines = *read;
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < kHistoryKeep; ++it) {
    auto v = json::Parse(*it);
    if (!v || !v->is_object()) continue;
    ChangeEntry e;
    json::ObjectReader r(*v);
    for (const auto& [name, member] : kFields) r.Read(name, e.*member);
    if (!r.Finish() || e.time.empty() || e.address.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace orvane::service
