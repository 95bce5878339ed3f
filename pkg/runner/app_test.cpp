/*
 * Exercises the runner with fake servers whose Start and Stop can fail, overrun or hang on demand.
 * Most tests run App::Run through std::async, wait until the fakes have started, trigger the stop,
 * and then check the RunResult and the log of calls. The fakes of one Fixture share that log and
 * its mutex, since the runner calls them from several threads. The modes must be set before Run
 * begins, because the server threads read them without a lock.
 */
#include "pkg/runner/app.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace qv::runner {
namespace {

using namespace std::chrono_literals;

// Records the calls; Start blocks until Stop (like an HTTP server) unless `returns` is set.
class FakeServer : public Server {
 public:
  // Throw and LeaveRunning both throw from Stop and differ only in what LeftRunning reports.
  // Overrun returns late without throwing, and Hang stays in Stop far beyond the grace used here.
  enum class StopMode { Ok, Throw, Overrun, Hang, LeaveRunning };
  explicit FakeServer(std::string name, std::vector<std::string>* calls, std::mutex* mu)
      : name_(std::move(name)), calls_(calls), mu_(mu) {}

  bool returns = false;  // Start arranges its work and returns (clock/event servers)
  bool start_fails = false;
  StopMode stop_mode = StopMode::Ok;
  std::atomic<bool> stop_had_deadline{false};
  // A promise can be set once and its future taken once, so each fake serves a single Run and a
  // single WaitStarted.
  std::promise<void> started;

  void Start(const Context&) override {
    // Logged before the promise is set, so once WaitStarted returns every start entry is present.
    Note("start " + name_);
    started.set_value();
    if (start_fails) throw std::runtime_error("listen tcp: address already in use");
    if (returns) return;
    std::unique_lock lk(m_);
    // With Hang the condition is true at once and Start returns, which leaves Stop as the only
    // stuck call.
    cv_.wait(lk, [&] { return stopped_ || stop_mode == StopMode::Hang; });
  }
  void Stop(const Context& ctx) override {
    Note("stop " + name_);
    stop_had_deadline = ctx.Deadline().has_value();
    if (stop_mode == StopMode::Throw || stop_mode == StopMode::LeaveRunning) {
      // Start is released before the throw, so the error comes from Stop alone and no Start thread
      // stays blocked.
      Release();
      throw PlainError("context deadline exceeded");
    }
    // Overrun ends about 20 ms past the deadline, enough for Run's own clock check to report it.
    // Hang adds another 10 s.
    if (stop_mode == StopMode::Overrun || stop_mode == StopMode::Hang) {
      while (!ctx.Done()) std::this_thread::sleep_for(5ms);
      if (stop_mode == StopMode::Hang) std::this_thread::sleep_for(10s);
      std::this_thread::sleep_for(20ms);
    }
    Release();
  }
  bool LeftRunning() const override { return stop_mode == StopMode::LeaveRunning; }

 private:
  void Release() {
    std::lock_guard lk(m_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Note(std::string s) {
    std::lock_guard lk(*mu_);
    calls_->push_back(std::move(s));
  }
  std::string name_;
  std::vector<std::string>* calls_;
  std::mutex* mu_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

struct Fixture {
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<FakeServer>> servers;
  Fixture() {
    // The order fixes the indices the tests use: 0 and 1 block in Start like HTTP servers, 2 and 3
    // return at once.
    for (const char* n : {"user", "admin", "clock", "event"}) servers.push_back(std::make_unique<FakeServer>(n, &calls, &mu));
    servers[2]->returns = true;
    servers[3]->returns = true;
  }
  std::vector<Server*> Ptrs() {
    std::vector<Server*> v;
    for (auto& s : servers) v.push_back(s.get());
    return v;
  }
  void WaitStarted() {
    for (auto& s : servers) s->started.get_future().wait();
  }
  // Callers pass the prefix with its trailing space, so "stop " matches "stop user" and the count
  // covers all servers.
  int Count(const std::string& prefix) {
    std::lock_guard lk(mu);
    int n = 0;
    for (auto& c : calls) n += c.starts_with(prefix);
    return n;
  }
};

TEST(Runner, EachStopSignalStopsEveryServerCleanly) {
  // As main() does: no thread but the runner's waiter may take the signals.
  BlockStopSignals();
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
    // Run may be called only once per App, so each signal gets new servers and a new App.
    Fixture f;
    // The process's stop context ends with the stop, not before.
    const Context stop = Context::Background().WithCancel();
    App app(f.Ptrs(), Options{.stop = stop});
    auto run = std::async(std::launch::async, [&] { return app.Run(); });
    f.WaitStarted();
    // Two of the four Starts have already returned by themselves; the timeout shows that this does
    // not end the run.
    ASSERT_EQ(run.wait_for(50ms), std::future_status::timeout);
    EXPECT_FALSE(stop.Done());
    ::kill(::getpid(), sig);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << sig;
    RunResult r = run.get();
    EXPECT_TRUE(r.ok()) << sig;
    EXPECT_EQ(r.signal, sig);
    EXPECT_TRUE(stop.Done()) << sig;
    EXPECT_EQ(f.Count("start "), 4);
    EXPECT_EQ(f.Count("stop "), 4);
    for (auto& s : f.servers) EXPECT_TRUE(s->stop_had_deadline);
  }
}

TEST(Runner, FailedStartStopsTheOthersAndIsReported) {
  Fixture f;
  f.servers[1]->start_fails = true;
  App app(f.Ptrs(), Options{.handle_signals = false});
  // Called directly on the test thread, since the failing Start ends the run without outside help.
  RunResult r = app.Run();
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.abandoned);
  try {
    std::rethrow_exception(r.error);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "listen tcp: address already in use");
  }
  // The server whose Start failed is stopped as well, hence four and not three.
  EXPECT_EQ(f.Count("stop "), 4);
}

TEST(Runner, StopErrorsAndOverrunsEndTheRunWithAnError) {
  for (auto mode : {FakeServer::StopMode::Throw, FakeServer::StopMode::Overrun}) {
    Fixture f;
    f.servers[0]->stop_mode = mode;
    // The overrun ends near 220 ms, past the 200 ms timeout but well inside the 5 s grace, so
    // there is an error but no abandonment.
    App app(f.Ptrs(), Options{.stop_timeout = 200ms, .grace = 5s, .handle_signals = false});
    auto run = std::async(std::launch::async, [&] { return app.Run(); });
    f.WaitStarted();
    app.RequestStop();
    RunResult r = run.get();
    EXPECT_TRUE(r.error);
    EXPECT_FALSE(r.abandoned);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(f.Count("stop "), 4);
  }
}

TEST(Runner, StuckServerIsGivenUpOnAfterTheGrace) {
  // Leaked on purpose: a thread is still inside Stop when Run returns.
  auto* f = new Fixture();
  f->servers[0]->stop_mode = FakeServer::StopMode::Hang;
  // Run gives up about 300 ms after the stop begins, while the hanging Stop sleeps for some 10 s.
  App app(f->Ptrs(), Options{.stop_timeout = 100ms, .grace = 200ms, .handle_signals = false});
  auto run = std::async(std::launch::async, [&] { return app.Run(); });
  f->WaitStarted();
  app.RequestStop();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  RunResult r = run.get();
  EXPECT_TRUE(r.abandoned);
  EXPECT_TRUE(r.error);
}

// An HTTP server whose request is blocked in a call returns from Stop at its deadline; the run
// must then end without anything waiting for that request.
TEST(Runner, WorkLeftRunningByAStopAbandonsTheRun) {
  // This fixture can live on the stack: the fake only claims to have left work behind, and Run has
  // seen every Start and Stop finish before it detaches the threads.
  Fixture f;
  f.servers[1]->stop_mode = FakeServer::StopMode::LeaveRunning;
  App app(f.Ptrs(), Options{.stop_timeout = 200ms, .grace = 5s, .handle_signals = false});
  auto run = std::async(std::launch::async, [&] { return app.Run(); });
  f.WaitStarted();
  app.RequestStop();
  RunResult r = run.get();
  EXPECT_TRUE(r.abandoned);
  EXPECT_TRUE(r.error);
  EXPECT_EQ(f.Count("stop "), 4);
}

TEST(Runner, NoServersStillWaitsForTheStop) {
  // With no servers both counters are zero from the outset, so only the wait for the stop keeps
  // Run from returning.
  App app({}, Options{.handle_signals = false});
  auto run = std::async(std::launch::async, [&] { return app.Run(); });
  EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout);
  app.RequestStop();
  EXPECT_TRUE(run.get().ok());
}

}  // namespace
}  // namespace qv::runner
