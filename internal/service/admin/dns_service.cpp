/*
 * Implements the DNS record handlers over the shared API messages. Each call follows one path
 * inside Logged: the message is turned into a command, the command is validated, the use case is
 * called, and its result becomes a reply. Since bad id text turns into 0 instead of an error,
 * Validate is the step between a malformed id and the use case. The service type sits outside the
 * admin namespace because it is shared, and only the route registration at the end is specific to
 * administrators.
 */
#include "internal/service/admin/dns_service.h"

#include <exception>
#include <string_view>

#include "api/admin/dns/v1/dns.h"
#include "internal/biz/req/dns.h"
#include "internal/biz/res/dns.h"
#include "internal/model/cmd/edge_text.h"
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
    // Must stay ahead of the std::exception handler, which would otherwise take any Error derived
    // from it and log only what().
    log::Error(handler, {{"err", e.LogText()}});
    throw;
  } catch (const std::exception& e) {
    log::Error(handler, {{"err", e.what()}});
    throw;
  }
}

// From the API messages; an id text that does not parse gives 0.
cmd::DNSRecordOriginAddCmd ToInnerDNSAddReq(const pb::CreateDNSRequest& in) {
  cmd::DNSRecordOriginAddCmd c;
  // The cast to a base reference assigns just the shared record fields inside the command. SiteID
  // is set afterwards, so this assignment cannot overwrite it.
  static_cast<cmd::DNSRecordOriginFields&>(c) = req::ToInnerFields(in.type, in.name, in.content, in.ttl, in.proxy);
  c.SiteID = cmd::ParseIDOrZero(in.site_id);
  return c;
}

cmd::DNSRecordOriginUpdateCmd ToInnerDNSUpdateReq(const pb::UpdateDNSRequest& in) {
  cmd::DNSRecordOriginUpdateCmd c;
  // The record to change is named by the filter, while its new values come from the separate
  // record part of the message. No site id is copied into this command.
  c.ID = cmd::ParseIDOrZero(in.filter.ID);
  const auto& rec = in.record;
  c.Data = req::ToInnerFields(rec.type, rec.name, rec.content, rec.ttl, rec.proxy);
  return c;
}

cmd::DNSRecordOriginSetProxyCmd ToInnerDNSProxySetReq(const pb::SetProxyRequest& in) {
  // The cast checks nothing: a number that matches no ProxyStatus enumerator is carried on as it
  // is to Validate.
  return {.ID = cmd::ParseIDOrZero(in.ID), .Proxy = static_cast<dns::ProxyStatus>(in.proxy)};
}

cmd::DNSRecordOriginQueryCmd ToInnerDNSQueryReq(const pb::QueryDNSRequest& in) {
  cmd::DNSRecordOriginQueryCmd c;
  c.Limit = in.limit;
  c.Offset = in.offset;
  c.Sort = in.sort;
  c.Order = in.order;
  c.SiteID = cmd::ParseIDOrZero(in.site_id);
  // Same unchecked cast as in the set-proxy conversion, here used as a search filter.
  c.Proxy = static_cast<dns::ProxyStatus>(in.proxy);
  c.Keyword = in.keyword;
  return c;
}

cmd::SiteDomainListCmd ToInnerSiteDomainListReq(const pb::SiteDomainListRequest& in) {
  return {.SiteID = cmd::ParseIDOrZero(in.site_id)};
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
// Create, update and get all reply with the complete record, so the three wrappers share one
// conversion; a field added to ToPbDNSRecord shows up in all of them and in the query list.
pb::CreateDNSResponse ToPbDNSAddResponse(const res::DNSAddRes& r) { return ToPbDNSRecord(r); }
pb::UpdateDNSResponse ToPbDNSUpdateResponse(const res::DNSUpdateRes& r) { return ToPbDNSRecord(r); }
pb::GetDNSResponse ToPbDNSGetResponse(const res::DNSGetRes& r) { return ToPbDNSRecord(r); }

// An empty list stays unset (written null).
pb::QueryDNSResponse ToPbDNSQueryResponse(const res::DNSQueryRes& r) {
  pb::QueryDNSResponse out;
  out.total = r.Total;
  // Returns after total is set, so a page without rows still tells the client how many records
  // match.
  if (r.List.empty()) return out;
  std::vector<pb::QueryItem> items;
  items.reserve(r.List.size());
  for (const auto& i : r.List) items.push_back(ToPbDNSRecord(i));
  out.list = std::move(items);
  return out;
}

pb::SiteDomainListResponse ToPbSiteDomainListResponse(const res::SiteDomainListRes& r) {
  pb::SiteDomainListResponse out;
  // Follows the same rule as the record list: with no domains the field stays unset.
  if (!r.List.empty()) out.domain = r.List;
  return out;
}

}  // namespace

pb::QueryDNSResponse DNSService::QueryDNS(const Context& ctx, const pb::QueryDNSRequest& in) {
  return Logged("QueryDNS", [&] {
    // Conversion happens inside the lambda too, so an exception thrown there is also logged under
    // the handler name.
    auto q = ToInnerDNSQueryReq(in);
    q.Validate();
    // The command is moved only after Validate has used it, and q must not be read after this
    // point.
    return ToPbDNSQueryResponse(uc.Query(ctx, std::move(q)));
  });
}

pb::GetDNSResponse DNSService::GetDNS(const Context& ctx, const pb::GetDNSRequest& in) {
  return Logged("GetDNS", [&] {
    cmd::DNSRecordOriginGetCmd c{cmd::ParseIDOrZero(in.ID)};
    // Checks the id before the lookup; the use case then gets the bare id, not the command.
    c.Validate();
    return ToPbDNSGetResponse(uc.Get(ctx, c.ID));
  });
}

pb::CreateDNSResponse DNSService::CreateDNS(const Context& ctx, const pb::CreateDNSRequest& in) {
  return Logged("CreateDNS", [&] {
    auto c = ToInnerDNSAddReq(in);
    c.Validate();
    return ToPbDNSAddResponse(uc.Create(ctx, c));
  });
}

pb::UpdateDNSResponse DNSService::UpdateDNS(const Context& ctx, const pb::UpdateDNSRequest& in) {
  return Logged("UpdateDNS", [&] {
    auto c = ToInnerDNSUpdateReq(in);
    c.Validate();
    return ToPbDNSUpdateResponse(uc.Update(ctx, c));
  });
}

pb::SetProxyResponse DNSService::SetProxy(const Context& ctx, const pb::SetProxyRequest& in) {
  return Logged("SetProxy", [&] {
    auto c = ToInnerDNSProxySetReq(in);
    c.Validate();
    // The use case returns nothing that is used here, so the empty reply just says that no
    // exception was thrown.
    uc.SetProxy(ctx, c.ID, c.Proxy);
    return pb::SetProxyResponse{};
  });
}

pb::DeleteDNSResponse DNSService::DeleteDNS(const Context& ctx, const pb::DeleteDNSRequest& in) {
  return Logged("DeleteDNS", [&] {
    cmd::DNSRecordOriginDelCmd c{.ID = cmd::ParseIDOrZero(in.ID)};
    c.Validate();
    uc.Delete(ctx, c.ID);
    return pb::DeleteDNSResponse{};
  });
}

pb::SiteDomainListResponse DNSService::SiteDomainList(const Context& ctx, const pb::SiteDomainListRequest& in) {
  return Logged("SiteDomainList", [&] {
    auto c = ToInnerSiteDomainListReq(in);
    c.Validate();
    // Only the site id is passed on, taken from the command after validation.
    return ToPbSiteDomainListResponse(uc.SiteDomainList(ctx, c.SiteID));
  });
}

namespace admin {

// DNSService implements the common interface, but the registration function comes from the admin
// API package; that is how the same handlers get the admin listener's routes.
void RegisterDNSAdminRoutes(server::http::Handlers& admin, DNSService& svc) {
  admin.Add(api::admin::dns::v1::RegisterDNSServiceHTTPServer(svc));
}

}  // namespace admin

}  // namespace qv::service
