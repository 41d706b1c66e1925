#include "service/explain.h"

#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "applog/applog.h"
#include "base/url.h"
#include "secret/scrub.h"

namespace orvane::service {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

// Cloudflare's answers for a token that is wrong, expired or lacks a permission.
bool isAuthFailure(const std::string& text) {
  static const RE2 pattern(R"(Cloudflare API HTTP (401|403)|\[(1000|6003|6111|9103|9106|9109|10000|10001)\])");
  return RE2::PartialMatch(text, pattern);
}

bool isZoneNotFound(const std::string& text) {
  static const RE2 pattern(R"(Cloudflare API HTTP 404|\[(1001|7000|7003)\])");
  return RE2::PartialMatch(text, pattern);
}

// libcurl's words for a proxy that cannot be reached or refuses the tunnel.
bool isProxyFailure(const std::string& text) {
  return containsAny(text, {"Failed to connect to", "Couldn't connect to server", "Could not resolve proxy",
                            "CONNECT tunnel failed", "Proxy CONNECT aborted", "from proxy after CONNECT",
                            "Connection refused"});
}

std::string proxyShown(const std::string& proxyUrl) {
  auto u = base::ParseUrl(proxyUrl);
  return u ? u->host : "";  // host and port, never the login
}

}  // namespace

std::optional<FailureExplanation> ExplainFailure(const Status& s, const config::Config& cfg) {
  // The runner counts failed passes; a pass under way has no error yet.
  if (s.FailuresInARow == 0 || s.LastError.empty()) return std::nullopt;

  return FailureExplanation{Redacted(s.LastError, cfg), HintFor(s.LastError, s.LastResult, cfg)};
}

std::string Redacted(const std::string& error, const config::Config& cfg) {
  return applog::MaskSecretValues(secret::ScrubText(error), config::SecretValues(cfg));
}

std::string HintFor(const std::string& error, const std::string& result, const config::Config& cfg) {
  const std::string proxy = proxyShown(cfg.ProxyURL);
  if (result == "配置不完整，已跳过") return "设置修正之前不会同步：请按各输入框旁的提示修改后保存";
  if (!proxy.empty() && isProxyFailure(error)) {
    return fmt::format("无法通过代理 {} 连接：请确认代理地址正确且代理正在运行，或清空代理改为直连", proxy);
  }
  if (isAuthFailure(error)) return "API Token 无效或权限不足：请确认 Token 填写正确，且对该 Zone 有 DNS 编辑权限";
  if (error.find("之内，未创建记录") != std::string::npos || error.find("不在 Zone") != std::string::npos) {
    return "记录域名必须是该 Zone 的域名或其子域名：请改正记录域名或 Zone ID";
  }
  if (isZoneNotFound(error)) return "找不到该 Zone：请核对 Zone ID（在 Cloudflare 域名概述页可以复制）";
  if (result == "公网 IP 获取失败" || error.starts_with("所有公网 IP 源均获取失败")) {
    return "所有公网 IP 查询源都没有给出地址：请检查网络连接";
  }
  if (isProxyFailure(error)) return "无法连接 Cloudflare：请检查网络连接或代理设置";
  return "";
}


}  // namespace orvane::service
