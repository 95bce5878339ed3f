/*
 * Reads and updates the admin settings, sends a test e-mail and lists configuration items, each by
 * handing the request to the system use case. Settings go out through SystemToSystemResponse,
 * which fills gaps in the record and blanks the secrets, so any new way of returning a whole
 * record should pass through it as well.
 */
#include "internal/service/admin/system_service.h"

#include "internal/biz/aggr/email.h"
#include "internal/constant/errors.h"
#include "internal/constant/system.h"

namespace qv::service::admin {

namespace system_v1 = api::admin::system::v1;

namespace {

// Keeps empty pieces, so the result has at least one element: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty string. The pieces are copies and don't depend on the text
// afterwards.
jsonx::List<std::string> SplitComma(std::string_view text) {
  jsonx::List<std::string> out = jsonx::List<std::string>::Empty();
  size_t start = 0;
  while (true) {
    size_t p = text.find(',', start);
    out.push_back(std::string(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start)));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace

system_v1::UpdateSystemResponse SystemService::UpdateSystem(const Context& ctx, const system_v1::UpdateSystemRequest& req) {
  auto stored = uc_.Update(ctx, req.key, req.value);
  // Answers with what the use case returned from the update, not with an echo of the request.
  return {stored.Key, stored.Value};
}

system_v1::SystemResponse SystemService::ListSystem(const Context& ctx, const system_v1::SystemRequest& req) {
  return SystemToSystemResponse(uc_.Get(ctx, 0, req.key));
}

jsonx::Empty SystemService::EmailDebug(const Context& ctx, const system_v1::EmailDebugRequest& req) {
  if (req.email_addr.empty()) throw constant::ErrorEmailAddrRequired;
  // Stays empty when the request names no mail server, and the use case is then called without
  // one.
  std::optional<entity::EmailSrv> srv;
  if (req.email_srv) {
    const auto& s = *req.email_srv;
    srv = entity::EmailSrv{s.host, s.port, s.user, s.pwd, s.title};
  }
  uc_.EmailDebug(ctx, std::move(srv), true, req.email_addr, aggr::TestPage(static_cast<std::time_t>(clock_.NowUnix())),
                 constant::EmailTitleTest);
  return {};
}

system_v1::ConfigItemResponse SystemService::ConfigItem(const Context& ctx, const system_v1::ConfigItemRequest&) {
  auto r = uc_.ConfigItem(ctx);
  return {r.region, r.node, r.assigned_domain, r.currency, r.plan, r.recharge, r.ns_srv};
}

// A missing record is read as a default one, so both cases run through the same code; empty has to
// live as long as r, which may refer to it.
system_v1::SystemResponse SystemToSystemResponse(const std::optional<entity::System>& rec) {
  entity::System empty;
  const entity::System& r = rec ? *rec : empty;
  system_v1::SystemResponse out;
  if (r.EmailSrv) {
    // The blank stands in the password's place and keeps the title in the fifth position.
    out.email_srv = {r.EmailSrv->host, r.EmailSrv->port, r.EmailSrv->user, "", r.EmailSrv->title};
  }
  if (r.Certificate) {
    const auto& c = *r.Certificate;
    out.certificate = {c.brand,
                       c.platform_email,
                       "",
                       c.algorithm,
                       c.limit,
                       c.auto_renew_retry_times,
                       static_cast<int32_t>(c.autoRenew_retry_interval),
                       c.renew};
  }
  // A missing white list is split as an empty text, giving a list with one empty string and not an
  // empty list.
  out.white_list.ips = SplitComma(r.WhiteList ? r.WhiteList->ips : "");
  out.ns_srv.domain_names = SplitComma(r.NsSrv ? r.NsSrv->domain_names : "");
  if (r.NsSrv) out.ns_srv.remark = r.NsSrv->remark;
  if (r.Currency) out.currency.coin = r.Currency->coin;
  if (r.RechargeSrv) {
    const auto& w = *r.RechargeSrv;
    out.recharge_srv = {w.app_id, "", w.exchange, w.exchange_fixed_json, w.wallet_url};
  }
  // Comes after the block above so that it covers both a missing RechargeSrv and one stored with
  // an empty text.
  if (out.recharge_srv.exchange_fixed_json.empty()) out.recharge_srv.exchange_fixed_json = R"({"USDC":"","USDT":""})";
  if (r.PortProtocol) {
    const auto& p = *r.PortProtocol;
    out.port_protocol = {p.http_min, p.http_max, p.https_min, p.https_max};
  }
  return out;
}

void RegisterSystemAdmin(server::http::Handlers& admin, SystemService& svc) {
  admin.Add(system_v1::RegisterSystemServerHTTPServer(svc));
}

}  // namespace qv::service::admin
