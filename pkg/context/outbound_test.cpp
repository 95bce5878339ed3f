/*
 * Runs the timeout rules against real loopback sockets. SilentPeer lets the kernel finish the
 * handshake and sends nothing, so a wait on it ends by a time limit or an ended context.
 * AwaitReply plays the client and turns the outcome into a short text, which the tests compare to
 * tell a step's timeout from the context's end.
 */
#include "pkg/context/outbound.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// A loopback port whose kernel completes the handshake while nobody ever accepts or writes.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is 0, so bind picks a free one and getsockname writes it back into a for Port
    // and Dial.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listen");
    addr_ = a;
  }
  ~SilentPeer() { ::close(fd_); }
  int Port() const { return ntohs(addr_.sin_port); }
  int Dial() const {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) throw std::runtime_error("connect");
    return c;
  }

 private:
  int fd_;
  sockaddr_in addr_{};
};

// One outbound step as a client makes it: wait for the peer's reply within the step's deadline.
std::string AwaitReply(const Context& ctx, int fd, std::chrono::milliseconds step) {
  try {
    auto deadline = OutboundDeadline(ctx, step);
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Context::Clock::now());
      // Rounded up above, so 0 is reached no sooner than the deadline itself. ThrowIfDone then
      // decides whose limit it was: it throws if the context has ended, else the step's own time
      // ran out.
      if (left <= 0ms) {
        ctx.ThrowIfDone();
        return "i/o timeout";
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) return "answered";
    }
  } catch (const PlainError& e) {
    // Context errors carry a name and are reported by it; a failed dial has none, so its message
    // is compared.
    return e.name().empty() ? e.what() : std::string(e.name());
  }
}

// The limit that should not matter is set to 1 h, so waiting for the wrong one would break the 10
// s bound. The detached case drops a deadline that has passed, which leaves the step's 200 ms.
TEST(Outbound, AStepEndsAtTheEarlierOfItsTimeoutAndTheDeadline) {
  SilentPeer peer;
  auto cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  struct Case {
    const char* name;
    Context ctx;
    std::chrono::milliseconds step;
    const char* want;
  } cases[] = {
      {"deadline first", Context::Background().WithTimeout(200ms), 1h, "ContextDeadlineExceeded"},
      {"step first", Context::Background().WithTimeout(1h), 200ms, "i/o timeout"},
      {"no deadline", Context::Background(), 200ms, "i/o timeout"},
      {"deadline passed", Context::Background().WithTimeout(0ms), 1h, "ContextDeadlineExceeded"},
      {"canceled", cancelled, 1h, "ContextCanceled"},
      {"detached from a passed deadline", Context::Background().WithTimeout(0ms).Detached(), 200ms, "i/o timeout"},
  };
  for (auto& c : cases) {
    int fd = peer.Dial();
    auto start = Context::Clock::now();
    EXPECT_EQ(AwaitReply(c.ctx, fd, c.step), c.want) << c.name;
    EXPECT_LT(Context::Clock::now() - start, 10s) << c.name << ": the peer never answers";
    ::close(fd);
  }
}

TEST(Outbound, DialTcp) {
  SilentPeer peer;
  int fd = DialTcp(Context::Background().WithTimeout(5s), "127.0.0.1", std::to_string(peer.Port()), 5s);
  EXPECT_GE(fd, 0);
  // The dial's 5 s limits do not stay with the socket; this wait ends by its own context after 100
  // ms.
  EXPECT_EQ(AwaitReply(Context::Background().WithTimeout(100ms), fd, 1h), "ContextDeadlineExceeded");
  ::close(fd);

  int closed_port;
  {
    // Opened and closed again to learn a port that nobody listens on, so the kernel refuses the
    // connection.
    SilentPeer gone;
    closed_port = gone.Port();
  }
  auto error = [](const Context& ctx, const std::string& host, int port) -> std::string {
    try {
      ::close(DialTcp(ctx, host, std::to_string(port), 5s));
      return "connected";
    } catch (const PlainError& e) {
      return e.name().empty() ? e.what() : std::string(e.name());
    }
  };
  EXPECT_EQ(error(Context::Background(), "127.0.0.1", closed_port),
            "dial tcp 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused");
  // The peer would answer, but OutboundDeadline throws before a socket is opened.
  EXPECT_EQ(error(Context::Background().WithTimeout(0ms), "127.0.0.1", peer.Port()), "ContextDeadlineExceeded");
}

TEST(Outbound, TimeoutForClientsThatTakeOne) {
  EXPECT_EQ(OutboundTimeout(Context::Background(), 1500ms), 1500ms);
  auto t = OutboundTimeout(Context::Background().WithTimeout(10s), 1h);
  EXPECT_GE(t, 1ms);
  EXPECT_LE(t, 10s);
  EXPECT_EQ(OutboundTimeout(Context::Background(), 0ms), 1ms) << "0 means no timeout to libcurl";
  // An ended context is an error here, not a timeout of 1 ms.
  EXPECT_THROW(OutboundTimeout(Context::Background().WithTimeout(0ms), 1h), PlainError);
}

}  // namespace
}  // namespace qv
