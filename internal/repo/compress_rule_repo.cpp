#include "internal/repo/compress_rule_repo.h"

#include "internal/constant/errors.h"

namespace qv::repo {

namespace {

using data::Where;

template <class F>
auto StoreCall(F&& f) {
  try {
    return f();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw constant::ErrorData.WithDetail(e.what());
  }
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

class compressRuleRepo final : public CompressRuleRepo {
 public:
  compressRuleRepo(data::Data& d, const Clock& clock) : data_(d), clock_(clock) {}

  pobj::CompressRule Get(const Context& ctx, snowflake::SFID id) override {
    return StoreCall([&] {
      auto row = data_.DB(ctx).Get<pobj::CompressRule>(id);
      return row ? *row : pobj::CompressRule{};
    });
  }

  ListResult<pobj::CompressRule> Query(const Context& ctx, const cmd::QueryCompressRuleCmd& c) override {
    data::Paging p{.sort = {"f_created_at"}, .order = "desc"};
    if (!c.Sort.empty()) {
      p.sort = {"f_" + c.Sort};
      p.order = c.Order.empty() ? "asc" : c.Order;
    }
    p.limit = c.Limit > 0 ? c.Limit : 0;
    p.offset = c.Offset > 0 ? c.Offset : 0;
    return StoreCall([&] { return ToList<pobj::CompressRule>(data_.DB(ctx).List<pobj::CompressRule>({}, p)); });
  }

  void Update(const Context& ctx, const cmd::UpdateCompressRuleCmd& c) override {
    std::vector<data::Assign> set;
    if (!c.Name.empty()) set.emplace_back("f_name", c.Name);
    if (!c.CompressType.empty()) set.emplace_back("f_compress_type", Join(c.CompressType));
    if (c.CompressLevel != 0) set.emplace_back("f_compress_level", c.CompressLevel);
    if (c.CompressSizeMin != 0) set.emplace_back("f_compress_size_min", c.CompressSizeMin);
    if (c.CompressSizeMax != 0) set.emplace_back("f_compress_size_max", c.CompressSizeMax);
    set.emplace_back("f_updated_at", clock_.NowUnix());
    StoreCall([&] { return data_.DB(ctx).UpdateWhere<pobj::CompressRule>(Where("f_id = ?", c.ID), set); });
  }

 private:
  data::Data& data_;
  const Clock& clock_;
};

}  // namespace

std::unique_ptr<CompressRuleRepo> NewCompressRuleRepo(data::Data& data, const Clock& clock) {
  return std::make_unique<compressRuleRepo>(data, clock);
}

}  // namespace qv::repo
