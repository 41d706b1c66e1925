// Change notifications: one message to the DingTalk group robot, then to the WeCom group
// robot, then to the Feishu group robot, each when its webhook is configured. DingTalk and
// Feishu robots in signed mode get their signature (the robot's secret). Outcomes of a change's
// notice are only logged; a test message tells each robot's outcome in words.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "config/config.h"

namespace orvane::service {

// Never fails its caller; blocks for at most about 10 s per robot.
void NotifyChange(const base::Context& ctx, const config::Config& cfg, const std::string& recordName,
                  const std::string& oldIP, const std::string& newIP, base::WallTime when);

// What one robot did with a test message.
struct RobotOutcome {
  std::string robot;   // "dingtalk", "wecom" or "feishu"
  std::string name;    // its name for the user: "钉钉", "企业微信", "飞书"
  bool ok = false;
  std::string detail;  // "已发送", or the refusal / failure, secrets masked
  std::string hint;    // what such a refusal usually means ("" when nothing is known)
};
json::Value ToJson(const RobotOutcome& o);

// Sends a short test text to each robot `cfg` fills in (nothing saved), in the order of a
// change's notice; an empty list when none is filled in.
std::vector<RobotOutcome> SendTestMessage(const base::Context& ctx, const config::Config& cfg);

// The Markdown text shared by DingTalk and WeCom.
std::string notificationText(const std::string& recordName, const std::string& oldIP,
                             const std::string& newIP, base::WallTime when);

json::Value dingtalkPayload(const std::string& text);
json::Value wecomPayload(const std::string& text);
// Feishu's rich-text ("post") message: the title and one line per "- label：value" line of
// the Markdown text, so that it reads as the other two do.
json::Value feishuPayload(const std::string& markdownText);

// The DingTalk address to post to: with a secret, "timestamp" (milliseconds) and "sign"
// (base64 of HMAC-SHA256 over timestamp + "\n" + secret, keyed with the secret, URL-encoded)
// added to its query.
[[nodiscard]] base::Result<std::string> dingtalkSignedUrl(const std::string& webhook, const std::string& secret,
                                                          int64_t unixMillis);
// Feishu's signature members for `payload`: "timestamp" (seconds, as text) and "sign" (base64 of
// HMAC-SHA256 keyed with timestamp + "\n" + secret over an empty message).
[[nodiscard]] base::Result<> feishuSign(json::Value& payload, const std::string& secret, int64_t unixSeconds);

using ReplyCheck = std::function<base::Result<>(std::string_view body)>;

// POSTs `payload` as JSON; a 200 answer is judged by `check`, any other status is
// "HTTP <code>: <first 200 bytes of the body>...".
[[nodiscard]] base::Result<> postWebhook(const base::Context& ctx, const std::string& proxyUrl,
                                         const std::string& webhookUrl, const json::Value& payload,
                                         const ReplyCheck& check);

// A reply that reads as {"errcode": non-zero, ...} fails ("errcode=%d errmsg=%s"); anything
// else succeeds. Feishu's: {"code": non-zero, ...} fails ("code=%d msg=%s").
[[nodiscard]] base::Result<> dingtalkRespOK(std::string_view body);
[[nodiscard]] base::Result<> wecomRespOK(std::string_view body);
[[nodiscard]] base::Result<> feishuRespOK(std::string_view body);

}  // namespace orvane::service
