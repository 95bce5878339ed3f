#include "internal/repo/cost_access_record_repo.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/data/db/paging.h"
#include "internal/repo/money_sql.h"

namespace qv::repo {

namespace {

using data::Cond;
using data::Where;

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A sort item of the ledger: a column name without its prefix, optionally followed by one blank
// and a direction.
std::string SortItem(std::string_view item, bool last, const std::string& order) {
  std::string_view name = item, dir;
  if (size_t sp = item.find(' '); sp != std::string_view::npos) {
    name = item.substr(0, sp);
    dir = item.substr(sp + 1);
    if (last || (dir != "asc" && dir != "desc")) throw constant::ErrorSortIllegal;
  }
  if (!data::Sortable(pobj::CostAccessRecord::Table(), name)) throw constant::ErrorSortIllegal;
  std::string out = "f_" + std::string(name);
  if (!dir.empty()) out += dir == "asc" ? " ASC" : " DESC";
  if (last) out += order == "asc" ? " ASC" : " DESC";
  return out;
}

class costAccessRecordRepo final : public CostAccessRecordRepo {
 public:
  costAccessRecordRepo(data::Data& d, const Clock& clock) : data_(d), clock_(clock) {}

  pobj::CostAccessRecord Add(const Context& ctx, const cmd::CostAccessRecordAddCmd& c) override {
    c.Validate();
    pobj::CostAccessRecord r;
    r.UserID = c.UserID;
    r.Amount = c.Amount;
    r.Source = c.Source;
    r.SourceChannel = c.SourceChannel;
    r.Description = c.Description;
    r.ActualAmount = c.ActualAmount;
    r.SurplusBalance = c.SurplusBalance;
    r.SortAt = clock_.NowUnixMilli();
    data_.DB(ctx).Insert(r);
    return r;
  }

  CostAccessRecordQueryResult Query(const Context& ctx, cmd::CostAccessRecordQueryCmd c) override {
    auto& q = c.QueryBase;
    if (q.Sort.empty()) q.Sort = "created_at desc,sort_at";
    if (q.Order.empty()) {
      q.Order = "desc";
    } else if (q.Order != "asc" && q.Order != "desc") {
      throw constant::ErrorOrderIllegal;
    }
    if (c.DataTo != 0 && c.DataTo < c.DateFrom) throw PlainError(constant::plain::TimeRangeInvalid);
    if (Utf8Length(c.Description) > 30) throw PlainError(constant::plain::DescriptionMax30);
    if (!c.SelectSum.empty() && c.GroupBy.empty()) throw PlainError(constant::plain::GroupByMissing);

    const auto& table = pobj::CostAccessRecord::Table();
    Cond where;
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (!c.Keyword.empty()) where.And(data::ContainsText(table, "f_description", c.Keyword));
    if (c.ActualAmountMin != 0) where.And(Where("f_amount >= ?", c.ActualAmountMin));
    if (c.ActualAmountMax != 0) where.And(Where("f_amount <= ?", c.ActualAmountMax));
    if (c.DateFrom != 0) where.And(Where("f_created_at >= ?", c.DateFrom));
    if (c.DataTo != 0) where.And(Where("f_created_at < ?", c.DataTo));
    if (c.Source != 0) where.And(Where("f_source = ?", c.Source));
    if (!c.Description.empty()) where.And(data::ContainsText(table, "f_description", c.Description));

    CostAccessRecordQueryResult out;
    auto db = data_.DB(ctx);
    if (!c.GroupBy.empty()) {
      if (!data::Sortable(table, c.GroupBy)) throw constant::ErrorSortIllegal;
      std::string cols = "f_" + c.GroupBy;
      for (const auto& s : c.SelectSum) {
        if (!data::Sortable(table, s)) throw constant::ErrorSortIllegal;
        cols += ", " + money_sql::Sum(db.dialect(), "f_" + s);
      }
      std::string sql = "SELECT " + cols + " FROM t_cost_access_record" + money_sql::LiveWhere(where) +
                        " GROUP BY f_" + c.GroupBy;
      // Read as one integer row per group: the key, then the sums (at most eight).
      if (c.SelectSum.size() > 8) throw PlainError(constant::plain::GroupByMissing);
      auto rows = db.Select<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>(
          Cond::FromTrusted(Pad(sql, c.SelectSum.size()), where.values()));
      for (const auto& r : rows) {
        CostAccessGroup g;
        int64_t v[9];
        std::tie(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]) = r;
        g.Key = v[0];
        g.Sums.assign(v + 1, v + 1 + c.SelectSum.size());
        out.groups.push_back(std::move(g));
      }
      return out;
    }

    std::string order_by;
    std::string_view rest = q.Sort;
    while (true) {
      size_t comma = rest.find(',');
      if (!order_by.empty()) order_by += ", ";
      order_by += SortItem(rest.substr(0, comma), comma == std::string_view::npos, q.Order);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    auto page = money_sql::OrderedPage<pobj::CostAccessRecord>(db, where, order_by + ", f_id DESC", q.Limit, q.Offset);
    out.list = std::move(page.list);
    out.total = page.total;
    return out;
  }

 private:
  // The grouped select widened with zero columns to the fixed width of the reader.
  static std::string Pad(const std::string& sql, size_t sums) {
    std::string extra;
    for (size_t i = sums; i < 8; ++i) extra += ", 0";
    size_t from = sql.find(" FROM ");
    return sql.substr(0, from) + extra + sql.substr(from);
  }

  data::Data& data_;
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<CostAccessRecordRepo> NewCostAccessRecordRepo(data::Data& data, const Clock& clock) {
  return std::make_unique<costAccessRecordRepo>(data, clock);
}

}  // namespace qv::repo
