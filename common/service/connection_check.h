// "测试连接": every step of a pass with the settings as given, writing nothing and notifying
// no one: the token (Cloudflare's token check), the zone (its name, and whether the record
// name lies inside it), the public address (and which source gave it), and the record (what
// it holds, or that a pass would create it). Same proxy and HTTP rules as a pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "config/config.h"

namespace orvane::service {

struct CheckStep {
  std::string name;    // "验证 API Token", "读取 Zone", "获取公网 IP", "读取 DNS 记录"
  bool ok = false;
  bool skipped = false;  // not run: an earlier step or a setting already tells it would fail
  int64_t millis = 0;  // how long the step took
  std::string detail;  // what it found, or why it did not run
  std::string reason;  // on failure: the error text, secrets masked
  std::string hint;    // on failure: a short hint, or ""
};

// The steps in order. The settings are checked first, with no request: a step whose setting
// has a problem, or whose earlier step failed, is skipped and says why. A record that does
// not exist outside the zone is a failed step: a pass would refuse to create it. The
// context cancels whatever step is under way.
std::vector<CheckStep> CheckConnection(const base::Context& ctx, config::Config cfg);

json::Value ToJson(const CheckStep& s);

}  // namespace orvane::service
