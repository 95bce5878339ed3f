#include "internal/service/admin/dns_service.h"

#include <exception>
#include <string_view>

#include "api/admin/dns/v1/dns.h"
#include "internal/biz/req/dns.h"
#include "internal/biz/res/dns.h"
#include "pkg/log/log.h"

namespace qv::service {

namespace pb = api::common::dns::v1;

namespace {

// Every error a handler returns is logged here and passed on unchanged.
template <class F>
auto Logged(std::string_view handler, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const Error& e) {
    log::Error(handler, {{"err", e.LogText()}});
    throw;
  } catch (const std::exception& e) {
    log::Error(handler, {{"err", e.what()}});
    throw;
  }
}

}  // namespace

pb::QueryDNSResponse DNSService::QueryDNS(const Context& ctx, const pb::QueryDNSRequest& in) {
  return Logged("QueryDNS", [&] {
    auto q = req::ToInnerDNSQueryReq(in);
    q.Validate();
    return res::ToPbDNSQueryResponse(uc.Query(ctx, std::move(q)));
  });
}

pb::GetDNSResponse DNSService::GetDNS(const Context& ctx, const pb::GetDNSRequest& in) {
  return Logged("GetDNS", [&] {
    req::DNSGetReq r{{cmd::ParseIDOrZero(in.ID)}};
    r.Validate();
    return res::ToPbDNSGetResponse(uc.Get(ctx, r.DNSRecordOriginGetCmd.ID));
  });
}

pb::CreateDNSResponse DNSService::CreateDNS(const Context& ctx, const pb::CreateDNSRequest& in) {
  return Logged("CreateDNS", [&] {
    auto r = req::ToInnerDNSAddReq(in);
    r.Validate();
    return res::ToPbDNSAddResponse(uc.Create(ctx, r.DNSRecordOriginAddCmd));
  });
}

pb::UpdateDNSResponse DNSService::UpdateDNS(const Context& ctx, const pb::UpdateDNSRequest& in) {
  return Logged("UpdateDNS", [&] {
    auto r = req::ToInnerDNSUpdateReq(in);
    r.Validate();
    return res::ToPbDNSUpdateResponse(uc.Update(ctx, r.DNSRecordOriginUpdateCmd));
  });
}

pb::SetProxyResponse DNSService::SetProxy(const Context& ctx, const pb::SetProxyRequest& in) {
  return Logged("SetProxy", [&] {
    auto r = req::ToInnerDNSProxySetReq(in);
    r.Validate();
    uc.SetProxy(ctx, r.DNSRecordOriginSetProxyCmd.ID, r.DNSRecordOriginSetProxyCmd.Proxy);
    return pb::SetProxyResponse{};
  });
}

pb::DeleteDNSResponse DNSService::DeleteDNS(const Context& ctx, const pb::DeleteDNSRequest& in) {
  return Logged("DeleteDNS", [&] {
    req::DNSDeleteReq r{{.ID = cmd::ParseIDOrZero(in.ID)}};
    r.Validate();
    uc.Delete(ctx, r.DNSRecordOriginDelCmd.ID);
    return pb::DeleteDNSResponse{};
  });
}

pb::SiteDomainListResponse DNSService::SiteDomainList(const Context& ctx, const pb::SiteDomainListRequest& in) {
  return Logged("SiteDomainList", [&] {
    auto r = req::ToInnerSiteDomainListReq(in);
    r.Validate();
    return res::ToPbSiteDomainListResponse(uc.SiteDomainList(ctx, r.SiteDomainListCmd.SiteID));
  });
}

namespace admin {

void RegisterDNSAdminRoutes(server::http::Handlers& admin, DNSService& svc) {
  admin.Add(api::admin::dns::v1::RegisterDNSServiceHTTPServer(svc));
}

}  // namespace admin

}  // namespace qv::service
