#pragma once
// A server run by the application runner: the two HTTP servers, the clock server, the event server.
#include "pkg/context/context.h"

namespace qv::runner {

class Server {
 public:
  virtual ~Server() = default;
  // Runs in a task of its own. HTTP servers serve until stopped; others return once their work is
  // arranged. A throw ends the application (the other servers are stopped).
  virtual void Start(const Context& ctx) = 0;
  // Called once with a deadline of 10 s; must return by then (throw when it cannot).
  virtual void Stop(const Context& ctx) = 0;
  // True when Stop gave up on work that is still running (a request blocked in a call): the
  // runner then reports the run abandoned, so that nothing that work uses is destroyed under it.
  virtual bool LeftRunning() const { return false; }
};

}  // namespace qv::runner
