#include "internal/server/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <fstream>
#include <future>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "api/common/common/route.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/clock/clock.h"
#include "pkg/context/blocking.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::server::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct EchoRequest {
  std::string name;
  int64_t wait_ms = 0;
};
BOOST_DESCRIBE_STRUCT(EchoRequest, (), (name, wait_ms))

struct EchoReply {
  std::string name;
  std::string user_id;
  int64_t deadline_ms = 0;  // time left when the handler ran; -1 without deadline
  std::string remote;
};
BOOST_DESCRIBE_STRUCT(EchoReply, (), (name, user_id, deadline_ms, remote))

// Calls of Echo that began their wait, and those that ended it: a test waits for the first
// instead of guessing how long a request takes to arrive.
std::atomic<int> g_waits_begun{0}, g_waits_ended{0};

EchoReply Echo(const Context& ctx, const EchoRequest& req) {
  if (req.wait_ms) {
    ++g_waits_begun;
    std::this_thread::sleep_for(std::chrono::milliseconds(req.wait_ms));
    ++g_waits_ended;
  }
  EchoReply r;
  r.name = req.name;
  r.user_id = middleware::UserIDText(ctx);
  auto left = ctx.Remaining();
  r.deadline_ms = left ? left->count() : -1;
  r.remote = middleware::HttpRequestFrom(ctx)->remote_addr;
  return r;
}

class ServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "server-test-key!!";
  void SetUp() override {
    token::SetSigningKey(kKey);
    dir_ = fs::temp_directory_path() / ("qv-server-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "dist/user");
    std::ofstream(dir_ / "dist/user/index.html") << "<html>user</html>";
    auto echo = [](const char* method, const char* path, const char* op, api::common::Guards guards = {}) {
      auto r = api::common::Route<EchoRequest, EchoReply>(
          method, path, op, std::function<EchoReply(const Context&, const EchoRequest&)>(Echo));
      r.guards = guards;
      return r;
    };
    user_.Add({echo("POST", "/api/v1/login", "/api.user.user.v1.UserServer/Login", {.token = api::common::Token::kNone}),
               echo("POST", "/api/v1/site/create", "/api.user.site.v1.SiteService/CreateSite"),
               echo("GET", "/api/v1/site/query", "/api.user.site.v1.SiteService/ListSite"),
               echo("POST", "/api/v1/site/purge", "/api.user.site.v1.SiteService/PurgeSite", {.blocking = true}),
               echo("POST", "/api/v1/site/small", "/api.user.site.v1.SiteService/SmallSite", {.body_limit = 64})});
  }
  void TearDown() override {
    for (auto& s : running_) Stop(*s.first, 2s), s.second.wait();
    fs::remove_all(dir_);
  }

  HTTPServer& Launch(conf::Server_HTTP listener, ServerOptions extra = {}) {
    extra.listener = std::move(listener);
    extra.work_dir = dir_;
    extra.io_threads = 2;
    if (!extra.workers) extra.workers = 4;
    servers_.push_back(std::make_unique<HTTPServer>(user_, std::move(extra)));
    HTTPServer& s = *servers_.back();
    s.Open();
    running_.emplace_back(&s, std::async(std::launch::async, [&s] { s.Start(Context::Background()); }));
    return s;
  }
  static void Stop(HTTPServer& s, std::chrono::milliseconds within) {
    try {
      s.Stop(Context::Background().WithTimeout(within));
    } catch (const PlainError&) {
    }
  }
  void StopAll() {
    for (auto& s : running_) Stop(*s.first, 2s), s.second.wait();
    running_.clear();
  }
  static conf::Server_HTTP Loopback(std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
    conf::Server_HTTP l;
    l.addr = "127.0.0.1:0";
    l.timeout = timeout;
    return l;
  }

  fs::path dir_;
  Handlers user_{Handlers::Side::kUser};
  std::vector<std::unique_ptr<HTTPServer>> servers_;
  std::vector<std::pair<HTTPServer*, std::future<void>>> running_;
};

TEST_F(ServerTest, RoadOfARequest) {
  HTTPServer& s = Launch(Loopback());
  EXPECT_EQ(s.Address(), "127.0.0.1:" + std::to_string(s.Port()));
  EXPECT_NE(s.Port(), 0);
  httplib::Client c("127.0.0.1", s.Port());

  // Decoding comes before the token check.
  auto r = c.Post("/api/v1/site/create", "{not json", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"code":6400,"msg":"解析请求失败: 请检测参数是否正确","data":null})");

  r = c.Post("/api/v1/site/create", R"({"name":"a"})", "application/json");
  EXPECT_EQ(r->body, R"({"code":6401,"msg":"JWT token is missing","data":null})");

  std::string tok = token::Signer(kKey).GenToken("2@42", (SystemClock().NowUnix() + 60) * 1000);
  r = c.Post("/api/v1/site/create", httplib::Headers{{"Authorization", "Bearer " + tok}}, R"({"name":"a"})",
             "application/json");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("code":6200)"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find(R"("user_id":"42")"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find(R"("remote":"127.0.0.1:)"), std::string::npos) << r->body;

  // The listener's default deadline (1 s) reaches the handler.
  r = c.Post("/api/v1/login", R"({"name":"b"})", "application/json");
  EXPECT_NE(r->body.find(R"("deadline_ms":9)"), std::string::npos) << r->body;

  // GET on a POST-only path and unknown paths fall through to the console.
  r = c.Get("/api/v1/login");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<html>user</html>");

  // GET routes bind the query.
  r = c.Get("/api/v1/site/query?name=q", httplib::Headers{{"Authorization", "Bearer " + tok}});
  EXPECT_NE(r->body.find(R"("name":"q")"), std::string::npos) << r->body;

  // CORS: a preflight never reaches a route; other requests with Origin get the header.
  r = c.Options("/api/v1/login", httplib::Headers{{"Origin", "https://x.test"},
                                                  {"Access-Control-Request-Method", "POST"},
                                                  {"Access-Control-Request-Headers", "Authorization"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Authorization");
  r = c.Post("/api/v1/login", httplib::Headers{{"Origin", "https://x.test"}}, "{}", "application/json");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST_F(ServerTest, ListenerOptions) {
  HTTPServer& s = Launch(Loopback(0s));  // "0s": no deadline
  httplib::Client c("127.0.0.1", s.Port());
  auto r = c.Post("/api/v1/login", "{}", "application/json");
  EXPECT_NE(r->body.find(R"("deadline_ms":-1)"), std::string::npos) << r->body;

  // A second listener on a port in use fails at Open.
  conf::Server_HTTP same;
  same.addr = "127.0.0.1:" + std::to_string(s.Port());
  HTTPServer dup(user_, ServerOptions{.listener = same, .work_dir = dir_, .filters = {}});
  EXPECT_THROW(dup.Open(), std::runtime_error);

  // An empty address binds a free port on every interface.
  HTTPServer any(user_, ServerOptions{.listener = {}, .work_dir = dir_, .filters = {}});
  any.Open();
  EXPECT_NE(any.Port(), 0);
  EXPECT_EQ(any.Address().rfind("[::]:", 0) == 0 || any.Address().rfind("0.0.0.0:", 0) == 0, true) << any.Address();
}

TEST_F(ServerTest, SizeLimits) {
  HTTPServer& s = Launch(Loopback(), ServerOptions{.listener = {}, .header_limit = 4096, .body_limit = 1024, .filters = {}});
  httplib::Client c("127.0.0.1", s.Port());
  auto r = c.Post("/api/v1/login", std::string(2048, 'x'), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  r = c.Get("/", httplib::Headers{{"X-Big", std::string(8192, 'h')}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  // A route's own limit.
  std::string body = R"({"name":")" + std::string(100, 'n') + R"("})";
  r = c.Post("/api/v1/site/small", body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  r = c.Post("/api/v1/site/create", body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"code":6401,"msg":"JWT token is missing","data":null})");
}

// Until a call of Echo has begun its wait since `begun` were counted (10 s at most).
void WaitForAnEchoToWait(int begun) {
  for (int i = 0; i < 1000 && g_waits_begun.load() == begun; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(g_waits_begun.load(), begun) << "the slow request never reached its handler";
}

TEST_F(ServerTest, StopDrainsRequestsInProgress) {
  HTTPServer& s = Launch(Loopback(5s));
  const int begun = g_waits_begun, ended = g_waits_ended;
  auto slow = std::async(std::launch::async, [port = s.Port()] {
    httplib::Client c("127.0.0.1", port);
    return c.Post("/api/v1/login", R"({"name":"slow","wait_ms":300})", "application/json");
  });
  ASSERT_NO_FATAL_FAILURE(WaitForAnEchoToWait(begun));
  StopAll();
  EXPECT_EQ(g_waits_ended.load(), ended + 1) << "the stop returned while the request was still in its handler";
  EXPECT_FALSE(s.LeftRunning());
  auto r = slow.get();
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("name":"slow")"), std::string::npos);
  httplib::Client late("127.0.0.1", s.Port());
  EXPECT_FALSE(late.Get("/"));
}

TEST_F(ServerTest, StopGivesUpAtItsDeadline) {
  HTTPServer& s = Launch(Loopback(5s));
  const int begun = g_waits_begun;
  auto slow = std::async(std::launch::async, [port = s.Port()] {
    httplib::Client c("127.0.0.1", port);
    return c.Post("/api/v1/login", R"({"wait_ms":3000})", "application/json");
  });
  ASSERT_NO_FATAL_FAILURE(WaitForAnEchoToWait(begun));
  auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(s.Stop(Context::Background().WithTimeout(100ms)), PlainError);
  // Waiting for the handler would take nearly its 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1000ms) << "the handler is not waited for";
  EXPECT_TRUE(s.LeftRunning());
  running_.back().second.wait();
  running_.clear();
  slow.wait();
}

// Sends raw bytes on one connection and reads until the server closes it.
std::string Exchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST_F(ServerTest, ReplyBytesOnTheWire) {
  HTTPServer& s = Launch(Loopback());
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 17\r\n";
  // HEAD gets the length without the body; the connection stays open until asked to close.
  EXPECT_EQ(Exchange(s.Port(), "HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nConnection: close\r\n\r\n"),
            head + "\r\n" + head + "Connection: close\r\n\r\n<html>user</html>");
  // HTTP/1.0 keeps the connection only when asked.
  std::string head10 = "HTTP/1.0" + head.substr(8);
  EXPECT_EQ(Exchange(s.Port(), "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n"),
            head10 + "Connection: keep-alive\r\n\r\n<html>user</html>" + head10 + "\r\n<html>user</html>");
  // Origin on the reply; a garbled request line is refused and closed.
  std::string cors = Exchange(s.Port(), "GET /x HTTP/1.1\r\nOrigin: https://a.test\r\nConnection: close\r\n\r\n");
  EXPECT_NE(cors.find("\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 17\r\n"), std::string::npos) << cors;
  EXPECT_EQ(Exchange(s.Port(), "NOT A REQUEST\r\n\r\n").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

TEST_F(ServerTest, RefusalsDoNotWaitForTheWorkers) {
  // One worker, one queue slot, both taken by slow calls.
  HTTPServer& s = Launch(Loopback(5s), ServerOptions{.workers = 1, .queue_limit = 1});
  const int begun = g_waits_begun;
  std::vector<std::future<std::string>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::async(std::launch::async, [port = s.Port()] {
      httplib::Client c("127.0.0.1", port);
      auto r = c.Post("/api/v1/login", R"({"wait_ms":1500})", "application/json");
      return r ? r->body : std::string("no reply");
    }));
    // The first runs before the second queues.
    if (i == 0) ASSERT_NO_FATAL_FAILURE(WaitForAnEchoToWait(begun));
    else std::this_thread::sleep_for(150ms);
  }
  httplib::Client c("127.0.0.1", s.Port());
  auto r = c.Post("/api/v1/site/create", R"({"name":"a"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"code":6401,"msg":"JWT token is missing","data":null})");
  r = c.Post("/api/v1/site/create", "{not json", "application/json");
  EXPECT_EQ(r->body, R"({"code":6400,"msg":"解析请求失败: 请检测参数是否正确","data":null})");
  // A call that reaches its service needs a worker.
  std::string tok = token::Signer(kKey).GenToken("2@42", (SystemClock().NowUnix() + 60) * 1000);
  r = c.Post("/api/v1/site/create", httplib::Headers{{"Authorization", "Bearer " + tok}}, R"({"name":"a"})",
             "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503) << r->body;
  for (auto& f : slow) {
    std::string body = f.get();
    EXPECT_NE(body.find(R"("code":6200)"), std::string::npos) << body;
  }
}

// What may block never runs on an I/O thread: with every worker busy, such a request waits for the
// pool (here: refused as busy) even when it is to be refused.
TEST_F(ServerTest, BlockingGuardsWaitForTheWorkers) {
  std::atomic<int> lookups{0};
  middleware::AccountGate accounts([&](const Context&, snowflake::SFID) {
    ++lookups;
    return false;
  });
  HTTPServer& s = Launch(Loopback(5s), ServerOptions{.workers = 1, .queue_limit = 1, .accounts = &accounts});
  httplib::Client c("127.0.0.1", s.Port());
  std::string tok = token::Signer(kKey).GenToken("2@42", (SystemClock().NowUnix() + 60) * 1000);
  httplib::Headers bearer{{"Authorization", "Bearer " + tok}};
  auto busy = [&] {
    std::vector<std::future<void>> slow;
    for (int i = 0; i < 2; ++i) {
      const int begun = g_waits_begun;
      slow.push_back(std::async(std::launch::async, [port = s.Port()] {
        httplib::Client c("127.0.0.1", port);
        c.Post("/api/v1/login", R"({"wait_ms":1500})", "application/json");
      }));
      // The first runs before the second queues.
      if (i == 0) WaitForAnEchoToWait(begun);
      else std::this_thread::sleep_for(150ms);
    }
    return slow;
  };

  auto slow = busy();
  // The account look-up is not cached yet; a guard declared blocking never runs inline.
  auto r = c.Post("/api/v1/site/create", bearer, R"({"name":"a"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503) << r->body;
  r = c.Post("/api/v1/site/purge", R"({"name":"a"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503) << r->body;
  EXPECT_EQ(lookups.load(), 0);
  for (auto& f : slow) f.wait();

  // On a free pool the look-up runs; then its cached answer refuses on the I/O thread.
  r = c.Post("/api/v1/site/create", bearer, R"({"name":"a"})", "application/json");
  EXPECT_EQ(r->body, R"({"code":6401,"msg":"该账号已被禁用","data":null})");
  EXPECT_EQ(lookups.load(), 1);
  slow = busy();
  r = c.Post("/api/v1/site/create", bearer, R"({"name":"a"})", "application/json");
  EXPECT_EQ(r->body, R"({"code":6401,"msg":"该账号已被禁用","data":null})");
  for (auto& f : slow) f.wait();
  StopAll();  // before the gate goes
}

// A plain route runs its guard, then its handler, under the API routes' recovery: what either
// throws unexpectedly is a logged panic answered "unknown request error", never its own text.
TEST_F(ServerTest, PlainRoutesHaveTheRecoveryHead) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  std::atomic<int> handled{0};
  auto plain = [&](const char* path, std::function<void()> guard, std::function<void()> handler) {
    PlainRoute p;
    p.method = "POST";
    p.path = path;
    p.guard = [guard](const Context&, const HttpRequest&) { guard(); };
    p.handler = [&handled, handler](const Context&, const HttpRequest&) {
      ++handled;
      handler();
      return HttpReply{};
    };
    user_.AddPlain(std::move(p));
  };
  auto fine = [] {};
  auto internal = [] { throw std::runtime_error("internal detail /var/x"); };
  plain("/refused", [] { throw PlainError("访问失败"); }, fine);
  plain("/guard-fails", internal, fine);
  plain("/handler-fails", fine, internal);
  plain("/handler-odd", fine, [] { throw 7; });
  HTTPServer& s = Launch(Loopback());
  httplib::Client c("127.0.0.1", s.Port());
  const std::string unknown = R"({"code":6500,"msg":"unknown request error","data":null})";
  struct Case {
    const char* path;
    std::string body;
    int handled;  // handler calls so far
    bool panic;
  } cases[] = {
      {"/refused", R"({"code":6500,"msg":"访问失败","data":null})", 0, false},
      {"/guard-fails", unknown, 0, true},
      {"/handler-fails", unknown, 1, true},
      {"/handler-odd", unknown, 2, true},
  };
  for (const auto& k : cases) {
    size_t before;
    {
      std::lock_guard lk(mu);
      before = lines.size();
    }
    auto r = c.Post(k.path, "{}", "application/json");
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->body, k.body) << k.path;
    EXPECT_EQ(handled.load(), k.handled) << k.path;
    std::lock_guard lk(mu);
    bool panic = std::any_of(lines.begin() + static_cast<long>(before), lines.end(), [&](const std::string& l) {
      return l.find("panic recovered") != std::string::npos && l.find(k.path) != std::string::npos;
    });
    EXPECT_EQ(panic, k.panic) << k.path;
  }
  StopAll();
  log::SetSink(nullptr);
}

// A read-only route runs on the I/O thread when the server allows it; one that would block there
// (even if a layer swallowed the refusal) or that fails there in a way of its own is run again on
// the pool, and only the pool's answer goes out.
TEST_F(ServerTest, ReadOnlyRoutesRunInlineAndMoveWhenTheyWouldBlock) {
  std::atomic<int> runs{0};
  auto route = [&runs](const char* path, std::function<void()> body) {
    auto r = api::common::Route<EchoRequest, EchoReply>(
        "GET", path, std::string("/api.user.site.v1.SiteService") + path,
        std::function<EchoReply(const Context&, const EchoRequest&)>([&runs, body](const Context&, const EchoRequest&) {
          ++runs;
          if (body) body();
          return EchoReply{.name = BlockingRefused() ? "io" : "pool"};
        }));
    r.guards = {.token = api::common::Token::kNone, .read_only = true};
    return r;
  };
  user_.Add({route("/read/plain", nullptr), route("/read/blocks", [] { BlockingScope waiting; }),
             route("/read/swallows",
                   [] {
                     try {
                       BlockingScope waiting;
                     } catch (const WouldBlock&) {
                     }
                   }),
             route("/read/fails", [] {
               if (BlockingRefused()) RefuseBlocking();
               throw Error(400, "BAD", "pool failure");
             })});
  HTTPServer& s = Launch(Loopback(), ServerOptions{.inline_reads = true});
  httplib::Client c("127.0.0.1", s.Port());
  const struct {
    const char* path;
    const char* name;
    int runs;
  } cases[] = {{"/read/plain", "io", 1}, {"/read/blocks", "pool", 2}, {"/read/swallows", "pool", 2}};
  for (const auto& k : cases) {
    runs = 0;
    auto r = c.Get(k.path);
    ASSERT_TRUE(r) << k.path;
    EXPECT_NE(r->body.find(std::string(R"("name":")") + k.name + "\""), std::string::npos) << k.path << r->body;
    EXPECT_EQ(runs.load(), k.runs) << k.path;
  }
  auto r = c.Get("/read/fails");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("pool failure"), std::string::npos) << r->body;
  StopAll();

  // Without inline reads (a server engine) the same route runs on the pool only.
  HTTPServer& pooled = Launch(Loopback());
  httplib::Client p("127.0.0.1", pooled.Port());
  runs = 0;
  r = p.Get("/read/plain");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find(R"("name":"pool")"), std::string::npos) << r->body;
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace qv::server::http
