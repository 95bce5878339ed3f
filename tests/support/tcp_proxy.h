#pragma once
// A loopback TCP relay to one upstream address that a test can freeze: while frozen it neither
// reads nor writes, so both ends see a peer that hangs with its connections open (a stopped
// broker), without touching the shared server behind it.
#include <atomic>
#include <string>
#include <thread>

namespace qv::support {

class TcpProxy {
 public:
  TcpProxy(std::string upstream_host, int upstream_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  void Freeze(bool frozen) { frozen_ = frozen; }

 private:
  void Run();

  std::string host_;
  int upstream_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_fd_ = -1;
  std::atomic<bool> frozen_{false};
  std::thread thread_;
};

}  // namespace qv::support
