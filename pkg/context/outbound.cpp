/*
 * Bounds outbound connections by the step's own timeout and the context's deadline.
 * OutboundDeadline fixes one end time at the start, and DialTcp spends it on the name look-up and
 * the addresses it tries, so several slow addresses share one allowance. Waits run in slices of at
 * most 250 ms with CheckDeadline between them, which is how a cancel from another thread is seen.
 * A failed address has its socket closed before the next is tried; the caller owns the socket that
 * is returned.
 */
#include "pkg/context/outbound.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

namespace {

using std::chrono::milliseconds;

// Waits are cut in slices so that a cancelled context is noticed.
constexpr milliseconds kSlice{250};

// Throws the context's error, or the dial's timeout, once the deadline has passed.
void CheckDeadline(const Context& ctx, Context::TimePoint deadline, const std::string& what) {
  // Asked first, so an ended context gives its own error even when the step's time is up as well.
  ctx.ThrowIfDone();
  if (Context::Clock::now() >= deadline) throw DialError(what + ": i/o timeout");
}

using AddrList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

bool IsIpLiteral(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

AddrList Resolve(const Context& ctx, const std::string& host, const std::string& port, Context::TimePoint deadline,
                 const std::string& what) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (host.empty() || IsIpLiteral(host)) {
    // A literal or empty host needs no resolver, so it is handled on this thread; AI_NUMERICHOST
    // rules out a network look-up.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rc != 0)
      throw DialError(what + ": " + gai_strerror(rc));
    return AddrList(res, ::freeaddrinfo);
  }
  // getaddrinfo has no timeout and may hang on a resolver that does not answer: it runs on a
  // thread of its own, left to finish alone when the deadline comes first.
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    AddrList res{nullptr, ::freeaddrinfo};
  };
  // Shared by both threads, so the look-up can still store its result after the waiting side has
  // thrown and gone.
  auto l = std::make_shared<Lookup>();
  std::thread([l, host, port, hints] {
    addrinfo* r = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &r);
    std::lock_guard lock(l->mu);
    l->rc = rc;
    l->res.reset(r);
    l->done = true;
    l->cv.notify_all();
  }).detach();
  std::unique_lock lock(l->mu);
  while (!l->done) {
    CheckDeadline(ctx, deadline, what);
    // Wakes at the end time, after a slice or on the notify, whichever is first; the loop tests
    // done again, which also covers spurious wake-ups.
    l->cv.wait_until(lock, std::min(deadline, Context::Clock::now() + kSlice));
  }
  if (l->rc != 0) throw DialError(what + ": " + gai_strerror(l->rc));
  return std::move(l->res);
}

}  // namespace

Context::TimePoint OutboundDeadline(const Context& ctx, milliseconds own) {
  ctx.ThrowIfDone();
  Context::TimePoint d = Context::Clock::now() + std::max(own, milliseconds(0));
  if (auto cd = ctx.Deadline()) d = std::min(d, *cd);
  return d;
}

milliseconds OutboundTimeout(const Context& ctx, milliseconds own) {
  const Context::TimePoint deadline = OutboundDeadline(ctx, own);
  // Rounded up, so 1499.99 ms left of 1500 still gives 1500.
  auto left = std::min(own, std::chrono::ceil<milliseconds>(deadline - Context::Clock::now()));
  return std::max(left, milliseconds(1));
}

int DialTcp(const Context& ctx, const std::string& host, const std::string& port, milliseconds own) {
  const Context::TimePoint deadline = OutboundDeadline(ctx, own);
  const std::string what = "dial tcp " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  AddrList addrs = Resolve(ctx, host, port, deadline, what);
  std::string last_error = "no address";
  for (addrinfo* ai = addrs.get(); ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    try {
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) throw DialError(what + ": " + std::strerror(errno));
        for (;;) {
          CheckDeadline(ctx, deadline, what);
          auto left = std::chrono::ceil<milliseconds>(deadline - Context::Clock::now());
          pollfd p{fd, POLLOUT, 0};
          // With 3000 ms left this polls for 250, and 0.4 ms is rounded up to 1; a 0 here would
          // make the loop spin.
          int rc = ::poll(&p, 1, static_cast<int>(std::clamp(left, milliseconds(1), kSlice).count()));
          if (rc > 0) break;
          if (rc < 0 && errno != EINTR) throw DialError(what + ": " + std::strerror(errno));
        }
        // poll also returns for a connect that failed; SO_ERROR tells which it was.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) throw DialError(what + ": " + std::strerror(err));
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    } catch (const DialError& e) {
      ::close(fd);
      last_error = e.what();
      // A timeout or a refusal of the last address is the answer; otherwise try the next.
      if (Context::Clock::now() >= deadline) throw;
    } catch (...) {
      ::close(fd);
      // The context's own error lands here, as it is a PlainError but no DialError: no further
      // address is tried.
      throw;
    }
  }
  // Texts taken from a DialError already start with the prefix; a socket() failure left the bare
  // reason.
  if (last_error.rfind(what, 0) == 0) throw DialError(last_error);
  throw DialError(what + ": " + last_error);
}

}  // namespace qv
