#include "internal/data/db/outbox.h"

#include <algorithm>
#include <array>

#include "internal/biz/pobj/column.h"
#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "pkg/log/log.h"

namespace qv::data {

using namespace pobj::col;

const ::qv::data::Table& OutboxRecord::Table() {
  static const data::Table t{
      .name = "t_send_outbox",
      .columns = {IdCol(), Int("f_kind").NotNull(), BigInt("f_site_id").NotNull(), BigInt("f_region_id").NotNull(),
                  Text("f_body").NotNull(), CreatedCol()},
      .indexes = {},
      .soft_delete = false,
      .created_at_column = "f_created_at",
      .updated_at_column = "",
  };
  return t;
}

namespace {
// Notes are written and removed outside any request's transaction and deadline.
Context StoreContext() { return Context::Background().WithTimeout(std::chrono::seconds(10)); }
}  // namespace

std::unique_ptr<Outbox> Outbox::Open(const DBConfig& main, std::function<int64_t()> next_id, const Clock& clock) {
  DBConfig cfg = main;
  if (cfg.DbType == "sqlite") {
    cfg.DbName += ".outbox";
  } else {
    cfg.MaxOpenConns = 4;
    cfg.MaxIdleConns = 2;
  }
  cfg.NotPrintSql = true;
  auto store = Data::Open(cfg);
  store->SetIdGenerator(std::move(next_id));
  store->SetClock(&clock);
  const std::array<const data::Table*, 1> tables{&OutboxRecord::Table()};
  Migrate(*store, tables);
  return std::unique_ptr<Outbox>(new Outbox(std::move(store)));
}

Outbox::Outbox(std::unique_ptr<Data> store) : store_(std::move(store)) {}
Outbox::~Outbox() = default;

int64_t Outbox::Add(OutboxKind kind, int64_t site_id, int64_t region_id, std::string body) {
  OutboxRecord r{.Kind = static_cast<int32_t>(kind), .SiteID = site_id, .RegionID = region_id, .Body = std::move(body)};
  store_->DB(StoreContext()).Insert(r);
  std::lock_guard lk(mu_);
  live_.insert(r.ID);
  return r.ID;
}

void Outbox::Done(int64_t id) {
  try {
    store_->DB(StoreContext()).DeleteById<OutboxRecord>(id);
  } catch (const std::exception& e) {
    // Left behind, the note is finished again by the repair pass: a repeated send, nothing lost.
    log::Error("send journal: removing a note failed", {{"id", id}, {"err", e.what()}});
  }
  std::lock_guard lk(mu_);
  live_.erase(id);
}

void Outbox::Release(int64_t id) {
  std::function<void()> wake;
  {
    std::lock_guard lk(mu_);
    live_.erase(id);
    wake = on_release_;
  }
  if (wake) wake();
}

std::vector<OutboxRecord> Outbox::Abandoned() {
  auto rows = store_->DB(StoreContext()).Find<OutboxRecord>({}, Paging{.sort = {"f_id"}, .order = "asc"});
  std::lock_guard lk(mu_);
  std::erase_if(rows, [&](const OutboxRecord& r) { return live_.count(r.ID) != 0; });
  return rows;
}

void Outbox::Remove(const std::vector<int64_t>& ids) {
  auto db = store_->DB(StoreContext());
  for (int64_t id : ids) db.DeleteById<OutboxRecord>(id);
}

int64_t Outbox::VersionFloor(int64_t site_id) {
  std::lock_guard lk(mu_);
  auto it = floors_.find(site_id);
  return it == floors_.end() ? 0 : it->second;
}

void Outbox::RaiseVersionFloor(int64_t site_id, int64_t next) {
  std::lock_guard lk(mu_);
  auto& f = floors_[site_id];
  f = std::max(f, next);
}

void Outbox::OnRelease(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  on_release_ = std::move(fn);
}

}  // namespace qv::data
