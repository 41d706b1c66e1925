// The change history as it may be found on disk: any bytes read as at most the kept number
// of entries, each with a time and an address, and an append always reads back first.
#include <fstream>
#include <string>

#include "fuzz/fuzz_env.h"
#include "service/history.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchHome() + "/history.jsonl";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const auto& e : service::ReadChanges(path)) {
    if (e.time.empty() || e.address.empty()) fuzz::Violated("an entry without time or address was read");
  }
  if (service::ReadChanges(path).size() > service::kHistoryKeep) fuzz::Violated("more entries than are kept");
  const service::ChangeEntry added{"2026-12-17 10:00:00", "home.example.com", "A", "198.51.100.1", "203.0.113.7"};
  if (!service::AppendChange(path, added)) fuzz::Violated("an append to a regular file failed");
  auto after = service::ReadChanges(path);
  if (after.empty() || after.front() != added) fuzz::Violated("the appended change is not the newest");
  if (after.size() > service::kHistoryKeep) fuzz::Violated("an append kept more than the limit");
  return 0;
}
