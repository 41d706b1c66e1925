/*
 * Builds one Markdown notice and posts it to each chat robot whose webhook the settings fill in,
 * either for a changed address or as a test. What differs between robots sits in one table, and
 * both senders walk it in order. For each entry sendTo builds the payload, signs it if a secret is
 * set, and hands it to postWebhook, which makes the HTTP call and passes a 200 answer back to be
 * judged. Signing has to come before the post is serialised, since it changes either the address
 * or the body. A failure at one robot never keeps the next from being tried.
 */
#include "service/notify.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/base64.h"
#include "base/product.h"
#include "base/url.h"
#include "crypto/crypto.h"
#include "secret/mask.h"
#include "secret/scrub.h"
#include "service/explain.h"
#include "service/http.h"

namespace orvane::service {

namespace {

constexpr auto kPostTimeout = std::chrono::seconds(10);
// In bytes; a longer error body is cut here before it goes into the error text.
constexpr size_t kErrorBodyCut = 200;
constexpr const char* kTitle = "Orvane 公网IP变更通知";

// A robot's refusal as its answer says it: the code and its message.
struct Refusal {
  int64_t code = 0;
  std::string message;
};

// DingTalk and WeCom answer {"errcode": n, "errmsg": "..."}, Feishu {"code": n, "msg": "..."};
// an answer that does not read so is no refusal.
std::optional<Refusal> refusalIn(std::string_view body, const char* codeKey, const char* messageKey) {
  auto v = json::Parse(body);
  if (!v) return std::nullopt;
  Refusal r;
  // Finish fails when the members do not read as asked, and the partly filled `r` is then dropped.
  if (!json::ObjectReader(*v).Read(codeKey, r.code).Read(messageKey, r.message).Finish()) return std::nullopt;
  // Code 0 is the robots' success answer: {"errcode": 0, "errmsg": "ok"} gives no refusal, while
  // code 7 would give one.
  if (r.code == 0) return std::nullopt;
  return r;
}

// A post about to go out: where to, and what.
struct Post {
  std::string url;
  json::Value payload;
};
using Clock = std::chrono::system_clock;

// DingTalk signs its address, Feishu its body.
base::Result<> signDingtalk(Post& post, const std::string& secret, Clock::time_point now) {
  // DingTalk's timestamp is in milliseconds, Feishu's in seconds.
  auto url = dingtalkSignedUrl(post.url, secret,
                               std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  if (!url) return base::Fail(url.error());
  post.url = std::move(*url);
  return {};
}
// The cast drops the fraction: 1700000000123 ms since the epoch is signed as 1700000000.
base::Result<> signFeishu(Post& post, const std::string& secret, Clock::time_point now) {
  return feishuSign(post.payload, secret, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

// What the shared sending code needs to know about one robot. `secret` and `sign` are set together
// or both null, because sendTo tests only `secret` before it calls `sign`.
struct Robot {
  const char* id;
  const char* name;
  std::string config::Config::*webhook;
  json::Value (*payload)(const std::string& markdown);
  std::string config::Config::*secret;  // with `sign`; nullptr: the robot signs nothing
  base::Result<> (*sign)(Post&, const std::string& secret, Clock::time_point now);
  const char* codeKey;
  const char* messageKey;
};
// The order is the sending order, and the RespOK functions pick their entry by index (0, 1, 2), so
// a new robot belongs at the end unless those are changed too.
constexpr Robot kRobots[] = {
    {"dingtalk", "钉钉", &config::Config::DingtalkWebhook, dingtalkPayload, &config::Config::DingtalkSecret, signDingtalk,
     "errcode", "errmsg"},
    {"wecom", "企业微信", &config::Config::WecomWebhook, wecomPayload, nullptr, nullptr, "errcode", "errmsg"},
    {"feishu", "飞书", &config::Config::FeishuWebhook, feishuPayload, &config::Config::FeishuSecret, signFeishu, "code",
     "msg"},
};

// Turns a refusal into an error such as "errcode=7 errmsg=text". `refused` may be null; otherwise
// it is overwritten on each call, with nullopt when the robot accepted.
base::Result<> judged(const Robot& robot, std::string_view body, std::optional<Refusal>* refused) {
  auto r = refusalIn(body, robot.codeKey, robot.messageKey);
  if (refused) *refused = r;
  if (!r) return {};
  return base::Fail(fmt::format("{}={} {}={}", robot.codeKey, r->code, robot.messageKey, r->message));
}

// Posts `markdown` (its Feishu form for Feishu) to `robot`, signed when the settings hold its
// secret. `refused` receives the robot's refusal when it answered with one.
base::Result<> sendTo(const base::Context& ctx, const config::Config& cfg, const Robot& robot,
                      const std::string& markdown, std::optional<Refusal>* refused) {
  Post post{cfg.*robot.webhook, robot.payload(markdown)};
  // The null test must come first: reading the settings through a null member pointer is
  // undefined. An empty secret means the post goes out unsigned.
  if (robot.secret && !(cfg.*robot.secret).empty()) {
    if (auto s = robot.sign(post, cfg.*robot.secret, Clock::now()); !s) return s;
  }
  // The lambda may hold `robot` by reference because the check is called before postWebhook
  // returns. It runs only for a 200 answer, so after a transport error or another status `refused`
  // keeps what the caller put there.
  return postWebhook(ctx, cfg.ProxyURL, post.url, post.payload,
                     [&robot, refused](std::string_view body) { return judged(robot, body, refused); });
}

std::string testText(base::WallTime when) {
  return fmt::format("### Orvane 测试消息\n\n- 内容：这是一条测试消息，收到即说明机器人设置正确\n- 发送时间：{}\n- 版本：{}\n",
                     base::FormatLocalSeconds(when), base::kVersion);
}

}  // namespace

base::Result<> dingtalkRespOK(std::string_view body) { return judged(kRobots[0], body, nullptr); }
base::Result<> wecomRespOK(std::string_view body) { return judged(kRobots[1], body, nullptr); }
base::Result<> feishuRespOK(std::string_view body) { return judged(kRobots[2], body, nullptr); }

std::string notificationText(const std::string& recordName, const std::string& oldIP,
                             const std::string& newIP, base::WallTime when) {
  // An empty old address marks the first record and is shown as such instead of leaving a blank.
  return fmt::format(
      "### Orvane 公网 IP 变更通知\n\n- 域名：{}\n- 原 IP：{}\n- 新 IP：{}\n- 变更时间：{}\n- 版本：{}\n",
      recordName, oldIP.empty() ? std::string("（首次记录）") : oldIP, newIP,
      base::FormatLocalSeconds(when), base::kVersion);
}

json::Value dingtalkPayload(const std::string& text) {
  return json::Map({{"msgtype", "markdown"}, {"markdown", json::Map({{"title", kTitle}, {"text", text}})}});
}

json::Value wecomPayload(const std::string& text) {
  return json::Map({{"msgtype", "markdown"}, {"markdown", json::Map({{"content", text}})}});
}

// Walks the text line by line; lines with neither prefix, blank ones included, are dropped. "###
// T\n\n- a：1\n- b：2\n" gives title "T" and two content rows, "a：1" and "b：2". Without a heading
// the title stays kTitle.
json::Value feishuPayload(const std::string& markdownText) {
  // "### Title" becomes the post's title, each "- label：value" line a line of its own.
  std::string title = kTitle;
  json::Value lines = json::Value::array();
  size_t start = 0;
  while (start < markdownText.size()) {
    size_t end = markdownText.find('\n', start);
    std::string_view line = std::string_view(markdownText).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A last line without a newline moves `start` to the end of the text, which ends the loop.
    start = end == std::string::npos ? markdownText.size() : end + 1;
    if (line.starts_with("### ")) {
      title = std::string(line.substr(4));
    } else if (line.starts_with("- ")) {
      // Each row is itself an array of text pieces, here with a single piece.
      lines.push_back(json::Value::array({json::Map({{"tag", "text"}, {"text", std::string(line.substr(2))}})}));
    }
  }
  json::Value post = json::Map({{"title", title}, {"content", lines}});
  return json::Map({{"msg_type", "post"}, {"content", json::Map({{"post", json::Map({{"zh_cn", post}})}})}});
}

// The same timestamp text goes into the signed message and the query, so the two cannot differ.
base::Result<std::string> dingtalkSignedUrl(const std::string& webhook, const std::string& secret, int64_t unixMillis) {
  const std::string timestamp = std::to_string(unixMillis);
  auto mac = crypto::HmacSha256(secret, timestamp + "\n" + secret);
  if (!mac) return base::Fail(mac.error());
  // A webhook that already has a query, such as "...?token=x", is continued with "&"; one without
  // starts its query with "?".
  const char* joiner = webhook.find('?') == std::string::npos ? "?" : "&";
  // Base64 can contain "+", "/" and "=", which would be misread in a query unless escaped.
  return fmt::format("{}{}timestamp={}&sign={}", webhook, joiner, timestamp, base::QueryEscape(base::Base64Encode(*mac)));
}

// `payload` is changed only once the MAC has succeeded, so an error leaves it as it was.
base::Result<> feishuSign(json::Value& payload, const std::string& secret, int64_t unixSeconds) {
  const std::string timestamp = std::to_string(unixSeconds);
  auto mac = crypto::HmacSha256(timestamp + "\n" + secret, "");
  if (!mac) return base::Fail(mac.error());
  payload["timestamp"] = timestamp;
  payload["sign"] = base::Base64Encode(*mac);
  return {};
}

json::Value ToJson(const RobotOutcome& o) {
  return json::Map({{"robot", o.robot}, {"name", o.name}, {"ok", o.ok}, {"detail", o.detail}, {"hint", o.hint}});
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
  // A body of exactly 200 bytes stays whole; one of 201 becomes its first 200 and "...".
  if (text.size() > kErrorBodyCut) text = text.substr(0, kErrorBodyCut) + "...";
  return base::Fail(fmt::format("HTTP {}: {}", resp->status, text));
}

// The text is built at the first configured robot and reused for the rest, so with no webhook set
// nothing is formatted or sent.
void NotifyChange(const base::Context& ctx, const config::Config& cfg, const std::string& recordName,
                  const std::string& oldIP, const std::string& newIP, base::WallTime when) {
  std::string text;
  for (const Robot& robot : kRobots) {
    if ((cfg.*robot.webhook).empty()) continue;
    if (text.empty()) text = notificationText(recordName, oldIP, newIP, when);
    if (auto r = sendTo(ctx, cfg, robot, text, nullptr); r) {
      applog::Infof("{}变更通知已发送", robot.name);
    } else {
      applog::Errorf("{}通知发送失败: {}", robot.name, logErr(r.error()));
    }
  }
}

std::vector<RobotOutcome> SendTestMessage(const base::Context& ctx, const config::Config& cfg) {
  // The form's settings, not yet anyone's: their secrets are masked here, in the log too.
  const secret::SecretMask mask(config::SecretValues(cfg));
  // Declared after `mask`, so it is destroyed first, and it lasts until the function returns,
  // covering every log line of the loop.
  applog::MaskRegistration masked(mask);
  std::vector<RobotOutcome> outcomes;
  const std::string text = testText(std::chrono::system_clock::now());
  for (const Robot& robot : kRobots) {
    if ((cfg.*robot.webhook).empty()) continue;
    RobotOutcome o{robot.id, robot.name};
    // Fresh for each robot, so one robot's refusal cannot supply the hint for the next one's
    // failure.
    std::optional<Refusal> refused;
    auto sent = sendTo(ctx, cfg, robot, text, &refused);
    o.ok = sent.has_value();
    if (o.ok) {
      o.detail = "已发送";
      applog::Infof("{}测试消息已发送", robot.name);
    } else {
      // Scrubbed first, then masked with this form's own secrets; the log line below uses this
      // same text.
      o.detail = mask.Apply(secret::ScrubText(sent.error().message()));
      // A refusal means the robot was reached, so its code decides the hint; only without one does
      // the kind of error count. Other failures, such as an HTTP 500, leave the hint empty.
      if (refused) {
        o.hint = RobotRefusalHint(robot.id, refused->code);
      } else if (sent.error().Kind() == base::ErrorKind::ProxyUnreachable) {
        o.hint = HintFor(sent.error().Kind(), PassStage::Record, cfg);
      } else if (auto kind = sent.error().Kind();
                 kind == base::ErrorKind::Network || kind == base::ErrorKind::TimedOut || kind == base::ErrorKind::Tls) {
        o.hint = fmt::format("无法连接{}机器人：请检查网络连接或代理设置", robot.name);
      }
      applog::Warnf("{}测试消息发送失败: {}", robot.name, o.detail);
    }
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

}  // namespace orvane::service
