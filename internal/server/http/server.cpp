#include "internal/server/http/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/common/common/envelope.h"
#include "internal/constant/plain_errors.h"
#include "internal/server/http/console.h"
#include "internal/server/http/transport.h"
#include "internal/server/http/worker_pool.h"
#include "internal/server/middleware/cors.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/context/blocking.h"
#include "pkg/log/log.h"
#include "pkg/runner/cpus.h"

namespace qv::server::http {

namespace mw = middleware;

namespace {

RawResponse ToRaw(HttpReply reply) {
  RawResponse r;
  r.status = static_cast<int>(reply.status);
  if (!reply.content_type.empty()) r.headers.emplace_back("Content-Type", std::move(reply.content_type));
  r.body = std::move(reply.body);
  return r;
}

// Larger bodies go straight to the pool: decoding them would hold up the I/O thread.
constexpr size_t kInlineBodyLimit = 64 * 1024;

// The requests of routes that carry the node secret never reach a log: a decoding failure, whose
// text may quote the query or the body, is logged without it.
std::exception_ptr Quiet(const BoundRoute& route, std::exception_ptr e) {
  if (!route.guards.node_secret) return e;
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    if (err.reason() == api::common::kReasonCodec)
      return std::make_exception_ptr(Error(err.code(), err.reason(), "(request not logged)"));
  } catch (...) {
  }
  return e;
}

RawResponse Busy() {
  return RawResponse{503, {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", "1"}}, "server busy"};
}

// The console's request lines are written by a thread of their own: written on the I/O threads,
// every request waited for the process logger's lock and its write.
class ConsoleLog {
 public:
  // What a line needs, not the request: a writer that falls behind holds these, which are small.
  struct Line {
    std::string method;
    std::string path;
    std::string ip;
    int status;
    int64_t latency_us;
  };

  ConsoleLog() : thread_([this] { Run(); }) {}
  ~ConsoleLog() { Close(); }

  void Add(Line line) {
    {
      std::lock_guard lock(mu_);
      if (!closed_ && pending_.size() < kLimit) {
        pending_.push_back(std::move(line));
        if (idle_) {
          idle_ = false;
          cv_.notify_one();
        }
        return;
      }
    }
    // Closed, or the writer is that far behind: the caller writes, which also slows it down.
    Write(line);
  }

  // Writes what is queued and joins the thread; later lines are written by their callers.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kLimit = 1 << 16;

  static void Write(const Line& l) {
    log::Info("[console]",
              {{"method", l.method}, {"path", l.path}, {"status", l.status}, {"ip", l.ip}, {"latency_us", l.latency_us}});
  }

  void Run() {
    std::vector<Line> batch;
    std::unique_lock lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        if (closed_) return;
        idle_ = true;
        cv_.wait(lock, [&] { return !pending_.empty() || closed_; });
        idle_ = false;
        continue;
      }
      batch.swap(pending_);
      lock.unlock();
      for (const auto& l : batch) Write(l);
      batch.clear();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Line> pending_;
  bool idle_ = false;
  bool closed_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

std::vector<mw::Middleware> RouteFilters(Handlers::Side side, const BoundRoute& route, const ServerOptions& opts) {
  const auto& g = route.guards;
  std::vector<mw::Middleware> out{mw::Recovery()};
  const bool admin = side == Handlers::Side::kAdmin;
  if (admin && g.access_list) out.push_back(mw::RouterWhiteList());
  if (g.token == api::common::Token::kListener)
    out.push_back(mw::TokenMiddle(admin ? constant::Role::kAdmin : constant::Role::kCustomer,
                                  opts.clock ? *opts.clock : SystemClock(),
                                  opts.accounts ? *opts.accounts : mw::ProcessAccountGate()));
  if (g.node_secret) out.push_back(mw::NodeSecret(route.secret, opts.node_secret));
  return out;
}

mw::Handler RouteChain(std::vector<mw::Middleware> filters, const BoundRoute& route) {
  return mw::Chain(filters, [invoke = route.invoke](const Context& ctx, std::any& msg) {
    if (mw::BlockingRefused()) throw mw::WouldBlock{};
    return invoke(ctx, msg);
  });
}

namespace {

// Where the guards of a route run on its I/O thread, their last step leaves the context they
// built here, and the service then runs on the pool: no exception marks the hand-over.
thread_local std::optional<Context>* t_guards_passed = nullptr;

}  // namespace

struct HTTPServer::Impl {
  // How a route is served, read from its entry before anything runs.
  struct RouteServe {
    // The whole chain (filters, service) for the worker pool.
    mw::Handler chain;
    // The filters alone, for the I/O thread, and the service behind recovery, for the pool once
    // they passed; empty for a route whose guards may block (or whose filters the options replace).
    mw::Handler guards;
    mw::Handler service;
    // The service is tried on the I/O thread once the guards passed there.
    bool inline_read = false;
    // The token and access-list guards alone, run on the header of a request whose large body is
    // still to come; empty when the route has neither (or the options replace its filters).
    mw::Handler head_guards;
  };

  const Handlers& handlers;
  ServerOptions opts;
  std::optional<std::chrono::nanoseconds> timeout;
  Console console;
  std::vector<RouteServe> routes;  // one per API route, same index
  WorkerPool pool;
  std::atomic<bool> left_running{false};
  ConsoleLog console_log;  // before transport: outlives the I/O threads that feed it
  Transport transport;

  Impl(const Handlers& h, ServerOptions o)
      : handlers(h),
        opts(std::move(o)),
        timeout(opts.listener.RequestTimeout()),
        console(h.side() == Handlers::Side::kAdmin ? Console::Side::kAdmin : Console::Side::kUser, opts.work_dir),
        pool(opts.workers > 0 ? opts.workers : 32, opts.queue_limit, opts.worker_idle),
        transport(MakeTransportOptions(), [this](RawRequest r, Transport::Respond respond) {
          OnRequest(std::move(r), std::move(respond));
        }) {
    for (const auto& route : h.Routes()) {
      auto filters = opts.filters ? *opts.filters : RouteFilters(h.side(), route, opts);
      RouteServe serve;
      serve.chain = RouteChain(filters, route);
      if (!opts.filters && !route.guards.blocking) {
        serve.guards = mw::Chain(filters, [](const Context& ctx, std::any&) {
          t_guards_passed->emplace(ctx);
          return std::string();
        });
        serve.service = mw::Chain({mw::Recovery()}, route.invoke);
        serve.inline_read = opts.inline_reads && route.guards.read_only;
      }
      if (!opts.filters) {
        // The route's filters but the node secret, which is read from the body.
        auto head = RouteFilters(h.side(), route, opts);
        if (route.guards.node_secret) head.pop_back();
        if (head.size() > 1) serve.head_guards = mw::Chain(head, [](const Context&, std::any&) { return std::string(); });
      }
      routes.push_back(std::move(serve));
    }
  }

  TransportOptions MakeTransportOptions() {
    TransportOptions t;
    t.network = opts.listener.Network();
    t.addr = opts.listener.Addr();
    t.io_threads = opts.io_threads > 0 ? opts.io_threads : static_cast<int>(runner::UsableCpus());
    t.header_limit = opts.header_limit;
    t.body_limit = opts.body_limit;
    t.limits = opts.limits;
    if (!t.limits.max_connections) t.limits.max_connections = DefaultMaxConnections(handlers.side());
    t.on_head = [this](const RequestHead& head) { return OnHead(head); };
    t.spool_dir = opts.work_dir.native();
    t.is_proxy = [](std::string_view peer_ip) { return mw::IsTrustedProxy(peer_ip); };
    return t;
  }

  // Once a request's header is read: its route's body limit, and, when its body is still to come,
  // the refusals that need no body. API routes read a small body first, so that an undecodable one
  // is answered as such before any guard; a larger one is never read for a caller the route's
  // token or access list refuses. A guard that would block here lets the body come: the whole
  // chain runs again once it is read.
  HeadVerdict OnHead(const RequestHead& head) {
    HeadVerdict v;
    const RawRequest& r = head.request;
    std::string_view path = std::string_view(r.target).substr(0, r.target.find('?'));
    if (const BoundRoute* route = handlers.Find(r.method, path)) {
      v.body_limit = route->guards.body_limit;
      const RouteServe& serve = routes[static_cast<size_t>(route - handlers.Routes().data())];
      if (serve.head_guards && head.body_pending && (!head.content_length || *head.content_length > kInlineBodyLimit)) {
        v.refuse = RefusedOnHead(r, [&](const Context& ctx) {
          std::any none;
          serve.head_guards(ctx.WithValue(mw::kOperationKey, route->operation), none);
        });
      }
      return v;
    }
    if (const PlainRoute* plain = handlers.FindPlain(r.method, path)) {
      v.body_limit = plain->body_limit;
      v.spool = plain->spool_body;
      if (plain->guard && plain->guard_on_head && head.body_pending) {
        v.refuse = RefusedOnHead(r, [&](const Context& ctx) {
          try {
            plain->guard(ctx, *mw::HttpRequestFrom(ctx));
          } catch (...) {
            mw::RethrowRecovered(ctx);
          }
        });
      }
      return v;
    }
    // The consoles read no body: a large one is not waited for.
    if (head.body_pending && (!head.content_length || *head.content_length > kInlineBodyLimit)) {
      auto req = HeadRequest(r);
      if (mw::CorsPreflight(*req)) return v;
      auto cors = mw::CorsReplyHeaders(*req);
      v.refuse = ServeConsole(req);
      for (auto& h : cors) v.refuse->headers.push_back(std::move(h));
    }
    return v;
  }

  // The request as its header shows it, without a body.
  static std::shared_ptr<HttpRequest> HeadRequest(const RawRequest& r) {
    auto req = std::make_shared<HttpRequest>();
    req->method = r.method;
    req->target = r.target;
    size_t q = req->target.find('?');
    req->path = req->target.substr(0, q);
    if (q != std::string::npos) req->query = req->target.substr(q + 1);
    req->headers = r.headers;
    req->remote_addr = r.remote_addr;
    return req;
  }

  // The console's reply, its log line queued; the line takes the request's method and path, so the
  // request is not used after this.
  RawResponse ServeConsole(const std::shared_ptr<HttpRequest>& req) {
    auto started = std::chrono::steady_clock::now();
    RawResponse r = console.Serve(*req);
    std::string ip = mw::ConsoleClientIP(*req);
    console_log.Add({std::move(req->method), std::move(req->path), std::move(ip), r.status,
                     std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                         .count()});
    return r;
  }

  // The reply when `guard` refuses the request as its header shows it; nullopt when it passes or
  // would block.
  template <class Guard>
  std::optional<RawResponse> RefusedOnHead(const RawRequest& r, Guard&& guard) {
    auto req = HeadRequest(r);
    mw::NoBlockingScope no_blocking;
    try {
      guard(RequestContext(req, std::chrono::steady_clock::now()));
      return std::nullopt;
    } catch (const mw::WouldBlock&) {
      return std::nullopt;
    } catch (...) {
      RawResponse res = ToRaw(api::common::EncodeError(*req, std::current_exception()));
      for (auto& h : mw::CorsReplyHeaders(*req)) res.headers.push_back(std::move(h));
      return res;
    }
  }

  Context RequestContext(const std::shared_ptr<const HttpRequest>& req, std::chrono::steady_clock::time_point received) {
    Context ctx = Context::Background();
    if (timeout) ctx = ctx.WithDeadline(received + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout));
    return mw::WithHttpRequest(ctx, req);
  }

  template <class Finish>
  void Submit(Finish& finish, std::function<void()> task) {
    if (!pool.TrySubmit(std::move(task))) finish(Busy());
  }

  void OnRequest(RawRequest raw, Transport::Respond respond) {
    auto req = std::make_shared<HttpRequest>();
    req->method = std::move(raw.method);
    req->target = std::move(raw.target);
    size_t q = req->target.find('?');
    req->path = req->target.substr(0, q);
    if (q != std::string::npos) req->query = req->target.substr(q + 1);
    req->headers = std::move(raw.headers);
    req->body = std::move(raw.body);
    if (raw.body_file)
      req->body_file = std::make_shared<const api::common::BodyFile>(std::exchange(raw.body_file->fd, -1), raw.body_file->size);
    req->remote_addr = std::move(raw.remote_addr);

    if (auto pre = mw::CorsPreflight(*req)) return respond(RawResponse{pre->status, std::move(pre->headers), {}});
    auto cors = mw::CorsReplyHeaders(*req);
    auto finish = [respond = std::move(respond), cors = std::move(cors)](RawResponse r) {
      for (auto& h : cors) r.headers.push_back(h);
      respond(std::move(r));
    };

    if (const BoundRoute* route = handlers.Find(req->method, req->path)) {
      size_t index = static_cast<size_t>(route - handlers.Routes().data());
      const RouteServe& serve = routes[index];
      auto received = raw.received;
      if (!serve.guards || req->body.size() > kInlineBodyLimit) {
        // Guards that may block, or a body too large to decode here: all of it on the pool.
        return Submit(finish, [this, req, route, &serve, received, finish]() mutable {
          finish(ServeApi(*route, serve.chain, req, received, nullptr));
        });
      }
      // Decoding and the guards here: their refusals are answered without a hand-over.
      std::any msg;
      std::optional<Context> passed;
      bool deferred = false;
      std::optional<RawResponse> answer;
      {
        mw::NoBlockingScope no_blocking;
        t_guards_passed = &passed;
        try {
          // Decoding comes before every filter: an unreadable body is a 6400 even without a token.
          msg = route->decode(*req);
          Context ctx = RequestContext(req, received).WithValue(mw::kOperationKey, route->operation);
          serve.guards(ctx, msg);
        } catch (const mw::WouldBlock&) {
          deferred = true;  // a guard's cache missed: the whole chain runs on the pool
        } catch (...) {
          answer = ToRaw(api::common::EncodeError(*req, Quiet(*route, std::current_exception())));
        }
        t_guards_passed = nullptr;
      }
      if (answer) return finish(std::move(*answer));
      if (!deferred && passed && serve.inline_read) {
        if (auto reply = ServeInline(*route, *req, *passed, msg)) return finish(std::move(*reply));
      }
      if (deferred || !passed) {
        return Submit(finish, [this, req, route, &serve, received, finish, msg = std::move(msg)]() mutable {
          finish(ServeApi(*route, serve.chain, req, received, &msg));
        });
      }
      return Submit(finish, [req, route, &serve, finish, ctx = std::move(*passed), msg = std::move(msg)]() mutable {
        try {
          finish(ToRaw(api::common::EncodeReply(*req, serve.service(ctx, msg))));
        } catch (...) {
          finish(ToRaw(api::common::EncodeError(*req, Quiet(*route, std::current_exception()))));
        }
      });
    }
    if (const PlainRoute* plain = handlers.FindPlain(req->method, req->path)) {
      auto received = raw.received;
      return Submit(finish, [this, req, plain, received, finish] { finish(ServePlain(*plain, req, received)); });
    }
    finish(ServeConsole(req));
  }

  // A read-only service on the I/O thread within the read budget; nullopt when it ran out or the
  // service would have blocked: the pool then runs it again.
  std::optional<RawResponse> ServeInline(const BoundRoute& route, const HttpRequest& req, const Context& ctx,
                                         std::any& msg) {
    NonBlockingScope budget(std::chrono::steady_clock::now() + kReadBudget);
    try {
      std::string data = route.invoke(ctx, msg);
      if (!budget.Refused()) return ToRaw(api::common::EncodeReply(req, std::move(data)));
    } catch (...) {
      if (!budget.Refused()) {
        try {
          mw::RethrowRecovered(ctx);
        } catch (...) {
          return ToRaw(api::common::EncodeError(req, Quiet(route, std::current_exception())));
        }
      }
    }
    return std::nullopt;
  }

  // decoded: the message already read on the I/O thread, else null.
  RawResponse ServeApi(const BoundRoute& route, const mw::Handler& chain, const std::shared_ptr<HttpRequest>& req,
                       std::chrono::steady_clock::time_point received, std::any* decoded) {
    try {
      std::any msg = decoded ? std::move(*decoded) : route.decode(*req);
      Context ctx = RequestContext(req, received).WithValue(mw::kOperationKey, route.operation);
      return ToRaw(api::common::EncodeReply(*req, chain(ctx, msg)));
    } catch (...) {
      return ToRaw(api::common::EncodeError(*req, Quiet(route, std::current_exception())));
    }
  }

  // The plain routes have the API routes' chain head: an unexpected exception of the guard or the
  // handler is a logged panic answered "unknown request error", never its own text.
  RawResponse ServePlain(const PlainRoute& route, const std::shared_ptr<HttpRequest>& req,
                         std::chrono::steady_clock::time_point received) {
    try {
      Context ctx = RequestContext(req, received);
      try {
        if (route.guard) route.guard(ctx, *req);
        return ToRaw(route.handler(ctx, *req));
      } catch (...) {
        mw::RethrowRecovered(ctx);
      }
    } catch (...) {
      return ToRaw(api::common::EncodeError(*req, std::current_exception()));
    }
  }
};

HTTPServer::HTTPServer(const Handlers& handlers, ServerOptions opts)
    : impl_(std::make_unique<Impl>(handlers, std::move(opts))) {}

HTTPServer::~HTTPServer() {
  impl_->transport.Stop(std::chrono::steady_clock::now());
  impl_->console_log.Close();
  impl_->pool.Shutdown();
}

void HTTPServer::Open() { impl_->transport.Open(); }
std::string HTTPServer::Address() const { return impl_->transport.Address(); }
int HTTPServer::Port() const { return impl_->transport.Port(); }

void HTTPServer::Start(const Context&) {
  impl_->transport.Open();
  log::Info(fmt::format("[HTTP] server listening on: {}", impl_->transport.Address()));
  impl_->transport.Run();
}

void HTTPServer::Stop(const Context& ctx) {
  log::Info("[HTTP] server stopping");
  auto deadline = ctx.Deadline().value_or(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  bool drained = impl_->transport.Stop(deadline);
  impl_->console_log.Close();
  // A handler blocked in a call is not waited for past the deadline; its reply has nowhere to go.
  if (!impl_->pool.Drain(deadline)) {
    impl_->left_running = true;
    log::Warn("[HTTP] requests still running at the stop deadline");
  }
  if (!drained || impl_->left_running) throw PlainError(constant::plain::ContextDeadlineExceeded);
  impl_->pool.Shutdown();
}

bool HTTPServer::LeftRunning() const { return impl_->left_running.load(); }

void RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = rl.rlim_max == RLIM_INFINITY ? kDescriptorCeiling : std::min<rlim_t>(rl.rlim_max, kDescriptorCeiling);
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= want) return;
  const rlim_t was = rl.rlim_cur;
  rl.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &rl) == 0)
    log::Info("[HTTP] descriptor limit raised", {{"from", static_cast<uint64_t>(was)}, {"to", static_cast<uint64_t>(want)}});
}

std::size_t DefaultMaxConnections(Handlers::Side side) {
  rlimit rl{};
  std::size_t limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0)
    limit = rl.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(rl.rlim_cur);
  std::size_t reserve = std::max<std::size_t>(64, limit / 4);
  std::size_t usable = limit > reserve + 10 ? limit - reserve : 10;
  std::size_t admin = std::max<std::size_t>(2, usable / 5);
  return side == Handlers::Side::kAdmin ? admin : std::max<std::size_t>(8, usable - admin);
}

std::vector<std::unique_ptr<HTTPServer>> NewHTTPServer(const conf::Server& c, const Handlers& admin,
                                                       const Handlers& user, const std::filesystem::path& work_dir,
                                                       const std::string& node_secret) {
  return NewHTTPServer(c, admin, user, SystemClock(), mw::ProcessAccountGate(), work_dir, node_secret);
}

std::vector<std::unique_ptr<HTTPServer>> NewHTTPServer(const conf::Server& c, const Handlers& admin,
                                                       const Handlers& user, const Clock& clock,
                                                       mw::AccountGate& accounts,
                                                       const std::filesystem::path& work_dir,
                                                       const std::string& node_secret, bool inline_reads) {
  mw::SetTrustedProxies(c.trusted_proxies);
  RaiseDescriptorLimit();
  std::vector<std::unique_ptr<HTTPServer>> out;
  for (auto [handlers, listener] : {std::pair{&user, &c.user_http}, std::pair{&admin, &c.admin_http}}) {
    ServerOptions o;
    o.listener = *listener;
    o.limits.max_per_address = c.conns_per_ip > 0 ? static_cast<std::size_t>(c.conns_per_ip) : 0;
    o.limits.first_byte_timeout = c.FirstByteTimeout();
    o.limits.header_timeout = c.HeaderTimeout();
    o.work_dir = work_dir;
    o.node_secret = node_secret;
    o.clock = &clock;
    o.accounts = &accounts;
    o.inline_reads = inline_reads;
    out.push_back(std::make_unique<HTTPServer>(*handlers, std::move(o)));
  }
  return out;
}

}  // namespace qv::server::http
