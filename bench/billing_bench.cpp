// One billing run over 1,000 and 10,000 sites on SQLite (one flow binding and one A name each, the
// traffic source answering at once): time per site at both sizes, and the speed ratio against raw
// sqlite3 (statements prepared once) doing the same reads and writes per site, in the same run;
// medians of three alternating rounds per side.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "internal/module/billing.h"
#include "internal/module/edge.h"
#include "internal/module/money.h"
#include "internal/module/plans.h"
#include "internal/module/testing/harness.h"
#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/model/pobj/user.h"
#include "internal/constant/system.h"
#include "internal/seed/testing.h"
#include "internal/data/mq/producer.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"

namespace {

using namespace qv;
using Clk = std::chrono::steady_clock;

// 1 << 30 = 1,073,741,824 bytes, the traffic of each site on both sides of the comparison.
constexpr int64_t kGiB = 1LL << 30;

// Every host name gets one GiB.
class Instant final : public aggr::FlowSource {
 public:
  // The time window is ignored, so any period asked for costs the same one GiB and no waiting on a
  // traffic source enters the timing.
  std::vector<aggr::FlowSubdomain> BillFlowTotal(const Context&, int64_t, int64_t, snowflake::SFID,
                                                 snowflake::SFID site) override {
    return {{"www.s" + std::to_string(site) + ".example", kGiB}};
  }
};

// Times the service's own billing run on a fresh database and returns seconds per site. Loading is
// done before the clock starts.
double ServiceRun(int sites) {
  data::testing::TempDatabase tmp("sqlite");
  // tmp is declared before d and so outlives it: the handle goes away before the temporary
  // database.
  auto d = tmp.OpenMigrated();
  const Context ctx = Context::Background();
  const Clock& clock = SystemClock();
  auto bc = module::testing::TestConfig("Bench-Admin-1");
  bc.system_switch.bill_task_mode = "release";
  module::Peers peers = module::testing::TestPeers();
  // A factory rather than an object: each call makes a new Instant, which its caller owns.
  peers.traffic = [] { return std::make_unique<Instant>(); };
  // Only billing is named, yet edge, plans and money are fetched from the same harness below.
  // peers is moved from here and must not be used afterwards.
  module::testing::Harness modules(*d, clock, {"billing"}, bc, std::move(peers));
  auto* edge = &modules.Get<module::Edge>();
  auto* plans = &modules.Get<module::Plans>();
  auto* money = &modules.Get<module::Money>();
  auto* billing = &modules.Get<module::Billing>();
  const auto region = edge->regions().Create(ctx, {.RegionName = "r", .RegionDomain = "r.example", .IsDefaultRegion = 1}).ID;
  const auto plan = plans->plan_factory().NewPlanBase()->Add(
      ctx, {.Name = "flow", .Type = constant::PlanFlow, .RegionID = region, .Details = entity::PlanFlowDetails{{{0, 0, 100}}}});
  // Two hours back (7200 s), so every binding has an unbilled period when the run starts. RawRun
  // loads the same offset.
  const int64_t last = clock.NowUnix() - 7200;
  // One transaction for the whole load spares a commit per row, which would dominate the set-up at
  // 10,000 sites.
  d->ExecTx(ctx, [&](const Context& tx) {
    auto db = d->DB(tx);
    for (int i = 0; i < sites; ++i) {
      pobj::User u;
      u.Name = "u" + std::to_string(i);
      u.Role = 2;
      u.Status = 1;
      u.Email = u.Name + "@example.com";
      db.Insert(u);
      money->rebates().Add(tx, u.ID);
      money->wallet().Create(tx, u.ID, "{}");
      // The wallet is created first, then credited with 1,000,000, the balance that RawRun writes
      // directly.
      money->wallet().BalanceChange(tx, u.ID, 1'000'000);
      pobj::Site s;
      s.UserID = u.ID;
      s.RegionID = region;
      db.Insert(s);  // id first: the domain names it
      s.Domain = "s" + std::to_string(s.ID) + ".example";
      // The domain contains the id assigned by the insert, so it takes this second write to store
      // it.
      db.UpdateWhere<pobj::Site>(data::Where("f_id = ?", s.ID), {{"f_domain", s.Domain}});
      pobj::DNSRecordOrigin r;
      r.SiteID = s.ID;
      r.Type = "A";
      r.Name = "www";
      r.Content = "192.0.2.1";
      db.Insert(r);
      pobj::SitePlan b;
      b.SiteID = s.ID;
      b.PlanID = plan.ID;
      b.PlanType = 1;
      b.PlanSnapshotJSON = "{}";
      b.IsCurrent = 1;
      b.Status = 1;
      b.LastBillingAt = last;
      db.Insert(b);
    }
  });
  // The clock starts only after the load has been committed.
  const auto t0 = Clk::now();
  billing->task_factory().NewBillTaskBase()->Begin(ctx);
  const double sec = std::chrono::duration<double>(Clk::now() - t0).count();
  // A run that bills too few or too many sites would give a misleading time. A mismatch is only
  // reported on stderr; the figure is still returned.
  const int64_t lines = d->DB(ctx).Count<pobj::BillDetailsFlow>();
  if (lines != sites) std::fprintf(stderr, "billing_bench: %lld lines for %d sites\n", static_cast<long long>(lines), sites);
  return sec / sites;
}

// The same reads and writes per site as the run: site, owner, binds, plan and names before the
// transaction; wallet, ledger row, notice, bill line, monthly statement and bind inside it; the
// owner's arrears and balance-warning reads after it.
double RawRun(int sites) {
  // The block below opens the database through the service to create the schema, then drops that
  // handle before the raw connection is opened.
  data::testing::TempDatabase tmp("sqlite");
  { auto d = tmp.OpenMigrated(); }
  // With synchronous = FULL in WAL mode each commit syncs the log, so the commits in the timed
  // loop pay for durability.
  bench::RawSqlite raw(tmp.config().DbName, "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
  // month is midnight UTC of the current day: for now = 200000 it is 200000 - 27200 = 172800. It
  // serves as the date key of the bill rows.
  const int64_t now = std::time(nullptr), month = now - now % 86400;
  int64_t id = 1000;
  raw.Step("BEGIN", {});
  for (int i = 0; i < sites; ++i) {
    // Three ids are used per pass: user 1001, site 1002 and wallet 1003, then 1004, 1005 and 1006.
    // The timed loop relies on this step.
    const int64_t user = ++id, site = ++id;
    raw.Step("INSERT INTO t_wallet (f_id, f_user_id, f_chain_json, f_balance, f_balance_warn, f_balance_warn_switch, "
             "f_created_at, f_updated_at, f_deleted_at) VALUES (?, ?, '{}', 1000000, 0, 2, ?, ?, 0)",
             {++id, user, now, now});
    // The binding's own id is the site id as well, so later statements can find it by f_id = site
    // without a lookup.
    raw.Step("INSERT INTO t_site_plan (f_id, f_site_id, f_plan_id, f_plan_type, f_bill_id, f_plan_snapshot_json, "
             "f_is_current, f_is_renew, f_is_abandoned, f_num_days, f_bandwidth, f_num_plans, f_expire_at, f_status, "
             "f_last_billing_at, f_enable_custom_bandwidth_limit, f_custom_bandwidth_limit, f_operated_by, f_created_at, "
             "f_updated_at, f_deleted_at) VALUES (?, ?, 1, 1, 0, '{}', 1, -1, 0, 0, 0, 0, 0, 1, ?, -1, 0, 1, ?, ?, 0)",
             {site, site, now - 7200, now, now});
  }
  raw.Step("COMMIT", {});
  const auto t0 = Clk::now();
  for (int i = 0; i < sites; ++i) {
    // Recomputes the ids from the load instead of storing them: i = 2 gives user 1007 and site
    // 1008. Another ++id in the loading loop would break this.
    const int64_t user = 1001 + 3 * i, site = user + 1;
    raw.Step("SELECT f_id FROM t_site_plan WHERE f_site_id = ? LIMIT 1", {site});
    raw.Step("SELECT f_id FROM t_wallet WHERE f_user_id = ? LIMIT 1", {user});
    // The unary plus keeps SQLite from using an index for the f_deleted_at term, leaving the
    // choice to the other conditions. Step reads only the first row, here the newest binding.
    raw.Step("SELECT f_id, f_last_billing_at FROM t_site_plan WHERE f_site_id = ? AND f_status = 1 AND +f_deleted_at = 0 "
             "ORDER BY f_created_at DESC", {site});
    raw.Step("SELECT f_id FROM t_site_plan WHERE f_id = ? LIMIT 1", {site});
    raw.Step("SELECT DISTINCT f_name FROM t_dns_record_origin WHERE f_site_id = ? AND f_type = 'A'", {site});
    // IMMEDIATE takes the write lock at once, so the balance read below can't become stale before
    // the update that depends on it.
    raw.Step("BEGIN IMMEDIATE", {});
    int64_t balance = raw.Step("SELECT f_balance FROM t_wallet WHERE f_user_id = ? AND +f_deleted_at = 0", {user});
    // The fixed charge of 100 takes the balance from 1,000,000 to 999,900, which is also the
    // surplus written to the ledger row.
    balance -= 100;
    raw.Step("UPDATE t_wallet SET f_balance = ?, f_updated_at = ? WHERE f_user_id = ?", {balance, now, user});
    // Kept in a variable because the bill line below refers to the ledger row through f_ca_id.
    const int64_t ledger = ++id;
    // f_sort_at is now * 1000, a scale of milliseconds, while the created and updated times stay
    // in seconds.
    raw.Step("INSERT INTO t_cost_access_record (f_id, f_user_id, f_amount, f_source, f_source_channel, f_description, "
             "f_actual_amount, f_surplus_balance, f_created_at, f_updated_at, f_sort_at, f_deleted_at) "
             "VALUES (?, ?, 100, 3, 1, '流量计费-s.example', 100, ?, ?, ?, ?, 0)",
             {ledger, user, balance, now, now, now * 1000});
    raw.Step("INSERT INTO t_news (f_id, f_user_id, f_content, f_type, f_send_email, f_created_at, f_updated_at, "
             "f_deleted_at, f_sort_at) VALUES (?, ?, '您的站点s.example在2024-05-01 10:00:00至2024-05-01 11:00:00消耗流量1.00GB', "
             "3, 0, ?, ?, 0, ?)",
             {++id, user, now, now, now * 1000});
    raw.Step("INSERT INTO t_bill_details_flow (f_id, f_sp_id, f_ca_id, f_date, f_user_id, f_user_name, f_region_id, "
             "f_site_id, f_site_domain, f_plan_id, f_plan_snapshot_json, f_event_type, f_consume_from, f_consume_to, "
             "f_subdomain, f_dns_type, f_used, f_payable_amount, f_deducted_amount, f_overdue_amount, f_status, "
             "f_created_at, f_updated_at, f_deleted_at) VALUES (?, ?, ?, ?, ?, 'u', 1, ?, 's.example', 1, '{}', 3, ?, ?, "
             "'www', 'A', ?, 100, 100, 0, 0, ?, ?, 0)",
             {++id, site, ledger, month, user, site, now - 7200, now, kGiB, now, now});
    // Step returns 0 when there is no row, and ids start above 1000, so 0 can safely mean "no
    // statement yet". Each user has one site, so the insert below runs for every site.
    const int64_t bill = raw.Step("SELECT f_id FROM t_bill_details WHERE f_date = ? AND f_user_id = ? AND +f_deleted_at = 0",
                              {month, user});
    if (bill == 0)
      raw.Step("INSERT INTO t_bill_details (f_id, f_date, f_user_id, f_user_name, f_consume_amount, f_has_paid_amount, "
               "f_overdue_amount, f_status, f_created_at, f_updated_at, f_deleted_at) VALUES (?, ?, ?, 'u', 100, 100, 0, 0, "
               "?, ?, 0)",
               {++id, month, user, now, now});
    raw.Step("SELECT f_id FROM t_site_plan WHERE f_id = ?", {site});
    raw.Step("UPDATE t_site_plan SET f_status = 1, f_last_billing_at = ?, f_updated_at = ? WHERE f_id = ?", {now, now, site});
    raw.Step("COMMIT", {});
    // A second transaction, opened after the charge is committed. It only reads, but IMMEDIATE
    // still makes it take the write lock.
    raw.Step("BEGIN IMMEDIATE", {});
    raw.Step("SELECT f_balance FROM t_wallet WHERE f_user_id = ?", {user});
    // The lines written above have status 0, so no row matches and SUM yields NULL, which Step
    // returns as 0.
    raw.Step("SELECT SUM(f_overdue_amount) FROM t_bill_details_flow WHERE f_user_id = ? AND f_status = 1", {user});
    raw.Step("SELECT f_balance_warn FROM t_wallet WHERE f_user_id = ?", {user});
    raw.Step("COMMIT", {});
  }
  // Seconds per site, the same unit as ServiceRun, so the two can be compared directly.
  return std::chrono::duration<double>(Clk::now() - t0).count() / sites;
}

}  // namespace

// Prepares the process-wide log level, currency and cache once, then measures both sides at each
// size and prints the speed ratios and the growth per site.
int main() {
  log::SetMinLevel(log::Level::Warn);
  constant::SetCurrency(constant::SystemCurrencyCny);
  // The cache is set up before the first run and shut down after the last, so all rounds share one
  // initialisation.
  cache::InitCache(SystemClock());
  double per_site[2] = {0, 0};
  const int sizes[2] = {1000, 10000};
  for (int i = 0; i < 2; ++i) {
    // Three rounds per side, alternating which goes first.
    std::vector<double> ours, raw;
    // The order is ours, raw; raw, ours; ours, raw. Each call builds its own database, so no round
    // inherits rows from an earlier one.
    for (int round = 0; round < 3; ++round) {
      if (round % 2 == 0) ours.push_back(ServiceRun(sizes[i]));
      raw.push_back(RawRun(sizes[i]));
      if (round % 2 == 1) ours.push_back(ServiceRun(sizes[i]));
    }
    // With three samples the median is the middle one, so a single disturbed round doesn't move
    // the figure.
    per_site[i] = bench::Median(ours);
    const std::string what = "billing: run over " + std::to_string(sizes[i]) + " sites on SQLite vs raw sqlite3 (per site)";
    // Seconds become microseconds. These are times, not rates, so the ratio is reference / ours:
    // 500 us against a raw 400 us prints 0.80.
    bench::PrintRatio(what.c_str(), per_site[i] * 1e6, bench::Median(raw) * 1e6, "us");
  }
  // Dividing times per site cancels the size: 1.20 would mean that a site costs 20% more in the
  // larger run.
  std::printf("billing: time per site at 10,000 sites / at 1,000 sites: %.2f (1.00 = linear)\n", per_site[1] / per_site[0]);
  cache::ShutdownCache();
  return 0;
}
