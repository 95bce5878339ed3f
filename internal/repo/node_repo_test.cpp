// The node store and its telemetry over a real database (SQLite always; PostgreSQL and MariaDB
// when their test servers are configured), with an injected clock.
#include "internal/repo/node_repo.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/constant/errors.h"
#include "internal/seed/testing.h"

namespace qv::repo {
namespace {

// Runs fn and names the Error it throws by the first table row whose value equals it; no throw
// gives "". An Error outside the table comes back as "unnamed: " plus its message, so a failed
// comparison shows what was thrown. Other exception types pass through.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    for (const auto& row : constant::ErrorTable())
      if (*row.value == e) return std::string(row.name);
    return "unnamed: " + e.message();
  }
  return "";
}

// In seconds, as the stored times are; FakeClock takes milliseconds, hence the factor 1000 below.
constexpr int64_t kT0 = 1700000000;

// Each test runs once per engine name and gets its own temporary, migrated database.
class NodeStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // FAIL and GTEST_SKIP both return from SetUp, so nothing below runs without a reachable
    // engine.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    // The database layer and the repository share one clock, so row times and telemetry ages move
    // together.
    data_->SetClock(&clock_);
    nodes_ = NewNodeRepo(*data_, clock_);
  }

  // Creates a node through the repository and then moves the clock on one second: the first node
  // of a test is created at kT0, the second at kT0 + 1, the third at kT0 + 2. NodeDefault is
  // filled because Create takes the rates and the path from there.
  entity::Node Add(std::string name, std::string pub, std::string priv = "", int64_t region = 7, uint8_t sync = 1) {
    cmd::CreateNodeCmd c{.Name = std::move(name), .PublicIP = std::move(pub), .PrivateIP = std::move(priv),
                         .RegionID = region, .SyncMethod = sync};
    c.NodeDefault = {.MemoryUsage = 50, .DiskUsage = 40, .DiskPath = "/home/cache"};
    auto n = nodes_->Create(bg_, c);
    clock_.Advance(1000);  // distinct creation times
    return n;
  }

  // Declared first and so destroyed last: the data layer and the repository hold on to this clock.
  FakeClock clock_{kT0 * 1000};
  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<NodeRepo> nodes_;
};

TEST_P(NodeStore, CreateUpdateDeleteAndLookups) {
  auto a = Add("edge 01", "198.51.100.1,198.51.100.2", "10.0.0.1");
  auto stored = nodes_->Get(bg_, a.ID);
  // The blank inside the name is removed by the create check.
  EXPECT_EQ(stored.Name, "edge01");
  EXPECT_EQ(stored.MemoryUsage, 50);
  EXPECT_EQ(stored.DiskRatio, 40);
  EXPECT_EQ(stored.DiskPath, "/home/cache");
  EXPECT_EQ(stored.CreatedAt, kT0);

  // Only the given members are written: an empty private list stays as stored.
  auto written = nodes_->Update(bg_, cmd::UpdateNodeCmd{.ID = a.ID, .MemoryUsage = 0, .DiskUsage = 70, .Name = "edge02"});
  // The result holds what was written, not the stored row, which is why the row is read again
  // below.
  EXPECT_EQ(written.ID, 0);
  stored = nodes_->Get(bg_, a.ID);
  EXPECT_EQ(stored.Name, "edge02");
  EXPECT_EQ(stored.PrivateIP, "10.0.0.1");
  // The 0 in the command counts as not given, so the 50 from creation stays.
  EXPECT_EQ(stored.MemoryUsage, 50);
  EXPECT_EQ(stored.DiskRatio, 70);
  // Add moved the clock one second after creating the node, and the update ran then.
  EXPECT_EQ(stored.UpdatedAt, kT0 + 1);

  // The repository's second check refuses items that only the first blank removal made equal.
  cmd::CreateNodeCmd twice{.Name = "dup", .PublicIP = "198.51.100.9, 198.51.100.9", .RegionID = 7, .SyncMethod = 1};
  twice.Validate();
  EXPECT_EQ(Thrown([&] { nodes_->Create(bg_, twice); }), "ErrorPublicIPDuplicate");
  // The refused create left no row behind.
  EXPECT_EQ(nodes_->GetByName(bg_, "dup").ID, 0);

  // In another region and with sync method 2, so region 7 and the auto sync list should both hold
  // only the first node.
  auto b = Add("b", "198.51.100.3", "", 8, 2);
  EXPECT_EQ(nodes_->GetByRegionID(bg_, 7).size(), 1u);
  EXPECT_EQ(nodes_->GetByRegionIDs(bg_, {7, 8}).size(), 2u);
  EXPECT_EQ(nodes_->GetByRegionIDs(bg_, {}).size(), 0u);
  ASSERT_EQ(nodes_->GetAutoSync(bg_).size(), 1u);
  EXPECT_EQ(nodes_->GetAutoSync(bg_)[0].ID, a.ID);

  EXPECT_EQ(Thrown([&] { nodes_->Delete(bg_, 0); }), "ErrorIDRequired");
  EXPECT_EQ(Thrown([&] { nodes_->Delete(bg_, cmd::kBadID); }), "ErrorIDIllegal");
  // Deleting an id that no node has is not an error.
  EXPECT_EQ(Thrown([&] { nodes_->Delete(bg_, 42); }), "");
  nodes_->Delete(bg_, b.ID);
  EXPECT_EQ(nodes_->Get(bg_, b.ID).ID, 0);
  EXPECT_EQ(nodes_->GetUnscopedNodeListByIDs(bg_, {a.ID, b.ID}).size(), 2u);
  EXPECT_TRUE(nodes_->GetUnscopedNodeListByIDs(bg_, {}).empty());
}

// The nodes are created at kT0, kT0 + 1 and kT0 + 2. The keyword "a_" needs some character after
// an "a": alpha and alpha_2 have one, beta ends in its only "a", so two match.
TEST_P(NodeStore, QueryFiltersPagesAndOrders) {
  auto n1 = Add("alpha", "198.51.100.1");
  auto n2 = Add("beta", "198.51.100.2", "", 8);
  auto n3 = Add("alpha_2", "198.51.100.3");
  auto ids = [](const ListResult<entity::Node>& r) {
    std::vector<int64_t> out;
    for (const auto& n : r.list) out.push_back(n.ID);
    return out;
  };
  auto query = [&](cmd::NodePageFilter f) { return nodes_->Query(bg_, cmd::QueryNodeCmd{.PageFilter = f}); };

  // No sort: newest first whatever the order says.
  EXPECT_EQ(ids(query({.Order = "asc"})), (std::vector<int64_t>{n3.ID, n2.ID, n1.ID}));
  // A sort without an order runs ascending.
  EXPECT_EQ(ids(query({.Sort = "name"})), (std::vector<int64_t>{n1.ID, n3.ID, n2.ID}));
  // Ascending by creation the rows are n1, n2, n3; skipping one and taking one leaves n2, while
  // the total still counts all three.
  auto page = query({.Offset = 1, .Limit = 1, .Sort = "created_at", .Order = "asc"});
  EXPECT_EQ(ids(page), (std::vector<int64_t>{n2.ID}));
  EXPECT_EQ(page.total, 3);
  // Limit 0 means no limit, not an empty page.
  EXPECT_EQ(query({.Limit = 0}).list.size(), 3u);
  EXPECT_EQ(query({.RegionId = 8}).total, 1);
  // The keyword's own "_" stays a wildcard.
  EXPECT_EQ(query({.Keyword = "a_"}).total, 2);
  // Both bounds are inclusive: only the second node was created at exactly kT0 + 1.
  EXPECT_EQ(query({.CreatedFrom = kT0 + 1, .CreatedTo = kT0 + 1}).total, 1);
  EXPECT_EQ(Thrown([&] { query({.Limit = 501}); }), "ErrorLimitIllegal");

  auto narrow = nodes_->Query(bg_, cmd::QueryNodeCmd{.Select = {"id", "name"}, .IDs = {n2.ID}});
  ASSERT_EQ(narrow.list.size(), 1u);
  EXPECT_EQ(narrow.list[0].Name, "beta");
  // A column left out of Select reads as empty, although the row has an address.
  EXPECT_EQ(narrow.list[0].PublicIP, "");
}

TEST_P(NodeStore, QueryIPMatchesWholeItems) {
  auto a = Add("a", "198.51.100.1", "10.0.0.1,10.0.0.2");
  Add("b", "198.51.100.2", "10.0.0.20");
  auto c = Add("c", "2001:db8::1");
  EXPECT_EQ(nodes_->QueryIP(bg_, "10.0.0.2").ID, a.ID);
  EXPECT_EQ(nodes_->QueryIP(bg_, "10.0.0.3").ID, 0);
  // Another spelling of the same IPv6 address still finds the node.
  EXPECT_EQ(nodes_->QueryIP(bg_, "2001:DB8:0::1").ID, c.ID);
  // Node c has an empty private list, which an empty address must not match.
  EXPECT_EQ(nodes_->QueryIP(bg_, "").ID, 0);
  // A node that holds the address itself does not hide a later holder.
  auto d = Add("d", "198.51.100.4", "10.0.0.2");
  EXPECT_EQ(nodes_->QueryIP(bg_, "10.0.0.2", a.ID).ID, d.ID);
  // The only holder is the excluded node itself.
  EXPECT_EQ(nodes_->QueryIP(bg_, "198.51.100.4", d.ID).ID, 0);
}

TEST_P(NodeStore, TelemetryOnlyFromTheNodesOwnAddresses) {
  auto a = Add("a", "198.51.100.1", "10.0.0.1");
  cmd::ReportNodeCmd report{.Id = a.ID, .CpuUsage = 10, .AtsIsRunning = true};

  // An address from the private list counts as the node's own, just like a public one.
  EXPECT_EQ(Thrown([&] { nodes_->Report(bg_, report, "10.0.0.1"); }), "");
  EXPECT_EQ(Thrown([&] { nodes_->Heartbeat(bg_, {.Id = a.ID}, "198.51.100.1"); }), "");
  auto t = nodes_->GetAtsInfo(a.ID);
  // The upload time comes from the repository's clock, which stands still between the post and
  // this check.
  EXPECT_EQ(t.Report.UploadTime, clock_.NowUnix());
  EXPECT_EQ(t.Heartbeat.UploadTime, clock_.NowUnix());

  struct Case {
    int64_t id;
    const char* caller;
  } refused[] = {
      {0, "198.51.100.1"},          // no id
      {1234567890123456789, "198.51.100.1"},  // no such node
      {a.ID, "198.51.100.7"},       // someone else's address
      {a.ID, ""},
      {a.ID, "198.51.100.1:8080"},
  };
  // Both kinds of post must refuse each pair with the same error.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.caller);
    cmd::ReportNodeCmd r = report;
    r.Id = c.id;
    EXPECT_EQ(Thrown([&] { nodes_->Report(bg_, r, c.caller); }), "ErrorReportParam");
    EXPECT_EQ(Thrown([&] { nodes_->Heartbeat(bg_, {.Id = c.id}, c.caller); }), "ErrorReportParam");
  }
  // A refused report is not stored under the unknown id either.
  EXPECT_EQ(nodes_->GetAtsInfo(1234567890123456789).Report.Id, 0);

  // A deleted node takes its telemetry with it and cannot post any more.
  nodes_->Delete(bg_, a.ID);
  EXPECT_EQ(nodes_->GetAtsInfo(a.ID).Report.Id, 0);
  EXPECT_EQ(Thrown([&] { nodes_->Report(bg_, report, "10.0.0.1"); }), "ErrorReportParam");
}

TEST_P(NodeStore, OnlineStateFromReportAndHeartbeatAges) {
  auto a = Add("a", "198.51.100.1");
  const int64_t report_limit = 60, heartbeat_limit = 30;
  // Reads the telemetry and the clock anew on each call, so it follows every change made in the
  // loop below.
  auto state = [&] { return entity::OnlineState(nodes_->GetAtsInfo(a.ID), report_limit, heartbeat_limit, clock_.NowUnix()); };

  // Heartbeats without a report: both records read empty.
  nodes_->Heartbeat(bg_, {.Id = a.ID}, "198.51.100.1");
  // The heartbeat was accepted but stays hidden until a report is stored.
  EXPECT_EQ(nodes_->GetAtsInfo(a.ID).Heartbeat.UploadTime, 0);
  EXPECT_EQ(state(), entity::kIsException);

  // Ages are in seconds. A node that reports itself as not running is offline even with fresh
  // records; a running one is an exception once either age passes its limit, as 31 does against
  // 30.
  struct Case {
    bool running;
    int64_t report_age, heartbeat_age;
    int32_t want;
  } cases[] = {
      {false, 5, 5, entity::kIsOffline},
      {true, 5, 5, entity::kIsOnline},
      {true, 5, 31, entity::kIsException},
      {true, 5, 30, entity::kIsOnline},  // the limits are strict
      {true, 60, 5, entity::kIsOnline},
      {true, 61, 5, entity::kIsException},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.report_age) + "/" + std::to_string(c.heartbeat_age));
    // Ages are made by setting the clock back before each post and restoring it afterwards. For
    // 5/31 the report is stamped now - 5 s and the heartbeat now - 31 s; each round replaces the
    // records of the one before.
    const int64_t now = clock_.NowUnixMilli();
    clock_.Set(now - c.report_age * 1000);
    nodes_->Report(bg_, {.Id = a.ID, .AtsIsRunning = c.running}, "198.51.100.1");
    clock_.Set(now - c.heartbeat_age * 1000);
    nodes_->Heartbeat(bg_, {.Id = a.ID}, "198.51.100.1");
    clock_.Set(now);
    EXPECT_EQ(state(), c.want);
  }
}

// The engine name becomes the test suffix, which GoogleTest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, NodeStore, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::repo
