// A small client of the Cloudflare API v4, limited to the DNS records of one zone. Built
// anew for every sync pass; logs nothing itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "service/http.h"
#include "service/stages.h"

namespace orvane::service {

inline constexpr std::string_view kCloudflareAPIBase = "https://api.cloudflare.com/client/v4";

// The record's JSON: id (left out when empty), name, type, content, ttl, proxied.
json::Value ToJson(const DNSRecord& r);
[[nodiscard]] base::Result<DNSRecord> DNSRecordFromJson(const json::Value& v);

class CloudflareClient final : public RecordSyncer {
 public:
  struct ErrorItem {
    int64_t code = 0;
    std::string message;
  };
  struct Envelope {
    bool success = false;
    std::vector<ErrorItem> errors;
    std::optional<json::Value> result;  // nothing when the member is absent
  };

  CloudflareClient(std::string token, std::string zoneID, std::unique_ptr<HttpClient> http,
                   std::string baseUrl);

  [[nodiscard]] base::Result<std::vector<DNSRecord>> ListDNSRecords(const base::Context& ctx,
                                                                    const std::string& name,
                                                                    const std::string& type) override;
  [[nodiscard]] base::Result<DNSRecord> CreateDNSRecord(const base::Context& ctx, const DNSRecord& r);
  [[nodiscard]] base::Result<DNSRecord> UpdateDNSRecord(const base::Context& ctx, const DNSRecord& r);
  // The token's status as Cloudflare's token check reports it ("active" when usable).
  [[nodiscard]] base::Result<std::string> VerifyToken(const base::Context& ctx);
  // The zone's domain name ("example.org").
  [[nodiscard]] base::Result<std::string> ZoneName(const base::Context& ctx);

  // Makes the first record of the configured name and type carry `address` unproxied:
  // nothing when it already does, an update when it does not, a create when there is none.
  [[nodiscard]] base::Result<EnsureResult> EnsureDNSRecord(const base::Context& ctx,
                                                           const config::Config& cfg,
                                                           const std::string& address) override;
  std::optional<DNSRecord> LastRead() const override { return lastRead_; }

  // Reads an answer's envelope ("success", "errors", and "result" kept raw).
  [[nodiscard]] static base::Result<Envelope> ParseEnvelope(std::string_view body);

  // One API call: the envelope of a successful call, or an error.
  [[nodiscard]] base::Result<Envelope> doRequest(const base::Context& ctx, const std::string& method,
                                                 const std::string& path,
                                                 const std::optional<json::Value>& body);

 private:
  std::string token_;
  std::string zoneID_;
  std::unique_ptr<HttpClient> http_;
  std::string baseUrl_;
  std::optional<DNSRecord> lastRead_;
};

// The error that the envelope's error list describes, or nothing for an empty list.
std::optional<base::Error> cfErrors(const CloudflareClient::Envelope& env);

// Whether a (lower-case) record name is the zone itself or inside it.
bool RecordNameInZone(std::string_view name, std::string_view zone);
// The record name as the DNS and Cloudflare know it: internationalised labels in their
// ASCII form ("nas.中国" → "nas.xn--fiqs8s"). The user's own form is what is shown and logged.
std::string RecordNameForDNS(std::string_view name);
// The refusal of a record name outside its zone (Cloudflare would append the zone to it).
base::Error OutsideZoneError(std::string_view name, std::string_view zone);

// A client for the configured token, zone and proxy (15-second requests); `baseUrl` is the
// API's address, "/client/v4" included.
[[nodiscard]] base::Result<std::unique_ptr<CloudflareClient>> NewCloudflareClient(
    const config::Config& cfg, std::string_view baseUrl = kCloudflareAPIBase);

namespace detail {
// The records of a list answer's "result" (absent or null: none).
[[nodiscard]] base::Result<std::vector<DNSRecord>> RecordsFromResult(const std::optional<json::Value>& result);

// Whether the record's content is an address of `type` ("A": IPv4, "AAAA": IPv6) equal to
// `address`, whatever its spelling. Content that is no such address never counts.
bool HoldsAddress(const DNSRecord& r, std::string_view type, std::string_view address);

// What a pass does with the records listed for its name and type: keep the first when it
// holds the address unproxied, else update it, or create one when none is listed.
enum class RecordAction { Keep, Update, Create };
struct RecordPlan {
  RecordAction action = RecordAction::Create;
  std::string id;        // the record to update
  std::string previous;  // its content when that is an address of the type, else empty
};
RecordPlan PlanRecord(const std::vector<DNSRecord>& listed, std::string_view type, std::string_view address);
}  // namespace detail

}  // namespace orvane::service
