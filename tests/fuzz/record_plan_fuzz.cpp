// The create/update decision on whatever a list answer holds: a record is kept only when
// its content is the address, unproxied; otherwise the first listed one is updated, and a
// create happens only when none is listed. The previous content kept is an address or empty.
#include <string>

#include "base/ip.h"
#include "fuzz/fuzz_env.h"
#include "service/cloudflare.h"

using namespace orvane;
using service::detail::RecordAction;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto env = service::CloudflareClient::ParseEnvelope(fuzz::AsText(data, size));
  if (!env) return 0;
  auto listed = service::detail::RecordsFromResult(env->result);
  if (!listed) return 0;
  const std::pair<const char*, const char*> asks[] = {{"A", "203.0.113.7"}, {"AAAA", "2001:db8::7"}};
  for (const auto& [type, address] : asks) {
    auto plan = service::detail::PlanRecord(*listed, type, address);
    if ((plan.action == RecordAction::Create) != listed->empty()) fuzz::Violated("create iff nothing is listed");
    if (listed->empty()) continue;
    const auto& first = listed->front();
    auto held = base::ParseIP(first.Content);
    bool holds = held && *held == *base::ParseIP(address) && held->Is4() == (std::string(type) == "A");
    if ((plan.action == RecordAction::Keep) != (holds && !first.Proxied)) fuzz::Violated("kept a record that is not right, or rewrote one that is");
    if (plan.action == RecordAction::Update && plan.id != first.ID) fuzz::Violated("updated another record than the first");
    if (!plan.previous.empty()) {
      auto prev = base::ParseIP(plan.previous);
      if (!prev || prev->Is4() != (std::string(type) == "A")) fuzz::Violated("a previous content that is no address of the type");
    }
  }
  return 0;
}
