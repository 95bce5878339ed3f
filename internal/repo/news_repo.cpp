/*
 * Stores user notices and reads them back in pages. Query turns the sort text into a checked ORDER
 * BY clause, gathers the given filters and leaves the reading to money_sql::OrderedPage, which
 * fetches the ids of the window before the rows. Times written here come from the injected clock.
 * Data and Clock are held by reference and must outlive the store.
 */
#include "internal/repo/news_repo.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/data/db/paging.h"
#include "internal/repo/money_sql.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Where;

// "created_at desc,sort_at" -> "f_created_at DESC, f_sort_at <order>": items are columns of the
// table without their prefix, those before the last optionally with one blank and a direction.
std::string OrderBy(std::string_view sort, const std::string& order) {
  std::string out;
  while (true) {
    size_t comma = sort.find(',');
    std::string_view item = sort.substr(0, comma);
    const bool last = comma == std::string_view::npos;
    std::string_view name = item, dir;
    if (size_t sp = item.find(' '); sp != std::string_view::npos) {
      name = item.substr(0, sp);
      dir = item.substr(sp + 1);
      // The last item may not carry a direction, because `order` supplies it: "created_at
      // desc,sort_at" with "asc" gives "f_created_at DESC, f_sort_at ASC".
      if (last || (dir != "asc" && dir != "desc")) throw constant::ErrorSortIllegal;
    }
    // Column names become part of the SQL text and can't be bound as values, so each must pass
    // this check before it is appended.
    if (!data::Sortable(pobj::News::Table(), name)) throw constant::ErrorSortIllegal;
    if (!out.empty()) out += ", ";
    out += "f_" + std::string(name);
    // An earlier item without a direction gets none here, which SQL reads as ascending.
    if (!dir.empty()) out += dir == "asc" ? " ASC" : " DESC";
    if (last) {
      out += order == "asc" ? " ASC" : " DESC";
      return out;
    }
    sort.remove_prefix(comma + 1);
  }
}

class newsRepo final : public NewsRepo {
 public:
  newsRepo(data::Data& d, const Clock& clock) : data_(d), clock_(clock) {}

  pobj::News Add(const Context& ctx, cmd::NewsAddCmd c) override {
    if (c.UserID == 0) throw PlainError(constant::plain::UserIDMissing);
    if (c.Content.empty()) throw PlainError(constant::plain::InfoContentMissing);
    if (c.SendEmailNum == 0) c.SendEmailNum = 1;
    if (c.Type < 1 || c.Type > 5) throw PlainError(constant::plain::NoticeTypeInvalid);
    pobj::News n;
    n.UserID = c.UserID;
    n.Content = std::move(c.Content);
    n.Type = c.Type;
    n.SendEmail = c.SendEmailNum;
    n.SortAt = clock_.NowUnixMilli();
    data_.DB(ctx).Insert(n);
    return n;
  }

  void Delete(const Context& ctx, const cmd::NewsDeleteCmd& c) override {
    // Without a user id there is no condition to delete by, so the call is refused.
    if (c.UserID == 0) throw constant::ErrorMissingCondition;
    data_.DB(ctx).Delete<pobj::News>(Where("f_user_id = ?", c.UserID));
  }

  NewsList Query(const Context& ctx, cmd::NewsQueryCmd c) override {
    auto& q = c.QueryBase;
    if (q.Order.empty()) {
      q.Order = "desc";
    } else if (q.Order != "asc" && q.Order != "desc") {
      throw constant::ErrorOrderIllegal;
    }
    if (q.Sort.empty()) q.Sort = "created_at desc,sort_at";
    std::string order_by = OrderBy(q.Sort, q.Order);
    Cond where;
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (!c.UserIDs.empty()) where.And(Where("f_user_id IN ?", c.UserIDs));
    if (c.CreatedFrom != 0) where.And(Where("f_created_at >= ?", c.CreatedFrom));
    if (c.CreatedTo != 0) where.And(Where("f_created_at <= ?", c.CreatedTo));
    if (c.Type != 0) where.And(Where("f_type = ?", c.Type));
    if (c.SendEmailNumGt != 0) where.And(Where("f_send_email > ?", c.SendEmailNumGt));
    // The id breaks ties, so rows with equal sort values don't move between pages. At limit 0 all
    // rows are read and the offset is passed as 0, since LimitOffset refuses a negative one even
    // then.
    auto page = money_sql::OrderedPage<pobj::News>(data_.DB(ctx), where, order_by + ", f_id DESC", q.Limit,
                                                   q.Limit > 0 ? q.Offset : 0);
    return {std::move(page.list), page.total};
  }

  void Update(const Context& ctx, const cmd::NewsUpdateCmd& c) override {
    if (c.IDs.empty()) throw constant::ErrorMissingCondition;
    // The update time is set in any case, so the call does its work even when no other value is
    // given.
    std::vector<data::Assign> set{{"f_updated_at", clock_.NowUnix()}};
    // Tested for presence, not for zero, so an explicit 0 is written.
    if (c.SendEmailNum) set.emplace_back("f_send_email", *c.SendEmailNum);
    data_.DB(ctx).UpdateWhere<pobj::News>(Where("f_id IN ?", c.IDs), set);
  }

 private:
  data::Data& data_;
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<NewsRepo> NewNewsRepo(data::Data& data, const Clock& clock) {
  return std::make_unique<newsRepo>(data, clock);
}

}  // namespace qv::repo
