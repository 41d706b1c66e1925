/*
 * Checks a pass's reply member by member and copies it into a PassReply. A missing member leaves
 * its optional empty, a known one of the wrong type makes the result nullopt, and other names are
 * ignored.
 */
#include "headless/keeper/pass_reply.h"

#include "headless/keeper/protocol.h"

namespace orvane::keeper {

std::optional<PassReply> ReadPassReply(std::string_view bytes) {
  // With exceptions off, text that does not parse gives a discarded value, which is_object()
  // refuses.
  Json reply = Json::parse(bytes, nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  PassReply out;
  if (auto it = reply.find(kAdopted); it != reply.end()) {
    if (!it->is_boolean()) return std::nullopt;
    out.adopted = it->get<bool>();
  }
  if (auto it = reply.find(kSettings); it != reply.end()) {
    if (!it->is_object()) return std::nullopt;
    out.settings = *it;
  }
  if (auto it = reply.find(kCarried); it != reply.end()) {
    if (!it->is_object()) return std::nullopt;
    if (auto status = it->find(kStatus); status != it->end() && !status->is_object()) return std::nullopt;
    out.carried = *it;
  }
  if (auto it = reply.find(kIntervalSec); it != reply.end()) {
    if (!it->is_number_integer()) return std::nullopt;
    // Clamped because the cast would turn 9223372036854775808 negative.
    out.intervalSec = it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                          ? INT64_MAX
                          : it->get<int64_t>();
  }
  return out;
}

}  // namespace orvane::keeper
