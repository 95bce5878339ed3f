// One hostile address against the real binary: it cannot shut a listener by holding connections
// or sending headers that never end, and requests open to anyone cost little before they are
// refused.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app.h"
#include "support/sockets.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::PeakKb;

constexpr char kFlooder[] = "127.0.0.3";
constexpr char kBystander[] = "127.0.0.2";

// Sends `request` and reads until the peer closes; the reply's status line, "" when none came.
std::string Exchange(int fd, std::string_view request) {
  std::string reply;
  if (fd < 0) return reply;
  if (support::SendAll(fd, request)) reply = support::ReadToEnd(fd);
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// Open connections of one address that the test keeps topped up: the server closes them (over
// the cap at once, the others at their timeouts) and the flooder opens new ones.
class Flood {
 public:
  Flood(int port, size_t idle, size_t slow) : port_(port), idle_target_(idle), slow_target_(slow) {}
  ~Flood() {
    for (int fd : idle_) ::close(fd);
    for (int fd : slow_) ::close(fd);
  }

  // Drops what the server closed, opens new ones up to the targets, and feeds each never-ending
  // header one more byte.
  void Round() {
    Prune(idle_);
    Prune(slow_);
    while (idle_.size() < idle_target_) {
      int fd = support::ConnectFrom(kFlooder, port_);
      if (fd < 0) break;
      idle_.push_back(fd);
    }
    while (slow_.size() < slow_target_) {
      int fd = support::ConnectFrom(kFlooder, port_);
      if (fd < 0) break;
      ::send(fd, "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nX-Pad: ", 46, MSG_NOSIGNAL | MSG_DONTWAIT);
      slow_.push_back(fd);
    }
    for (int fd : slow_) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  static void Prune(std::vector<int>& fds) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    ::poll(p.data(), p.size(), 0);
    std::vector<int> open;
    for (const auto& e : p) {
      char c;
      if ((e.revents & (POLLIN | POLLHUP | POLLERR)) && ::recv(e.fd, &c, 1, MSG_DONTWAIT) <= 0) {
        ::close(e.fd);
        continue;
      }
      open.push_back(e.fd);
    }
    fds.swap(open);
  }

  int port_;
  size_t idle_target_, slow_target_;
  std::vector<int> idle_, slow_;
};

void SetDescriptorLimit(rlim_t want) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) rl.rlim_max = want;  // as root
  rl.rlim_cur = want;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0) << "the test needs " << want << " descriptors";
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.Start()); }
  void TearDown() override {
    if (app_.svc().Running()) EXPECT_EQ(app_.Stop(), 0) << app_.Output();
  }
  support::App app_;
};

TEST_F(Hostile, OneAddressCannotSilenceEitherListener) {
  // The service runs with a common descriptor limit; only the flooder gets more.
  ASSERT_EQ(app_.Stop(), 0);
  ASSERT_NO_FATAL_FAILURE(SetDescriptorLimit(1024));
  ASSERT_TRUE(app_.Start());
  ASSERT_NO_FATAL_FAILURE(SetDescriptorLimit(16384));
  std::vector<std::unique_ptr<Flood>> floods;
  for (int port : {app_.AdminPort(), app_.UserPort()}) floods.push_back(std::make_unique<Flood>(port, 2000, 500));
  for (auto& f : floods) f->Round();

  auto probe = [&](const char* when) {
    for (int port : {app_.AdminPort(), app_.UserPort()}) {
      auto started = Clock::now();
      std::string status = Exchange(support::ConnectFrom(kBystander, port),
                                    "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
      auto took = Clock::now() - started;
      EXPECT_EQ(status, "HTTP/1.1 200 OK") << when << ", port " << port;
      // A probe that had to wait for a slot would wait for a flood connection's first-byte timeout
      // (10 s); the bound is well under half of it.
      EXPECT_LT(took, 3s) << when << ", port " << port;
    }
  };
  probe("at once");
  for (auto until = Clock::now() + 30s; Clock::now() < until;) {
    for (auto& f : floods) f->Round();
    std::this_thread::sleep_for(1s);
  }
  probe("30 s later");
  EXPECT_TRUE(app_.svc().WaitForLog("connections of one address at their cap", 1s));
}

// A request whose body is sent in pieces while the reply is watched for.
struct EarlyReply {
  std::string status;            // the reply's status line, "" when none came
  bool before_body_end = false;  // it came while pieces of the body were still unsent
};
EarlyReply SendWatchingForReply(int fd, std::string_view head, std::string_view body) {
  EarlyReply out;
  if (fd < 0) return out;
  // A small send buffer: the body cannot run ahead of the server's reading by more than the two
  // sockets' buffers (a few MiB), far less than the body.
  int small = 128 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string reply;
  auto take = [&](int flags) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, flags)) > 0) reply.append(buf, static_cast<size_t>(n));
  };
  constexpr size_t kPiece = 256 << 10;
  bool sending = support::SendAll(fd, head);
  for (size_t at = 0; sending && at < body.size(); at += kPiece) {
    take(MSG_DONTWAIT);
    if (!reply.empty()) out.before_body_end = true;
    sending = support::SendAll(fd, body.substr(at, kPiece));
  }
  ::shutdown(fd, SHUT_WR);
  take(0);
  ::close(fd);
  out.status = reply.substr(0, reply.find("\r\n"));
  return out;
}

TEST_F(Hostile, HugeLoginBodiesAreRefusedBeforeDecoding) {
  const std::string name(15 << 20, 'n');
  const std::string body = R"({"name":")" + name + R"(","password":"x"})";
  std::vector<std::thread> callers;
  std::atomic<int> refused{0}, late{0};
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      // Refused before decoding: the refusal comes before the body has been sent whole, which no
      // server that reads the body first can do, however loaded the machine.
      auto r = SendWatchingForReply(support::ConnectFrom(kBystander, app_.AdminPort()),
                                    fmt::format("POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                                "application/json\r\nContent-Length: {}\r\n\r\n",
                                                body.size()),
                                    body);
      if (r.status.rfind("HTTP/1.1 413 ", 0) == 0) ++refused;
      if (!r.before_body_end) ++late;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(refused.load(), 16);
  EXPECT_EQ(late.load(), 0) << "refusals that came only after the whole body";
  EXPECT_LT(PeakKb(app_.svc().Pid()), 200 * 1024);
  // A login of normal size is still answered.
  support::Ok(app_.Admin().LogInAdmin("admin", support::kAdminPassword));
}

// CPU seconds the service has used so far (user and system).
double CpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST_F(Hostile, RegistrationsWithAWrongCodeCostNoHashingAndAreThrottled) {
  support::Client user = app_.User();
  auto reg = [&](const std::string& ip, int i) {
    return user.Post("/api/v1/register",
                     {{"name", fmt::format("guess{}", i)},
                      {"password", "guess-pass-1"},
                      {"again_password", "guess-pass-1"},
                      {"email_addr", fmt::format("guess{}@mail.example", i)},
                      {"email_code", "abcdef"}},
                     {{"X-Real-IP", ip}});
  };
  // What a password hash costs the service here, measured in this run: a log-in verifies one.
  constexpr int kLogIns = 6;
  double before = CpuSeconds(app_.svc().Pid());
  for (int i = 0; i < kLogIns; ++i) support::Ok(app_.Admin().LogInAdmin("admin", support::kAdminPassword));
  const double per_hash = (CpuSeconds(app_.svc().Pid()) - before) / kLogIns;

  // From many addresses (the test runs as a trusted proxy): a password hash each would cost 24 of
  // them; the bound is half of that.
  before = CpuSeconds(app_.svc().Pid());
  for (int i = 0; i < 24; ++i) support::ExpectOutcome(reg(fmt::format("198.51.100.{}", i / 4 + 1), i), 6500, "验证码错误或已失效");
  EXPECT_LT(CpuSeconds(app_.svc().Pid()) - before, 12 * per_hash) << "a log-in cost " << per_hash << " s of CPU";

  // From one address: the fifth wrong code closes it for a minute, other addresses stay open.
  for (int i = 0; i < 5; ++i) support::ExpectOutcome(reg("203.0.113.5", 100 + i), 6500, "验证码错误或已失效");
  support::ExpectOutcome(reg("203.0.113.5", 200), 6400, "请一分钟后再试");
  support::ExpectOutcome(reg("203.0.113.6", 201), 6500, "验证码错误或已失效");
}

TEST_F(Hostile, CodeMailRequestsAreThrottledPerAddress) {
  support::Client user = app_.User();
  auto send = [&](const std::string& ip, int i) {
    return user.Post("/api/v1/send_email", {{"surname", fmt::format("box{}@mail.example", i)}, {"email_title", 2}},
                     {{"X-Real-IP", ip}});
  };
  for (int i = 0; i < 20; ++i) support::Ok(send("203.0.113.7", i));
  support::ExpectOutcome(send("203.0.113.7", 20), 6400, "请一分钟后再试");
  support::Ok(send("203.0.113.8", 21));
}

TEST_F(Hostile, DataAndKeyFilesAreTheServicesOwn) {
  ::umask(022);  // what an operator's shell leaves
  ASSERT_EQ(app_.Stop(), 0);
  ASSERT_TRUE(app_.Start());
  const auto data = app_.svc().WorkDir() / "data";
  int seen = 0;
  for (const char* name : {"quorvel.db", "quorvel.db-wal", "recovery_token", "ca/priv.pem", "ca/ca.db"}) {
    struct stat st {};
    if (::stat((data / name).c_str(), &st) != 0) continue;
    ++seen;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_GE(seen, 3);
}

}  // namespace
}  // namespace qv
