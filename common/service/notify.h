// Change notifications: one Markdown message to the DingTalk group robot, then to the WeCom
// group robot, each when its webhook is configured. Outcomes are only logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "config/config.h"

namespace orvane::service {

// Never fails its caller; blocks for at most about 10 s per robot.
void NotifyChange(const base::Context& ctx, const config::Config& cfg, const std::string& recordName,
                  const std::string& oldIP, const std::string& newIP, base::WallTime when);

// The Markdown text shared by both robots.
std::string notificationText(const std::string& recordName, const std::string& oldIP,
                             const std::string& newIP, base::WallTime when);

json::Value dingtalkPayload(const std::string& text);
json::Value wecomPayload(const std::string& text);

using ReplyCheck = std::function<base::Result<>(std::string_view body)>;

// POSTs `payload` as JSON; a 200 answer is judged by `check`, any other status is
// "HTTP <code>: <first 200 bytes of the body>...".
[[nodiscard]] base::Result<> postWebhook(const base::Context& ctx, const std::string& proxyUrl,
                                         const std::string& webhookUrl, const json::Value& payload,
                                         const ReplyCheck& check);

// A reply that reads as {"errcode": non-zero, ...} fails; anything else succeeds.
[[nodiscard]] base::Result<> dingtalkRespOK(std::string_view body);
[[nodiscard]] base::Result<> wecomRespOK(std::string_view body);

}  // namespace orvane::service
