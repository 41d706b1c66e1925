// The configuration record: every user setting, its defaults, its clean-up and its checks.
// The same JSON keys are used in the settings file and across the page bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace orvane::config {

inline constexpr std::string_view kDingtalkDomain = "dingtalk.com";
inline constexpr std::string_view kWecomDomain = "qyapi.weixin.qq.com";
// Feishu's group robots, in China and (as Lark) elsewhere, and the path of their webhooks.
inline constexpr std::string_view kFeishuHosts[] = {"open.feishu.cn", "open.larksuite.com"};
inline constexpr std::string_view kFeishuHookPath = "/open-apis/bot/v2/hook/";


// One thing wrong with a setting: the JSON key of the field and what is wrong, in the words
// of the validation message.
struct Problem {
  std::string field;
  std::string message;
  bool operator==(const Problem&) const = default;
};

// Members start at their zero values; Default() gives the values of a first start.
struct Config {
  std::string CFAPIToken;
  std::string ZoneID;
  std::string RecordName;
  std::string RecordType;
  int64_t TTL = 0;
  int64_t CheckIntervalSec = 0;
  std::string DingtalkWebhook;
  std::string WecomWebhook;
  bool NotifyOnStart = false;
  bool AutoStart = false;
  std::string ProxyURL;
  bool Debug = false;
  // The robots' own settings beyond those twelve: written to the file only when set.
  std::string DingtalkSecret;  // the DingTalk robot's signing secret ("SEC…"); empty: unsigned
  std::string FeishuWebhook;
  std::string FeishuSecret;    // the Feishu robot's signing secret; empty: unsigned

  // Not a setting: the sealed fields of the settings file that could not be opened when it
  // was loaded (the field's JSON key and why). Such a field reads empty, and while it stays
  // empty a save keeps its sealed text in the file as it is: a key problem never destroys
  // the only copy of a secret. A new value for the field replaces it.
  std::vector<Problem> Unopened;

  // Cleans the record in place: record type "A" unless exactly "AAAA", TTL at least 1,
  // interval at least 30 s, texts trimmed of Unicode white space, record name lower-cased.
  void normalize();

  // Normalises, then checks. Strict (before every sync pass) requires token, zone ID and
  // record name; lenient (on save) checks those two only when given. Both check the robot
  // addresses and the proxy. The TTL is Cloudflare's to judge (Enterprise zones take TTLs
  // that others refuse). Every problem found is listed in one error, joined by "；".
  [[nodiscard]] base::Result<> Validate(bool strict);
  // Normalises, then the same checks, one problem per field, in the order Validate lists them.
  std::vector<Problem> NormalizeAndListProblems(bool strict);
  // Notes on settings that sync but that Cloudflare may refuse for some zones, one per field.
  // Today only the TTL: see EveryZoneTakesTTL.
  std::vector<Problem> Advice() const;

  // Writes the record to the settings file (see config/store.h); normalises it first.
  [[nodiscard]] base::Result<> Save();

  bool operator==(const Config&) const = default;
};

// A record that threads share is never edited: a writer copies it, changes the copy and
// swaps the pointer.
using SharedConfig = std::shared_ptr<const Config>;

Config Default();

// No text setting is longer than this: a save with one longer is refused (the file must stay
// one the program reads; see kMaxSettingsBytes).
inline constexpr size_t kMaxTextFieldBytes = 4096;
// The problems of texts over that length, one per field.
std::vector<Problem> LengthProblems(const Config& c);

// The TTLs every Cloudflare zone accepts: 1 (automatic) and 60 to 86400 s. Enterprise zones also
// take 30 to 59, so anything else is left for Cloudflare to judge.
bool EveryZoneTakesTTL(int64_t ttl);

// Nothing when `url` is an https URL whose host is `domain` or one of its sub-domains;
// otherwise the reason.
[[nodiscard]] base::Result<> validateWebhook(std::string_view url, std::string_view domain);
// Nothing when `url` is a Feishu (or Lark) group robot's https webhook; otherwise the reason.
[[nodiscard]] base::Result<> validateFeishuWebhook(std::string_view url);

// The secret values a record holds, for the logger to mask wherever they appear: the API
// token, the zone ID, every query value of the two robot addresses (their tokens and keys),
// the robots' signing secrets, the Feishu webhook's token (its path's end) and the proxy's
// password, each also as written inside its URL.
std::vector<std::string> SecretValues(const Config& c);

// The members in declaration order, under their JSON keys; the robots' secrets and Feishu's
// webhook only when set (a file without them reads and writes as before).
json::Value ToJson(const Config& c);
// Every settings key, in that order.
std::vector<std::string_view> Keys();
// Reads the twelve members by the program's JSON reader rules.
[[nodiscard]] base::Result<Config> FromJson(const json::Value& v);

}  // namespace orvane::config
