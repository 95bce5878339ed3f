// The transport under pressure: descriptors running out, the connection cap, and clients that
// connect and then send nothing, too little, or too slowly.
#include "internal/server/http/transport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/log/capture.h"

namespace qv::server::http {
namespace {

using namespace std::chrono_literals;

// A transport answering "ok" to everything (or as `handler` says), running on a thread of its own.
class Running {
 public:
  explicit Running(TransportOptions o, Transport::Handler handler = [](RawRequest, Transport::Respond respond) {
    respond(RawResponse{200, {}, "ok"});
  })
      : t_(WithLoopback(std::move(o)), std::move(handler)) {
    t_.Open();
    thread_ = std::thread([this] { t_.Run(); });
  }
  ~Running() {
    t_.Stop(std::chrono::steady_clock::now() + 1s);
    thread_.join();
  }
  Transport& t() { return t_; }
  int port() { return t_.Port(); }

 private:
  static TransportOptions WithLoopback(TransportOptions o) {
    o.addr = "127.0.0.1:0";
    o.io_threads = 2;
    return o;
  }
  Transport t_;
  std::thread thread_;
};

int Socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  return fd;
}

void Connect(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
}

int Dial(int port) {
  int fd = Socket();
  Connect(fd, port);
  return fd;
}

void Send(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// What arrives within `limit`; `closed` when the server ended the connection.
struct Received {
  std::string bytes;
  bool closed = false;
};
Received Read(int fd, std::chrono::milliseconds limit, bool until_close = true) {
  Received r;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return r;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
    if (!until_close && r.bytes.find("\r\n\r\nok") != std::string::npos) return r;
  }
}

bool Answered(const Received& r) { return r.bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

using LogLines = log::LogCapture;

int HighestDescriptor() {
  int top = 2;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) top = std::max(top, std::atoi(e->d_name));
    ::closedir(d);
  }
  return top;
}

// Takes every free descriptor of the process until destroyed.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(HighestDescriptor() + 1);
    ::setrlimit(RLIMIT_NOFILE, &low);
    held_.push_back(source);
    for (int fd; (fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
    exhausted_ = errno == EMFILE;
  }
  ~DescriptorsExhausted() { Release(); }
  bool exhausted() const { return exhausted_; }
  void Release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
  bool exhausted_ = false;
};

TEST(TransportPressure, AcceptingResumesOnceDescriptorsAreBack) {
  LogLines logs;
  TransportOptions o;
  o.accept_retry = 20ms;
  Running srv(o);
  // The clients' own descriptors are taken before the table is filled; their connections then
  // wait in the listen queue while every accept fails with EMFILE.
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(Socket());
  {
    DescriptorsExhausted full;
    ASSERT_TRUE(full.exhausted());
    for (int fd : clients) Connect(fd, srv.port());
    for (int i = 0; i < 250 && logs.Count("[HTTP] accept failed") == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(logs.Count("[HTTP] accept failed"), 1) << "logged once, not at every retry";
    std::this_thread::sleep_for(100ms);  // several failed retries
  }
  for (int fd : clients) {
    Send(fd, kGet);
    EXPECT_TRUE(Answered(Read(fd, 5s, false))) << "every queued connection is served";
    ::close(fd);
  }
  int fresh = Dial(srv.port());
  Send(fresh, kGet);
  EXPECT_TRUE(Answered(Read(fresh, 5s, false)));
  ::close(fresh);
  EXPECT_EQ(logs.Count("[HTTP] accepting again"), 1);
}

int DialFrom(const char* from, int port) {
  int fd = Socket();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  Connect(fd, port);
  return fd;
}

// Replies held until the test lets them go: GET /wait is answered from a thread of the test.
class HeldReplies {
 public:
  Transport::Handler Handler() {
    return [this](RawRequest r, Transport::Respond respond) {
      if (r.target != "/wait") return respond(RawResponse{200, {}, "ok"});
      std::lock_guard lock(mu_);
      held_.push_back(std::move(respond));
    };
  }
  void Release() {
    std::lock_guard lock(mu_);
    for (auto& r : held_) r(RawResponse{200, {}, "ok"});
    held_.clear();
  }
  ~HeldReplies() { Release(); }

 private:
  std::mutex mu_;
  std::vector<Transport::Respond> held_;
};

bool Closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

// A full listener goes on accepting: a newcomer takes the place of a connection of the address
// holding the most, never of one whose request is being served; with nothing to take, the
// newcomer is closed.
TEST(TransportPressure, AFullListenerShedsTheBusiestAddressForANewcomer) {
  LogLines logs;
  HeldReplies held;
  TransportOptions o;
  o.limits.max_connections = 4;
  o.limits.busy_idle_timeout = 60s;  // the replied connections stay while the test looks
  Running srv(o, held.Handler());
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(DialFrom("127.0.0.4", srv.port()));
    Send(busy.back(), "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  int quiet = DialFrom("127.0.0.3", srv.port());
  for (int i = 0; i < 250 && (srv.t().Connections() < 4 || srv.t().InFlight() < 3); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(srv.t().InFlight(), 3u);

  int early = DialFrom("127.0.0.5", srv.port());
  Send(early, kGet);
  Received r = Read(early, 5s);
  EXPECT_TRUE(r.closed && r.bytes.empty()) << "the busiest address's requests are all being served";
  EXPECT_FALSE(Closed(quiet)) << "the address holding one is left alone";

  held.Release();
  for (int fd : busy) EXPECT_TRUE(Answered(Read(fd, 5s, false)));
  int newcomer = DialFrom("127.0.0.5", srv.port());
  Send(newcomer, kGet);
  EXPECT_TRUE(Answered(Read(newcomer, 5s, false))) << "answered at once, in an idle one's place";
  int shed = 0;
  for (int i = 0; i < 250 && shed == 0; ++i, std::this_thread::sleep_for(20ms))
    shed = static_cast<int>(std::count_if(busy.begin(), busy.end(), Closed));
  EXPECT_EQ(shed, 1);
  EXPECT_FALSE(Closed(quiet));
  EXPECT_EQ(srv.t().Connections(), 4u);
  EXPECT_EQ(logs.Count("listener full"), 1) << "once until the listener is below its cap again";
  for (int fd : busy) ::close(fd);
  for (int fd : {quiet, early, newcomer}) ::close(fd);
}

// Kept-alive connections wait for their next request a shorter while once the listener is three
// quarters full.
TEST(TransportPressure, IdleConnectionsWaitLessWhenTheListenerFills) {
  TransportOptions o;
  o.limits.max_connections = 4;
  o.limits.busy_idle_timeout = 200ms;
  Running srv(o);
  int alone = Dial(srv.port());
  Send(alone, kGet);
  ASSERT_TRUE(Answered(Read(alone, 5s, false)));
  EXPECT_FALSE(Read(alone, 800ms).closed) << "one connection of four keeps its idle time";
  std::vector<int> more;
  for (int i = 0; i < 2; ++i) more.push_back(Dial(srv.port()));
  for (int i = 0; i < 250 && srv.t().Connections() < 3; ++i) std::this_thread::sleep_for(20ms);
  for (int fd : more) {
    Send(fd, kGet);
    ASSERT_TRUE(Answered(Read(fd, 5s, false)));
  }
  auto start = std::chrono::steady_clock::now();
  for (int fd : more) EXPECT_TRUE(Read(fd, 10s).closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "well before the 30 s idle time";
  for (int fd : more) ::close(fd);
  ::close(alone);
}

// Behind a trusted proxy each request counts against the client it names, not the proxy.
TEST(TransportPressure, AProxysConnectionsCountAgainstTheClientsTheyServe) {
  TransportOptions o;
  o.limits.max_per_address = 2;
  o.is_proxy = [](std::string_view ip) { return ip == "127.0.0.1"; };
  Running srv(o);
  auto ask = [&](std::string_view client) {
    int fd = Dial(srv.port());
    Send(fd, fmt::format("GET / HTTP/1.1\r\nHost: x\r\nX-Real-IP: {}\r\n\r\n", client));
    return fd;
  };
  std::vector<int> open;
  for (int i = 0; i < 5; ++i) {
    open.push_back(ask(fmt::format("198.51.100.{}", i)));
    EXPECT_TRUE(Answered(Read(open.back(), 5s, false))) << "client " << i << " through the proxy";
  }
  for (int i = 0; i < 2; ++i) {
    open.push_back(ask("203.0.113.9"));
    EXPECT_TRUE(Answered(Read(open.back(), 5s, false)));
  }
  open.push_back(ask("203.0.113.9"));
  Received third = Read(open.back(), 5s);
  EXPECT_EQ(third.bytes.rfind("HTTP/1.1 429 ", 0), 0u) << third.bytes;
  EXPECT_TRUE(third.closed);
  for (int fd : open) ::close(fd);
}

// One address past its share is closed at once and logged once; other addresses, and the address
// again once one of its connections closed, are served.
TEST(TransportPressure, OneAddressHoldsOnlyItsShare) {
  LogLines logs;
  TransportOptions o;
  o.limits.max_per_address = 2;
  Running srv(o);
  int a = DialFrom("127.0.0.3", srv.port()), b = DialFrom("127.0.0.3", srv.port());
  for (int i = 0; i < 250 && srv.t().Connections() < 2; ++i) std::this_thread::sleep_for(20ms);
  std::vector<int> over;
  for (int i = 0; i < 3; ++i) {
    over.push_back(DialFrom("127.0.0.3", srv.port()));
    EXPECT_TRUE(Read(over.back(), 5s).closed) << "connection " << i + 3 << " of one address";
  }
  int other = DialFrom("127.0.0.2", srv.port());
  Send(other, kGet);
  EXPECT_TRUE(Answered(Read(other, 5s, false)));
  EXPECT_EQ(srv.t().Connections(), 3u);
  EXPECT_EQ(logs.Count("connections of one address at their cap"), 1);

  ::close(a);
  for (int i = 0; i < 250 && srv.t().Connections() > 2; ++i) std::this_thread::sleep_for(20ms);
  int again = DialFrom("127.0.0.3", srv.port());
  Send(again, kGet);
  EXPECT_TRUE(Answered(Read(again, 5s, false)));
  for (int fd : over) ::close(fd);
  for (int fd : {b, other, again}) ::close(fd);
}

// A body over the route's limit is refused before it is read; the client that goes on sending it
// still gets the whole refusal, not a reset.
TEST(TransportPressure, AnOversizedBodyIsRefusedAndTheRefusalArrives) {
  TransportOptions o;
  o.on_head = [](const RequestHead& h) { return HeadVerdict{.body_limit = h.request.target == "/small" ? 64u : 0u}; };
  Running srv(o);
  const std::string body(8 << 20, 'x');
  int fd = Dial(srv.port());
  Send(fd, "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  size_t sent = 0;
  while (sent < body.size()) {
    ssize_t n = ::send(fd, body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(sent, body.size());
  ::shutdown(fd, SHUT_WR);
  Received r = Read(fd, 5s);
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 413 ", 0), 0u) << r.bytes;
  EXPECT_TRUE(r.closed);
  ::close(fd);
}

// Clients that connect and then send nothing, a header that never ends, or half a body are
// closed at their timeout; each keeps sending bytes often enough to beat the idle timeout.
TEST(TransportPressure, SilentAndSlowClientsAreClosedAtTheirTimeouts) {
  TransportOptions o;
  o.limits.first_byte_timeout = 400ms;
  o.limits.idle_timeout = 400ms;
  o.limits.header_timeout = 400ms;
  o.limits.body_timeout = 400ms;
  Running srv(o);
  struct Case {
    const char* name;
    std::string first;     // sent at once
    std::string drip;      // then sent every 100 ms until the server closes
  } cases[] = {
      {"idle connection", "", ""},
      {"idle after a reply", std::string(kGet), ""},
      {"header never ends", "GET / HTTP/1.1\r\n", "X-Slow: 1\r\n"},
      {"half a body", "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", ""},
      {"body trickles", "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", "x"},
  };
  for (const auto& c : cases) {
    int fd = Dial(srv.port());
    auto start = std::chrono::steady_clock::now();
    if (!c.first.empty()) Send(fd, c.first);
    Received r;
    while (!r.closed && std::chrono::steady_clock::now() - start < 20s) {
      Received more = Read(fd, 100ms);
      r.bytes += more.bytes;
      r.closed = more.closed;
      if (!r.closed && !c.drip.empty()) ::send(fd, c.drip.data(), c.drip.size(), MSG_NOSIGNAL);
    }
    EXPECT_TRUE(r.closed) << c.name;
    // At most 1.4 s here (a body's time grows by 1 s per 64 KiB); the default timeouts would be 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << c.name;
    ::close(fd);
  }
  // The server's own bookkeeping of a close may trail the client's view of it.
  for (int i = 0; i < 100 && srv.t().Connections() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(srv.t().Connections(), 0u);
}

// A body that keeps coming is read whole, however much longer than body_timeout it takes.
TEST(TransportPressure, ABodyThatKeepsComingIsReadWhole) {
  TransportOptions o;
  o.limits.body_timeout = 300ms;
  Running srv(o);
  int fd = Dial(srv.port());
  const size_t size = 640 * 1024;
  Send(fd, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  std::string chunk(64 * 1024, 'b');
  for (size_t sent = 0; sent < size; sent += chunk.size()) {
    std::this_thread::sleep_for(100ms);  // 1 s in all
    Send(fd, chunk);
  }
  EXPECT_TRUE(Answered(Read(fd, 5s, false)));
  ::close(fd);
}

// A file of `size` bytes (a pattern, so that a misplaced piece shows), opened for reading.
std::shared_ptr<const FileBody> PatternFile(size_t size, std::string* content) {
  char path[] = "/tmp/qv-transport-XXXXXX";
  int fd = ::mkstemp(path);
  ::unlink(path);
  content->resize(size);
  for (size_t i = 0; i < size; ++i) (*content)[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  EXPECT_EQ(::write(fd, content->data(), size), static_cast<ssize_t>(size));
  return std::make_shared<FileBody>(fd, size);
}

// Reads one reply with a Content-Length body; "" when the connection ends first.
std::string ReadReply(int fd, bool head = false) {
  std::string got;
  size_t want = std::string::npos;
  char buf[65536];
  while (want == std::string::npos || got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return "";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    got.append(buf, static_cast<size_t>(n));
    size_t end = got.find("\r\n\r\n");
    if (want == std::string::npos && end != std::string::npos) {
      size_t at = got.find("Content-Length: ");
      want = end + 4 + (head ? 0 : std::stoul(got.substr(at + 16)));
    }
  }
  return got;
}

// Files are sent by the kernel, buffers shared between replies are written as they are, and the
// connection goes on after either.
TEST(TransportBodies, FileAndSharedBodiesArriveWhole) {
  std::string content;
  auto file = PatternFile(3 * 1024 * 1024 + 1, &content);
  auto shared = std::make_shared<const std::string>("shared body");
  Running srv(TransportOptions{}, [&](RawRequest r, Transport::Respond respond) {
    RawResponse res;
    if (r.target == "/shared") res.shared = shared;
    else res.file = file;
    respond(std::move(res));
  });
  int fd = Dial(srv.port());
  Send(fd, "GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string reply = ReadReply(fd);
  ASSERT_NE(reply.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(reply.substr(reply.find("\r\n\r\n") + 4) == content) << "the file's bytes, in order";
  Send(fd, "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head = ReadReply(fd, true);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
  Send(fd, "GET /shared HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string second = ReadReply(fd);
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "HEAD sent no body: " << second.substr(0, 40);
  EXPECT_EQ(second.substr(second.find("\r\n\r\n") + 4), "shared body");
  ::close(fd);
}

// A client that stops reading a large file is closed at the write timeout, not held forever.
TEST(TransportBodies, AStalledFileReaderIsClosedAtTheWriteTimeout) {
  std::string content;
  auto file = PatternFile(16 * 1024 * 1024, &content);
  TransportOptions o;
  o.limits.write_timeout = 300ms;
  Running srv(o, [&](RawRequest, Transport::Respond respond) {
    RawResponse res;
    res.file = file;
    respond(std::move(res));
  });
  int fd = Socket();
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Connect(fd, srv.port());
  Send(fd, kGet);
  std::this_thread::sleep_for(1s);  // reads nothing meanwhile
  for (int i = 0; i < 100 && srv.t().Connections() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(srv.t().Connections(), 0u);
  EXPECT_EQ(srv.t().InFlight(), 0u);
  ::close(fd);
}

// A request refused on its header is answered without its body, which need never come; a
// spooled body reaches the handler as a file.
TEST(TransportBodies, HeadVerdicts) {
  std::atomic<int> handled{0};
  std::string spooled;
  std::mutex mu;
  TransportOptions o;
  o.spool_dir = ::testing::TempDir();
  o.on_head = [](const RequestHead& h) {
    HeadVerdict v;
    if (h.request.target == "/guarded" && h.body_pending) v.refuse = RawResponse{401, {}, "no"};
    v.spool = h.request.target == "/spool";
    v.body_limit = 256u << 20;
    return v;
  };
  Running srv(o, [&](RawRequest r, Transport::Respond respond) {
    ++handled;
    std::lock_guard lock(mu);
    if (r.body_file) {
      spooled.resize(r.body_file->size);
      EXPECT_EQ(::pread(r.body_file->fd, spooled.data(), spooled.size(), 0), static_cast<ssize_t>(spooled.size()));
      EXPECT_TRUE(r.body.empty());
    }
    respond(RawResponse{200, {}, "ok"});
  });
  int fd = Dial(srv.port());
  Send(fd, "POST /guarded HTTP/1.1\r\nHost: x\r\nContent-Length: 200000000\r\n\r\n");
  Received r = Read(fd, 5s);
  EXPECT_EQ(r.bytes.rfind("HTTP/1.1 401 ", 0), 0u) << r.bytes;
  EXPECT_NE(r.bytes.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(r.bytes.ends_with("\r\n\r\nno"));
  EXPECT_TRUE(r.closed) << "the connection ends without the body";
  ::close(fd);
  EXPECT_EQ(handled.load(), 0);

  std::string content;
  PatternFile(3 << 20, &content);
  fd = Dial(srv.port());
  Send(fd, "POST /spool HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
  Send(fd, content);
  EXPECT_TRUE(Answered(Read(fd, 5s, false)));
  ::close(fd);
  std::lock_guard lock(mu);
  EXPECT_TRUE(spooled == content) << "the body's bytes, in order";
}

// A client that sends requests and never reads their replies is closed at the write timeout.
TEST(TransportBodies, PipelinedRequestsNeverReadAreClosedAtTheWriteTimeout) {
  TransportOptions o;
  o.limits.write_timeout = 300ms;
  const std::string reply(16 * 1024, 'r');
  Running srv(o, [&](RawRequest, Transport::Respond respond) { respond(RawResponse{200, {}, reply}); });
  int fd = Socket();
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Connect(fd, srv.port());
  std::string requests;
  for (int i = 0; i < 400; ++i) requests += kGet;
  ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  for (int i = 0; i < 250 && srv.t().Connections() == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(srv.t().Connections(), 1u);
  for (int i = 0; i < 250 && srv.t().Connections() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(srv.t().Connections(), 0u);
  ::close(fd);
}

}  // namespace
}  // namespace qv::server::http
