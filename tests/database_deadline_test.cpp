// The request deadline bounds the database work done for a request, and long id lists are
// answered alike on every engine.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/biz/pobj/user.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using data::Where;
using std::chrono::milliseconds;
using support::ExpectOutcome;
using support::Ok;

// The service on `db` with a request deadline of 1 s on both listeners.
void UseOneSecondDeadline(support::App& app, const data::DBConfig& db) {
  support::ConfigParams p;
  p.admin_port = app.AdminPort();
  p.user_port = app.UserPort();
  p.db_yaml = support::DbYaml(db);
  std::string yaml = support::BaseConfig(p);
  for (auto at = yaml.find("timeout: 5s"); at != std::string::npos; at = yaml.find("timeout: 5s", at))
    yaml.replace(at, 11, "timeout: 1s");
  app.svc().WriteFile("configs/config.yaml", yaml);
}

TEST(DatabaseDeadline, LockedSqliteFileIsAnsweredAtTheDeadline) {
  data::testing::TempDatabase db("sqlite");
  support::App app({}, db.config());
  UseOneSecondDeadline(app, db.config());
  ASSERT_TRUE(app.Start());
  support::Client admin = app.AdminSession();
  const json::object update{{"key", "currency"}, {"value", R"({"coin":1})"}};

  // Another process-like handle takes the write lock for 3 s.
  auto other = app.OpenDb();
  std::promise<void> locked;
  auto holder = std::async(std::launch::async, [&] {
    other->ExecTx(Context::Background(), [&](const Context&) {
      locked.set_value();
      std::this_thread::sleep_for(std::chrono::seconds(3));
    });
  });
  locked.get_future().wait();
  auto t0 = std::chrono::steady_clock::now();
  auto reply = admin.Post("/api/v1/system/update", update);
  auto took = std::chrono::steady_clock::now() - t0;
  ExpectOutcome(reply, 6500, "context deadline exceeded");
  EXPECT_LT(took, milliseconds(2000)) << "answered only when the lock went away";
  holder.get();
  Ok(admin.Post("/api/v1/system/update", update));
  EXPECT_EQ(app.Stop(), 0) << app.Output();
}

class LongIdList : public support::EngineTest {};

TEST_P(LongIdList, CustomerDeletesLoginRecordsByOneHundredThousandIds) {
  support::App app({}, db().config());
  ASSERT_TRUE(app.Start());
  support::Client admin = app.AdminSession();
  Ok(admin.Post("/api/v1/user/create", {{"name", "bulk"}, {"password", "bulk-pass-1"}, {"role", 2}, {"email", "bulk@example.test"}}));
  support::Client bulk = app.CustomerSession("bulk", "bulk-pass-1");

  auto data = app.OpenDb();
  auto rows = data->DB(Context::Background());
  auto customer = rows.First<pobj::User>(Where("f_name = ? AND f_role = ?", "bulk", 2));
  ASSERT_TRUE(customer);
  auto own = rows.Find<pobj::LoginLog>(Where("f_user_id = ?", customer->ID));
  auto others = rows.Find<pobj::LoginLog>(Where("f_user_id <> ?", customer->ID));
  ASSERT_EQ(own.size(), 1u);
  ASSERT_FALSE(others.empty());

  // The customer's own record and another account's, among 100,000 ids.
  json::array ids;
  ids.reserve(100'000);
  ids.emplace_back(std::to_string(own[0].ID));
  ids.emplace_back(std::to_string(others[0].ID));
  for (int64_t i = 1; ids.size() < 100'000; ++i) ids.emplace_back(std::to_string(7'000'000'000'000 + i));
  Ok(bulk.Post("/api/v1/user/login/log/delete", {{"ids", ids}}));
  EXPECT_EQ(rows.Count<pobj::LoginLog>(Where("f_id = ?", own[0].ID)), 0);
  EXPECT_EQ(rows.Count<pobj::LoginLog>(Where("f_id = ?", others[0].ID)), 1) << "another account's record";
  EXPECT_EQ(app.Stop(), 0) << app.Output();
}

QV_ENGINE_SUITE(LongIdList);

}  // namespace
}  // namespace qv
