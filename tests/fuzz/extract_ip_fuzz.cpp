// Public-address extraction: an address found is one the answer holds as written.
#include "base/ip.h"
#include "fuzz/fuzz_env.h"
#include "service/public_ip.h"

using namespace orvane;

namespace {
// Whether some piece of `text` is the address `want` (checked for short answers only).
bool holds(std::string_view text, const base::IPAddress& want) {
  for (size_t i = 0; i < text.size(); ++i) {
    for (size_t n = 2; n <= 45 && i + n <= text.size(); ++n) {
      auto ip = base::ParseIP(text.substr(i, n));
      if (ip && *ip == want) return true;
    }
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  if (auto v4 = service::extractIP(text, "ipv4")) {
    if (text.find(*v4) == std::string_view::npos) fuzz::Violated("an IPv4 address not written in the answer");
    if (!base::ParseIPv4(*v4)) fuzz::Violated("an IPv4 result that does not parse");
  }
  if (auto v6 = service::extractIP(text, "ipv6")) {
    auto ip = base::ParseIPv6(*v6);
    if (!ip || ip->Is4()) fuzz::Violated("an IPv6 result that is no IPv6 address");
    if (ip->ToString() != *v6) fuzz::Violated("an IPv6 result not in canonical form");
    if (size <= 256 && !holds(text, *ip)) fuzz::Violated("an IPv6 address not written in the answer");
  }
  return 0;
}
