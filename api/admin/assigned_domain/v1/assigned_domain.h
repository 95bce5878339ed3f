/*
 * Defines the messages and the abstract handler interface for assigned domains. Creating one
 * answers with its id alone, and update and delete answer with empty messages, so a client that
 * wants the stored record has to call get or query next. Get returns the bare record, while a
 * query row adds the users and sites that belong to it.
 */
#pragma once
// api.admin.assigned_domain.v1: the administrators' routes of the assigned-domain pool.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::assigned_domain::v1 {

struct CreateAssignedDomainRequest {
  std::string assigned_domain;
};
BOOST_DESCRIBE_STRUCT(CreateAssignedDomainRequest, (), (assigned_domain))

struct CreateAssignedDomainResponse {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(CreateAssignedDomainResponse, (), (id))

struct UpdateAssignedDomainRequest {
  std::string id;
  std::string assigned_domain;
};
BOOST_DESCRIBE_STRUCT(UpdateAssignedDomainRequest, (), (id, assigned_domain))

struct UpdateAssignedDomainResponse {};
// An empty struct still needs this line: without it Boost.Describe counts the type as not
// described, which is not the same as described with no members.
BOOST_DESCRIBE_STRUCT(UpdateAssignedDomainResponse, (), ())

struct DeleteAssignedDomainRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeleteAssignedDomainRequest, (), (id))

struct DeleteAssignedDomainResponse {};
BOOST_DESCRIBE_STRUCT(DeleteAssignedDomainResponse, (), ())

struct GetAssignedDomainRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(GetAssignedDomainRequest, (), (id))

struct GetAssignedDomainResponse {
  std::string id;
  std::string assigned_domain;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetAssignedDomainResponse, (), (id, assigned_domain, created_at, updated_at))

struct ListAssignedDomainRequest {
  // Offset and limit are 32-bit here, so a value above 2147483647 does not fit.
  int32_t offset = 0;
  int32_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
};
BOOST_DESCRIBE_STRUCT(ListAssignedDomainRequest, (), (offset, limit, sort, order, created_from, created_to, keyword))

struct ListSite {
  // One element of List::site. It carries names only and no site or user id.
  std::string cname;
  std::string domain;
  std::string username;
};
BOOST_DESCRIBE_STRUCT(ListSite, (), (cname, domain, username))

struct List {
  // Inside this namespace plain List means this row, so the wrapper template has to keep its
  // qualifier, as in jsonx::List<List> in the response below.
  std::string id;
  std::string assigned_domain;
  // The counts are fields of their own. Nothing in the struct ties count_user to the length of
  // user or count_site to the length of site, so the handler has to set them.
  int64_t count_user = 0;
  int64_t count_site = 0;
  jsonx::List<std::string> user;  // [] when none
  jsonx::List<ListSite> site;     // null when none
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(List, (), (id, assigned_domain, count_user, count_site, user, site, created_at, updated_at))

struct ListAssignedDomainResponse {
  jsonx::List<List> list;  // null for an empty page
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(ListAssignedDomainResponse, (), (list, total))

class AssignedDomainServiceHTTPServer {
 public:
  virtual ~AssignedDomainServiceHTTPServer() = default;
  virtual CreateAssignedDomainResponse CreateAssignedDomain(const Context& ctx, const CreateAssignedDomainRequest& req) = 0;
  virtual DeleteAssignedDomainResponse DeleteAssignedDomain(const Context& ctx, const DeleteAssignedDomainRequest& req) = 0;
  virtual GetAssignedDomainResponse GetAssignedDomain(const Context& ctx, const GetAssignedDomainRequest& req) = 0;
  virtual ListAssignedDomainResponse ListAssignedDomain(const Context& ctx, const ListAssignedDomainRequest& req) = 0;
  virtual UpdateAssignedDomainResponse UpdateAssignedDomain(const Context& ctx, const UpdateAssignedDomainRequest& req) = 0;
};

// The five routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterAssignedDomainServiceHTTPServer(AssignedDomainServiceHTTPServer& srv);

}  // namespace qv::api::admin::assigned_domain::v1
