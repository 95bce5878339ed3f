/*
 * Checks header and URL rewrites and turns stored transform rules into the JSON the nodes receive.
 * TransformRuleConfigJson serialises what ToTransformRuleConfig builds: RuleType decides whether a
 * row's Rule text is decoded as a list of header rewrites or as one URL rewrite, and which group
 * the result joins. The conversion does not call Validate, so it has its own handling for kinds
 * outside the known ones. A row that does not decode ends the conversion with an exception, and no
 * partial document is returned.
 */
#include "internal/model/entity/rule_transform.h"

#include <fmt/format.h>

#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::entity {

namespace {

// RFC 9110 token characters.
bool IsToken(std::string_view s) {
  // Without this an empty text would pass, as the loop would have nothing to refuse.
  if (s.empty()) return false;
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  for (unsigned char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    kExtra.find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Catches every std::exception, so callers see one error type whatever the decoder throws; the
// original text goes into the log with the rule's ID and into the error detail.
template <class T>
T Decode(const SiteTransformRule& r) {
  try {
    return jsonx::FromJson<T>(r.Rule);
  } catch (const std::exception& e) {
    log::Error(fmt::format("json.Unmarshal error: {}", e.what()), {{"rule", r.ID}});
    throw constant::ErrorJsonUnmarshal.WithDetail(e.what());
  }
}

}  // namespace

void HeadRewriteOneOf::Validate() const {
  if (checked != StaticType && checked != DynamicType && checked != RemoveType) throw constant::ErrorHeadChecked;
  if (name.empty() || !IsToken(name)) throw constant::ErrorHeadNameEmpty;
  // The length 3 is needed because the set ends in NUL; built from the plain literal, the view
  // would stop there and cover only CR and LF.
  if (value.empty() || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw constant::ErrorHeadValueEmpty;
}

// A kind counts only for a half that is not reserved, and RemoveType is refused for both halves.
// The path is judged before the query.
void UrlRewrite::Validate() const {
  if (!path_reserved && path_checked != 1 && path_checked != 2) throw constant::ErrorPathType;
  if (!query_reserved && query_checked != 1 && query_checked != 2) throw constant::ErrorQueryType;
  if (path_reserved && query_reserved) throw constant::ErrorPathQueryReserved;
}

std::vector<HeadRewriteOneOf> SiteTransformRule::HeadRewrites() const {
  return Decode<std::vector<HeadRewriteOneOf>>(*this);
}
UrlRewrite SiteTransformRule::GetUrlRewrite() const { return Decode<UrlRewrite>(*this); }

UrlRule UrlRewriteToAtsCmd(const UrlRewrite& u) {
  auto detail = [](bool reserved, int64_t checked, const std::string& value) {
    UrlRuleDetail d;
    if (reserved) {
      d.reserved = true;
    } else if (checked == StaticType) {
      d.rewrite = RewritePath{.static_ = value};
    } else {
      // Everything but StaticType lands here, so an unset kind of 0 is sent as dynamic too.
      d.rewrite = RewritePath{.dynamic = value};
    }
    return d;
  };
  return UrlRule{.path_rewrite = detail(u.path_reserved, u.path_checked, u.path_value),
                 .query_rewrite = detail(u.query_reserved, u.query_checked, u.query_value)};
}

// Keeps the input order within each group; a row with an unknown RuleType is left out.
TransformRuleConfigAtsCmd ToTransformRuleConfig(const std::vector<SiteTransformRule>& rules) {
  TransformRuleConfigAtsCmd part;
  for (const auto& r : rules) {
    if (r.RuleType == TransFormTypeRequest || r.RuleType == TransFormTypeResponse) {
      RewriteHeaderAtsCmd h{.is_enabled = r.GetStatusBool(), .property = r.Priority, .name = r.Name,
                            .match_rule = r.MatchURL};
      for (const auto& w : r.HeadRewrites()) {
        // Exactly one of the three strategies is set per entry; an unknown kind skips the push, so
        // no empty entry is sent.
        HeaderRule hr;
        HeaderStrategy s{w.name, w.value};
        if (w.checked == StaticType)
          hr.set_static = s;
        else if (w.checked == DynamicType)
          hr.set_dynamic = s;
        else if (w.checked == RemoveType)
          hr.remove = s;
        else
          continue;
        h.rewrites.push_back(std::move(hr));
      }
      (r.RuleType == TransFormTypeRequest ? part.request_rewrites : part.response_rewrites).push_back(std::move(h));
    } else if (r.RuleType == TransformTypeUrl) {
      part.url_rewrites.push_back(UrlRewriteAtsCmd{.is_enabled = r.GetStatusBool(), .property = r.Priority,
                                                   .name = r.Name, .match_rule = r.MatchURL,
                                                   .rewrites = UrlRewriteToAtsCmd(r.GetUrlRewrite())});
    }
  }
  return part;
}

std::string TransformRuleConfigJson(const std::vector<SiteTransformRule>& rules) {
  // Leaves &, < and > as they are, so a query value such as a=1&b reaches the nodes unchanged.
  return jsonx::ToJson(ToTransformRuleConfig(rules), /*escape_html=*/false);
}

}  // namespace qv::entity
