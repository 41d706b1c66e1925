// Trust for libcurl over Schannel: the Windows certificate store, unless $SSL_CERT_FILE
// names a PEM bundle to use instead (the tests' own CA).
#include <cstdlib>

#include "service/http_trust.h"

namespace orvane::service {

void ApplyTrustStore(CURL* e) {
  const char* certFile = std::getenv("SSL_CERT_FILE");
  bool file = certFile && *certFile;
  curl_easy_setopt(e, CURLOPT_CAINFO, file ? certFile : nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, file ? certFile : nullptr);
  // A revocation server that cannot be reached (offline, or blocked by a proxy) must not
  // stop every update; a certificate known to be revoked still fails.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace orvane::service
