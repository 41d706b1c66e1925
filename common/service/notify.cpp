#include "service/notify.h"

#include <chrono>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/product.h"
#include "service/http.h"

namespace orvane::service {

namespace {

constexpr auto kPostTimeout = std::chrono::seconds(10);
constexpr size_t kErrorBodyCut = 200;

// Both robots answer {"errcode": n, "errmsg": "..."} and are judged alike.
base::Result<> robotReplyOK(std::string_view body) {
  auto v = json::Parse(body);
  if (!v) return {};
  int64_t errcode = 0;
  std::string errmsg;
  json::ObjectReader r(*v);
  if (!r.Read("errcode", errcode).Read("errmsg", errmsg).Finish()) return {};
  if (errcode == 0) return {};
  return base::Fail(fmt::format("errcode={} errmsg={}", errcode, errmsg));
}

}  // namespace

base::Result<> dingtalkRespOK(std::string_view body) { return robotReplyOK(body); }
base::Result<> wecomRespOK(std::string_view body) { return robotReplyOK(body); }

std::string notificationText(const std::string& recordName, const std::string& oldIP,
                             const std::string& newIP, base::WallTime when) {
  return fmt::format(
      "### Orvane 公网 IP 变更通知\n\n- 域名：{}\n- 原 IP：{}\n- 新 IP：{}\n- 变更时间：{}\n- 版本：{}\n",
      recordName, oldIP.empty() ? std::string("（首次记录）") : oldIP, newIP,
      base::FormatLocalSeconds(when), base::kVersion);
}

json::Value dingtalkPayload(const std::string& text) {
  return json::Map({{"msgtype", "markdown"},
                    {"markdown", json::Map({{"title", "Orvane 公网IP变更通知"}, {"text", text}})}});
}

json::Value wecomPayload(const std::string& text) {
  return json::Map({{"msgtype", "markdown"}, {"markdown", json::Map({{"content", text}})}});
}

base::Result<> postWebhook(const base::Context& ctx, const std::string& proxyUrl,
                           const std::string& webhookUrl, const json::Value& payload,
                           const ReplyCheck& check) {
  auto client = newHTTPClient(proxyUrl, kPostTimeout);
  if (!client) return base::Fail(client.error());
  HttpRequest req;
  req.method = "POST";
  req.url = webhookUrl;
  req.body = json::Write(payload);
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(base::kUserAgent)}};
  auto resp = (*client)->Do(ctx, req);
  if (!resp) return base::Fail(resp.error());
  if (resp->status == 200) return check(resp->body);
  std::string text = resp->body;
  if (text.size() > kErrorBodyCut) text = text.substr(0, kErrorBodyCut) + "...";
  return base::Fail(fmt::format("HTTP {}: {}", resp->status, text));
}

void NotifyChange(const base::Context& ctx, const config::Config& cfg, const std::string& recordName,
                  const std::string& oldIP, const std::string& newIP, base::WallTime when) {
  if (cfg.DingtalkWebhook.empty() && cfg.WecomWebhook.empty()) return;
  std::string text = notificationText(recordName, oldIP, newIP, when);
  if (!cfg.DingtalkWebhook.empty()) {
    auto r = postWebhook(ctx, cfg.ProxyURL, cfg.DingtalkWebhook, dingtalkPayload(text), dingtalkRespOK);
    if (r) {
      applog::Infof("钉钉变更通知已发送");
    } else {
      applog::Errorf("钉钉通知发送失败: {}", logErr(r.error()));
    }
  }
  if (!cfg.WecomWebhook.empty()) {
    auto r = postWebhook(ctx, cfg.ProxyURL, cfg.WecomWebhook, wecomPayload(text), wecomRespOK);
    if (r) {
      applog::Infof("企业微信变更通知已发送");
    } else {
      applog::Errorf("企业微信通知发送失败: {}", logErr(r.error()));
    }
  }
}

}  // namespace orvane::service
