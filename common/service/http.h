// Outbound HTTP: the one client factory, the shared request headers, and error texts made
// fit for log lines.
//
// Every client has the same connection and TLS settings (10 s to connect including the TLS
// handshake, 30 s keep-alive probes, HTTP/2 offered over TLS, at most 16 idle connections
// kept for up to 90 s, 1 s wait for an interim 100-continue, TLS 1.2 at the lowest,
// certificates checked against the system store or $SSL_CERT_FILE / $SSL_CERT_DIR) and the
// caller's limit for the whole request, body included.
//
// Proxy: the configured URL (http or https) for every request; when none is configured,
// HTTPS_PROXY / HTTP_PROXY / NO_PROXY from the environment (either letter case), never for
// loopback or "localhost".
//
// One engine per process: clients are cheap and made per pass, but what is costly to make
// outlives them all — the parsed trust store, DNS answers, TLS sessions and idle
// connections. libcurl's handles are not thread-safe, so the engine keeps these rules:
// - a multi handle (with its idle connections) serves one request at a time, on the
//   requesting thread; a request leases one from the engine and gives it back when it ends;
// - multi handles are kept per route, the exact proxy URL a request goes through (credentials
//   included; "" when direct), so a connection made through one proxy, or with one proxy
//   login, is never reused for another; at most four are kept idle, the oldest is closed;
// - DNS answers and TLS sessions are shared by every request through one share handle that
//   locks each kind of data; the trust store is parsed once and is read-only after.
// A client's body sinks run on the requesting thread.
//
// Redirects (at most ten) are followed hop by hop: a hop from https to anything but https is
// refused, the request's own check is asked for each hop, and the Authorization and Cookie
// headers are dropped when a hop leaves the scheme, host and port of the request. 303, and
// 301/302 after a POST, continue with a GET without a body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace orvane::service {

// Every response body is read through this cap; what lies beyond is not read.
inline constexpr size_t kBodyCap = 1048576;

using Headers = std::vector<std::pair<std::string, std::string>>;

// "User-Agent: Orvane Client/1.6.0" and "Accept: text/plain, application/json;q=0.9, */*;q=0.8".
Headers commonHeaders();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;   // exactly these are sent (with Host and Content-Length)
  std::string body;  // sent when not empty
  // Asked before each redirect is followed, with the address it leads to; an error ends the
  // request with it. (A redirect from https to anything but https is refused before this.)
  std::function<base::Result<>(std::string_view url)> checkRedirect;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // at most the cap
};

// A streamed response body.
struct BodySink {
  // Once, when the final response is in: its status and announced length (-1 when
  // unknown). An error stops the transfer and is returned as it is.
  std::function<base::Result<>(long status, int64_t contentLength)> onResponse;
  // Each piece of the body. false stops reading without an error; an error stops the
  // transfer and is returned as it is.
  std::function<base::Result<bool>(std::string_view)> onData;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends the request and reads the body through `bodyCap`. Transport errors read
  // `<Method> "<url>": <reason>`, with "context canceled" or "context deadline exceeded"
  // as the reason when the context ended the request.
  [[nodiscard]] base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req,
                                              size_t bodyCap = kBodyCap);
  [[nodiscard]] virtual base::Result<> Stream(const base::Context& ctx, const HttpRequest& req,
                                              const BodySink& sink) = 0;
};

// A new client; its requests use the process's engine. Fails only for a proxy URL that does not
// parse or whose scheme is neither http nor https.
[[nodiscard]] base::Result<std::unique_ptr<HttpClient>> newHTTPClient(
    std::string_view proxyUrl, std::chrono::milliseconds timeout);

// The host a request to `url` connects to, read as libcurl reads it: numeric IPv4 forms
// written out ("127.1" becomes "127.0.0.1"), IPv6 without brackets, lower case, without the
// trailing dot a resolver ignores. An error when libcurl would not take the address.
[[nodiscard]] base::Result<std::string> RequestHost(std::string_view url);

namespace detail {
// The proxy for one request ("" for a direct connection): the configured one, else the
// environment's unless the target is loopback or matched by NO_PROXY.
std::string ProxyFor(const std::string& configured, const std::string& targetUrl);
}  // namespace detail

// The error's text with secrets masked (secret::ScrubText); empty for no error.
std::string logErr(const std::optional<base::Error>& err);
inline std::string logErr(const base::Error& err) { return logErr(std::optional<base::Error>(err)); }

}  // namespace orvane::service
