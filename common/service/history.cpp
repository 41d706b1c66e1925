#include "service/history.h"

#include <mutex>
#include <sstream>

#include "config/store.h"
#include "platform/platform.h"

namespace orvane::service {

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  auto text = platform::ReadFileIfExists(path);
  if (!text || !*text) return lines;
  std::istringstream in(**text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string field(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

json::Value ToJson(const ChangeEntry& e) {
  json::Value v = json::Value::object();
  v["time"] = e.time;
  v["record"] = e.record;
  v["type"] = e.type;
  v["previous"] = e.previous;
  v["address"] = e.address;
  return v;
}

base::Result<std::string> HistoryPath() {
  auto dir = config::AppDir();
  if (!dir) return base::Fail(dir.error());
  return *dir + "/history.jsonl";
}

base::Result<> AppendChange(const std::string& path, const ChangeEntry& e) {
  static std::mutex mu;  // passes may overlap; each append sees the one before
  std::lock_guard l(mu);
  auto lines = readLines(path);
  lines.push_back(json::Write(ToJson(e)));
  size_t from = lines.size() > kHistoryKeep ? lines.size() - kHistoryKeep : 0;
  std::string text;
  for (size_t i = from; i < lines.size(); ++i) text += lines[i] + "\n";
  return platform::WriteFileAtomic(path, text, 0600);
}

std::vector<ChangeEntry> ReadChanges(const std::string& path) {
  std::vector<ChangeEntry> out;
  auto lines = readLines(path);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto v = json::Parse(*it);
    if (!v || !v->is_object()) continue;
    ChangeEntry e{field(*v, "time"), field(*v, "record"), field(*v, "type"), field(*v, "previous"),
                  field(*v, "address")};
    if (e.time.empty() || e.address.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace orvane::service
