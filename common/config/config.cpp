/*
 * Cleans, checks and serialises the user's settings. NormalizeAndListProblems first rewrites the
 * fields into their standard form, then collects length problems, then runs the format checks on
 * fields that are not too long; Validate joins the resulting messages into one error. Advice
 * stands apart and does not make a configuration invalid. JSON reading, JSON writing and the key
 * list share one member table. SecretValues gathers the sensitive parts of a configuration,
 * including those embedded in URLs.
 */
#include "config/config.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/idna.h"
#include "base/text.h"
#include "base/url.h"

namespace orvane::config {

namespace {

// A URL's port text: absent, or a number a connection can use.
bool validPort(std::string_view port) {
  // An absent port is fine. The limit of five characters comes before std::stoi so that the number
  // fits an int; "0" and "65536" then fail the range check.
  if (port.empty()) return true;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int n = std::stoi(std::string(port));
  return n >= 1 && n <= 65535;
}

// What the HTTP engine would read otherwise than this parser: a raw '@' in the login (it
// takes the host from after the first one) and a ':' with no port after it (it then uses 1080).
bool engineReadsAsWritten(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view authority = url.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::count(authority.begin(), authority.end(), '@') > 1) return false;
  return !authority.ends_with(':');
}

const RE2& zoneIDPattern() {
  static const RE2 re("^[0-9a-fA-F]{32}$");
  return re;
}

// A host name in its ASCII form: internationalised labels as "xn--…" (the top level too).
const RE2& hostNamePattern() {
  // Each label has at most 63 characters (1 + 61 + 1) and neither starts nor ends with "-". At
  // least one dot is required, so "localhost" fails and "home.example.com" matches.
  static const RE2 re(R"(^(?i:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+(?i:[a-z]{2,63}|xn--[a-z0-9-]{1,59})$)");
  return re;
}

// A record name as the user wrote it (Unicode or "xn--" labels alike) is valid when its
// ASCII form is a host name.
bool validRecordName(std::string_view name) {
  auto ascii = base::ToASCIIName(name);
  // Length is measured on the ASCII form, which can differ from that of the name as typed.
  return ascii && ascii->size() <= 253 && RE2::FullMatch(*ascii, hostNamePattern());
}

// Compile both patterns when the program starts rather than on the first check.
[[maybe_unused]] const bool kPatternsReady = (zoneIDPattern(), hostNamePattern(), true);

std::string joinMessages(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) {
    if (!out.empty()) out += "；";
    out += m;
  }
  return out;
}

}  // namespace

// These values pass through normalize unchanged.
Config Default() {
  Config c;
  c.RecordType = "A";
  c.TTL = 1;
  c.CheckIntervalSec = 300;
  return c;
}

// Runs before the checks, so a field holding only blanks counts as empty. Bad choices and numbers
// are replaced without a problem being reported: "aaaa" becomes "A", a TTL of 0 becomes 1 and an
// interval of 10 becomes 30. A TTL of 45 is kept and left to Advice.
void Config::normalize() {
  if (RecordType != "AAAA") RecordType = "A";
  if (TTL <= 0) TTL = 1;
  if (CheckIntervalSec < 30) CheckIntervalSec = 30;
  CFAPIToken = base::TrimSpace(CFAPIToken);
  ZoneID = base::TrimSpace(ZoneID);
  // Only ASCII letters are lowered here; other letters of an internationalised name stay as typed.
  RecordName = base::TrimSpace(base::ToLowerASCII(RecordName));
  DingtalkWebhook = base::TrimSpace(DingtalkWebhook);
  WecomWebhook = base::TrimSpace(WecomWebhook);
  ProxyURL = base::TrimSpace(ProxyURL);
  DingtalkSecret = base::TrimSpace(DingtalkSecret);
  FeishuWebhook = base::TrimSpace(FeishuWebhook);
  FeishuSecret = base::TrimSpace(FeishuSecret);
}

namespace {

// A robot's signing secret: letters and digits (DingTalk's begin with "SEC").
const RE2& secretPattern() {
  static const RE2 re("^[0-9A-Za-z]{8,256}$");
  return re;
}

// Checks the DingTalk secret and both Feishu fields. `tooLong` is the caller's test for a length
// problem already in `problems`; skipping those fields avoids a second message about the same
// text.
template <class TooLong>
void robotProblems(const Config& c, const TooLong& tooLong, std::vector<Problem>& problems) {
  if (!c.DingtalkSecret.empty() && !tooLong("dingtalk_secret")) {
    // The shared pattern covers letters, digits and the length of 8 to 256, so the "SEC" prefix
    // needs its own test. The Feishu secret below has no such prefix rule.
    if (!c.DingtalkSecret.starts_with("SEC") || !RE2::FullMatch(c.DingtalkSecret, secretPattern())) {
      problems.push_back({"dingtalk_secret", "钉钉加签密钥应以 SEC 开头，只含字母和数字（在机器人安全设置的“加签”处复制）"});
    } else if (c.DingtalkWebhook.empty()) {
      problems.push_back({"dingtalk_secret", "钉钉加签密钥需要与钉钉 Webhook 一同填写"});
    }
  }
  if (!c.FeishuWebhook.empty() && !tooLong("feishu_webhook")) {
    if (auto r = validateFeishuWebhook(c.FeishuWebhook); !r) {
      problems.push_back({"feishu_webhook", "飞书 Webhook 无效: " + r.error().message()});
    }
  }
  if (!c.FeishuSecret.empty() && !tooLong("feishu_secret")) {
    if (!RE2::FullMatch(c.FeishuSecret, secretPattern())) {
      problems.push_back({"feishu_secret", "飞书签名校验密钥只含字母和数字（在机器人安全设置的“签名校验”处复制）"});
    } else if (c.FeishuWebhook.empty()) {
      problems.push_back({"feishu_secret", "飞书签名校验密钥需要与飞书 Webhook 一同填写"});
    }
  }
}

}  // namespace

// Measures bytes, not characters, so a Chinese character typically counts as three. `Text` holds
// references into `c`, which avoids copying the values.
std::vector<Problem> LengthProblems(const Config& c) {
  struct Text {
    const char* key;
    const char* label;
    const std::string& value;
  };
  std::vector<Problem> problems;
  for (const Text& t : {Text{"cf_api_token", "API Token", c.CFAPIToken}, Text{"zone_id", "Zone ID", c.ZoneID},
                        Text{"record_name", "记录域名", c.RecordName},
                        Text{"dingtalk_webhook", "钉钉 Webhook", c.DingtalkWebhook},
                        Text{"wecom_webhook", "企业微信 Webhook", c.WecomWebhook},
                        Text{"proxy_url", "代理地址", c.ProxyURL},
                        Text{"dingtalk_secret", "钉钉加签密钥", c.DingtalkSecret},
                        Text{"feishu_webhook", "飞书 Webhook", c.FeishuWebhook},
                        Text{"feishu_secret", "飞书签名校验密钥", c.FeishuSecret}}) {
    if (t.value.size() > kMaxTextFieldBytes) {
      problems.push_back({t.key, fmt::format("{} 过长（{} 字节，最多 {} 字节）", t.label, t.value.size(), kMaxTextFieldBytes)});
    }
  }
  return problems;
}

// Changes the object itself before checking it. With `strict`, the token, zone and record name
// must be filled in; without it they may be empty, but a zone or record name that is present must
// still be valid. Webhooks, secrets and the proxy are optional in both modes.
std::vector<Problem> Config::NormalizeAndListProblems(bool strict) {
  normalize();
  std::vector<Problem> problems = LengthProblems(*this);
  // Captures the list by reference, so it sees the entries that LengthProblems made and those
  // added since.
  auto tooLong = [&problems](std::string_view key) {
    return std::any_of(problems.begin(), problems.end(), [&](const Problem& p) { return p.field == key; });
  };
  if (strict && CFAPIToken.empty()) problems.push_back({"cf_api_token", "Cloudflare API Token 不能为空"});
  if ((strict || !ZoneID.empty()) && !tooLong("zone_id") && !RE2::FullMatch(ZoneID, zoneIDPattern())) {
    problems.push_back({"zone_id", "Zone ID 应为 32 位十六进制字符"});
  }
  if ((strict || !RecordName.empty()) && !tooLong("record_name") && !validRecordName(RecordName)) {
    problems.push_back({"record_name", "记录域名格式不正确，例如 home.example.com"});
  }
  if (!DingtalkWebhook.empty() && !tooLong("dingtalk_webhook")) {
    if (auto r = validateWebhook(DingtalkWebhook, kDingtalkDomain); !r) {
      problems.push_back({"dingtalk_webhook", "钉钉 Webhook 无效: " + r.error().message()});
    }
  }
  if (!WecomWebhook.empty() && !tooLong("wecom_webhook")) {
    if (auto r = validateWebhook(WecomWebhook, kWecomDomain); !r) {
      problems.push_back({"wecom_webhook", "企业微信 Webhook 无效: " + r.error().message()});
    }
  }
  robotProblems(*this, tooLong, problems);
  if (!ProxyURL.empty() && !tooLong("proxy_url")) {
    auto u = base::ParseUrl(ProxyURL);
    if (!u || (u->scheme != "http" && u->scheme != "https") || u->Hostname().empty() || !validPort(u->Port()) ||
        !engineReadsAsWritten(ProxyURL)) {
      problems.push_back({"proxy_url", "代理地址格式不正确，例如 http://127.0.0.1:7890"});
    }
  }
  return problems;
}

// Call this after normalising, or a TTL of 0 is reported although it would become 1. A value such
// as 45 brings advice, yet Validate still accepts it.
std::vector<Problem> Config::Advice() const {
  std::vector<Problem> advice;
  if (!EveryZoneTakesTTL(TTL)) {
    advice.push_back({"ttl", "Cloudflare 只接受 1（自动）或 60–86400 秒；企业版 Zone 还接受 30–59 秒"});
  }
  return advice;
}

bool EveryZoneTakesTTL(int64_t ttl) { return ttl == 1 || (ttl >= 60 && ttl <= 86400); }

// Normalises the object as a side effect, even when it returns an error.
base::Result<> Config::Validate(bool strict) {
  std::vector<std::string> messages;
  for (auto& p : NormalizeAndListProblems(strict)) messages.push_back(std::move(p.message));
  if (messages.empty()) return {};
  return base::Fail(joinMessages(messages));
}

base::Result<> validateWebhook(std::string_view url, std::string_view domain) {
  auto u = base::ParseUrl(url);
  if (!u) return base::Fail(u.error());
  if (u->scheme != "https") return base::Fail("必须使用 https");
  std::string host = base::ToLowerASCII(u->Hostname());
  // Accepts the domain itself or a subdomain. For the domain "example.com", "a.example.com" has a
  // dot at index 13 - 11 - 1 = 1 and passes, while "myexample.com" has "y" there and fails. The
  // size test keeps that index from wrapping below zero.
  if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                         host[host.size() - domain.size() - 1] == '.')) {
    return {};
  }
  return base::Fail(fmt::format("主机名必须属于 {}", domain));
}

base::Result<> validateFeishuWebhook(std::string_view url) {
  auto u = base::ParseUrl(url);
  if (!u) return base::Fail(u.error());
  if (u->scheme != "https") return base::Fail("必须使用 https");
  std::string host = base::ToLowerASCII(u->Hostname());
  // Unlike validateWebhook, this needs an exact host from the list; subdomains do not match.
  if (std::find(std::begin(kFeishuHosts), std::end(kFeishuHosts), host) == std::end(kFeishuHosts)) {
    return base::Fail(fmt::format("主机名必须是 {} 或 {}", kFeishuHosts[0], kFeishuHosts[1]));
  }
  // The path must go on after the fixed prefix, since the prefix alone carries no hook token.
  if (!u->path.starts_with(kFeishuHookPath) || u->path.size() == kFeishuHookPath.size()) {
    return base::Fail(fmt::format("路径应为 {}…", kFeishuHookPath));
  }
  return {};
}

// Returns non-empty values, possibly with duplicates: a proxy password without escapes is added
// twice, once decoded and once as written.
std::vector<std::string> SecretValues(const Config& c) {
  std::vector<std::string> out{c.CFAPIToken, c.ZoneID, c.DingtalkSecret, c.FeishuSecret};
  // A Feishu webhook's secret is the last part of its path.
  if (auto u = base::ParseUrl(c.FeishuWebhook); u && u->path.starts_with(kFeishuHookPath)) {
    out.emplace_back(u->path.substr(kFeishuHookPath.size()));
  }
  for (const std::string* webhook : {&c.DingtalkWebhook, &c.WecomWebhook}) {
    auto u = base::ParseUrl(*webhook);
    if (!u) {
      out.push_back(*webhook);  // unparsable: the whole text may be the secret
      continue;
    }
    std::string_view query = u->rawQuery;
    while (!query.empty()) {
      std::string_view pair = query.substr(0, query.find('&'));
      // The last pair has no "&" after it, so pair.size() + 1 would run past the end; std::min
      // keeps remove_prefix within the view.
      query.remove_prefix(std::min(query.size(), pair.size() + 1));
      // Each parameter's value is taken whatever its key, still percent-encoded as in the URL.
      // Pairs without "=" add nothing.
      if (auto eq = pair.find('='); eq != std::string_view::npos) out.emplace_back(pair.substr(eq + 1));
    }
  }
  if (auto u = base::ParseUrl(c.ProxyURL); u && u->hasPassword) {
    out.push_back(u->password);
    // As written in the URL, escapes and all.
    std::string_view text = c.ProxyURL;
    auto scheme = text.find("://");
    auto authority = text.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    auto at = authority.rfind('@');
    auto colon = authority.find(':');
    if (at != std::string_view::npos && colon < at) out.emplace_back(authority.substr(colon + 1, at - colon - 1));
  }
  std::erase_if(out, [](const std::string& s) { return s.empty(); });
  return out;
}

namespace {

// The settings' JSON shape, in the settings file's order.
constexpr json::Member<Config> kMembers[] = {
    {"cf_api_token", &Config::CFAPIToken},
    {"zone_id", &Config::ZoneID},
    {"record_name", &Config::RecordName},
    {"record_type", &Config::RecordType},
    {"ttl", &Config::TTL},
    {"check_interval_sec", &Config::CheckIntervalSec},
    {"dingtalk_webhook", &Config::DingtalkWebhook},
    {"wecom_webhook", &Config::WecomWebhook},
    {"notify_on_start", &Config::NotifyOnStart},
    {"auto_start", &Config::AutoStart},
    {"proxy_url", &Config::ProxyURL},
    {"debug", &Config::Debug},
    {"dingtalk_secret", &Config::DingtalkSecret, true},
    {"feishu_webhook", &Config::FeishuWebhook, true},
    {"feishu_secret", &Config::FeishuSecret, true},
};

}  // namespace

// Writing, reading and Keys all go through kMembers, so a row added there reaches all three.
json::Value ToJson(const Config& c) { return json::WriteMembers<Config>(c, kMembers); }

std::vector<std::string_view> Keys() {
  std::vector<std::string_view> keys;
  for (const auto& m : kMembers) keys.push_back(m.name);
  return keys;
}

base::Result<Config> FromJson(const json::Value& v) { return json::ReadMembers<Config>(v, kMembers); }

}  // namespace orvane::config
