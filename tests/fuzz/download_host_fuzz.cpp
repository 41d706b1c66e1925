// The installer address check against what libcurl and a resolver make of the host: an
// address the check accepts is never one that reads as loopback, private, link-local or
// unspecified, nor a local host name.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/ip.h"
#include "base/text.h"
#include "fuzz/fuzz_env.h"
#include "service/update.h"

using namespace orvane;

namespace {
// libcurl's own reading of the host, and glibc's inet_aton as the resolver's.
std::optional<std::string> curlHost(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string h = base::ToLowerASCII(host);
  curl_free(host);
  return h;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  for (const std::string& url : {std::string(text), "https://" + std::string(text) + "/setup.exe"}) {
    if (!service::validateDownloadURL(url)) continue;
    auto host = curlHost(url);
    if (!host) continue;  // libcurl would not fetch it at all
    std::string h = *host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    while (!h.empty() && h.back() == '.') h.pop_back();
    std::optional<base::IPAddress> ip = base::ParseIP(h);
    in_addr legacy{};
    if (!ip && ::inet_aton(h.c_str(), &legacy) == 1) ip = base::ParseIPv4(::inet_ntoa(legacy));
    if (ip && (ip->IsLoopback() || ip->IsPrivate() || ip->IsLinkLocalUnicast() || ip->IsUnspecified())) {
      fuzz::Violated("an internal address passed the check");
    }
    if (h == "localhost" || h.ends_with(".localhost")) fuzz::Violated("a local host name passed the check");
  }
  return 0;
}
