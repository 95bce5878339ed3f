/*
 * Defines the messages and the abstract handler interface for two kinds of rule, cache and
 * compress, which are handled in parallel. Each kind can be read by id, queried page by page and
 * updated. Updates answer with an empty message, so the stored rule has to be read again to be
 * seen. A cache query reuses the get response as its row, while compress rules have a separate row
 * type that must be kept in step by hand.
 */
#pragma once
// api.admin.cache_rule.v1: the administrators' routes of the cache and compress rule catalogue.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::admin::cache_rule::v1 {

struct UpdateCacheRuleRequest {
  std::string id;
  std::string name;
  std::string description;
  // A single string, whereas the matching compress_type of a compress rule is a list of strings.
  std::string suffix_type;
};
BOOST_DESCRIBE_STRUCT(UpdateCacheRuleRequest, (), (id, name, description, suffix_type))

struct UpdateCacheRuleResponse {};
BOOST_DESCRIBE_STRUCT(UpdateCacheRuleResponse, (), ())

struct GetCacheRuleRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(GetCacheRuleRequest, (), (id))

struct GetCacheRuleResponse {
  // Serves both as the answer to a get and as a row of QueryCacheRuleResponse, so a field added
  // here shows up in both.
  std::string id;
  std::string name;
  std::string description;
  std::string suffix_type;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetCacheRuleResponse, (), (id, name, description, suffix_type, created_at, updated_at))

struct QueryCacheRuleRequest {
  // Paging is 32-bit for cache rules and 64-bit for compress rules, so code shared between the two
  // needs a conversion.
  int32_t offset = 0;
  int32_t limit = 0;
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
};
BOOST_DESCRIBE_STRUCT(QueryCacheRuleRequest, (), (offset, limit, sort, order, created_from, created_to, keyword))

struct QueryCacheRuleResponse {
  jsonx::List<GetCacheRuleResponse> list;
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(QueryCacheRuleResponse, (), (list, total))

struct GetCompressRuleRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(GetCompressRuleRequest, (), (id))

struct GetCompressRuleResponse {
  std::string id;
  jsonx::List<std::string> compress_type;
  int64_t compress_level = 0;
  // Max is declared before min here, in the update request and in the row type. Positional
  // initialisation has to follow that order.
  int64_t compress_size_max = 0;
  int64_t compress_size_min = 0;
  std::string name;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(GetCompressRuleResponse, (),
                      (id, compress_type, compress_level, compress_size_max, compress_size_min, name, created_at,
                       updated_at))

struct UpdateCompressRuleRequest {
  std::string id;
  // A plain vector, while the responses use jsonx::List, so a handler that copies the types across
  // goes from one type to the other.
  std::vector<std::string> compress_type;
  int64_t compress_level = 0;
  int64_t compress_size_max = 0;
  int64_t compress_size_min = 0;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(UpdateCompressRuleRequest, (),
                      (id, compress_type, compress_level, compress_size_max, compress_size_min, name))

struct UpdateCompressRuleResponse {};
BOOST_DESCRIBE_STRUCT(UpdateCompressRuleResponse, (), ())

struct QueryCompressRuleRequest {
  // Paging and sorting only: the creation range and keyword of the cache rule query have no
  // counterpart here.
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(QueryCompressRuleRequest, (), (offset, limit, sort, order))

struct CompressRule {
  // Holds the same fields as GetCompressRuleResponse, with name moved up to second place. The two
  // are separate types, so a new field has to be added to both structs and both descriptions.
  std::string id;
  std::string name;
  jsonx::List<std::string> compress_type;
  int64_t compress_level = 0;
  int64_t compress_size_max = 0;
  int64_t compress_size_min = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(CompressRule, (),
                      (id, name, compress_type, compress_level, compress_size_max, compress_size_min, created_at,
                       updated_at))

struct QueryCompressRuleResponse {
  int64_t total = 0;
  jsonx::List<CompressRule> list;
};
BOOST_DESCRIBE_STRUCT(QueryCompressRuleResponse, (), (total, list))

class CacheRuleServiceHTTPServer {
 public:
  virtual ~CacheRuleServiceHTTPServer() = default;
  virtual UpdateCacheRuleResponse UpdateCacheRule(const Context& ctx, const UpdateCacheRuleRequest& req) = 0;
  virtual GetCacheRuleResponse GetCacheRule(const Context& ctx, const GetCacheRuleRequest& req) = 0;
  virtual QueryCacheRuleResponse QueryCacheRule(const Context& ctx, const QueryCacheRuleRequest& req) = 0;
  virtual GetCompressRuleResponse GetCompressRule(const Context& ctx, const GetCompressRuleRequest& req) = 0;
  virtual UpdateCompressRuleResponse UpdateCompressRule(const Context& ctx, const UpdateCompressRuleRequest& req) = 0;
  virtual QueryCompressRuleResponse QueryCompressRule(const Context& ctx, const QueryCompressRuleRequest& req) = 0;
};

// The six routes of the admin listener, in table order.
std::vector<common::BoundRoute> RegisterCacheRuleServiceHTTPServer(CacheRuleServiceHTTPServer& srv);

}  // namespace qv::api::admin::cache_rule::v1
