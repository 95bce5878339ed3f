/*
 * Runs a set of servers from start to stop. Run gives each Start a thread, sleeps until
 * State::stopping is set, then gives each Stop a thread and gathers the outcome. The flag is set
 * by Fail, by the signal thread, or by the bridge thread, which carries RequestStop over from the
 * App's own mutex. Where both mutexes are held, mu_ is taken first and State::mu inside it; keep
 * that order to avoid deadlock.
 */
#include "pkg/runner/app.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "pkg/context/errors.h"
#include "pkg/errors/error.h"

namespace qv::runner {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

// Shared with the server threads, so a thread given up on never touches a destroyed App.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::exception_ptr error;
  int signal = 0;
  bool stopping = false;
  int running_starts = 0;
  int running_stops = 0;
  bool left_running = false;  // a Stop gave up on work still running

  // Keeps the first error and drops later ones, so the cause of a stop is not hidden by failures
  // that follow from it.
  void Fail(std::exception_ptr e) {
    std::lock_guard lk(mu);
    if (!error) error = std::move(e);
    stopping = true;
    cv.notify_all();
  }
};

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

App::App(std::vector<Server*> servers, Options opts) : servers_(std::move(servers)), opts_(opts) {}

void App::RequestStop() {
  std::lock_guard lk(mu_);
  stop_requested_ = true;
  cv_.notify_all();
}

RunResult App::Run() {
  if (opts_.handle_signals) BlockStopSignals();
  auto st = std::make_shared<State>();
  Context run_ctx = opts_.stop ? *opts_.stop : Context::Background().WithCancel();

  // Forward RequestStop() into the shared state.
  std::thread bridge([this, st] {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] {
      if (stop_requested_) return true;
      std::lock_guard slk(st->mu);
      return st->stopping;
    });
    lk.unlock();
    std::lock_guard slk(st->mu);
    st->stopping = true;
    st->cv.notify_all();
  });

  std::thread signals;
  std::atomic<bool> signals_done{false};
  if (opts_.handle_signals) {
    signals = std::thread([st, &signals_done] {
      sigset_t set = StopSignals();
      // The 100 ms tick lets the thread notice signals_done when the stop came from elsewhere, so
      // the join in Run is short. That join also keeps the reference to the local flag valid.
      timespec tick{0, 100 * 1000 * 1000};
      while (!signals_done.load()) {
        int sig = sigtimedwait(&set, nullptr, &tick);
        if (sig > 0) {
          std::lock_guard lk(st->mu);
          if (!st->signal) st->signal = sig;
          st->stopping = true;
          st->cv.notify_all();
          return;
        }
      }
    });
  }

  std::vector<std::thread> starts;
  {
    std::lock_guard lk(st->mu);
    // Set before any thread exists, so a Start that returns at once decrements the full count.
    st->running_starts = static_cast<int>(servers_.size());
  }
  for (Server* s : servers_) {
    starts.emplace_back([st, s, run_ctx] {
      try {
        s->Start(run_ctx);
      } catch (...) {
        st->Fail(std::current_exception());
      }
      std::lock_guard lk(st->mu);
      --st->running_starts;
      st->cv.notify_all();
    });
  }

  {
    std::unique_lock lk(st->mu);
    st->cv.wait(lk, [&] { return st->stopping; });
  }
  // Wake the bridge if the stop came from a signal or a failed Start.
  {
    // Taking mu_ prevents the notification from falling between the bridge's test of its condition
    // and its sleep, where it would be lost.
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }
  bridge.join();

  std::vector<std::thread> stops;
  {
    std::lock_guard lk(st->mu);
    st->running_stops = static_cast<int>(servers_.size());
  }
  // One deadline serves all the parallel Stops: four servers with 10 s each still share 10 s, not
  // 40.
  const auto stop_deadline = Context::Clock::now() + opts_.stop_timeout;
  for (Server* s : servers_) {
    stops.emplace_back([st, s, stop_deadline] {
      Context ctx = Context::Background().WithDeadline(stop_deadline);
      try {
        s->Stop(ctx);
        // A Stop that returns normally but late is still reported as an error.
        if (Context::Clock::now() > stop_deadline) throw PlainError(context::kContextDeadlineExceeded);
      } catch (...) {
        st->Fail(std::current_exception());
      }
      std::lock_guard lk(st->mu);
      if (s->LeftRunning()) st->left_running = true;
      --st->running_stops;
      st->cv.notify_all();
    });
  }
  run_ctx.Cancel();

  RunResult result;
  {
    std::unique_lock lk(st->mu);
    bool stops_done = st->cv.wait_until(lk, stop_deadline + opts_.grace, [&] { return st->running_stops == 0; });
    // Starts get a fresh grace period, but only if the Stops finished. With the defaults, Stops
    // are waited for up to 15 s and Starts up to 5 s more.
    bool starts_done =
        stops_done && st->cv.wait_until(lk, std::chrono::steady_clock::now() + opts_.grace, [&] { return st->running_starts == 0; });
    result.abandoned = !stops_done || !starts_done || st->left_running;
    if (result.abandoned && !st->error)
      st->error = std::make_exception_ptr(PlainError(context::kContextDeadlineExceeded));
    result.error = st->error;
    result.signal = st->signal;
  }
  signals_done = true;
  if (signals.joinable()) signals.join();
  // One stuck thread would block a join forever, so an abandoned run detaches the whole group.
  for (auto* group : {&starts, &stops}) {
    for (auto& t : *group) {
      if (result.abandoned)
        t.detach();
      else
        t.join();
    }
  }
  return result;
}

}  // namespace qv::runner
