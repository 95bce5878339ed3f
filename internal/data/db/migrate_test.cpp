// Migration runs on every engine: SQLite always, PostgreSQL and MariaDB when their test servers are set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"
#include "pkg/log/log.h"

namespace qv::data {
namespace {

using testing::MakeColumn;

// The uncontroversial table: its index is not unique, so no rows can make it fail. Listed first in
// the tests below, it shows whether work done before a later failure was kept or undone.
const Table& Parts() {
  static const Table t{.name = "t_mig_part",
                       .columns = {MakeColumn("f_id", ColType::BigInt, true, true),
                                   MakeColumn("f_code", ColType::Varchar, true, false, 32)},
                       .indexes = {{"i_mig_part_code", {"f_code"}, false}}};
  return t;
}

// Its unique index cannot be built over the duplicate rows the test leaves in it.
const Table& Tags() {
  // The default of 3 is what lets f_weight, a NOT NULL column, be added to a table that already
  // has rows; those rows then read 3.
  static const Table t{.name = "t_mig_tag",
                       .columns = {MakeColumn("f_id", ColType::BigInt, true, true),
                                   MakeColumn("f_name", ColType::Varchar, true, false, 32),
                                   MakeColumn("f_weight", ColType::Int, true, false, 0, "3")},
                       .indexes = {{"i_mig_tag_name", {"f_name"}, true}}};
  return t;
}

// One live row per name; deleted rows keep theirs. The name is unbounded text.
const Table& Hosts() {
  // The second true narrows the unique rule to live rows, which the tests mark with f_deleted_at =
  // 0.
  static const Table t{.name = "t_mig_host",
                       .columns = {MakeColumn("f_id", ColType::BigInt, true, true),
                                   MakeColumn("f_name", ColType::Varchar, true),
                                   MakeColumn("f_deleted_at", ColType::BigInt)},
                       .indexes = {{"i_mig_host_live_name", {"f_name"}, true, true}},
                       .soft_delete = true};
  return t;
}

// Each test gets a temporary database of the engine named by its parameter. Nothing is migrated in
// SetUp, so a test can first build the older schema it needs by hand.
class MigrateTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An engine that is not available skips the test, or fails it where services are required.
    // Both macros return from SetUp, so tmp_ and data_ stay null on that path.
    if (auto why = testing::Unavailable(GetParam()); !why.empty()) {
      if (testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<testing::TempDatabase>(GetParam());
    data_ = tmp_->Open();
  }
  Db db() { return data_->DB(Context::Background()); }
  // Compares only the start of each statement, so the column types of the dialect do not matter.
  // The space that ends the prefixes passed in keeps a longer name from matching.
  bool Has(std::string_view statement, const std::vector<std::string>& ddl) {
    for (const auto& s : ddl)
      if (s.rfind(statement, 0) == 0) return true;
    return false;
  }

  // Declared before data_ so that it is destroyed after it: the connection goes first, then the
  // database it was opened from.
  std::unique_ptr<testing::TempDatabase> tmp_;
  std::unique_ptr<Data> data_;
};

TEST_P(MigrateTest, AnUpToDateDatabaseRunsNothingAndAnOlderOneGetsWhatItLacks) {
  // The older table lacks both f_weight and the unique index, and it holds a row, so one run has
  // to create a table and also extend one.
  db().Exec(Raw("CREATE TABLE t_mig_tag (f_id BIGINT NOT NULL PRIMARY KEY, f_name VARCHAR(32) NOT NULL)"));
  db().Exec(Raw("INSERT INTO t_mig_tag (f_id, f_name) VALUES (1, 'a')"));
  const Table* tables[] = {&Parts(), &Tags()};

  auto ddl = Migrate(*data_, tables);
  EXPECT_TRUE(Has("CREATE TABLE t_mig_part ", ddl));
  EXPECT_TRUE(Has("CREATE INDEX i_mig_part_code ON t_mig_part ", ddl));
  EXPECT_TRUE(Has("ALTER TABLE t_mig_tag ADD COLUMN f_weight ", ddl));
  EXPECT_TRUE(Has("CREATE UNIQUE INDEX i_mig_tag_name ON t_mig_tag ", ddl));
  // A table and an index for Parts, a column and an index for Tags. The exact count catches a
  // statement that no prefix above looks for.
  EXPECT_EQ(ddl.size(), 4u);
  auto rows = db().Select<long long>(Raw("SELECT f_weight FROM t_mig_tag WHERE f_id = 1"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<0>(rows[0]), 3);

  EXPECT_TRUE(Migrate(*data_, tables).empty());
}

TEST_P(MigrateTest, AFailedStatementUndoesTheWholeMigrationWhereTheEngineAllows) {
  db().Exec(Raw("CREATE TABLE t_mig_tag (f_id BIGINT NOT NULL PRIMARY KEY, f_name VARCHAR(32) NOT NULL, "
                "f_weight INTEGER NOT NULL DEFAULT 3)"));
  // Two rows named 'same' make the unique index fail, and only after t_mig_part has been created,
  // since Parts comes first in the list.
  db().Exec(Raw("INSERT INTO t_mig_tag (f_id, f_name) VALUES (1, 'same'), (2, 'same')"));
  const Table* tables[] = {&Parts(), &Tags()};

  try {
    Migrate(*data_, tables);
    FAIL() << "the unique index was built over duplicates";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("t_mig_tag"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("i_mig_tag_name"));
  }

  // With one duplicate gone the second run succeeds. Its statements show what the first run left:
  // if t_mig_part is created again, the failure had undone it.
  db().Exec(Raw("DELETE FROM t_mig_tag WHERE f_id = 2"));
  auto ddl = Migrate(*data_, tables);
  // MySQL commits every DDL statement as it runs: only there does the first table stay.
  EXPECT_EQ(Has("CREATE TABLE t_mig_part ", ddl), GetParam() != "mysql");
  EXPECT_TRUE(Has("CREATE UNIQUE INDEX i_mig_tag_name ON t_mig_tag ", ddl));
  EXPECT_TRUE(Migrate(*data_, tables).empty());
}

TEST_P(MigrateTest, AnIndexOfTheSameNameOnAnotherTableCountsOnlyWhereNamesArePerTable) {
  // SQLite and PostgreSQL share index names across a schema; MySQL keeps them per table.
  db().Exec(Raw("CREATE TABLE t_mig_other (f_id BIGINT NOT NULL PRIMARY KEY, f_code VARCHAR(32) NOT NULL)"));
  // Takes the index name on another table before Parts is migrated. Where names are shared,
  // Migrate counts the index as present and leaves it out; on MySQL it still creates it.
  db().Exec(Raw("CREATE INDEX i_mig_part_code ON t_mig_other (f_code)"));
  const Table* tables[] = {&Parts()};
  auto ddl = Migrate(*data_, tables);
  EXPECT_TRUE(Has("CREATE TABLE t_mig_part ", ddl));
  EXPECT_EQ(Has("CREATE INDEX i_mig_part_code ", ddl), GetParam() == "mysql");
}

TEST_P(MigrateTest, AUniqueRuleOverLiveRowsLeavesDeletedRowsFree) {
  const Table* tables[] = {&Hosts()};
  Migrate(*data_, tables);
  // The live-row rule must be recognised as already there in whatever form the dialect stores it,
  // or each start would try to add it again.
  EXPECT_TRUE(Migrate(*data_, tables).empty());
  auto insert = [&](int id, const std::string& name, int deleted_at) {
    db().Exec(Raw("INSERT INTO t_mig_host (f_id, f_name, f_deleted_at) VALUES (?, ?, ?)", id, name, deleted_at));
  };
  // One live row and two deleted ones share a name. Rows 2 and 3 even share the mark 5, so a plain
  // unique index over name and deletion mark would wrongly refuse row 3.
  insert(1, "a.com", 0);
  insert(2, "a.com", 5);
  insert(3, "a.com", 5);  // deleted within the same second as the one before
  EXPECT_THROW(insert(4, "a.com", 0), UniqueViolation);
  // A name of 250 characters checks that the rule also holds for long values of the unbounded
  // column.
  insert(5, std::string(250, 'x'), 0);
  EXPECT_THROW(insert(6, std::string(250, 'x'), 0), UniqueViolation);
  // Marking row 1 deleted frees its name, so row 7 may become the live "a.com".
  db().Exec(Raw("UPDATE t_mig_host SET f_deleted_at = 9 WHERE f_id = 1"));
  insert(7, "a.com", 0);
  // A plain failure is not a unique one.
  try {
    // The UniqueViolation handler stands before the one for Error, so a NULL name misreported as a
    // duplicate cannot pass as an ordinary failure.
    db().Exec(Raw("INSERT INTO t_mig_host (f_id, f_name) VALUES (8, NULL)"));
    ADD_FAILURE() << "a NULL name was stored";
  } catch (const UniqueViolation&) {
    ADD_FAILURE() << "a NULL name reported as a duplicate";
  } catch (const Error&) {
  }
}

TEST_P(MigrateTest, LiveDuplicatesOfAnOlderDatabaseKeepTheRuleOutAndAreNamedInTheLog) {
  db().Exec(Raw("CREATE TABLE t_mig_host (f_id BIGINT NOT NULL PRIMARY KEY, f_name VARCHAR(255) NOT NULL, "
                "f_deleted_at BIGINT DEFAULT 0)"));
  // dup.com and b.dup.com are each live twice. ok.com has one live and one deleted row, so it is
  // no duplicate and must not be named in the log.
  db().Exec(Raw("INSERT INTO t_mig_host (f_id, f_name, f_deleted_at) VALUES (1, 'dup.com', 0), (2, 'dup.com', 0), "
                "(3, 'ok.com', 0), (4, 'ok.com', 7), (5, 'b.dup.com', 0), (6, 'b.dup.com', 0)"));
  std::mutex mu;
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  });
  const Table* tables[] = {&Parts(), &Hosts()};
  std::vector<std::string> ddl;
  EXPECT_NO_THROW(ddl = Migrate(*data_, tables));
  // The sink refers to locals of this test and must be removed before they are destroyed.
  // EXPECT_NO_THROW above makes sure this line is reached even if Migrate throws.
  log::SetSink(nullptr);
  EXPECT_TRUE(Has("CREATE TABLE t_mig_part ", ddl));
  EXPECT_FALSE(Has("CREATE UNIQUE INDEX i_mig_host_live_name ", ddl));
  int logged = 0;
  for (const auto& l : lines) {
    if (l.find("i_mig_host_live_name") == std::string::npos) continue;
    ++logged;
    EXPECT_EQ(l.rfind("ERROR", 0), 0u) << l;
    EXPECT_NE(l.find("duplicates=b.dup.com,dup.com"), std::string::npos) << l;
  }
  // One line covers the whole rule, with both names in it, not one line for each duplicate.
  EXPECT_EQ(logged, 1);
  // All six rows are still there: the migration leaves duplicates for someone to resolve and
  // deletes none.
  EXPECT_EQ(std::get<0>(db().Select<long long>(Raw("SELECT COUNT(*) FROM t_mig_host")).at(0)), 6);

  // Once someone has resolved them, the next start adds the rule.
  db().Exec(Raw("UPDATE t_mig_host SET f_deleted_at = 8 WHERE f_id IN (2, 6)"));
  EXPECT_TRUE(Has("CREATE UNIQUE INDEX i_mig_host_live_name ", Migrate(*data_, tables)));
  // ok.com is live as row 3, so refusing row 9 proves that the rule is enforced and not merely
  // listed among the statements.
  EXPECT_THROW(db().Exec(Raw("INSERT INTO t_mig_host (f_id, f_name, f_deleted_at) VALUES (9, 'ok.com', 0)")),
               UniqueViolation);
}

// The engine name becomes the suffix of the test name, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, MigrateTest, ::testing::ValuesIn(testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::data
