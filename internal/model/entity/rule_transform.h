#pragma once
// Transform rules: the header and URL rewrites with their stored JSON forms and checks, the entity
// over the stored row, and the rule part of the site document the nodes receive
// ("transform_rule_config").
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "internal/model/pobj/site_transform_rule.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::entity {

inline constexpr int16_t TransFormTypeRequest = 1;
inline constexpr int16_t TransFormTypeResponse = 2;
inline constexpr int16_t TransformTypeUrl = 3;
inline constexpr int16_t EnableTransForm = 1;
inline constexpr int16_t DisableTransForm = -1;
inline constexpr int64_t StaticType = 1;
inline constexpr int64_t DynamicType = 2;
inline constexpr int64_t RemoveType = 3;

// Stored with all three keys.
struct HeadRewriteOneOf {
  int64_t checked = 0;
  std::string name;
  std::string value;

  // ErrorHeadChecked, ErrorHeadNameEmpty, ErrorHeadValueEmpty. A name that is no HTTP token is
  // refused as ErrorHeadNameEmpty and a value holding CR, LF or NUL as ErrorHeadValueEmpty: either
  // would split the header on the edge.
  void Validate() const;
};
BOOST_DESCRIBE_STRUCT(HeadRewriteOneOf, (), (checked, name, value))

struct UrlRewrite {
  bool path_reserved = false;
  int64_t path_checked = 0;
  std::string path_value;
  bool query_reserved = false;
  int64_t query_checked = 0;
  std::string query_value;
  static constexpr bool kJsonOmitEmpty = true;

  // ErrorPathType, ErrorQueryType, ErrorPathQueryReserved.
  void Validate() const;
};
BOOST_DESCRIBE_STRUCT(UrlRewrite, (),
                      (path_reserved, path_checked, path_value, query_reserved, query_checked, query_value))

struct SiteTransformRule : pobj::SiteTransFormRule {
  SiteTransformRule() = default;
  explicit SiteTransformRule(pobj::SiteTransFormRule r) : pobj::SiteTransFormRule(std::move(r)) {}
  bool GetStatusBool() const { return Status == 1; }
  // Throw ErrorJsonUnmarshal when the stored rewrite does not decode.
  std::vector<HeadRewriteOneOf> HeadRewrites() const;
  UrlRewrite GetUrlRewrite() const;
};

// ---- the nodes' form

struct HeaderStrategy {
  std::string name;
  std::string value;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(HeaderStrategy, (), (name, value))

struct HeaderRule {
  jsonx::Msg<HeaderStrategy> set_static;
  jsonx::Msg<HeaderStrategy> set_dynamic;
  jsonx::Msg<HeaderStrategy> remove;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(HeaderRule, (), (set_static, set_dynamic, remove))

struct RewriteHeaderAtsCmd {
  bool is_enabled = false;
  int64_t property = 0;
  std::string name;
  std::string match_rule;
  jsonx::List<HeaderRule> rewrites;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(RewriteHeaderAtsCmd, (), (is_enabled, property, name, match_rule, rewrites))

struct RewritePath {
  std::string dynamic;
  std::string static_;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(RewritePath, (), (dynamic, static_))

struct UrlRuleDetail {
  bool reserved = false;
  jsonx::Msg<RewritePath> rewrite;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(UrlRuleDetail, (), (reserved, rewrite))

struct UrlRule {
  jsonx::Msg<UrlRuleDetail> path_rewrite;
  jsonx::Msg<UrlRuleDetail> query_rewrite;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(UrlRule, (), (path_rewrite, query_rewrite))

struct UrlRewriteAtsCmd {
  bool is_enabled = false;
  int64_t property = 0;
  std::string name;
  std::string match_rule;
  jsonx::Msg<UrlRule> rewrites;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(UrlRewriteAtsCmd, (), (is_enabled, property, name, match_rule, rewrites))

struct TransformRuleConfigAtsCmd {
  jsonx::List<RewriteHeaderAtsCmd> request_rewrites;
  jsonx::List<RewriteHeaderAtsCmd> response_rewrites;
  jsonx::List<UrlRewriteAtsCmd> url_rewrites;
  static constexpr bool kJsonOmitEmpty = true;
};
BOOST_DESCRIBE_STRUCT(TransformRuleConfigAtsCmd, (), (request_rewrites, response_rewrites, url_rewrites))

UrlRule UrlRewriteToAtsCmd(const UrlRewrite& u);
// The part from the rules in the order given (all types mixed, by priority); ErrorJsonUnmarshal
// (logged) when a stored rewrite does not decode.
TransformRuleConfigAtsCmd ToTransformRuleConfig(const std::vector<SiteTransformRule>& rules);
std::string TransformRuleConfigJson(const std::vector<SiteTransformRule>& rules);

}  // namespace qv::entity
