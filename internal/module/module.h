#pragma once
// The service as one ordered list of modules. A module owns everything it builds (stores,
// aggregates, use cases, the services of both listeners, gates and verifiers) and registers its own
// routes, clock jobs and event handlers while it is built. It takes other modules only by the names
// it declares, and only from modules before it in the list: the list is checked before anything is
// built, and a cycle stops the start naming its chain.
//
// A new subsystem: a class deriving from Module with a constructor taking Builder&, and one line in
// ServiceModules() (list.cpp).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "internal/conf/conf.h"
#include "internal/server/clock/clock_server.h"
#include "internal/server/clock/event_server.h"
#include "internal/server/http/handlers.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::data {
class Data;
class Outbox;
}  // namespace qv::data
namespace qv::mq {
class MQProducer;
}
namespace qv::eventbus {
class EventBus;
}
namespace qv::wallet_http {
class WalletHttp;
}
namespace qv::aggr {
class FlowSource;
}  // namespace qv::aggr

namespace qv::module {

// What lies outside the process; the tests put fakes here.
struct Peers {
  mq::MQProducer* node_producer = nullptr;  // node instructions
  mq::MQProducer* dns_producer = nullptr;   // DNS change notices
  data::Outbox* outbox = nullptr;           // the send journal (null: nothing journalled)
  // The wallet service; null: the HTTP client over the stored "recharge_srv".
  std::function<std::unique_ptr<wallet_http::WalletHttp>()> wallet;
  // The analytics service's traffic totals for billing; null: the HTTP client of bigdata.
  std::function<std::unique_ptr<aggr::FlowSource>()> traffic;
  // Calls the function whenever a broker connection comes (back) up; null removes it. Empty: never.
  std::function<void(std::function<void()>)> on_broker_up;
  // NS look-ups; empty: c-ares against dns.ns_resolver. Attempts and pauses of a site's check.
  std::function<std::vector<std::string>(std::string_view domain)> ns_lookup;
  int ns_attempts = 5;
  std::chrono::milliseconds ns_retry_pause{3000};
};

// The process resources every module may use; all outlive the modules.
struct Base {
  const conf::Bootstrap& config;
  data::Data& data;
  const Clock& clock;
  eventbus::EventBus& bus;
  Peers peers;
  std::optional<Context> stop;  // the process's stop context (certificate orders end with it)
};

// What modules register into while they are built.
struct Registry {
  server::http::Handlers& admin;
  server::http::Handlers& user;
  server::ClockJobs jobs;
  server::EventHandlers events;
};

class Module {
 public:
  virtual ~Module() = default;
  // Ends background work before the data resources close (after the servers have stopped).
  virtual void Stop() {}
};

class Modules;

// Handed to a module's constructor.
class Builder {
 public:
  Builder(const Base& base, Registry& registry, Modules& built, std::string_view name,
          const std::vector<std::string>& needs)
      : base(base), registry(registry), built_(built), name_(name), needs_(needs) {}

  const Base& base;
  Registry& registry;

  // A module this one declared, built before it.
  template <class M>
  M& Need(std::string_view name) const {
    auto* m = dynamic_cast<M*>(&Find(name));
    if (!m) BadType(name, typeid(M).name());
    return *m;
  }

 private:
  Module& Find(std::string_view name) const;
  [[noreturn]] void BadType(std::string_view name, const char* type) const;
  Modules& built_;
  std::string_view name_;
  const std::vector<std::string>& needs_;
};

struct Entry {
  std::string name;
  std::vector<std::string> needs;
  std::function<std::unique_ptr<Module>(Builder&)> build;
};

template <class M>
Entry Make(std::string name, std::vector<std::string> needs) {
  return {std::move(name), std::move(needs), [](Builder& b) { return std::make_unique<M>(b); }};
}

// Throws std::runtime_error naming the fault: a name twice, a need no module has, a cycle
// ("module cycle: a -> b -> a") or a need built after the module that takes it.
void CheckOrder(const std::vector<Entry>& list);

// The built modules; destroyed in reverse order.
class Modules {
 public:
  // Checks `list`, then builds the modules in order; `only` (when not empty) builds just those
  // modules and what they need, still in list order.
  Modules(const std::vector<Entry>& list, Base base, Registry& registry, const std::vector<std::string>& only = {});
  ~Modules();
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  // Stop() of every module, last built first.
  void Stop();

  Module* Find(std::string_view name) const;
  template <class M>
  M& Get(std::string_view name) const {
    auto* m = dynamic_cast<M*>(Find(name));
    if (!m) throw std::logic_error("module not built: " + std::string(name));
    return *m;
  }
  const Base& base() const { return base_; }

 private:
  Base base_;
  std::vector<std::pair<std::string, std::unique_ptr<Module>>> built_;
};

// Every module of the service, in build order.
const std::vector<Entry>& ServiceModules();

}  // namespace qv::module
