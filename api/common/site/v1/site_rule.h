/*
 * Defines the messages of page rules and transform rules, the abstract class that handles them and
 * a template that adds their routes to a listener's table. A page rule holds a list of items with
 * one setting in each, while a transform rule has separate fields for header and URL rewrites.
 * Both kinds support create, update, delete, query and get, and in both the get reply is also the
 * element type of the query's list. AddSharedSiteRuleRoutes accepts a table for any service
 * derived from SiteRuleServiceHTTPServer.
 */
#pragma once
// common.site.v1: the page-rule and transform-rule messages of the site API (both listeners), the
// interface of their handlers and their route table.
#include <concepts>
#include <cstdint>
#include <string>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common::site::v1 {

// ---- page rules

struct AutoMinify {
  // The value of the "auto_minify" setting, one of two alternatives above the plain int64 ones in
  // complexity: it needs three numbers.
  int64_t css = 0;
  int64_t html = 0;
  int64_t js = 0;
};
BOOST_DESCRIBE_STRUCT(AutoMinify, (), (css, html, js))

struct ForwardingUrl {
  // The value of the "forwarding_url" setting, which keeps the target and its status code
  // together.
  std::string destination_url;
  int64_t status_code = 0;
};
BOOST_DESCRIBE_STRUCT(ForwardingUrl, (), (destination_url, status_code))

using PageRuleSetting =
    jsonx::OneOf<jsonx::Alt<"always_https", int64_t>, jsonx::Alt<"auto_https_rewrite", int64_t>,
                 jsonx::Alt<"auto_minify", AutoMinify>, jsonx::Alt<"browser_ttl", int64_t>,
                 jsonx::Alt<"cache_level", int64_t>, jsonx::Alt<"disable_perf", int64_t>,
                 jsonx::Alt<"disable_security", int64_t>, jsonx::Alt<"forwarding_url", ForwardingUrl>,
                 jsonx::Alt<"ip_geolocation_header", int64_t>, jsonx::Alt<"origin_cache_control", int64_t>,
                 jsonx::Alt<"security_level", int64_t>, jsonx::Alt<"server_side_exclude", int64_t>,
                 jsonx::Alt<"true_client_ip", int64_t>, jsonx::Alt<"edge_cache_ttl", int64_t>>;

// One setting item: {"cache_level": 3} in a request, {"setting": {"cache_level": 3}} in a reply.
struct PageRule {
  // Holds one alternative, so a rule that sets both cache_level and browser_ttl needs two items in
  // its list. Twelve of the fourteen alternatives are int64_t, so the value's type does not tell
  // which setting it is; the name given to Alt does.
  PageRuleSetting setting;
};
BOOST_DESCRIBE_STRUCT(PageRule, (), (setting))

struct CreatePageRuleRequest {
  // At creation the rule has no id yet; page_rule_id first appears in the reply.
  std::string id;
  int64_t status = 0;
  int64_t priority = 0;
  std::string url;
  // Sent with a create or an update but absent from GetPageRuleResponse, so a client cannot read
  // it back.
  int64_t priority_before = 0;
  jsonx::List<PageRule> rule;
};
BOOST_DESCRIBE_STRUCT(CreatePageRuleRequest, (), (id, status, priority, url, priority_before, rule))

struct CreatePageRuleResponse {
  std::string page_rule_id;
};
BOOST_DESCRIBE_STRUCT(CreatePageRuleResponse, (), (page_rule_id))

struct UpdatePageRuleRequest {
  // Two ids travel here: page_rule_id names the rule, and id is the same field that the create
  // request carries. Both are strings, so the compiler does not catch a mix-up.
  std::string page_rule_id;
  int64_t status = 0;
  int64_t priority = 0;
  std::string url;
  int64_t priority_before = 0;
  std::string id;
  jsonx::List<PageRule> rule;
};
BOOST_DESCRIBE_STRUCT(UpdatePageRuleRequest, (), (page_rule_id, status, priority, url, priority_before, id, rule))

struct DeletePageRuleRequest {
  // Beware of filling this by position: page_rule_id comes first here, while
  // DeleteTransFormRuleRequest starts with id. With {a, b} the two structs assign the values the
  // other way round. The alias below makes this the get request as well.
  std::string page_rule_id;
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeletePageRuleRequest, (), (page_rule_id, id))
using GetPageRuleRequest = DeletePageRuleRequest;

// Also the list element under the alias PageRuleList, which despite its name is a single rule. A
// query therefore returns rules with their settings, not a summary.
struct GetPageRuleResponse {
  std::string page_rule_id;
  int64_t status = 0;
  int64_t priority = 0;
  std::string url;
  jsonx::List<PageRule> rule;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetPageRuleResponse, (), (page_rule_id, status, priority, url, rule, created_at, updated_at))
using PageRuleList = GetPageRuleResponse;

struct QueryPageRuleRequest {
  // Page-rule paging uses int32_t, transform-rule paging int64_t.
  int32_t offset = 0;
  int32_t limit = 0;
  std::string sort;
  std::string order;
  std::string id;
};
BOOST_DESCRIBE_STRUCT(QueryPageRuleRequest, (), (offset, limit, sort, order, id))

struct QueryPageRuleResponse {
  int64_t total = 0;
  // Not initialised with Empty() as the site lists are, so an unfilled list stays in its default
  // state.
  jsonx::List<PageRuleList> list;
};
BOOST_DESCRIBE_STRUCT(QueryPageRuleResponse, (), (total, list))

// ---- transform rules

struct HeadRewriteOneOf {
  // A plain struct despite the OneOf in its name: checked, name and value travel together.
  int64_t checked = 0;
  std::string name;
  std::string value;
};
BOOST_DESCRIBE_STRUCT(HeadRewriteOneOf, (), (checked, name, value))

struct UrlRewrite {
  // The path and the query have the same three fields and are set independently. The reserved
  // flags are bool while the checked ones are int64_t, so the two sorts are different types to
  // reflection code.
  bool path_reserved = false;
  int64_t path_checked = 0;
  std::string path_value;
  bool query_reserved = false;
  int64_t query_checked = 0;
  std::string query_value;
};
BOOST_DESCRIBE_STRUCT(UrlRewrite, (),
                      (path_reserved, path_checked, path_value, query_reserved, query_checked, query_value))

struct CreateTransFormRuleRequest {
  // head_rewrite and url_rewrite sit side by side with rule_type, and the struct itself does not
  // tie the type to either of them. There is no priority_before here, unlike in the page-rule
  // create request.
  std::string id;
  std::string name;
  int64_t status = 0;
  int64_t priority = 0;
  int64_t rule_type = 0;
  std::string match_rule;
  jsonx::List<HeadRewriteOneOf> head_rewrite;
  jsonx::Msg<UrlRewrite> url_rewrite;
  std::string match_list;
};
BOOST_DESCRIBE_STRUCT(CreateTransFormRuleRequest, (),
                      (id, name, status, priority, rule_type, match_rule, head_rewrite, url_rewrite, match_list))

struct CreateTransFormRuleResponse {
  std::string transform_rule_id;
};
BOOST_DESCRIBE_STRUCT(CreateTransFormRuleResponse, (), (transform_rule_id))

struct UpdateTransFormRuleRequest {
  // Adds transform_rule_id and priority_before to the fields of the create request. The order of
  // members also differs from that request, so set them by name.
  std::string transform_rule_id;
  std::string name;
  int64_t status = 0;
  int64_t priority = 0;
  int64_t rule_type = 0;
  std::string match_rule;
  int64_t priority_before = 0;
  std::string id;
  jsonx::List<HeadRewriteOneOf> head_rewrite;
  jsonx::Msg<UrlRewrite> url_rewrite;
  std::string match_list;
};
BOOST_DESCRIBE_STRUCT(UpdateTransFormRuleRequest, (),
                      (transform_rule_id, name, status, priority, rule_type, match_rule, priority_before, id,
                       head_rewrite, url_rewrite, match_list))

struct DeleteTransFormRuleRequest {
  // id comes first here, the reverse of DeletePageRuleRequest. The get request is an alias of this
  // type.
  std::string id;
  std::string transform_rule_id;
};
BOOST_DESCRIBE_STRUCT(DeleteTransFormRuleRequest, (), (id, transform_rule_id))
using GetTransFormRuleRequest = DeleteTransFormRuleRequest;

// Doubles as the list element TransFormRule, so a field added here appears in both the get and the
// query reply.
struct GetTransFormRuleResponse {
  std::string transform_rule_id;
  std::string name;
  int64_t status = 0;
  int64_t priority = 0;
  int64_t rule_type = 0;
  std::string match_rule;
  jsonx::List<HeadRewriteOneOf> head_rewrite;
  jsonx::Msg<UrlRewrite> url_rewrite;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string match_list;
};
BOOST_DESCRIBE_STRUCT(GetTransFormRuleResponse, (),
                      (transform_rule_id, name, status, priority, rule_type, match_rule, head_rewrite, url_rewrite,
                       created_at, updated_at, match_list))
using TransFormRule = GetTransFormRuleResponse;

struct QueryTransFormRuleRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  // Page-rule queries have no counterpart to this field. Left out it is 0, the same as an explicit
  // 0.
  int64_t rule_type = 0;
  std::string id;
};
BOOST_DESCRIBE_STRUCT(QueryTransFormRuleRequest, (), (offset, limit, sort, order, rule_type, id))

struct QueryTransFormRuleResponse {
  int64_t total = 0;
  jsonx::List<TransFormRule> list;
};
BOOST_DESCRIBE_STRUCT(QueryTransFormRuleResponse, (), (total, list))

// The ten rule operations of the site service; the same handlers serve both listeners.
class SiteRuleServiceHTTPServer {
 public:
  // Virtual so that a service can be destroyed through a pointer to this interface.
  virtual ~SiteRuleServiceHTTPServer() = default;
  virtual CreatePageRuleResponse CreatePageRule(const Context& ctx, const CreatePageRuleRequest& req) = 0;
  // Updates and deletes return jsonx::Empty directly, without an alias of their own as the
  // settings groups have.
  virtual jsonx::Empty UpdatePageRule(const Context& ctx, const UpdatePageRuleRequest& req) = 0;
  virtual jsonx::Empty DeletePageRule(const Context& ctx, const DeletePageRuleRequest& req) = 0;
  virtual QueryPageRuleResponse QueryPageRule(const Context& ctx, const QueryPageRuleRequest& req) = 0;
  virtual GetPageRuleResponse GetPageRule(const Context& ctx, const GetPageRuleRequest& req) = 0;
  virtual CreateTransFormRuleResponse CreateTransFormRule(const Context& ctx, const CreateTransFormRuleRequest& req) = 0;
  virtual jsonx::Empty UpdateTransFormRule(const Context& ctx, const UpdateTransFormRuleRequest& req) = 0;
  virtual jsonx::Empty DeleteTransFormRule(const Context& ctx, const DeleteTransFormRuleRequest& req) = 0;
  virtual QueryTransFormRuleResponse QueryTransFormRule(const Context& ctx, const QueryTransFormRuleRequest& req) = 0;
  virtual GetTransFormRuleResponse GetTransFormRule(const Context& ctx, const GetTransFormRuleRequest& req) = 0;
};

// The ten rule routes; each listener adds them under its site service's operation prefix.
template <class S>
  requires std::derived_from<S, SiteRuleServiceHTTPServer>
void AddSharedSiteRuleRoutes(RouteTable<S>& t) {
  using B = SiteRuleServiceHTTPServer;
  // The methods are named through the base class and are virtual, so the override in S is the one
  // that runs.
  t.Post("/api/v1/site/page_rule/create", "CreatePageRule", &B::CreatePageRule);
  t.Post("/api/v1/site/page_rule/delete", "DeletePageRule", &B::DeletePageRule);
  t.Post("/api/v1/site/page_rule/update", "UpdatePageRule", &B::UpdatePageRule);
  // The query has its own path; the bare page_rule path on the next line reads a single rule.
  t.Get("/api/v1/site/page_rule/query", "QueryPageRule", &B::QueryPageRule);
  t.Get("/api/v1/site/page_rule", "GetPageRule", &B::GetPageRule);
  // Paths spell it transform_rule, operations and types TransForm with a capital F. Both are
  // separate strings or identifiers, so keep the spelling exact when adding a route.
  t.Post("/api/v1/site/transform_rule/create", "CreateTransFormRule", &B::CreateTransFormRule);
  t.Post("/api/v1/site/transform_rule/delete", "DeleteTransFormRule", &B::DeleteTransFormRule);
  t.Post("/api/v1/site/transform_rule/update", "UpdateTransFormRule", &B::UpdateTransFormRule);
  t.Get("/api/v1/site/transform_rule/query", "QueryTransFormRule", &B::QueryTransFormRule);
  // The GET routes in this table are added without the kReadOnly argument that the settings reads
  // use.
  t.Get("/api/v1/site/transform_rule", "GetTransFormRule", &B::GetTransFormRule);
}

}  // namespace qv::api::common::site::v1
