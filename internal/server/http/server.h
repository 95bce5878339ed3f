#pragma once
// The admin and customer HTTP servers: CORS, API routes through decode -> filters -> service ->
// envelope (what cannot block, refusals and decoding errors, on the I/O thread; read-only services
// there too on SQLite, within a budget; other services on a bounded worker pool: where each route
// runs is read from its entry), the plain admin routes, and the console fallback.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/conf/conf.h"
#include "internal/server/http/handlers.h"
#include "internal/server/http/transport.h"
#include "internal/server/middleware/filters.h"
#include "pkg/runner/server.h"

namespace qv::server::http {

struct ServerOptions {
  conf::Server_HTTP listener;
  std::filesystem::path work_dir = ".";  // consoles under dist/, packages under share/version
  int io_threads = 0;                    // 0: the CPUs the process may use
  int workers = 0;                       // 0: 32
  // Routes marked read-only run on the I/O thread within kReadBudget, moving to the pool when it
  // runs out or they would block (the database is SQLite: its reads need no server).
  bool inline_reads = false;
  // A worker thread without a task this long ends; the pool starts threads again as work comes.
  std::chrono::milliseconds worker_idle = std::chrono::seconds(10);
  std::size_t queue_limit = 4096;        // waiting API requests beyond it are answered 503
  std::size_t header_limit = 64 * 1024;
  std::size_t body_limit = 16 * 1024 * 1024;
  // Timeouts and the connection cap; a max_connections of 0 takes DefaultMaxConnections.
  ConnectionLimits limits;
  // What the node-facing routes' `secret` must equal; empty refuses them all.
  std::string node_secret;
  // The guards' clock (token expiry) and account gate; both must outlive the server. Null: the wall
  // clock, the process's gate.
  const Clock* clock = nullptr;
  middleware::AccountGate* accounts = nullptr;
  // Replaces every route's filters, all run on the worker pool (tests).
  std::optional<std::vector<middleware::Middleware>> filters;
};

class HTTPServer : public runner::Server {
 public:
  // The registry must be complete and outlive the server.
  HTTPServer(const Handlers& handlers, ServerOptions opts);
  ~HTTPServer() override;

  // Binds the listener; throws std::runtime_error (address in use, bad address). Start calls it
  // when it has not run yet.
  void Open();
  std::string Address() const;
  int Port() const;

  // Logs "[HTTP] server listening on: <address>" and serves until Stop.
  void Start(const Context& ctx) override;
  // Stops accepting and waits for requests in progress until the context's deadline; throws
  // PlainError("context deadline exceeded") when some did not finish. Never waits past it.
  void Stop(const Context& ctx) override;
  // A request's handler was still running when Stop gave up (see runner::Server).
  bool LeftRunning() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The open connections a listener may hold: a quarter of the process's descriptor limit (at least
// 64) stays for the database, the broker, mail and files; of the rest the customer listener may
// take four fifths and the admin listener one fifth, so that a flood of customer connections
// leaves the admin API room. A full listener still accepts (see ConnectionLimits::max_connections).
std::size_t DefaultMaxConnections(Handlers::Side side);

// Raises the soft descriptor limit to the hard one, at most to kDescriptorCeiling (the listeners'
// caps follow it). NewHTTPServer calls it.
inline constexpr std::size_t kDescriptorCeiling = 65536;
void RaiseDescriptorLimit();

// The filters of one route, from its guards: recovery; on the admin listener the access list
// unless the route skips it; the token of the listener's role unless the route needs none; the
// node secret when the route asks for it.
std::vector<middleware::Middleware> RouteFilters(Handlers::Side side, const BoundRoute& route,
                                                 const ServerOptions& opts);

// A route's whole chain as the pool runs it: its filters, then the service, which never runs where
// blocking is refused (it throws WouldBlock there). The server runs the filters of a route whose
// guards cannot block on the I/O thread and only the service on the pool.
middleware::Handler RouteChain(std::vector<middleware::Middleware> filters, const BoundRoute& route);

// How long a read-only route may run on an I/O thread before it moves to the pool: its other
// connections wait meanwhile.
inline constexpr std::chrono::microseconds kReadBudget{2000};

// Both servers, customer first. Also installs server.trusted_proxies for the request context.
std::vector<std::unique_ptr<HTTPServer>> NewHTTPServer(const conf::Server& c, const Handlers& admin,
                                                       const Handlers& user,
                                                       const std::filesystem::path& work_dir = ".",
                                                       const std::string& node_secret = "");
// The same over the service clock and the accounts module's gate, which must outlive the servers.
std::vector<std::unique_ptr<HTTPServer>> NewHTTPServer(const conf::Server& c, const Handlers& admin,
                                                       const Handlers& user, const Clock& clock,
                                                       middleware::AccountGate& accounts,
                                                       const std::filesystem::path& work_dir,
                                                       const std::string& node_secret, bool inline_reads = false);

}  // namespace qv::server::http
