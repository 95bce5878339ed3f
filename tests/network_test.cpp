// The service under connection pressure and slow or frozen peers: the admin listener keeps room
// when customer connections pile up, outbound mail ends at the request deadline, neither a frozen
// broker nor a request blocked in a call holds the stop past its limit, and the recovery route
// refuses browsers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/app.h"
#include "support/mail.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using support::ExpectOutcome;
using support::Ok;

// The service started from the tests' base configuration with the listeners' request timeouts
// replaced, optionally under a lower descriptor limit.
class Service {
 public:
  struct Options {
    std::string admin_timeout = "5s";
    std::string amqp_url;
    rlim_t descriptor_limit = 0;  // 0: the test process's
  };
  explicit Service(Options o) : o_(std::move(o)) {
    auto ports = support::FreePorts(2);
    admin_port = ports[0];
    user_port = ports[1];
    svc.emplace(Yaml());
    std::filesystem::create_directories(svc->WorkDir() / "data");  // the SQLite file's directory
  }

  // The admin listener's request timeout from the next start on.
  void SetAdminTimeout(std::string timeout) {
    o_.admin_timeout = std::move(timeout);
    svc->WriteFile("configs/config.yaml", Yaml());
  }

  ::testing::AssertionResult Start() {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    if (o_.descriptor_limit) {
      rlimit low = saved;
      low.rlim_cur = o_.descriptor_limit;
      ::setrlimit(RLIMIT_NOFILE, &low);  // inherited by the service only
    }
    svc->Start({"-conf", "configs/config.yaml"}, {{"QUORVEL_ADMIN_PASSWORD", std::string(support::kAdminPassword)},
                                                  {"QUORVEL_JWT_SECRET", std::string(support::kJwtKey)},
                                                  {"QUORVEL_DATA_KEY", std::string(support::kDataKeyHex)}});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    if (svc->WaitForLog(support::kRunning, 60s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the service did not start:\n" << svc->Output();
  }
  support::Client Admin() const { return support::Client(admin_port); }
  // Seconds from SIGTERM to the end of the process, and its status.
  std::pair<double, std::optional<int>> Terminate() {
    auto t0 = std::chrono::steady_clock::now();
    svc->Signal(SIGTERM);
    auto status = svc->WaitExit(40s);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), status};
  }

  int admin_port = 0;
  int user_port = 0;
  std::optional<support::Service> svc;

 private:
  std::string Yaml() const {
    std::string yaml = support::BaseConfig({.admin_port = admin_port, .user_port = user_port, .amqp_url = o_.amqp_url});
    if (auto at = yaml.find("timeout: 5s}\n  user_http"); at != std::string::npos)
      yaml.replace(at, 11, "timeout: " + o_.admin_timeout);
    return yaml;
  }

  Options o_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A loopback port whose connections the kernel completes; `greet_after` later (never when unset)
// each is greeted as an SMTP server would, and nothing more is said.
class SlowPeer {
 public:
  explicit SlowPeer(std::optional<std::chrono::milliseconds> greet_after = std::nullopt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (greet_after)
      thread_ = std::thread([this, wait = *greet_after] {
        std::vector<int> conns;
        while (!done_) {
          pollfd p{fd_, POLLIN, 0};
          if (::poll(&p, 1, 50) > 0) conns.push_back(::accept(fd_, nullptr, nullptr));
          auto until = std::chrono::steady_clock::now() + wait;
          while (!conns.empty() && !done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
          for (int c : conns) {
            if (!done_) ::send(c, "220 slow\r\n", 10, MSG_NOSIGNAL);
            ::close(c);
          }
          conns.clear();
        }
      });
  }
  ~SlowPeer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

boost::json::object MailServer(int port) {
  return {{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"user", "quorvel"}, {"pwd", "x"}, {"title", "Ops"}};
}

support::Reply EmailDebug(support::Client& admin, int smtp_port) {
  return admin.Post("/api/v1/system/email_debug", {{"email_addr", "ops@example.test"}, {"email_srv", MailServer(smtp_port)}});
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// With a 256-descriptor limit the customer listener may hold 154 connections and the admin
// listener 38; 300 idle customer connections would otherwise take every descriptor.
TEST(ConnectionPressure, AdminListenerKeepsRoomWhenCustomerConnectionsPileUp) {
  Service s({.descriptor_limit = 256});
  ASSERT_TRUE(s.Start());
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(s.user_port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);  // the service accepts what it will

  support::Client admin = s.Admin();
  Ok(admin.LogInAdmin("admin", support::kAdminPassword));
  Ok(admin.Get("/api/v1/user/query"));
  EXPECT_EQ(s.svc->Count("accept failed"), 0) << "the cap keeps the process below its descriptor limit";

  for (int fd : idle) ::close(fd);
  idle.clear();
  auto r = support::Get(s.user_port, "/");
  EXPECT_NE(r.status, 0) << "the customer listener accepts again: " << r.error;
  auto [secs, status] = s.Terminate();
  EXPECT_EQ(status, 0);
}

// The mail server greets after 10 s, or never: the test mail is answered at the 1 s deadline.
TEST(OutboundDeadline, TestMailEndsAtTheRequestDeadline) {
  Service s({});
  ASSERT_TRUE(s.Start());
  support::Client admin = s.Admin();
  // Logged in under the usual deadline (a log-in hashes); the token outlives the restart.
  Ok(admin.LogInAdmin("admin", support::kAdminPassword));
  ASSERT_EQ(s.Terminate().second, 0) << s.svc->Output();
  s.SetAdminTimeout("1s");
  ASSERT_TRUE(s.Start());
  SlowPeer late(10s), silent;
  for (int port : {late.port(), silent.port()}) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = EmailDebug(admin, port);
    // Under half of the 10 s the late greeting would make a mail wait that ignored the deadline.
    EXPECT_LT(Seconds(t0), 4.0) << "port " << port;
    ExpectOutcome(r, 6500, "context deadline exceeded");
  }
}

// A request blocked in a call (here a mail server that never greets, under a 30 s deadline) is not
// waited for past the stop's 10 s.
TEST(StopLimit, ARequestBlockedInACallDoesNotHoldTheStop) {
  Service s({.admin_timeout = "30s"});
  ASSERT_TRUE(s.Start());
  support::Client admin = s.Admin();
  Ok(admin.LogInAdmin("admin", support::kAdminPassword));
  SlowPeer silent;
  std::thread blocked([&] { EmailDebug(admin, silent.port()); });
  std::this_thread::sleep_for(500ms);
  auto [secs, status] = s.Terminate();
  blocked.join();
  ASSERT_TRUE(status.has_value());
  // The stop waits out its 10 s; one that waited for the request would take its 30 s deadline.
  EXPECT_LT(secs, 15.0);
  EXPECT_TRUE(s.svc->WaitForLog("requests still running at the stop deadline", 1s)) << s.svc->Output();
}

// The broker takes the connections and never speaks: the producers wait in their handshakes.
TEST(StopLimit, AFrozenBrokerDoesNotHoldTheStop) {
  SlowPeer frozen;
  Service s({.amqp_url = "amqp://guest:guest@127.0.0.1:" + std::to_string(frozen.port()) + "/"});
  ASSERT_TRUE(s.Start());
  auto [secs, status] = s.Terminate();
  EXPECT_EQ(status, 0);
  // A stop that waited for the handshakes would wait out their 10 s timeout.
  EXPECT_LT(secs, 4.5);
}

// A page on this host posting to the recovery route: a simple cross-site request that a browser
// sends without asking first.
TEST(Recovery, RefusesRequestsFromABrowser) {
  support::App app;
  ASSERT_TRUE(app.Start());
  for (const support::Headers& h : {support::Headers{{"Origin", "http://evil.test"}},
                                     support::Headers{{"Referer", "http://evil.test/page.html"}}}) {
    auto r = app.Admin().PostRaw("/api/v1/init/default", "-a", "text/plain", h);
    ExpectOutcome(r, 6500, "访问失败");
  }
  EXPECT_FALSE(app.svc().WaitForLog("手动初始化成功", 200ms));
  support::Client admin = app.Admin();
  Ok(admin.LogInAdmin("admin", support::kAdminPassword));  // the password was not reset
}

}  // namespace
}  // namespace qv
