#include "cmd/srv-quorvel/wire.h"

#include "pkg/log/log.h"

namespace qv::app {

namespace {

// Members are destroyed in reverse order of declaration: later objects depend on earlier ones.
struct Graph {
  // wired when the database handle lands: std::unique_ptr<data::Data> data;
  // wired when the repositories, factories and use cases land (steps 2-11, in order)
  // wired when the HTTP servers land: customer and admin servers
  // wired when the clock and event servers land
  std::vector<std::unique_ptr<runner::Server>> servers;
};

}  // namespace

void InitFacilities(const conf::Bootstrap& bc) {
  (void)bc;
  // wired when the IP database lands: load bc.resource.ip_parse_lib
  // wired when the user-agent rules land: parser from bc.resource.ua_parse_lib, stored process-wide
  // wired when the local cache lands: 24 h default expiry, clean-up every 60 s
}

Wired BuildApp(const conf::Bootstrap& bc) {
  auto g = std::make_shared<Graph>();

  // 1. wired when the database handle lands: NewData(bc.dbConfig, ...) gives Data and its clean-up;
  //    until then the clean-up only logs what Data's would.
  std::function<void()> cleanup = [] { log::Info("closing the data resources"); };

  // 2-3.  wired when the account, content and money repositories land
  // 4.    wired when the node messenger lands (NewAtsRepo(bc.ats, bc.rabbitMQ, bc.server, data));
  //       on failure: cleanup(), rethrow
  // 5-9.  wired when the node, rule, site, settings, event bus, wallet and user objects land
  // 10.   wired when the DNS notifier lands (NewDNSNotifier(bc.rabbitMQ)); on failure: cleanup(), rethrow
  // 11.   wired when the domain factories and use cases land
  // 12.   wired when the HTTP servers land: push customer, then admin into g->servers
  // 13.   wired when the certificate engine lands; on failure: cleanup(), rethrow
  // 14.   wired when the clock and event servers land: push ClockServer, then EventServer

  Wired w;
  for (auto& s : g->servers) w.servers.push_back(s.get());
  w.graph = std::move(g);
  w.cleanup = std::move(cleanup);
  return w;
}

}  // namespace qv::app
