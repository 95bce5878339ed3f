// Reads on a thread that must not block (an I/O thread) and the waits the handle declares.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>

#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"
#include "pkg/context/blocking.h"

namespace qv::data {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Note {
  int64_t ID = 0;
  std::string Text;
  static const data::Table& Table() {
    static const data::Table t{.name = "t_note",
                               .columns = {testing::MakeColumn("f_id", ColType::BigInt, true, true),
                                           testing::MakeColumn("f_text", ColType::Varchar, true, false, 64)}};
    return t;
  }
};
BOOST_DESCRIBE_STRUCT(Note, (), (ID, Text))

class InlineReadTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = testing::Unavailable(GetParam()); !why.empty()) {
      if (testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<testing::TempDatabase>(GetParam());
    data_ = tmp_->Open();
    const Table* note = &Note::Table();
    Migrate(*data_, std::span(&note, 1));
    Note n{.ID = 1, .Text = "one"};
    data_->DB(Context::Background()).Insert(n);
  }
  void TearDown() override {
    data_.reset();
    tmp_.reset();
  }
  Db db() { return data_->DB(Context::Background().WithTimeout(5s)); }
  bool sqlite() const { return GetParam() == "sqlite"; }

  std::unique_ptr<testing::TempDatabase> tmp_;
  std::unique_ptr<Data> data_;
};

// Tried where blocking is refused, each step either answers there or refuses (WouldBlock, marked
// in the scope) without touching the pool: SQLite reads answer on the thread's own connection;
// writes, transactions, reads past the budget and every statement to a server engine refuse.
TEST_P(InlineReadTest, ShortReadsOnlyRunWhereBlockingIsRefused) {
  const auto before = data_->Stats();
  auto refuses = [&](const char* what, const std::function<void()>& fn, Steady::duration budget = 1s) {
    NonBlockingScope scope(Steady::now() + budget);
    EXPECT_THROW(fn(), WouldBlock) << what;
    EXPECT_TRUE(scope.Refused()) << what;
  };
  if (sqlite()) {
    for (int i = 0; i < 2; ++i) {
      NonBlockingScope scope(Steady::now() + 1s);
      auto got = db().Get<Note>(1);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->Text, "one");
      EXPECT_FALSE(scope.Refused());
    }
  } else {
    refuses("read on a server engine", [&] { db().Get<Note>(1); });
  }
  refuses("insert", [&] {
    Note n{.ID = 2, .Text = "two"};
    db().Insert(n);
  });
  refuses("transaction", [&] { data_->ExecTx(Context::Background(), [](const Context&) {}); });
  // Millions of rows of a recursive count: far longer than the budget.
  const auto start = Steady::now();
  refuses(
      "slow read",
      [&] {
        db().Select<long long>(Raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000000) "
                                   "SELECT COUNT(*) FROM n"));
      },
      2ms);
  // The whole count takes many seconds; cut at its budget it ends far sooner, however loaded the machine.
  EXPECT_LT(Steady::now() - start, 3s);
  EXPECT_EQ(data_->Stats().open, before.open) << "nothing was taken from the pool";
  EXPECT_EQ(db().Count<Note>(), 1);
}

// Statements on a server engine declare their wait to the thread's hook (the worker pool grows
// behind them); SQLite reads do not.
TEST_P(InlineReadTest, ServerEngineStatementsDeclareTheirWait) {
  struct Seen {
    int opened = 0, depth = 0;
  } seen;
  SetThreadBlockingHook(
      [](void* arg, bool blocked) {
        auto* s = static_cast<Seen*>(arg);
        s->opened += blocked;
        s->depth += blocked ? 1 : -1;
      },
      &seen);
  EXPECT_EQ(db().Count<Note>(), 1);
  data_->ExecTx(Context::Background(), [&](const Context& tx) {
    Note n{.ID = 3, .Text = "three"};
    data_->DB(tx).Insert(n);
  });
  SetThreadBlockingHook(nullptr, nullptr);
  EXPECT_EQ(seen.depth, 0);
  if (sqlite())
    EXPECT_EQ(seen.opened, 0);
  else
    EXPECT_GE(seen.opened, 3);  // the count, BEGIN, the insert, COMMIT
}

INSTANTIATE_TEST_SUITE_P(Engines, InlineReadTest, ::testing::ValuesIn(testing::AllEngines()));

}  // namespace
}  // namespace qv::data
