#pragma once
// The service's process resources (clock, database, send journal, broker producers, event bus,
// handler registries and servers) around its one module list (internal/module/list.cpp).
#include <functional>
#include <memory>
#include <vector>

#include "internal/conf/conf.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/runner/server.h"

namespace qv::module {
struct Entry;
}

namespace qv::wire {

// The service's clock: the wall clock, moved by testing.clock_offset when testing.enable is true.
std::unique_ptr<OffsetClock> NewClock(const conf::Testing& testing);

// Process-wide facilities built before the graph: IP database, user-agent parser, local cache,
// token key. `clock` must outlive the cache (ShutdownCache). Throws on failure.
void InitFacilities(const conf::Bootstrap& bc, const Clock& clock);

struct Wired {
  // Owns every long-lived object; destroyed after the servers have stopped.
  std::shared_ptr<void> graph;
  // In run order: customer HTTP, admin HTTP, clock, event. Owned by `graph`.
  std::vector<runner::Server*> servers;
  // Runs once after the servers have stopped (logs "closing the data resources").
  std::function<void()> cleanup;
};

// Checks the service's module list (module::CheckOrder): a name twice, a need no module has, a
// cycle or a need listed after its user throws std::runtime_error naming it. The list is static:
// the start checks it before anything else.
void CheckModules();

// Builds the graph over `clock`, which must outlive it. `stop` is the process's stop context
// (the runner cancels it when the stop begins): certificate orders end with it, and the clean-up
// waits for them before the data resources close. The module list is checked before the database
// opens. On a failure after the database is open, the clean-up has already run when this throws.
Wired BuildApp(const conf::Bootstrap& bc, const Clock& clock, const Context& stop);
// The same over another module list (tests).
Wired BuildApp(const conf::Bootstrap& bc, const Clock& clock, const Context& stop,
               const std::vector<module::Entry>& modules);

}  // namespace qv::wire
