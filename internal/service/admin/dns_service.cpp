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

// From the API messages; an id text that does not parse gives 0.
req::DNSAddReq ToInnerDNSAddReq(const pb::CreateDNSRequest& in) {
  req::DNSAddReq r;
  static_cast<cmd::DNSRecordOriginFields&>(r.DNSRecordOriginAddCmd) =
      req::ToInnerFields(in.type, in.name, in.content, in.ttl, in.proxy);
  r.DNSRecordOriginAddCmd.SiteID = cmd::ParseIDOrZero(in.site_id);
  return r;
}

req::DNSUpdateReq ToInnerDNSUpdateReq(const pb::UpdateDNSRequest& in) {
  req::DNSUpdateReq r;
  r.DNSRecordOriginUpdateCmd.ID = cmd::ParseIDOrZero(in.filter.ID);
  const auto& rec = in.record;
  r.DNSRecordOriginUpdateCmd.Data = req::ToInnerFields(rec.type, rec.name, rec.content, rec.ttl, rec.proxy);
  return r;
}

req::DNSProxySetReq ToInnerDNSProxySetReq(const pb::SetProxyRequest& in) {
  return req::DNSProxySetReq{{.ID = cmd::ParseIDOrZero(in.ID), .Proxy = static_cast<dns::ProxyStatus>(in.proxy)}};
}

req::DNSQueryReq ToInnerDNSQueryReq(const pb::QueryDNSRequest& in) {
  req::DNSQueryReq r;
  auto& c = r.DNSRecordOriginQueryCmd;
  c.Limit = in.limit;
  c.Offset = in.offset;
  c.Sort = in.sort;
  c.Order = in.order;
  c.SiteID = cmd::ParseIDOrZero(in.site_id);
  c.Proxy = static_cast<dns::ProxyStatus>(in.proxy);
  c.Keyword = in.keyword;
  return r;
}

req::SiteDomainListReq ToInnerSiteDomainListReq(const pb::SiteDomainListRequest& in) {
  return req::SiteDomainListReq{{.SiteID = cmd::ParseIDOrZero(in.site_id)}};
}

// The API record: ids as decimal text, the type's number from its stored name (UNKNOWN for a
// name outside the table).
pb::DNSRecord ToPbDNSRecord(const res::DNSOriginInfo& r) {
  return pb::DNSRecord{.ID = std::to_string(r.ID),
                                         .site_id = std::to_string(r.SiteID),
                                         .type = static_cast<int32_t>(dns::TypeValue(r.Type)),
                                         .name = r.Name,
                                         .content = r.Content,
                                         .ttl = r.TTL,
                                         .proxy = static_cast<int32_t>(r.Proxy),
                                         .proxiable = static_cast<int32_t>(r.Proxiable)};
}
pb::CreateDNSResponse ToPbDNSAddResponse(const res::DNSAddRes& r) { return ToPbDNSRecord(r); }
pb::UpdateDNSResponse ToPbDNSUpdateResponse(const res::DNSUpdateRes& r) { return ToPbDNSRecord(r); }
pb::GetDNSResponse ToPbDNSGetResponse(const res::DNSGetRes& r) { return ToPbDNSRecord(r); }

// An empty list stays unset (written null).
pb::QueryDNSResponse ToPbDNSQueryResponse(const res::DNSQueryRes& r) {
  pb::QueryDNSResponse out;
  out.total = r.Total;
  if (r.List.empty()) return out;
  std::vector<pb::QueryItem> items;
  items.reserve(r.List.size());
  for (const auto& i : r.List) items.push_back(ToPbDNSRecord(i));
  out.list = std::move(items);
  return out;
}

pb::SiteDomainListResponse ToPbSiteDomainListResponse(const res::SiteDomainListRes& r) {
  pb::SiteDomainListResponse out;
  if (!r.List.empty()) out.domain = r.List;
  return out;
}

}  // namespace

pb::QueryDNSResponse DNSService::QueryDNS(const Context& ctx, const pb::QueryDNSRequest& in) {
  return Logged("QueryDNS", [&] {
    auto q = ToInnerDNSQueryReq(in);
    q.Validate();
    return ToPbDNSQueryResponse(uc.Query(ctx, std::move(q)));
  });
}

pb::GetDNSResponse DNSService::GetDNS(const Context& ctx, const pb::GetDNSRequest& in) {
  return Logged("GetDNS", [&] {
    req::DNSGetReq r{{cmd::ParseIDOrZero(in.ID)}};
    r.Validate();
    return ToPbDNSGetResponse(uc.Get(ctx, r.DNSRecordOriginGetCmd.ID));
  });
}

pb::CreateDNSResponse DNSService::CreateDNS(const Context& ctx, const pb::CreateDNSRequest& in) {
  return Logged("CreateDNS", [&] {
    auto r = ToInnerDNSAddReq(in);
    r.Validate();
    return ToPbDNSAddResponse(uc.Create(ctx, r.DNSRecordOriginAddCmd));
  });
}

pb::UpdateDNSResponse DNSService::UpdateDNS(const Context& ctx, const pb::UpdateDNSRequest& in) {
  return Logged("UpdateDNS", [&] {
    auto r = ToInnerDNSUpdateReq(in);
    r.Validate();
    return ToPbDNSUpdateResponse(uc.Update(ctx, r.DNSRecordOriginUpdateCmd));
  });
}

pb::SetProxyResponse DNSService::SetProxy(const Context& ctx, const pb::SetProxyRequest& in) {
  return Logged("SetProxy", [&] {
    auto r = ToInnerDNSProxySetReq(in);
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
    auto r = ToInnerSiteDomainListReq(in);
    r.Validate();
    return ToPbSiteDomainListResponse(uc.SiteDomainList(ctx, r.SiteDomainListCmd.SiteID));
  });
}

namespace admin {

void RegisterDNSAdminRoutes(server::http::Handlers& admin, DNSService& svc) {
  admin.Add(api::admin::dns::v1::RegisterDNSServiceHTTPServer(svc));
}

}  // namespace admin

}  // namespace qv::service
