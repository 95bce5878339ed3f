/*
 * Defines the request and reply structs of the DNS record API, the abstract class that handles
 * them and the function that binds the two to URLs. Each struct is followed by a
 * BOOST_DESCRIBE_STRUCT line, which is what lets reflection code list its fields by name.
 * RegisterDNSRoutes pairs a path and an operation name with a handler method of
 * DNSServiceHTTPServer. A new operation therefore needs its messages, a pure virtual method and a
 * line in the route table.
 */
#pragma once
// common.dns.v1: the messages of the DNS routes, shared by both listeners. Enumerations travel as
// their numbers (Type, ProxyStatus, Proxiable of pkg/dns), ids as decimal text.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common::dns::v1 {

// Has neither ID nor proxiable, which appear only in the DNSRecord that answers it. The numbers
// start at 0 and there is no presence flag, so a ttl left out looks the same as a ttl of 0.
struct CreateDNSRequest {
  std::string site_id;
  int32_t type = 0;
  std::string name;
  std::string content;
  int32_t ttl = 0;
  int32_t proxy = 0;
};
// Reflection sees only the fields named here. A field added to the struct but not to this list
// still compiles, yet stays invisible to code that walks the description.
BOOST_DESCRIBE_STRUCT(CreateDNSRequest, (), (site_id, type, name, content, ttl, proxy))

// The record as answered by create, update, get and in query lists.
struct DNSRecord {
  // Described under its exact spelling, so the name is "ID" in capitals while its neighbour is
  // "site_id". The aliases below are this same type, so a field added here shows up in four
  // replies at once.
  std::string ID;
  std::string site_id;
  int32_t type = 0;
  std::string name;
  std::string content;
  int32_t ttl = 0;
  int32_t proxy = 0;
  int32_t proxiable = 0;
};
BOOST_DESCRIBE_STRUCT(DNSRecord, (), (ID, site_id, type, name, content, ttl, proxy, proxiable))

using CreateDNSResponse = DNSRecord;
using UpdateDNSResponse = DNSRecord;
using GetDNSResponse = DNSRecord;
using QueryItem = DNSRecord;

// Selects the record by ID alone; the new values travel apart from it in UpdateDNSRequestRecord.
struct UpdateDNSRequestFilter {
  std::string ID;
};
BOOST_DESCRIBE_STRUCT(UpdateDNSRequestFilter, (), (ID))

struct UpdateDNSRequestRecord {
  // No site_id here, so an update cannot name another site for the record. The fields are plain
  // values: one left out arrives as 0 or as an empty string, and the handler cannot tell it from a
  // deliberate one.
  int32_t type = 0;
  std::string name;
  std::string content;
  int32_t ttl = 0;
  int32_t proxy = 0;
};
BOOST_DESCRIBE_STRUCT(UpdateDNSRequestRecord, (), (type, name, content, ttl, proxy))

struct UpdateDNSRequest {
  UpdateDNSRequestFilter filter;
  UpdateDNSRequestRecord record;
};
BOOST_DESCRIBE_STRUCT(UpdateDNSRequest, (), (filter, record))

struct QueryDNSRequest {
  int64_t limit = 0;
  int64_t offset = 0;
  std::string sort;
  std::string order;
  std::string keyword;
  std::string site_id;
  // Starts at 0 like an omitted field, so the message alone cannot separate "no filter" from a
  // filter on the value 0.
  int32_t proxy = 0;
};
BOOST_DESCRIBE_STRUCT(QueryDNSRequest, (), (limit, offset, sort, order, keyword, site_id, proxy))

struct QueryDNSResponse {
  jsonx::List<QueryItem> list;  // null when nothing matches
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(QueryDNSResponse, (), (list, total))

struct GetDNSRequest {
  std::string ID;
};
BOOST_DESCRIBE_STRUCT(GetDNSRequest, (), (ID))

struct DeleteDNSRequest {
  std::string ID;
};
BOOST_DESCRIBE_STRUCT(DeleteDNSRequest, (), (ID))

struct DeleteDNSResponse {};
// Both lists are empty, but the line is still needed: without it the type would not count as
// described and reflection over it would not compile.
BOOST_DESCRIBE_STRUCT(DeleteDNSResponse, (), ())

struct SetProxyRequest {
  // Changes the proxy value without resending the type, name, content and ttl that
  // UpdateDNSRequest carries.
  std::string ID;
  int32_t proxy = 0;
};
BOOST_DESCRIBE_STRUCT(SetProxyRequest, (), (ID, proxy))

struct SetProxyResponse {};
BOOST_DESCRIBE_STRUCT(SetProxyResponse, (), ())

struct SiteDomainListRequest {
  std::string site_id;
};
BOOST_DESCRIBE_STRUCT(SiteDomainListRequest, (), (site_id))

struct SiteDomainListResponse {
  jsonx::List<std::string> domain;  // null when empty
};
BOOST_DESCRIBE_STRUCT(SiteDomainListResponse, (), (domain))


// The handlers of both listeners' DNSService, in the order of the service definition.
class DNSServiceHTTPServer {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to this interface.
  virtual ~DNSServiceHTTPServer() = default;
  virtual CreateDNSResponse CreateDNS(const Context& ctx, const CreateDNSRequest& req) = 0;
  virtual DeleteDNSResponse DeleteDNS(const Context& ctx, const DeleteDNSRequest& req) = 0;
  virtual GetDNSResponse GetDNS(const Context& ctx, const GetDNSRequest& req) = 0;
  virtual QueryDNSResponse QueryDNS(const Context& ctx, const QueryDNSRequest& req) = 0;
  virtual SetProxyResponse SetProxy(const Context& ctx, const SetProxyRequest& req) = 0;
  virtual SiteDomainListResponse SiteDomainList(const Context& ctx, const SiteDomainListRequest& req) = 0;
  virtual UpdateDNSResponse UpdateDNS(const Context& ctx, const UpdateDNSRequest& req) = 0;
};

// The seven routes under the listener's operation prefix ("/admin.dns.v1.DNSService/").
inline std::vector<BoundRoute> RegisterDNSRoutes(std::string prefix, DNSServiceHTTPServer& srv) {
  using S = DNSServiceHTTPServer;
  // The server class is abstract and cannot be copied into the table, so srv has to outlive the
  // routes built from it. prefix is moved from here and must not be read afterwards.
  RouteTable<S> t(std::move(prefix), srv);
  t.Get("/api/v1/dns/query", "QueryDNS", &S::QueryDNS);
  t.Get("/api/v1/dns/get", "GetDNS", &S::GetDNS);
  t.Post("/api/v1/dns/create", "CreateDNS", &S::CreateDNS);
  t.Post("/api/v1/dns/update", "UpdateDNS", &S::UpdateDNS);
  t.Post("/api/v1/dns/delete", "DeleteDNS", &S::DeleteDNS);
  t.Post("/api/v1/dns/proxy/set", "SetProxy", &S::SetProxy);
  t.Get("/api/v1/dns/site_domain_list", "SiteDomainList", &S::SiteDomainList);
  // Gives up the table to hand out its routes, so new routes belong above this line.
  return std::move(t).Routes();
}

}  // namespace qv::api::common::dns::v1
