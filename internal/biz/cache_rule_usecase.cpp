/*
 * Serves the rule catalogue through the factory. Reads go straight to the factory's repositories
 * inside one wrapper that unifies store errors, and the rows are then copied into response
 * structs. Edits go through a rule base created for that call, and their errors reach the caller
 * as thrown.
 */
#include "internal/biz/cache_rule_usecase.h"

#include "internal/constant/errors.h"

namespace qv::biz {

namespace {

// Store failures become ErrorData; the table's own values pass.
template <class F>
auto Read(F&& f) {
  try {
    return f();
  } catch (const Error& e) {
    // An error already named ErrorData is rethrown as it is, which keeps its own detail from being
    // wrapped a second time.
    if (e.name() == constant::ErrorData.name()) throw;
    throw constant::ErrorData.WithDetail(e.LogText());
  } catch (const std::exception& e) {
    throw constant::ErrorData.WithDetail(e.what());
  }
}

// Empty pieces are kept and blanks are not trimmed: "a,,b" gives "a", "" and "b", and an empty
// text gives a list with one empty string.
std::vector<std::string> SplitTypes(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // For "br,gzip" the first comma is at 2, so substr(0, 2) gives "br" and start becomes 3; no
    // comma follows, so "gzip" runs to the end of the text.
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// The braces fill the result by position, so this order must follow the field order of the struct.
// Two swapped fields of the same type would still compile.
res::CacheRuleGetRes CacheRes(const pobj::CacheRule& r) {
  return {r.ID, r.Name, r.Description, r.SuffixType, r.CreatedAt, r.UpdatedAt};
}

res::GetCompressRuleRes CompressRes(const pobj::CompressRule& r) {
  return {r.ID, SplitTypes(r.CompressType), r.CompressSizeMin, r.CompressSizeMax, r.CompressLevel,
          r.Name, r.CreatedAt, r.UpdatedAt};
}

}  // namespace

res::CacheRuleQueryRes CacheRuleUseCase::Query(const Context& ctx, const cmd::CacheRuleQueryCmd& c) {
  auto page = Read([&] { return factory_.CacheRules().Query(ctx, c); });
  res::CacheRuleQueryRes out;
  out.Total = page.total;
  out.List.reserve(page.list.size());
  for (const auto& r : page.list) out.List.push_back(CacheRes(r));
  return out;
}

res::CacheRuleGetRes CacheRuleUseCase::Get(const Context& ctx, const cmd::CacheRuleGetCmd& c) {
  auto row = Read([&] { return factory_.CacheRules().Get(ctx, c.ID); });
  // This check stays outside Read, which would otherwise turn ErrorNotExists into ErrorData.
  if (!row) throw constant::ErrorNotExists;
  return CacheRes(*row);
}

void CacheRuleUseCase::Update(const Context& ctx, const cmd::CacheRuleUpdateCmd& c) {
  factory_.NewCacheRuleBase()->Update(ctx, c);
}

res::GetCompressRuleRes CacheRuleUseCase::GetCompressRule(const Context& ctx, const cmd::GetCompressRuleCmd& c) {
  auto row = Read([&] { return factory_.CompressRules().Get(ctx, c.ID); });
  // The compress store returns a plain row rather than something that can be empty, so an ID of 0
  // marks a missing rule.
  if (row.ID == 0) throw constant::ErrorNotExists;
  return CompressRes(row);
}

void CacheRuleUseCase::UpdateCompressRule(const Context& ctx, const cmd::UpdateCompressRuleCmd& c) {
  auto base = factory_.NewCacheRuleBase();
  // The rule is looked up before the write, so an unknown ID ends in ErrorNotExists and the update
  // is not called.
  if (base->GetCompressRuleDo(ctx, c.ID).ID == 0) throw constant::ErrorNotExists;
  base->UpdateCompressRuleDo(ctx, c);
}

res::QueryCompressRuleRes CacheRuleUseCase::QueryCompressRule(const Context& ctx,
                                                              const cmd::QueryCompressRuleCmd& c) {
  auto page = Read([&] { return factory_.CompressRules().Query(ctx, c); });
  res::QueryCompressRuleRes out;
  out.Total = page.total;
  out.List.reserve(page.list.size());
  for (const auto& r : page.list) out.List.push_back(CompressRes(r));
  return out;
}

}  // namespace qv::biz
