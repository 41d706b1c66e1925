// Where the headless edition finds its settings and keeps its state. The settings file is
// the desktop edition's for a user, the system one (/etc/orvane-client/config.json) for
// root or under the system unit, or whatever --config names; the seal key lies beside it,
// as the desktop keeps it. systemd's directories and credentials win where it gives them.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "config/store.h"

namespace orvane::headless {

inline constexpr std::string_view kSystemSettingsFile = "/etc/orvane-client/config.json";
inline constexpr std::string_view kSystemStateDir = "/var/lib/orvane-client";
inline constexpr std::string_view kSystemRuntimeDir = "/run/orvane-sync";
// The credential that, when systemd hands it over, is the API token.
inline constexpr std::string_view kTokenCredential = "cf_api_token";

struct Locations {
  std::string settingsFile;
  std::string keyFile;     // the seal key: beside the settings, or a credential
  std::string stateDir;    // history and logs
  std::string runtimeDir;  // the instance's lock and status socket; "" when none is usable
  std::string runtimeNote; // why there is none
  std::string credentialsDir;  // $CREDENTIALS_DIRECTORY, or ""
};

// Resolves the places for `configFlag` (the --config value, if given) from the environment.
Locations Resolve(const std::optional<std::string>& configFlag);

// Points the settings store and the sealing at them; once, before the first load.
void Apply(const Locations& where);

// The saved record with the credentials applied: the API token from the credential when
// systemd handed one over (never written back to the file).
[[nodiscard]] base::Result<config::Config> LoadSettings(const Locations& where,
                                                        config::LoadMode mode = config::LoadMode::MigrateOldFile);

// The instance's lock file and status socket for this settings file: one instance per file.
std::string LockPath(const Locations& where);
std::string SocketPath(const Locations& where);

}  // namespace orvane::headless
