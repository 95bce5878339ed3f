/*
 * Reads and writes the default limits for nodes, kept as a database row. Get falls back to a
 * default-constructed entity when there is no row, so callers get a value either way.
 */
#include "internal/repo/node_default_repo.h"

namespace qv::repo {

namespace {

using data::Where;

class nodeDefaultRepo final : public NodeDefaultRepo {
 public:
  explicit nodeDefaultRepo(data::Data& d) : data_(d) {}

  entity::NodeDefault Get(const Context& ctx, const cmd::NodeDefaultGetCmd&) override {
    auto row = data_.DB(ctx).First<pobj::NodeDefault>();
    return row ? entity::NodeDefault(std::move(*row)) : entity::NodeDefault();
  }

  void Update(const Context& ctx, const cmd::NodeDefaultUpdateCmd& c) override {
    // The checks have to run first, as the two optional usages are dereferenced below.
    c.Validate();
    data_.DB(ctx).UpdateWhere<pobj::NodeDefault>(Where("f_id = ?", c.ID), {{"f_memory_usage", *c.MemoryUsage},
                                                                           {"f_ratio", *c.DiskUsage},
                                                                           {"f_disk_path", c.DiskPath}});
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<NodeDefaultRepo> NewNodeDefaultRepo(data::Data& data) {
  return std::make_unique<nodeDefaultRepo>(data);
}

}  // namespace qv::repo
