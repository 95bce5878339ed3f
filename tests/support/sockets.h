#pragma once
// Plain TCP connections for tests that talk to a listener below HTTP: from a chosen loopback
// address, with raw bytes.
#include <chrono>
#include <string>
#include <string_view>

namespace qv::support {

// A blocking TCP connection to 127.0.0.1:port from the loopback address `from`, `wait` for each
// send and receive, a small receive buffer when `rcvbuf` is given (a client that reads little);
// -1 on failure.
int ConnectFrom(const std::string& from, int port, std::chrono::seconds wait = std::chrono::seconds(5), int rcvbuf = 0);

// Sends all of `data`; false when the peer stopped taking it.
bool SendAll(int fd, std::string_view data);

// What the server sends until it closes (or the socket's receive timeout passes).
std::string ReadToEnd(int fd);

}  // namespace qv::support
