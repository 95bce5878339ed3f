#pragma once
// The service as one ordered list of modules. A module owns everything it builds (stores,
// aggregates, use cases, the services of both listeners, gates and verifiers), registers its own
// routes, clock jobs and event handlers while it is built, and shows others what they use through
// accessors. It declares its name and needs once, in its class:
//
//   struct Sites final : Module {
//     static constexpr std::string_view kName = "sites";
//     using Needs = std::tuple<Settings, Accounts, Plans>;
//     explicit Sites(Builder<Sites>& b);  // b.Need<Plans>(); Need of a type not in Needs does not compile
//   };
//
// and list.cpp holds only the order. The list is checked before anything is built: a cycle stops
// the start naming its chain.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "internal/clock/clock_server.h"
#include "internal/clock/event_server.h"
#include "internal/conf/conf.h"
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
class RepairBell;
}  // namespace qv::aggr

namespace qv::module {

// What lies outside the process; the tests put fakes here.
struct Peers {
  mq::MQProducer& node_producer;  // node instructions
  mq::MQProducer& dns_producer;   // DNS change notices
  // The wallet service; null: the HTTP client over the stored "recharge_srv".
  std::function<std::unique_ptr<wallet_http::WalletHttp>()> wallet;
  // The analytics service's traffic totals for billing; null: the HTTP client of bigdata.
  std::function<std::unique_ptr<aggr::FlowSource>()> traffic;
  // NS look-ups; empty: c-ares against dns.ns_resolver. Attempts and pauses of a site's check.
  std::function<std::vector<std::string>(std::string_view domain)> ns_lookup;
  int ns_attempts = 5;
  std::chrono::milliseconds ns_retry_pause{3000};
};

// The process resources every module may use; all outlive the modules.
struct Base {
  const conf::Bootstrap& config;
  data::Data& data;
  data::Outbox& outbox;  // the send journal, a table of `data`
  // Rung by the journal and by each new broker connection; the sites module's repair pass waits on it.
  aggr::RepairBell& repair_bell;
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

namespace detail {
template <class M, class List>
struct Declares;
template <class M, class... Ts>
struct Declares<M, std::tuple<Ts...>> : std::bool_constant<(std::is_same_v<M, Ts> || ...)> {};
template <class... Ts>
std::vector<std::string> NamesOf(std::tuple<Ts...>*) {
  return {std::string(Ts::kName)...};
}
}  // namespace detail

// What every module's constructor gets, whatever the module.
class BuildContext {
 public:
  const Base& base;
  Registry& registry;

 protected:
  BuildContext(const Base& base, Registry& registry, const Modules& built, std::string_view name)
      : base(base), registry(registry), built_(built), name_(name) {}
  Module& Find(std::string_view need) const;

 private:
  const Modules& built_;
  std::string_view name_;
};

// Handed to the constructor of module `Self`: it takes the modules of Self::Needs, by type.
template <class Self>
class Builder : public BuildContext {
 public:
  Builder(const Base& base, Registry& registry, const Modules& built)
      : BuildContext(base, registry, built, Self::kName) {}

  template <class M>
  M& Need() const {
    static_assert(detail::Declares<M, typename Self::Needs>::value, "a module takes only what its Needs declares");
    return dynamic_cast<M&>(Find(M::kName));
  }
};

struct Entry {
  std::string name;
  std::vector<std::string> needs;
  std::function<std::unique_ptr<Module>(const Base&, Registry&, const Modules&)> build;
};

// The list entry of module M: its kName, the kNames of its Needs, and its constructor.
template <class M>
Entry Make() {
  return {std::string(M::kName),
          detail::NamesOf(static_cast<typename M::Needs*>(nullptr)),
          [](const Base& base, Registry& registry, const Modules& built) -> std::unique_ptr<Module> {
            Builder<M> b(base, registry, built);
            return std::make_unique<M>(b);
          }};
}

// Throws std::runtime_error naming the fault: a name twice, a need no module has, a cycle anywhere
// in the graph ("module cycle: a -> b -> a") or a need built after the module that takes it.
void CheckOrder(const std::vector<Entry>& list);

// The built modules; destroyed in reverse order.
class Modules {
 public:
  // Checks `list`, then builds the modules in order; `only` (when not empty) builds just the
  // modules of those names (a name no module has throws std::logic_error) and what they need,
  // still in list order.
  Modules(const std::vector<Entry>& list, Base base, Registry& registry, const std::vector<std::string>& only = {});
  ~Modules();
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  // Stop() of every module, last built first.
  void Stop();

  Module* Find(std::string_view name) const;
  template <class M>
  M& Get() const {
    auto* m = dynamic_cast<M*>(Find(M::kName));
    if (!m) throw std::logic_error("module not built: " + std::string(M::kName));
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
