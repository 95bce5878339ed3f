// Account flows over the service's own modules on a seeded database (SQLite always; PostgreSQL and
// MariaDB when their test servers are configured), with a fake clock.
#include "internal/biz/user_usecase.h"

#include <atomic>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "internal/biz/aggr/email.h"
#include "internal/module/accounts.h"
#include "internal/module/testing/harness.h"
#include "internal/server/middleware/access_list.h"
#include "internal/model/pobj/all.h"
#include "internal/constant/errors.h"
#include "internal/constant/system.h"
#include "internal/seed/testing.h"
#include "pkg/cache/cache.h"
#include "pkg/context/caller.h"
#include "pkg/convert/convert.h"
#include "pkg/token/token.h"

namespace qv::biz {
namespace {

using data::Where;

// The same text goes to the seeding and to the module configuration in SetUp, so the seeded
// administrator already has the password that the recovery restores. A recovery test must
// therefore change the password first, or it would pass without any restoring.
constexpr char kInitialAdmin[] = "Init-Admin-9";
constexpr int64_t kStart = 1'715'000'000'000;  // 2024-05-06, Unix milliseconds

// Fixture parameterised by database engine. Each test gets its own seeded temporary database and a
// new module graph, and with it a new UserUseCase whose throttle starts empty. The tests act
// through uc_ and check results through users_ or directly on the tables, so a wrong result cannot
// hide behind the code that produced it.
class AccountsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An engine that cannot be reached skips the test, or fails it when the environment demands
    // all services. Both macros return from SetUp, so the body does not run, but GoogleTest still
    // calls TearDown, which has to cope with modules_ being null.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    // The cache gets the fake clock, so advancing clock_ also ages the mailed codes. It is set up
    // before the modules and shut down in TearDown, while clock_ still exists.
    cache::InitCache(clock_);
    token::SetSigningKey("0123456789abcdefg");
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenSeeded(clock_, {.initial_admin_password = kInitialAdmin});
    modules_ = std::make_unique<module::testing::Harness>(*data_, clock_, std::vector<std::string>{"accounts"},
                                                          module::testing::TestConfig(kInitialAdmin));
    // accounts_, uc_ and users_ point into the module graph and own nothing. They are valid only
    // until modules_ is reset in TearDown.
    accounts_ = &modules_->Get<module::Accounts>();
    uc_ = &accounts_->user_uc();
    users_ = &accounts_->users();
    default_group_ = data_->DB(bg_).First<pobj::UserGroup>(Where("f_default = ?", 1))->ID;
    // Both name and role are given because names are unique per role only: a customer may be
    // called "admin" too. The result is dereferenced unchecked, so the seed has to contain this
    // account.
    admin_id_ = users_->Get(bg_, cmd::UserGetCmd{.Name = "admin", .Role = 1})->ID;
  }
  void TearDown() override {
    modules_.reset();
    // The access list is reached through static calls and outlives the fixture. Without this reset
    // the address that RecoveryWorker puts in would still be in force for the next test.
    server::middleware::AccessList::Set({});
    cache::ShutdownCache();
  }

  // A request context from a client, optionally signed in as `caller`.
  Context Req(int64_t caller = 0) const { return ReqFrom("203.0.113.7", caller); }
  Context ReqFrom(const std::string& ip, int64_t caller = 0) const {
    Context c = caller::WithOrigin(
        bg_, std::make_shared<caller::FixedOrigin>(caller::HeaderUserAgent{
                 .IP = ip, .Browser = "Firefox", .Os = "Linux", .Device = "Other", .IPLocal = "test"}));
    // A caller of 0 leaves the context without a signed-in user, which UpdatePwd answers with
    // "TokenInvalid". The last argument is 2 whoever signs in, so even Req(admin_id_) does not
    // carry role 1.
    if (caller != 0) c = caller::WithCaller(c, convert::FidToString(caller), 2);
    return c;
  }
  // What a code mail leaves behind once the server accepted it.
  static void MailCode(std::string_view address) { aggr::CodeStore(address, "k7m2q9"); }
  // Stores the code in lower case and submits it in upper case, so each use of this helper also
  // relies on the comparison ignoring case. A refusal by RegisterUser is thrown on to the test.
  // The id is looked up with role 2, because an administrator may have the same name.
  int64_t Register(const std::string& name, const std::string& email, const std::string& password = "secret-1") {
    MailCode(email);
    uc_->RegisterUser(Req(), name, password, email, "K7M2Q9");
    auto u = users_->Get(bg_, cmd::UserGetCmd{.Name = name, .Role = 2});
    return u ? u->ID : 0;
  }
  template <class R>
  int64_t Rows(data::Cond where = {}) {
    return data_->DB(bg_).Count<R>(where);
  }
  int64_t GroupNum(int64_t id) { return data_->DB(bg_).Get<pobj::UserGroup>(id)->UserNum; }
  // Turns the outcome of a call into one comparable string: the message of an Error, the name of a
  // PlainError or its what() if it has no name, and what() for other standard exceptions. An empty
  // string stands for a call that threw nothing, which is why the tables below use "" for success.
  static std::string Message(const std::function<void()>& fn) {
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

  // Members are destroyed in reverse order, so the clock goes after the modules, the data layer
  // and the temporary database. UserUseCase holds its clock by reference, so clock_ must stay
  // declared ahead of modules_.
  FakeClock clock_{kStart};
  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<module::testing::Harness> modules_;
  module::Accounts* accounts_ = nullptr;
  UserUseCase* uc_ = nullptr;
  repo::UserRepo* users_ = nullptr;
  int64_t default_group_ = 0;
  int64_t admin_id_ = 0;
};

TEST_P(AccountsTest, RegistrationCreatesAccountWalletRebateAndCountsTheGroup) {
  int64_t id = Register("alice", "alice@example.com");
  ASSERT_NE(id, 0);
  auto u = *users_->Get(bg_, cmd::UserGetCmd{.ID = id});
  EXPECT_EQ(u.Status, 1);
  EXPECT_EQ(u.UserGroupID, default_group_);
  EXPECT_EQ(u.UserGroupName, "默认分组");
  EXPECT_EQ(u.IPRegister, "203.0.113.7");
  EXPECT_EQ(u.Password.rfind("$argon2id$", 0), 0u) << "stored as Argon2id, never the clear text";
  // Exactly 1 means that the seeded administrator is not counted as a member of the default group.
  EXPECT_EQ(GroupNum(default_group_), 1);
  EXPECT_EQ(Rows<pobj::Wallet>(Where("f_user_id = ?", id)), 1);
  EXPECT_EQ(Rows<pobj::RechargeRebate>(Where("f_user_id = ?", id)), 1);
  // A customer may share a name with an administrator.
  EXPECT_NE(Register("admin", "boss@example.com"), 0);
}

TEST_P(AccountsTest, FailedRegistrationLeavesNothingBehind) {
  Register("alice", "alice@example.com");
  MailCode("bob@example.com");
  struct Case {
    std::string name, email, code, want;
  } cases[] = {
      {"bob", "bob@example.com", "wrong1", "CodeIncorrect"},
      {"bob", "nobody@example.com", "k7m2q9", "CodeWrongOrExpired"},
      {"alice", "bob@example.com", "k7m2q9", "当前名称已存在"},
      {"bob", "alice@example.com", "k7m2q9", "当前邮箱已存在"},
      {"bo", "bob@example.com", "k7m2q9", "请输入3-20位账号"},
      {"bob", "bob@example.com", "k7m2q9", ""},  // the name is still free afterwards
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.email + " " + c.code);
    int64_t users = Rows<pobj::User>(), wallets = Rows<pobj::Wallet>(), rebates = Rows<pobj::RechargeRebate>();
    int64_t members = GroupNum(default_group_);
    EXPECT_EQ(Message([&] { uc_->RegisterUser(Req(), c.name, "secret-1", c.email, c.code); }), c.want);
    // The successful row does add an account, a wallet and a rebate, so the unchanged-count checks
    // apply to refusals only.
    if (c.want.empty()) continue;
    EXPECT_EQ(Rows<pobj::User>(), users);
    EXPECT_EQ(Rows<pobj::Wallet>(), wallets);
    EXPECT_EQ(Rows<pobj::RechargeRebate>(), rebates);
    EXPECT_EQ(GroupNum(default_group_), members);
  }
  // Alice and, from the last row, bob.
  EXPECT_EQ(GroupNum(default_group_), 2);
}

TEST_P(AccountsTest, LoginByPasswordRecordsTheLoginAndIssuesAToken) {
  int64_t id = Register("alice", "alice@example.com");
  // Ninety seconds pass between registration and login, so a LoginLastAt left over from the
  // registration time would not match.
  clock_.Advance(90'000);
  auto u = uc_->Login(Req(), "alice", "secret-1", "", "", 2);
  EXPECT_EQ(u.ID, id);
  EXPECT_EQ(u.LoginLastAt, clock_.NowUnix());
  EXPECT_EQ(u.IPLogin, "203.0.113.7");
  bool ok = false;
  auto parts = token::CheckToken(u.Token, &ok, clock_);
  ASSERT_TRUE(ok);
  // The token yields the role given to Login, followed by the account id as text.
  EXPECT_EQ(parts, (std::vector<std::string>{"2", convert::FidToString(id)}));
  // The token's lifetime runs on the service clock.
  token::CheckToken(u.Token, &ok, OffsetClock(clock_, std::chrono::seconds(token::kLifetimeSeconds)));
  // The offset is exactly the lifetime, not a second more, so this fixes the boundary: a token
  // whose age equals kLifetimeSeconds is already expired.
  EXPECT_FALSE(ok);
  auto logs = data_->DB(bg_).Find<pobj::LoginLog>(Where("f_user_id = ?", id));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].IP, "203.0.113.7");
  EXPECT_EQ(logs[0].Browser, "Firefox");
}

TEST_P(AccountsTest, LoginRefusals) {
  Register("alice", "alice@example.com");
  Register("carol", "carol@example.com");
  uc_->Update(bg_, cmd::UserUpdateCmd{.ID = users_->Get(bg_, cmd::UserGetCmd{.Name = "carol"})->ID, .Status = 2});
  struct Case {
    std::string name, password;
    int32_t role;
    std::string want;
  } cases[] = {
      {"alice", "secret-2", 2, "请输入正确账号/密码"},
      {"nobody", "secret-1", 2, "请输入正确账号/密码"},
      {"carol", "secret-1", 2, "该账号已被禁用"},
      {"carol", "secret-2", 2, "请输入正确账号/密码"},  // the password is checked first
      {"admin", kInitialAdmin, 2, "请输入正确账号/密码"},  // administrators only on their listener
      {"alice", "secret-1", 1, "请输入正确账号/密码"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Message([&] { uc_->Login(Req(), c.name, c.password, "", "", c.role); }), c.want);
  }
  // Refused logins write no login record, not even when the password was right and the account
  // disabled.
  EXPECT_EQ(Rows<pobj::LoginLog>(), 0);
}

TEST_P(AccountsTest, LegacyDigestIsReplacedAtTheNextLogin) {
  int64_t id = Register("alice", "alice@example.com");
  // Registration stores Argon2id, so the old MD5 form has to be written straight into the table.
  // The first login must accept that digest and replace it. The second login proves that the new
  // hash was made from the same clear text.
  data_->DB(bg_).UpdateWhere<pobj::User>(Where("f_id = ?", id), {{"f_password", encrypt::Md5Encrypt("old-pass")}});
  uc_->Login(Req(), "alice", "old-pass", "", "", 2);
  auto stored = users_->Get(bg_, cmd::UserGetCmd{.ID = id})->Password;
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u);
  EXPECT_NO_THROW(uc_->Login(Req(), "alice", "old-pass", "", "", 2));
}

TEST_P(AccountsTest, LoginByCodeConsumesTheCode) {
  int64_t id = Register("alice", "alice@example.com");
  MailCode("alice@example.com");
  // With name and password empty, Login takes the e-mail and code path. The repeat below fails
  // because the code is spent, not because it is in lower case: both spellings are accepted
  // elsewhere in these tests.
  EXPECT_EQ(uc_->Login(Req(), "", "", "alice@example.com", "K7M2Q9", 2).ID, id);
  EXPECT_EQ(Message([&] { uc_->Login(Req(), "", "", "alice@example.com", "k7m2q9", 2); }), "验证码错误或已失效");  // Login rethrows it as a 400 with the text
}

TEST_P(AccountsTest, CodesExpireOnTheGraphsClock) {
  MailCode("alice@example.com");
  // One millisecond past the lifetime, on the fake clock the cache was given in SetUp. A cache
  // reading the real time would still hold the code and the registration would succeed.
  clock_.Advance(std::chrono::milliseconds(cache::kEmailCodeTTL).count() + 1);
  EXPECT_EQ(Message([&] { uc_->RegisterUser(Req(), "alice", "secret-1", "alice@example.com", "k7m2q9"); }),
            "CodeWrongOrExpired");
  EXPECT_EQ(Rows<pobj::User>(Where("f_name = ?", "alice")), 0);
}

TEST_P(AccountsTest, PasswordChange) {
  int64_t id = Register("alice", "alice@example.com");
  // The four refusals must leave the stored password alone: the final change still has to give
  // "secret-1" as the current one.
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(id), "wrong-1", "secret-2"); }), "请输入正确密码");
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(id), "secret-1", "secret-1"); }), "新密码和旧密码一致");
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(id), "secret-1", "bad"); }), "请输入5-30位密码");
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(), "secret-1", "secret-2"); }), "TokenInvalid");
  uc_->UpdatePwd(Req(id), "secret-1", "secret-2");
  EXPECT_NO_THROW(uc_->Login(Req(), "alice", "secret-2", "", "", 2));
}

TEST_P(AccountsTest, PasswordRetrievalChangesOnlyTheVerifiedCallersAccount) {
  int64_t alice = Register("alice", "alice@example.com");
  int64_t mallory = Register("mallory", "mallory@example.com");
  // Caller and target are separate so that a session can be tried against an account that is not
  // its own.
  auto retrieve = [&](int64_t caller, int64_t target) {
    return Message([&] { uc_->PasswordRetrieve(Req(caller), cmd::UserUpdateCmd{.ID = target, .Password = "fresh-1"}); });
  };
  EXPECT_EQ(retrieve(alice, alice), "验证已失效,请返回上一步重新发送验证码");
  EXPECT_EQ(Message([&] { uc_->EmailVerify(Req(), "", "alice@example.com", "x"); }), "CodeIncorrect");
  MailCode("alice@example.com");
  EXPECT_EQ(uc_->EmailVerify(Req(), "", "alice@example.com", "k7m2q9"), convert::FidToString(alice));
  EXPECT_EQ(retrieve(mallory, alice), "验证失败");  // someone else's session cannot use the marker
  EXPECT_EQ(retrieve(alice, 0), "非法的数据");
  // The marker set by EmailVerify outlives both refusals above, the foreign caller and the zero
  // id, and is used up by this success. The same call on the next line therefore gets the answer
  // it got before any verification.
  EXPECT_EQ(retrieve(alice, alice), "");
  EXPECT_EQ(retrieve(alice, alice), "验证已失效,请返回上一步重新发送验证码");
  EXPECT_NO_THROW(uc_->Login(Req(), "alice", "fresh-1", "", "", 2));
  EXPECT_NO_THROW(uc_->Login(Req(), "mallory", "secret-1", "", "", 2));
}

TEST_P(AccountsTest, EmailChangeWritesTheOperationRecord) {
  int64_t alice = Register("alice", "alice@example.com");
  Register("bob", "bob@example.com");
  auto reset = [&](const std::string& email, const std::string& code) {
    return Message([&] { uc_->EmailReset(Req(alice), cmd::UserUpdateCmd{.ID = alice, .Email = email, .EmailCode = code}); });
  };
  // The code is checked before the new address is compared with the stored one, so a code must be
  // mailed to reach the "same e-mail" answer. The last reset in this test shows the order: it
  // names the address that is by then the current one, but with a spent code, and gets the code
  // error.
  MailCode("alice@example.com");
  EXPECT_EQ(reset("alice@example.com", "k7m2q9"), "新邮箱和旧邮箱一致");
  MailCode("bob@example.com");
  EXPECT_EQ(reset("bob@example.com", "k7m2q9"), "当前邮箱已存在");
  EXPECT_EQ(reset("new@example.com", "k7m2q9"), "CodeWrongOrExpired");
  MailCode("new@example.com");
  EXPECT_EQ(reset("new@example.com", "k7m2q9"), "");
  EXPECT_EQ(users_->Get(bg_, cmd::UserGetCmd{.ID = alice})->Email, "new@example.com");
  auto ops = data_->DB(bg_).Find<pobj::UserOperationLog>(Where("f_user_id = ?", alice));
  // One record in all, so the refused attempts wrote none. Describe keeps the address held before
  // the change, which the account row itself no longer shows.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Category, 1);
  EXPECT_EQ(ops[0].OperationUserID, alice);
  EXPECT_EQ(ops[0].Describe, "alice@example.com");
  EXPECT_EQ(reset("new@example.com", "k7m2q9"), "CodeWrongOrExpired");  // the code was used up
}

TEST_P(AccountsTest, BuiltinAdminKeepsEverythingButItsPassword) {
  // The update does not throw. For the built-in administrator the e-mail and the status are
  // dropped silently and only the password is written. As the e-mail stays the same, no operation
  // record appears either.
  uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = admin_id_, .Email = "x@example.com", .Password = "other-pw",
                                                  .Status = 2});
  auto a = *users_->Get(bg_, cmd::UserGetCmd{.ID = admin_id_});
  EXPECT_EQ(a.Email, "");
  EXPECT_EQ(a.Status, 1);
  EXPECT_TRUE(encrypt::VerifyPassword(a.Password, "other-pw").ok);
  EXPECT_EQ(Rows<pobj::UserOperationLog>(), 0);
}

TEST_P(AccountsTest, GroupChangesRecountBothGroups) {
  int64_t alice = Register("alice", "alice@example.com");
  pobj::UserGroup vip;
  vip.Name = "vip";
  // Insert fills in vip.ID, which the group change and the counts below depend on.
  data_->DB(bg_).Insert(vip);
  uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = alice, .GroupId = vip.ID});
  EXPECT_EQ(GroupNum(vip.ID), 1);
  EXPECT_EQ(GroupNum(default_group_), 0);
  EXPECT_EQ(users_->Get(bg_, cmd::UserGetCmd{.ID = alice})->UserGroupName, "vip");
  EXPECT_EQ(Message([&] { uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = alice, .GroupId = 424242}); }), "非法的用户组");
  // An account without a group cannot be given one: the old group's recount fails and rolls back.
  pobj::User ops;
  // UserGroupID is left at 0, which means no group. It has to be a direct insert, since
  // registration puts every customer in the default group.
  ops.Name = "ops";
  ops.Role = 1;
  ops.Password = "x";
  data_->DB(bg_).Insert(ops);
  EXPECT_EQ(Message([&] { uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = ops.ID, .GroupId = vip.ID}); }), "GroupIDMissing");
  EXPECT_EQ(users_->Get(bg_, cmd::UserGetCmd{.ID = ops.ID})->UserGroupID, 0);
  // Still alice alone: the failed move of "ops" was undone in the group's count as well as in the
  // account.
  EXPECT_EQ(GroupNum(vip.ID), 1);
}

TEST_P(AccountsTest, RecoveryWorker) {
  // Spoils all three things the recovery can restore: the stored list, the list in memory and the
  // administrator's password. It runs before every case, otherwise what "-a" restored would still
  // be in place and make the later rows fail. The old row is deleted first so that list_stored
  // finds a single one.
  auto set_list = [&] {
    auto db = data_->DB(bg_);
    db.Delete<pobj::System>(Where("f_key = ?", "white_list"));
    pobj::System s;
    s.Key = "white_list";
    s.Value = R"({"ips":"10.0.0.1"})";
    db.Insert(s);
    server::middleware::AccessList::Set({"10.0.0.1"});
    uc_->Update(bg_, cmd::UserUpdateCmd{.ID = admin_id_, .Password = "changed-1"});
  };
  auto password_restored = [&] {
    return encrypt::VerifyPassword(users_->Get(bg_, cmd::UserGetCmd{.ID = admin_id_})->Password, kInitialAdmin).ok;
  };
  auto list_stored = [&] {
    return data_->DB(bg_).First<pobj::System>(Where("f_key = ?", "white_list"))->Value;
  };
  // The body must match exactly: "-a" restores both, "-p" the password, "-w" the list. A trailing
  // space or newline makes it an unknown text that changes nothing, so whoever sends it must not
  // append a line end.
  struct Case {
    std::string body;
    bool password, list;
  } cases[] = {{"-a", true, true}, {"-p", true, false}, {"-w", false, true},
               {"-a ", false, false}, {"-a\n", false, false}, {"", false, false}, {"-x", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("body '" + c.body + "'");
    set_list();
    uc_->InitDefault(Req(), c.body);
    EXPECT_EQ(password_restored(), c.password);
    // The list must be emptied in memory, where it takes effect without a restart, and in the
    // database. The stored row is kept with an empty "ips" value rather than deleted.
    EXPECT_EQ(server::middleware::AccessList::Get()->empty(), c.list);
    EXPECT_EQ(list_stored() == R"({"ips":""})", c.list);
  }
}

TEST_P(AccountsTest, AccountEnabledFollowsTheStatus) {
  int64_t alice = Register("alice", "alice@example.com");
  EXPECT_TRUE(uc_->AccountEnabled(bg_, alice));
  uc_->Update(bg_, cmd::UserUpdateCmd{.ID = alice, .Status = 2});
  EXPECT_FALSE(uc_->AccountEnabled(bg_, alice));
  // An id without an account yields false, not an exception.
  EXPECT_FALSE(uc_->AccountEnabled(bg_, 12345));
}

TEST_P(AccountsTest, AccountListFillsBalanceAndArrearsOfCustomers) {
  int64_t alice = Register("alice", "alice@example.com");
  int64_t bob = Register("bob", "bob@example.com");
  int64_t carol = Register("carol", "carol@example.com");
  auto db = data_->DB(bg_);
  db.UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", alice), {{"f_balance", 12345}});
  db.UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", bob), {{"f_balance", -50}});
  db.Delete<pobj::Wallet>(Where("f_user_id = ?", carol));  // a customer without a wallet shows 0
  // Arrears add up OverdueAmount over the bills with status 1. Alice gets 300 + 200 = 500, as her
  // 900 has status 2; bob gets 70, and carol, without bills, gets 0.
  for (auto [user, amount, status] : {std::tuple{alice, 300, 1}, {alice, 200, 1}, {alice, 900, 2}, {bob, 70, 1}}) {
    pobj::BillDetailsFlow b;
    b.UserID = user;
    b.OverdueAmount = amount;
    b.Status = status;
    db.Insert(b);
  }
  auto page = uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Sort = "name", .Order = "asc"}});
  ASSERT_EQ(page.total, 4);
  const struct {
    const char* name;
    int64_t balance, arrears;
  } want[] = {{"admin", 0, 0}, {"alice", 12345, 500}, {"bob", -50, 70}, {"carol", 0, 0}};
  ASSERT_EQ(page.list.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(page.list[i].Name, want[i].name);
    EXPECT_EQ(page.list[i].Wallet.Balance, want[i].balance);
    EXPECT_EQ(page.list[i].Arrears, want[i].arrears);
  }
  EXPECT_EQ(Message([&] { uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Sort = "name;drop"}}); }), "非法的排序字段");
  // The data layer's whitelist: a password hash is no sort key.
  EXPECT_EQ(Message([&] { uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Sort = "password"}}); }), "非法的排序字段");
  EXPECT_EQ(Message([&] { uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Sort = "login_last_at"}}); }), "");
  // The sort order is matched exactly, so upper case is refused like any unknown word.
  EXPECT_EQ(Message([&] { uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Order = "ASC"}}); }), "非法的排序方式");
}

TEST_P(AccountsTest, LoginRecordsAreListedAndDeletedPerOwner) {
  int64_t alice = Register("alice", "alice@example.com");
  int64_t bob = Register("bob", "bob@example.com");
  for (int i = 0; i < 3; ++i) uc_->Login(Req(), "alice", "secret-1", "", "", 2);
  uc_->Login(Req(), "bob", "secret-1", "", "", 2);
  // Alice has three records; skipping two leaves one on the page, while total still counts all
  // three.
  auto page = uc_->LoginLogQuery(bg_, cmd::LoginLogQueryCmd{.Query = {.Limit = 2, .Offset = 2}, .UserID = alice});
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(page.list.size(), 1u);
  auto bobs = data_->DB(bg_).Find<pobj::LoginLog>(Where("f_user_id = ?", bob));
  // An owner cannot delete someone else's records.
  uc_->LoginLogDelete(bg_, cmd::LoginLogDeleteCmd{.IDs = {bobs[0].ID}, .UserIDs = {alice}});
  EXPECT_EQ(Rows<pobj::LoginLog>(Where("f_user_id = ?", bob)), 1);
  // A role alone is a sufficient condition and clears the records of both customers. With no
  // condition at all the call is refused, so an empty command cannot wipe the table.
  uc_->LoginLogDelete(bg_, cmd::LoginLogDeleteCmd{.Role = 2});
  EXPECT_EQ(Rows<pobj::LoginLog>(), 0);
  EXPECT_EQ(Message([&] { uc_->LoginLogDelete(bg_, cmd::LoginLogDeleteCmd{}); }), "Missing condition");
}

TEST_P(AccountsTest, ListsIgnoreAnOffsetWithoutALimit) {
  int64_t alice = Register("alice", "alice@example.com");
  for (auto name : {"bob", "carol", "dave"}) Register(name, std::string(name) + "@example.com");
  for (int i = 0; i < 3; ++i) uc_->Login(Req(), "alice", "secret-1", "", "", 2);
  // Each change of address by the administrator adds one operation record for alice, which makes
  // the three that the table expects.
  for (auto mail : {"a1@example.com", "a2@example.com", "a3@example.com"})
    uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = alice, .Email = mail});
  struct Case {
    int64_t limit, offset;
    size_t users, logins, operations;  // 5 accounts, 3 login records, 3 operation records
  } cases[] = {{0, 2, 5, 3, 3}, {0, 0, 5, 3, 3}, {2, 2, 2, 1, 1}, {2, 4, 1, 0, 0}};
  // A limit of 0 means no limit, and then the offset is ignored: {0, 2} still returns all 5
  // accounts. With limit 2 and offset 4, one of the 5 accounts remains and none of the 3 records,
  // while total stays 5 in each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
    const paging::QueryBase q{.Limit = c.limit, .Offset = c.offset};
    auto users = uc_->Query(bg_, cmd::UserQueryCmd{.Query = q});
    EXPECT_EQ(users.list.size(), c.users);
    EXPECT_EQ(users.total, 5);
    EXPECT_EQ(uc_->LoginLogQuery(bg_, cmd::LoginLogQueryCmd{.Query = q, .UserID = alice}).list.size(), c.logins);
    EXPECT_EQ(uc_->OperationLogQuery(bg_, cmd::UserOperationLogQueryCmd{.UserID = alice, .Query = q}).list.size(),
              c.operations);
  }
}

TEST_P(AccountsTest, PasswordLoginsAreThrottledPerPairAndPerAddress) {
  Register("alice", "alice@example.com");
  Register("bob", "bob@example.com");
  Register("carol", "carol@example.com");
  // Counts persist for the whole test, so each scenario uses addresses of its own. Reusing one
  // would bring in failures from an earlier scenario.
  auto login = [&](const std::string& ip, const std::string& name, const std::string& password, int32_t role = 2) {
    return Message([&] { uc_->Login(ReqFrom(ip), name, password, "", "", role); });
  };
  const std::string kWrong = "请输入正确账号/密码", kLater = "请一分钟后再试";

  // Five failures from five addresses do not lock the owner out: a fresh address logs in.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("198.51.100." + std::to_string(i), "alice", "wrong-1"), kWrong);
  EXPECT_EQ(login("198.51.100.9", "alice", "secret-1"), "");

  // One pair: its fifth failure locks it, even when a success at the address cleared the address's count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("198.51.100.20", "alice", "wrong-1"), kWrong);
  EXPECT_EQ(login("198.51.100.20", "bob", "secret-1"), "");
  // Bob's success set the address's count back from 4 to 0, but the pair of alice and this address
  // stayed at 4. This failure brings the pair to 5 and the address only to 1, so just the pair is
  // locked, and even the right password is refused next.
  EXPECT_EQ(login("198.51.100.20", "alice", "wrong-1"), kWrong);
  EXPECT_EQ(login("198.51.100.20", "alice", "secret-1"), kLater);
  EXPECT_EQ(login("198.51.100.20", "bob", "secret-1"), "");          // other accounts go on there
  EXPECT_EQ(login("198.51.100.21", "alice", "secret-1"), "");        // and the account elsewhere
  EXPECT_EQ(login("198.51.100.20", "alice", "secret-1", 1), kWrong);  // the administrator "alice" is another account
  // One minute and one millisecond, enough for the lock to run out.
  clock_.Advance(60'001);
  EXPECT_EQ(login("198.51.100.20", "alice", "secret-1"), "");

  // The address: unknown names count as well, and the lock holds for every name.
  for (auto name : {"nobody-1", "alice", "nobody-2", "nobody-3", "nobody-4"})
    EXPECT_EQ(login("192.0.2.1", name, "wrong-1"), kWrong);
  // No name failed more than once here, so no pair is near its limit. Only the address's own count
  // of five can cause this refusal.
  EXPECT_EQ(login("192.0.2.1", "alice", "secret-1"), kLater);
  EXPECT_EQ(login("192.0.2.2", "alice", "secret-1"), "");

  // Only consecutive failures within the window count: a success, or five minutes, starts over.
  clock_.Advance(60'001);
  // Each round stops at four failures and then succeeds. If the success did not clear the counts,
  // the second round would pass five failures and be refused.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(login("192.0.2.3", "carol", "wrong-1"), kWrong);
    EXPECT_EQ(login("192.0.2.3", "carol", "secret-1"), "");
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("192.0.2.4", "bob", "wrong-1"), kWrong);
  clock_.Advance(300'001);
  // This answer would be the same for a fifth failure in a row, since the lock shows only on the
  // attempt after it. The successful login on the next line is the real proof that the count
  // started over.
  EXPECT_EQ(login("192.0.2.4", "bob", "wrong-1"), kWrong);
  EXPECT_EQ(login("192.0.2.4", "bob", "secret-1"), "");
}

TEST_P(AccountsTest, EveryPasswordLoginCostsOneVerificationAndARefusalNone) {
  Register("alice", "alice@example.com");
  auto& gate = accounts_->factory().Passwords();
  // Returns how many hash computations fn caused, as the difference of the gate's running counter.
  // Message swallows the refusal, so refused logins can be measured too.
  auto runs = [&](const std::function<void()>& fn) {
    const uint64_t before = gate.Observed().runs;
    Message(fn);
    return gate.Observed().runs - before;
  };
  // An unknown name does the same hashing work as a wrong password, so timing does not tell.
  EXPECT_EQ(runs([&] { uc_->Login(Req(), "nobody", "wrong-1", "", "", 2); }), 1u);
  EXPECT_EQ(runs([&] { uc_->Login(Req(), "alice", "wrong-1", "", "", 2); }), 1u);
  EXPECT_EQ(runs([&] { uc_->Login(Req(), "alice", "secret-1", "", "", 2); }), 1u);
  // The successful login above cleared the counts, so five new failures are needed before the next
  // attempt is refused.
  for (int i = 0; i < 5; ++i) Message([&] { uc_->Login(Req(), "alice", "wrong-1", "", "", 2); });
  // A refused attempt is answered before any hashing.
  EXPECT_EQ(runs([&] { uc_->Login(Req(), "alice", "secret-1", "", "", 2); }), 0u);
}

TEST(PasswordGate, BoundsConcurrentHashingAndHonoursTheDeadline) {
  aggr::PasswordGate gate(2);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      // Hash finishes before Verify starts, because it is an argument of that call. A thread
      // therefore asks for its two slots one after the other, and six threads make 6 x 2 = 12
      // runs.
      if (gate.Verify(Context::Background(), gate.Hash(Context::Background(), "secret-1"), "secret-1").ok) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 6);
  EXPECT_EQ(gate.Observed().runs, 12u);
  // An upper bound only: depending on scheduling, two computations may never overlap.
  EXPECT_LE(gate.Observed().peak, 2u);
  // Waiting counts against the deadline: an ended request hashes nothing.
  const Context late = Context::Background().WithTimeout(std::chrono::milliseconds(0));
  EXPECT_THROW(gate.Hash(late, "secret-1"), PlainError);
  EXPECT_THROW(gate.VerifyAbsent(late, "secret-1"), PlainError);
  EXPECT_EQ(gate.Observed().runs, 12u);
}

// A repository that notes whether passwords reach it already hashed, i.e. whether the hashing
// happened before the write transaction that the aggregate opens around the store calls.
class HashObservingRepo final : public repo::UserRepo {
 public:
  explicit HashObservingRepo(repo::UserRepo& inner) : in_(inner) {}
  // One entry for each call that carries a password, in call order.
  std::vector<bool> hashed;

  entity::User Add(const Context& ctx, cmd::UserAddCmd c) override {
    // The flag has to be read before the command is moved on to the inner repository.
    hashed.push_back(c.PasswordHashed);
    return in_.Add(ctx, std::move(c));
  }
  std::optional<entity::User> Update(const Context& ctx, cmd::UserUpdateCmd c) override {
    // Updates without a password are left out, as the flag says nothing about them.
    if (!c.Password.empty()) hashed.push_back(c.PasswordHashed);
    return in_.Update(ctx, std::move(c));
  }
  void Delete(const Context& ctx, cmd::SFID id) override { in_.Delete(ctx, id); }
  std::optional<entity::User> Get(const Context& ctx, const cmd::UserGetCmd& c) override { return in_.Get(ctx, c); }
  void LoginLogAdd(const Context& ctx, const cmd::LoginLogAddCmd& c) override { in_.LoginLogAdd(ctx, c); }
  void LoginLogDelete(const Context& ctx, const cmd::LoginLogDeleteCmd& c) override { in_.LoginLogDelete(ctx, c); }
  repo::ListResult<entity::LoginLog> LoginLogQuery(const Context& ctx, cmd::LoginLogQueryCmd c) override {
    return in_.LoginLogQuery(ctx, std::move(c));
  }
  void OperationLogAdd(const Context& ctx, const cmd::UserOperationLogAddCmd& c) override { in_.OperationLogAdd(ctx, c); }
  void OperationLogDelete(const Context& ctx, cmd::SFID id) override { in_.OperationLogDelete(ctx, id); }
  repo::ListResult<entity::UserOperationLog> OperationLogQuery(const Context& ctx, cmd::UserOperationLogQueryCmd c) override {
    return in_.OperationLogQuery(ctx, std::move(c));
  }
  repo::ListResult<entity::User> Query(const Context& ctx, cmd::UserQueryCmd c) override { return in_.Query(ctx, std::move(c)); }
  void UpdateBatch(const Context& ctx, const cmd::UserUpdateBatchCmd& c) override { in_.UpdateBatch(ctx, c); }

 private:
  repo::UserRepo& in_;
};

TEST_P(AccountsTest, PasswordsAreHashedBeforeTheWriteTransaction) {
  HashObservingRepo observed(*users_);
  // Built by hand from the module's own ports, with only the user repository swapped for the
  // observing one. The aggregate's transactions still run on the real database.
  aggr::UserFactory factory(observed, accounts_->group_port(), *data_, accounts_->rebates(), accounts_->wallet(),
                            accounts_->system_port());
  auto base = factory.NewUserBase();
  auto bob = base.AddDo(Req(admin_id_), cmd::UserAddCmd{.Name = "bob", .Password = "secret-1", .Role = 2,
                                                        .Email = "bob@example.com"});
  base.Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = bob.ID, .Password = "secret-2"});
  // Compared before the refused calls below, which may reach the repository as well and add
  // entries.
  EXPECT_EQ(observed.hashed, (std::vector<bool>{true, true}));
  EXPECT_TRUE(encrypt::VerifyPassword(users_->Get(bg_, cmd::UserGetCmd{.ID = bob.ID})->Password, "secret-2").ok);
  // A password that breaks the rules still answers in the rules' order, from inside the store.
  EXPECT_EQ(Message([&] {
              // Name and password both break the rules, and the answer is the one about the name.
              base.AddDo(Req(admin_id_), cmd::UserAddCmd{.Name = "x", .Password = "p", .Role = 2, .Email = "x@example.com"});
            }),
            "请输入3-20位账号");
  EXPECT_EQ(Message([&] { base.Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = bob.ID, .Password = "p"}); }),
            "请输入5-30位密码");
}

TEST_P(AccountsTest, ACustomerNamedAdminIsAnOrdinaryAccount) {
  // Older than the seeded administrator, so a look-up by name alone would find it first.
  pobj::User boss;
  boss.ID = 1;
  boss.Name = "admin";
  boss.Role = 2;
  boss.Status = 1;
  boss.Email = "boss@example.com";
  // The group is needed: moving an account that has none fails with "GroupIDMissing", and the
  // update below changes the group.
  boss.UserGroupID = default_group_;
  boss.UserGroupName = "默认分组";
  boss.Password = encrypt::HashPassword("cust-pass");
  data_->DB(bg_).Insert(boss);
  pobj::UserGroup vip;
  vip.Name = "vip";
  data_->DB(bg_).Insert(vip);

  // For the built-in administrator the e-mail and the status would be dropped. That all three
  // changes take effect here shows that the name "admin" alone does not bring that protection.
  uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = 1, .Email = "new@example.com", .Status = 2, .GroupId = vip.ID});
  auto u = *users_->Get(bg_, cmd::UserGetCmd{.ID = 1});
  EXPECT_EQ(u.Status, 2);
  EXPECT_EQ(u.UserGroupID, vip.ID);
  EXPECT_EQ(u.Email, "new@example.com");

  // The recovery restores the administrator, not the customer.
  uc_->Update(bg_, cmd::UserUpdateCmd{.ID = admin_id_, .Password = "changed-1"});
  uc_->InitDefault(Req(), "-p");
  EXPECT_TRUE(encrypt::VerifyPassword(users_->Get(bg_, cmd::UserGetCmd{.ID = admin_id_})->Password, kInitialAdmin).ok);
  EXPECT_TRUE(encrypt::VerifyPassword(users_->Get(bg_, cmd::UserGetCmd{.ID = 1})->Password, "cust-pass").ok);
}

// Runs every AccountsTest once per engine. The engine's name becomes the test name's suffix, so
// GoogleTest requires it to be unique and to consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, AccountsTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::biz
