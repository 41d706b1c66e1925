#include "config/store.h"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/json.h"
#include "base/product.h"
#include "platform/platform.h"
#include "secret/seal.h"

namespace orvane::config {

namespace {

constexpr int64_t kSecretEncVersion = 1;

std::mutex saveMu;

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
constexpr std::array<SensitiveField, 6> kSensitive{{
    {"cf_api_token", &Config::CFAPIToken},
    {"zone_id", &Config::ZoneID},
    {"record_name", &Config::RecordName},
    {"dingtalk_webhook", &Config::DingtalkWebhook},
    {"wecom_webhook", &Config::WecomWebhook},
    {"proxy_url", &Config::ProxyURL},
}};

diskFile configToDisk(const Config& c) { return diskFile{kSecretEncVersion, c}; }

Config diskToConfig(const diskFile& d) { return d.fields; }

base::Result<> sealSensitive(diskFile& d) {
  for (const auto& f : kSensitive) {
    std::string& value = d.fields.*f.member;
    if (value.empty()) continue;
    auto sealed = secret::Seal(value);
    if (!sealed) return base::Fail(sealed.error());
    value = std::move(*sealed);
  }
  return {};
}

void openSensitive(diskFile& d) {
  for (const auto& f : kSensitive) {
    std::string& value = d.fields.*f.member;
    auto opened = secret::Open(value);
    if (opened) {
      value = std::move(*opened);
    } else {
      value.clear();
      applog::Warnf("敏感字段 {} 解密失败（可能已更换 Windows 用户/机器），已按空值处理，请重新填写。",
                    f.key);
    }
  }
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

base::Result<Config> Load() {
  auto path = Path();
  if (!path) return base::Fail(path.error());
  // Read without blocking and with a cap: a FIFO, a device or a huge file in its place is an
  // error, not a hang or the whole memory.
  auto read = platform::ReadRegularFileTail(*path, kMaxSettingsBytes, platform::Links::Follow);
  if (!read) return base::FailWrap("读取配置文件失败", read.error());
  if (!*read) return Default();
  if ((*read)->truncated) {
    return base::Fail(fmt::format("读取配置文件失败: {} 大于 {} KiB，不像是本程序的配置文件", *path, kMaxSettingsBytes / 1024));
  }

  auto disk = decode((*read)->bytes);
  if (!disk) return base::FailWrap("解析配置文件失败（文件可能已损坏）", disk.error());
  if (disk->SecretEncVersion == kSecretEncVersion) openSensitive(*disk);
  Config c = diskToConfig(*disk);
  c.normalize();

  if (disk->SecretEncVersion != kSecretEncVersion) {
    if (auto saved = saveDisk(c); saved) {
      applog::Infof("旧版明文配置已自动迁移为本机加密存储");
    } else {
      applog::Warnf("旧明文配置自动迁移加密失败：{}（保留原文件，下次保存时重试）",
                    saved.error().message());
    }
  }
  return c;
}

base::Result<> saveDisk(Config& c) {
  std::lock_guard lock(saveMu);
  c.normalize();
  auto path = Path();
  if (!path) return base::Fail(path.error());
  diskFile d = configToDisk(c);
  if (auto sealed = sealSensitive(d); !sealed) return base::FailWrap("敏感字段加密失败", sealed.error());
  std::string bytes = encode(d);
  platform::AtomicStep step{};
  if (auto w = platform::WriteFileAtomic(*path, bytes, 0600, &step); !w) {
    return base::FailWrap(step == platform::AtomicStep::Rename ? "保存配置文件失败" : "写入配置文件失败", w.error());
  }
  return {};
}

base::Result<> Config::Save() { return saveDisk(*this); }

}  // namespace orvane::config
