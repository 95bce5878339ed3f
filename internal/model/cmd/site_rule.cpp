/*
 * Checks the page-rule and transform-rule commands of a site and throws the error of the first
 * rule broken. A page rule has its URL parsed and its items checked for repeats before each item
 * validates itself; a transform rule hands its match expression to HandleExpression and its
 * rewrites to their own Validate. Update commands skip a URL, name or expression that is empty,
 * where the create commands refuse it. The query checks fill in sort and order, so they must run
 * before those fields are read.
 */
#include "internal/model/cmd/site_rule.h"

#include <set>

#include "internal/model/entity/rule_expr.h"
#include "internal/model/entity/rule_url.h"
#include "internal/model/cmd/edge_text.h"
#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::cmd {

namespace {

constexpr std::size_t kMaxNameRunes = 20;
constexpr int64_t kMaxLimit = 500;
// The width of the stored URL column.
constexpr std::size_t kMaxUrlRunes = 255;

// RemoveBlanks works on its own result here, so the text is tested without being changed.
bool HasWhiteSpace(std::string_view s) { return RemoveBlanks(s).size() != s.size(); }

// The host of a rule's URL, when it names one ("/x*" names none), is a host name in which "*"
// stands for any text.
bool UrlHostOk(const entity::UrlReference& u) { return u.host.empty() || domain::IsHostPattern(u.host); }

// A redirect's destination is sent to the nodes as given: its host must be a host name.
void CheckForwardingHost(const entity::PageRule& item) {
  // An item that is no redirect, or has no destination yet, is left to its own Validate.
  if (!item.forwarding_url || item.forwarding_url->destination_url.empty()) return;
  auto u = entity::ParseUrlReference(item.forwarding_url->destination_url);
  // The test is IsHostName and not the IsHostPattern used for the rule's URL, because a "*" stands
  // for any text only in a pattern. A destination that does not parse raises no error at this
  // point.
  if (u && !domain::IsHostName(u->host)) throw constant::ErrorPageRuleForwardingUrl;
}

void CheckItems(const std::vector<entity::PageRule>& items) {
  // Repeats are searched across the whole list before any item is validated, so a repeated key is
  // reported ahead of a faulty item.
  std::set<std::string> keys;
  for (const auto& i : items)
    if (!keys.insert(i.Key()).second) throw constant::ErrorPageRuleRuleRepeat;
  for (const auto& i : items) {
    CheckForwardingHost(i);
    i.Validate();
  }
}

void CheckRuleSort(std::string_view sort) {
  if (sort != "created_at" && sort != "updated_at" && sort != "priority") throw constant::ErrorSort;
}

void CheckPaging(int64_t offset, int64_t limit) {
  if (offset < 0) throw constant::ErrorOffset;
  // Both ends are allowed: 0 and 500 pass, -1 and 501 are refused.
  if (limit < 0 || limit > kMaxLimit) throw constant::ErrorLimit;
}

}  // namespace

// Counts the bytes that do not continue a UTF-8 character, that is, those not of the form
// 10xxxxxx. For the two bytes C3 A9 the mask gives C0, which counts, and 80, which does not, so
// the result is 1. The text is not checked for being valid UTF-8.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void CreatePageRuleCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (Status != 1 && Status != -1) throw constant::ErrorPageRuleStatus;
  if (Priority < 0 || PriorityBefore < 0) throw constant::ErrorPageRulePriority;
  if (Url.empty()) throw constant::ErrorPageRuleUrlEmpty;
  if (HasWhiteSpace(Url)) throw constant::ErrorPageRuleUrlSpace;
  auto u = entity::ParseUrlReference(Url);
  // The test for a failed parse must stay first, since the later ones read u. A URL without a
  // scheme is accepted, and one of 255 characters still fits while 256 is refused.
  if (!u || (!u->scheme.empty() && u->scheme != "http" && u->scheme != "https") ||
      Url.find("**") != std::string::npos || RuneCount(Url) > kMaxUrlRunes || !UrlHostOk(*u))
    throw constant::ErrorPageRuleUrl;
  CheckItems(Rule);
}

void UpdatePageRuleCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (PageRuleID == 0) throw constant::ErrPageRuleIDEmpty;
  if (Status != 0 && Status != 1 && Status != -1) throw constant::ErrorPageRuleStatus;
  if (Priority < 0 || PriorityBefore < 0) throw constant::ErrorPageRulePriority;
  if (!Url.empty()) {
    if (HasWhiteSpace(Url)) throw constant::ErrorPageRuleUrlSpace;
    auto u = entity::ParseUrlReference(Url);
    if (!u || RuneCount(Url) > kMaxUrlRunes) throw constant::ErrorPageRuleUrl;
    // An update reports a wrong scheme with an error of its own, where create answers
    // ErrorPageRuleUrl.
    if (!u->scheme.empty() && u->scheme != "http" && u->scheme != "https") throw constant::ErrorPageRuleUrlScheme;
    if (!UrlHostOk(*u)) throw constant::ErrorPageRuleUrl;
  }
  // An absent list is skipped; a list that is present but empty goes through CheckItems, which
  // finds nothing to refuse.
  if (Rule) CheckItems(*Rule);
}

void DeletePageRuleCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (PageRuleID == 0) throw constant::ErrPageRuleIDEmpty;
}

void QueryPageRuleCmd::Validate() {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  // Defaults come first, because the tests below would refuse an empty sort or order.
  if (Sort.empty()) Sort = "created_at";
  if (Order.empty()) Order = "desc";
  if (Order != "asc" && Order != "desc") throw constant::ErrorOrder;
  CheckRuleSort(Sort);
  CheckPaging(Offset, Limit);
}

void CreateTransFormRuleCmd::Validate(const Context& ctx) const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (Name.empty()) throw constant::ErrorNameEmpty;
  if (RuneCount(Name) > kMaxNameRunes) throw constant::ErrorNameLength;
  if (Priority < 1) throw constant::ErrorPriority;
  if (Status != 1 && Status != -1) throw constant::ErrorStatus;
  if (MatchRule.empty()) throw constant::ErrorMatchRuleEmpty;
  // Called as a check only: no result is kept.
  entity::HandleExpression(MatchRule, ctx);
  if (RuleType < 1 || RuleType > 3) throw constant::ErrorType;
  // The type decides which rewrite is required and checked; one given for the other type is not
  // looked at.
  if (RuleType == entity::TransformTypeUrl) {
    if (!UrlRewrite) throw constant::ErrorRewriteEmpty;
    UrlRewrite->Validate();
  } else {
    if (HeadRewrite.empty()) throw constant::ErrorRewriteEmpty;
    for (const auto& h : HeadRewrite) h.Validate();
  }
  if (MatchList.empty()) throw constant::ErrorMatchListEmpty;
}

void UpdateTransFormRuleCmd::Validate(const Context& ctx) const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (TransformID == 0) throw constant::ErrorTransFormIDEmpty;
  // An empty name counts 0 characters and passes as not given.
  if (RuneCount(Name) > kMaxNameRunes) throw constant::ErrorNameLength;
  // 0 means not given here, whereas create needs a priority of at least 1.
  if (Priority < 0) throw constant::ErrorPriority;
  if (Status != 0 && Status != 1 && Status != -1) throw constant::ErrorStatus;
  if (!MatchRule.empty()) entity::HandleExpression(MatchRule, ctx);
  if (RuleType < 0 || RuleType > 3) throw constant::ErrorType;
  // A missing rewrite is accepted along with a type, where create refuses it.
  if (RuleType == entity::TransformTypeUrl && UrlRewrite) UrlRewrite->Validate();
  if ((RuleType == entity::TransFormTypeRequest || RuleType == entity::TransFormTypeResponse))
    for (const auto& h : HeadRewrite) h.Validate();
}

void DeleteTransFormRuleCmd::Validate() const {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  if (TransformID == 0) throw constant::ErrorTransFormIDEmpty;
}

void QueryTransFormRuleCmd::Validate() {
  if (ID == 0) throw constant::ErrorSiteIDEmpty;
  CheckPaging(Offset, Limit);
  if (Sort.empty()) Sort = "created_at";
  if (Sort != "created_at" && Sort != "updated_at" && Sort != "priority") throw constant::ErrorOrder;
  // An unknown order falls back to "desc" and is not refused as in QueryPageRuleCmd; "ASC" in
  // capitals therefore also becomes "desc".
  if (Order != "asc" && Order != "desc") Order = "desc";
}

}  // namespace qv::cmd
