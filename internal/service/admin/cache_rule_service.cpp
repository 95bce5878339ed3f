/*
 * Serves the cache-rule and compress-rule calls of the admin API. Each handler runs entirely
 * inside Logged: it builds a command from the request, validates it, calls the use case and
 * converts the result, so a failure at any of these steps is logged under the handler's name and
 * then rethrown. Nothing is kept between calls except the reference to the use case.
 */
#include "internal/service/admin/cache_rule_service.h"

#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::service::admin {

namespace v1 = api::admin::cache_rule::v1;

namespace {

// Every failure is logged at error level and returned unchanged.
template <class F>
auto Logged(std::string_view op, F&& f) {
  try {
    // The return type is deduced from f by value, so a lambda that returns a reference would have
    // its result copied.
    return f();
  } catch (const Error& e) {
    // Caught ahead of std::exception so the log gets LogText, not the plainer what().
    log::Error(std::string(op), {{"err", e.LogText()}});
    throw;
  } catch (const std::exception& e) {
    log::Error(std::string(op), {{"err", e.what()}});
    throw;
  }
}

// Just the id member of the parse result is used, and the command's Validate is the next step to
// see the value.
snowflake::SFID ID(const std::string& text) { return snowflake::ToSFIDE(text).id; }

v1::GetCacheRuleResponse ToPbCacheRuleGetResponse(const res::CacheRuleGetRes& r) {
  // Filled by position, so the order must match the reply's field order. Name, Description and
  // other fields of the same type could be swapped without a compile error.
  return {std::to_string(r.ID), r.Name, r.Description, r.SuffixType, r.CreatedAt, r.UpdatedAt};
}

v1::GetCompressRuleResponse ToPbCompressRuleGetResponse(const res::GetCompressRuleRes& r) {
  // Also by position, with the maximum size before the minimum; the update command below names its
  // fields and lists the minimum first, so do not copy the order from there.
  return {std::to_string(r.ID), r.CompressType, r.CompressLevel, r.CompressSizeMax,
          r.CompressSizeMin,    r.Name,         r.CreatedAt,     r.UpdatedAt};
}

}  // namespace

v1::UpdateCacheRuleResponse CacheRuleService::UpdateCacheRule(const Context& ctx,
                                                              const v1::UpdateCacheRuleRequest& req) {
  return Logged("UpdateCacheRule", [&] {
    cmd::CacheRuleUpdateCmd c{
        .ID = ID(req.id), .Name = req.name, .Description = req.description, .SuffixType = req.suffix_type};
    // Comes before the use case so that a rejected command changes nothing.
    c.Validate();
    uc_.Update(ctx, c);
    return v1::UpdateCacheRuleResponse{};
  });
}

v1::GetCacheRuleResponse CacheRuleService::GetCacheRule(const Context& ctx, const v1::GetCacheRuleRequest& req) {
  return Logged("GetCacheRule", [&] {
    cmd::CacheRuleGetCmd c{.ID = ID(req.id)};
    c.Validate();
    return ToPbCacheRuleGetResponse(uc_.Get(ctx, c));
  });
}

v1::QueryCacheRuleResponse CacheRuleService::QueryCacheRule(const Context& ctx,
                                                            const v1::QueryCacheRuleRequest& req) {
  return Logged("QueryCacheRule", [&] {
    cmd::CacheRuleQueryCmd c;
    c.PageFilter = paging::PageFilter{.offset = req.offset,
                                           .limit = req.limit,
                                           .sort = req.sort,
                                           .order = req.order,
                                           .created_from = req.created_from,
                                           .created_to = req.created_to,
                                           .keyword = req.keyword};
    c.Validate();
    auto r = uc_.Query(ctx, c);
    v1::QueryCacheRuleResponse out;
    out.total = r.Total;
    std::vector<v1::GetCacheRuleResponse> list;
    for (const auto& item : r.List) list.push_back(ToPbCacheRuleGetResponse(item));
    // An empty page leaves out.list as it was default-constructed instead of assigning an empty
    // vector; total is set either way, so a page past the end still reports the full count.
    if (!list.empty()) out.list = std::move(list);
    return out;
  });
}

v1::GetCompressRuleResponse CacheRuleService::GetCompressRule(const Context& ctx,
                                                              const v1::GetCompressRuleRequest& req) {
  return Logged("GetCompressRule", [&] {
    cmd::GetCompressRuleCmd c{.ID = ID(req.id)};
    c.Validate();
    return ToPbCompressRuleGetResponse(uc_.GetCompressRule(ctx, c));
  });
}

v1::UpdateCompressRuleResponse CacheRuleService::UpdateCompressRule(const Context& ctx,
                                                                    const v1::UpdateCompressRuleRequest& req) {
  return Logged("UpdateCompressRule", [&] {
    cmd::UpdateCompressRuleCmd c{.ID = ID(req.id),
                                 .CompressType = req.compress_type,
                                 .CompressSizeMin = req.compress_size_min,
                                 .CompressSizeMax = req.compress_size_max,
                                 .CompressLevel = req.compress_level,
                                 .Name = req.name};
    c.Validate();
    uc_.UpdateCompressRule(ctx, c);
    return v1::UpdateCompressRuleResponse{};
  });
}

v1::QueryCompressRuleResponse CacheRuleService::QueryCompressRule(const Context& ctx,
                                                                  const v1::QueryCompressRuleRequest& req) {
  return Logged("QueryCompressRule", [&] {
    // This command has 32-bit paging fields, so the request values are cast here and compared with
    // the originals below to find out whether they fitted.
    cmd::QueryCompressRuleCmd c{.Offset = static_cast<int32_t>(req.offset),
                                .Limit = static_cast<int32_t>(req.limit),
                                .Order = req.order,
                                .Sort = req.sort};
    // Limits outside the 32-bit field are refused, not wrapped.
    if (req.limit != c.Limit) throw constant::ErrorLimitIllegal;
    // Unlike the limit, an offset that does not fit is clamped. 4294967296 would be cast to 0 and
    // show the first page again, so it becomes INT32_MAX; a value below the 32-bit range becomes
    // 0. A negative offset that fits, such as -1, is left for Validate.
    if (req.offset != c.Offset) c.Offset = req.offset > 0 ? INT32_MAX : 0;
    c.Validate();
    auto r = uc_.QueryCompressRule(ctx, c);
    v1::QueryCompressRuleResponse out;
    out.total = r.Total;
    std::vector<v1::CompressRule> list;
    // Positional again, with the same maximum-before-minimum order as in
    // ToPbCompressRuleGetResponse.
    for (const auto& g : r.List)
      list.push_back({std::to_string(g.ID), g.Name, g.CompressType, g.CompressLevel, g.CompressSizeMax,
                      g.CompressSizeMin, g.CreatedAt, g.UpdatedAt});
    if (!list.empty()) out.list = std::move(list);
    return out;
  });
}

void RegisterCacheRuleAdminRoutes(server::http::Handlers& admin, CacheRuleService& svc) {
  admin.Add(v1::RegisterCacheRuleServiceHTTPServer(svc));
}

}  // namespace qv::service::admin
