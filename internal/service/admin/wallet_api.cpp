/*
 * Handles the administrator's wallet requests by checking or converting the fields, calling a use
 * case and shaping its result. A recharge turns the amount text into a number, tests its range and
 * passes it on in cents. The rebate calls list rows page by page or write one rebate to several
 * ids.
 */
#include "internal/service/admin/wallet_api.h"

#include "internal/model/cmd/edge_text.h"
#include "internal/constant/plain_errors.h"

namespace qv::service::admin {

namespace wv1 = api::admin::wallet::v1;
namespace rv1 = api::admin::recharge_rebate::v1;

jsonx::Empty WalletApiService::RechargeWallet(const Context& ctx, const wv1::RechargeRequest& req) {
  auto v = biz::ParseAmount(req.amount);
  if (!v) throw PlainError(constant::plain::AmountValueInvalid);
  // Runs after the parse check, so unreadable text and an amount out of range give different
  // errors. Both bounds are allowed: 0.01 and 9999999.99, which are 1 and 999999999 cents.
  if (*v < 0.01 || *v > 9999999.99) throw PlainError(constant::plain::RechargeAmountRange);
  const int64_t cents = cmd::CentsOf(*v);
  uc_.Recharge(ctx, cmd::ParseIDOrZero(req.user_id), cents);
  return {};
}

rv1::RebateMagnificationListResponse RechargeRebateService::RebateMagnificationList(
    const Context& ctx, const rv1::RebateMagnificationListRequest& req) {
  paging::QueryBase q;
  q.Offset = req.offset;
  q.Limit = req.limit;
  q.Sort = req.sort;
  q.Order = req.order;
  auto [entries, total] = uc_.QueryRechargeRebate(ctx, q, req.keyword, cmd::ParseIDOrZero(req.user_group_id));
  rv1::RebateMagnificationListResponse out;
  out.total = total;
  std::vector<rv1::RebateMagnificationInfo> items;
  for (const auto& e : entries)
    items.push_back({.id = std::to_string(e.rebate.ID),
                     .user_name = e.user.Name,
                     .user_group_id = std::to_string(e.user.UserGroupID),
                     .user_group_name = e.user.UserGroupName,
                     .rebate = e.rebate.Rebate,
                     .remark = e.rebate.Remark,
                     .created_at = e.rebate.CreatedAt,
                     .updated_at = e.rebate.UpdatedAt});
  // Must be read before the move below, which gives the items away. An empty result leaves
  // `out.list` at its default with a count of 0.
  out.count = static_cast<int64_t>(items.size());
  if (!items.empty()) out.list = std::move(items);
  return out;
}

jsonx::Empty RechargeRebateService::RebateMagnificationUpdate(const Context& ctx,
                                                              const rv1::RebateMagnificationUpdateRequest& req) {
  repo::RechargeRebateUpdateCmd c{.Rebate = req.rebate, .Remark = req.remark};
  // Ids keep their order and duplicates; the same rebate and remark apply to the whole set.
  for (const auto& id : req.ids) c.IDs.push_back(cmd::ParseIDOrZero(id));
  uc_.Update(ctx, c);
  return {};
}

void RegisterWalletAdminRoutes(server::http::Handlers& admin, WalletApiService& w, RechargeRebateService& r) {
  admin.Add(wv1::RegisterWalletServerHTTPServer(w));
  admin.Add(rv1::RegisterRechargeRebateServerHTTPServer(r));
}

}  // namespace qv::service::admin
