// The per-user data directory and the settings file "config.json" in it. Six sensitive
// fields are sealed in the file (secret/seal.h); files of an older format, which hold them
// in plain text, are rewritten sealed when loaded.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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
// A sealed field that cannot be opened loads empty with a warn line and is listed in the
// record's Unopened. A file of an older format is rewritten sealed at once, unless `mode`
// says the caller only reads.
enum class LoadMode { MigrateOldFile, ReadOnly };
[[nodiscard]] base::Result<Config> Load(LoadMode mode = LoadMode::MigrateOldFile);

// The warn line for a sealed field that could not be opened (its JSON key). Load logs it
// before the log is set up; a program logs it again once its own log is there.
std::string UnopenedWarning(std::string_view key);
// Logs that line again for each field of `c.Unopened`, with the reason and that the file
// keeps the sealed text: for a program's own log, once it is set up.
void LogUnopened(const Config& c);

// The work of Config::Save: normalise, seal, write the file through a temporary file of this
// process (0600, flushed) renamed over it. A field listed in Unopened that is still empty
// keeps the sealed text the file holds. Saves take turns with every other save of the file,
// in this process and in others (EditTurn).
[[nodiscard]] base::Result<> saveDisk(Config& c);

// A turn at changing the settings file: while a caller holds it, no other process's save
// comes between its Load and its save ("<settings file>.lock"; the saves in this process take
// turns as well). Saves take it themselves; hold it across a load, a change and the save.
class EditTurn {
 public:
  [[nodiscard]] static base::Result<EditTurn> Take();
  EditTurn(EditTurn&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  EditTurn& operator=(EditTurn&&) = delete;
  ~EditTurn();

 private:
  EditTurn() : held_(true) {}
  bool held_;
};

}  // namespace orvane::config
