// Hostile callers against the real binary, each test in a network namespace of its own whose
// loopback addresses 127.0.x.y are the "addresses": a handful of them cannot shut a listener at any
// descriptor limit, no body is read before its guard, a body that stops ends its request, uploads
// go to a file, and a trusted proxy's clients count one by one.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app.h"
#include "support/sockets.h"

extern char** environ;

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::ConnectFrom;
using support::PeakKb;
using support::ReadToEnd;
using support::SendAll;

// A network namespace of the calling thread's own, loopback up, for the life of the object; the
// service started meanwhile and every thread started from here share it.
class PrivateNetwork {
 public:
  PrivateNetwork() : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
      why_ = fmt::format("cannot make a network namespace (needs root): {}", std::strerror(errno));
      return;
    }
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0 || (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr)) != 0)
      why_ = fmt::format("loopback set-up failed: {}", std::strerror(errno));
    if (s >= 0) ::close(s);
  }
  ~PrivateNetwork() {
    if (home_ < 0) return;
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
  }
  const std::string& why() const { return why_; }

 private:
  int home_;
  std::string why_;
};

// Whether the server ended the connection; reads nothing and never waits.
bool Ended(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

constexpr char kProbe[] = "127.0.0.9";
constexpr char kLogin[] =
    "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
    "Connection: close\r\n\r\n{}";

// The ways a flood holds connections.
enum class Hold { kIdle, kEndlessHeader, kKeptAlive, kPipelined };

// 128 connections of one address to one listener, held one way and topped up as the server
// closes them.
class Flood {
 public:
  Flood(Hold hold, std::string from, int port) : hold_(hold), from_(std::move(from)), port_(port) {}
  ~Flood() {
    for (auto& c : conns_) ::close(c.fd);
  }

  void Round(Clock::time_point now) {
    std::vector<Conn> open;
    for (auto& c : conns_) {
      if (Ended(c.fd)) {
        ::close(c.fd);
        continue;
      }
      if (hold_ == Hold::kEndlessHeader) ::send(c.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (hold_ == Hold::kKeptAlive) {
        char buf[4096];
        while (::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        if (now - c.last >= 8s) Ask(c, now);
      }
      open.push_back(c);
    }
    conns_.swap(open);
    for (int tries = 0; conns_.size() < kPerAddress && tries < 2 * static_cast<int>(kPerAddress); ++tries) {
      Conn c{ConnectFrom(from_, port_, 2s, hold_ == Hold::kPipelined ? 4096 : 0), now};
      if (c.fd < 0) break;
      Start(c, now);
      conns_.push_back(c);
    }
  }

 private:
  static constexpr size_t kPerAddress = 128;
  struct Conn {
    int fd;
    Clock::time_point last;
  };

  void Ask(Conn& c, Clock::time_point now) {
    constexpr std::string_view kAsk = "GET /api/v1/user/customer HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(c.fd, kAsk.data(), kAsk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    c.last = now;
  }

  void Start(Conn& c, Clock::time_point now) {
    switch (hold_) {
      case Hold::kIdle:
        break;
      case Hold::kEndlessHeader: {
        constexpr std::string_view kHead = "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nX-Pad: ";
        ::send(c.fd, kHead.data(), kHead.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
      }
      case Hold::kKeptAlive:
        Ask(c, now);
        break;
      case Hold::kPipelined: {
        // Each asks for the large index page; the replies fill both sides' buffers.
        static const std::string kMany = [] {
          std::string s;
          for (int i = 0; i < 64; ++i) s += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
          return s;
        }();
        ::send(c.fd, kMany.data(), kMany.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
      }
    }
  }

  Hold hold_;
  std::string from_;
  int port_;
  std::vector<Conn> conns_;
};

// Floods kept up by a thread of their own (started in the test's namespace) until destroyed.
class Floods {
 public:
  Floods(std::vector<std::unique_ptr<Flood>> floods) : floods_(std::move(floods)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto now = Clock::now();
        for (auto& f : floods_) f->Round(now);
        ++rounds_;
        std::this_thread::sleep_for(500ms);
      }
    });
  }
  ~Floods() {
    stop_ = true;
    thread_.join();
  }
  void WaitRounds(int n) {
    const int until = rounds_ + n;
    while (rounds_ < until) std::this_thread::sleep_for(50ms);
  }

 private:
  std::vector<std::unique_ptr<Flood>> floods_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

class Listeners : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(net_.why().empty()) << net_.why(); }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app_->Output();
      pid_ = -1;
    }
    app_.reset();
  }

  // Starts the service with `limit` descriptors, soft and hard (it cannot raise them), and a large
  // index page on both consoles; the test keeps its own limits.
  void StartWith(rlim_t limit, support::ConfigParams params = {}) {
    app_ = std::make_unique<support::App>(params);
    const std::string page = "<!doctype html>" + std::string(64 * 1024, 'x');
    app_->svc().WriteFile("dist/user/index.html", page);
    app_->svc().WriteFile("dist/admin/index.html", page);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string("QUORVEL_ADMIN_PASSWORD=") + support::kAdminPassword);
    env_text.push_back(std::string("QUORVEL_JWT_SECRET=") + support::kJwtKey);
    env_text.push_back(std::string("QUORVEL_DATA_KEY=") + support::kDataKeyHex);
    const std::string bin = support::BinaryPath().string();
    const std::string dir = app_->svc().WorkDir().string();
    std::vector<char*> argv{const_cast<char*>(bin.c_str()), const_cast<char*>("-conf"),
                            const_cast<char*>("configs/config.yaml"), nullptr};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = dir + "/stdout.log", err = dir + "/stderr.log";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      rlimit rl{limit, limit};
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (::setrlimit(RLIMIT_NOFILE, &rl) != 0 || o < 0 || e < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(o, STDOUT_FILENO);
      ::dup2(e, STDERR_FILENO);
      ::execve(bin.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(20ms))
      if (app_->Output().find(support::kRunning) != std::string::npos) return;
    FAIL() << "the service did not start:\n" << app_->Output();
  }

  // Whether a request from the probe address is answered on both listeners; the longest wait.
  Clock::duration ExpectAnswered(const char* when) {
    Clock::duration longest{};
    for (int port : {app_->AdminPort(), app_->UserPort()}) {
      auto started = Clock::now();
      int fd = ConnectFrom(kProbe, port, 30s);
      std::string reply = fd >= 0 && SendAll(fd, kLogin) ? ReadToEnd(fd) : "";
      if (fd >= 0) ::close(fd);
      auto took = Clock::now() - started;
      longest = std::max(longest, took);
      EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK") << when << ", port " << port;
      // The fault this tells apart: no answer at all for 30 s and more.
      EXPECT_LT(took, 10s) << when << ", port " << port;
      std::cout << fmt::format("[ probe    ] {}, port {}: answered in {} ms\n", when, port,
                               std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }
    return longest;
  }

  // Floods both listeners from `addresses` addresses (127.0.1.1 on), each holding its connections
  // the way `hold` says of the address's index, and probes at once and 30 s later.
  void FloodAndProbe(int addresses, const std::function<Hold(int)>& hold) {
    std::vector<std::unique_ptr<Flood>> list;
    for (int port : {app_->AdminPort(), app_->UserPort()})
      for (int i = 0; i < addresses; ++i)
        list.push_back(std::make_unique<Flood>(hold(i), fmt::format("127.0.1.{}", i + 1), port));
    Floods floods(std::move(list));
    floods.WaitRounds(2);
    ExpectAnswered("at once");
    auto until = Clock::now() + 30s;
    while (Clock::now() < until) std::this_thread::sleep_for(200ms);
    ExpectAnswered("30 s later");
    EXPECT_TRUE(app_->svc().WaitForLog("listener full", 1s)) << "the floods filled a listener";
  }

  PrivateNetwork net_;  // first: it outlives the service
  std::unique_ptr<support::App> app_;  // ports, configuration and working directory
  pid_t pid_ = -1;
};

class FloodAt1024 : public Listeners, public ::testing::WithParamInterface<Hold> {};

// Eight addresses holding 128 connections each on both listeners of a service limited to 1,024
// descriptors (admin cap 153, customer 615).
TEST_P(FloodAt1024, EightAddressesCannotShutAListener) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;  // the floods' own 2,048 and more
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
  ASSERT_NO_FATAL_FAILURE(StartWith(1024));
  FloodAndProbe(8, [this](int) { return GetParam(); });
}

INSTANTIATE_TEST_SUITE_P(Holds, FloodAt1024,
                         ::testing::Values(Hold::kIdle, Hold::kEndlessHeader, Hold::kKeptAlive, Hold::kPipelined),
                         [](const auto& info) {
                           switch (info.param) {
                             case Hold::kIdle: return std::string("Idle");
                             case Hold::kEndlessHeader: return std::string("EndlessHeaders");
                             case Hold::kKeptAlive: return std::string("KeptAlive");
                             case Hold::kPipelined: return std::string("Pipelined");
                           }
                           return std::string();
                         });

// Forty addresses, the four ways mixed, against 20,000 descriptors (admin cap 3,000).
TEST_F(Listeners, FortyAddressesCannotShutAListenerAt20000Descriptors) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 20000) GTEST_SKIP() << "the host allows fewer than 20,000 descriptors";
  rl.rlim_cur = rl.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
  ASSERT_NO_FATAL_FAILURE(StartWith(20000));
  constexpr Hold kHolds[] = {Hold::kIdle, Hold::kEndlessHeader, Hold::kKeptAlive, Hold::kPipelined};
  FloodAndProbe(40, [&](int i) { return kHolds[i % 4]; });
}

// ---------------------------------------------------------------------------------------------
// Bodies: none is read before its guard, one that stops ends its request, uploads go to a file.

constexpr char kBoundary[] = "qv-listeners-boundary";

// An upload form whose file is a package of `mib` MiB (its tag in the gzip header, then letters):
// what comes before the file's letters, a 1 MiB piece of them sent `mib` times, and the end.
struct UploadForm {
  std::string before, piece, after;
  size_t mib = 0;
  size_t Size() const { return before.size() + piece.size() * mib + after.size(); }
  // FNV-1a of the file's bytes.
  uint64_t FileHash() const {
    uint64_t h = 1469598103934665603ull;
    auto add = [&](std::string_view s) {
      for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    };
    add(gzip_head);
    for (size_t i = 0; i < mib; ++i) add(piece);
    return h;
  }
  size_t FileSize() const { return gzip_head.size() + piece.size() * mib; }
  std::string gzip_head;
};

UploadForm MakeUpload(const std::string& version, size_t mib) {
  UploadForm u;
  const std::string tag = "APVv1 9.1.2 1.0.3 2.4.1";
  u.gzip_head = std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03", 10);
  u.gzip_head += static_cast<char>(tag.size());
  u.gzip_head += '\0';
  u.gzip_head += tag;
  u.before = fmt::format("--{0}\r\nContent-Disposition: form-data; name=\"version\"\r\n\r\n{1}\r\n--{0}\r\n"
                         "Content-Disposition: form-data; name=\"file\"; filename=\"node.tar.gz\"\r\n"
                         "Content-Type: application/gzip\r\n\r\n",
                         kBoundary, version) +
             u.gzip_head;
  u.piece.resize(1 << 20);
  for (size_t i = 0; i < u.piece.size(); ++i) u.piece[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  u.mib = mib;
  u.after = fmt::format("\r\n--{}--\r\n", kBoundary);
  return u;
}

std::string UploadHead(size_t length, const std::string& token) {
  return fmt::format("POST /api/v1/version/upload HTTP/1.1\r\nHost: x\r\n{}Content-Type: multipart/form-data; "
                     "boundary={}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                     token.empty() ? "" : "Authorization: Bearer " + token + "\r\n", kBoundary, length);
}

// Sends the whole form; false when the server ended the connection first.
bool SendForm(int fd, const UploadForm& u) {
  if (!SendAll(fd, u.before)) return false;
  for (size_t i = 0; i < u.mib; ++i)
    if (!SendAll(fd, u.piece)) return false;
  return SendAll(fd, u.after);
}

// Requests a route's guards refuse are answered on their header: their body is never awaited,
// and four 200 MiB uploads without a token leave the service's memory as it was.
TEST_F(Listeners, RequestsTheirGuardsRefuseAreAnsweredOnTheirHeader) {
  ASSERT_NO_FATAL_FAILURE(StartWith(4096));
  const int admin = app_->AdminPort(), user = app_->UserPort();
  const UploadForm upload = MakeUpload("9.0.1", 200);
  struct Case {
    const char* name;
    int port;
    std::string head;
    std::string want;
  } cases[] = {
      {"an upload without a token", admin, UploadHead(upload.Size(), ""), R"({"code":6500,"msg":"用户令牌检验失败,请重新登录")"},
      {"an upload with a token of no account", admin, UploadHead(upload.Size(), "x.y.z"),
       R"({"code":6500,"msg":"用户令牌检验失败,请重新登录")"},
      {"an admin route, 16 MB declared", admin,
       "POST /api/v1/user/create HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 16000000\r\n\r\n",
       R"({"code":6401,"msg":"JWT token is missing")"},
      {"the console, 16 MB declared", user,
       "POST /anything HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 16000000\r\n\r\n",
       "<!doctype html>"},
      {"a customer route, chunked", user,
       "POST /api/v1/site/create HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       R"({"code":6401,"msg":"JWT token is missing")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = Clock::now();
    int fd = ConnectFrom("127.0.0.20", c.port, 30s);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.head));
    std::string reply = ReadToEnd(fd);  // the server closes: the body is never awaited
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find(c.want), std::string::npos) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    // The fault this tells apart: no answer before the whole body came (never, here).
    EXPECT_LT(Clock::now() - started, 20s);
  }

  // Clients that send their whole body anyway are cut off; none of it is kept.
  std::vector<std::future<bool>> senders;
  for (int i = 0; i < 4; ++i) {
    senders.push_back(std::async(std::launch::async, [&] {
      int fd = ConnectFrom("127.0.0.21", admin, 30s);
      bool whole = fd >= 0 && SendAll(fd, UploadHead(upload.Size(), "")) && SendForm(fd, upload);
      if (fd >= 0) ::close(fd);
      return whole;
    }));
  }
  for (auto& s : senders) EXPECT_FALSE(s.get()) << "a refused upload's 200 MiB were all taken";
  const long peak = PeakKb(pid_);
  std::cout << fmt::format("[ memory   ] peak RSS after four refused 200 MiB uploads: {} MiB\n", peak / 1024);
  EXPECT_LT(peak, 150 * 1024);
}

// The console access list covers the package upload as it covers the other admin routes.
TEST_F(Listeners, TheAccessListCoversUploads) {
  ASSERT_NO_FATAL_FAILURE(StartWith(4096));
  support::Client admin = app_->AdminSession();
  support::Ok(admin.Post("/api/v1/system/update", {{"key", "white_list"}, {"value", R"({"ips":"192.0.2.7"})"}}));
  const UploadForm upload = MakeUpload("9.0.9", 1);
  auto send = [&](const std::string& client) {
    int fd = ConnectFrom("127.0.0.1", app_->AdminPort(), 30s);
    std::string head = UploadHead(upload.Size(), admin.token());
    head.insert(head.find("\r\n") + 2, "X-Real-IP: " + client + "\r\n");
    std::string reply = fd >= 0 && SendAll(fd, head) && SendForm(fd, upload) ? ReadToEnd(fd) : "";
    if (fd >= 0) ::close(fd);
    return reply.substr(reply.find("\r\n\r\n") + 4);
  };
  EXPECT_EQ(send("198.51.100.1"), R"({"code":6401,"msg":"198.51.100.1访问限制","data":null})");
  EXPECT_NE(send("192.0.2.7").find(R"({"code":6200,"msg":"success")"), std::string::npos);
}

// A body that stops, or trickles, ends its request within the progress bound (10 s without a byte,
// or below 4 KiB/s after the first 10 s), whatever length it declared.
TEST_F(Listeners, ABodyThatStopsEndsItsRequest) {
  ASSERT_NO_FATAL_FAILURE(StartWith(4096));
  const std::string token = app_->AdminSession().token();
  const std::string head = "POST /api/v1/user/create HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                           "\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string drip;  // sent every 2 s until the server closes
  } cases[] = {
      {"16 MB declared, nothing sent", head + "Content-Length: 16000000\r\n\r\n", ""},
      {"16 MB declared, a byte every 2 s", head + "Content-Length: 16000000\r\n\r\n", " "},
      {"chunked, a byte every 2 s", head + "Transfer-Encoding: chunked\r\n\r\n", "1\r\n \r\n"},
      {"an upload, a byte every 2 s", UploadHead(200 << 20, token), "x"},
  };
  const int port = app_->AdminPort();
  std::vector<std::future<Clock::duration>> ends;
  for (const auto& c : cases) {
    ends.push_back(std::async(std::launch::async, [&c, port] {
      auto started = Clock::now();
      int fd = ConnectFrom("127.0.0.22", port, 5s);
      if (fd < 0 || !SendAll(fd, c.head)) return Clock::duration::max();
      // The fault this tells apart: the request held for minutes (its declared size's grant).
      while (!Ended(fd) && Clock::now() - started < 120s) {
        std::this_thread::sleep_for(2s);
        if (!c.drip.empty()) ::send(fd, c.drip.data(), c.drip.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      auto took = Clock::now() - started;
      ::close(fd);
      return took;
    }));
  }
  for (size_t i = 0; i < ends.size(); ++i) {
    auto took = ends[i].get();
    std::cout << fmt::format("[ stalled  ] {}: ended after {} s\n", cases[i].name,
                             std::chrono::duration_cast<std::chrono::seconds>(took).count());
    EXPECT_LT(took, 60s) << cases[i].name;
  }
}

// Uploads with a token go to a file as they come, not to memory: four of 200 MiB at once keep the
// service's peak RSS under 150 MB, and the package stored is the one sent.
TEST_F(Listeners, UploadsGoToAFileNotToMemory) {
  ASSERT_NO_FATAL_FAILURE(StartWith(4096));
  const std::string token = app_->AdminSession().token();
  const int port = app_->AdminPort();
  std::vector<UploadForm> forms;
  for (int i = 0; i < 4; ++i) forms.push_back(MakeUpload(fmt::format("9.0.{}", i), 200));
  std::vector<std::future<std::string>> replies;
  for (const auto& f : forms) {
    replies.push_back(std::async(std::launch::async, [&f, &token, port] {
      int fd = ConnectFrom("127.0.0.23", port, 120s);
      std::string reply = fd >= 0 && SendAll(fd, UploadHead(f.Size(), token)) && SendForm(fd, f) ? ReadToEnd(fd) : "";
      if (fd >= 0) ::close(fd);
      return reply;
    }));
  }
  std::vector<std::string> ids;
  for (auto& r : replies) {
    std::string reply = r.get();
    EXPECT_NE(reply.find(R"({"code":6200,"msg":"success")"), std::string::npos) << reply.substr(0, 300);
    if (size_t at = reply.find(R"("id":")"); at != std::string::npos) ids.push_back(reply.substr(at + 6, reply.find('"', at + 6) - at - 6));
  }
  const long peak = PeakKb(pid_);
  std::cout << fmt::format("[ memory   ] peak RSS after four 200 MiB uploads: {} MiB\n", peak / 1024);
  EXPECT_LT(peak, 150 * 1024);
  ASSERT_EQ(ids.size(), 4u);
  const std::string stored = (app_->svc().WorkDir() / "share" / "version" / ids[0] / "node.tar.gz").string();
  std::ifstream in(stored, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  size_t size = 0;
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    size += static_cast<size_t>(in.gcount());
  }
  EXPECT_EQ(size, forms[0].FileSize());
  EXPECT_TRUE(h == forms[0].FileHash() || h == forms[1].FileHash() || h == forms[2].FileHash() || h == forms[3].FileHash())
      << "the stored package is one that was sent, byte for byte";
}

// ---------------------------------------------------------------------------------------------
// A trusted proxy (127.0.0.1 by default) is not capped as one address: each of its requests counts
// against the client it names, and so do the throttles, an IPv6 client by its /64.

// The head of one reply (up to its blank line); "" when none came.
std::string ReplyHead(int fd) {
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) got += c;
  return got;
}

TEST_F(Listeners, AProxysClientsCountOneByOne) {
  ASSERT_NO_FATAL_FAILURE(StartWith(4096));
  auto ask = [&](const std::string& client) {
    int fd = ConnectFrom("127.0.0.1", app_->UserPort(), 30s);
    SendAll(fd, "GET /api/v1/user/customer HTTP/1.1\r\nHost: x\r\nX-Real-IP: " + client + "\r\n\r\n");
    return fd;
  };
  std::vector<int> open;
  int served = 0;
  for (int i = 0; i < 200; ++i) {
    open.push_back(ask(fmt::format("10.1.{}.{}", i / 200, i % 200 + 1)));
    served += ReplyHead(open.back()).rfind("HTTP/1.1 200 OK", 0) == 0;
  }
  EXPECT_EQ(served, 200) << "200 clients through one proxy, over the 128 of one address";
  served = 0;
  for (int i = 0; i < 128; ++i) {
    open.push_back(ask("10.9.9.9"));
    served += ReplyHead(open.back()).rfind("HTTP/1.1 200 OK", 0) == 0;
  }
  EXPECT_EQ(served, 128);
  open.push_back(ask("10.9.9.9"));
  EXPECT_EQ(ReplyHead(open.back()).rfind("HTTP/1.1 429 ", 0), 0u) << "the 129th of one client";
  for (int fd : open) ::close(fd);

  // Wrong passwords from five addresses of one /64 lock the /64, not the proxy's other clients.
  support::Client admin = app_->Admin();
  auto login = [&](const std::string& client, const char* password) {
    return admin.Post("/api/v1/login", {{"name", "admin"}, {"password", password}}, {{"X-Real-IP", client}});
  };
  for (int i = 1; i <= 5; ++i) {
    std::string outcome = support::Outcome(login(fmt::format("2001:db8:7:7::{}", i), "Wrong-Pass1"));
    EXPECT_EQ(outcome.find("请一分钟后再试"), std::string::npos) << i << ": " << outcome;
  }
  support::ExpectOutcome(login("2001:db8:7:7:ffff::1", support::kAdminPassword), 6400, "请一分钟后再试");
  support::Ok(login("2001:db8:7:8::1", support::kAdminPassword));
  support::Ok(login("10.2.2.2", support::kAdminPassword));
}

}  // namespace
}  // namespace qv
