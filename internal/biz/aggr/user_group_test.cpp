// User groups of the service's modules over a seeded database (SQLite always; PostgreSQL and MariaDB
// when configured).
#include "internal/biz/aggr/user_group.h"

#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"

#include "internal/module/accounts.h"
#include "internal/module/testing/harness.h"
#include "internal/model/pobj/all.h"
#include "internal/seed/testing.h"
#include "pkg/context/caller.h"

namespace qv::aggr {
namespace {

using data::Where;

// Runs fn and hands back the text of what it throws, or "" when it returns normally, so that a
// test can compare one string whichever error type was used. A PlainError without a name is told
// by its what() text.
std::string Refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Each test gets a temporary seeded database of its own on the engine named by the parameter, with
// the accounts module built over it, so that rows and counts never carry over between tests.
class UserGroupTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An engine that cannot be reached skips the test, or fails it where the services are
    // required. Both macros return from SetUp, and gtest then does not run the test body.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenSeeded(clock_, {.initial_admin_password = "Init-Admin-9"});
    modules_ = std::make_unique<module::testing::Harness>(*data_, clock_, std::vector<std::string>{"accounts"});
    accounts_ = &modules_->Get<module::Accounts>();
    base_ = &accounts_->group_base();
    // The tests rely on the seed having made a group whose f_default is 1; its id is the "other"
    // group they move the flag and the accounts to.
    default_id_ = db().First<pobj::UserGroup>(Where("f_default = ?", 1))->ID;
  }

  data::Db db() { return data_->DB(bg_); }
  // Unscoped, so that a soft-deleted group can still be read: DeletionRules looks at DeletedAt
  // after the deletion. value() throws when there is no such row.
  pobj::UserGroup Group(int64_t id) { return db().Unscoped().Get<pobj::UserGroup>(id).value(); }
  // Writes the row directly, past the account aggregate, so f_user_num does not follow: a test
  // that needs the count calls UpdateUserNum afterwards. Role 2 is a customer, role 1 an
  // administrator.
  int64_t AddUser(const std::string& name, int64_t group, int16_t role = 2, const std::string& group_name = "") {
    pobj::User u;
    u.Name = name;
    u.Role = role;
    u.UserGroupID = group;
    u.UserGroupName = group_name;
    db().Insert(u);
    return u.ID;
  }
  std::string UserGroupName(int64_t user) { return db().Get<pobj::User>(user)->UserGroupName; }
  int64_t AddAnnouncement(const std::string& groups) {
    pobj::Announcement a;
    a.Title = "t" + std::to_string(++titles_);
    a.UserGroupIds = groups;
    db().Insert(a);
    return a.ID;
  }
  std::string AnnouncementGroups(int64_t id) { return db().Get<pobj::Announcement>(id)->UserGroupIds; }

  // Members are destroyed in reverse order of declaration: the modules go before the data they run
  // on, the data before its temporary database, and the clock handed to both goes after them.
  FakeClock clock_{1'715'000'000'000};
  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<module::testing::Harness> modules_;
  module::Accounts* accounts_ = nullptr;
  UserGroupBase* base_ = nullptr;
  int64_t default_id_ = 0;
  int titles_ = 0;
};

// In the table f_default is 1 for the default group and 2 for an ordinary one; in an update
// command 0 leaves the flag as it is.
TEST_P(UserGroupTest, DefaultFlagMovesAndCannotBeTakenAway) {
  auto vip = base_->AddDo(bg_, {" vip ", "big spenders", 1});
  EXPECT_EQ(vip.Name, "vip");
  EXPECT_EQ(Group(vip.ID).Default, 1);
  EXPECT_EQ(Group(default_id_).Default, 2);

  // A refused insert rolls the reset of the former default group back.
  EXPECT_EQ(Refusal([&] { base_->AddDo(bg_, {std::string(31, 'x'), "", 1}); }), "GroupNameTooLong");
  EXPECT_EQ(Group(vip.ID).Default, 1);

  // The flag can only be moved by giving it to another group. Asking for 2 on its holder is
  // refused, while 0 asks for nothing and so succeeds.
  EXPECT_EQ(Refusal([&] { base_->UpdateDo(bg_, {.ID = vip.ID, .IsDefault = 2}); }), "DefaultGroupFixed");
  EXPECT_EQ(base_->UpdateDo(bg_, {.ID = vip.ID, .IsDefault = 0}).Default, 1);

  EXPECT_EQ(base_->UpdateDo(bg_, {.ID = default_id_, .IsDefault = 1}).Default, 1);
  EXPECT_EQ(Group(vip.ID).Default, 2);
  EXPECT_EQ(db().Count<pobj::UserGroup>(Where("f_default = ?", 1)), 1);
}

TEST_P(UserGroupTest, CreationRefusals) {
  base_->AddDo(bg_, {"vip", "", 0});
  // The name is trimmed before it is compared with the existing ones, so "  vip\t" collides with
  // "vip" and three blanks count as no name.
  EXPECT_EQ(Refusal([&] { base_->AddDo(bg_, {"  vip\t", "", 0}); }), "当前名称已存在");
  EXPECT_EQ(Refusal([&] { base_->AddDo(bg_, {"   ", "", 0}); }), "Missing condition");
  EXPECT_EQ(Refusal([&] { base_->AddDo(bg_, {"gold", std::string(51, 'd'), 0}); }), "DescriptionMax50");
  // The seeded group and the first "vip" make 2, so none of the refused creations left a row
  // behind.
  EXPECT_EQ(db().Count<pobj::UserGroup>(), 2);
}

TEST_P(UserGroupTest, RenameCopiesTheTrimmedNameOntoTheAccounts) {
  auto vip = base_->AddDo(bg_, {"vip", "", 0});
  int64_t alice = AddUser("alice", vip.ID, 2, "vip");
  int64_t bob = AddUser("bob", default_id_, 2, "默认分组");

  // The accounts get the trimmed name, "gold" and not "  gold ". Bob belongs to another group, and
  // his copy must stay.
  auto g = base_->UpdateDo(bg_, {.ID = vip.ID, .Name = "  gold ", .Describe = "new"});
  EXPECT_EQ(g.Name, "gold");
  EXPECT_EQ(g.Describe, "new");
  EXPECT_EQ(UserGroupName(alice), "gold");
  EXPECT_EQ(UserGroupName(bob), "默认分组");

  // The same name, or blanks, leave the accounts alone.
  db().UpdateWhere<pobj::User>(Where("f_id = ?", alice), {{"f_user_group_name", "stale"}});
  // "stale" was written straight into the table as a marker: had either of these updates copied
  // the name again, it would read "gold".
  EXPECT_EQ(base_->UpdateDo(bg_, {.ID = vip.ID, .Name = "gold"}).Name, "gold");
  // A blank name in an update means "keep the stored one", unlike in AddDo, where it is refused.
  EXPECT_EQ(base_->UpdateDo(bg_, {.ID = vip.ID, .Name = "   "}).Name, "gold");
  EXPECT_EQ(UserGroupName(alice), "stale");
}

// The group row and the copies on its accounts must change together or not at all. The second case
// pairs a valid new name with a description of 51 characters, so a rename applied before the
// refusal would show up on vip or alice.
TEST_P(UserGroupTest, FailedRenameChangesNothing) {
  auto vip = base_->AddDo(bg_, {"vip", "", 0});
  int64_t alice = AddUser("alice", vip.ID, 2, "vip");
  struct Case {
    cmd::UserGroupUpdateCmd cmd;
    std::string want;
  } cases[] = {
      {{.ID = vip.ID, .Name = "默认分组"}, "GroupExists"},
      {{.ID = vip.ID, .Name = "gold", .Describe = std::string(51, 'd')}, "DescriptionMax50"},
      {{.ID = vip.ID, .Name = std::string(31, 'g')}, "GroupNameTooLong"},
      {{.ID = 424242, .Name = "x"}, "未查询到数据"},
      {{.Name = "x"}, "Missing condition"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Refusal([&] { base_->UpdateDo(bg_, c.cmd); }), c.want);
    EXPECT_EQ(Group(vip.ID).Name, "vip");
    EXPECT_EQ(UserGroupName(alice), "vip");
    EXPECT_EQ(Group(default_id_).Default, 1);
  }
}

TEST_P(UserGroupTest, MemberCountsOnlyLiveCustomers) {
  auto vip = base_->AddDo(bg_, {"vip", "", 0});
  AddUser("alice", vip.ID);
  AddUser("bob", vip.ID);
  AddUser("root", vip.ID, 1);  // administrators never count
  int64_t gone = AddUser("carol", vip.ID);
  // A soft deletion: the row stays in the table with DeletedAt set, and the recount must pass over
  // it. Of the four accounts only alice and bob remain, hence 2.
  db().DeleteById<pobj::User>(gone);
  base_->UpdateUserNum(bg_, vip.ID);
  // The fake clock stands still unless advanced, so the deletion time can be compared exactly.
  EXPECT_EQ(db().Unscoped().Get<pobj::User>(gone)->DeletedAt, clock_.NowUnix()) << "the service clock marks deletions";
  EXPECT_EQ(Group(vip.ID).UserNum, 2);
  EXPECT_EQ(Refusal([&] { base_->UpdateUserNum(bg_, 0); }), "GroupIDMissing");
}

TEST_P(UserGroupTest, DeletionRules) {
  base_->DeleteDo(bg_, {.ID = 424242});  // no such group: nothing to do
  EXPECT_EQ(Refusal([&] { base_->DeleteDo(bg_, {.ID = 0}); }), "Missing condition");
  EXPECT_EQ(Refusal([&] { base_->DeleteDo(bg_, {.ID = default_id_}); }), "不能删除默认分组");

  auto vip = base_->AddDo(bg_, {"vip", "", 0});
  int64_t alice = AddUser("alice", vip.ID);
  // AddUser left the stored count at its old value, so it is refreshed here, and again once alice
  // has been moved out by a direct table update.
  base_->UpdateUserNum(bg_, vip.ID);
  EXPECT_EQ(Refusal([&] { base_->DeleteDo(bg_, {.ID = vip.ID}); }), "该分组下存在用户不能删除");
  EXPECT_EQ(Group(vip.ID).DeletedAt, 0);

  db().UpdateWhere<pobj::User>(Where("f_id = ?", alice), {{"f_user_group_id", default_id_}});
  base_->UpdateUserNum(bg_, vip.ID);
  base_->DeleteDo(bg_, {.ID = vip.ID});
  EXPECT_NE(Group(vip.ID).DeletedAt, 0);
  // The name is free again.
  EXPECT_EQ(base_->AddDo(bg_, {"vip", "", 0}).Name, "vip");
}

TEST_P(UserGroupTest, DeletionDropsTheGroupFromAnnouncements) {
  auto a = base_->AddDo(bg_, {"a", "", 0});
  auto b = base_->AddDo(bg_, {"b", "", 0});
  const std::string A = std::to_string(a.ID), B = std::to_string(b.ID);
  int64_t both = AddAnnouncement(A + "," + B);
  int64_t only = AddAnnouncement(A);
  int64_t all = AddAnnouncement("-1");
  // With ids 12 and 13 the list would be "912,13": it contains the text "12,13", so removal by
  // substring would damage it. Items have to be compared whole.
  int64_t lookalike = AddAnnouncement("9" + A + "," + B);  // holds A's digits, not A
  int64_t other = AddAnnouncement(B);

  base_->DeleteDo(bg_, {.ID = a.ID});
  EXPECT_EQ(AnnouncementGroups(both), B);
  EXPECT_EQ(AnnouncementGroups(only), "");
  EXPECT_EQ(AnnouncementGroups(all), "-1");
  EXPECT_EQ(AnnouncementGroups(lookalike), "9" + A + "," + B);
  EXPECT_EQ(AnnouncementGroups(other), B);
}

TEST_P(UserGroupTest, Listing) {
  base_->AddDo(bg_, {"b", "", 0});
  base_->AddDo(bg_, {"a", "", 0});
  auto query = [&](int64_t limit, int64_t offset, std::string sort, std::string order) {
    cmd::UserGroupQueryCmd c;
    c.Query = {limit, offset, std::move(sort), std::move(order)};
    return base_->QueryDo(bg_, c);
  };
  // Limit 0 means no paging, and the offset 5 is then ignored: all three groups come back, the
  // seeded one included.
  auto all = query(0, 5, "", "");
  EXPECT_EQ(all.total, 3);
  EXPECT_EQ(all.list.size(), 3u);

  auto by_name = query(0, 0, "name,created_at", "asc");
  ASSERT_EQ(by_name.list.size(), 3u);
  EXPECT_EQ(by_name.list[0].Name, "a");
  EXPECT_EQ(by_name.list[1].Name, "b");

  // Sorted by name, offset 1 skips "a" and limit 1 stops after "b". The total still counts every
  // match, not the page.
  auto page = query(1, 1, "name", "asc");
  EXPECT_EQ(page.total, 3);
  ASSERT_EQ(page.list.size(), 1u);
  EXPECT_EQ(page.list[0].Name, "b");

  // Sort fields are checked by their public names, so even the real column name "f_name" is
  // refused, as is any text that carries more than a field.
  for (const char* bad : {"nickname", "deleted_at", "f_name", "name;drop"})
    EXPECT_EQ(Refusal([&] { query(0, 0, bad, "asc"); }), "非法的排序字段") << bad;
  EXPECT_EQ(Refusal([&] { query(0, 0, "name", "up"); }), "非法的排序方式");

  cmd::UserGroupQueryCmd ids;
  ids.IDs = {default_id_};
  EXPECT_EQ(base_->QueryDo(bg_, ids).total, 1);
}

// Creators and movers change the same three groups at once. A recount that missed another
// transaction's change would leave a wrong f_user_num, and a deadlock reported as an error would
// land in refusals.
TEST_P(UserGroupTest, ConcurrentCreationsAndMovesKeepEveryCountExact) {
  std::vector<int64_t> groups = {base_->AddDo(bg_, {"g1", "", 0}).ID, base_->AddDo(bg_, {"g2", "", 0}).ID,
                                 base_->AddDo(bg_, {"g3", "", 0}).ID};
  std::vector<int64_t> movable;
  // Even-numbered users start in g1 and odd ones in g2, four each; g3 starts empty.
  for (int i = 0; i < 8; ++i) movable.push_back(AddUser("m" + std::to_string(i), groups[i % 2]));
  for (auto g : groups) base_->UpdateUserNum(bg_, g);

  struct Loopback final : caller::Origin {
    std::string UserIP() const override { return "127.0.0.1"; }
    caller::HeaderUserAgent UserAgent() const override { return {.IP = "127.0.0.1"}; }
  };
  const Context request = caller::WithOrigin(bg_, std::make_shared<Loopback>());
  std::mutex mu;
  std::vector<std::string> refusals;
  // Called from all the workers, so the shared list is only touched under the mutex.
  auto note = [&](const std::string& r) {
    if (r.empty()) return;
    std::lock_guard lk(mu);
    refusals.push_back(r);
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      auto users = accounts_->factory().NewUserBase();
      // The three creators spread 15 accounts evenly: worker 0 fills g1, g2, g3, g1, g2, worker 1
      // starts at g2 and worker 2 at g3, which gives each group five.
      for (int i = 0; i < 5; ++i) {
        std::string name = "c" + std::to_string(w) + "_" + std::to_string(i);
        cmd::UserAddCmd c{.Name = name, .Password = "Passw0rd-9", .Role = 2,
                          .GroupId = std::to_string(groups[(w + i) % 3]), .Email = name + "@example.test"};
        note(Refusal([&] { users.AddDo(request, c); }));
      }
    });
  }
  // Pairs of movers take users across the same two groups in opposite directions.
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      auto users = accounts_->factory().NewUserBase();
      for (int i = 0; i < 12; ++i) {
        // Workers 0 and 2 send even users to g2 and odd ones to g1, workers 1 and 3 the reverse.
        // Wrapping at 8 users keeps the parity, so the opposition holds for all 12 steps.
        int64_t user = movable[(w * 2 + i) % movable.size()];
        int64_t to = groups[(w + i) % 2 == 0 ? 1 : 0];
        note(Refusal([&] { users.Update(request, cmd::UserUpdateCmd{.ID = user, .GroupId = to}); }));
      }
    });
  }
  // Both the list of refusals and the final counts are read without a lock, so every worker must
  // have ended first.
  for (auto& t : workers) t.join();
  EXPECT_TRUE(refusals.empty()) << ::testing::PrintToString(refusals);
  // The stored count is checked against a fresh count of the rows, so the result does not depend
  // on which move came last.
  for (auto g : groups)
    EXPECT_EQ(Group(g).UserNum, db().Count<pobj::User>(Where("f_user_group_id = ? AND f_role = ?", g, 2))) << g;
}

// The engine's name becomes the suffix of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, UserGroupTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
