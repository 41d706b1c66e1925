#include "service/connection_check.h"

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "base/error.h"
#include "service/cloudflare.h"
#include "service/explain.h"
#include "service/public_ip.h"

namespace orvane::service {

namespace {

// Runs one step and times it: `body` returns what it found, or the error.
CheckStep timed(const char* name, const config::Config& cfg, const std::function<base::Result<std::string>()>& body) {
  CheckStep step;
  step.name = name;
  auto start = std::chrono::steady_clock::now();
  auto found = body();
  step.millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  step.ok = found.has_value();
  if (found) {
    step.detail = *found;
  } else {
    step.reason = Redacted(found.error().message(), cfg);
    step.hint = HintFor(found.error().Kind(), cfg);
  }
  return step;
}

CheckStep notRun(const char* name, std::string why) {
  CheckStep step;
  step.name = name;
  step.detail = std::move(why);
  return step;
}

}  // namespace

json::Value ToJson(const CheckStep& s) {
  return json::WriteFields<CheckStep>(s, {
      {"name", [](const CheckStep& c) { return json::Value(c.name); }},
      {"ok", [](const CheckStep& c) { return json::Value(c.ok); }},
      {"millis", [](const CheckStep& c) { return json::Value(c.millis); }},
      {"detail", [](const CheckStep& c) { return json::Value(c.detail); }},
      {"reason", [](const CheckStep& c) { return json::Value(c.reason); }},
      {"hint", [](const CheckStep& c) { return json::Value(c.hint); }},
  });
}

std::vector<CheckStep> CheckConnection(const base::Context& ctx, config::Config cfg) {
  cfg.normalize();
  std::vector<CheckStep> steps;
  auto client = NewCloudflareClient(cfg);

  bool tokenOk = false;
  if (cfg.CFAPIToken.empty()) {
    steps.push_back(notRun("验证 API Token", "未填写 API Token"));
  } else if (!client) {
    steps.push_back(timed("验证 API Token", cfg, [&]() -> base::Result<std::string> { return base::Fail(client.error()); }));
  } else {
    steps.push_back(timed("验证 API Token", cfg, [&]() -> base::Result<std::string> {
      auto status = (*client)->VerifyToken(ctx);
      if (!status) return base::Fail(status.error());
      if (*status != "active") return base::Fail(fmt::format("Token 状态为 {}，不可用", *status));
      return std::string("Token 有效");
    }));
    tokenOk = steps.back().ok;
  }

  std::string zone;
  if (!tokenOk) {
    steps.push_back(notRun("读取 Zone", "未执行：API Token 未通过验证"));
  } else {
    steps.push_back(timed("读取 Zone", cfg, [&]() -> base::Result<std::string> {
      auto name = (*client)->ZoneName(ctx);
      if (!name) return base::Fail(name.error());
      zone = *name;
      if (!cfg.RecordName.empty() && !RecordNameInZone(cfg.RecordName, zone)) {
        return base::Fail(OutsideZoneError(cfg.RecordName, zone));
      }
      return fmt::format("Zone {}", zone);
    }));
  }

  steps.push_back(timed("获取公网 IP", cfg, [&]() -> base::Result<std::string> {
    auto found = FindPublicIP(ctx, cfg);
    if (!found) return base::Fail(found.error());
    return fmt::format("{}（来自 {}）", found->address, found->source);
  }));

  if (!tokenOk) {
    steps.push_back(notRun("读取 DNS 记录", "未执行：API Token 未通过验证"));
  } else if (cfg.RecordName.empty()) {
    steps.push_back(notRun("读取 DNS 记录", "未填写记录域名"));
  } else {
    steps.push_back(timed("读取 DNS 记录", cfg, [&]() -> base::Result<std::string> {
      auto list = (*client)->ListDNSRecords(ctx, cfg.RecordName, cfg.RecordType);
      if (!list) return base::Fail(list.error());
      if (list->empty()) return fmt::format("{} 记录 {} 尚不存在，同步时将创建", cfg.RecordType, cfg.RecordName);
      const DNSRecord& r = list->front();
      return fmt::format("{} {} = {}，TTL {}，{}", r.Type, r.Name, r.Content, r.TTL == 1 ? std::string("自动") : std::to_string(r.TTL),
                         r.Proxied ? "已代理" : "直连");
    }));
  }
  return steps;
}

}  // namespace orvane::service
