/*
 * Carries SMTP bytes over a non-blocking socket, first plain and, after StartTls, through OpenSSL
 * on the same descriptor. Reads and writes try the operation first and call Wait only when the
 * socket or OpenSSL asks for it, then try again, so one absolute deadline covers the retries.
 * ReadLine keeps surplus bytes in in_ for the next line, and StartTls insists that this buffer is
 * empty. Connect must come before the other I/O calls, and Close releases everything and may be
 * repeated.
 */
#include "pkg/smtp/conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pkg/context/blocking.h"
#include "pkg/context/outbound.h"
#include "pkg/smtp/error.h"

namespace qv::smtp {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// OpenSSL writes to the socket with write(2): a peer that has gone away must give EPIPE here, not
// end the process. The SIGPIPE raised on this thread is blocked and then consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    // Blocked before looking at what is pending, so that a SIGPIPE from the guarded call stays
    // pending on this thread until the destructor takes it.
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending before the guarded call is not ours, and the destructor leaves it
    // for its owner.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        // The zero timeout makes this return at once. It must run before the old mask is restored,
        // or the pending signal would be delivered at that moment and by default end the process.
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
};

// Empties this thread's OpenSSL error queue into one text, oldest first and joined with "; ". The
// result is empty when nothing is queued.
std::string SslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

bool IsIpLiteral(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

Conn::~Conn() { Close(); }

Conn::TimePoint Conn::DeadlineIn(milliseconds timeout) const { return OutboundDeadline(ctx_, timeout); }

// The context is checked before each poll, so a cancelled one is reported as such and not as a
// timeout. Returning means only that poll reported something, which can be an error or hang-up;
// the caller's next read or write finds out which.
void Conn::Wait(short events, TimePoint deadline) {
  BlockingScope waiting;
  for (;;) {
    ctx_.ThrowIfDone();
    // Recomputed on every round, so slices and interrupted polls use up the same deadline and do
    // not extend it.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left <= milliseconds::zero()) {
      ctx_.ThrowIfDone();
      throw SmtpError("smtp: i/o timeout");
    }
    // Short slices so that a cancelled context is noticed.
    int slice = static_cast<int>(std::min<int64_t>(left.count() + 1, 250));
    pollfd p{fd_, events, 0};
    int rc = ::poll(&p, 1, slice);
    if (rc > 0) return;
    if (rc < 0 && errno != EINTR) throw SmtpError(fmt::format("smtp: poll: {}", std::strerror(errno)));
  }
}

void Conn::Connect(const std::string& host, const std::string& port, TimePoint deadline) {
  // Rounded up so that a last fraction of a millisecond does not become zero; a deadline already
  // past is raised to zero below. Only DialError is turned into SmtpError, other exceptions pass
  // through as they are.
  auto own = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now());
  BlockingScope waiting;
  try {
    fd_ = DialTcp(ctx_, host, port, std::max(own, milliseconds(0)));
  } catch (const DialError& e) {
    throw SmtpError(fmt::format("smtp: {}", e.what()));
  }
}

void Conn::StartTls(const std::string& host, const std::string& ca_file, TimePoint deadline) {
  // Plain bytes that arrived after the STARTTLS reply would be taken as if they came over TLS.
  if (!in_.empty()) throw SmtpError("smtp: unexpected data from the server before TLS");
  // SSL_get_error also looks at the thread's error queue, so entries left by earlier work could
  // make a mere "want read" look like a failure.
  ERR_clear_error();
  ssl_ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ssl_ctx_) throw SmtpError("smtp: tls: " + SslErrors());
  SSL_CTX_set_min_proto_version(ssl_ctx_, TLS1_2_VERSION);
  // With SSL_VERIFY_PEER and no callback, a certificate that does not verify ends the handshake.
  SSL_CTX_set_verify(ssl_ctx_, SSL_VERIFY_PEER, nullptr);
  bool loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ssl_ctx_) == 1
                                : SSL_CTX_load_verify_locations(ssl_ctx_, ca_file.c_str(), nullptr) == 1;
  if (!loaded) throw SmtpError(fmt::format("smtp: tls: loading CA certificates {}: {}", ca_file, SslErrors()));
  ssl_ = SSL_new(ssl_ctx_);
  if (!ssl_) throw SmtpError("smtp: tls: " + SslErrors());
  // The SSL object does not take over the descriptor; Close closes it separately.
  SSL_set_fd(ssl_, fd_);
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // host names only. A name is both sent as SNI and checked against the certificate.
  if (IsIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  for (;;) {
    int rc;
    {
      SigpipeGuard guard;
      rc = SSL_connect(ssl_);
    }
    if (rc == 1) return;
    int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ) {
      Wait(POLLIN, deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      Wait(POLLOUT, deadline);
    } else {
      // The verification result names the cause more exactly than the error queue, so it goes
      // first. The queue can be empty too, for instance when the peer just drops the connection,
      // hence the fallback text.
      long verify = SSL_get_verify_result(ssl_);
      std::string why = verify != X509_V_OK ? fmt::format("certificate verify failed: {}",
                                                          X509_verify_cert_error_string(verify))
                                            : SslErrors();
      if (why.empty()) why = "handshake failed";
      throw SmtpError(fmt::format("smtp: tls: {}", why));
    }
  }
}

// Returns only when all of data is handed over, else throws; some of it may have been sent by
// then. Empty data makes no call at all.
void Conn::Write(std::string_view data, TimePoint deadline) {
  while (!data.empty()) {
    ssize_t n;
    if (ssl_) {
      ERR_clear_error();
      int rc;
      {
        SigpipeGuard guard;
        // SSL_write takes an int, so a piece is at most 1 MiB. After a "want" result it must be
        // repeated with the same bytes, which holds because data advances only on success.
        rc = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      }
      if (rc <= 0) {
        int err = SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_WRITE) {
          Wait(POLLOUT, deadline);
          continue;
        }
        // TLS may need to read protocol records before it can go on writing, and ReadSome has the
        // reverse case.
        if (err == SSL_ERROR_WANT_READ) {
          Wait(POLLIN, deadline);
          continue;
        }
        throw SmtpError("smtp: write: " + (SslErrors().empty() ? std::string("connection closed") : SslErrors()));
      }
      n = rc;
    } else {
      // MSG_NOSIGNAL turns a vanished peer into EPIPE, so the plain path needs no SigpipeGuard.
      n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          Wait(POLLOUT, deadline);
          continue;
        }
        if (errno == EINTR) continue;
        throw SmtpError(fmt::format("smtp: write: {}", std::strerror(errno)));
      }
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Gives at least one byte or throws: the end of the stream is an exception, never a zero that
// ReadLine would have to handle.
size_t Conn::ReadSome(char* buf, size_t len, TimePoint deadline) {
  for (;;) {
    if (ssl_) {
      ERR_clear_error();
      int rc;
      {
        SigpipeGuard guard;
        rc = SSL_read(ssl_, buf, static_cast<int>(len));
      }
      if (rc > 0) return static_cast<size_t>(rc);
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ) {
        Wait(POLLIN, deadline);
        continue;
      }
      if (err == SSL_ERROR_WANT_WRITE) {
        Wait(POLLOUT, deadline);
        continue;
      }
      if (err == SSL_ERROR_ZERO_RETURN) throw SmtpError("smtp: connection closed by the server");
      throw SmtpError("smtp: read: " + (SslErrors().empty() ? std::string("connection closed") : SslErrors()));
    }
    ssize_t n = ::recv(fd_, buf, len, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) throw SmtpError("smtp: connection closed by the server");
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      Wait(POLLIN, deadline);
      continue;
    }
    if (errno != EINTR) throw SmtpError(fmt::format("smtp: read: {}", std::strerror(errno)));
  }
}

std::string Conn::ReadLine(TimePoint deadline, size_t max_len) {
  size_t scanned = 0;
  for (;;) {
    // Starts where the last search ended, so a line arriving in many small reads is not searched
    // from its beginning each time. With "250 ok\r\n354" buffered, "250 ok" is returned and "354"
    // stays for the next call. A bare LF ends a line too.
    size_t nl = in_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = in_.substr(0, nl);
      in_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Keeps a server that never sends a newline from growing the buffer without end.
    if (in_.size() > max_len) throw SmtpError("smtp: reply line too long");
    scanned = in_.size();
    char buf[4096];
    size_t n = ReadSome(buf, sizeof buf, deadline);
    in_.append(buf, n);
  }
}

// Frees the TLS state without sending a TLS close message. Each handle is reset after release, so
// the destructor can follow an explicit Close.
void Conn::Close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_ctx_) {
    SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Leftover bytes belong to the old connection and must not be read as replies on a new one.
  in_.clear();
}

}  // namespace qv::smtp
