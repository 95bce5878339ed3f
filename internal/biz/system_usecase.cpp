/*
 * Serves the admin API's settings: storing and reading one setting, sending a test mail and
 * reporting which parts of the setup are done. Settings work goes to the aggregate system_, while
 * the probes answer whether tables have rows. ConfigItem joins both sources into one set of flags.
 */
#include "internal/biz/system_usecase.h"

#include "internal/model/pobj/assigned_domain.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/plan.h"
#include "internal/model/pobj/region.h"
#include "internal/constant/errors.h"

namespace qv::biz {

// The lambdas capture data by reference and run later, so it must outlive the probes. Each call
// counts afresh with the context it is given.
ConfigProbes TableConfigProbes(data::TransactionRepo& data) {
  ConfigProbes p;
  p.region = [&data](const Context& ctx) { return data.DB(ctx).Count<pobj::Region>() > 0; };
  p.node = [&data](const Context& ctx) { return data.DB(ctx).Count<pobj::Node>() > 0; };
  p.assigned_domain = [&data](const Context& ctx) { return data.DB(ctx).Count<pobj::AssignedDomain>() > 0; };
  // Both plan kinds share one table and are told apart by f_type: 1 for flow here, 2 for bandwidth
  // below.
  p.flow_plan = [&data](const Context& ctx) { return data.DB(ctx).Count<pobj::Plan>(data::Where("f_type = ?", 1)) > 0; };
  p.bandwidth_plan = [&data](const Context& ctx) {
    return data.DB(ctx).Count<pobj::Plan>(data::Where("f_type = ?", 2)) > 0;
  };
  return p;
}

SystemUseCase::SystemUseCase(aggr::SystemFactory& system, ConfigProbes probes, aggr::SystemHooks hooks)
    : system_(system.NewSystemBase(std::move(hooks))), probes_(std::move(probes)) {}

cmd::SystemCmd SystemUseCase::Update(const Context& ctx, std::string key, std::string value) {
  // Copied before value is moved into the aggregate; afterwards value can no longer be relied on.
  std::string answered = cmd::TrimSpace(value);
  auto stored = system_->Update(ctx, std::move(key), std::move(value));
  // The stored key decides how the secret is handled, and the callback replaces it with an empty
  // string, so the reply does not echo it.
  return {stored.Key, entity::TransformSecret(stored.Key, answered, [](std::string_view) { return std::string(); })};
}

void SystemUseCase::EmailDebug(const Context& ctx, std::optional<entity::EmailSrv> srv, bool check, std::string addr,
                               std::string msg, int32_t category) {
  // A check without server settings has nothing to test with, so it falls through to EmailSend
  // with Check still true.
  if (check && srv) {
    system_->EmailTest(ctx, std::move(*srv), std::move(addr), std::move(msg), category);
    return;
  }
  system_->EmailSend(ctx, cmd::EmailDebugCmd{.EmailSrv = std::move(srv), .Check = check, .EmailAddr = std::move(addr),
                                             .Msg = std::move(msg), .Category = category});
}

std::optional<entity::System> SystemUseCase::Get(const Context& ctx, int64_t id, std::string key) {
  return system_->Get(ctx, id, std::move(key));
}

res::ConfigItem SystemUseCase::ConfigItem(const Context& ctx) {
  res::ConfigItem r;
  // Calling an empty std::function throws, so an unset probe counts as "not configured" instead.
  auto probe = [&](const std::function<bool(const Context&)>& fn) { return fn ? fn(ctx) : false; };
  r.region = probe(probes_.region);
  r.node = probe(probes_.node);
  r.assigned_domain = probe(probes_.assigned_domain);
  // Plans count as configured only when both kinds exist; without a flow plan the bandwidth probe
  // is not run.
  r.plan = probe(probes_.flow_plan) && probe(probes_.bandwidth_plan);
  // Without a stored record these three flags keep their defaults.
  if (auto rec = system_->Query(ctx, {})) {
    r.currency = rec->Currency.has_value();
    r.recharge = rec->RechargeSrv.has_value();
    r.ns_srv = rec->NsSrv.has_value();
  }
  return r;
}

}  // namespace qv::biz
