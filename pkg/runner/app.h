#pragma once
// The application runner: starts every server in a thread of its own, waits for a stop signal
// (SIGINT, SIGTERM, SIGQUIT) or a failed Start, then calls every Stop with its own deadline.
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <vector>

#include "pkg/runner/server.h"

namespace qv::runner {

// Blocks the stop signals in the calling thread; threads created afterwards inherit the mask, so
// only the runner receives them. main() calls this first, before anything starts a thread.
void BlockStopSignals();

struct Options {
  std::chrono::milliseconds stop_timeout{10000};
  // How long past the deadline a stuck Stop (or a Start that does not return after Stop) is
  // waited for before the run gives up on it.
  std::chrono::milliseconds grace{5000};
  bool handle_signals = true;
  // The process's stop context (made with WithCancel): handed to every Start and cancelled when
  // the stop begins, so that work outside the servers (certificate orders) ends with them.
  std::optional<Context> stop;
};

struct RunResult {
  std::exception_ptr error;  // the first error of a Start or Stop; null after a plain signal
  int signal = 0;            // the stop signal received, 0 when none
  // A server thread did not return in time, or a server's Stop left work running: the caller
  // must not destroy the servers and should end the process directly.
  bool abandoned = false;
  bool ok() const { return !error && !abandoned; }
};

class App {
 public:
  // Servers in start order (customer HTTP, admin HTTP, clock, event); not owned.
  explicit App(std::vector<Server*> servers, Options opts = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs until a stop signal, RequestStop() or a failed Start; returns once every Start and
  // Stop has returned (or was given up on). Call once.
  RunResult Run();

  // Ends a running Run() as a signal would (signal 0). Safe from any thread.
  void RequestStop();

 private:
  std::vector<Server*> servers_;
  Options opts_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_requested_ = false;
};

}  // namespace qv::runner
