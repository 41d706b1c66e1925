#include "secret/seal.h"

#include <atomic>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/product.h"
#include "crypto/crypto.h"
#include "platform/platform.h"

namespace orvane::secret {

namespace {

constexpr std::string_view kPrefix = "orvane1:";
constexpr size_t kKeySize = crypto::kAesKeySize;
constexpr size_t kNonceSize = crypto::kGcmNonceSize;
// Fixed for all time: values sealed by the platform protection can only be opened with it.
constexpr std::string_view kPlatformEntropy = "Orvane Client sealing entropy v1 - keep forever!";
static_assert(kPlatformEntropy.size() == 48);

std::mutex keyMu;  // serialises key creation, so two threads never make two keys
std::atomic<bool> platformProtectionDisabled{false};

std::string envelope(std::string_view algorithm, std::string_view bytes) {
  return std::string(kPrefix) + std::string(algorithm) + ":" + base::Base64Encode(bytes);
}

base::Result<std::string> dpapiProtect(std::string_view data) {
  if (data.empty()) return base::Fail("空数据");
  if (platformProtectionDisabled) return base::Fail("platform protection disabled for a test");
  return platform::ProtectData(data, kPlatformEntropy);
}

base::Result<std::string> dpapiUnprotect(std::string_view data) {
  if (data.empty()) return base::Fail("空数据");
  return platform::UnprotectData(data, kPlatformEntropy);
}

// Moves a damaged key file aside rather than destroying it.
base::Result<> moveAside(const std::string& path) {
  std::string target = path + ".bad";
  for (int n = 1; platform::PathExists(target); ++n) target = fmt::format("{}.bad.{}", path, n);
  return platform::RenameFile(path, target);
}

// Opening only reads the key: a missing or damaged key file stays as it is, so that putting
// the right one back still opens every value.
base::Result<std::string> keyForOpening() {
  auto path = keyFilePath();
  if (!path) return base::Fail(path.error());
  auto key = platform::ReadFileIfExists(*path);  // unreadable: an error, never taken for missing
  if (!key) return base::Fail(key.error());
  if (!*key) return base::Fail(fmt::format("密钥文件 {} 不存在", *path));
  if ((*key)->size() != kKeySize) {
    return base::Fail(fmt::format("密钥文件 {} 有 {} 字节，应为 {} 字节", *path, (*key)->size(), kKeySize));
  }
  return **key;
}

// Sealing makes the key when there is none. Of several processes making it at once, one
// wins and every one of them seals with the winner's key.
base::Result<std::string> getOrCreateKey() {
  std::lock_guard lock(keyMu);
  auto path = keyFilePath();
  if (!path) return base::Fail(path.error());
  auto existing = platform::ReadFileIfExists(*path);
  if (!existing) return base::Fail(existing.error());
  if (*existing) {
    if ((*existing)->size() == kKeySize) return **existing;
    if (auto moved = moveAside(*path); !moved) return base::Fail(moved.error());
  }
  auto key = crypto::RandomBytes(kKeySize);
  if (!key) return base::Fail(key.error());
  auto made = platform::CreateFileOnce(*path, *key, 0600);
  if (!made) return base::Fail(made.error());
  if (*made) return *key;
  auto winner = keyForOpening();  // another process made it first
  if (!winner) return base::Fail(winner.error());
  return *winner;
}

base::Result<std::string> gcmSealString(std::string_view plain) {
  auto key = getOrCreateKey();
  if (!key) return base::Fail(key.error());
  auto nonce = crypto::RandomBytes(kNonceSize);
  if (!nonce) return base::Fail(nonce.error());
  auto sealed = crypto::AesGcmSeal(*key, *nonce, plain);
  if (!sealed) return base::Fail(sealed.error());
  return envelope("gcm", *nonce + *sealed);
}

base::Result<std::string> gcmOpenString(std::string_view sealed) {
  if (sealed.size() < kNonceSize) return base::Fail("密文过短");
  auto key = keyForOpening();
  if (!key) return base::Fail(key.error());
  return crypto::AesGcmOpen(*key, sealed.substr(0, kNonceSize), sealed.substr(kNonceSize));
}

base::Result<std::string> sealPlatform(std::string_view plain) {
  if (auto sealed = dpapiProtect(plain)) return envelope("dpapi", *sealed);
  return gcmSealString(plain);
}

base::Result<std::string> openPlatform(std::string_view algorithm, std::string_view bytes) {
  if (algorithm == "gcm") return gcmOpenString(bytes);
  if (algorithm == "dpapi") return dpapiUnprotect(bytes);
  return base::Fail(UnknownAlgorithm());
}

}  // namespace

const base::Error& MalformedEnvelope() {
  static const base::Error e("密文信封格式不正确");
  return e;
}

const base::Error& UnknownAlgorithm() {
  static const base::Error e("不支持的密文算法");
  return e;
}

namespace {
std::string chosenKeyFile;  // set once, before the first seal or open
}  // namespace

void UseKeyFile(std::string path) { chosenKeyFile = std::move(path); }

base::Result<std::string> keyFilePath() {
  if (!chosenKeyFile.empty()) return chosenKeyFile;
  auto root = platform::AppDataRoot();
  if (!root) return base::Fail(root.error());
  std::string dir = platform::JoinPath(*root, base::kDataDirName);
  if (auto made = platform::MakeDirs(dir, 0750); !made) return base::Fail(made.error());
  return platform::JoinPath(dir, "secret.key");
}

void SetPlatformProtectionDisabledForTesting(bool disabled) { platformProtectionDisabled = disabled; }

base::Result<std::string> Seal(std::string_view plain) {
  if (plain.empty()) return std::string();
  return sealPlatform(plain);
}

base::Result<std::string> Open(std::string_view stored) {
  if (stored.empty()) return std::string();
  if (!stored.starts_with(kPrefix)) return std::string(stored);
  std::string_view rest = stored.substr(kPrefix.size());
  auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return base::Fail(MalformedEnvelope());
  auto bytes = base::Base64Decode(rest.substr(colon + 1));
  if (!bytes) return base::Fail(MalformedEnvelope());
  return openPlatform(rest.substr(0, colon), *bytes);
}

}  // namespace orvane::secret
