// Trust for libcurl over Schannel: the Windows certificate store. Only the tests' build
// (ORVANE_TRUST_SSL_CERT_FILE) lets $SSL_CERT_FILE name a PEM bundle to use instead (the
// tests' own CA): the shipped program must not follow a variable that other software sets
// machine-wide.
#include <cstdlib>

#include "service/http_trust.h"

namespace orvane::service {

void ApplyTrustStore(CURL* e) {
#ifdef ORVANE_TRUST_SSL_CERT_FILE
  const char* certFile = std::getenv("SSL_CERT_FILE");
  if (!certFile || !*certFile) certFile = nullptr;
#else
  const char* certFile = nullptr;
#endif
  curl_easy_setopt(e, CURLOPT_CAINFO, certFile);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, certFile);
  // A revocation server that cannot be reached (offline, or blocked by a proxy) must not
  // stop every update; a certificate known to be revoked still fails.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace orvane::service
