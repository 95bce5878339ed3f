#include "support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace qv::support {

namespace {
struct Pair {
  int down = -1;  // the client's side
  int up = -1;    // the upstream's side
};
}  // namespace

TcpProxy::TcpProxy(std::string upstream_host, int upstream_port)
    : host_(std::move(upstream_host)), upstream_port_(upstream_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("proxy: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
  ::close(listen_fd_);
}

void TcpProxy::Run() {
  std::vector<Pair> pairs;
  auto close_pair = [](Pair& p) {
    ::close(p.down);
    ::close(p.up);
    p.down = p.up = -1;
  };
  char buf[65536];
  while (true) {
    std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const bool frozen = frozen_.load();
    if (!frozen)
      for (auto& p : pairs) {
        fds.push_back({p.down, POLLIN, 0});
        fds.push_back({p.up, POLLIN, 0});
      }
    ::poll(fds.data(), fds.size(), 20);
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        int u = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(upstream_port_));
        ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
        if (::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          pairs.push_back({c, u});
        } else {
          ::close(u);
          ::close(c);
        }
      }
    }
    if (frozen) continue;
    for (size_t i = 0; i < pairs.size(); ++i) {
      auto& p = pairs[i];
      for (int dir = 0; dir < 2; ++dir) {
        const pollfd& f = fds[2 + i * 2 + dir];
        if (!(f.revents & (POLLIN | POLLHUP | POLLERR)) || p.down < 0) continue;
        const int from = dir == 0 ? p.down : p.up, to = dir == 0 ? p.up : p.down;
        ssize_t n = ::read(from, buf, sizeof buf);
        bool ok = n > 0;
        for (ssize_t off = 0; ok && off < n;) {
          ssize_t w = ::write(to, buf + off, n - off);
          if (w <= 0) ok = false;
          else off += w;
        }
        if (!ok) close_pair(p);
      }
    }
    std::erase_if(pairs, [](const Pair& p) { return p.down < 0; });
  }
  for (auto& p : pairs) close_pair(p);
}

}  // namespace qv::support
