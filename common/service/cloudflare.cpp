/*
 * Brings one DNS record in line with a wanted address by talking to Cloudflare's v4 API.
 * EnsureDNSRecord lists the records, lets the request-free PlanRecord choose to keep, update or
 * create, and then trusts a write only once the answer holds the address. Each request goes
 * through doRequest, which reduces an answer to an Envelope or to an error whose kind tells a
 * refused token from a missing zone. The one state that changes between calls is lastRead_, which
 * EnsureDNSRecord resets on entry, so it describes the latest pass only.
 */
#include "service/cloudflare.h"

#include <chrono>

#include <fmt/format.h>

#include "base/idna.h"
#include "base/ip.h"
#include "base/product.h"
#include "base/text.h"
#include "base/url.h"

namespace orvane::service {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(15);
// In bytes. Limits only the body text quoted in an error message; doRequest parses the error codes
// from the whole body, so a long answer still yields its codes.
constexpr size_t kErrorBodyCut = 300;

// A record ID as one path segment: anything but letters, digits, "-" and "_" is escaped,
// so that an ID from an answer can never change which path is written.
std::string pathSegment(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Spelled out as ASCII ranges so that the locale has no say. The bytes of a non-ASCII
    // character fall outside them and are escaped one by one.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    // "a/b" becomes "a%2Fb". The cast matters where char is signed: byte 0xE4 must print as E4,
    // while as a negative number it would come out as "-1C".
    out += plain ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

base::Result<DNSRecord> oneRecord(const CloudflareClient::Envelope& env) {
  // Tests only whether the member is there. A JSON null counts as present and goes on to
  // DNSRecordFromJson.
  if (!env.result) return base::Fail("json: unexpected end of JSON input");
  return DNSRecordFromJson(*env.result);
}

// One table serves both directions, so a member added here is sent in requests and read from
// answers alike. Leaving out an empty id is what lets CreateDNSRecord send a record without one.
constexpr json::Member<DNSRecord> kRecordMembers[] = {
    {"id", &DNSRecord::ID, /*omitWhenEmpty=*/true},
    {"name", &DNSRecord::Name},
    {"type", &DNSRecord::Type},
    {"content", &DNSRecord::Content},
    {"ttl", &DNSRecord::TTL},
    {"proxied", &DNSRecord::Proxied},
};

}  // namespace

json::Value ToJson(const DNSRecord& r) { return json::WriteMembers<DNSRecord>(r, kRecordMembers); }

base::Result<DNSRecord> DNSRecordFromJson(const json::Value& v) {
  return json::ReadMembers<DNSRecord>(v, kRecordMembers);
}

namespace {

// What Cloudflare's answer says went wrong: its error codes first (a zone ID that does not
// exist comes back as HTTP 400 with code 7003), then the HTTP status.
base::ErrorKind refusalKind(long status, const std::vector<CloudflareClient::ErrorItem>& errors) {
  // The first error with a known code decides, and unknown codes are passed over. With codes 5 and
  // 7003 under HTTP 403 the result is ZoneNotFound, although the status alone would give
  // TokenRefused.
  for (const auto& e : errors) {
    switch (e.code) {
      case 1000: case 6003: case 6111: case 9103: case 9106: case 9109: case 10000: case 10001:
        return base::ErrorKind::TokenRefused;
      case 1001: case 7000: case 7003:
        return base::ErrorKind::ZoneNotFound;
      default: break;
    }
  }
  if (status == 401 || status == 403) return base::ErrorKind::TokenRefused;
  if (status == 404) return base::ErrorKind::ZoneNotFound;
  return base::ErrorKind::CloudflareRefused;
}

}  // namespace

std::optional<base::Error> cfErrors(const CloudflareClient::Envelope& env) {
  if (env.errors.empty()) return std::nullopt;
  std::string joined;
  for (const auto& e : env.errors) {
    if (!joined.empty()) joined += "; ";
    joined += fmt::format("[{}] {}", e.code, e.message);
  }
  // doRequest calls this for 2xx answers that report failure, so the status holds no clue. Passing
  // 200 leaves the choice to the codes, with CloudflareRefused when none is known.
  return base::Error(fmt::format("Cloudflare API 返回错误: {}", joined), refusalKind(200, env.errors));
}

base::Error OutsideZoneError(std::string_view name, std::string_view zone) {
  return base::Error(fmt::format("记录域名 {} 不在 Zone {} 之内，未创建记录", name, zone),
                     base::ErrorKind::NameOutsideZone);
}

base::Result<CloudflareClient::Envelope> CloudflareClient::ParseEnvelope(std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return base::Fail(v.error());
  CloudflareClient::Envelope env;
  json::ObjectReader r(*v);
  if (auto ok = r.Read("success", env.success).Finish(); !ok) return base::Fail(ok.error());
  if (const json::Value* errors = r.Find("errors")) {
    // A wrong shape fails the whole envelope. For a 2xx answer doRequest reports that as a parse
    // failure; for an error status it goes on with no codes and judges by the status.
    if (!errors->is_array()) {
      return base::Fail(fmt::format("json: cannot read {} into field \"errors\" of type list",
                                    json::KindName(*errors)));
    }
    for (const auto& item : *errors) {
      CloudflareClient::ErrorItem e;
      json::ObjectReader ir(item);
      if (auto ok = ir.Read("code", e.code).Read("message", e.message).Finish(); !ok) {
        return base::Fail(ok.error());
      }
      env.errors.push_back(std::move(e));
    }
  }
  // "result" stays raw until the caller knows its shape; a JSON null is kept as present.
  if (const json::Value* raw = r.FindMember("result")) env.result = *raw;
  return env;
}

// Takes ownership of `http`, which must not be null because doRequest uses it unchecked. `baseUrl`
// must not end in a slash, since paths that start with one are appended directly.
CloudflareClient::CloudflareClient(std::string token, std::string zoneID,
                                   std::unique_ptr<HttpClient> http, std::string baseUrl)
    : token_(std::move(token)), zoneID_(std::move(zoneID)), http_(std::move(http)),
      baseUrl_(std::move(baseUrl)) {}

// Success needs both a 2xx status and "success": true. A transport error is passed on as it came,
// before any status is looked at.
base::Result<CloudflareClient::Envelope> CloudflareClient::doRequest(
    const base::Context& ctx, const std::string& method, const std::string& path,
    const std::optional<json::Value>& body) {
  HttpRequest req;
  req.method = method;
  req.url = baseUrl_ + path;
  if (body) req.body = json::Write(*body);
  req.headers = {{"Authorization", "Bearer " + token_},
                 {"Content-Type", "application/json"},
                 {"User-Agent", std::string(base::kUserAgent)}};
  auto resp = http_->Do(ctx, req);
  if (!resp) return base::Fail(resp.error());
  if (resp->status >= 200 && resp->status <= 299) {
    auto env = ParseEnvelope(resp->body);
    if (!env) return base::FailWrap("解析 Cloudflare 响应失败", env.error());
    if (env->success) return env;
    // An empty error list gives nothing here, so the plain message below still turns the call into
    // an error.
    if (auto err = cfErrors(*env)) return base::Fail(*err);
    return base::Fail("Cloudflare API 返回失败，但未给出任何错误详情", base::ErrorKind::CloudflareRefused);
  }
  std::string text = resp->body;
  if (text.size() > kErrorBodyCut) text = text.substr(0, kErrorBodyCut) + "...";
  auto env = ParseEnvelope(resp->body);  // an error answer usually lists its codes
  std::vector<ErrorItem> errors = env ? env->errors : std::vector<ErrorItem>{};
  // Stands when the answer lists no errors. Otherwise the brief is rebuilt from them, as in
  // "Cloudflare [7003] first; [1001] second", while the full message keeps the status and the cut
  // body.
  std::string brief = fmt::format("Cloudflare API HTTP {}", resp->status);
  if (!errors.empty()) {
    brief = "Cloudflare";
    for (size_t i = 0; i < errors.size(); ++i) {
      brief += fmt::format("{}[{}] {}", i ? "; " : " ", errors[i].code, errors[i].message);
    }
  }
  return base::Fail(base::Error(fmt::format("Cloudflare API HTTP {}: {}", resp->status, text),
                                refusalKind(resp->status, errors)).WithBrief(std::move(brief)));
}

base::Result<std::vector<DNSRecord>> CloudflareClient::ListDNSRecords(const base::Context& ctx,
                                                                      const std::string& name,
                                                                      const std::string& type) {
  // `name` goes out as given, so callers pass it through RecordNameForDNS first. One page of ten
  // is enough for PlanRecord, which looks only at the first record.
  std::string query = base::EncodeQuery({{"name", name}, {"type", type}, {"page", "1"}, {"per_page", "10"}});
  auto env = doRequest(ctx, "GET", fmt::format("/zones/{}/dns_records?{}", zoneID_, query), std::nullopt);
  if (!env) return base::Fail(env.error());
  return detail::RecordsFromResult(env->result);
}

base::Result<DNSRecord> CloudflareClient::CreateDNSRecord(const base::Context& ctx, const DNSRecord& r) {
  // Works on a copy so that the caller's record keeps its ID; the cleared one is left out of the
  // JSON.
  DNSRecord copy = r;
  copy.ID.clear();
  auto env = doRequest(ctx, "POST", fmt::format("/zones/{}/dns_records", zoneID_), ToJson(copy));
  if (!env) return base::Fail(env.error());
  return oneRecord(*env);
}

base::Result<DNSRecord> CloudflareClient::UpdateDNSRecord(const base::Context& ctx, const DNSRecord& r) {
  // Checked before any request, because an empty ID would leave the path without its record
  // segment.
  if (r.ID.empty()) return base::Fail("更新记录缺少 ID");
  // The body carries every member of `r`, so the caller must fill in TTL and Proxied too, not just
  // the changed content.
  auto env = doRequest(ctx, "PUT", fmt::format("/zones/{}/dns_records/{}", zoneID_, pathSegment(r.ID)),
                       ToJson(r));
  if (!env) return base::Fail(env.error());
  return oneRecord(*env);
}

base::Result<std::string> CloudflareClient::VerifyToken(const base::Context& ctx) {
  auto env = doRequest(ctx, "GET", "/user/tokens/verify", std::nullopt);
  if (!env) return base::Fail(env.error());
  // Absent, null and non-object results all stop here. A status other than "active" is still a
  // successful call, and the caller has to compare the text.
  if (!env->result || !env->result->is_object()) return base::Fail("json: the token answer has no object");
  std::string status;
  if (auto ok = json::ObjectReader(*env->result).Read("status", status).Finish(); !ok) return base::Fail(ok.error());
  if (status.empty()) return base::Fail("json: the token answer has no status");
  return status;
}

base::Result<std::string> CloudflareClient::ZoneName(const base::Context& ctx) {
  auto env = doRequest(ctx, "GET", fmt::format("/zones/{}", zoneID_), std::nullopt);
  if (!env) return base::Fail(env.error());
  if (!env->result || !env->result->is_object()) return base::Fail("json: the zone answer has no object");
  std::string name;
  if (auto ok = json::ObjectReader(*env->result).Read("name", name).Finish(); !ok) return base::Fail(ok.error());
  if (name.empty()) return base::Fail("json: the zone answer has no name");
  // RecordNameInZone compares byte for byte, so the zone is brought to lower case here.
  return base::ToLowerASCII(name);
}

std::string RecordNameForDNS(std::string_view name) {
  auto ascii = base::ToASCIIName(name);
  // A name that cannot be converted is used unchanged, so callers get no error from this step.
  return ascii ? *ascii : std::string(name);
}

bool RecordNameInZone(std::string_view name, std::string_view zone) {
  // The dot check keeps "notexample.org" out of "example.org": 14 - 11 - 1 = 2 is a "t". For
  // "home.example.org" index 4 is the dot. The size test comes first so that the subtraction
  // cannot wrap.
  return name == zone || (name.size() > zone.size() && name.ends_with(zone) &&
                          name[name.size() - zone.size() - 1] == '.');
}

namespace detail {

base::Result<std::vector<DNSRecord>> RecordsFromResult(const std::optional<json::Value>& result) {
  std::vector<DNSRecord> records;
  // An empty list is a valid answer and makes PlanRecord choose Create.
  if (!result || result->is_null()) return records;
  if (!result->is_array()) {
    return base::Fail(fmt::format("json: cannot read {} into a list of DNS records", json::KindName(*result)));
  }
  for (const auto& item : *result) {
    auto r = DNSRecordFromJson(item);
    // One unreadable record fails the whole list. Skipping it could leave the list empty and lead
    // to a second record being created.
    if (!r) return base::Fail(r.error());
    records.push_back(std::move(*r));
  }
  return records;
}

namespace {
std::optional<base::IPAddress> addressOfType(std::string_view text, std::string_view type) {
  auto ip = base::ParseIP(text);
  if (!ip || ip->Is4() != (type == "A")) return std::nullopt;
  return ip;
}
}  // namespace

bool HoldsAddress(const DNSRecord& r, std::string_view type, std::string_view address) {
  auto held = addressOfType(r.Content, type);
  auto want = addressOfType(address, type);
  // Compares parsed values, so "2001:db8:0:0::1" equals "2001:db8::1". Two identical texts that
  // are not addresses do not match.
  return held && want && *held == *want;
}

RecordPlan PlanRecord(const std::vector<DNSRecord>& listed, std::string_view type, std::string_view address) {
  // The default plan is Create, with no id and no previous content.
  if (listed.empty()) return {};
  const DNSRecord& first = listed.front();
  // The right address behind the proxy still leads to Update, to switch the proxy off. A differing
  // TTL alone does not cause a write.
  if (HoldsAddress(first, type, address) && !first.Proxied) return {RecordAction::Keep, first.ID, first.Content};
  auto held = addressOfType(first.Content, type);
  return {RecordAction::Update, first.ID, held ? held->ToString() : std::string()};
}

}  // namespace detail

namespace {

// A write Cloudflare refused for no reason of token or zone was refused for the record itself.
base::ErrorKind writeKind(const base::Error& e) {
  return e.Kind() == base::ErrorKind::CloudflareRefused ? base::ErrorKind::RecordRefused : e.Kind();
}

// The written record as Cloudflare answers it must hold what was written; an answer that
// does not is no success.
base::Result<> checkWritten(const DNSRecord& answer, const config::Config& cfg, const std::string& address) {
  // Compares the address only; the TTL and proxy flag in the answer are not checked.
  if (detail::HoldsAddress(answer, cfg.RecordType, address)) return {};
  std::string shown = answer.Content.size() > 64 ? answer.Content.substr(0, 64) + "..." : answer.Content;
  return base::Fail(fmt::format("Cloudflare 应答中的记录内容 {} 不是写入的地址 {}", base::Quote(shown), address));
}

}  // namespace

base::Result<EnsureResult> CloudflareClient::EnsureDNSRecord(const base::Context& ctx,
                                                             const config::Config& cfg,
                                                             const std::string& address) {
  // Cleared before the first request, so that a failed listing leaves nothing rather than the
  // record of an earlier pass.
  lastRead_.reset();
  const std::string name = RecordNameForDNS(cfg.RecordName);
  auto list = ListDNSRecords(ctx, name, cfg.RecordType);
  if (!list) return base::Fail(list.error());
  // The ID stays empty for a create and is filled in from the plan for an update.
  DNSRecord desired{"", name, cfg.RecordType, address, cfg.TTL, false};
  detail::RecordPlan plan = detail::PlanRecord(*list, cfg.RecordType, address);
  if (!plan.previous.empty()) {  // only content that is an address is shown anywhere
    lastRead_ = list->front();
    // Holds the state before the write and keeps it even when the update below fails.
    lastRead_->Content = plan.previous;
  }
  if (plan.action == detail::RecordAction::Keep) return EnsureResult{false, list->front(), {}};
  if (plan.action == detail::RecordAction::Update) {
    desired.ID = plan.id;
    auto updated = UpdateDNSRecord(ctx, desired);
    if (!updated) return base::FailWrap("更新 DNS 记录失败", updated.error(), writeKind(updated.error()));
    if (auto ok = checkWritten(*updated, cfg, address); !ok) return base::FailWrap("更新 DNS 记录失败", ok.error());
    return EnsureResult{true, *updated, plan.previous};
  }
  // Cloudflare appends the zone to a name outside it: "home.other.net" in zone example.org
  // would become home.other.net.example.org, and every later pass would fail on it.
  auto zone = ZoneName(ctx);
  // Only a create pays for this extra request: an update addresses an existing record by its ID,
  // and a kept record needs no write.
  if (!zone) return base::FailWrap("读取 Zone 信息失败", zone.error());
  // Checks the ASCII form but reports the name as the user configured it.
  if (!RecordNameInZone(name, *zone)) return base::Fail(OutsideZoneError(cfg.RecordName, *zone));
  auto created = CreateDNSRecord(ctx, desired);
  if (!created) return base::FailWrap("创建 DNS 记录失败", created.error(), writeKind(created.error()));
  if (auto ok = checkWritten(*created, cfg, address); !ok) return base::FailWrap("创建 DNS 记录失败", ok.error());
  return EnsureResult{true, *created, {}};
}

base::Result<std::unique_ptr<CloudflareClient>> NewCloudflareClient(const config::Config& cfg,
                                                                    std::string_view baseUrl) {
  auto http = newHTTPClient(cfg.ProxyURL, kRequestTimeout);
  if (!http) return base::Fail(http.error());
  // Token and zone are handed over as they are now, so a changed configuration needs a new client.
  return std::make_unique<CloudflareClient>(cfg.CFAPIToken, cfg.ZoneID, std::move(*http),
                                            std::string(baseUrl));
}

}  // namespace orvane::service
