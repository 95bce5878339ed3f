#pragma once
// Reads what the test broker routed to exclusive queues bound to the test's own exchanges; the
// exchanges are deleted with the reader.
#include <amqp.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace qv::support {

class Queues {
 public:
  Queues(const std::string& host, int port);
  ~Queues();
  Queues(const Queues&) = delete;
  Queues& operator=(const Queues&) = delete;

  // Declares the exchange as the service does (durable) and binds a new exclusive queue to it
  // with `key` (with each of `keys`); returns the queue's name.
  std::string Listen(const std::string& exchange, const std::string& type, const std::string& key);
  std::string Listen(const std::string& exchange, const std::string& type, const std::vector<std::string>& keys);

  struct Delivery {
    std::string key;  // routing key
    std::string body;
  };
  // The next message of the queue, waiting up to `limit`.
  std::optional<Delivery> Next(const std::string& queue, std::chrono::milliseconds limit);
  std::optional<std::string> Get(const std::string& queue, std::chrono::milliseconds limit);
  // Every message of the queue until none arrives for `settle`: with its routing key, as sent, or
  // parsed as JSON.
  std::vector<Delivery> Deliveries(const std::string& queue, std::chrono::milliseconds settle);
  std::vector<std::string> Texts(const std::string& queue, std::chrono::milliseconds settle);
  std::vector<boost::json::value> Messages(const std::string& queue, std::chrono::milliseconds settle);

 private:
  amqp_connection_state_t state_;
  std::vector<std::string> exchanges_;
};

}  // namespace qv::support
