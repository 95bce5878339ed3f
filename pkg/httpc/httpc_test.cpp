/*
 * Runs Do against a real HTTP server on a loopback port, so libcurl, the callbacks and the error
 * mapping are tested together. The fixture serves from its own thread, and each test starts and
 * stops its own server. The tests cover what is sent and read back, the exact edge of the reply
 * cap, and which limit ends a wait on a peer that does not answer. Timing checks use upper bounds
 * only, so they tolerate a slow machine to a degree.
 */
#include "pkg/httpc/httpc.h"

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "pkg/errors/refusal.h"

namespace qv::httpc {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A stand-in peer on loopback: /echo answers what it got, /big a body of ?n bytes, /silent
// answers only after 5 s.
class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the method, two headers and the body into one string, so a single comparison in the
    // test checks everything that arrived. An uploaded file is added as " file=" and its content.
    srv_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen = req.method + " " + req.get_header_value("X-Probe") + " " + req.get_header_value("Content-Type") +
                         " " + req.body;
      if (req.has_file("file")) seen += " file=" + req.get_file_value("file").content;
      res.set_header("X-Answer", "yes");
      res.status = 201;
      res.set_content(seen, "text/plain");
    });
    srv_.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    srv_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(mu_);
      // Holds the reply back until TearDown sets done_, or for 5 s at most. The predicate covers
      // spurious wakeups and a flag set before the wait began.
      cv_.wait_for(lk, 5s, [this] { return done_; });
      res.set_content("late", "text/plain");
    });
    // The system picks a free port, so parallel test runs do not collide. Binding comes before the
    // thread starts, which means port_ is known before any Url() call.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(2ms);
  }
  void TearDown() override {
    {
      // Setting the flag under the mutex ensures the handler cannot test it, miss the notification
      // and then sleep on. Waking the handler comes before stopping the server, because the join
      // below would otherwise wait for a handler still sleeping.
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    srv_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

TEST_F(Peer, SendsMethodHeadersBodyAndFileAndReadsTheAnswer) {
  Request req{.method = "POST", .url = Url("/echo"), .headers = {"X-Probe: p1", "Content-Type: application/json"},
              .body = R"({"a":1})"};
  Response r = Do(Context::Background(), req);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"(POST p1 application/json {"a":1})");
  // The server sent "X-Answer"; asking in another case shows that the lookup ignores case.
  EXPECT_EQ(r.Header("X-ANSWER"), "yes");

  const std::string path = ::testing::TempDir() + "httpc_upload.bin";
  std::ofstream(path) << "package";
  Request up{.method = "POST", .url = Url("/echo"), .upload = Upload{.field = "file", .path = path}};
  // A substring is enough here: the echoed Content-Type contains a multipart boundary that differs
  // between requests.
  EXPECT_NE(Do(Context::Background(), up).body.find("file=package"), std::string::npos);
  std::remove(path.c_str());
  up.upload->path = path;  // gone now
  try {
    Do(Context::Background(), up);
    ADD_FAILURE() << "a missing upload file was sent";
  } catch (const Error& e) {
    // Do reports kBuild whether libcurl refuses the file while it is being attached or fails to
    // read it while sending.
    EXPECT_EQ(e.kind(), Error::Kind::kBuild) << e.what();
  }
}

TEST_F(Peer, ReplyLargerThanTheCapIsRefused) {
  // The cap is inclusive: 2048 bytes fit a cap of 2048, and the 2049 requested next are one too
  // many.
  Request req{.url = Url("/big?n=2048"), .max_reply = 2048};
  EXPECT_EQ(Do(Context::Background(), req).body.size(), 2048u);
  req.url = Url("/big?n=2049");
  try {
    Do(Context::Background(), req);
    ADD_FAILURE() << "the cap was not applied";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kTooLarge);
  }
}

// A silent peer: the wait ends at the smaller of the call's own timeout and the context's end.
TEST_F(Peer, SilentPeerIsLeftAtTheFirstLimit) {
  // One row per way of ending the wait. Each row makes a different limit come first, and the
  // expected refusal tells which one Do blamed.
  struct Case {
    const char* name;
    std::chrono::milliseconds own, deadline, cancel_after;  // 0: none
    std::string refusal;                                    // "*": the transfer's own error
    std::chrono::milliseconds at_most;
  } cases[] = {
      // Bounds well under half of the 10 s the later limit would cost.
      {"own timeout first", 300ms, 0ms, 0ms, "*", 2000ms},
      {"deadline first", 10s, 300ms, 0ms, "ContextDeadlineExceeded", 2000ms},
      // libcurl looks at a cancelled context about once a second while nothing moves.
      {"cancelled", 10s, 0ms, 200ms, "ContextCanceled", 3000ms},
  };
  for (const auto& c : cases) {
    Context ctx = Context::Background().WithCancel();
    if (c.deadline.count()) ctx = ctx.WithTimeout(c.deadline);
    std::thread canceller;
    // The thread captures a copy of ctx, so this case relies on copies of a Context sharing their
    // cancellation.
    if (c.cancel_after.count())
      canceller = std::thread([ctx, d = c.cancel_after] {
        std::this_thread::sleep_for(d);
        ctx.Cancel();
      });
    auto t0 = Steady::now();
    std::string refusal;
    try {
      Do(ctx, Request{.url = Url("/silent"), .timeout = c.own});
    } catch (const Error& e) {
      // A transfer error is reduced to "*" because libcurl's wording is not under test; another
      // kind keeps its text and so fails the comparison with a readable message.
      refusal = e.kind() == Error::Kind::kTransfer ? "*" : e.what();
    } catch (const PlainError& e) {
      refusal = e.name().empty() ? e.what() : std::string(e.name());
    }
    auto took = Steady::now() - t0;
    // Join before the checks and before the next round, since destroying a joinable std::thread
    // terminates the process.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(refusal, c.refusal) << c.name;
    EXPECT_LT(took, c.at_most) << c.name;
  }
  // An ended context sends nothing.
  auto ended = Context::Background().WithTimeout(0ms);
  // /echo answers at once, so the refusal can only stem from the context and not from a slow peer.
  EXPECT_EQ(Refusal([&] { Do(ended, Request{.method = "POST", .url = Url("/echo")}); }), "ContextDeadlineExceeded");
}

}  // namespace
}  // namespace qv::httpc
