// Runs on every engine: SQLite always, PostgreSQL and MariaDB when their test servers are set.
// Designated initializers name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/all.h"
#include "internal/constant/errors.h"
#include "internal/data/db/data.h"
#include "internal/data/db/engine_testing.h"
#include "internal/data/db/migrate.h"
#include "internal/data/db/paging.h"
#include "internal/seed/seed.h"
#include "internal/seed/testing.h"
#include "pkg/errors/refusal.h"

namespace qv::data {

// Exercises the data layer end to end: records, conditions, soft deletion, paging, transactions,
// pooling, migration and seeding. A small Widget record and its table description serve as the
// sample, and the DbTest fixture migrates that table into a temporary database before each case,
// with predictable ids and a hand-driven clock so results can be compared exactly. Calls made
// through db() carry no transaction, while the callbacks given to ExecTx and CheckTx receive a
// context that does, and passing that context on is what makes nested work join. The plain TEST
// cases further down use SQLite directly or need no database, and check paging rules, connection
// text, log scrubbing and start-up.
struct Widget {
  int64_t ID = 0;
  std::string Name;
  int32_t Size = 0;
  double Weight = 0;
  bool Active = false;
  std::string Note;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;
  static const data::Table& Table();
};
// Reflection sees just the members named here, so a field added to the struct must be added to
// this list as well as to the columns in Table().
BOOST_DESCRIBE_STRUCT(Widget, (), (ID, Name, Size, Weight, Active, Note, CreatedAt, UpdatedAt, DeletedAt))

const data::Table& Widget::Table() {
  // Built once on the first call, so every caller gets the same object and may keep its address.
  // The "7" on f_size is the default that existing rows receive when the column is added later;
  // the widening test depends on it.
  static const data::Table t{
      .name = "t_widget",
      .columns = {testing::MakeColumn("f_id", ColType::BigInt, true, true, 0, ""),
                  testing::MakeColumn("f_name", ColType::Varchar, true, false, 64, ""),
                  testing::MakeColumn("f_size", ColType::Int, true, false, 0, "7"),
                  testing::MakeColumn("f_weight", ColType::Double, true, false, 0, ""),
                  testing::MakeColumn("f_active", ColType::Bool, true, false, 0, ""),
                  testing::MakeColumn("f_note", ColType::Text, false, false, 0, ""),
                  testing::MakeColumn("f_created_at", ColType::BigInt, true, false, 0, ""),
                  testing::MakeColumn("f_updated_at", ColType::BigInt, true, false, 0, ""),
                  testing::MakeColumn("f_deleted_at", ColType::BigInt, false, false, 0, "")},
      .indexes = {{"i_widget_name", {"f_name", "f_deleted_at"}, true}, {"i_widget_size", {"f_size"}, false}},
      .soft_delete = true,
      .created_at_column = "f_created_at",
      .updated_at_column = "f_updated_at",
  };
  return t;
}

// The table as an older release had it: fewer columns, no indexes.
const Table& OldWidgetTable() {
  // Picks the id, name and three time columns by position, which leaves out f_size, f_weight,
  // f_active and f_note. Inserting a column before position 8 in Widget::Table() shifts these
  // picks.
  static const Table t{.name = "t_widget",
                       .columns = {Widget::Table().columns[0], Widget::Table().columns[1], Widget::Table().columns[6],
                                   Widget::Table().columns[7], Widget::Table().columns[8]},
                       .soft_delete = true};
  return t;
}

namespace {

using ::testing::ElementsAre;
using testing::TempDatabase;

class DbTest : public testing::TempDatabaseTest {
 protected:
  // A skip or failure in the base SetUp ends just that function, so it has to be tested here
  // before tmp_ is used. The generator and clock are in place before a test inserts its first row.
  void SetUp() override {
    TempDatabaseTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    data_ = tmp_->Open();
    int64_t next = 1000;
    // The counter lives inside the lambda and is raised before it is returned, so the first
    // generated id in each test is 1001, the next 1002.
    data_->SetIdGenerator([next]() mutable { return ++next; });
    data_->SetClock(&clock_);
    // Migrate takes a list of table pointers; a span of length one over this local pointer passes
    // a single table without building a vector.
    const Table* widget = &Widget::Table();
    Migrate(*data_, std::span(&widget, 1));
  }
  // data_ was opened from tmp_, so it goes first; the other order would drop the temporary
  // database while data_ still exists.
  void TearDown() override {
    data_.reset();
    tmp_.reset();
  }
  // The background context has neither a deadline nor a transaction. Inside an ExecTx callback
  // this handle therefore works outside that transaction, which the visibility checks below rely
  // on.
  Db db() { return data_->DB(Context::Background()); }
  std::vector<std::string> Names(const std::vector<Widget>& ws) {
    std::vector<std::string> out;
    for (auto& w : ws) out.push_back(w.Name);
    return out;
  }
  // Sizes follow the argument order from 1, so {"c", "a"} stores c with size 1 and a with size 2,
  // and sorting by size gives back insertion order.
  void AddWidgets(std::initializer_list<const char*> names) {
    int size = 1;
    for (const char* n : names) {
      Widget w{.Name = n, .Size = size++};
      db().Insert(w);
    }
  }

  // Counts milliseconds, while the record's time columns hold seconds: this start reads back as
  // 1700000000, and Advance(5000) moves it to 1700000005. data_ holds a pointer to this member, so
  // it is declared first and destroyed last.
  FakeClock clock_{1700000000000};
  std::unique_ptr<Data> data_;
};

TEST_P(DbTest, RecordRoundTripAndUpdates) {
  // Quotes, a backslash and a non-ASCII character would be damaged by careless quoting or a wrong
  // connection character set, so the name has to come back byte for byte.
  Widget w{.Name = "a'b \"c\" \\ 名", .Size = 3, .Weight = 2.5, .Active = true};
  db().Insert(w);
  // Insert writes the generated id and the creation time back into the caller's record, which is
  // why w can be used for the lookup below without reading it first.
  EXPECT_EQ(w.ID, 1001);
  EXPECT_EQ(w.CreatedAt, 1700000000);
  auto got = db().Get<Widget>(w.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, w.Name);
  EXPECT_EQ(got->Size, 3);
  EXPECT_DOUBLE_EQ(got->Weight, 2.5);
  EXPECT_TRUE(got->Active);
  EXPECT_EQ(got->Note, "");  // NULL reads as empty
  EXPECT_EQ(got->DeletedAt, 0);

  clock_.Advance(5000);
  got->Name = "renamed";
  got->Size = 9;
  // Size was set to 9 in memory but is not in the field list, so the stored 3 must survive. Fields
  // are named here without the f_ prefix.
  EXPECT_EQ(db().Update(*got, {"name"}), 1);  // only the name (and the update time)
  auto after = db().Get<Widget>(w.ID);
  EXPECT_EQ(after->Name, "renamed");
  EXPECT_EQ(after->Size, 3);
  EXPECT_EQ(after->UpdatedAt, 1700000005);
  EXPECT_EQ(after->CreatedAt, 1700000000);

  after->Size = 11;
  after->CreatedAt = 1;  // never rewritten by a full update
  db().Update(*after);
  EXPECT_EQ(db().Get<Widget>(w.ID)->Size, 11);
  EXPECT_EQ(db().Get<Widget>(w.ID)->CreatedAt, 1700000000);

  // The two assignments take different paths: Raw is an expression evaluated by the engine with 4
  // bound into it, giving 11 + 4 = 15, while "n" is a plain bound value.
  EXPECT_EQ(db().UpdateWhere<Widget>(Where("f_id = ?", w.ID), {{"f_size", Raw("f_size + ?", 4)}, {"f_note", "n"}}),
            1);
  auto third = db().Get<Widget>(w.ID);
  EXPECT_EQ(third->Size, 15);
  EXPECT_EQ(third->Note, "n");
  // An id that matches no row gives an empty optional, not an exception.
  EXPECT_FALSE(db().Get<Widget>(424242));
}

TEST_P(DbTest, ConditionsBindEveryValue) {
  AddWidgets({"x", "y", "z", "50%_off"});
  // The whole vector binds to one placeholder, and an element with no matching row, such as
  // "nope", is simply absent from the result.
  EXPECT_THAT(Names(db().Find<Widget>(Where("f_name IN ?", std::vector<std::string>{"x", "z", "nope"}),
                                      {.sort = {"f_name"}, .order = "asc"})),
              ElementsAre("x", "z"));
  // An empty list must match nothing. PostgreSQL and MariaDB reject a literal IN (), so this case
  // cannot be passed to the engine as it stands.
  EXPECT_TRUE(db().Find<Widget>(Where("f_name IN ?", std::vector<std::string>{})).empty());
  // Request text stays a value: neither quotes nor LIKE wildcards change the statement.
  EXPECT_TRUE(db().Find<Widget>(Where("f_name = ?", "x' OR '1'='1")).empty());
  // Taken as wildcards, "%_" would match all four names, since each has at least one character.
  // Escaped, it is found just in "50%_off".
  EXPECT_THAT(Names(db().Find<Widget>(ContainsText(Widget::Table(), "f_name", "%_"))), ElementsAre("50%_off"));
  EXPECT_EQ(db().Find<Widget>(ContainsText(Widget::Table(), "f_name", "_")).size(), 1u);
  // Selected columns only: the others stay zero.
  auto partial = db().Find<Widget>(Where("f_name = ?", "y"), {}, {"name"});
  // y was stored with size 2, so the 0 read below shows that the column was not fetched.
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].Name, "y");
  EXPECT_EQ(partial[0].Size, 0);
  // Select fills the tuple by column position. The sizes are 1 to 4, so "greater than 1" leaves y,
  // z and 50%_off: three rows whose largest name is "z".
  auto counts = db().Select<long long, std::string>(Raw("SELECT COUNT(*), MAX(f_name) FROM t_widget WHERE f_size > ?", 1));
  EXPECT_EQ(std::get<0>(counts.at(0)), 3);
  EXPECT_EQ(std::get<1>(counts.at(0)), "z");
}

TEST_P(DbTest, SoftDeleteAndUnscoped) {
  AddWidgets({"keep", "gone"});
  clock_.Advance(1000);
  EXPECT_EQ(db().Delete<Widget>(Where("f_name = ?", "gone")), 1);
  EXPECT_EQ(db().Count<Widget>(), 1);
  EXPECT_FALSE(db().First<Widget>(Where("f_name = ?", "gone")));
  // Scoped updates skip deleted rows as reads do, so the statement succeeds but changes nothing.
  EXPECT_EQ(db().UpdateWhere<Widget>(Where("f_name = ?", "gone"), {{"f_size", 99}}), 0);
  // Unscoped lifts the deletion filter, so both rows return. The sort accepts the short name here
  // and the full column name f_name elsewhere.
  auto all = db().Unscoped().Find<Widget>({}, {.sort = {"name"}, .order = "asc"});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name, "gone");
  EXPECT_EQ(all[0].DeletedAt, 1700000001);
  // A deleted name can be used again: the unique index includes the deletion time.
  Widget again{.Name = "gone"};
  db().Insert(again);
  // An unscoped delete removes the row for good. Three rows existed, keep and two called gone, so
  // two remain even when deleted rows are counted.
  EXPECT_EQ(db().Unscoped().DeleteById<Widget>(again.ID), 1);
  EXPECT_EQ(db().Unscoped().Count<Widget>(), 2);
}

TEST_P(DbTest, ListPaging) {
  // Sizes become c=1, a=2, d=3, b=4, e=5. Once e is deleted, the total has to be 4 for every page,
  // whatever its limit and offset.
  AddWidgets({"c", "a", "d", "b", "e"});
  db().Delete<Widget>(Where("f_name = ?", "e"));
  struct Case {
    paging::QueryBase q;
    std::vector<std::string> want;
  } cases[] = {
      {{.Limit = 2, .Offset = 0, .Sort = "name", .Order = "asc"}, {"a", "b"}},
      {{.Limit = 2, .Offset = 3, .Sort = "name", .Order = "asc"}, {"d"}},
      {{.Limit = 0, .Offset = 0, .Sort = "name", .Order = "desc"}, {"d", "c", "b", "a"}},
      {{.Limit = 0, .Offset = 1, .Sort = "size", .Order = "asc"}, {"a", "d", "b"}},
      {{.Limit = 0, .Offset = 0, .Sort = "active,name", .Order = "asc"}, {"a", "b", "c", "d"}},
  };
  // A limit of 0 means no limit, yet the offset must still apply: by size the live rows are c, a,
  // d, b, and offset 1 leaves a, d, b. SQLite and MariaDB have no OFFSET without a LIMIT, so this
  // pairing needs its own case.
  for (auto& c : cases) {
    auto page = db().List<Widget>({}, PagingOf<Widget>(c.q));
    EXPECT_EQ(page.total, 4) << c.q.Sort;
    EXPECT_EQ(Names(page.list), c.want) << c.q.Sort << " " << c.q.Offset;
  }
  // Every widget here is inactive, so the first sort key ties and the name decides. The expected
  // d, c, b, a therefore shows that the direction reaches the second key too, not just the first.
  paging::QueryBase sorted{.Sort = "active,name", .Order = "desc"};
  sorted.Validate();
  sorted.Sorts();
  EXPECT_EQ(Names(db().Find<Widget>({}, PagingOf<Widget>(sorted))), (std::vector<std::string>{"d", "c", "b", "a"}));
  // Widget has no such column, so the name is refused before a statement is built from it.
  EXPECT_THROW(PagingOf<Widget>(paging::QueryBase{.Sort = "password"}), Error);
  // The keyword narrows both the list and its total: among the live names a, b, c and d just one
  // contains "a". PagingOf for a PageFilter takes the permitted sort names as an argument instead
  // of reading them off the table.
  paging::PageFilter f{.limit = 2, .sort = "size", .order = "desc", .keyword = "a"};
  auto page = db().List<Widget>(FilterOf<Widget>(&f, "f_name"), PagingOf<Widget>(&f, {"size", "name"}));
  EXPECT_EQ(page.total, 1);
  EXPECT_THAT(Names(page.list), ElementsAre("a"));
}

TEST_P(DbTest, NestedTransactions) {
  // Reads through db(), outside any transaction, so it reports what has actually been committed.
  auto names = [&] {
    std::vector<std::string> n;
    for (auto& w : db().Find<Widget>({}, {.sort = {"name"}, .order = "asc"})) n.push_back(w.Name);
    return n;
  };
  std::vector<std::string> hooks;
  auto ctx = Context::Background();

  // Join: the inner transaction is the outer one; hooks run once, after the outer commit.
  data_->ExecTx(ctx, [&](const Context& outer) {
    Widget a{.Name = "joined-outer"};
    data_->DB(outer).Insert(a);
    data_->ExecTx(outer, [&](const Context& inner) {
      Widget b{.Name = "joined-inner"};
      data_->DB(inner).Insert(b);
      // The inner hook is registered first because the inner call finishes before the outer one
      // registers its own. Hooks run in registration order, hence "inner" before "outer" below.
      data_->OnCommit(inner, [&] { hooks.push_back("inner"); });
    });
    data_->OnCommit(outer, [&] { hooks.push_back("outer"); });
    EXPECT_TRUE(hooks.empty());
    // Outside the transaction the rows are not visible yet (SQLite: the writer holds the lock).
    if (GetParam() != "sqlite") {
      EXPECT_EQ(db().Count<Widget>(), 0);
    }
  });
  EXPECT_THAT(hooks, ElementsAre("inner", "outer"));
  EXPECT_THAT(names(), ElementsAre("joined-inner", "joined-outer"));

  // An error out of the outer fn rolls back the inner statements too, and drops the hooks.
  hooks.clear();
  EXPECT_THROW(data_->ExecTx(ctx,
                             [&](const Context& outer) {
                               data_->ExecTx(outer, [&](const Context& inner) {
                                 Widget c{.Name = "rolled-back"};
                                 data_->DB(inner).Insert(c);
                                 data_->OnCommit(inner, [&] { hooks.push_back("never"); });
                               });
                               // By this point the inner ExecTx has returned normally, yet its
                               // insert and its hook must still vanish, since the commit belongs
                               // to the outer call alone.
                               throw constant::ErrorParamIllegal;
                             }),
               Error);
  EXPECT_TRUE(hooks.empty());
  EXPECT_EQ(db().Count<Widget>(Where("f_name = ?", "rolled-back")), 0);

  // An inner error the outer fn swallows commits the inner statements with the outer ones.
  data_->ExecTx(ctx, [&](const Context& outer) {
    try {
      data_->ExecTx(outer, [&](const Context& inner) {
        Widget d{.Name = "swallowed"};
        data_->DB(inner).Insert(d);
        throw constant::ErrorParamIllegal;
      });
    } catch (const Error&) {
    }
  });
  EXPECT_EQ(db().Count<Widget>(Where("f_name = ?", "swallowed")), 1);

  // Without a transaction a hook runs at once.
  data_->OnCommit(ctx, [&] { hooks.push_back("now"); });
  EXPECT_THAT(hooks, ElementsAre("now"));
  // Open equals idle when no connection is still in use, so a commit or rollback path that forgot
  // to return one would show up here.
  EXPECT_EQ(data_->Stats().open, data_->Stats().idle);  // every connection went back
}

// A check's writes are seen inside it and gone after it, its hooks never run, its errors pass.
TEST_P(DbTest, CheckTransactionsAlwaysRollBack) {
  auto ctx = Context::Background();
  std::vector<std::string> hooks;
  int64_t seen = 0;
  data_->CheckTx(ctx, [&](const Context& tx) {
    Widget w{.Name = "checked"};
    data_->DB(tx).Insert(w);
    // Copied out through the captured variable, because the row can no longer be counted once
    // CheckTx returns.
    seen = data_->DB(tx).Count<Widget>(Where("f_name = ?", "checked"));
    data_->OnCommit(tx, [&] { hooks.push_back("never"); });
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(db().Count<Widget>(Where("f_name = ?", "checked")), 0);
  EXPECT_THROW(data_->CheckTx(ctx, [&](const Context&) { throw constant::ErrorParamIllegal; }), Error);
  // A check must not start inside an open transaction, as its rollback would take the outer
  // statements with it. The expectation sits inside the callback so that the outer ExecTx still
  // ends normally.
  data_->ExecTx(ctx, [&](const Context& tx) { EXPECT_THROW(data_->CheckTx(tx, [](const Context&) {}), std::logic_error); });
  EXPECT_TRUE(hooks.empty());
  EXPECT_EQ(data_->Stats().open, data_->Stats().idle);
}

TEST_P(DbTest, FailedStatementInsideTransaction) {
  Widget first{.Name = "dup"};
  // Both live rows called dup carry a deletion time of 0, so the pair (dup, 0) repeats and the
  // unique index refuses the second insert.
  db().Insert(first);
  auto run = [&] {
    data_->ExecTx(Context::Background(), [&](const Context& tx) {
      Widget ok{.Name = "other"};
      data_->DB(tx).Insert(ok);
      try {
        Widget dup{.Name = "dup"};
        data_->DB(tx).Insert(dup);  // unique index
      } catch (const Error& e) {
        // Whatever the engine reports, callers see the same ErrorData. The callback swallows it
        // and returns normally, so ExecTx goes on to commit.
        EXPECT_EQ(e, constant::ErrorData);
      }
    });
  };
  if (GetParam() == "postgres") {
    // PostgreSQL aborted the transaction at the failed statement: its COMMIT would be a silent
    // ROLLBACK, so the commit reports the failure instead of success.
    EXPECT_THROW(run(), Error);
    EXPECT_EQ(db().Count<Widget>(Where("f_name = ?", "other")), 0);
  } else {
    // SQLite and MariaDB undo just the failed statement and keep the transaction usable, so the
    // earlier insert of "other" is committed.
    run();
    EXPECT_EQ(db().Count<Widget>(Where("f_name = ?", "other")), 1);
  }
}

TEST_P(DbTest, DeadlineBoundsStatements) {
  auto past = Context::Background().WithTimeout(std::chrono::milliseconds(0));
  // An expired deadline surfaces as PlainError, unlike the Error values used for refused requests
  // and data errors.
  EXPECT_THROW(data_->DB(past).Count<Widget>(), PlainError);
  // The callback does nothing, so the failure comes from ExecTx itself and not from a statement
  // inside it.
  EXPECT_THROW(data_->ExecTx(past, [](const Context&) {}), PlainError);
  // A transaction whose deadline passes before it commits is rolled back.
  auto soon = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  // The insert fits within the 300 ms, and the callback then sleeps 400 ms and returns without an
  // error. The refusal must therefore come when ExecTx tries to finish, and the count below
  // confirms that the row is gone.
  EXPECT_THROW(data_->ExecTx(soon,
                             [&](const Context& tx) {
                               Widget w{.Name = "late"};
                               data_->DB(tx).Insert(w);
                               std::this_thread::sleep_for(std::chrono::milliseconds(400));
                             }),
               PlainError);
  EXPECT_EQ(db().Count<Widget>(), 0);
  if (GetParam() == "sqlite") {
    // A long statement is interrupted at the deadline.
    auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(100));
    auto t0 = std::chrono::steady_clock::now();
    // The recursive query has no end condition, so it stops just when it is interrupted. The
    // five-second bound leaves wide room over the 100 ms deadline for a slow machine.
    EXPECT_THROW(data_->DB(ctx).Select<long long>(Raw(
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n")),
                 PlainError);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(db().Count<Widget>(), 0);  // the connection is usable afterwards
  }
}

TEST_P(DbTest, PoolWaitsUntilTheDeadline) {
  DBConfig cfg = tmp_->config();
  // One connection at most and none kept idle: each use has to open a connection, and a second
  // caller has to wait for the first.
  cfg.MaxOpenConns = 1;
  cfg.MaxIdleConns = 0;
  auto one = Data::Open(cfg);
  EXPECT_EQ(one->Stats().open, 0);  // no idle connection is kept
  // The callback occupies the sole connection and ignores its own context, so the query inside
  // asks for a second one. Nothing can free the first while the callback is running; the 100 ms
  // deadline is what ends the wait.
  one->ExecTx(Context::Background(), [&](const Context&) {
    auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(100));
    EXPECT_THROW(one->DB(ctx).Count<Widget>(), PlainError);
  });
  // The connection is available again after the transaction. The table exists because SetUp
  // migrated this same database.
  EXPECT_EQ(one->DB(Context::Background()).Count<Widget>(), 0);

  if (GetParam() == "sqlite") return;
  // An idle connection older than the lifetime is replaced.
  cfg.MaxIdleConns = 1;
  cfg.ConnMaxLifetime = 1;
  auto aging = Data::Open(cfg);
  // Both queries return the server's own number for the session, so equal values mean the pooled
  // connection was reused and different values mean a new one was opened.
  auto session_id = [&] {
    auto db = aging->DB(Context::Background());
    return std::get<0>(db.Select<long long>(GetParam() == "postgres" ? Raw("SELECT pg_backend_pid()")
                                                                      : Raw("SELECT CONNECTION_ID()"))
                           .at(0));
  };
  long long first = session_id();
  EXPECT_EQ(session_id(), first);
  // Outlasts the lifetime set above, so the next call must replace the idle connection. The open
  // count of 1 below shows that the old one was closed, not left beside its successor.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_NE(session_id(), first);
  EXPECT_EQ(aging->Stats().open, 1);
}

TEST_P(DbTest, SessionSettings) {
  switch (data_->dialect()) {
    case Dialect::SQLite:
      // These settings belong to the connection or the file, not to a table, so they are read back
      // through SQL to show that Open really applied them.
      EXPECT_EQ(std::get<0>(db().Select<std::string>(Raw("PRAGMA journal_mode")).at(0)), "wal");
      EXPECT_EQ(std::get<0>(db().Select<long long>(Raw("PRAGMA synchronous")).at(0)), 2) << "FULL";
      break;
    case Dialect::Postgres:
      EXPECT_EQ(std::get<0>(db().Select<std::string>(Raw("SHOW TimeZone")).at(0)), "Asia/Shanghai");
      // Server notices do not reach standard error.
      ::testing::internal::CaptureStderr();
      // Dropping a missing table makes PostgreSQL send a notice, which libpq prints to standard
      // error unless told otherwise.
      db().Exec(Raw("DROP TABLE IF EXISTS t_no_such_table"));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      break;
    case Dialect::MySQL: {
      auto r = db().Select<std::string, std::string, std::string, std::string>(
          Raw("SELECT @@session.time_zone, @@character_set_connection, @@session.sql_mode, @@session.tx_isolation"));
      EXPECT_EQ(std::get<0>(r.at(0)), "+08:00");
      EXPECT_EQ(std::get<1>(r.at(0)), "utf8mb4");
      // sql_mode is a comma-separated list and the server may add other modes, so this looks for
      // one entry instead of comparing the whole text.
      EXPECT_THAT(std::get<2>(r.at(0)), ::testing::HasSubstr("STRICT_ALL_TABLES"));
      EXPECT_EQ(std::get<3>(r.at(0)), "READ-COMMITTED");
      break;
    }
  }
}

TEST_P(DbTest, MigrationOfTheRealTablesIsIdempotent) {
  const auto& tables = pobj::MigrationOrder();
  // Pins the number of migrated tables; adding or removing one means changing this figure.
  ASSERT_EQ(tables.size(), 36u);
  auto first = Migrate(*data_, tables);
  EXPECT_FALSE(first.empty());
  // A table name cannot be bound as a parameter, so it is joined into the text. Deleting 0 rows
  // shows both that the table exists and that migration left it empty.
  for (const Table* t : tables) EXPECT_EQ(db().Unscoped().Exec(Cond::FromTrusted("DELETE FROM " + t->name, {})), 0);
  EXPECT_TRUE(Migrate(*data_, tables).empty());
  // Every index of every table exists under its own name.
  for (const Table* t : tables)
    for (const auto& ix : t->indexes)
      EXPECT_TRUE(std::find_if(first.begin(), first.end(), [&](const std::string& s) {
                    // The spaces on both sides keep a name from matching as part of a longer one:
                    // i_a must not be found inside i_ab.
                    return s.find(" " + ix.name + " ON " + t->name + " ") != std::string::npos;
                  }) != first.end())
          << ix.name;
}

TEST_P(DbTest, MigrationWidensAnOldTableKeepingItsRows) {
  // A second handle on the same temporary database, without the fixture's id generator, which is
  // why the old row brings its own id 5. The current table from SetUp has to be dropped before the
  // old shape can be created.
  auto fresh = tmp_->Open();
  Db raw = fresh->DB(Context::Background());
  raw.Exec(Raw("DROP TABLE t_widget"));
  const Table* old_t = &OldWidgetTable();
  Migrate(*fresh, std::span(&old_t, 1));
  // Written as raw SQL because the old table lacks four of the columns that a Widget record
  // describes.
  raw.Exec(Raw("INSERT INTO t_widget (f_id, f_name, f_created_at, f_updated_at, f_deleted_at) VALUES (?, ?, ?, ?, ?)",
               5, "old", 10, 10, 0));
  const Table* new_t = &Widget::Table();
  auto ddl = Migrate(*fresh, std::span(&new_t, 1));
  EXPECT_EQ(ddl.size(), 6u);  // four columns, two indexes
  auto row = fresh->DB(Context::Background()).Get<Widget>(5);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Name, "old");
  EXPECT_EQ(row->Size, 7);  // the column's default
  EXPECT_EQ(row->Weight, 0);
  // The widened table must look the same to Migrate as a freshly created one, or each start would
  // issue the statements again.
  EXPECT_TRUE(Migrate(*fresh, std::span(&new_t, 1)).empty());
}

TEST_P(DbTest, SeedingTwiceInsertsNothing) {
  Migrate(*data_, pobj::MigrationOrder());
  SeedOptions opts{.initial_admin_password = "initial pw"};
  std::vector<std::string> loaded;
  // The three loaders cover one outcome each: recharge_srv has no row, currency throws, and
  // white_list succeeds. The failing one comes before the good one, so stopping at the first error
  // would be noticed.
  opts.settings = {{"recharge_srv", [&](const std::string& v) { loaded.push_back("recharge_srv=" + v); }},
                   {"currency", [&](const std::string& v) -> void { throw std::runtime_error("bad json"); }},
                   {"white_list", [&](const std::string& v) { loaded.push_back("white_list=" + v); }}};
  pobj::System currency{.Key = "currency", .Value = "not json"};
  pobj::System white{.Key = "white_list", .Value = R"({"ips":"1.2.3.4"})"};
  db().Insert(currency);
  db().Insert(white);
  // Seed also touches existing rows: a certificate with status 1 is moved to 3, while status 2
  // stays as it was.
  pobj::SiteCert applying{.SiteID = 1, .Status = 1}, done{.SiteID = 2, .Status = 2};
  db().Insert(applying);
  db().Insert(done);

  Seed(*data_, opts);
  // A bad "currency" row does not keep "white_list" from loading; a missing row is skipped.
  EXPECT_THAT(loaded, ElementsAre(R"(white_list={"ips":"1.2.3.4"})"));
  EXPECT_EQ(db().Get<pobj::SiteCert>(applying.ID)->Status, 3);
  EXPECT_EQ(db().Get<pobj::SiteCert>(done.ID)->Status, 2);

  auto counts = [&] {
    return std::vector<int64_t>{db().Count<pobj::UserGroup>(), db().Count<pobj::User>(),
                                db().Count<pobj::CacheRule>(), db().Count<pobj::CompressRule>(),
                                db().Count<pobj::NodeDefault>()};
  };
  EXPECT_THAT(counts(), ElementsAre(1, 1, 1, 1, 1));
  auto admin = db().First<pobj::User>(Where("f_name = ?", "admin"));
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->Role, 1);
  EXPECT_EQ(admin->Status, 1);
  // The stored password is not compared as text; it has to verify against the initial one given in
  // the options.
  EXPECT_EQ(encrypt::VerifyPassword(admin->Password, "initial pw").ok, true);
  EXPECT_EQ(db().First<pobj::UserGroup>()->Name, "默认分组");
  EXPECT_EQ(db().First<pobj::UserGroup>()->Default, 1);
  EXPECT_EQ(db().First<pobj::CompressRule>()->CompressType.size(), 232u);
  auto nd = db().First<pobj::NodeDefault>();
  EXPECT_EQ(nd->DiskPath, "/home/cache");
  EXPECT_EQ(nd->MemoryUsage, 50);
  EXPECT_EQ(nd->Ratio, 50);

  // The second run finds its rows in place, so the five counts stay at one each.
  Seed(*data_, opts);
  EXPECT_THAT(counts(), ElementsAre(1, 1, 1, 1, 1));

  // A renamed administrator keeps the initial password from coming back; a customer named
  // "admin" is no administrator.
  db().UpdateWhere<pobj::User>(Where("f_id = ?", admin->ID), {{"f_name", "root"}});
  // Has the seeded administrator's name but role 2. A seed that looked for the name would be
  // misled both by this row and by the rename above; the single role 1 row shows that the role
  // decides.
  pobj::User customer{.Name = "admin", .Password = "x", .Role = 2};
  db().Insert(customer);
  Seed(*data_, opts);
  EXPECT_EQ(db().Count<pobj::User>(Where("f_role = ?", 1)), 1);
  // With the administrator deleted, the next start seeds it again.
  db().Delete<pobj::User>(Where("f_role = ?", 1));
  Seed(*data_, opts);
  // The name alone would also match the customer, so both conditions are needed to find the row
  // that was seeded again.
  EXPECT_EQ(db().Count<pobj::User>(Where("f_role = ? AND f_name = ?", 1, "admin")), 1);
}

// The engine name becomes the suffix of each test name, as in Engines/DbTest.ListPaging/sqlite, so
// it must be unique and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Engines, DbTest, ::testing::ValuesIn(testing::AllEngines()),
                         [](const auto& info) { return info.param; });

TEST(Migrate, RefusesAnIndexNameUsedByTwoTables) {
  TempDatabase tmp("sqlite");
  auto data = tmp.Open();
  Table a{.name = "t_a", .columns = {testing::MakeColumn("f_id", ColType::BigInt, false, true, 0, "")}, .indexes = {{"i_same", {"f_id"}}}};
  // The copy brings the index i_same along, so after the rename two different tables claim the
  // same index name.
  Table b = a;
  b.name = "t_b";
  std::vector<const Table*> both{&a, &b};
  EXPECT_THROW(Migrate(*data, both), std::logic_error);
  // An empty catalogue shows that the clash is found before any statement runs, so no
  // half-finished schema is left behind.
  EXPECT_TRUE(data->DB(Context::Background()).Select<std::string>(Raw("SELECT name FROM sqlite_master")).empty());
}

TEST(Migrate, TheRealTablesHaveUniqueIndexNames) {
  // SQLite and PostgreSQL keep index names in one namespace per schema, while MariaDB keeps them
  // per table, so a duplicate would fail on some engines and pass on others.
  std::set<std::string> seen;
  for (const Table* t : pobj::MigrationOrder())
    for (const auto& ix : t->indexes) EXPECT_TRUE(seen.insert(ix.name).second) << ix.name << " in " << t->name;
}

TEST(Paging, Checks) {
  using paging::PageFilter;
  // The limit is accepted up to and including 500. The order is case-sensitive, so DESC is
  // refused, and a sort must equal a permitted name exactly, which shuts out both the f_ prefix
  // and a trailing direction.
  struct Case {
    PageFilter f;
    const Error* want;  // null: passes
  } cases[] = {
      {{}, nullptr},
      {{.limit = 500}, nullptr},
      {{.limit = 501}, &constant::ErrorLimitIllegal},
      {{.limit = -1}, &constant::ErrorLimitIllegal},
      {{.offset = -1}, &constant::ErrorOffset},
      {{.order = "DESC"}, &constant::ErrorOrderIllegal},
      {{.order = "asc"}, nullptr},
      {{.sort = "created_at"}, nullptr},
      {{.sort = "f_created_at"}, &constant::ErrorSortIllegal},
      {{.sort = "created_at desc"}, &constant::ErrorSortIllegal},
  };
  for (auto& c : cases) {
    try {
      paging::CheckPageFilter(&c.f, {"created_at", "domain"});
      // Reached when nothing was thrown, so a case that expected a refusal fails here instead of
      // passing unnoticed.
      EXPECT_EQ(c.want, nullptr) << c.f.sort << c.f.order << c.f.limit;
    } catch (const Error& e) {
      // Has to stop the test on failure, because the next line dereferences the pointer.
      ASSERT_NE(c.want, nullptr) << e.message();
      EXPECT_EQ(e, *c.want);
    }
  }
  // A request without a filter passes, even when no sort name is permitted.
  paging::CheckPageFilter(nullptr, {});
}

TEST(Paging, QueryBase) {
  // An empty query becomes created_at, desc. In the explicit list created_at gains its f_ prefix
  // while name stays as given. The refused cases leave sort and order blank because the throw
  // comes before they are compared.
  struct Case {
    paging::QueryBase in;
    std::string sort, order;
    const Error* want;
  } cases[] = {
      {{}, "created_at", "desc", nullptr},
      {{.Sort = "name,created_at", .Order = "asc"}, "name,f_created_at", "asc", nullptr},
      {{.Order = "DESC"}, "", "", &constant::ErrorOrderIllegal},
      {{.Sort = "name desc"}, "", "", &constant::ErrorSortIllegal},
      {{.Sort = "name)"}, "", "", &constant::ErrorSortIllegal},
      {{.Sort = "name'"}, "", "", &constant::ErrorSortIllegal},
      {{.Sort = "a,,b"}, "", "", &constant::ErrorSortIllegal},
      {{.Limit = -1}, "", "", &constant::ErrorLimitIllegal},
      {{.Offset = -5}, "", "", &constant::ErrorOffset},
  };
  for (auto& c : cases) {
    // Validate and Sorts change the query in place, so they work on a copy and the failure message
    // can still show the original input.
    auto q = c.in;
    try {
      q.Validate();
      q.Sorts();
      EXPECT_EQ(c.want, nullptr) << c.in.Sort;
      EXPECT_EQ(q.Sort, c.sort);
      EXPECT_EQ(q.Order, c.order);
    } catch (const Error& e) {
      ASSERT_NE(c.want, nullptr) << e.message();
      EXPECT_EQ(e, *c.want);
    }
  }
}

// The sort whitelists the account lists had by hand, now read off each record's columns.
TEST(Paging, SortWhitelistIsTheRecordsColumns) {
  struct Case {
    const Table& table;
    std::vector<std::string_view> sortable;
  };
  const Case cases[] = {
      {pobj::User::Table(),
       {"id", "name", "status", "role", "email", "user_group_id", "user_group_name", "ip_register", "ip_login_local",
        "ip_login", "login_last_at", "created_at", "updated_at"}},
      {pobj::LoginLog::Table(),
       {"id", "ip_local", "ip", "device", "os", "browser", "user_id", "created_at", "updated_at"}},
      {pobj::UserOperationLog::Table(),
       {"id", "user_id", "category", "operation_user_id", "describe", "created_at", "updated_at"}},
      {pobj::UserGroup::Table(), {"id", "name", "describe", "user_num", "default", "created_at", "updated_at"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> got;
    // Dropping the first two characters removes the f_ prefix. The results keep column order and
    // are compared as a whole, so adding or moving a column in one of these records can require a
    // change in the lists above.
    for (const auto& col : c.table.columns)
      if (Sortable(c.table, std::string_view(col.name).substr(2))) got.push_back(std::string_view(col.name).substr(2));
    EXPECT_EQ(got, c.sortable) << c.table.name;
  }

  const Table& user = pobj::User::Table();
  struct Sort {
    std::string_view text;
    bool ok;
  };
  const Sort sorts[] = {
      {"", true},          {"name", true},       {"name,created_at", true}, {"password", false},
      {"deleted_at", false}, {"f_name", false},  {"name,", false},          {",name", false},
      {"nope", false},     {"name,password", false},
  };
  // Refusal yields an empty string when the call passes and the error's name otherwise. One bad
  // entry spoils the whole list: "name,password" is refused although name alone is fine.
  for (const auto& s : sorts) EXPECT_EQ(Refusal([&] { CheckSort(user, s.text); }), s.ok ? "" : "ErrorSortIllegal") << s.text;
  for (const char* hidden : {"password", "f_password", "f_deleted_at"})
    EXPECT_EQ(Refusal([&] { PagingOf<pobj::User>(paging::QueryBase{.Sort = hidden}); }), "ErrorSortIllegal") << hidden;
  // PagingOf takes f_created_at because QueryBase::Sorts produces that form, while CheckSort above
  // refuses prefixed names. The prefix opens no way round the hidden columns, as the loop before
  // this shows.
  EXPECT_EQ(PagingOf<pobj::User>(paging::QueryBase{.Sort = "name,f_created_at"}).sort,
            (std::vector<std::string>{"f_name", "f_created_at"}));

  // The key and secret columns get just a name and a type here, so they must be refused without
  // the table saying anything special about them.
  const Table secrets{.name = "t_secrets",
                      .columns = {testing::MakeColumn("f_id", ColType::BigInt), testing::MakeColumn("f_private_key", ColType::Text),
                                  testing::MakeColumn("f_user_private_key", ColType::Text),
                                  testing::MakeColumn("f_app_secret", ColType::Text)}};
  EXPECT_TRUE(Sortable(secrets, "id"));
  for (const char* f : {"private_key", "user_private_key", "app_secret"}) EXPECT_FALSE(Sortable(secrets, f)) << f;
}

// offset comes before limit, the reverse of the order in which ListQuery returns them, so reading
// the members by position would swap the two values.
struct ListThingsRequest {
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
  std::string keyword;
};
BOOST_DESCRIBE_STRUCT(ListThingsRequest, (), (offset, limit, sort, order, keyword))
struct GetThingRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(GetThingRequest, (), (id))

TEST(Paging, ListRequestReader) {
  // The 3 fills offset and the 20 fills limit; using two different numbers makes a swap visible.
  auto [limit, offset, sort, order] = paging::ListQuery(ListThingsRequest{3, 20, "name", "asc", "k"});
  EXPECT_EQ(limit, 20);
  EXPECT_EQ(offset, 3);
  EXPECT_EQ(sort, "name");
  EXPECT_EQ(order, "asc");
  // A request without paging members, and even a plain int, gives zeros and empty strings, so
  // generic code can call the reader on any of these without a special case.
  EXPECT_EQ(paging::ListQuery(GetThingRequest{"7"}), std::make_tuple(int64_t{0}, int64_t{0}, std::string(), std::string()));
  EXPECT_EQ(paging::ListQuery(42), std::make_tuple(int64_t{0}, int64_t{0}, std::string(), std::string()));
}

TEST(Config, PostgresConnectionString) {
  // The password holds a space, a quote and a backslash. Quoting the value keeps the space from
  // ending it, and the quote and the backslash each gain a backslash in front.
  DBConfig c{.Host = "db.local", .Port = 5432, .User = "me", .Password = "p w'\\x", .DbName = "q"};
  EXPECT_EQ(PostgresConnString(c),
            "host='db.local' port='5432' user='me' dbname='q' password='p w\\'\\\\x' connect_timeout='10' "
            "keepalives='1' keepalives_idle='30' keepalives_interval='10' keepalives_count='3' "
            "tcp_user_timeout='30000' options='-c TimeZone=Asia/Shanghai'");
}

TEST(Config, UnknownTypeEndsStartUp) {
  // The type is matched exactly: a capital letter is enough to refuse it, and an empty type does
  // not fall back to a default.
  for (const char* type : {"Postgres", "oracle", ""}) {
    DBConfig c{.DbType = type};
    try {
      NewData(c, {}, SystemClock());
      ADD_FAILURE() << type;
    } catch (const StartFailure& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("暂不支持该类型数据库")) << type;
      // The flag tells whoever catches the failure that it has been logged, so the message need
      // not be written twice.
      EXPECT_TRUE(e.logged) << type;
    }
  }
}

}  // namespace
}  // namespace qv::data

namespace qv::data {
namespace {

TEST(Log, EngineMessagesLoseTheirValues) {
  // Values must go while names stay useful for diagnosis. Quotes alone cannot decide that: the
  // quoted index name is kept, but the quoted "12ab" becomes "?". The DETAIL line is dropped whole
  // because it repeats the key's value.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"ERROR:  duplicate key value violates unique constraint \"i_widget_name\"\nDETAIL:  Key (f_name)=(dup) "
       "already exists.",
       "ERROR:  duplicate key value violates unique constraint \"i_widget_name\""},
      {"Duplicate entry 'bob@x.org-0' for key 'i_t_user_f_email'",
       "Duplicate entry '?' for key 'i_t_user_f_email'"},
      {"invalid input syntax for type bigint: \"12ab\"", "invalid input syntax for type bigint: \"?\""},
      {"no such table: main.t_widget", "no such table: main.t_widget"},
  };
  for (auto& c : cases) EXPECT_EQ(ScrubEngineMessage(c.in), c.want);
}

}  // namespace
}  // namespace qv::data

namespace qv::data {
namespace {

TEST(Transactions, TwoDatabasesInOneContext) {
  testing::TempDatabase ta("sqlite"), tb("sqlite");
  auto a = ta.Open(), b = tb.Open();
  const Table* w = &Widget::Table();
  Migrate(*a, std::span(&w, 1));
  Migrate(*b, std::span(&w, 1));
  EXPECT_THROW(a->ExecTx(Context::Background(),
                         [&](const Context& ctx_a) {
                           // b has no transaction in ctx_a, so it opens its own instead of joining
                           // a's. The resulting ctx_ab carries both.
                           b->ExecTx(ctx_a, [&](const Context& ctx_ab) {
                             // Each handle finds its own transaction, not the innermost one.
                             EXPECT_TRUE(a->DB(ctx_ab).in_transaction());
                             // No id generator is set on these handles, so the ids are given. The
                             // same id 1 can be used twice because the rows go to separate
                             // databases.
                             Widget x{.ID = 1, .Name = "in-a"}, y{.ID = 1, .Name = "in-b"};
                             a->DB(ctx_ab).Insert(x);
                             b->DB(ctx_ab).Insert(y);
                           });
                           // Thrown after b's ExecTx has returned and committed, so it can undo
                           // just a's work. Two databases in one context are not atomic together.
                           throw constant::ErrorParamIllegal;
                         }),
               Error);
  EXPECT_EQ(a->DB(Context::Background()).Count<Widget>(), 0);
  EXPECT_EQ(b->DB(Context::Background()).Count<Widget>(), 1);  // b committed on its own
}

TEST(Startup, NewDataWritesItsLinesAndSeeds) {
  testing::TempDatabase tmp("sqlite");
  ::testing::internal::CaptureStderr();
  // Connecting, migrating and seeding all happen inside this call, so standard error is captured
  // around it alone. The cleanup function is called last, after the final use of data.
  auto [data, cleanup] = NewData(tmp.config(), {.initial_admin_password = "pw"}, SystemClock());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("begin connect pgsql \n"));
  EXPECT_THAT(err, ::testing::HasSubstr("数据库迁移中...\n"));
  // The elapsed time varies from run to run, so just its form is checked: seconds with six
  // decimals.
  EXPECT_THAT(err, ::testing::ContainsRegex("数据库迁移完成，耗时：[0-9]+\\.[0-9]{6} 秒"));
  EXPECT_EQ(data->DB(Context::Background()).Count<pobj::User>(), 1);
  cleanup();
}

}  // namespace
}  // namespace qv::data
