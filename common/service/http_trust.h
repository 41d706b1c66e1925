// Where the HTTP engine's certificate checks get their trust: one implementation per TLS
// library that libcurl is built with. With OpenSSL, $SSL_CERT_FILE (and $SSL_CERT_DIR),
// when set, replaces the system's store, for the servers and for an https proxy alike; with
// Schannel the shipped program trusts the Windows store alone, and only the tests' build
// reads $SSL_CERT_FILE (the objects orvane_trust_windows_store and orvane_trust_test_ca).
#pragma once

#include <curl/curl.h>

namespace orvane::service {

// Sets the trust options of one easy handle.
void ApplyTrustStore(CURL* e);

}  // namespace orvane::service
