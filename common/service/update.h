// Self-update: the check against the release manifest, the verified download, and the
// waiter that runs the installer silently once the program has quit and then starts the
// program again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace orvane::service {

// The manifest's address, a build setting (ORVANE_UPDATE_MANIFEST_URL). The shipped value
// is a placeholder under example.com, for which every check ends with PlaceholderURL().
extern const std::string_view RemoteVersionURL;
// This build's entry among the manifest's editions.
inline constexpr std::string_view kEditionKey = ORVANE_EDITION_KEY;  // set by the build
// At most this much of an installer is written.
inline constexpr int64_t kMaxInstallerBytes = 512LL * 1048576;

// Shared errors, compared by identity.
const base::Error& PlaceholderURL();  // the manifest address was never configured

struct UpdateInfo {
  std::string CurrentVersion;
  std::string NewVersion;
  std::string ReleaseNotes;
  std::string InstallerURL;  // only when an update is available
  std::string SHA256;        // likewise

  bool operator==(const UpdateInfo&) const = default;
};
json::Value ToJson(const UpdateInfo& u);
[[nodiscard]] base::Result<UpdateInfo> UpdateInfoFromJson(const json::Value& v);

struct UpdateCheck {
  UpdateInfo info;
  bool available = false;  // a newer version with a vetted installer address
};

[[nodiscard]] base::Result<UpdateCheck> CheckForUpdate(const base::Context& ctx, const std::string& proxyUrl,
                                                       std::string_view edition,
                                                       std::string_view manifestUrl = RemoteVersionURL);

bool isPlaceholderURL(std::string_view url);
// Nothing when the installer may be fetched from `url`: https, and not a loopback, private,
// link-local or unspecified address, nor a local host name.
[[nodiscard]] base::Result<> validateDownloadURL(std::string_view url);
// 1 when `a` is newer than `b`, -1 when older, 0 when they count as equal.
int CompareVersions(std::string_view a, std::string_view b);
int64_t numericPart(std::string_view component);

// How the program comes back after an update: its own file and the arguments it was
// started with (the silent flag, say).
struct RestartPlan {
  std::string program;
  std::vector<std::string> args;
};

// The waiter an update leaves behind is a copy of the program started as
// "<copy> --finish-update <installer> <sha256> <program> <its arguments...>".
inline constexpr std::string_view kFinishUpdateFlag = "--finish-update";
struct WaiterJob {
  std::string installer;
  std::string sha256;  // the installer's digest as verified after the download
  RestartPlan restart;
};
std::vector<std::string> WaiterArgs(const WaiterJob& job);
// The job when `argv` (with the program path first) is a waiter's command line.
std::optional<WaiterJob> ParseWaiterArgs(const std::vector<std::string>& argv);

// Bytes downloaded so far and the announced total (-1 when unknown).
using ProgressFunc = std::function<void(int64_t downloaded, int64_t total)>;

// What a verified download led to.
struct UpgradeOutcome {
  enum class Kind {
    WaiterStarted,         // the waiter runs the installer once the program has quit: quit now
    LeftToPackageManager,  // nothing runs; `message` tells the user the command that installs it
  };
  Kind kind = Kind::WaiterStarted;
  std::string message;
};

// Downloads the installer into a fresh "upgrade-*" folder in the private runtime folder
// (platform::RuntimeDir) and checks its SHA-256 against the manifest's. Then, when the
// system's package manager owns `restart.program`, nothing runs and the package is kept.
// Otherwise a copy of `restart.program` beside the installer starts as the waiter
// (WaiterArgs). An error means nothing was started.
[[nodiscard]] base::Result<UpgradeOutcome> DownloadAndInstall(const base::Context& ctx, const std::string& proxyUrl,
                                                const UpdateInfo* info, const RestartPlan& restart,
                                                const ProgressFunc& progress,
                                                int64_t maxBytes = kMaxInstallerBytes);

// The file's SHA-256 as 64 lower-case hexadecimal digits.
[[nodiscard]] base::Result<std::string> FileSHA256(const std::string& path);
// Whether the file's digest equals `expected` (trimmed, any letter case).
[[nodiscard]] base::Result<bool> VerifyFileSHA256(const std::string& path, std::string_view expected);

namespace detail {
// The release manifest (version.json) as read by CheckForUpdate.
struct Edition {
  std::string InstallerURL;
  std::string SHA256;
};
struct Manifest {
  std::string Version;
  std::string ReleaseNotes;
  std::map<std::string, Edition> editions;  // by edition key
};
[[nodiscard]] base::Result<Manifest> parseManifest(std::string_view body);
}  // namespace detail

}  // namespace orvane::service
