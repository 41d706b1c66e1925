// Secrets in failure texts: whatever a webhook or proxy address looks like, a token, key or
// password placed in it is among the settings' secret values, and a failure text quoting it
// is shown without it.
#include <algorithm>
#include <string>

#include "config/config.h"
#include "fuzz/fuzz_env.h"
#include "service/explain.h"

using namespace orvane;

namespace {
// A secret-like text from the input: URL-safe characters only, so the address stays one.
std::string secretFrom(std::string_view text) {
  std::string s;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') s += c;
  }
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  size_t cut = text.find('\n');
  std::string_view around = text.substr(0, cut);
  std::string secret = secretFrom(cut == std::string_view::npos ? "" : text.substr(cut + 1));
  if (secret.size() < 12) return 0;  // shorter values are not masked by design

  config::Config c = config::Default();
  c.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=" + secret + "&x=" + secretFrom(around);
  c.WecomWebhook = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=" + secret;
  c.ProxyURL = "http://user:" + secret + "@127.0.0.1:8080";
  auto values = config::SecretValues(c);
  if (std::find(values.begin(), values.end(), secret) == values.end()) fuzz::Violated("a placed secret was not extracted");

  const std::string failures[] = {
      std::string(around) + secret,
      secret + std::string(around),
      "Post \"" + c.DingtalkWebhook + "\": " + std::string(around),
      std::string(around) + " proxy " + c.ProxyURL + " refused",
  };
  for (const auto& f : failures) {
    if (service::Redacted(f, c).find(secret) != std::string::npos) fuzz::Violated("a secret reached the shown text");
  }
  return 0;
}
