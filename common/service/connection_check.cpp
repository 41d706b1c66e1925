#include "service/connection_check.h"

#include <chrono>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "base/error.h"
#include "service/cloudflare.h"
#include "service/explain.h"
#include "service/public_ip.h"

namespace orvane::service {

namespace {

// What a token refused at a step lacks: the permission that step needs.
constexpr const char* kNeedsZoneRead =
    "Token 缺少“区域 读取”权限：在 Cloudflare 编辑该 Token，为该 Zone 添加“区域 读取”（创建记录前要读取 Zone）";
constexpr const char* kNeedsDnsEdit =
    "Token 缺少“DNS 编辑”权限：在 Cloudflare 编辑该 Token，为该 Zone 添加“DNS 编辑”（读取与写入记录都需要它）";

// Runs one step and times it: `body` returns what it found, or the error. A token refused
// at this step gets `refusedHint` when there is one.
CheckStep timed(const char* name, PassStage stage, const config::Config& cfg,
                const std::function<base::Result<std::string>()>& body, const char* refusedHint = nullptr) {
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
    step.hint = refusedHint && found.error().Kind() == base::ErrorKind::TokenRefused ? refusedHint
                                                                                     : HintFor(found.error().Kind(), stage, cfg);
  }
  return step;
}

// A step not run because an earlier one failed names that step: its failure may have
// nothing to do with what the later one needs (a dead proxy is no refused token).
std::string afterFailed(const CheckStep& earlier) { return fmt::format("上一步“{}”失败", earlier.name); }

CheckStep notRun(const char* name, std::string why) {
  CheckStep step;
  step.name = name;
  step.skipped = true;
  step.detail = "未执行：" + why;
  return step;
}

// The first problem of the settings that `fields` name, if any.
std::optional<std::string> problemOf(const std::vector<config::Problem>& problems,
                                     std::initializer_list<std::string_view> fields) {
  for (const auto& p : problems) {
    for (auto f : fields) {
      if (p.field == f) return p.message;
    }
  }
  return std::nullopt;
}

}  // namespace

json::Value ToJson(const CheckStep& s) {
  return json::WriteFields<CheckStep>(s, {
      {"name", [](const CheckStep& c) { return json::Value(c.name); }},
      {"ok", [](const CheckStep& c) { return json::Value(c.ok); }},
      {"skipped", [](const CheckStep& c) { return json::Value(c.skipped); }},
      {"millis", [](const CheckStep& c) { return json::Value(c.millis); }},
      {"detail", [](const CheckStep& c) { return json::Value(c.detail); }},
      {"reason", [](const CheckStep& c) { return json::Value(c.reason); }},
      {"hint", [](const CheckStep& c) { return json::Value(c.hint); }},
  });
}

std::vector<CheckStep> CheckConnection(const base::Context& ctx, config::Config cfg) {
  cfg.normalize();
  // Whatever the settings already tell is said without a request.
  const auto problems = cfg.NormalizeAndListProblems(true);
  const auto proxyProblem = problemOf(problems, {"proxy_url"});
  const auto tokenProblem = proxyProblem ? proxyProblem : problemOf(problems, {"cf_api_token"});
  const auto zoneProblem = tokenProblem ? tokenProblem : problemOf(problems, {"zone_id"});
  std::vector<CheckStep> steps;
  auto client = NewCloudflareClient(cfg);

  bool tokenOk = false;
  size_t tokenStep = steps.size();
  if (tokenProblem) {
    steps.push_back(notRun("验证 API Token", *tokenProblem));
  } else if (!client) {
    steps.push_back(timed("验证 API Token", PassStage::Record, cfg, [&]() -> base::Result<std::string> { return base::Fail(client.error()); }));
  } else {
    steps.push_back(timed("验证 API Token", PassStage::Record, cfg, [&]() -> base::Result<std::string> {
      auto status = (*client)->VerifyToken(ctx);
      if (!status) return base::Fail(status.error());
      if (*status != "active") return base::Fail(fmt::format("Token 状态为 {}，不可用", *status));
      return std::string("Token 有效");
    }));
    tokenOk = steps.back().ok;
  }

  bool zoneOk = false;
  bool outsideZone = false;
  size_t zoneStep = steps.size();
  if (zoneProblem) {
    steps.push_back(notRun("读取 Zone", *zoneProblem));
  } else if (!tokenOk) {
    steps.push_back(notRun("读取 Zone", afterFailed(steps[tokenStep])));
  } else {
    steps.push_back(timed("读取 Zone", PassStage::Record, cfg, [&]() -> base::Result<std::string> {
      auto name = (*client)->ZoneName(ctx);
      if (!name) return base::Fail(name.error());
      if (!cfg.RecordName.empty() && !RecordNameInZone(RecordNameForDNS(cfg.RecordName), *name)) {
        outsideZone = true;
        return base::Fail(OutsideZoneError(cfg.RecordName, *name));
      }
      return fmt::format("Zone {}", *name);
    }, kNeedsZoneRead));
    zoneOk = steps.back().ok;
  }

  if (proxyProblem) {
    steps.push_back(notRun("获取公网 IP", *proxyProblem));
  } else {
    steps.push_back(timed("获取公网 IP", PassStage::Address, cfg, [&]() -> base::Result<std::string> {
      auto found = FindPublicIP(ctx, cfg);
      if (!found) return base::Fail(found.error());
      return fmt::format("{}（来自 {}）", found->address, found->source);
    }));
    // No IPv4 at all while the IPv6 sources answer: a line without public IPv4 (carrier NAT,
    // IPv6 only), which an AAAA record serves.
    if (!steps.back().ok && cfg.RecordType == "A" && !ctx.Err()) {
      config::Config v6 = cfg;
      v6.RecordType = "AAAA";
      if (auto found = FindPublicIP(ctx, v6)) {
        steps.back().hint = fmt::format(
            "没有取得公网 IPv4 地址，但本机的公网 IPv6 地址可用（{}）：如果运营商不提供公网 IPv4，请把记录类型改为 AAAA",
            found->address);
      }
    }
  }

  if (auto recordProblem = zoneProblem ? zoneProblem : problemOf(problems, {"record_name"})) {
    steps.push_back(notRun("读取 DNS 记录", *recordProblem));
  } else if (!tokenOk) {
    steps.push_back(notRun("读取 DNS 记录", afterFailed(steps[tokenStep])));
  } else if (!zoneOk && !outsideZone) {
    steps.push_back(notRun("读取 DNS 记录", afterFailed(steps[zoneStep])));
  } else {
    steps.push_back(timed("读取 DNS 记录", PassStage::Record, cfg, [&]() -> base::Result<std::string> {
      auto list = (*client)->ListDNSRecords(ctx, RecordNameForDNS(cfg.RecordName), cfg.RecordType);
      if (!list) return base::Fail(list.error());
      if (list->empty()) {
        // A pass never creates a record outside the zone: say so rather than promise it.
        if (outsideZone) {
          return base::Fail(base::Error(fmt::format("{} 记录 {} 尚不存在，且不在 Zone 之内，同步时不会创建",
                                                    cfg.RecordType, cfg.RecordName),
                                        base::ErrorKind::NameOutsideZone));
        }
        return fmt::format("{} 记录 {} 尚不存在，同步时将创建", cfg.RecordType, cfg.RecordName);
      }
      const DNSRecord& r = list->front();
      return fmt::format("{} {} = {}，TTL {}，{}", r.Type, r.Name, r.Content, r.TTL == 1 ? std::string("自动") : std::to_string(r.TTL),
                         r.Proxied ? "已代理" : "直连");
    }, kNeedsDnsEdit));
  }
  return steps;
}

}  // namespace orvane::service
