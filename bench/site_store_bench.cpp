// One customer's site list (first page of 20, with the total) through the site store against the
// same two statements through the raw SQLite C API (prepared once), on the same database file in
// the same run, at 1,000, 10,000 and 100,000 sites. The customer always owns the same number of sites, so the
// time per call should grow no faster than the lookup of the owner index.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "internal/model/pobj/all.h"
#include "internal/model/pobj/site.h"
#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "internal/repo/site_repo.h"
#include "pkg/log/log.h"

namespace {

using namespace qv;

// Times one customer's list twice over the same database file, once through the site repository
// and once through prepared SQLite statements. Database builds the file for a size on first use,
// and both benchmarks then open it. Each iteration checks the total and the page length, so a
// wrong answer is reported instead of passing as a fast one. main runs both sides interleaved,
// looks the results up by benchmark name and size, and removes the files at the end.
constexpr int64_t kCustomer = 4242;
constexpr int kCustomerSites = 200;
// Must equal the LIMIT written out in kPageSql, or the raw side fails its page check.
constexpr int kPage = 20;

// The process ID gives each run its own directory, which main can then delete as a whole.
std::filesystem::path TempDir() {
  return std::filesystem::temp_directory_path() / ("qv_site_bench_" + std::to_string(::getpid()));
}

data::DBConfig Config(const std::string& path) {
  return {.DbType = "sqlite", .DbName = path, .LogLevel = "silent", .MaxIdleConns = 2, .MaxOpenConns = 4};
}

// The database file with n sites, built once per size: the customer's sites spread evenly among
// the others, so that neither the owner index nor the creation order favours them.
const std::string& Database(int64_t n) {
  // Keeps the path per size. The returned reference stays valid when further sizes are added,
  // because std::map does not move its elements.
  static std::map<int64_t, std::string> files;
  auto it = files.find(n);
  if (it != files.end()) return it->second;
  std::filesystem::create_directories(TempDir());
  std::string path = (TempDir() / ("sites_" + std::to_string(n) + ".db")).string();
  auto d = data::Data::Open(Config(path));
  int64_t next_id = 0;
  d->SetIdGenerator([&next_id] { return ++next_id; });
  data::Migrate(*d, pobj::MigrationOrder());
  // n must be at least 200, or the stride is 0 and the modulo below divides by zero. It should
  // also be a multiple of 200: 1,000 gives stride 5 and exactly 200 customer sites, while 1,100
  // would also give 5 but 220 sites, and the total check would fail.
  const int64_t stride = n / kCustomerSites;
  // One transaction for all rows, so that the file costs one commit instead of up to 100,000.
  d->ExecTx(Context::Background(), [&](const Context& tx) {
    auto db = d->DB(tx);
    for (int64_t i = 0; i < n; ++i) {
      pobj::Site s;
      s.ID = i + 1;
      // The other owners fall in 10000 to 14999 and so never collide with customer 4242.
      s.UserID = i % stride == 0 ? kCustomer : 10000 + i % 5000;
      s.RegionID = 1;
      s.AssignedDomainID = 1;
      s.AssignedDomainCname = "c" + std::to_string(i) + ".cdn.test";
      s.Domain = "site" + std::to_string(i) + ".com";
      s.Cache = R"({"cache_in_minutes":240,"cache_level":2,"id":")" + std::to_string(s.ID) + R"("})";
      s.Version = 1;
      // Each site gets its own second, so the newest-first order has no ties.
      s.CreatedAt = 1700000000 + i;
      db.Insert(s);
    }
  });
  return files.emplace(n, std::move(path)).first->second;
}

// The statements the store sends.
constexpr const char* kCount = "SELECT COUNT(*) FROM t_site WHERE ((f_user_id = ?) AND (+f_deleted_at = 0))";
// RawQuery reads these columns by position, 0 to 20, so a change of order here needs the same
// change there. The unary plus keeps SQLite from using an index for the deleted-at term, which
// leaves the owner term to drive the search.
constexpr const char* kPageSql =
    "SELECT f_id, f_user_id, f_region_id, f_assigned_domain_id, f_assigned_domain_cname, f_domain, f_protocol_port, "
    "f_waf, f_anti_stealing_link, f_speed_optimization, f_cache, f_managed_rule, f_custom_page, f_network_config, "
    "f_security_setting, f_ssl_config, f_version, f_is_down, f_created_at, f_updated_at, f_deleted_at FROM t_site "
    "WHERE ((f_user_id = ?) AND (+f_deleted_at = 0)) ORDER BY f_created_at desc LIMIT 20";

// SQL NULL becomes an empty string. The text is copied because SQLite's pointer is valid only
// until the next step or reset.
std::string Text(sqlite3_stmt* st, int col) {
  auto* t = sqlite3_column_text(st, col);
  return t ? reinterpret_cast<const char*>(t) : "";
}

struct RawPage {
  std::vector<pobj::Site> list;
  int64_t total = 0;
};

// Counts first and skips the page statement when the customer has no sites. Each row is turned
// into a full pobj::Site, so the raw side also pays for filling the objects.
RawPage RawQuery(bench::RawSqlite& raw) {
  RawPage out;
  out.total = raw.Step(kCount, {kCustomer});
  if (out.total == 0) return out;
  sqlite3_stmt* st = raw.Bind(kPageSql, {kCustomer});
  while (sqlite3_step(st) == SQLITE_ROW) {
    pobj::Site& s = out.list.emplace_back();
    s.ID = sqlite3_column_int64(st, 0);
    s.UserID = sqlite3_column_int64(st, 1);
    s.RegionID = sqlite3_column_int64(st, 2);
    s.AssignedDomainID = sqlite3_column_int64(st, 3);
    s.AssignedDomainCname = Text(st, 4);
    s.Domain = Text(st, 5);
    s.ProtocolPort = Text(st, 6);
    s.Waf = Text(st, 7);
    s.AntiStealingLink = Text(st, 8);
    s.SpeedOptimization = Text(st, 9);
    s.Cache = Text(st, 10);
    s.ManagedRule = Text(st, 11);
    s.CustomPage = Text(st, 12);
    s.NetworkConfig = Text(st, 13);
    s.SecuritySetting = Text(st, 14);
    s.SslConfig = Text(st, 15);
    s.Version = sqlite3_column_int64(st, 16);
    s.IsDown = static_cast<int16_t>(sqlite3_column_int(st, 17));
    s.CreatedAt = sqlite3_column_int64(st, 18);
    s.UpdatedAt = sqlite3_column_int64(st, 19);
    s.DeletedAt = sqlite3_column_int64(st, 20);
  }
  // Ends the read and leaves the statement ready for the next iteration; it is not finalized
  // because it is used again.
  sqlite3_reset(st);
  return out;
}

void BM_StoreCustomerList(benchmark::State& state) {
  // Building the file and opening it happen before the loop and are not timed.
  auto d = data::Data::Open(Config(Database(state.range(0))));
  auto repo = repo::NewSiteRepo(*d);
  const Context ctx = Context::Background();
  for (auto _ : state) {
    // Made anew in each iteration because Query takes it by move.
    cmd::QuerySiteCmd c;
    c.Filter = paging::PageFilter{.limit = kPage};
    c.UserID = kCustomer;
    auto page = repo->Query(ctx, std::move(c));
    if (page.total != kCustomerSites || page.list.size() != kPage) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(page);
  }
}

void BM_RawCustomerList(benchmark::State& state) {
  bench::RawSqlite raw(Database(state.range(0)),
                       "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  for (auto _ : state) {
    auto page = RawQuery(raw);
    if (page.total != kCustomerSites || page.list.size() != kPage) state.SkipWithError("wrong page");
    benchmark::DoNotOptimize(page);
  }
}

// Each Arg becomes part of the benchmark's name, as in BM_StoreCustomerList/1000. main builds the
// same names for its lookups, so its list of sizes has to match these.
BENCHMARK(BM_StoreCustomerList)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RawCustomerList)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  log::SetMinLevel(log::Level::Warn);
  bench::MedianReporter r;
  bench::RunInterleaved(argc, argv, r);
  for (int n : {1000, 10000, 100000}) {
    const std::string what = "site store: customer list (20 of " + std::to_string(kCustomerSites) + ") among " +
                             std::to_string(n) + " sites vs raw sqlite3";
    bench::PrintRatio(what.c_str(), r.Ns("BM_StoreCustomerList/" + std::to_string(n)),
                      r.Ns("BM_RawCustomerList/" + std::to_string(n)), "ns", false, 0.8);
  }
  // Comes after all benchmarks have finished and the ratios are printed, when no benchmark needs
  // the files any more.
  std::filesystem::remove_all(TempDir());
  return 0;
}
