#include "config/store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/json.h"
#include "base/product.h"
#include "platform/platform.h"
#include "secret/seal.h"

namespace orvane::config {

namespace {

constexpr int64_t kSecretEncVersion = 1;

// The record as stored: the format version, then the twelve fields.
struct diskFile {
  int64_t SecretEncVersion = 0;
  Config fields;
};

// The sealed fields, in the order in which they are sealed and opened.
struct SensitiveField {
  const char* key;
  std::string Config::*member;
};
constexpr std::array<SensitiveField, 9> kSensitive{{
    {"cf_api_token", &Config::CFAPIToken},
    {"zone_id", &Config::ZoneID},
    {"record_name", &Config::RecordName},
    {"dingtalk_webhook", &Config::DingtalkWebhook},
    {"wecom_webhook", &Config::WecomWebhook},
    {"proxy_url", &Config::ProxyURL},
    {"dingtalk_secret", &Config::DingtalkSecret},
    {"feishu_webhook", &Config::FeishuWebhook},
    {"feishu_secret", &Config::FeishuSecret},
}};

diskFile configToDisk(const Config& c) { return diskFile{kSecretEncVersion, c}; }

Config diskToConfig(const diskFile& d) { return d.fields; }

// Seals the sensitive fields in place; a field in `kept` takes the sealed text the file
// already holds instead.
base::Result<> sealSensitive(diskFile& d, const std::map<std::string, std::string, std::less<>>& kept) {
  for (const auto& f : kSensitive) {
    std::string& value = d.fields.*f.member;
    if (auto it = kept.find(f.key); it != kept.end()) {
      value = it->second;
      continue;
    }
    if (value.empty()) continue;
    auto sealed = secret::Seal(value);
    if (!sealed) return base::Fail(sealed.error());
    value = std::move(*sealed);
  }
  return {};
}

// Opens the sensitive fields in place; those that cannot be opened read empty and are
// listed with the reason.
std::vector<Problem> openSensitive(diskFile& d) {
  std::vector<Problem> unopened;
  for (const auto& f : kSensitive) {
    std::string& value = d.fields.*f.member;
    auto opened = secret::Open(value);
    if (opened) {
      value = std::move(*opened);
    } else {
      value.clear();
      unopened.push_back(Problem{f.key, opened.error().message()});
      applog::Warnf("{}", UnopenedWarning(f.key));
    }
  }
  return unopened;
}

std::string encode(const diskFile& d) {
  json::Value v = json::Value::object();
  v["secret_enc_version"] = d.SecretEncVersion;
  const json::Value fields = ToJson(d.fields);
  for (const auto& [key, value] : fields.items()) v[key] = value;
  return json::WriteIndented(v);
}

base::Result<diskFile> decode(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return base::Fail(v.error());
  diskFile d;
  json::ObjectReader r(*v);
  if (auto version = r.Read("secret_enc_version", d.SecretEncVersion).Finish(); !version) {
    return base::Fail(version.error());
  }
  auto fields = FromJson(*v);
  if (!fields) return base::Fail(fields.error());
  d.fields = std::move(*fields);
  return d;
}

}  // namespace

namespace {
// Set once, before the first load (UseLocations); read-only after.
Locations chosen;
}  // namespace

void UseLocations(Locations where) { chosen = std::move(where); }

namespace {
// The settings file's bytes, or nothing when there is none. Read without blocking and with a
// cap: a FIFO, a device or a huge file in its place is an error, not a hang or the whole memory.
base::Result<std::optional<std::string>> readSettings(const std::string& path) {
  auto read = platform::ReadRegularFileTail(path, kMaxSettingsBytes, platform::Links::Follow);
  if (!read) return base::FailWrap("读取配置文件失败", read.error());
  if (!*read) return std::optional<std::string>();
  if ((*read)->truncated) {
    return base::Fail(fmt::format("读取配置文件失败: {} 大于 {} KiB，不像是本程序的配置文件", path, kMaxSettingsBytes / 1024));
  }
  return std::optional<std::string>(std::move((*read)->bytes));
}
}  // namespace

base::Result<std::string> AppDir() {
  if (!chosen.dataDir.empty()) {
    if (auto made = platform::MakeDirs(chosen.dataDir, 0750); !made) {
      return base::FailWrap(fmt::format("无法创建数据目录 {}", chosen.dataDir), made.error());
    }
    return chosen.dataDir;
  }
  auto root = platform::AppDataRoot();
  if (!root) return base::FailWrap("无法定位应用数据目录", root.error());
  std::string dir = platform::JoinPath(*root, base::kDataDirName);
  if (auto made = platform::MakeDirs(dir, 0750); !made) {
    return base::FailWrap(fmt::format("无法创建应用数据目录 {}", dir), made.error());
  }
  return dir;
}

base::Result<std::string> LogDir() {
  auto app = AppDir();
  if (!app) return app;
  std::string dir = platform::JoinPath(*app, "logs");
  if (auto made = platform::MakeDirs(dir, 0750); !made) return base::Fail(made.error());
  return dir;
}

base::Result<std::string> Path() {
  if (!chosen.settingsFile.empty()) return chosen.settingsFile;
  auto app = AppDir();
  if (!app) return app;
  return platform::JoinPath(*app, "config.json");
}

std::string UnopenedWarning(std::string_view key) {
  return fmt::format("敏感字段 {} 解密失败（可能已更换 Windows 用户/机器），已按空值处理，请重新填写。", key);
}

void LogUnopened(const Config& c) {
  for (const auto& p : c.Unopened) {
    applog::Warnf("{} 原因: {}。配置文件中的密文保留不变：放回原来的密钥文件即可恢复，填写新值则替换它。",
                  UnopenedWarning(p.field), p.message);
  }
}

base::Result<Config> Load(LoadMode mode) {
  auto path = Path();
  if (!path) return base::Fail(path.error());
  auto bytes = readSettings(*path);
  if (!bytes) return base::Fail(bytes.error());
  if (!*bytes) return Default();

  auto disk = decode(**bytes);
  if (!disk) return base::FailWrap("解析配置文件失败（文件可能已损坏）", disk.error());
  std::vector<Problem> unopened;
  if (disk->SecretEncVersion == kSecretEncVersion) unopened = openSensitive(*disk);
  Config c = diskToConfig(*disk);
  c.Unopened = std::move(unopened);
  c.normalize();

  if (disk->SecretEncVersion != kSecretEncVersion && mode == LoadMode::MigrateOldFile) {
    if (auto saved = saveDisk(c); saved) {
      applog::Infof("旧版明文配置已自动迁移为本机加密存储");
    } else {
      applog::Warnf("旧明文配置自动迁移加密失败：{}（保留原文件，下次保存时重试）",
                    saved.error().message());
    }
  }
  return c;
}

namespace {

// Saves of this process take turns on this mutex; the outermost turn holds the lock file,
// which other processes' saves respect.
std::recursive_mutex turnMu;
int turnDepth = 0;                                // under turnMu
std::optional<platform::InstanceLock> turnLock;  // held while turnDepth > 0
constexpr auto kTurnWait = std::chrono::seconds(10);

// The sealed texts the file holds for the fields of `unopened`, which this save keeps.
base::Result<std::map<std::string, std::string, std::less<>>> sealedToKeep(const std::string& path,
                                                                           const std::vector<Problem>& unopened) {
  std::map<std::string, std::string, std::less<>> kept;
  if (unopened.empty()) return kept;
  auto bytes = readSettings(path);
  if (!bytes) return base::FailWrap("未保存：无法读取配置文件中未能解密的字段，保存会丢失它们", bytes.error());
  if (!*bytes) return kept;
  auto disk = decode(**bytes);
  if (!disk || disk->SecretEncVersion != kSecretEncVersion) return kept;  // nothing sealed there to keep
  for (const auto& f : kSensitive) {
    const std::string& stored = disk->fields.*f.member;
    bool listed = std::any_of(unopened.begin(), unopened.end(), [&](const Problem& p) { return p.field == f.key; });
    if (listed && !stored.empty()) kept.emplace(f.key, stored);
  }
  return kept;
}

}  // namespace

base::Result<EditTurn> EditTurn::Take() {
  auto path = Path();
  if (!path) return base::Fail(path.error());
  turnMu.lock();
  if (turnDepth == 0) {
    auto lock = platform::InstanceLock::WaitForFile(*path + ".lock", kTurnWait);
    if (!lock) {
      turnMu.unlock();
      return base::FailWrap("无法锁定配置文件", lock.error());
    }
    turnLock.emplace(std::move(*lock));
  }
  ++turnDepth;
  return EditTurn();
}

EditTurn::~EditTurn() {
  if (!held_) return;
  if (--turnDepth == 0) turnLock.reset();
  turnMu.unlock();
}

base::Result<> saveDisk(Config& c) {
  auto turn = EditTurn::Take();
  if (!turn) return base::Fail(turn.error());
  c.normalize();
  if (auto tooLong = LengthProblems(c); !tooLong.empty()) {
    std::string why;
    for (const auto& p : tooLong) why += (why.empty() ? "" : "；") + p.message;
    return base::Fail(why);
  }
  auto path = Path();
  if (!path) return base::Fail(path.error());
  // A new value replaces a field that could not be opened; the others keep what the file holds.
  std::erase_if(c.Unopened, [&](const Problem& p) {
    auto f = std::find_if(kSensitive.begin(), kSensitive.end(), [&](const SensitiveField& s) { return p.field == s.key; });
    return f == kSensitive.end() || !(c.*(f->member)).empty();
  });
  auto kept = sealedToKeep(*path, c.Unopened);
  if (!kept) return base::Fail(kept.error());
  std::erase_if(c.Unopened, [&](const Problem& p) { return !kept->contains(p.field); });
  diskFile d = configToDisk(c);
  if (auto sealed = sealSensitive(d, *kept); !sealed) return base::FailWrap("敏感字段加密失败", sealed.error());
  std::string bytes = encode(d);
  if (bytes.size() > kMaxSettingsBytes) {
    return base::Fail(fmt::format("写入配置文件失败: 配置内容 {} KiB，超过读取上限 {} KiB", bytes.size() / 1024,
                                  kMaxSettingsBytes / 1024));
  }
  platform::AtomicStep step{};
  if (auto w = platform::WriteFileAtomic(*path, bytes, 0600, &step); !w) {
    return base::FailWrap(step == platform::AtomicStep::Rename ? "保存配置文件失败" : "写入配置文件失败", w.error());
  }
  return {};
}

base::Result<> Config::Save() { return saveDisk(*this); }

}  // namespace orvane::config
