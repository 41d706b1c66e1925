// Public address detection: asks plain-text address echo services over HTTPS, in a fixed
// order, until one answers with a usable address of the record's family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "service/http.h"

namespace orvane::service {

const std::vector<std::string>& IPv4Sources();
const std::vector<std::string>& IPv6Sources();

// The IPv6 address when RecordType is exactly "AAAA", else the IPv4 address.
[[nodiscard]] base::Result<std::string> GetPublicIP(const base::Context& ctx, const config::Config& cfg);

// The same, and which source answered.
struct FoundAddress {
  std::string address;
  std::string source;
};
[[nodiscard]] base::Result<FoundAddress> FindPublicIP(const base::Context& ctx, const config::Config& cfg);
// The same over the given sources, in order (family "ipv4" or "ipv6"); `answeredBy`, when
// given, is set to the source that answered.
[[nodiscard]] base::Result<std::string> getPublicIPFrom(const base::Context& ctx,
                                                        const config::Config& cfg,
                                                        const std::vector<std::string>& sources,
                                                        std::string_view family,
                                                        std::string* answeredBy = nullptr);

[[nodiscard]] base::Result<std::string> fetchIPFrom(const base::Context& ctx, HttpClient& client,
                                                    const std::string& url, std::string_view family);

// The first usable address in `body`: IPv4 exactly as written, IPv6 in canonical form
// (IPv4 and IPv4-mapped candidates skipped).
[[nodiscard]] base::Result<std::string> extractIP(std::string_view body, std::string_view family);

}  // namespace orvane::service
