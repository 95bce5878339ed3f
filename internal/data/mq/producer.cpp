/*
 * Publishes messages to a RabbitMQ exchange and waits for the broker to confirm them. A supervisor
 * thread dials, installs the connection, then monitors it until it breaks and dials again.
 * Publishers write under mu_, release it and wait on confirm_cv_, while the monitor reads the
 * broker's answers under mu_ and records them by delivery tag. A generation number separates the
 * tags of one connection from those of the next. Stop ends the supervisor first and closes the
 * connection afterwards, breaking the socket if something blocks past the deadline.
 */
#include "internal/data/mq/producer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>

#include "pkg/context/blocking.h"
#include "pkg/context/outbound.h"
#include "pkg/log/log.h"

namespace qv::mq {

namespace {

constexpr amqp_channel_t kChannel = 1;
// Frame size asked for at login; the broker's offer wins when it is smaller (RabbitMQ offers
// 131072 unless configured otherwise).
constexpr int kFrameMax = 131072;

// Splits into whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000 us.
timeval ToTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

std::string BytesText(amqp_bytes_t b) { return std::string(static_cast<const char*>(b.bytes), b.len); }

// Borrows the text without copying it, so the view must outlive the library call. The const_cast
// only fits the C struct's pointer type.
amqp_bytes_t Bytes(std::string_view s) {
  return amqp_bytes_t{s.size(), const_cast<char*>(s.data())};
}

// Decodes the two close methods, whose reply code and text say why the broker hung up; another
// method is shown by its id.
std::string ServerCloseText(const amqp_method_t& m) {
  if (m.id == AMQP_CONNECTION_CLOSE_METHOD) {
    auto* c = static_cast<const amqp_connection_close_t*>(m.decoded);
    return fmt::format("Exception ({}) Reason: \"{}\"", c->reply_code, BytesText(c->reply_text));
  }
  if (m.id == AMQP_CHANNEL_CLOSE_METHOD) {
    auto* c = static_cast<const amqp_channel_close_t*>(m.decoded);
    return fmt::format("Exception ({}) Reason: \"{}\"", c->reply_code, BytesText(c->reply_text));
  }
  return fmt::format("unexpected method 0x{:08x}", m.id);
}

std::string ReplyText(const amqp_rpc_reply_t& r) {
  switch (r.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return {};
    case AMQP_RESPONSE_NONE:
      return "missing RPC reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(r.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      return ServerCloseText(r.reply);
  }
  return "unknown RPC reply";
}

}  // namespace

void Producer::LiveSocket::Set(int fd) {
  std::lock_guard lk(mu_);
  fd_ = fd;
}

// Clears the descriptor only if it is still the registered one, so another connection's entry
// survives.
void Producer::LiveSocket::Clear(int fd) {
  std::lock_guard lk(mu_);
  if (fd_ == fd) fd_ = -1;
}

void Producer::LiveSocket::Shutdown() {
  // Under the lock: the descriptor cannot be closed (and its number reused) meanwhile.
  std::lock_guard lk(mu_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Owns the library's connection state. The destructor's order matters: the goodbye needs the
// socket open, and live must forget the descriptor before the state is destroyed and the number
// can be reused by another file.
struct Producer::Conn {
  amqp_connection_state_t state = amqp_new_connection();
  // The socket is believed alive: say goodbye with connection.close before destroying.
  bool polite = false;
  LiveSocket* live = nullptr;
  int fd = -1;

  Conn() {
    if (!state) throw std::bad_alloc();
  }
  ~Conn() {
    if (polite) amqp_connection_close(state, AMQP_REPLY_SUCCESS);
    if (live) live->Clear(fd);
    amqp_destroy_connection(state);
  }
  // Bounds the RPCs that follow, the closing one included.
  void RpcTimeout(std::chrono::milliseconds d) {
    // A caller's deadline may already have passed, which gives zero or a negative wait; it is
    // raised to 1 ms.
    timeval tv = ToTimeval(std::max(d, std::chrono::milliseconds(1)));
    amqp_set_rpc_timeout(state, &tv);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

namespace {

// Opens the connection, the channel and declares the exchange; throws PlainError with the
// failed step's text. `stop` ends the TCP connect; the socket is in `live` from then on.
std::unique_ptr<Producer::Conn> Dial(const Config& cfg, const ProducerOptions& opts, const Context& stop,
                                     Producer::LiveSocket& live) {
  // Does not return: it logs the step's line and throws the bare text. Unwinding then destroys
  // conn, whose polite flag at that moment decides whether a goodbye is sent.
  auto fail = [](std::string_view line, const std::string& text) {
    log::Error(fmt::format(fmt::runtime(line), text));
    throw PlainError(text);
  };
  constexpr std::string_view kDialFailed = "rabbitmq producer,创建rabbitmq连接失败: {}";

  std::string url = cfg.Uri;  // amqp_parse_url writes into its argument
  // After parsing, the fields of info point into url, so url has to live until the login is done.
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  if (int rc = amqp_parse_url(url.data(), &info); rc != AMQP_STATUS_OK) fail(kDialFailed, amqp_error_string2(rc));

  // "amqp://host/" names the empty vhost, which RabbitMQ never has; deployments mean "/".
  if (!info.vhost || !*info.vhost) info.vhost = const_cast<char*>("/");

  auto conn = std::make_unique<Producer::Conn>();
  amqp_socket_t* sock = nullptr;
  if (info.ssl) {
    sock = amqp_ssl_socket_new(conn->state);
    if (sock) {
      amqp_ssl_socket_set_verify_peer(sock, 1);
      amqp_ssl_socket_set_verify_hostname(sock, 1);
    }
  } else {
    sock = amqp_tcp_socket_new(conn->state);
  }
  if (!sock) fail(kDialFailed, "cannot create socket");

  timeval tv = ToTimeval(opts.io_timeout);
  if (info.ssl) {
    if (int rc = amqp_socket_open_noblock(sock, info.host, info.port, &tv); rc != AMQP_STATUS_OK)
      fail(kDialFailed, amqp_error_string2(rc));
  } else {
    // Connected here rather than by the library, so that Stop can end the wait.
    try {
      amqp_tcp_socket_set_sockfd(sock, DialTcp(stop, info.host, std::to_string(info.port), opts.io_timeout));
    } catch (const PlainError& e) {
      fail(kDialFailed, e.what());
    }
  }
  // From here Shutdown can break the handshake that follows, and the destructor of conn takes the
  // descriptor out of live again if a later step fails.
  conn->live = &live;
  conn->fd = amqp_get_sockfd(conn->state);
  live.Set(conn->fd);
  amqp_set_handshake_timeout(conn->state, &tv);
  amqp_set_rpc_timeout(conn->state, &tv);

  amqp_rpc_reply_t r = amqp_login(conn->state, info.vhost, 0, kFrameMax, static_cast<int>(opts.heartbeat.count()),
                                  AMQP_SASL_METHOD_PLAIN, info.user, info.password);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) fail(kDialFailed, ReplyText(r));
  // The broker accepted the login, so later failures may close the connection in the proper way.
  conn->polite = true;
  log::Info("rabbitmq producer,创建rabbitmq连接成功");

  amqp_channel_open(conn->state, kChannel);
  r = amqp_get_rpc_reply(conn->state);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) {
    // An answer from the server shows that the connection still talks; after a library error or a
    // missing reply a goodbye would only wait for the timeout.
    conn->polite = r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION;
    fail("rabbitmq producer,获取channel失败: {}", ReplyText(r));
  }

  amqp_exchange_declare(conn->state, kChannel, Bytes(cfg.ExchangeName), Bytes(cfg.ExchangeType), /*passive=*/0,
                        /*durable=*/1, /*auto_delete=*/0, /*internal=*/0, amqp_empty_table);
  r = amqp_get_rpc_reply(conn->state);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) {
    // Declaring an existing exchange with another type, for example, makes the broker close the
    // channel but not the connection. That close is answered with close-ok before the connection
    // itself is closed.
    conn->polite = r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CHANNEL_CLOSE_METHOD;
    if (conn->polite) {
      amqp_channel_close_ok_t ok{};
      amqp_send_method(conn->state, kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
    }
    std::string text = ReplyText(r);
    log::Error(fmt::format("rabbitmq producer,创建exchange失败: {}", text));
    fail("rabbitmq producer,创建exchange失败: {}", text);
  }
  // Puts the channel in confirm mode: the broker numbers the messages from 1 and answers each
  // number with an ack or a nack. PublishAll counts along in next_tag_.
  amqp_confirm_select(conn->state, kChannel);
  r = amqp_get_rpc_reply(conn->state);
  if (r.reply_type != AMQP_RESPONSE_NORMAL) {
    conn->polite = r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION;
    fail("rabbitmq producer,获取channel失败: {}", ReplyText(r));
  }
  amqp_maybe_release_buffers(conn->state);
  return conn;
}

}  // namespace

Producer::Producer(Config cfg, ProducerOptions opts) : cfg_(std::move(cfg)), opts_(opts) {
  // Non-blocking, so that neither Wake nor the reads that drain it can stall a thread.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Producer::~Producer() {
  try {
    Stop();
  } catch (const std::exception&) {
  }
  ::close(wake_fd_);
}

// Ends a poll of the supervisor thread early. The eventfd adds the writes up, so several wakes
// before a read count as one.
void Producer::Wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// Returns before a connection exists; until the supervisor has one, publishing throws
// kMqNotConnected. A second Start, or one after Stop, does nothing.
void Producer::Start() {
  std::lock_guard lk(life_mu_);
  if (started_ || stopped_) return;
  supervisor_ = std::thread([this] { Supervise(); });
  started_ = true;
}

// Works once: a second call throws kMqClosed, which the destructor swallows. It also throws when
// there was no connection to close or when the close failed, but only after the thread is joined
// and the connection released.
void Producer::Stop() {
  {
    std::lock_guard lk(life_mu_);
    if (stopped_) throw PlainError(mq::kMqClosed);
    stopped_ = true;
  }
  // One deadline covers the wait for the supervisor, for the lock and for the broker's close reply
  // together.
  const auto deadline = std::chrono::steady_clock::now() + opts_.stop_timeout;
  // Set before the cancel and the wake, so that the supervisor finds it true when it comes out of
  // a dial or a poll.
  stopping_ = true;
  stop_ctx_.Cancel();
  Wake();
  if (supervisor_.joinable()) {
    // Not connected: any socket is a handshake or the close of a lost connection, nothing worth
    // waiting for. Connected: the supervisor returns at once, unless a publish holds the lock.
    if (!conn_ok_.load() || !SupervisorEnded(deadline)) live_.Shutdown();
    supervisor_.join();
  }

  bool was_connected = false;
  std::string close_error;
  {
    // A publish blocked on a full socket holds the lock.
    std::unique_lock lk(mu_, std::defer_lock);
    if (!lk.try_lock_until(deadline)) {
      live_.Shutdown();
      lk.lock();
    }
    was_connected = conn_ok_.exchange(false);
    // Publishers still waiting for a confirmation see the new generation and fail now instead of
    // at their own deadline.
    DropPending();
    if (conn_) {
      if (was_connected && conn_->polite) {
        // Cleared first, so that the destructor does not send a second close after this one, whose
        // result is kept for the caller.
        conn_->polite = false;
        conn_->RpcTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        amqp_rpc_reply_t r = amqp_connection_close(conn_->state, AMQP_REPLY_SUCCESS);
        close_error = ReplyText(r);
      }
      conn_.reset();
    }
  }
  if (!was_connected) throw PlainError(mq::kMqClosed);
  if (!close_error.empty()) throw PlainError(close_error);
}

void Producer::Publish(std::string_view body, std::string_view routing_key) {
  const Message m{body, routing_key};
  PublishAll(Context::Background().WithTimeout(opts_.confirm_timeout), std::span<const Message>(&m, 1));
}

// Writes the batch under mu_, then waits for all its confirmations without it. A throw covers the
// batch as a whole: some of the messages may have reached the broker, so a caller that sends them
// again can produce duplicates.
void Producer::PublishAll(const Context& ctx, std::span<const Message> msgs) {
  if (msgs.empty()) return;
  if (!conn_ok_.load()) throw PlainError(mq::kMqNotConnected);
  BlockingScope blocked;
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  // The earlier limit wins: with a confirm timeout of 5 s and a Context that ends in 2 s, the wait
  // ends after 2 s.
  auto deadline = now + opts_.confirm_timeout;
  if (auto d = ctx.Deadline()) deadline = std::min(deadline, *d);
  // Writing may not outlast the caller's time: past it the monitor breaks the socket.
  const auto write_due = std::min(deadline, now + opts_.publish_timeout);
  std::unique_lock lk(mu_, std::defer_lock);
  if (!lk.try_lock_until(write_due)) throw PlainError(mq::kMqNotConnected);
  // Checked again under the lock, as the connection may have been lost while this call waited for
  // it.
  if (!conn_ok_.load() || !conn_) throw PlainError(mq::kMqNotConnected);

  amqp_basic_properties_t props{};
  props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_HEADERS_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
                 AMQP_BASIC_PRIORITY_FLAG;
  props.content_type = amqp_cstring_bytes("text/plain");
  props.headers = amqp_empty_table;
  props.delivery_mode = 1;  // transient
  props.priority = 0;

  uint64_t generation;
  // Tags run on from the last message written: with next_tag_ at 7, three messages get 8, 9 and
  // 10. Holding mu_ keeps another publisher from taking the same ones.
  const uint64_t first = next_tag_ + 1;
  {
    std::lock_guard cl(confirm_mu_);
    generation = generation_;
    // 0 means waiting, 1 acked and -1 refused. Confirm marks only tags it finds here, so they are
    // entered before anything is written.
    for (size_t i = 0; i < msgs.size(); ++i) confirms_.emplace(first + i, 0);
  }
  auto forget = [&](uint64_t upto) {
    std::lock_guard cl(confirm_mu_);
    // After a reconnect the tags start again from 1, so the same numbers may belong to another
    // publisher.
    if (generation_ != generation) return;
    for (uint64_t t = first; t < upto; ++t) confirms_.erase(t);
  };
  // Arms the monitor's check for a blocked write; 0 means that no write is under way.
  publish_due_ = write_due.time_since_epoch().count();
  for (const auto& m : msgs) {
    int rc = amqp_basic_publish(conn_->state, kChannel, Bytes(cfg_.ExchangeName), Bytes(m.routing_key),
                                /*mandatory=*/0, /*immediate=*/0, &props, Bytes(m.body));
    if (rc != AMQP_STATUS_OK) {
      publish_due_ = 0;
      std::string text = amqp_error_string2(rc);
      log::Error(fmt::format("rabbitmq producer,生产者推送消息异常: {}", text));
      // The socket is unusable after a failed send; let the supervisor replace it.
      conn_->polite = false;
      // The monitor turns this flag into a reconnect. The tags are withdrawn here because this
      // call will not wait for them.
      broken_ = true;
      forget(first + msgs.size());
      Wake();
      throw PlainError(text);
    }
    ++next_tag_;
  }
  publish_due_ = 0;
  // The monitor needs mu_ to read the confirmations, so waiting with the lock held would end in a
  // timeout.
  lk.unlock();
  // Frames read while writing wait in the library's queue, where the monitor's poll cannot see them.
  Wake();

  const uint64_t last = first + msgs.size() - 1;
  std::unique_lock cl(confirm_mu_);
  std::string failure;
  while (true) {
    // Tested before the tags: DropPending empties the map, and an empty range would otherwise pass
    // for a fully confirmed batch.
    if (generation_ != generation) {
      failure = "connection lost before the broker confirmed";
      break;
    }
    bool all = true;
    // Looks at this batch's tags only, as other publishers have theirs in the same map. One
    // refusal fails the batch without waiting for the rest.
    for (auto it = confirms_.lower_bound(first); it != confirms_.end() && it->first <= last; ++it) {
      if (it->second < 0) failure = "refused by the broker";
      if (it->second == 0) all = false;
    }
    if (!failure.empty() || all) break;
    // Comes after the check of the tags, so a batch whose last confirmation arrives right at the
    // deadline still succeeds.
    if (ctx.Done() || clock::now() >= deadline) {
      failure = ctx.Done() ? "context deadline exceeded" : "no confirmation in time";
      break;
    }
    // Woken by confirmations; the short step notices a cancelled Context.
    confirm_cv_.wait_until(cl, std::min(deadline, clock::now() + std::chrono::milliseconds(100)));
  }
  if (generation_ == generation) confirms_.erase(confirms_.lower_bound(first), confirms_.upper_bound(last));
  cl.unlock();
  if (!failure.empty()) {
    log::Error(fmt::format("rabbitmq producer,生产者推送消息异常: {}", failure), {{"messages", msgs.size()}});
    throw PlainError(fmt::format("{}: {}", kErrUnconfirmed, failure));
  }
}

// Records the broker's answer for one tag or, with multiple, for every waiting tag up to and
// including it: with 3, 4, 5 and 6 waiting, a multiple ack of 5 settles 3, 4 and 5. A single tag
// that is no longer in the map gives an empty range and changes nothing.
void Producer::Confirm(uint64_t tag, bool multiple, bool ack) {
  {
    std::lock_guard cl(confirm_mu_);
    auto end = multiple ? confirms_.upper_bound(tag) : confirms_.find(tag);
    auto begin = multiple ? confirms_.begin() : end;
    if (!multiple && end != confirms_.end()) ++end;
    for (auto it = begin; it != end; ++it)
      if (it->second == 0) it->second = ack ? 1 : -1;
  }
  confirm_cv_.notify_all();
}

// Ends the waits of all publishers on the current connection. The callers hold mu_, so no batch
// can enter its tags between the loss of one connection and the start of the next.
void Producer::DropPending() {
  {
    std::lock_guard cl(confirm_mu_);
    ++generation_;
    confirms_.clear();
  }
  confirm_cv_.notify_all();
}

// Sleeps for the retry interval and returns false as soon as Stop is called. Other wakes do not
// shorten it, since the remaining time is worked out anew on each round; reading the eventfd keeps
// the next poll from returning at once.
bool Producer::WaitRetry() {
  auto until = std::chrono::steady_clock::now() + opts_.retry_interval;
  while (!stopping_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd pf{wake_fd_, POLLIN, 0};
    if (::poll(&pf, 1, static_cast<int>(left.count())) > 0) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
  }
  return false;
}

// A thread's join has no time limit, so Stop waits on this flag first and joins afterwards.
bool Producer::SupervisorEnded(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(done_mu_);
  return done_cv_.wait_until(lk, deadline, [&] { return supervisor_done_; });
}

void Producer::Supervise() {
  // Reports the end on each way out of the function, the early returns included.
  struct Done {
    Producer* p;
    ~Done() {
      std::lock_guard lk(p->done_mu_);
      p->supervisor_done_ = true;
      p->done_cv_.notify_all();
    }
  } done{this};
  log::Info("rabbitmq producer开启异常监听");
  while (!stopping_) {
    conn_ok_ = false;
    std::unique_ptr<Conn> conn;
    while (!conn) {
      if (stopping_) return;
      try {
        conn = Dial(cfg_, opts_, stop_ctx_, live_);
      } catch (const std::exception& e) {
        log::Error(fmt::format("rabbitmq producer,创建新连接失败：{},准备重试", e.what()));
        if (!WaitRetry()) return;
      }
    }
    {
      // The new connection, its tag count and a new generation are put in place under one lock, so
      // a publisher sees either the old set or the new one.
      std::lock_guard lk(mu_);
      broken_ = false;
      conn_ = std::move(conn);
      // The broker counts from 1 again on the new channel.
      next_tag_ = 0;
      DropPending();
      // Set last, because publishers test it without the lock before they queue for mu_.
      conn_ok_ = true;
    }
    // Runs on the supervisor thread before Monitor, so no confirmations are read until the hook
    // returns. An exception from it is logged and the connection stays in use.
    if (opts_.on_connected) {
      try {
        opts_.on_connected();
      } catch (const std::exception& e) {
        log::Error("rabbitmq producer: connected hook failed", {{"err", e.what()}});
      }
    }
    Monitor();
  }
}

// Serves one connection until it breaks or Stop is called. Reading also drives the library's
// heartbeats, so it goes on when nothing is being published.
void Producer::Monitor() {
  int fd;
  {
    std::lock_guard lk(mu_);
    // Kept in a local so that the poll can run without mu_ and leave publishers free to write.
    fd = amqp_get_sockfd(conn_->state);
  }
  std::string reason;
  std::unique_ptr<Conn> old;
  // Bounds how late a heartbeat is sent, a missed one noticed or a stuck publish broken.
  constexpr int kPollMs = 200;
  while (!stopping_) {
    pollfd pf[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    ::poll(pf, 2, kPollMs);
    if (pf[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
    if (stopping_) return;  // Stop closes the connection after the join

    // A publish that cannot write (the broker stopped reading) holds the lock: break its socket,
    // and the publish fails.
    int64_t due = publish_due_.load();
    if (due && std::chrono::steady_clock::now().time_since_epoch().count() > due) {
      log::Error("rabbitmq producer: a publish is blocked, breaking the connection");
      live_.Shutdown();
    }
    std::unique_lock lk(mu_, std::defer_lock);
    // A publisher is still writing; going round again repeats the check of its due time.
    if (!lk.try_lock_for(std::chrono::milliseconds(kPollMs))) continue;
    if (broken_) reason = "publish failed";
    // Reads until a wait times out, since one poll event can stand for many frames, and frames
    // already held by the library raise no event at all.
    while (reason.empty()) {
      amqp_frame_t frame;
      // Not zero: a zero wait returns before the library checks the broker's heartbeat deadline.
      timeval tv{0, 1000};
      int rc = amqp_simple_wait_frame_noblock(conn_->state, &frame, &tv);
      if (rc == AMQP_STATUS_TIMEOUT) break;
      if (rc != AMQP_STATUS_OK) {
        conn_->polite = false;
        reason = amqp_error_string2(rc);
        break;
      }
      // Heartbeat frames, for example, carry no method to decode.
      if (frame.frame_type != AMQP_FRAME_METHOD) continue;
      const amqp_method_t& m = frame.payload.method;
      if (m.id == AMQP_BASIC_ACK_METHOD) {
        auto* a = static_cast<const amqp_basic_ack_t*>(m.decoded);
        Confirm(a->delivery_tag, a->multiple, true);
      } else if (m.id == AMQP_BASIC_NACK_METHOD) {
        auto* n = static_cast<const amqp_basic_nack_t*>(m.decoded);
        Confirm(n->delivery_tag, n->multiple, false);
      } else if (m.id == AMQP_CHANNEL_CLOSE_METHOD) {
        reason = ServerCloseText(m);
        amqp_channel_close_ok_t ok{};
        amqp_send_method(conn_->state, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
        // Only the channel was closed; the connection still answers, so it gets a regular goodbye.
        conn_->polite = true;
      } else if (m.id == AMQP_CONNECTION_CLOSE_METHOD) {
        reason = ServerCloseText(m);
        amqp_connection_close_ok_t ok{};
        amqp_send_method(conn_->state, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
        // The broker closed the connection and has its answer, so no close of our own may follow.
        conn_->polite = false;
      }
    }
    if (!reason.empty()) {
      conn_ok_ = false;
      // Taken out under the lock together with conn_ok_, so that no publisher can write to it
      // while it is being closed below.
      old = std::move(conn_);
      DropPending();
      break;
    }
    amqp_maybe_release_buffers(conn_->state);
  }
  // Empty when Stop ended the loop; the connection then stays in conn_ for Stop to close.
  if (!old) return;
  log::Error(fmt::format("rabbitmq producer,连接已断开: {}", reason));
  old.reset();  // outside the lock: a polite close may wait for the broker
}

// Returns a started producer that may not be connected yet. An unreachable broker does not throw
// here: the supervisor logs the failure and keeps retrying.
std::unique_ptr<Producer> NewRabbitMQ(const conf::RabbitMQ& mq, const conf::RabbitMQProducer& section,
                                      ProducerOptions opts) {
  auto p = std::make_unique<Producer>(Config{mq.url, section.exchange_name, section.exchange_type}, opts);
  try {
    p->Start();
  } catch (const std::exception& e) {
    log::Error("rabbitmq 连接异常", {{"error", e.what()}});
    throw;
  }
  return p;
}

}  // namespace qv::mq
