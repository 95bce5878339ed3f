// srv-quorvel: the control plane service.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/uaparser/uaparser.h"
#include "internal/conf/conf.h"
#include "internal/conf/runtime.h"
#include "internal/seed/seed.h"
#include "internal/wire/app.h"
#include "pkg/cache/cache.h"
#include "pkg/iptables/iptables.h"
#include "pkg/log/log.h"
#include "pkg/runner/app.h"

namespace {

constexpr const char* kDefaultConf = "./configs/config.yaml";

void Usage(FILE* out, const char* prog) {
  std::fprintf(out,
               "Usage of %s:\n  -conf string\n    \tconfig path, eg: -conf config.yaml (default \"%s\")\n",
               prog, kDefaultConf);
}

// Accepts -conf PATH, -conf=PATH and the same with two dashes, as the usual flag syntax does.
std::string ParseFlags(int argc, char** argv) {
  std::string conf = kDefaultConf;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") break;
    std::string_view name = a;
    if (name.starts_with("--")) name.remove_prefix(2);
    else if (name.starts_with("-")) name.remove_prefix(1);
    else break;  // first non-flag argument ends the flags
    if (name == "h" || name == "help") {
      Usage(stdout, argv[0]);
      std::exit(0);
    }
    if (name == "conf") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "flag needs an argument: -conf\n");
        Usage(stderr, argv[0]);
        std::exit(2);
      }
      conf = argv[++i];
    } else if (name.starts_with("conf=")) {
      conf = std::string(name.substr(5));
    } else {
      std::fprintf(stderr, "flag provided but not defined: %s\n", argv[i]);
      Usage(stderr, argv[0]);
      std::exit(2);
    }
  }
  return conf;
}

// The fatal line of a start that cannot go on (unless the failure wrote its own line); main then
// stops what it started and returns 1.
void StartFailed(const std::exception& e, qv::log::Fields fields = {}) {
  const auto* db = dynamic_cast<const qv::data::StartFailure*>(&e);
  if (!db || !db->logged) qv::log::Fatal(e.what(), fields);
}

// Background work of the process-wide facilities, stopped before main returns.
void StopFacilities() {
  qv::uaparser::Join();
  qv::cache::ShutdownCache();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  // Before any thread exists: only the runner receives the stop signals.
  runner::BlockStopSignals();
  std::signal(SIGPIPE, SIG_IGN);

  const std::string conf_path = ParseFlags(argc, argv);

  conf::Bootstrap bc;
  try {
    bc = conf::Load(conf_path);
    conf::ResolveSecrets(bc.security);
  } catch (const std::exception& e) {
    StartFailed(e, {{"conf", conf_path}});
    return 1;
  }

  // A fault of the module list is named before anything starts.
  try {
    wire::CheckModules();
  } catch (const std::exception& e) {
    StartFailed(e);
    return 1;
  }

  // The root of the graph; it outlives the graph and the process cache.
  const std::unique_ptr<OffsetClock> clock = wire::NewClock(bc.testing);

  try {
    wire::InitFacilities(bc, *clock);
  } catch (const std::exception& e) {
    StartFailed(e);
    StopFacilities();
    return 1;
  }

  if (bc.system_switch.iptables_white_list) {
    try {
      iptables::SetDefault(iptables::New());
    } catch (const std::exception& e) {
      StartFailed(e);
      StopFacilities();
      return 1;
    }
  }

  conf::SetNotifyURL(conf::GetNotifyURL(bc.ats, bc.server.admin_http.Addr()));

  conf::SetCustomerService(bc.customer.customer_url);
  if (bc.customer.customer_url.empty()) log::Info("客服服务地址未配置");

  // Cancelled by the runner when the stop begins: work outside the servers ends with it.
  const Context stop = Context::Background().WithCancel();
  wire::Wired wired;
  try {
    // A failure has destroyed what was built (threads joined) by the time it arrives here.
    wired = wire::BuildApp(bc, *clock, stop);
  } catch (const std::exception& e) {
    StartFailed(e);
    StopFacilities();
    return 1;
  }

  runner::App application(wired.servers, {.stop = stop});
  log::Info("service running", {{"conf", conf_path}, {"servers", wired.servers.size()}});
  runner::RunResult res = application.Run();
  wired.cleanup();

  if (res.abandoned) {
    // A server thread is still inside Start or Stop: leave without destroying what it uses.
    log::Error("a server did not stop within its deadline");
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(1);
  }
  // Background work of the graph (mails in flight) may still use the cache until the graph is gone.
  wired.graph.reset();
  StopFacilities();
  if (res.error) {
    try {
      std::rethrow_exception(res.error);
    } catch (const std::exception& e) {
      log::Error("service stopped with an error", {{"err", e.what()}});
    } catch (...) {
      log::Error("service stopped with an error");
    }
    return 1;
  }
  return 0;
}
