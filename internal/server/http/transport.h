#pragma once
// The HTTP/1.1 transport: a few I/O threads, each with its own io_context; one acceptor hands
// connections to them round-robin. Beast and Asio stay inside transport.cpp.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::server::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RawRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  std::string remote_addr;  // "ip:port", IPv6 in brackets; an IPv4-mapped peer shown as IPv4
  std::chrono::steady_clock::time_point received;
};

// An open regular file, sent as a reply body from its start by the kernel (sendfile); the
// descriptor is closed with the last reference.
struct FileBody {
  explicit FileBody(int fd, std::size_t size) : fd(fd), size(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd;
  std::size_t size;
};

// The body is one of: body; shared (an immutable buffer several replies hold, e.g. a cached
// file); file. The transport writes the first that is set, in that order of precedence: file,
// shared, body.
struct RawResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::shared_ptr<const std::string> shared;
  std::shared_ptr<const FileBody> file;

  std::size_t BodySize() const { return file ? file->size : shared ? shared->size() : body.size(); }
  // The body held in memory (empty for a file).
  std::string_view BodyView() const { return file ? std::string_view() : shared ? std::string_view(*shared) : body; }
};

struct ConnectionLimits {
  using ms = std::chrono::milliseconds;
  ms first_byte_timeout = std::chrono::seconds(10);  // a new connection waiting for its first byte
  ms idle_timeout = std::chrono::seconds(30);        // a kept-alive connection waiting for its next request
  ms header_timeout = std::chrono::seconds(10);      // from the first byte of a request to the end of its header
  // The whole body, plus a second per whole 64 KiB of it (large uploads on slow links).
  ms body_timeout = std::chrono::seconds(15);
  ms write_timeout = std::chrono::seconds(30);   // writing one reply that does not fit the socket buffer
  // Open connections at most; at the cap the listener stops accepting until one closes. 0: none.
  std::size_t max_connections = 0;
  // Open connections of one client address (an IPv6 peer counts by its /64); a connection beyond
  // it is closed at once, so one address never holds the listener's slots. 0: none.
  std::size_t max_per_address = 0;
};

struct TransportOptions {
  std::string network = "tcp";  // "tcp" (dual stack when the host is empty), "tcp4", "tcp6"
  std::string addr = ":0";
  int io_threads = 2;
  std::size_t header_limit = 64 * 1024;
  std::size_t body_limit = 16 * 1024 * 1024;
  // A larger (or smaller) limit for some targets, e.g. package uploads; 0 keeps body_limit.
  std::function<std::size_t(std::string_view method, std::string_view target)> body_limit_for;
  ConnectionLimits limits;
  // The pause after a failed accept (out of descriptors, of buffers) before accepting again.
  std::chrono::milliseconds accept_retry{100};
};

class Transport {
 public:
  // Called exactly once per reply; thread-safe (the write is posted to the connection's thread).
  using Respond = std::function<void(RawResponse)>;
  // Runs on the connection's I/O thread; must call respond once, there or later from any thread.
  using Handler = std::function<void(RawRequest, Respond)>;

  Transport(TransportOptions opts, Handler handler);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Binds and listens; throws std::runtime_error (address in use, bad address). Idempotent.
  void Open();
  bool IsOpen() const;
  // "host:port" of the bound socket ("[::]:8000", "127.0.0.1:41234").
  std::string Address() const;
  int Port() const;

  // Serves until Stop; opens first when needed. Returns once stopped.
  void Run();
  // Stops accepting, lets requests in progress finish until `deadline`, then closes every
  // connection and joins the I/O threads. True when every request finished in time.
  bool Stop(std::chrono::steady_clock::time_point deadline);

  // Requests read and not yet answered.
  std::size_t InFlight() const;
  // Connections accepted and not yet closed.
  std::size_t Connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::server::http
