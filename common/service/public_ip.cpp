#include "service/public_ip.h"

#include <re2/re2.h>

#include <chrono>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/ip.h"

namespace orvane::service {

namespace {

constexpr auto kLookupTimeout = std::chrono::seconds(8);

const RE2& ipv4Candidate() {
  static const RE2 re(R"(((?:\d{1,3}\.){3}\d{1,3}))");  // one group: the candidate
  return re;
}

// The classic candidate, widened for addresses whose "::" follows the first group or
// opens the address (2001::1, ::1), which the first alternative cannot see.
const RE2& ipv6Candidate() {
  static const RE2 re(
      R"((?:[0-9A-Fa-f]{1,4}:){2,7}[0-9A-Fa-f:]{0,4}|[0-9A-Fa-f]{1,4}::[0-9A-Fa-f:]*|::[0-9A-Fa-f:]+)");
  return re;
}

[[maybe_unused]] const bool kPatternsReady = (ipv4Candidate(), ipv6Candidate(), true);

bool isHexOrColon(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A candidate is the whole address as written, so that a match can never stand for a
// different address than the text holds: the full run of hex digits and colons around the
// match (2001:db8::1:2:3:4 whole; abcde::1 refused), a dotted tail that goes on from it
// (::ffff:203.0.113.7 whole, then judged as the mapped address it is), but not a lone colon
// in front, which glues a label to the address (ip:2001:db8::1). A full stop that ends a
// sentence is not a tail. `start`/`end` widen to the candidate's bounds.
std::string_view wholeIPv6Candidate(std::string_view body, size_t& start, size_t& end) {
  while (start > 0 && isHexOrColon(body[start - 1])) --start;
  while (end < body.size() && isHexOrColon(body[end])) ++end;
  while (end + 1 < body.size() && body[end] == '.' && isDigit(body[end + 1])) {
    end += 1;
    while (end < body.size() && isDigit(body[end])) ++end;
  }
  if (body[start] == ':' && (start + 1 >= end || body[start + 1] != ':')) ++start;
  return body.substr(start, end - start);
}

}  // namespace

const std::vector<std::string>& IPv4Sources() {
  static const std::vector<std::string> s{"https://api.ipify.org", "https://ifconfig.me/ip",
                                          "https://ipv4.icanhazip.com", "https://checkip.amazonaws.com",
                                          "https://v4.ident.me"};
  return s;
}

const std::vector<std::string>& IPv6Sources() {
  static const std::vector<std::string> s{"https://api6.ipify.org", "https://ipv6.icanhazip.com",
                                          "https://v6.ident.me"};
  return s;
}

base::Result<std::string> extractIP(std::string_view body, std::string_view family) {
  if (family == "ipv4") {
    re2::StringPiece input(body.data(), body.size());
    re2::StringPiece match;
    while (RE2::FindAndConsume(&input, ipv4Candidate(), &match)) {
      if (base::ParseIPv4(std::string_view(match.data(), match.size()))) {
        return std::string(match.data(), match.size());
      }
    }
  } else {
    size_t pos = 0;
    re2::StringPiece text(body.data(), body.size());
    re2::StringPiece m;
    while (pos < body.size() &&
           ipv6Candidate().Match(text, pos, body.size(), RE2::UNANCHORED, &m, 1)) {
      size_t start = static_cast<size_t>(m.data() - body.data());
      size_t end = start + m.size();
      auto candidate = wholeIPv6Candidate(body, start, end);
      pos = end;
      auto ip = base::ParseIPv6(candidate);
      if (!ip || ip->Is4()) continue;
      return ip->ToString();
    }
  }
  return base::Fail(fmt::format("响应中未找到合法的 {} 地址", family));
}

base::Result<std::string> fetchIPFrom(const base::Context& ctx, HttpClient& client,
                                      const std::string& url, std::string_view family) {
  HttpRequest req;
  req.url = url;
  req.headers = commonHeaders();
  auto resp = client.Do(ctx, req);
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) return base::Fail(fmt::format("HTTP {}", resp->status));
  return extractIP(resp->body, family);
}

base::Result<std::string> getPublicIPFrom(const base::Context& ctx, const config::Config& cfg,
                                          const std::vector<std::string>& sources,
                                          std::string_view family, std::string* answeredBy) {
  auto client = newHTTPClient(cfg.ProxyURL, kLookupTimeout);
  if (!client) return base::FailWrap("创建 HTTP 客户端失败", client.error());
  std::optional<base::Error> last;
  for (const auto& source : sources) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    auto ip = fetchIPFrom(ctx, **client, source, family);
    if (ip) {
      applog::Debugf("公网 IP 源 {} 返回 {}", source, *ip);
      if (answeredBy) *answeredBy = source;
      return ip;
    }
    applog::Warnf("公网 IP 源 {} 获取失败: {}", source, logErr(ip.error()));
    last = ip.error();
  }
  if (!last) last = base::Error("没有可用的公网 IP 源");
  // A proxy that cannot be reached fails every source alike: that is the failure to name.
  auto kind = last->Kind();
  bool keep = kind == base::ErrorKind::ProxyUnreachable || kind == base::ErrorKind::Cancelled;
  return base::FailWrap("所有公网 IP 源均获取失败，最后错误", *last, keep ? kind : base::ErrorKind::NoPublicAddress);
}

base::Result<FoundAddress> FindPublicIP(const base::Context& ctx, const config::Config& cfg) {
  FoundAddress found;
  const bool v6 = cfg.RecordType == "AAAA";
  auto ip = getPublicIPFrom(ctx, cfg, v6 ? IPv6Sources() : IPv4Sources(), v6 ? "ipv6" : "ipv4", &found.source);
  if (!ip) return base::Fail(ip.error());
  found.address = *ip;
  return found;
}

base::Result<std::string> GetPublicIP(const base::Context& ctx, const config::Config& cfg) {
  if (cfg.RecordType == "AAAA") return getPublicIPFrom(ctx, cfg, IPv6Sources(), "ipv6");
  return getPublicIPFrom(ctx, cfg, IPv4Sources(), "ipv4");
}

}  // namespace orvane::service
