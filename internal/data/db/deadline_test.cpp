// Deadlines end lock waits and statements on every engine, long value lists bind on every engine,
// and work registered for the end of a transaction runs inside it.
// Designated initializers name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"
#include "pkg/errors/refusal.h"

namespace qv::data {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Steady = std::chrono::steady_clock;
using ::testing::ElementsAre;

struct Item {
  int64_t ID = 0;
  std::string Name;
  int32_t Size = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;
  static const data::Table& Table() {
    static const data::Table t{
        .name = "t_item",
        .columns = {testing::MakeColumn("f_id", ColType::BigInt, true, true),
                    testing::MakeColumn("f_name", ColType::Varchar, true, false, 64),
                    testing::MakeColumn("f_size", ColType::Int, true),
                    testing::MakeColumn("f_created_at", ColType::BigInt, true),
                    testing::MakeColumn("f_updated_at", ColType::BigInt, true),
                    testing::MakeColumn("f_deleted_at", ColType::BigInt)},
        .soft_delete = true,
        .created_at_column = "f_created_at",
        .updated_at_column = "f_updated_at",
    };
    return t;
  }
};
BOOST_DESCRIBE_STRUCT(Item, (), (ID, Name, Size, CreatedAt, UpdatedAt, DeletedAt))

constexpr const char* kDeadline = "ContextDeadlineExceeded";

class EngineTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = testing::Unavailable(GetParam()); !why.empty()) {
      if (testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<testing::TempDatabase>(GetParam());
    data_ = Open(tmp_->config());
    const Table* t = &Item::Table();
    Migrate(*data_, std::span(&t, 1));
  }
  std::unique_ptr<Data> Open(const DBConfig& cfg) {
    auto d = Data::Open(cfg);
    d->SetIdGenerator([this] { return ++next_id_; });
    return d;
  }
  Db db() { return data_->DB(Context::Background()); }
  int64_t Add(const std::string& name, int32_t size = 0) {
    Item it{.Name = name, .Size = size};
    db().Insert(it);
    return it.ID;
  }
  static Context Within(milliseconds ms) { return Context::Background().WithTimeout(ms); }
  // What fn refused with and how long it took.
  template <class F>
  static std::pair<std::string, milliseconds> Timed(F&& fn) {
    auto t0 = Steady::now();
    std::string out = Refusal(fn);
    return {out, std::chrono::duration_cast<milliseconds>(Steady::now() - t0)};
  }

  std::atomic<int64_t> next_id_{1000};
  std::unique_ptr<testing::TempDatabase> tmp_;
  std::unique_ptr<Data> data_;
};

TEST_P(EngineTest, LockWaitsEndAtTheDeadline) {
  int64_t id = Add("a");
  // Another connection writes the row and keeps its transaction open (on SQLite: the whole
  // database) until the deadline checks are done and a second more, 20 s at most: a wait that
  // outlived its deadline would last until then.
  constexpr auto kHeld = seconds(20);
  auto other = Open(tmp_->config());
  std::promise<void> locked, checked;
  auto holder = std::async(std::launch::async, [&, done = checked.get_future()] {
    other->ExecTx(Context::Background(), [&](const Context& tx) {
      other->DB(tx).UpdateWhere<Item>(Where("f_id = ?", id), {{"f_size", 1}});
      locked.set_value();
      if (done.wait_for(kHeld) == std::future_status::ready) std::this_thread::sleep_for(seconds(1));
    });
  });
  locked.get_future().wait();
  auto held_since = Steady::now();

  auto statement = [&] { data_->DB(Within(milliseconds(1000))).UpdateWhere<Item>(Where("f_id = ?", id), {{"f_size", 2}}); };
  auto transaction = [&] {
    data_->ExecTx(Within(milliseconds(1000)), [&](const Context& tx) {
      data_->DB(tx).UpdateWhere<Item>(Where("f_id = ?", id), {{"f_size", 3}});
    });
  };
  for (int round = 0; round < 2; ++round) {
    auto [refusal, took] = round == 0 ? Timed(statement) : Timed(transaction);
    EXPECT_EQ(refusal, kDeadline) << round;
    EXPECT_GE(took, milliseconds(900)) << round;
    EXPECT_LT(took, milliseconds(4000)) << round << ": the wait outlived the deadline";
  }
  ASSERT_LT(Steady::now() - held_since, kHeld) << "the lock went away before the checks above";
  checked.set_value();

  // Without a deadline the wait lasts until the lock goes away.
  db().UpdateWhere<Item>(Where("f_id = ?", id), {{"f_size", 4}});
  holder.get();
  EXPECT_EQ(db().Get<Item>(id)->Size, 4);
  EXPECT_EQ(data_->Stats().open, data_->Stats().idle) << "every connection came back";
}

TEST_P(EngineTest, LongValueListsBindOnEveryEngine) {
  std::vector<int64_t> ids;
  for (const char* n : {"a", "b", "c", "d", "e"}) ids.push_back(Add(n));
  // 100,000 ids: three live rows among unknown ids, one of them twice.
  std::vector<int64_t> many = {ids[0], ids[2], ids[4], ids[4]};
  for (int64_t i = 1; many.size() < 100'000; ++i) many.push_back(1'000'000'000 + i);
  std::vector<std::string> names = {"b", "d"};
  for (int i = 0; names.size() < 1500; ++i) names.push_back("n" + std::to_string(i));
  // A passed deadline ends the work, so the list must bind in far less than this.
  auto ctx = Within(seconds(20));
  auto rows = [&] { return data_->DB(ctx); };

  EXPECT_EQ(rows().Count<Item>(Where("f_id IN ?", many)), 3);
  EXPECT_EQ(rows().Count<Item>(Where("f_name IN ?", names)), 2);
  EXPECT_EQ(rows().Count<Item>(Where("f_id IN ? OR f_name IN ?", many, names)), 5);
  std::vector<std::string> got;
  for (const auto& it : rows().Find<Item>(Where("f_id NOT IN ?", many), {.sort = {"f_name"}, .order = "asc"}))
    got.push_back(it.Name);
  EXPECT_THAT(got, ElementsAre("b", "d"));
  auto page = rows().List<Item>(Where("f_id IN ?", many), {.offset = 1, .limit = 1, .sort = {"f_name"}, .order = "desc"});
  EXPECT_EQ(page.total, 3);
  ASSERT_EQ(page.list.size(), 1u);
  EXPECT_EQ(page.list[0].Name, "c");

  data_->ExecTx(ctx, [&](const Context& tx) {
    EXPECT_EQ(data_->DB(tx).UpdateWhere<Item>(Where("f_id IN ?", many), {{"f_size", 9}}), 3);
  });
  EXPECT_EQ(rows().Count<Item>(Where("f_size = ?", 9)), 3);
  EXPECT_EQ(rows().Delete<Item>(Where("f_id IN ?", many)), 3);
  EXPECT_EQ(rows().Count<Item>(), 2);
  // A list at the inline limit and one past it read the same rows.
  std::vector<int64_t> edge(many.begin(), many.begin() + 1000);
  EXPECT_EQ(db().Unscoped().Count<Item>(Where("f_id IN ?", edge)), 3);
  edge.push_back(ids[1]);
  EXPECT_EQ(db().Unscoped().Count<Item>(Where("f_id IN ?", edge)), 4);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::ValuesIn(testing::AllEngines()),
                         [](const auto& info) { return info.param; });

// A PostgreSQL backend that stops answering (its process stopped) cannot hold a request past its
// deadline: the connection is given up and the next statement gets a new one.
TEST(FrozenServer, StatementEndsNearTheDeadline) {
  if (auto why = testing::Unavailable("postgres"); !why.empty()) {
    if (testing::ServicesRequired()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  testing::TempDatabase tmp("postgres");
  DBConfig cfg = tmp.config();
  cfg.MaxOpenConns = 1;
  cfg.MaxIdleConns = 1;
  auto data = Data::Open(cfg);
  auto pid_of = [&] {
    return std::get<0>(data->DB(Context::Background()).Select<long long>(Raw("SELECT pg_backend_pid()")).at(0));
  };
  long long pid = pid_of();
  if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) GTEST_SKIP() << "cannot stop the server's backend process";
  // The backend resumes once the statement is answered, after 20 s at the latest: a statement that
  // waited for it would take that long.
  std::promise<void> answered;
  auto resume = std::async(std::launch::async, [&, done = answered.get_future()] {
    done.wait_for(seconds(20));
    ::kill(static_cast<pid_t>(pid), SIGCONT);
  });
  auto t0 = Steady::now();
  std::string refusal = Refusal([&] { data->DB(Context::Background().WithTimeout(milliseconds(1000))).Exec(Raw("SELECT 1")); });
  auto took = Steady::now() - t0;
  answered.set_value();
  resume.get();
  EXPECT_EQ(refusal, kDeadline);
  EXPECT_LT(took, milliseconds(4000));
  EXPECT_NE(pid_of(), pid);
  EXPECT_EQ(data->Stats().open, 1);
}

TEST(BeforeCommit, RunsOncePerKeyInsideTheTransaction) {
  testing::TempDatabase tmp("sqlite");
  auto data = tmp.Open();
  int64_t next = 0;
  data->SetIdGenerator([&] { return ++next; });
  const Table* t = &Item::Table();
  Migrate(*data, std::span(&t, 1));
  auto count = [&] { return data->DB(Context::Background()).Count<Item>(); };

  std::vector<std::vector<int64_t>> calls;
  auto record = [&](const Context& tx, const std::vector<int64_t>& items) {
    calls.push_back(items);
    Item it{.Name = "pre" + std::to_string(calls.size())};
    data->DB(tx).Insert(it);
  };
  data->ExecTx(Context::Background(), [&](const Context& tx) {
    data->BeforeCommit(tx, "k", 2, record);
    data->ExecTx(tx, [&](const Context& inner) { data->BeforeCommit(inner, "k", 1, record); });
    data->BeforeCommit(tx, "k", 2, record);
    EXPECT_TRUE(calls.empty()) << "nothing runs before the transaction's own work is done";
  });
  EXPECT_THAT(calls, ElementsAre(ElementsAre(2, 1)));
  EXPECT_EQ(count(), 1) << "its writes were committed with the transaction";

  // A throwing one rolls everything back; a rolled-back transaction runs none.
  calls.clear();
  EXPECT_EQ(Refusal([&] {
              data->ExecTx(Context::Background(), [&](const Context& tx) {
                Item it{.Name = "body"};
                data->DB(tx).Insert(it);
                data->BeforeCommit(tx, "bad", 1, [](const Context&, const std::vector<int64_t>&) {
                  throw PlainError("refused");
                });
              });
            }),
            "refused");
  EXPECT_EQ(Refusal([&] {
              data->ExecTx(Context::Background(), [&](const Context& tx) {
                data->BeforeCommit(tx, "k", 3, record);
                throw PlainError("body failed");
              });
            }),
            "body failed");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(count(), 1);

  // With no transaction open it runs at once.
  data->BeforeCommit(Context::Background(), "k", 7, record);
  EXPECT_THAT(calls, ElementsAre(ElementsAre(7)));
}

}  // namespace
}  // namespace qv::data
