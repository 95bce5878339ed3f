#pragma once
// The HTTP/1.1 transport: a few I/O threads, each with its own io_context; one acceptor hands
// connections to them round-robin. Beast and Asio stay inside transport.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::server::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An open regular file: a reply body sent from its start by the kernel (sendfile), or a request
// body the transport wrote to an unnamed file. The descriptor is closed with the last reference.
struct FileBody {
  explicit FileBody(int fd, std::size_t size) : fd(fd), size(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd;
  std::size_t size;
};

struct RawRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  // The body instead, when the route has it spooled to a file (body is then empty).
  std::shared_ptr<FileBody> body_file;
  std::string remote_addr;  // "ip:port", IPv6 in brackets; an IPv4-mapped peer shown as IPv4
  std::chrono::steady_clock::time_point received;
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
  // Both waits above while the listener holds three quarters of max_connections or more.
  ms busy_idle_timeout = std::chrono::seconds(5);
  ms header_timeout = std::chrono::seconds(10);      // from the first byte of a request to the end of its header
  // A body ends its request when no byte of it came for this long, or when, this long after its
  // header, it averages less than body_min_rate bytes a second. Nothing is granted by its size.
  ms body_timeout = std::chrono::seconds(10);
  std::size_t body_min_rate = 4096;
  ms write_timeout = std::chrono::seconds(30);   // writing one reply that the client does not take
  // Open connections at most. At the cap a new connection is still accepted: one connection of the
  // address holding the most (at least two more than the newcomer's) is closed for it, an idle or
  // unfinished one first, never one whose request is being served; when there is none, the
  // newcomer is closed. 0: no cap.
  std::size_t max_connections = 0;
  // Open connections of one client address (an IPv6 peer counts by its /64); a connection beyond
  // it is closed at once, so one address never holds the listener's slots. A trusted proxy's
  // connections count against the client each request names. 0: none.
  std::size_t max_per_address = 0;
};

// What the transport learns from a request's header before it reads the body.
struct RequestHead {
  const RawRequest& request;  // everything but the body
  // Body bytes are still to come (the header did not arrive with the whole of it).
  bool body_pending = false;
  // The declared length; none for a chunked body.
  std::optional<std::uint64_t> content_length;
};

// What the transport does with the request.
struct HeadVerdict {
  std::size_t body_limit = 0;  // 0: the listener's body_limit
  // The body goes to an unnamed file under spool_dir (RawRequest::body_file), not to memory.
  bool spool = false;
  // Answered at once, before any of the body is read; the connection is then closed.
  std::optional<RawResponse> refuse;
};

struct TransportOptions {
  std::string network = "tcp";  // "tcp" (dual stack when the host is empty), "tcp4", "tcp6"
  std::string addr = ":0";
  int io_threads = 2;
  std::size_t header_limit = 64 * 1024;
  std::size_t body_limit = 16 * 1024 * 1024;
  // Called on the I/O thread for every request once its header is read; empty: the defaults.
  std::function<HeadVerdict(const RequestHead&)> on_head;
  // Where spooled bodies are written (an unnamed file, mode 0600).
  std::string spool_dir = ".";
  // Peers that name the client in X-Real-IP (or the first address of X-Forward-For): their own
  // connections are not capped per address, each request counts against the client it names.
  std::function<bool(std::string_view peer_ip)> is_proxy;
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
