// The TLS half of the fake internet for the Windows tests, run on Linux beside wine.
//
// Inside wine the fake internet serves plain HTTP (a Windows build of the test server has
// no TLS library). Each FakeInternet there opens a control connection here and sends
// "LISTEN <its port>\n"; this program answers with a port of its own where it accepts TLS
// with the test certificate and relays the plain bytes to that port. The port closes when
// the control connection does.
//
//   tls_relay CERT KEY PORT_FILE    the control port is written to PORT_FILE
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback_socket.h"

using namespace orvane::testing;

namespace {

SSL_CTX* context = nullptr;

void relay(Socket client, int backendPort) {
  SSL* ssl = SSL_new(context);
  // Records that carry no data (a key update, say) must not block the other direction.
  SSL_clear_mode(ssl, SSL_MODE_AUTO_RETRY);
  SSL_set_fd(ssl, static_cast<int>(client));
  Socket backend = kNoSocket;
  if (SSL_accept(ssl) == 1) backend = ConnectToLoopback(backendPort);
  char buf[16384];
  const Socket ends[2] = {client, backend};
  while (backend != kNoSocket) {
    bool readable[2] = {false, false};
    if (SSL_pending(ssl) > 0) {
      readable[0] = true;
    } else if (!WaitReadable(ends, readable, 2, -1)) {
      break;
    }
    if (readable[0]) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) continue;
        break;
      }
      if (!SendAll(backend, std::string_view(buf, static_cast<size_t>(n)))) break;
    }
    if (readable[1]) {
      long n = ReceiveSome(backend, buf, sizeof buf);
      if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) != n) break;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  CloseSocket(backend);
  CloseSocket(client);
}

void serveControl(Socket control) {
  std::string line;
  char c;
  while (line.size() < 64 && ReceiveSome(control, &c, 1) == 1 && c != '\n') line += c;
  int backendPort = 0;
  if (std::sscanf(line.c_str(), "LISTEN %d", &backendPort) != 1) {
    CloseSocket(control);
    return;
  }
  int port = 0;
  Socket listener = ListenOnLoopback(&port);
  SendAll(control, std::to_string(port) + "\n");
  const Socket watched[2] = {control, listener};
  for (;;) {
    bool readable[2] = {false, false};
    if (!WaitReadable(watched, readable, 2, -1)) break;
    if (readable[0]) break;  // the FakeInternet is gone (nothing else is ever sent)
    Socket client = AcceptConnection(listener);
    if (client != kNoSocket) std::thread(relay, client, backendPort).detach();
  }
  CloseSocket(listener);
  CloseSocket(control);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tls_relay CERT KEY PORT_FILE\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  context = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  int port = 0;
  Socket listener = ListenOnLoopback(&port);
  if (listener == kNoSocket) {
    std::perror("tls_relay: listen");
    return 1;
  }
  std::ofstream(argv[3]) << port << "\n";
  for (;;) {
    bool ready = false;
    if (!WaitReadable(&listener, &ready, 1, -1)) continue;
    Socket control = AcceptConnection(listener);
    if (control != kNoSocket) std::thread(serveControl, control).detach();
  }
}
