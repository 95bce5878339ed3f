#pragma once
// The reference of the broker benchmarks: a minimal rabbitmq-c program on one confirming channel
// (confirm.select), publishing transient "text/plain" messages as the service does and waiting for
// the broker's acks, as a publisher with confirms must.
#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qv::bench {

class ConfirmingChannel {
 public:
  ConfirmingChannel() = default;
  ~ConfirmingChannel() {
    amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state_);
  }
  ConfirmingChannel(const ConfirmingChannel&) = delete;
  ConfirmingChannel& operator=(const ConfirmingChannel&) = delete;

  bool Open(const std::string& host, int port) {
    amqp_socket_t* s = amqp_tcp_socket_new(state_);
    timeval tv{5, 0};
    if (amqp_socket_open_noblock(s, host.c_str(), port, &tv) != AMQP_STATUS_OK) return false;
    if (amqp_login(state_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type !=
        AMQP_RESPONSE_NORMAL)
      return false;
    amqp_channel_open(state_, 1);
    if (amqp_get_rpc_reply(state_).reply_type != AMQP_RESPONSE_NORMAL) return false;
    amqp_confirm_select(state_, 1);
    return amqp_get_rpc_reply(state_).reply_type == AMQP_RESPONSE_NORMAL;
  }
  bool Publish(const std::string& exchange, const std::string& key, const std::string& body) {
    amqp_basic_properties_t p{};
    p._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_HEADERS_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
               AMQP_BASIC_PRIORITY_FLAG;
    p.content_type = amqp_cstring_bytes("text/plain");
    p.headers = amqp_empty_table;
    p.delivery_mode = 1;
    amqp_bytes_t b{body.size(), const_cast<char*>(body.data())};
    if (amqp_basic_publish(state_, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes(key.c_str()), 0, 0, &p,
                           b) != AMQP_STATUS_OK)
      return false;
    ++published_;
    return true;
  }
  // Waits until the broker has acked everything published; false on a nack or after 10 s.
  bool AwaitConfirms() {
    while (acked_ < published_) {
      amqp_frame_t f;
      timeval tv{10, 0};
      if (amqp_simple_wait_frame_noblock(state_, &f, &tv) != AMQP_STATUS_OK) return false;
      if (f.frame_type != AMQP_FRAME_METHOD) continue;
      if (f.payload.method.id == AMQP_BASIC_ACK_METHOD) {
        auto* a = static_cast<amqp_basic_ack_t*>(f.payload.method.decoded);
        acked_ = std::max<uint64_t>(acked_, a->delivery_tag);
      } else if (f.payload.method.id == AMQP_BASIC_NACK_METHOD) {
        return false;
      }
    }
    amqp_maybe_release_buffers(state_);
    return true;
  }
  void DeleteExchange(const std::string& exchange) {
    amqp_exchange_delete(state_, 1, amqp_cstring_bytes(exchange.c_str()), 0);
    amqp_get_rpc_reply(state_);
  }

 private:
  amqp_connection_state_t state_ = amqp_new_connection();
  uint64_t published_ = 0;
  uint64_t acked_ = 0;
};

// The one-minute load average, printed beside each figure.
inline double LoadAverage() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace qv::bench
