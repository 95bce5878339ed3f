#pragma once
// The object graph of the service, built once at start in dependency order.
#include <functional>
#include <memory>
#include <vector>

#include "internal/conf/conf.h"
#include "pkg/runner/server.h"

namespace qv::app {

struct Wired {
  // Owns every long-lived object; destroyed after the servers have stopped.
  std::shared_ptr<void> graph;
  // In run order: customer HTTP, admin HTTP, clock, event. Owned by `graph`.
  std::vector<runner::Server*> servers;
  // Runs once after the servers have stopped (logs "closing the data resources").
  std::function<void()> cleanup;
};

// Process-wide facilities built before the graph: IP database, user-agent parser, local cache.
// Throws on failure.
void InitFacilities(const conf::Bootstrap& bc);

// Builds the graph. On a failure after the database is open, the clean-up has already run
// when this throws.
Wired BuildApp(const conf::Bootstrap& bc);

}  // namespace qv::app
