// The database handle against the raw SQLite C API doing the same statements (prepared once) in the
// same run, and the start-up (migration + seeding) on an empty SQLite database.
// Designated initializers name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "internal/model/pobj/all.h"
#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/seed.h"
#include "internal/seed/testing.h"
#include "pkg/log/log.h"

namespace {

using namespace qv;

struct BenchRow {
  int64_t ID = 0;
  std::string Name;
  int32_t Size = 0;
  std::string Note;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;
  static const data::Table& Table() {
    static const data::Table t{
        .name = "t_bench_row",
        .columns = {data::testing::MakeColumn("f_id", data::ColType::BigInt, true, true, 0, ""),
                    data::testing::MakeColumn("f_name", data::ColType::Varchar, true, false, 64, ""),
                    data::testing::MakeColumn("f_size", data::ColType::Int, true, false, 0, ""),
                    data::testing::MakeColumn("f_note", data::ColType::Text, false, false, 0, ""),
                    data::testing::MakeColumn("f_created_at", data::ColType::BigInt, true, false, 0, ""),
                    data::testing::MakeColumn("f_updated_at", data::ColType::BigInt, true, false, 0, ""),
                    data::testing::MakeColumn("f_deleted_at", data::ColType::BigInt, false, false, 0, "")},
        .soft_delete = true,
        .created_at_column = "f_created_at",
        .updated_at_column = "f_updated_at"};
    return t;
  }
};
BOOST_DESCRIBE_STRUCT(BenchRow, (), (ID, Name, Size, Note, CreatedAt, UpdatedAt, DeletedAt))

std::string TempPath(const char* tag) {
  static int n = 0;
  auto dir = std::filesystem::temp_directory_path() / ("qv_db_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / (std::string(tag) + std::to_string(n++) + ".db")).string();
}

std::unique_ptr<data::Data> OpenData(const std::string& path) {
  data::DBConfig cfg{.DbType = "sqlite", .DbName = path, .LogLevel = "silent", .MaxIdleConns = 2, .MaxOpenConns = 4};
  auto d = data::Data::Open(cfg);
  int64_t id = 0;
  d->SetIdGenerator([id]() mutable { return ++id; });
  const data::Table* t = &BenchRow::Table();
  data::Migrate(*d, std::span(&t, 1));
  return d;
}

// The raw reference: the same table, its two statements prepared once.
struct Raw {
  explicit Raw(const std::string& path) : db(path, "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;") {
    db.Exec("CREATE TABLE t_bench_row (f_id INTEGER PRIMARY KEY NOT NULL, f_name VARCHAR(64) NOT NULL, f_size "
            "INTEGER NOT NULL, f_note TEXT, f_created_at BIGINT NOT NULL, f_updated_at BIGINT NOT NULL, "
            "f_deleted_at BIGINT DEFAULT 0)");
  }

  void Insert(int64_t id) {
    db.Step("INSERT INTO t_bench_row (f_id, f_name, f_size, f_note, f_created_at, f_updated_at, f_deleted_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {id, std::string("name"), int64_t{3}, std::string(), int64_t{1700000000}, int64_t{1700000000}, int64_t{0}});
  }

  BenchRow Get(int64_t id) {
    sqlite3_stmt* st = db.Bind("SELECT f_id, f_name, f_size, f_note, f_created_at, f_updated_at, f_deleted_at FROM "
                               "t_bench_row WHERE (f_id = ?) AND f_deleted_at = 0 ORDER BY f_id asc LIMIT 1",
                               {id});
    BenchRow r;
    if (sqlite3_step(st) == SQLITE_ROW) {
      r.ID = sqlite3_column_int64(st, 0);
      r.Name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      r.Size = sqlite3_column_int(st, 2);
      if (auto* t = sqlite3_column_text(st, 3)) r.Note = reinterpret_cast<const char*>(t);
      r.CreatedAt = sqlite3_column_int64(st, 4);
      r.UpdatedAt = sqlite3_column_int64(st, 5);
      r.DeletedAt = sqlite3_column_int64(st, 6);
    }
    sqlite3_reset(st);
    return r;
  }

  bench::RawSqlite db;
};

constexpr int64_t kRows = 10000;

void BM_DataInsert(benchmark::State& state) {
  auto d = OpenData(TempPath("data_insert"));
  auto db = d->DB(Context::Background());
  for (auto _ : state) {
    BenchRow r{.Name = "name", .Size = 3};
    db.Insert(r);
  }
}
void BM_RawInsert(benchmark::State& state) {
  Raw raw(TempPath("raw_insert"));
  int64_t id = 0;
  for (auto _ : state) raw.Insert(++id);
}
void BM_DataGet(benchmark::State& state) {
  auto d = OpenData(TempPath("data_get"));
  auto db = d->DB(Context::Background());
  d->ExecTx(Context::Background(), [&](const Context& tx) {
    for (int64_t i = 0; i < kRows; ++i) {
      BenchRow r{.Name = "name", .Size = 3};
      d->DB(tx).Insert(r);
    }
  });
  std::mt19937_64 rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(db.Get<BenchRow>(1 + static_cast<int64_t>(rng() % kRows)));
}
void BM_RawGet(benchmark::State& state) {
  Raw raw(TempPath("raw_get"));
  raw.db.Exec("BEGIN");
  for (int64_t i = 1; i <= kRows; ++i) raw.Insert(i);
  raw.db.Exec("COMMIT");
  std::mt19937_64 rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(raw.Get(1 + static_cast<int64_t>(rng() % kRows)));
}
// A soft delete by a list of 100,000 ids (three of them live): the cost grows with the list, linearly.
void BM_DataDeleteByIdList(benchmark::State& state) {
  auto d = OpenData(TempPath("id_list"));
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < state.range(0); ++i) ids.push_back(1'000'000 + i);
  for (auto _ : state) {
    state.PauseTiming();
    d->ExecTx(Context::Background(), [&](const Context& tx) {
      for (int i = 0; i < 3; ++i) {
        BenchRow r{.Name = "name", .Size = 3};
        d->DB(tx).Insert(r);
        ids[static_cast<size_t>(i) * 7] = r.ID;
      }
    });
    state.ResumeTiming();
    d->DB(Context::Background()).Delete<BenchRow>(data::Where("f_id IN ?", ids));
  }
}

void BM_StartupEmptySqlite(benchmark::State& state) {
  log::SetMinLevel(log::Level::Warn);
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = TempPath("startup");
    state.ResumeTiming();
    auto d = data::Data::Open({.DbType = "sqlite", .DbName = path, .LogLevel = "silent", .MaxIdleConns = 2});
    data::Migrate(*d, pobj::MigrationOrder());
    data::Seed(*d, {.initial_admin_password = "bench-password"});
  }
}

// The migration alone: the 35 tables on a new file, and the check of an up-to-date database.
void BM_MigrateEmptySqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto d = data::Data::Open({.DbType = "sqlite", .DbName = TempPath("migrate"), .LogLevel = "silent", .MaxIdleConns = 2});
    state.ResumeTiming();
    data::Migrate(*d, pobj::MigrationOrder());
  }
}
void BM_MigrateUpToDateSqlite(benchmark::State& state) {
  auto d = data::Data::Open({.DbType = "sqlite", .DbName = TempPath("uptodate"), .LogLevel = "silent", .MaxIdleConns = 2});
  data::Migrate(*d, pobj::MigrationOrder());
  for (auto _ : state) data::Migrate(*d, pobj::MigrationOrder());
}

BENCHMARK(BM_DataInsert);
BENCHMARK(BM_RawInsert);
BENCHMARK(BM_DataGet);
BENCHMARK(BM_RawGet);
BENCHMARK(BM_DataDeleteByIdList)->Unit(benchmark::kMillisecond)->Arg(10'000)->Arg(100'000)->Iterations(5);
BENCHMARK(BM_StartupEmptySqlite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MigrateEmptySqlite)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MigrateUpToDateSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::MedianReporter r;
  bench::RunInterleaved(argc, argv, r);
  bench::PrintRatio("db: insert one record vs raw sqlite3", r.Ns("BM_DataInsert"), r.Ns("BM_RawInsert"), "ns");
  bench::PrintRatio("db: select one record by id vs raw sqlite3", r.Ns("BM_DataGet"), r.Ns("BM_RawGet"), "ns");
  for (const auto& [name, ns] : r.All())
    if (name.rfind("BM_DataDeleteByIdList/", 0) == 0)
      std::printf("db: soft delete by a list of %s ids: %.1f ms\n", name.substr(22).c_str(), ns / 1e6);
  for (auto [name, what] : {std::pair{"BM_StartupEmptySqlite", "start-up on an empty SQLite database (35 tables + seeding)"},
                             std::pair{"BM_MigrateEmptySqlite", "migration of an empty SQLite database (35 tables)"},
                             std::pair{"BM_MigrateUpToDateSqlite", "migration check of an up-to-date SQLite database"}})
    if (r.Ns(name) > 0) std::printf("db: %s: %.2f ms\n", what, r.Ns(name) / 1e6);
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("qv_db_bench_" + std::to_string(::getpid())));
  return 0;
}
