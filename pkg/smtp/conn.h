#pragma once
// The byte stream under the SMTP client: a non-blocking TCP socket, optionally wrapped in TLS,
// where every call waits at most until its deadline or the context's end.
#include <chrono>
#include <string>
#include <string_view>

#include "pkg/context/context.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace qv::smtp {

class Conn {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit Conn(Context ctx) : ctx_(std::move(ctx)) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The earlier of now + timeout and the context's deadline (OutboundDeadline); throws the
  // context's error once it has ended.
  TimePoint DeadlineIn(std::chrono::milliseconds timeout) const;

  void Connect(const std::string& host, const std::string& port, TimePoint deadline);
  // Verifies the server certificate against ca_file (or the system store) and `host`.
  void StartTls(const std::string& host, const std::string& ca_file, TimePoint deadline);
  void Write(std::string_view data, TimePoint deadline);
  // One line without its CR LF; lines longer than max_len fail.
  std::string ReadLine(TimePoint deadline, size_t max_len = 4096);
  bool Tls() const { return ssl_ != nullptr; }
  void Close();

 private:
  // Waits for the socket; throws at the deadline (the context's error when it has ended).
  void Wait(short events, TimePoint deadline);
  size_t ReadSome(char* buf, size_t len, TimePoint deadline);

  Context ctx_;
  int fd_ = -1;
  SSL_CTX* ssl_ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string in_;  // bytes read beyond the last line
};

}  // namespace qv::smtp
