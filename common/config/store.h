// The per-user data directory and the settings file "config.json" in it. Six sensitive
// fields are sealed in the file (secret/seal.h); files of an older format, which hold them
// in plain text, are rewritten sealed when loaded.
#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"

namespace orvane::config {

// Where the settings file and the program's other files (history, logs) live when not in the
// data directory below: a service keeps its settings in /etc and its state elsewhere.
// Empty members keep the default. Set once, before the first Load.
struct Locations {
  std::string settingsFile;
  std::string dataDir;
};
void UseLocations(Locations where);

// A settings file is a few KiB; anything beyond this is refused unread.
inline constexpr size_t kMaxSettingsBytes = 1024 * 1024;

// The data directory ($APPDATA or the user's configuration directory, then "ORVANE"),
// created with 0750 when missing.
[[nodiscard]] base::Result<std::string> AppDir();
// Its "logs" subdirectory, created likewise.
[[nodiscard]] base::Result<std::string> LogDir();
// The settings file's path (the data directory's "config.json" unless chosen otherwise).
[[nodiscard]] base::Result<std::string> Path();

// The saved record, or the defaults when there is no file yet (nothing is written then).
// A sealed field that cannot be opened loads empty with a warn line.
[[nodiscard]] base::Result<Config> Load();

// The work of Config::Save: normalise, seal, write "config.json.tmp" (0600, flushed),
// rename it over the file. Saves are serialised process-wide.
[[nodiscard]] base::Result<> saveDisk(Config& c);

}  // namespace orvane::config
