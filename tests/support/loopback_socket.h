// TCP on 127.0.0.1 for the test servers: the same few calls over BSD sockets and Winsock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::testing {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1 at `*port` (0: any free port, written back).
Socket ListenOnLoopback(int* port);
Socket AcceptConnection(Socket listener);
Socket ConnectToLoopback(int port);
bool SendAll(Socket s, std::string_view data);
// Bytes received, 0 at the end of the stream, negative on an error.
long ReceiveSome(Socket s, char* buffer, std::size_t size);
// Waits until one of `sockets` can be read (or has ended) and marks those in `readable`;
// false on timeout or error.
bool WaitReadable(const Socket* sockets, bool* readable, int count, int timeoutMs);
void ShutdownBoth(Socket s);
void CloseSocket(Socket s);

}  // namespace orvane::testing
