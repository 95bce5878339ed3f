/*
 * Stores help articles through the shared Data handle and hands them back as entities. Each call
 * first runs its command's Valid(), then turns the fields that are set into SQL conditions or
 * assignments; an empty string or a zero counts as not given. Update finishes through Get, so its
 * result is what the database holds afterwards. The store keeps only a reference to Data, which
 * must outlive it.
 */
#include "internal/repo/help_repo.h"

#include "internal/data/db/paging.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;

class helpRepo final : public HelpRepo {
 public:
  explicit helpRepo(data::Data& d) : data_(d) {}

  entity::Help Add(const Context& ctx, cmd::HelpAddCmd c) override {
    c.Valid();
    pobj::Help h;
    h.Title = c.Title;
    h.Priority = c.Priority;
    h.Label = c.Label;
    h.Content = c.Content;
    data_.DB(ctx).Insert(h);
    return entity::Help(std::move(h));
  }

  void Delete(const Context& ctx, const cmd::HelpDeleteCmd& c) override {
    c.Valid();
    // Unscoped bypasses the soft delete, so the rows leave the table instead of being marked.
    data_.DB(ctx).Unscoped().Delete<pobj::Help>(Where("f_id IN ?", c.IDs));
  }

  std::optional<entity::Help> Get(const Context& ctx, const cmd::HelpGetCmd& c) override {
    c.Valid();
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (!c.Title.empty()) where.And(Where("f_title = ?", c.Title));
    if (!c.Label.empty()) where.And(Where("f_label = ?", c.Label));
    // Lets a caller look for another article with the same title while leaving out the one being
    // edited.
    if (c.ExcludeID != 0) where.And(Where("f_id <> ?", c.ExcludeID));
    auto row = data_.DB(ctx).First<pobj::Help>(where);
    if (!row) return std::nullopt;
    return entity::Help(std::move(*row));
  }

  ListResult<entity::Help> Query(const Context& ctx, cmd::HelpQueryCmd c) override {
    c.Valid();
    const auto& table = pobj::Help::Table();
    auto paging = data::PagingOf<pobj::Help>(c.Query);
    if (paging.limit == 0) paging.offset = 0;  // limit 0 reads every row
    Cond where;
    if (!c.Keyword.empty()) {
      Cond title = data::ContainsText(table, "f_title", c.Keyword);
      Cond label = data::ContainsText(table, "f_label", c.Keyword);
      // The values must follow the order of the placeholders in the joined text, title before
      // label. The parentheses keep the OR from mixing with conditions added by AND.
      std::vector<data::Value> values = title.values();
      values.insert(values.end(), label.values().begin(), label.values().end());
      where.And(Cond::FromTrusted("(" + title.text() + " OR " + label.text() + ")", std::move(values)));
    }
    if (!c.Title.empty()) where.And(data::ContainsText(table, "f_title", c.Title));
    if (!c.Label.empty()) where.And(data::ContainsText(table, "f_label", c.Label));
    std::vector<std::string> select;
    for (const auto& s : c.Select) select.push_back("f_" + s);
    return ToList<entity::Help>(data_.DB(ctx).List<pobj::Help>(where, paging, select));
  }

  std::optional<entity::Help> Update(const Context& ctx, cmd::HelpUpdateCmd c) override {
    c.Valid();
    std::vector<Assign> set;
    if (!c.Content.empty()) set.emplace_back("f_content", c.Content);
    if (c.Priority != 0) set.emplace_back("f_priority", c.Priority);
    if (!c.Title.empty()) set.emplace_back("f_title", c.Title);
    if (!c.Label.empty()) set.emplace_back("f_label", c.Label);
    // Nothing given still moves the update time.
    if (set.empty()) set.emplace_back("f_content", data::Raw("f_content"));
    data_.DB(ctx).UpdateWhere<pobj::Help>(Where("f_id = ?", c.ID), set);
    // If no live row has the id, the update matched nothing and this read returns an empty result.
    return Get(ctx, cmd::HelpGetCmd{.ID = c.ID});
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<HelpRepo> NewHelpRepo(data::Data& data) { return std::make_unique<helpRepo>(data); }

}  // namespace qv::repo
