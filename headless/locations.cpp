/*
 * Works out the paths of one instance from the --config value, the environment and the effective
 * user, and loads the settings through them. Resolve fills a Locations, and Apply must pass it on
 * before LoadSettings runs, because config::Load is given no path. The lock and socket names hash
 * the settings path, so commands that resolve the same file and runtime folder meet at the same
 * instance.
 */
#include "headless/locations.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "config/store.h"
#include "crypto/crypto.h"
#include "platform/platform.h"
#include "secret/seal.h"

namespace orvane::headless {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// systemd may list several directories, separated by ':'; ours is the first.
std::string firstDir(const char* name) {
  std::string v = env(name);
  return v.substr(0, v.find(':'));
}

// The settings file's absolute path, so that two spellings of one file share one instance.
std::string absolute(const std::string& path) {
  // Works on the text alone: /etc/a/../b.json becomes /etc/b.json.
  std::error_code ec;
  auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

std::string fileKey(const std::string& settingsFile) {
  crypto::Sha256 hash;
  hash.Update(settingsFile);
  // Sixteen of the 64 hex digits keep the name short, as a socket path has little room.
  auto hex = hash.HexDigest();
  return hex ? hex->substr(0, 16) : "default";
}

}  // namespace

Locations Resolve(const std::optional<std::string>& configFlag) {
  Locations where;
  // The first source that applies wins, so the flag overrides even systemd's directory.
  if (configFlag) {
    where.settingsFile = absolute(*configFlag);
  } else if (std::string dir = firstDir("CONFIGURATION_DIRECTORY"); !dir.empty()) {
    where.settingsFile = platform::JoinPath(dir, "config.json");
  } else if (::geteuid() == 0) {
    where.settingsFile = std::string(kSystemSettingsFile);
  } else if (auto path = config::Path()) {
    where.settingsFile = *path;  // the desktop edition's
  } else {
    where.settingsFile = "config.json";
  }
  // Compared by path, not by user: --config naming the system file selects the system folders as
  // well.
  const bool system = where.settingsFile == kSystemSettingsFile;
  const std::string folder(platform::FolderOf(where.settingsFile));

  where.credentialsDir = env("CREDENTIALS_DIRECTORY");
  std::string keyCredential = where.credentialsDir.empty() ? "" : platform::JoinPath(where.credentialsDir, "secret.key");
  where.keyFile = !keyCredential.empty() && platform::PathExists(keyCredential) ? keyCredential
                                                                               : platform::JoinPath(folder, "secret.key");

  where.stateDir = firstDir("STATE_DIRECTORY");
  if (where.stateDir.empty()) where.stateDir = system ? std::string(kSystemStateDir) : folder;

  where.runtimeDir = firstDir("RUNTIME_DIRECTORY");
  if (where.runtimeDir.empty() && system) where.runtimeDir = std::string(kSystemRuntimeDir);
  // A failure here does not stop Resolve; the reason is kept in runtimeNote for the commands that
  // need the folder.
  if (where.runtimeDir.empty()) {
    if (auto dir = platform::RuntimeDir("orvane-sync")) {
      where.runtimeDir = *dir;
    } else {
      where.runtimeNote = dir.error().message();
    }
  }
  return where;
}

void Apply(const Locations& where) {
  config::UseLocations({where.settingsFile, where.stateDir});
  secret::UseKeyFile(where.keyFile);
}

base::Result<config::Config> LoadSettings(const Locations& where, config::LoadMode mode) {
  auto loaded = config::Load(mode);
  if (!loaded) return loaded;
  if (where.credentialsDir.empty()) return loaded;
  std::string path = platform::JoinPath(where.credentialsDir, kTokenCredential);
  auto token = platform::ReadRegularFileTail(path, 64 * 1024, platform::Links::Follow);
  // An error refuses the load, while an empty result leaves the token from the settings file in
  // place.
  if (!token) return base::FailWrap("读取凭据 cf_api_token 失败", token.error());
  // Only the tail of a larger file was read, so it could not be the whole token.
  if (*token && (*token)->truncated) return base::Fail("凭据 cf_api_token 大于 64 KiB，不像是 API Token");
  // Trimmed so that a line feed at the end of the credential does not become part of the token.
  if (*token) loaded->CFAPIToken = base::TrimSpace((*token)->bytes);
  return loaded;
}

std::string LockPath(const Locations& where) {
  return platform::JoinPath(where.runtimeDir, fmt::format("sync-{}.lock", fileKey(where.settingsFile)));
}

std::string SocketPath(const Locations& where) {
  return platform::JoinPath(where.runtimeDir, fmt::format("sync-{}.sock", fileKey(where.settingsFile)));
}

}  // namespace orvane::headless
