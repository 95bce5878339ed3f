// One service instance per database: a second one refuses to start, and a database restored from a
// backup taken mid-stream is brought back to the nodes by resyncing every node.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "internal/model/pobj/site.h"
#include "support/broker_app.h"

namespace qv::broker_test {
namespace {

namespace json = boost::json;

namespace fs = std::filesystem;

class Instances : public support::EngineTest {};

TEST_P(Instances, ASecondInstanceOnTheDatabaseIsRefused) {
  support::App first({}, db().config());
  ASSERT_TRUE(first.Start());
  // Its own directory and ports, the same database.
  support::App second({}, db().config());
  EXPECT_FALSE(second.Start());
  const auto status = second.svc().WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string out = second.Output();
  EXPECT_NE(out.find("another service instance uses the database"), std::string::npos) << out;
  // Refused before it listened, migrated or reached the broker.
  for (const char* step : {"[HTTP] server listening", "数据库迁移中", "rabbitmq"})
    EXPECT_EQ(out.find(step), std::string::npos) << step << "\n" << out;
  Ok(first.AdminSession().Get("/api/v1/user/query"));

  // The lock ends with its process, also when it is killed.
  first.svc().Signal(SIGKILL);
  ASSERT_EQ(first.svc().WaitExit(), 128 + SIGKILL);
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.Stop(), 0) << second.Output();
}

QV_ENGINE_SUITE(Instances);

// ---- restoring a backup

constexpr int64_t kRegion = 8601, kNodeA = 8701, kNodeB = 8702;

// What a node holds after the messages it got: the sites and their parts (the members of "data").
using NodeState = std::map<std::string, json::object>;

std::string IdText(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

// Replays a node's messages from its last "DumpSite" on.
NodeState Replay(const std::vector<json::object>& got) {
  NodeState held;
  for (const auto& m : got) {
    const std::string in(m.at("instruct").as_string());
    const auto& d = m.at("data");
    if (in == "DumpSite") {
      held.clear();
    } else if (in == "AddSite") {
      held[IdText(d.at("data").at("id"))] = d.at("data").as_object();
    } else if (in == "UpdateSite") {
      held[IdText(d.at("id"))] = d.at("data").as_object();
    } else if (in == "PatchSite") {
      auto& parts = held[IdText(d.at("id"))];
      for (const auto& [k, v] : d.at("data").as_object()) parts[k] = v;
    } else if (in == "RemoveSite") {
      held.erase(IdText(d.at("id")));
    }
  }
  return held;
}

std::string ErrorPage(const json::object& parts) {
  const auto* p = parts.if_contains("err_page_config");
  return p && p->is_object() && p->as_object().contains("err_code_500") ? std::string(p->at("err_code_500").as_string()) : "";
}

class Restore : public support::BrokerAppTest {
 protected:
  Restore() : BrokerAppTest("restore", /*proxied=*/false) {}

  void SetUp() override {
    support::BrokerAppTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    for (int64_t n : {kNodeA, kNodeB}) queues_.push_back(ListenNode(n));
    got_.resize(queues_.size());
  }

  void StartOn(const data::DBConfig& db) {
    app_ = std::make_unique<support::App>(params_, db);
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  // Whatever reached the node queues until nothing came for `quiet`.
  void Drain(std::chrono::milliseconds quiet = 1s) {
    for (bool any = true; any;) {
      any = false;
      for (size_t i = 0; i < queues_.size(); ++i)
        while (auto m = mq_->Get(queues_[i], quiet)) {
          got_[i].push_back(json::parse(*m).as_object());
          any = true;
        }
    }
  }
  // The live sites of the region and their stored error pages.
  std::map<std::string, std::string> Stored(data::Data& d) {
    std::map<std::string, std::string> out;
    for (const auto& s : d.DB(Context::Background()).Find<pobj::Site>(Where("f_region_id = ?", kRegion))) {
      const auto page = s.CustomPage.empty() ? json::value() : json::parse(s.CustomPage);
      const auto* p = page.is_object() ? page.as_object().if_contains("err_code_500") : nullptr;
      out[std::to_string(s.ID)] = p && p->is_string() ? std::string(p->as_string()) : "";
    }
    return out;
  }
  // The node's sites with their pages, a page shown only where the database stores one of its own
  // (a site without keeps the nodes' default page).
  static std::map<std::string, std::string> Pages(const NodeState& held, const std::map<std::string, std::string>& stored) {
    std::map<std::string, std::string> out;
    for (const auto& [id, parts] : held) {
      auto it = stored.find(id);
      out[id] = it != stored.end() && it->second.empty() ? "" : ErrorPage(parts);
    }
    return out;
  }

  // A copy of the database as it is now, taken beside the running service; returns its config.
  data::DBConfig Backup() {
    const auto& c = db().config();
    if (engine() == "sqlite") {
      copy_path_ = c.DbName + ".backup";
      sqlite3* raw = nullptr;
      EXPECT_EQ(sqlite3_open(c.DbName.c_str(), &raw), SQLITE_OK);
      char* err = nullptr;
      EXPECT_EQ(sqlite3_exec(raw, fmt::format("VACUUM INTO '{}'", copy_path_).c_str(), nullptr, nullptr, &err), SQLITE_OK)
          << (err ? err : "");
      sqlite3_free(err);
      sqlite3_close(raw);
      return c;
    }
    copy_ = std::make_unique<data::testing::TempDatabase>(engine());
    const auto& to = copy_->config();
    std::string cmd;
    if (engine() == "postgres")
      cmd = fmt::format("pg_dump -h '{0}' -p {1} -U '{2}' -d '{3}' | psql -q -h '{0}' -p {1} -U '{2}' -d '{4}'", c.Host,
                        c.Port, c.User, c.DbName, to.DbName);
    else
      cmd = fmt::format("mariadb-dump --single-transaction -h '{0}' -P {1} -u '{2}' -p'{3}' '{4}' | mariadb -h '{0}' -P {1} "
                        "-u '{2}' -p'{3}' '{5}'",
                        c.Host, c.Port, c.User, c.Password, c.DbName, to.DbName);
    EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
    return to;
  }
  // Puts the copy in the database's place (the service is stopped); returns the config to start on.
  data::DBConfig Restored(const data::DBConfig& copy) {
    if (engine() != "sqlite") return copy;  // restored into a database of its own
    const auto& c = db().config();
    for (const char* side : {"-wal", "-shm"}) fs::remove(c.DbName + side);
    fs::rename(copy_path_, c.DbName);
    return c;
  }

  std::vector<std::string> queues_;
  std::vector<std::vector<json::object>> got_;
  std::string copy_path_;
  std::unique_ptr<data::testing::TempDatabase> copy_;
};

TEST_P(Restore, ResyncingEveryNodeBringsARestoredBackupToTheNodes) {
  StartOn(db().config());
  support::AddRegion(*db_, kRegion, "eastrestore.region.example", {kNodeA, kNodeB});
  support::SetUpSiteSales(admin_);
  const std::string plan = support::CreateFreePlan(admin_);
  support::CreateCustomer(admin_);
  auto alice = app_->CustomerSession(support::kCustomer, support::kCustomerPassword);

  // A stream of creations, changes and deletions; the copy is taken in its middle.
  std::vector<std::string> live;
  int n = 0;
  auto step = [&] {
    const int i = n++;
    auto r = support::Read(alice.Post("/api/v1/site/create", {{"domain", fmt::format("s{}-site.com", i)}, {"plan_type", 3}, {"plan_id", plan}}));
    if (r.code == support::kSuccess) live.push_back(IdText(r.data.at("id")));
    if (live.empty()) return;
    alice.Post("/api/v1/site/error_page/update", {{"id", live[static_cast<size_t>(i) % live.size()]},
                                                   {"err_code_500", fmt::format("<p>::HTTP_ERROR_500S_BOX::{}</p>", i)}});
    if (i % 3 == 2) {
      alice.Post("/api/v1/site/delete", {{"id", live.front()}});
      live.erase(live.begin());
    }
  };
  std::thread background([&] {
    for (int i = 0; i < 12; ++i) step();
  });
  std::this_thread::sleep_for(300ms);
  const data::DBConfig copy = Backup();
  background.join();
  for (int i = 0; i < 12; ++i) step();
  Drain();
  const NodeState before = Replay(got_[0]);
  ASSERT_TRUE(app_->Stop().has_value());

  // The operator's steps: stop, restore, start, sync every node.
  const data::DBConfig restored = Restored(copy);
  StartOn(restored);
  const auto in_copy = Stored(*db_);
  // The nodes hold sites the copy lacks, with pages it never had.
  EXPECT_NE(Pages(before, in_copy), in_copy);
  Drain(2s);  // what the start's repair sends
  Ok(admin_.Post("/api/v1/node/resync", {{"id", json::array{std::to_string(kNodeA), std::to_string(kNodeB)}}}));
  Drain(2s);

  const auto stored = Stored(*db_);
  EXPECT_EQ(stored, in_copy);
  for (size_t q = 0; q < queues_.size(); ++q) {
    bool dumped = false;
    for (const auto& m : got_[q]) dumped = dumped || m.at("instruct") == "DumpSite";
    EXPECT_TRUE(dumped) << queues_[q];
    EXPECT_EQ(Pages(Replay(got_[q]), stored), stored) << queues_[q];
  }
}

QV_ENGINE_SUITE(Restore);

}  // namespace
}  // namespace qv::broker_test
