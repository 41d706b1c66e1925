// Where the HTTP engine's certificate checks get their trust: one implementation per TLS
// library that libcurl is built with. $SSL_CERT_FILE (and $SSL_CERT_DIR where the library
// reads folders), when set, replaces the system's store, for the servers and for an https
// proxy alike.
#pragma once

#include <curl/curl.h>

namespace orvane::service {

// Sets the trust options of one easy handle.
void ApplyTrustStore(CURL* e);

}  // namespace orvane::service
