#pragma once
// The RabbitMQ producer: one connection and one channel per exchange, kept alive by a supervisor
// thread that reconnects (and declares the exchange again) whenever the channel closes. Messages
// are never buffered: while not connected every Publish fails. The channel is in confirm mode: a
// publish succeeds only once the broker has confirmed it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "internal/conf/conf.h"
#include "internal/data/mq/errors.h"
#include "pkg/context/context.h"

namespace qv::mq {

inline constexpr std::string_view kErrNotConnected = mq::kMqNotConnected.text;
inline constexpr std::string_view kErrClosed = mq::kMqClosed.text;
inline constexpr std::string_view kErrUnconfirmed = "rabbitmq producer,消息未被确认";

struct Message {
  std::string_view body;
  std::string_view routing_key;
};

class MQProducer {
 public:
  virtual ~MQProducer() = default;
  // Publishes one transient "text/plain" message and waits for the broker's confirmation (at most
  // the producer's confirm timeout); throws PlainError on failure.
  virtual void Publish(std::string_view body, std::string_view routing_key) = 0;
  // Publishes the messages in order and returns once the broker has confirmed all of them; throws
  // PlainError when one is refused, the connection fails or the Context ends first (messages
  // written before that may still reach the broker).
  virtual void PublishAll(const Context& ctx, std::span<const Message> msgs) {
    for (const auto& m : msgs) Publish(m.body, m.routing_key);
  }
  // Starts the supervisor; never waits for the broker.
  virtual void Start() = 0;
  // Ends the supervisor (joined) and closes the connection; throws PlainError(kErrClosed) when
  // it was not connected, or the close error.
  virtual void Stop() = 0;
};

struct Config {
  std::string Uri;
  std::string ExchangeName;
  std::string ExchangeType;
};

struct ProducerOptions {
  std::chrono::milliseconds retry_interval{10000};
  std::chrono::seconds heartbeat{10};
  // Bounds the TCP connect, the login handshake and every RPC (channel open, declare, close).
  std::chrono::milliseconds io_timeout{10000};
  // A publish that cannot hand its frames to the socket for this long (a frozen broker stops
  // reading) breaks the connection; the supervisor then reconnects.
  std::chrono::milliseconds publish_timeout{5000};
  // Stop takes at most about this long, whatever the broker does: after it, the socket is shut
  // down under whatever still waits on it.
  std::chrono::milliseconds stop_timeout{2000};
  // How long a publish waits for the broker's confirmation when its Context has no deadline.
  std::chrono::milliseconds confirm_timeout{10000};
  // Called on the supervisor thread after every new connection (the first one included).
  std::function<void()> on_connected;
};

class Producer final : public MQProducer {
 public:
  explicit Producer(Config cfg, ProducerOptions opts = {});
  ~Producer() override;
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  void Publish(std::string_view body, std::string_view routing_key) override;
  void PublishAll(const Context& ctx, std::span<const Message> msgs) override;
  void Start() override;
  void Stop() override;

  // True while the connection, channel and exchange are ready.
  bool Connected() const { return conn_ok_.load(); }
  const Config& config() const { return cfg_; }

  struct Conn;
  // The socket of the connection being made or used, which Stop and the supervisor may shut down
  // from another thread to end a wait on it.
  class LiveSocket {
   public:
    void Set(int fd);
    void Clear(int fd);
    void Shutdown();

   private:
    std::mutex mu_;
    int fd_ = -1;
  };

 private:
  void Supervise();
  // Waits for the retry interval; false when stopped meanwhile.
  bool WaitRetry();
  // Serves the connection (heartbeats, closing notices) until it fails or the producer stops.
  void Monitor();
  void Wake();
  // Waits for the supervisor to end until the deadline.
  bool SupervisorEnded(std::chrono::steady_clock::time_point deadline);
  // Marks the confirmations of the broker's ack or nack frame; under mu_.
  void Confirm(uint64_t tag, bool multiple, bool ack);
  // Fails every publish still waiting for a confirmation (the connection is gone).
  void DropPending();

  const Config cfg_;
  const ProducerOptions opts_;
  std::atomic<bool> conn_ok_{false};
  std::atomic<bool> stopping_{false};
  const Context stop_ctx_ = Context::Background().WithCancel();  // cancelled by Stop
  std::atomic<bool> broken_{false};  // a publish failed on the socket: the supervisor reconnects
  int wake_fd_ = -1;                 // eventfd: stop or broken

  std::timed_mutex mu_;  // the one lock over conn_: publish, reconnect and heartbeat poll
  std::unique_ptr<Conn> conn_;
  LiveSocket live_;
  // When the publish in progress must have been written (steady clock ticks), 0 when none.
  std::atomic<int64_t> publish_due_{0};

  // Confirmations of the current connection: delivery tag -> 0 waiting, 1 confirmed, -1 refused.
  std::mutex confirm_mu_;
  std::condition_variable confirm_cv_;
  std::map<uint64_t, int> confirms_;
  uint64_t next_tag_ = 0;    // under mu_: the last tag given on this connection
  uint64_t generation_ = 0;  // under confirm_mu_: raised whenever the connection is replaced

  std::mutex done_mu_;
  std::condition_variable done_cv_;
  bool supervisor_done_ = false;

  std::mutex life_mu_;
  std::thread supervisor_;
  bool started_ = false;
  bool stopped_ = false;
};

// Builds the producer of one section (rabbitMQ.url plus the section's exchange) and starts it.
// Never fails because of the broker; it connects in the background.
std::unique_ptr<Producer> NewRabbitMQ(const conf::RabbitMQ& mq, const conf::RabbitMQProducer& section,
                                      ProducerOptions opts = {});

}  // namespace qv::mq
