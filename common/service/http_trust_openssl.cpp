// Trust for libcurl over OpenSSL: one parsed store per process, shared by every connection.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "service/http_trust.h"

namespace orvane::service {

namespace {

// The trust store, parsed once per process for each place it is read from: $SSL_CERT_FILE
// and/or $SSL_CERT_DIR when set (they replace the system's store), else OpenSSL's default
// paths (the system bundle and hashed folder). Parsing the system bundle costs far more CPU
// than the two small requests of a pass, so it must not happen per request. Stores are
// reference-counted and read-only once built, so every connection may share one.
X509_STORE* trustStoreFor(const std::string& file, const std::string& dir) {
  static std::mutex mu;
  // Never destroyed: connections of threads still running at exit may hold a store.
  static auto* stores = new std::map<std::pair<std::string, std::string>, X509_STORE*>();
  std::lock_guard l(mu);
  auto& store = (*stores)[{file, dir}];
  if (!store) {
    store = X509_STORE_new();
    if (file.empty() && dir.empty()) {
      X509_STORE_set_default_paths(store);
    } else {
      if (!file.empty()) X509_STORE_load_file(store, file.c_str());
      if (!dir.empty()) X509_STORE_load_path(store, dir.c_str());
    }
    ERR_clear_error();  // a missing file or folder just leaves the store without it
  }
  return store;
}

CURLcode useSharedTrustStore(CURL*, void* sslCtx, void*) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), trustStoreFor(file ? file : "", dir ? dir : ""));
  return CURLE_OK;
}

}  // namespace

void ApplyTrustStore(CURL* e) {
  // The servers' certificates are checked against the process's one parsed trust store
  // (see trustStoreFor); libcurl loads nothing itself for them.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &useSharedTrustStore);
  // libcurl's own store cache, kept in a multi handle, would outlive a changed $SSL_CERT_*.
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  const char* certFile = std::getenv("SSL_CERT_FILE");
  const char* certDir = std::getenv("SSL_CERT_DIR");
  if ((certFile && *certFile) || (certDir && *certDir)) {
    // An https proxy's certificate: the named store replaces the built-in one (CAINFO
    // alone would add to CAPATH).
    bool file = certFile && *certFile;
    bool dir = certDir && *certDir;
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, file ? certFile : nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, dir ? certDir : nullptr);
  }
}

}  // namespace orvane::service
