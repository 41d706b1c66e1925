// NO_PROXY matching: the first line is NO_PROXY, the second the target host. Whatever they
// hold, a request goes direct or through the environment's proxy, never elsewhere; loopback
// is never proxied; "*" and the host itself as an entry always bypass.
#include <cstdlib>
#include <string>

#include "base/ip.h"
#include "base/text.h"
#include "base/url.h"
#include "fuzz/fuzz_env.h"
#include "service/http.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::ScratchHome();
  const std::string proxy = "http://127.0.0.1:9";
  std::string_view text = fuzz::AsText(data, size);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string noProxy(text.substr(0, nl));
  std::string host(text.substr(nl + 1));
  // A host name or IPv4 address, with or without a port: what a request's URL can carry.
  size_t colon = host.find(':');
  std::string_view hostPart = std::string_view(host).substr(0, colon);
  std::string_view portPart = colon == std::string::npos ? "" : std::string_view(host).substr(colon + 1);
  if (noProxy.find('\0') != std::string::npos || hostPart.empty() ||
      hostPart.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != std::string::npos ||
      (colon != std::string::npos && (portPart.empty() || portPart.size() > 5 ||
                                      portPart.find_first_not_of("0123456789") != std::string::npos))) {
    return 0;
  }
  std::string url = "https://" + host + "/";
  auto route = [&](const std::string& np) {
    ::setenv("NO_PROXY", np.c_str(), 1);
    return service::detail::ProxyFor("", url);
  };
  std::string got = route(noProxy);
  if (got != "" && got != proxy) fuzz::Violated("a route other than direct or the environment's proxy");
  std::string name = base::ToLowerASCII(hostPart);
  auto ip = base::ParseIP(name);
  if ((name == "localhost" || (ip && ip->IsLoopback())) && got != "") fuzz::Violated("loopback was proxied");
  if (route("*") != "") fuzz::Violated("\"*\" did not bypass");
  if (!name.empty() && name.find(',') == std::string::npos && route(noProxy + "," + name) != "") {
    fuzz::Violated("the host itself as an entry did not bypass");
  }
  ::unsetenv("NO_PROXY");
  if (!(name == "localhost" || (ip && ip->IsLoopback())) && route("") != proxy && base::ParseUrl(url)) {
    fuzz::Violated("an empty NO_PROXY bypassed the proxy");
  }
  return 0;
}
