// The change history: the last kHistoryKeep changes passes made to the record, one JSON object
// per line in history.jsonl beside the settings, oldest first. Every append rewrites the file
// through a temporary file and a rename, so a crash leaves the old or the new file, never a
// broken one; a line that does not read is skipped, never fatal.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "service/stages.h"

namespace orvane::service {

inline constexpr size_t kHistoryKeep = 200;

// history.jsonl in the settings folder.
[[nodiscard]] base::Result<std::string> HistoryPath();
[[nodiscard]] base::Result<> AppendChange(const std::string& path, const ChangeEntry& e);
// Newest first.
std::vector<ChangeEntry> ReadChanges(const std::string& path);

json::Value ToJson(const ChangeEntry& e);

}  // namespace orvane::service
