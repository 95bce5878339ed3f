#include "internal/server/http/transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using Stream = beast::basic_stream<tcp, Executor>;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using SteadyClock = std::chrono::steady_clock;

namespace {

asio::ip::address Unmapped(asio::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address a = Unmapped(ep.address());
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

struct BindTarget {
  std::string host;
  unsigned short port = 0;
};

// Whose share a connection counts against: the client's address, an IPv6 one by its /64 (one
// host holds a whole /64), an IPv4-mapped one as IPv4.
std::string AddressKey(const asio::ip::address& addr) {
  asio::ip::address a = Unmapped(addr);
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return std::string(b.begin(), b.end());
  }
  auto b = a.to_v6().to_bytes();
  return std::string(b.begin(), b.begin() + 8);
}

std::optional<asio::ip::address> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > 45) return std::nullopt;
  boost::system::error_code ec;
  auto a = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

BindTarget SplitAddr(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("address " + addr + ": missing port in address");
  BindTarget t;
  t.host = addr.substr(0, colon);
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  std::string port = addr.substr(colon + 1);
  if (port.empty()) return t;
  unsigned long p = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || (p = p * 10 + (c - '0')) > 65535) throw std::runtime_error("address " + addr + ": invalid port");
  }
  t.port = static_cast<unsigned short>(p);
  return t;
}

// A request body in memory, or in a file once the route asks for it (large uploads): the file is
// set before the first body byte is read.
struct SpoolBody {
  struct value_type {
    value_type() = default;
    value_type(value_type&& o) noexcept : text(std::move(o.text)), fd(std::exchange(o.fd, -1)), size(o.size) {}
    value_type& operator=(value_type&& o) noexcept {
      if (this != &o) {
        if (fd >= 0) ::close(fd);
        text = std::move(o.text);
        fd = std::exchange(o.fd, -1);
        size = o.size;
      }
      return *this;
    }
    ~value_type() {
      if (fd >= 0) ::close(fd);
    }
    std::string text;
    int fd = -1;
    std::uint64_t size = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& b) : b_(b) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      // Room for what is declared, up to a point: a body that never comes costs nothing ahead.
      if (b_.fd < 0 && length) b_.text.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, kReserve)));
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        const char* p = static_cast<const char*>(b.data());
        if (b_.fd < 0) {
          b_.text.append(p, b.size());
        } else {
          for (size_t done = 0; done < b.size();) {
            ssize_t w = ::write(b_.fd, p + done, b.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
              ec = beast::error_code(w < 0 ? errno : EIO, boost::system::system_category());
              return n + done;
            }
            done += static_cast<size_t>(w);
          }
        }
        n += b.size();
      }
      b_.size += n;
      ec = {};
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    static constexpr std::uint64_t kReserve = 1 << 20;
    value_type& b_;
  };
};

// An unnamed file for a spooled body, mode 0600; -1 when none can be made.
int SpoolFile(const std::string& dir) {
  const std::string d = dir.empty() ? std::string(".") : dir;
  int fd = ::open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT && errno != EINVAL)) return fd;
  // No unnamed files on this file system: a fresh name, removed at once.
  std::string path = d + "/.upload-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// Where a connection stands; another thread may shed it (kShed) only in the first four.
enum class Phase : std::uint8_t { kIdle, kReading, kWriting, kDraining, kServing, kShed };

// Which connection of an address goes first when the listener is full: idle ones, then those
// still sending their request, then those whose reply the client does not take. -1: never.
int ShedRank(Phase p) {
  switch (p) {
    case Phase::kIdle:
    case Phase::kDraining:
      return 0;
    case Phase::kReading:
      return 1;
    case Phase::kWriting:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

class Session;

struct Transport::Impl : std::enable_shared_from_this<Transport::Impl> {
  TransportOptions opts;
  Handler handler;

  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::atomic<int> threads_running{0};
  std::optional<tcp::acceptor> acceptor;
  std::atomic<size_t> next_ioc{0};
  std::string address;
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  bool stop_requested = false;
  bool stopped = false;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> in_flight{0};
  std::list<std::weak_ptr<Session>> sessions;

  // Open connections by address; a Session's share fields are guarded by conn_mu too.
  std::mutex conn_mu;
  std::atomic<size_t> connections{0};  // written under conn_mu
  struct AddressShare {
    size_t open = 0;
    size_t refused = 0;  // since the address last had no connection; the first is logged
    std::vector<Session*> members;
  };
  std::unordered_map<std::string, AddressShare> per_address;
  bool full_logged = false;     // since the listener was last below three quarters of its cap
  bool accept_failing = false;  // a failure was logged; the next success says so
  std::optional<asio::steady_timer> retry_timer;

  void Accept();
  void RetryAccept();
  // Counts a new connection in, shedding another when the listener is full (set in *victim);
  // false when the connection is to be closed unserved.
  bool Admit(const std::shared_ptr<Session>& s, const tcp::endpoint& peer, std::shared_ptr<Session>* victim);
  // Moves a proxied connection's share to the client its request names; false when that client
  // holds its share already (or the connection was shed meanwhile).
  bool Rekey(Session& s, const std::string& key);
  void Release(Session& s);
  bool Busy() const {
    const size_t cap = opts.limits.max_connections;
    return cap && connections.load(std::memory_order_relaxed) * 4 >= cap * 3;
  }
  void Finished() {
    if (in_flight.fetch_sub(1) == 1 && stopping.load()) {
      std::lock_guard lock(mu);
      cv.notify_all();
    }
  }

 private:
  std::shared_ptr<Session> Shed(size_t min_open);
  void Join(AddressShare& share, Session& s);
  void Leave(Session& s);
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Transport::Impl> t, Socket sock, const tcp::endpoint* peer, bool proxied)
      : t_(std::move(t)), stream_(std::move(sock)), proxied_(proxied) {
    remote_ = peer ? EndpointText(*peer) : std::string("0.0.0.0:0");
    own_key_ = peer ? AddressKey(peer->address()) : std::string();
    key_ = own_key_;
    boost::system::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void Begin(std::list<std::weak_ptr<Session>>::iterator self) {
    self_ = self;
    registered_ = true;
    DoRead();
  }

  ~Session() {
    if (registered_) {
      std::lock_guard lock(t_->mu);
      t_->sessions.erase(self_);
    }
    t_->Release(*this);
  }

  // From Stop: closes the connection unless a request is being served or answered (that one
  // closes after its reply).
  void CloseIfIdle() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      Phase p = self->phase_.load();
      if (p == Phase::kIdle || p == Phase::kReading) self->Close();
    });
  }
  void ForceClose() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

  // Closes a connection that was never counted in (refused at accept).
  void Discard() { Close(); }

 private:
  friend struct Transport::Impl;

  // Moves to `next` unless the connection was shed meanwhile.
  bool Enter(Phase next) {
    Phase cur = phase_.load();
    while (cur != Phase::kShed)
      if (phase_.compare_exchange_weak(cur, next)) return true;
    return false;
  }

  void DoRead() {
    if (t_->stopping.load()) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(t_->opts.header_limit));
    // The limit is the route's, known once the header is read (OnHeader).
    parser_->body_limit(boost::none);
    // A pipelined request is already under way; otherwise the connection is idle until a byte comes.
    if (buffer_.size() > 0) {
      if (!Enter(Phase::kReading)) return Close();
      return ReadHeader();
    }
    if (!Enter(Phase::kIdle)) return Close();
    const auto& l = t_->opts.limits;
    auto wait = generation_ == 0 ? l.first_byte_timeout : l.idle_timeout;
    if (t_->Busy()) wait = std::min(wait, l.busy_idle_timeout);
    stream_.expires_after(wait);
    stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->OnReadError(ec);
      self->buffer_.commit(n);
      if (!self->Enter(Phase::kReading)) return self->Close();
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    stream_.expires_after(t_->opts.limits.header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // The client a proxied request names: X-Real-IP, else the first address of X-Forward-For (as the
  // request context reads them); else the proxy itself.
  std::string ForwardedKey(const bhttp::request_header<>& req) const {
    if (auto a = ParseIP(req["X-Real-IP"])) return AddressKey(*a);
    std::string_view fwd = req["X-Forward-For"];
    for (size_t start = 0; !fwd.empty() && start <= fwd.size();) {
      size_t comma = fwd.find(',', start);
      if (auto a = ParseIP(fwd.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)))
        return AddressKey(*a);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return own_key_;
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    version_ = req.version();
    head_ = req.method() == bhttp::verb::head;
    pending_ = RawRequest{};
    pending_.method = std::string(req.method_string());
    pending_.target = std::string(req.target());
    pending_.headers.reserve(8);
    for (const auto& f : req) pending_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    pending_.remote_addr = remote_;

    if (proxied_ && !t_->Rekey(*this, ForwardedKey(req))) return Reject(429, "Too Many Requests");

    const auto length = parser_->content_length();
    HeadVerdict verdict;
    if (t_->opts.on_head) {
      // A body that came whole with its header costs nothing more to read.
      const bool pending = !parser_->is_done() && !(length && buffer_.size() >= *length);
      verdict = t_->opts.on_head(RequestHead{pending_, pending, length ? std::optional<std::uint64_t>(*length) : std::nullopt});
    }
    const std::uint64_t limit = verdict.body_limit ? verdict.body_limit : t_->opts.body_limit;
    // A declared length is checked here; the parser checks chunked bodies as they come.
    if (length && *length > limit) return OnReadError(bhttp::error::body_limit);
    if (verdict.refuse) return Refuse(std::move(*verdict.refuse));
    parser_->body_limit(limit);
    // Most requests arrive whole with their header: no second read and no timer for it.
    if (parser_->is_done()) return OnRead({});
    if (verdict.spool) {
      int fd = SpoolFile(t_->opts.spool_dir);
      if (fd < 0) {
        log::Error("[HTTP] no file for a request body", {{"dir", t_->opts.spool_dir}, {"error", std::strerror(errno)}});
        return Reject(503, "Service Unavailable");
      }
      req.body().fd = fd;
    }
    body_start_ = body_last_ = SteadyClock::now();
    body_got_ = 0;
    if (bhttp::token_list(req[bhttp::field::expect]).exists("100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, req.version());
      stream_.expires_after(t_->opts.limits.write_timeout);
      bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->body_start_ = self->body_last_ = SteadyClock::now();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  // A piece of the body at a time: each must come within body_timeout of the last, and once
  // body_timeout has passed the body must keep body_min_rate on average.
  void ReadBody() {
    const auto& l = t_->opts.limits;
    auto deadline = body_last_ + l.body_timeout;
    if (l.body_min_rate) {
      const auto earned = std::chrono::milliseconds(std::min<std::uint64_t>(body_got_ * 1000 / l.body_min_rate, 1ull << 40));
      deadline = std::min(deadline, body_start_ + l.body_timeout + earned);
    }
    stream_.expires_at(deadline);
    bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->OnReadError(ec);
      if (self->parser_->is_done()) return self->OnRead({});
      if (n > 0) {
        self->body_got_ += n;
        self->body_last_ = SteadyClock::now();
      }
      self->ReadBody();
    });
  }

  void OnReadError(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) return Reject(431, "Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return Reject(413, "Request Entity Too Large");
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof || ec == asio::error::bad_descriptor)
      return Close();
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return Reject(400, "Bad Request");
    Close();
  }

  // A reply to a request that cannot be read; the connection is closed after it.
  void Reject(int status, const char* text) {
    Refuse(RawResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, text});
  }

  // A reply given before the body was read; the connection is closed after it.
  void Refuse(RawResponse res) {
    if (!Enter(Phase::kWriting)) return Close();
    keep_alive_ = false;
    Prepare(std::move(res));
    stream_.expires_after(t_->opts.limits.write_timeout);
    std::string_view body = out_.BodyView();
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_buf_), asio::buffer(body.data(), body.size())};
    asio::async_write(stream_, bufs, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->DropBody();
      if (ec) return self->Close();
      self->Drain(0);
    });
  }

  // After a refusal the client may still be sending its body: closing with unread data would reset
  // the connection and lose the reply. What comes is read into a small buffer and dropped, for a
  // bounded time and amount.
  void Drain(size_t drained) {
    if (drained == 0) {
      if (!Enter(Phase::kDraining)) return Close();
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream_.expires_after(t_->opts.limits.header_timeout);
      drain_buf_ = std::make_unique<std::array<char, 16 * 1024>>();
    }
    if (drained > kDrainLimit) return Close();
    stream_.async_read_some(asio::buffer(*drain_buf_), [self = shared_from_this(), drained](beast::error_code ec, size_t n) {
      if (ec) return self->Close();
      self->Drain(drained + n);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    if (!Enter(Phase::kServing)) return Close();
    RawRequest r = std::move(pending_);
    {
      auto msg = parser_->release();
      auto& body = msg.body();
      if (body.fd >= 0) {
        r.body_file = std::make_shared<FileBody>(std::exchange(body.fd, -1), static_cast<size_t>(body.size));
        ::lseek(r.body_file->fd, 0, SEEK_SET);
      } else {
        r.body = std::move(body.text);
      }
    }
    r.received = SteadyClock::now();
    t_->in_flight.fetch_add(1);
    uint64_t gen = ++generation_;
    // One reply per request: the first call wins, a repeated or stale one is dropped.
    Transport::Respond respond = [self = shared_from_this(), gen](RawResponse res) {
      uint64_t expected = gen - 1;
      if (!self->answered_.compare_exchange_strong(expected, gen)) return;
      Executor ex = self->stream_.get_executor();
      if (ex.running_in_this_thread()) return self->Write(std::move(res));
      // From a worker: a small reply goes out from here, without waking the I/O thread.
      if (self->WriteFromWorker(res)) return;
      asio::post(ex, [self, res = std::move(res)]() mutable { self->Write(std::move(res)); });
    };
    try {
      t_->handler(std::move(r), respond);
    } catch (const std::exception& e) {
      log::Error("http handler failed", {{"error", e.what()}});
      respond(RawResponse{500, {}, "Internal Server Error"});
    }
  }

  static std::string_view TrimValue(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  }

  // The head is written by hand into a reused buffer (a message object per reply cost several
  // allocations): the handler's fields in order, Content-Length, then Connection as keep-alive needs.
  // Takes the reply into out_; returns whether the connection stays open.
  bool Prepare(RawResponse in) {
    bool keep = keep_alive_ && !t_->stopping.load();
    out_ = std::move(in);
    int status = out_.status;
    // These replies carry no body.
    if ((status >= 100 && status < 200) || status == 204 || status == 304) DropBody();
    std::string& h = head_buf_;
    h.clear();
    fmt::format_to(std::back_inserter(h), "HTTP/{}.{} {} ", version_ / 10, version_ % 10, status);
    std::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    h.append(reason.data(), reason.size());
    h += "\r\n";
    for (const auto& [k, v] : out_.headers) {
      if (beast::iequals(k, "Content-Length") || beast::iequals(k, "Connection") ||
          beast::iequals(k, "Transfer-Encoding"))
        continue;
      h += k;
      h += ": ";
      h += TrimValue(v);
      h += "\r\n";
    }
    fmt::format_to(std::back_inserter(h), "Content-Length: {}\r\n", out_.BodySize());
    if (version_ >= 11 && !keep) h += "Connection: close\r\n";
    if (version_ < 11 && keep) h += "Connection: keep-alive\r\n";
    h += "\r\n";
    if (head_) DropBody();
    return keep;
  }

  // Sends head and in-memory body as far as the socket takes them now. Returns the bytes sent, or
  // -errno on a failure.
  ssize_t SendNow() {
    std::string_view body = out_.BodyView();
    iovec iov[2] = {{head_buf_.data(), head_buf_.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = body.empty() ? 1 : 2;
    ssize_t n;
    do {
      n = ::sendmsg(stream_.socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
    return n;
  }

  void Write(RawResponse in) {
    Enter(Phase::kWriting);
    bool keep = Prepare(std::move(in));
    size_t sent = 0;
    if (!out_.file) {
      // Most replies fit the socket buffer: sent at once, without a timer.
      ssize_t n = SendNow();
      if (n < 0) return Written(beast::error_code(static_cast<int>(-n), boost::system::system_category()), keep);
      sent = static_cast<size_t>(n);
      if (sent == head_buf_.size() + out_.BodyView().size()) return Written({}, keep);
    }
    WriteFrom(sent, keep);
  }

  // Writes head and in-memory body from byte `sent` of the two on, within the write timeout (a
  // client that sends requests and never reads their replies is not held forever); then the file
  // body, if any.
  void WriteFrom(size_t sent, bool keep) {
    Enter(Phase::kWriting);
    std::string_view body = out_.BodyView();
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_buf_), asio::buffer(body.data(), body.size())};
    if (sent < head_buf_.size()) {
      bufs[0] += sent;
    } else {
      bufs[0] = asio::const_buffer();
      bufs[1] += sent - head_buf_.size();
    }
    stream_.expires_after(t_->opts.limits.write_timeout);
    asio::async_write(stream_, bufs, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
      if (ec || !self->out_.file) return self->Written(ec, keep);
      self->stream_.expires_never();  // the file stage keeps its own deadline
      self->file_sent_ = 0;
      self->file_deadline_ = SteadyClock::now() + self->t_->opts.limits.write_timeout;
      self->SendFile(keep);
    });
  }

  // On a worker thread while the connection waits for this reply (its I/O thread leaves it alone
  // then): a small in-memory reply is sent at once and the next read is started from here, which
  // spares a wake-up of the I/O thread per request. False when the reply is not for this road (the
  // caller posts it to the I/O thread). What the socket does not take at once is finished there.
  bool WriteFromWorker(RawResponse& res) {
    if (res.file || res.BodySize() > 64 * 1024) return false;
    std::lock_guard lock(io_mu_);
    if (closed_) return false;
    bool keep = Prepare(std::move(res));
    const size_t total = head_buf_.size() + out_.BodyView().size();
    ssize_t n = SendNow();
    if (n < 0) {
      Written(beast::error_code(static_cast<int>(-n), boost::system::system_category()), keep);
      return true;
    }
    if (static_cast<size_t>(n) == total) {
      Written({}, keep);
      return true;
    }
    // The socket is full: the rest from the I/O thread.
    const size_t sent = static_cast<size_t>(n);
    asio::post(stream_.get_executor(), [self = shared_from_this(), sent, keep] { self->WriteFrom(sent, keep); });
    return true;
  }

  void DropBody() {
    out_.body.clear();
    out_.shared.reset();
    out_.file.reset();
  }

  // The file body by the kernel, as far as the socket takes it; then again once it is writable.
  void SendFile(bool keep) {
    const FileBody& f = *out_.file;
    Socket& sock = stream_.socket();
    beast::error_code ec;
    sock.native_non_blocking(true, ec);
    while (!ec && file_sent_ < f.size) {
      off_t offset = static_cast<off_t>(file_sent_);
      ssize_t n = ::sendfile(sock.native_handle(), f.fd, &offset, f.size - file_sent_);
      if (n > 0) {
        file_sent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (SteadyClock::now() >= file_deadline_) {
          ec = beast::error::timeout;
          break;
        }
        WaitWritable(keep);
        return;
      }
      // The file shrank under us (n == 0) or the peer went away.
      ec = n == 0 ? beast::error_code(asio::error::eof) : beast::error_code(errno, boost::system::system_category());
    }
    Written(ec, keep);
  }

  // Waits until the socket takes more, at most until the write deadline.
  void WaitWritable(bool keep) {
    if (!file_timer_) file_timer_.emplace(stream_.get_executor());
    file_timer_->expires_at(file_deadline_);
    file_timer_->async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Close();  // the peer stopped reading
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this(), keep](beast::error_code ec) {
      self->file_timer_->cancel();
      if (ec) return self->Written(ec, keep);
      self->SendFile(keep);
    });
  }

  void Written(beast::error_code ec, bool keep) {
    out_ = RawResponse{};
    t_->Finished();
    if (ec || !keep) return Close();
    DoRead();
  }

  void Close() {
    std::lock_guard lock(io_mu_);
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  static constexpr size_t kFirstRead = 4096;
  static constexpr size_t kDrainLimit = 64 << 20;

  std::shared_ptr<Transport::Impl> t_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<SpoolBody>> parser_;
  RawRequest pending_;  // the request being read, up to its body
  std::list<std::weak_ptr<Session>>::iterator self_;
  bool registered_ = false;
  std::string remote_;
  // The share: guarded by the transport's conn_mu.
  std::string own_key_;  // the peer's
  std::string key_;      // counted against; a proxied connection's moves to the client it serves
  bool counted_ = false;
  size_t slot_ = 0;      // in its share's members
  const bool proxied_;
  std::atomic<Phase> phase_{Phase::kIdle};
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  // Held by a worker writing a reply (WriteFromWorker) and by Close, so that a close from the I/O
  // thread (stop, timer) never meets that write on the socket. Recursive: the write's completion
  // may close.
  std::recursive_mutex io_mu_;
  bool closed_ = false;
  uint64_t generation_ = 0;  // requests read; written on the I/O thread only
  std::atomic<uint64_t> answered_{0};
  RawResponse out_;       // the reply being written
  std::string head_buf_;  // its head, reused across requests
  size_t file_sent_ = 0;  // of a file body
  SteadyClock::time_point file_deadline_;
  std::optional<asio::steady_timer> file_timer_;
  std::unique_ptr<std::array<char, 16 * 1024>> drain_buf_;  // made by Drain
  SteadyClock::time_point body_start_, body_last_;         // of the body being read
  std::uint64_t body_got_ = 0;
};

void Transport::Impl::Accept() {
  if (stopping.load()) return;
  try {
    // The last context belongs to the acceptor; connections go round-robin to the others.
    auto& target = *iocs[next_ioc.fetch_add(1) % (iocs.size() - 1)];
    acceptor->async_accept(target.get_executor(), [self = shared_from_this(), &target](beast::error_code ec, Socket sock) {
      if (self->stopping.load() || ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors or buffers: the pending connection stays queued; try again shortly.
        if (!self->accept_failing) log::Warn("[HTTP] accept failed", {{"error", ec.message()}});
        self->accept_failing = true;
        return self->RetryAccept();
      }
      if (self->accept_failing) log::Info("[HTTP] accepting again");
      self->accept_failing = false;
      beast::error_code peer_ec;
      const tcp::endpoint peer = sock.remote_endpoint(peer_ec);
      bool proxied = false;
      if (!peer_ec && self->opts.is_proxy) proxied = self->opts.is_proxy(Unmapped(peer.address()).to_string());
      auto s = std::make_shared<Session>(self, std::move(sock), peer_ec ? nullptr : &peer, proxied);
      std::shared_ptr<Session> victim;
      if (!self->Admit(s, peer, &victim)) {
        // Closed at once: the descriptor is back before the next accept.
        s->Discard();
        return self->Accept();
      }
      if (victim) victim->ForceClose();
      std::list<std::weak_ptr<Session>>::iterator it;
      {
        std::lock_guard lock(self->mu);
        it = self->sessions.insert(self->sessions.end(), s);
      }
      asio::post(target, [s, it] { s->Begin(it); });
      self->Accept();
    });
  } catch (const std::exception& e) {
    // Starting an accept can fail too (a context's reactor made under descriptor pressure).
    if (!accept_failing) log::Warn("[HTTP] accept failed", {{"error", e.what()}});
    accept_failing = true;
    RetryAccept();
  }
}

void Transport::Impl::RetryAccept() {
  retry_timer->expires_after(opts.accept_retry);
  retry_timer->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && !self->stopping.load()) self->Accept();
  });
}

void Transport::Impl::Join(AddressShare& share, Session& s) {
  s.slot_ = share.members.size();
  share.members.push_back(&s);
  ++share.open;
  connections.fetch_add(1, std::memory_order_relaxed);
  s.counted_ = true;
}

void Transport::Impl::Leave(Session& s) {
  auto it = per_address.find(s.key_);
  if (it == per_address.end()) return;
  AddressShare& share = it->second;
  Session* last = share.members.back();
  share.members[s.slot_] = last;
  last->slot_ = s.slot_;
  share.members.pop_back();
  --share.open;
  connections.fetch_sub(1, std::memory_order_relaxed);
  s.counted_ = false;
  if (share.open == 0) per_address.erase(it);
}

std::shared_ptr<Session> Transport::Impl::Shed(size_t min_open) {
  std::vector<const AddressShare*> tried;
  for (int round = 0; round < 8; ++round) {
    AddressShare* top = nullptr;
    for (auto& [key, share] : per_address) {
      if (share.open < min_open || (top && share.open <= top->open)) continue;
      if (std::find(tried.begin(), tried.end(), &share) != tried.end()) continue;
      top = &share;
    }
    if (!top) return nullptr;
    tried.push_back(top);
    for (int attempt = 0; attempt < 4; ++attempt) {
      Session* pick = nullptr;
      int best = 3;
      Phase seen = Phase::kShed;
      for (Session* m : top->members) {
        Phase p = m->phase_.load();
        int rank = ShedRank(p);
        if (rank < 0 || rank >= best || m->weak_from_this().expired()) continue;
        pick = m, best = rank, seen = p;
        if (rank == 0) break;
      }
      if (!pick) break;
      auto victim = pick->weak_from_this().lock();
      if (!victim || !pick->phase_.compare_exchange_strong(seen, Phase::kShed)) continue;
      Leave(*pick);
      return victim;
    }
  }
  return nullptr;
}

bool Transport::Impl::Admit(const std::shared_ptr<Session>& s, const tcp::endpoint& peer,
                            std::shared_ptr<Session>* victim) {
  const size_t cap = opts.limits.max_per_address;
  const size_t max = opts.limits.max_connections;
  bool admitted = false, log_cap = false, log_shed = false, log_full = false;
  {
    std::lock_guard lock(conn_mu);
    AddressShare& share = per_address[s->key_];
    if (cap && !s->proxied_ && share.open >= cap) {
      log_cap = share.refused++ == 0;
    } else if (max && connections.load(std::memory_order_relaxed) >= max) {
      *victim = Shed(share.open + 2);
      admitted = *victim != nullptr;
      log_shed = admitted && !full_logged;
      log_full = !admitted && !full_logged;
      full_logged = true;
      if (admitted) Join(share, *s);
      else if (share.open == 0) per_address.erase(s->key_);
    } else {
      Join(share, *s);
      admitted = true;
    }
  }
  if (log_cap)
    log::Warn("[HTTP] connections of one address at their cap; further ones are closed",
              {{"addr", EndpointText(peer)}, {"cap", cap}});
  if (log_shed)
    log::Warn("[HTTP] listener full: connections of the addresses holding the most are closed for new ones",
              {{"cap", max}});
  if (log_full)
    log::Warn("[HTTP] listener full and no address holds more than a newcomer: new connections are closed",
              {{"addr", EndpointText(peer)}, {"cap", max}});
  return admitted;
}

bool Transport::Impl::Rekey(Session& s, const std::string& key) {
  const size_t cap = opts.limits.max_per_address;
  std::lock_guard lock(conn_mu);
  if (!s.counted_) return false;
  if (key == s.key_) return true;
  AddressShare& to = per_address[key];
  if (cap && key != s.own_key_ && to.open >= cap) {
    if (to.refused++ == 0)
      log::Warn("[HTTP] requests of one client through a proxy at their cap; further ones are refused", {{"cap", cap}});
    if (to.open == 0) per_address.erase(key);
    return false;
  }
  Leave(s);
  Join(per_address[key], s);  // the reference may have moved with an erase
  s.key_ = key;
  return true;
}

void Transport::Impl::Release(Session& s) {
  std::lock_guard lock(conn_mu);
  if (s.counted_) Leave(s);
  if (full_logged && !Busy()) full_logged = false;
}

Transport::Transport(TransportOptions opts, Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->opts = std::move(opts);
  if (impl_->opts.io_threads < 1) impl_->opts.io_threads = 1;
  impl_->handler = std::move(handler);
  // One extra context for the acceptor so accepting never waits behind a busy connection thread.
  for (int i = 0; i < impl_->opts.io_threads + 1; ++i) {
    impl_->iocs.push_back(std::make_unique<asio::io_context>(1));
    // Each context makes its reactor (three descriptors) on first use; made here, a first
    // connection accepted while descriptors have run out cannot fail to make it.
    Stream warm(impl_->iocs.back()->get_executor());
  }
  impl_->retry_timer.emplace(*impl_->iocs.back());
}

Transport::~Transport() { Stop(std::chrono::steady_clock::now()); }

void Transport::Open() {
  std::lock_guard lock(impl_->mu);
  if (impl_->acceptor) return;
  const auto& o = impl_->opts;
  std::string network = o.network.empty() ? "tcp" : o.network;
  if (network != "tcp" && network != "tcp4" && network != "tcp6")
    throw std::runtime_error("listen " + network + " " + o.addr + ": unsupported network");
  BindTarget bt = SplitAddr(o.addr.empty() ? ":0" : o.addr);
  asio::io_context& ioc = *impl_->iocs.back();
  std::vector<tcp::endpoint> candidates;
  bool dual = false;
  if (bt.host.empty()) {
    if (network != "tcp4") {
      candidates.emplace_back(asio::ip::address_v6::any(), bt.port);
      dual = network == "tcp";
    }
    if (network != "tcp6") candidates.emplace_back(asio::ip::address_v4::any(), bt.port);
  } else {
    boost::system::error_code ec;
    auto a = asio::ip::make_address(bt.host == "localhost" ? "127.0.0.1" : bt.host, ec);
    if (ec) {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve(bt.host, std::to_string(bt.port), ec);
      if (ec || results.empty()) throw std::runtime_error("listen " + network + " " + o.addr + ": " + ec.message());
      for (const auto& r : results) candidates.push_back(r.endpoint());
    } else {
      candidates.emplace_back(a, bt.port);
    }
  }
  std::string last_error = "no address";
  for (const auto& ep : candidates) {
    if ((network == "tcp4" && !ep.address().is_v4()) || (network == "tcp6" && !ep.address().is_v6())) continue;
    tcp::acceptor acc(ioc);
    boost::system::error_code ec;
    acc.open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6()) acc.set_option(asio::ip::v6_only(!dual), ec);
    // SO_REUSEADDR only skips TIME_WAIT; a second listener on the port still fails to bind.
    if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last_error = ec.message();
      // An address in use is final; a missing IPv6 stack falls back to IPv4.
      if (ec == asio::error::address_in_use) break;
      continue;
    }
    tcp::endpoint bound = acc.local_endpoint();
    impl_->port = bound.port();
    impl_->address = EndpointText(bound);
    impl_->acceptor.emplace(std::move(acc));
    return;
  }
  throw std::runtime_error("listen " + network + " " + o.addr + ": " + last_error);
}

bool Transport::IsOpen() const {
  std::lock_guard lock(impl_->mu);
  return impl_->acceptor.has_value();
}
std::string Transport::Address() const {
  std::lock_guard lock(impl_->mu);
  return impl_->address;
}
int Transport::Port() const {
  std::lock_guard lock(impl_->mu);
  return impl_->port;
}
size_t Transport::InFlight() const { return impl_->in_flight.load(); }
size_t Transport::Connections() const { return impl_->connections.load(); }

void Transport::Run() {
  Open();
  {
    std::unique_lock lock(impl_->mu);
    if (impl_->stop_requested || impl_->running) return;
    impl_->running = true;
    for (auto& ioc : impl_->iocs) {
      impl_->guards.push_back(asio::make_work_guard(*ioc));
      impl_->threads_running.fetch_add(1);
      impl_->threads.emplace_back([ioc = ioc.get(), impl = impl_.get()] {
        for (;;) {
          try {
            ioc->run();
            break;
          } catch (const std::exception& e) {
            log::Error("[HTTP] io thread error", {{"error", e.what()}});
          }
        }
        impl->threads_running.fetch_sub(1);
      });
    }
  }
  asio::post(*impl_->iocs.back(), [impl = impl_] { impl->Accept(); });
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped; });
}

bool Transport::Stop(std::chrono::steady_clock::time_point deadline) {
  auto impl = impl_;
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(impl->mu);
    if (impl->stop_requested) return impl->in_flight.load() == 0;
    impl->stop_requested = true;
    impl->stopping.store(true);
    if (!impl->running) {
      impl->stopped = true;
      impl->acceptor.reset();
      impl->cv.notify_all();
      return true;
    }
    for (auto& w : impl->sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  std::promise<void> closed;
  asio::post(*impl->iocs.back(), [impl, &closed] {
    boost::system::error_code ec;
    impl->acceptor->close(ec);
    impl->retry_timer->cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  for (auto& s : live) s->CloseIfIdle();
  live.clear();
  bool drained;
  {
    std::unique_lock lock(impl->mu);
    drained = impl->cv.wait_until(lock, deadline, [&] { return impl->in_flight.load() == 0; });
    for (auto& w : impl->sessions)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->ForceClose();
  live.clear();
  // Closed sockets complete their pending operations at once; the threads then run out of work.
  impl->guards.clear();
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (impl->threads_running.load() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (auto& ioc : impl->iocs) ioc->stop();
  for (auto& t : impl->threads)
    if (t.joinable()) t.join();
  {
    std::lock_guard lock(impl->mu);
    impl->threads.clear();
    impl->acceptor.reset();
    impl->stopped = true;
    impl->cv.notify_all();
  }
  return drained;
}

}  // namespace qv::server::http
