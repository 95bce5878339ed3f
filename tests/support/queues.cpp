#include "support/queues.h"

#include <amqp_tcp_socket.h>
#include <sys/time.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace qv::support {

namespace {
void Check(const amqp_rpc_reply_t& r, const char* what) {
  if (r.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string("test queues: ") + what);
}
}  // namespace

Queues::Queues(const std::string& host, int port) {
  state_ = amqp_new_connection();
  amqp_socket_t* s = amqp_tcp_socket_new(state_);
  timeval tv{5, 0};
  if (amqp_socket_open_noblock(s, host.c_str(), port, &tv) != AMQP_STATUS_OK) {
    amqp_destroy_connection(state_);
    throw std::runtime_error("test queues: open");
  }
  Check(amqp_login(state_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login");
  amqp_channel_open(state_, 1);
  Check(amqp_get_rpc_reply(state_), "channel");
}

Queues::~Queues() {
  for (const auto& x : exchanges_) {
    amqp_exchange_delete(state_, 1, amqp_cstring_bytes(x.c_str()), 0);
    amqp_get_rpc_reply(state_);
  }
  amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(state_);
}

std::string Queues::Listen(const std::string& exchange, const std::string& type, const std::string& key) {
  return Listen(exchange, type, std::vector<std::string>{key});
}

std::string Queues::Listen(const std::string& exchange, const std::string& type, const std::vector<std::string>& keys) {
  if (std::find(exchanges_.begin(), exchanges_.end(), exchange) == exchanges_.end()) exchanges_.push_back(exchange);
  amqp_exchange_declare(state_, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes(type.c_str()), 0, 1, 0, 0,
                        amqp_empty_table);
  Check(amqp_get_rpc_reply(state_), "exchange.declare");
  auto* ok = amqp_queue_declare(state_, 1, amqp_empty_bytes, 0, 0, 1, 1, amqp_empty_table);
  Check(amqp_get_rpc_reply(state_), "queue.declare");
  std::string queue(static_cast<char*>(ok->queue.bytes), ok->queue.len);
  for (const auto& key : keys) {
    amqp_queue_bind(state_, 1, amqp_cstring_bytes(queue.c_str()), amqp_cstring_bytes(exchange.c_str()),
                    amqp_cstring_bytes(key.c_str()), amqp_empty_table);
    Check(amqp_get_rpc_reply(state_), "queue.bind");
  }
  return queue;
}

std::optional<Queues::Delivery> Queues::Next(const std::string& queue, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  do {
    amqp_rpc_reply_t r = amqp_basic_get(state_, 1, amqp_cstring_bytes(queue.c_str()), 1);
    Check(r, "basic.get");
    if (r.reply.id == AMQP_BASIC_GET_OK_METHOD) {
      const auto* got = static_cast<amqp_basic_get_ok_t*>(r.reply.decoded);
      Delivery d;
      d.key.assign(static_cast<char*>(got->routing_key.bytes), got->routing_key.len);
      amqp_message_t m;
      Check(amqp_read_message(state_, 1, &m, 0), "read");
      d.body.assign(static_cast<char*>(m.body.bytes), m.body.len);
      amqp_destroy_message(&m);
      return d;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

std::optional<std::string> Queues::Get(const std::string& queue, std::chrono::milliseconds limit) {
  auto d = Next(queue, limit);
  if (!d) return std::nullopt;
  return std::move(d->body);
}

std::vector<Queues::Delivery> Queues::Deliveries(const std::string& queue, std::chrono::milliseconds settle) {
  std::vector<Delivery> out;
  while (auto d = Next(queue, settle)) out.push_back(std::move(*d));
  return out;
}

std::vector<std::string> Queues::Texts(const std::string& queue, std::chrono::milliseconds settle) {
  std::vector<std::string> out;
  while (auto m = Get(queue, settle)) out.push_back(std::move(*m));
  return out;
}

std::vector<boost::json::value> Queues::Messages(const std::string& queue, std::chrono::milliseconds settle) {
  std::vector<boost::json::value> out;
  for (const auto& m : Texts(queue, settle)) out.push_back(boost::json::parse(m));
  return out;
}

}  // namespace qv::support
