/*
 * Turns the status of a failed pass into text fit to show: the masked error, its masked short form
 * and a hint on what to change. ExplainFailure is the entry for a pass; it sends both error texts
 * through Redacted and lets HintFor choose the hint from the error's kind, the stage and the
 * settings. RobotRefusalHint stands apart and looks up a group robot's code in a fixed table.
 * Nothing here keeps state, and an empty hint means there is no advice to give.
 */
#include "service/explain.h"

#include <fmt/format.h>

#include "base/url.h"
#include "secret/mask.h"
#include "secret/scrub.h"

namespace orvane::service {

namespace {

std::string proxyShown(const std::string& proxyUrl) {
  auto u = base::ParseUrl(proxyUrl);
  return u ? u->host : "";  // host and port, never the login
}

}  // namespace

std::optional<FailureExplanation> ExplainFailure(const Status& s, const config::Config& cfg, Audience audience) {
  // The runner counts failed passes; a pass under way has no error yet.
  if (s.FailuresInARow == 0 || s.LastError.empty()) return std::nullopt;
  // The hint is not masked: it is built from fixed text, the proxy's host and the TTL, so keep
  // credentials out of whatever HintFor formats.
  return FailureExplanation{Redacted(s.LastError, cfg), HintFor(s.FailureKind, s.FailedStage, cfg, audience),
                            Redacted(s.LastErrorBrief, cfg)};
}

std::string Redacted(const std::string& error, const config::Config& cfg) {
  // The general scrub runs first, then the mask built from the secret values in these settings.
  return secret::SecretMask(config::SecretValues(cfg)).Apply(secret::ScrubText(error));
}

std::string HintFor(base::ErrorKind kind, PassStage stage, const config::Config& cfg, Audience audience) {
  using base::ErrorKind;
  // Every stage other than Address is worded as a Cloudflare failure.
  const bool sources = stage == PassStage::Address;
  const char* unreachable = sources ? "无法连接公网 IP 查询源：请检查网络连接或代理设置"
                                    : "无法连接 Cloudflare：请检查网络连接或代理设置";
  switch (kind) {
    case ErrorKind::SettingsIncomplete:
      return audience == Audience::Page ? "设置修正之前不会同步：请按各输入框旁的提示修改后保存"
                                        : "设置修正之前不会同步：请用 orvane-sync config set 修改（orvane-sync check 逐项列出问题）";
    case ErrorKind::ProxyUnreachable: {
      const std::string proxy = proxyShown(cfg.ProxyURL);
      // Empty when no proxy is configured or its URL does not parse. A proxy taken from the
      // environment can still fail with this kind, and there is then no setting to name.
      if (proxy.empty()) return unreachable;
      return fmt::format("无法通过代理 {} 连接：请确认代理地址正确且代理正在运行，或清空代理改为直连", proxy);
    }
    case ErrorKind::TokenRefused:
      return "API Token 无效或权限不足：请确认 Token 填写正确，且对该 Zone 有“区域 读取”与“DNS 编辑”权限";
    case ErrorKind::NameOutsideZone:
      return "记录域名必须是该 Zone 的域名或其子域名：请改正记录域名或 Zone ID";
    case ErrorKind::ZoneNotFound:
      return "找不到该 Zone：请核对 Zone ID（在 Cloudflare 域名概述页可以复制）";
    case ErrorKind::NoPublicAddress:
      return "所有公网 IP 查询源都没有给出地址：请检查网络连接";
    case ErrorKind::RecordRefused:
      if (!config::EveryZoneTakesTTL(cfg.TTL)) {
        return fmt::format("Cloudflare 拒绝写入记录：TTL {} 只有企业版 Zone 接受（其他 Zone 只接受 1（自动）或 60–86400 秒），请调整 TTL",
                           cfg.TTL);
      }
      return "Cloudflare 拒绝写入记录：请查看下方 Cloudflare 的答复";
    case ErrorKind::Network:
      return unreachable;
    case ErrorKind::TimedOut:
      return sources ? "公网 IP 查询源没有及时答复：请检查网络连接或代理设置"
                     : "Cloudflare 没有及时答复：请检查网络连接或代理设置";
    case ErrorKind::Tls:
      return "安全连接失败：请检查系统时间，或代理是否拦截了 HTTPS";
    case ErrorKind::Cancelled:
    case ErrorKind::CloudflareRefused:
    case ErrorKind::Unknown:
      return "";
  }
  // Reached only by a value outside the cases above; leaving out a default label lets compilers
  // warn when a new kind is not handled.
  return "";
}

std::string RobotRefusalHint(std::string_view robot, int64_t code) {
  struct Known {
    std::string_view robot;
    int64_t code;
    const char* hint;
  };
  static constexpr Known kKnown[] = {
      {"dingtalk", 310000, "机器人的安全设置拒绝了消息：加签密钥不对（或本机时间不准），或消息不含自定义关键词，或本机 IP 不在允许的地址段内"},
      {"dingtalk", 300001, "access_token 无效：机器人可能已被移除，请重新复制 Webhook 地址"},
      {"dingtalk", 300005, "access_token 不存在：请重新复制 Webhook 地址"},
      {"dingtalk", 130101, "发送太快：每个机器人每分钟最多 20 条"},
      {"wecom", 93000, "Webhook 地址无效：机器人可能已被移除，请重新复制 Webhook 地址"},
      {"wecom", 45009, "发送太快：每个机器人每分钟最多 20 条"},
      {"feishu", 19021, "签名校验失败：请核对签名校验密钥，并确认本机时间准确（与标准时间相差不超过 1 小时）"},
      {"feishu", 19022, "本机 IP 不在机器人安全设置的 IP 白名单内"},
      {"feishu", 19024, "关键词校验失败：消息须含机器人设置的自定义关键词"},
      {"feishu", 19001, "Webhook 地址无效：机器人可能已被移除，请重新复制 Webhook 地址"},
      {"feishu", 11232, "发送太快：请稍后再试"},
  };
  for (const auto& k : kKnown) {
    // Robot and code must both match exactly: 19021 gives a hint for "feishu" but "" for "wecom".
    if (k.robot == robot && k.code == code) return k.hint;
  }
  return "";
}

}  // namespace orvane::service
