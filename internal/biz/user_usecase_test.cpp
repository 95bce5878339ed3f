// Account flows over a real database (SQLite always; PostgreSQL and MariaDB when their test
// servers are configured).
#include "internal/biz/user_usecase.h"

#include <gtest/gtest.h>

#include "internal/biz/aggr/system.h"
#include "internal/biz/aggr/system_user_port.h"
#include "internal/repo/system_repo.h"
#include "internal/biz/aggr/user_group.h"
#include "internal/repo/announcement_repo.h"
#include "internal/repo/user_group_repo.h"
#include "common/encrypt/encrypt.h"
#include "common/uaparser/uaparser.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/pobj/all.h"
#include "internal/constant/errors.h"
#include "internal/constant/system.h"
#include "internal/data/db/migrate.h"
#include "internal/data/db/testing.h"
#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/cache/cache.h"
#include "pkg/convert/convert.h"
#include "pkg/token/token.h"

namespace qv::biz {
namespace {

using data::Where;
namespace mw = server::middleware;

constexpr char kInitialAdmin[] = "Init-Admin-9";

// The mail sender stand-in: "mails" a fixed code by putting it where the real sender keeps it.
class FakeSystem final : public aggr::UserSystemPort {
 public:
  explicit FakeSystem(data::Data& d)
      : repo_(repo::NewSystemRepo(d, std::string(32, 'k'))),
        factory_(std::make_unique<aggr::SystemFactory>(*repo_, d)),
        table_(aggr::NewSystemUserPort(*factory_)) {}
  void EmailSend(const Context&, std::string_view address, int32_t) override {
    cache::Set(std::string(cache::kEmailSendAddrPrefix) + std::string(address), std::string("k7m2q9"), cache::kEmailCodeTTL);
    cache::Set(std::string(cache::kEmailSendTimePrefix) + std::string(address), std::string(address), cache::kEmailResendTTL);
  }
  void CodeCheck(std::string_view a, std::string_view c) override { table_->CodeCheck(a, c); }
  void ClearWhiteList(const Context& ctx) override { table_->ClearWhiteList(ctx); }
  std::optional<entity::PortProtocol> GetPortProtocol(const Context& ctx) override { return table_->GetPortProtocol(ctx); }

 private:
  std::unique_ptr<repo::SystemRepo> repo_;
  std::unique_ptr<aggr::SystemFactory> factory_;
  std::unique_ptr<aggr::UserSystemPort> table_;
};

class AccountsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    cache::InitCache();
    token::SetSigningKey("0123456789abcdefg");
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    users_ = repo::NewUserRepo(*data_);
    wallets_ = repo::NewWalletRepo(*data_);
    rebates_ = repo::NewRechargeRebateRepo(*data_);
    bills_ = repo::NewBillOverdueRepo(*data_);
    group_repo_ = repo::NewUserGroupRepo(*data_);
    announcements_ = repo::NewAnnouncementRepo(*data_);
    group_base_ = std::make_unique<aggr::UserGroupBase>(*group_repo_, *users_, *announcements_, *data_);
    groups_ = aggr::NewUserGroupPort(*group_base_);
    system_ = std::make_unique<FakeSystem>(*data_);
    wallet_ = std::make_unique<aggr::WalletBase>(*wallets_);
    factory_ = std::make_unique<aggr::UserFactory>(*users_, *groups_, *data_, *rebates_, *wallet_, *system_);
    uc_ = std::make_unique<UserUseCase>(*factory_, *system_, *wallets_, *bills_, kInitialAdmin);

    auto db = data_->DB(bg_);
    pobj::UserGroup g;
    g.Name = "默认分组";
    g.Default = 1;
    db.Insert(g);
    default_group_ = g.ID;
    pobj::User admin;
    admin.Name = "admin";
    admin.Role = 1;
    admin.Password = encrypt::HashPassword(kInitialAdmin);
    db.Insert(admin);
    admin_id_ = admin.ID;
  }
  void TearDown() override { mw::AccessList::Set({}); }

  // A request context from a client, optionally signed in as `caller`.
  Context Req(int64_t caller = 0) const {
    auto r = std::make_shared<api::common::HttpRequest>();
    r->remote_addr = "203.0.113.7:40000";
    r->headers = {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0"}};
    Context c = mw::WithHttpRequest(bg_, r);
    if (caller != 0) c = c.WithValue(mw::kUserIDKey, convert::FidToString(caller));
    return c;
  }

  int64_t Register(const std::string& name, const std::string& email, const std::string& password = "secret-1") {
    uc_->EmailSend(Req(), email, 2);
    uc_->RegisterUser(Req(), name, password, email, "K7M2Q9");
    auto u = users_->Get(bg_, cmd::UserGetCmd{.Name = name, .Role = 2});
    return u ? u->ID : 0;
  }

  template <class R>
  int64_t Rows(data::Cond where = {}) {
    return data_->DB(bg_).Count<R>(where);
  }
  int64_t GroupNum(int64_t id) { return data_->DB(bg_).Get<pobj::UserGroup>(id)->UserNum; }

  static std::string Message(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const Error& e) {
      return e.message();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::UserRepo> users_;
  std::unique_ptr<repo::WalletRepo> wallets_;
  std::unique_ptr<repo::RechargeRebateRepo> rebates_;
  std::unique_ptr<repo::BillRepo> bills_;
  std::unique_ptr<repo::UserGroupRepo> group_repo_;
  std::unique_ptr<repo::AnnouncementRepo> announcements_;
  std::unique_ptr<aggr::UserGroupBase> group_base_;
  std::unique_ptr<aggr::UserGroupPort> groups_;
  std::unique_ptr<FakeSystem> system_;
  std::unique_ptr<aggr::WalletBase> wallet_;
  std::unique_ptr<aggr::UserFactory> factory_;
  std::unique_ptr<UserUseCase> uc_;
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
  EXPECT_EQ(GroupNum(default_group_), 1);
  EXPECT_EQ(Rows<pobj::Wallet>(Where("f_user_id = ?", id)), 1);
  EXPECT_EQ(Rows<pobj::RechargeRebate>(Where("f_user_id = ?", id)), 1);
  // A customer may share a name with an administrator.
  EXPECT_NE(Register("admin", "boss@example.com"), 0);
}

TEST_P(AccountsTest, FailedRegistrationLeavesNothingBehind) {
  Register("alice", "alice@example.com");
  uc_->EmailSend(Req(), "bob@example.com", 2);
  struct Case {
    std::string name, email, code, want;
  } cases[] = {
      {"bob", "bob@example.com", "wrong1", "请输入正确验证码"},
      {"bob", "nobody@example.com", "k7m2q9", "验证码错误或已失效"},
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
    if (c.want.empty()) continue;
    EXPECT_EQ(Rows<pobj::User>(), users);
    EXPECT_EQ(Rows<pobj::Wallet>(), wallets);
    EXPECT_EQ(Rows<pobj::RechargeRebate>(), rebates);
    EXPECT_EQ(GroupNum(default_group_), members);
  }
  EXPECT_EQ(GroupNum(default_group_), 2);
}

TEST_P(AccountsTest, LoginByPasswordRecordsTheLoginAndIssuesAToken) {
  int64_t id = Register("alice", "alice@example.com");
  auto u = uc_->Login(Req(), "alice", "secret-1", "", "", 2);
  EXPECT_EQ(u.ID, id);
  EXPECT_GT(u.LoginLastAt, 0);
  EXPECT_EQ(u.IPLogin, "203.0.113.7");
  bool ok = false;
  auto parts = token::CheckToken(u.Token, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(parts, (std::vector<std::string>{"2", convert::FidToString(id)}));
  auto logs = data_->DB(bg_).Find<pobj::LoginLog>(Where("f_user_id = ?", id));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].IP, "203.0.113.7");
  EXPECT_EQ(logs[0].Browser, uaparser::Query("Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0").browser);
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
  EXPECT_EQ(Rows<pobj::LoginLog>(), 0);
}

TEST_P(AccountsTest, LegacyDigestIsReplacedAtTheNextLogin) {
  int64_t id = Register("alice", "alice@example.com");
  data_->DB(bg_).UpdateWhere<pobj::User>(Where("f_id = ?", id), {{"f_password", encrypt::Md5Encrypt("old-pass")}});
  uc_->Login(Req(), "alice", "old-pass", "", "", 2);
  auto stored = users_->Get(bg_, cmd::UserGetCmd{.ID = id})->Password;
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u);
  EXPECT_NO_THROW(uc_->Login(Req(), "alice", "old-pass", "", "", 2));
}

TEST_P(AccountsTest, LoginByCodeConsumesTheCode) {
  int64_t id = Register("alice", "alice@example.com");
  uc_->EmailSend(Req(), "alice@example.com", 3);
  EXPECT_EQ(uc_->Login(Req(), "", "", "alice@example.com", "K7M2Q9", 2).ID, id);
  EXPECT_EQ(Message([&] { uc_->Login(Req(), "", "", "alice@example.com", "k7m2q9", 2); }), "验证码错误或已失效");
}

TEST_P(AccountsTest, PasswordChange) {
  int64_t id = Register("alice", "alice@example.com");
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(id), "wrong-1", "secret-2"); }), "请输入正确密码");
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(id), "secret-1", "secret-1"); }), "新密码和旧密码一致");
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(id), "secret-1", "bad"); }), "请输入5-30位密码");
  EXPECT_EQ(Message([&] { uc_->UpdatePwd(Req(), "secret-1", "secret-2"); }), "非法的token");
  uc_->UpdatePwd(Req(id), "secret-1", "secret-2");
  EXPECT_NO_THROW(uc_->Login(Req(), "alice", "secret-2", "", "", 2));
}

TEST_P(AccountsTest, PasswordRetrievalChangesOnlyTheVerifiedCallersAccount) {
  int64_t alice = Register("alice", "alice@example.com");
  int64_t mallory = Register("mallory", "mallory@example.com");
  auto retrieve = [&](int64_t caller, int64_t target) {
    return Message([&] { uc_->PasswordRetrieve(Req(caller), cmd::UserUpdateCmd{.ID = target, .Password = "fresh-1"}); });
  };
  EXPECT_EQ(retrieve(alice, alice), "验证已失效,请返回上一步重新发送验证码");
  EXPECT_EQ(Message([&] { uc_->EmailVerify(Req(), "", "alice@example.com", "x"); }), "请输入正确验证码");
  uc_->EmailSend(Req(), "alice@example.com", 1);
  EXPECT_EQ(uc_->EmailVerify(Req(), "", "alice@example.com", "k7m2q9"), convert::FidToString(alice));
  EXPECT_EQ(retrieve(mallory, alice), "验证失败");  // someone else's session cannot use the marker
  EXPECT_EQ(retrieve(alice, 0), "非法的数据");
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
  uc_->EmailSend(Req(), "alice@example.com", 1);
  EXPECT_EQ(reset("alice@example.com", "k7m2q9"), "新邮箱和旧邮箱一致");
  uc_->EmailSend(Req(), "bob@example.com", 1);
  EXPECT_EQ(reset("bob@example.com", "k7m2q9"), "当前邮箱已存在");
  EXPECT_EQ(reset("new@example.com", "k7m2q9"), "验证码错误或已失效");
  uc_->EmailSend(Req(), "new@example.com", 1);
  EXPECT_EQ(reset("new@example.com", "k7m2q9"), "");
  EXPECT_EQ(users_->Get(bg_, cmd::UserGetCmd{.ID = alice})->Email, "new@example.com");
  auto ops = data_->DB(bg_).Find<pobj::UserOperationLog>(Where("f_user_id = ?", alice));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].Category, 1);
  EXPECT_EQ(ops[0].OperationUserID, alice);
  EXPECT_EQ(ops[0].Describe, "alice@example.com");
  EXPECT_EQ(reset("new@example.com", "k7m2q9"), "验证码错误或已失效");  // the code was used up
}

TEST_P(AccountsTest, BuiltinAdminKeepsEverythingButItsPassword) {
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
  data_->DB(bg_).Insert(vip);
  uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = alice, .GroupId = vip.ID});
  EXPECT_EQ(GroupNum(vip.ID), 1);
  EXPECT_EQ(GroupNum(default_group_), 0);
  EXPECT_EQ(users_->Get(bg_, cmd::UserGetCmd{.ID = alice})->UserGroupName, "vip");
  EXPECT_EQ(Message([&] { uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = alice, .GroupId = 424242}); }), "非法的用户组");
  // An account without a group cannot be given one: the old group's recount fails and rolls back.
  pobj::User ops;
  ops.Name = "ops";
  ops.Role = 1;
  ops.Password = "x";
  data_->DB(bg_).Insert(ops);
  EXPECT_EQ(Message([&] { uc_->Update(Req(admin_id_), cmd::UserUpdateCmd{.ID = ops.ID, .GroupId = vip.ID}); }), "缺失分组id");
  EXPECT_EQ(users_->Get(bg_, cmd::UserGetCmd{.ID = ops.ID})->UserGroupID, 0);
  EXPECT_EQ(GroupNum(vip.ID), 1);
}

TEST_P(AccountsTest, RecoveryWorker) {
  auto set_list = [&] {
    auto db = data_->DB(bg_);
    db.Delete<pobj::System>(Where("f_key = ?", "white_list"));
    pobj::System s;
    s.Key = "white_list";
    s.Value = R"({"ips":"10.0.0.1"})";
    db.Insert(s);
    mw::AccessList::Set({"10.0.0.1"});
    uc_->Update(bg_, cmd::UserUpdateCmd{.ID = admin_id_, .Password = "changed-1"});
  };
  auto password_restored = [&] {
    return encrypt::VerifyPassword(users_->Get(bg_, cmd::UserGetCmd{.ID = admin_id_})->Password, kInitialAdmin).ok;
  };
  auto list_stored = [&] {
    return data_->DB(bg_).First<pobj::System>(Where("f_key = ?", "white_list"))->Value;
  };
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
    EXPECT_EQ(mw::AccessList::Get()->empty(), c.list);
    EXPECT_EQ(list_stored() == R"({"ips":""})", c.list);
  }
}

TEST_P(AccountsTest, AccountEnabledFollowsTheStatus) {
  int64_t alice = Register("alice", "alice@example.com");
  EXPECT_TRUE(uc_->AccountEnabled(bg_, alice));
  uc_->Update(bg_, cmd::UserUpdateCmd{.ID = alice, .Status = 2});
  EXPECT_FALSE(uc_->AccountEnabled(bg_, alice));
  EXPECT_FALSE(uc_->AccountEnabled(bg_, 12345));
}

TEST_P(AccountsTest, AccountListFillsBalanceAndArrearsOfCustomers) {
  int64_t alice = Register("alice", "alice@example.com");
  auto db = data_->DB(bg_);
  db.UpdateWhere<pobj::Wallet>(Where("f_user_id = ?", alice), {{"f_balance", 12345}});
  for (auto [amount, status] : {std::pair{300, 1}, {200, 1}, {900, 2}}) {
    pobj::BillDetailsFlow b;
    b.UserID = alice;
    b.OverdueAmount = amount;
    b.Status = status;
    db.Insert(b);
  }
  auto page = uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Sort = "name", .Order = "asc"}});
  ASSERT_EQ(page.total, 2);
  EXPECT_EQ(page.list[0].Name, "admin");
  EXPECT_EQ(page.list[0].Wallet.Balance, 0);
  EXPECT_EQ(page.list[1].Wallet.Balance, 12345);
  EXPECT_EQ(page.list[1].Arrears, 500);
  EXPECT_EQ(Message([&] { uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Sort = "name;drop"}}); }), "非法的排序字段");
  EXPECT_EQ(Message([&] { uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Sort = "password"}}); }), "");
  EXPECT_EQ(Message([&] { uc_->Query(bg_, cmd::UserQueryCmd{.Query = {.Order = "ASC"}}); }), "非法的排序方式");
}

TEST_P(AccountsTest, LoginRecordsAreListedAndDeletedPerOwner) {
  int64_t alice = Register("alice", "alice@example.com");
  int64_t bob = Register("bob", "bob@example.com");
  for (int i = 0; i < 3; ++i) uc_->Login(Req(), "alice", "secret-1", "", "", 2);
  uc_->Login(Req(), "bob", "secret-1", "", "", 2);
  auto page = uc_->LoginLogQuery(bg_, cmd::LoginLogQueryCmd{.Query = {.Limit = 2, .Offset = 2}, .UserID = alice});
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(page.list.size(), 1u);
  auto bobs = data_->DB(bg_).Find<pobj::LoginLog>(Where("f_user_id = ?", bob));
  // An owner cannot delete someone else's records.
  uc_->LoginLogDelete(bg_, cmd::LoginLogDeleteCmd{.IDs = {bobs[0].ID}, .UserIDs = {alice}});
  EXPECT_EQ(Rows<pobj::LoginLog>(Where("f_user_id = ?", bob)), 1);
  uc_->LoginLogDelete(bg_, cmd::LoginLogDeleteCmd{.Role = 2});
  EXPECT_EQ(Rows<pobj::LoginLog>(), 0);
  EXPECT_EQ(Message([&] { uc_->LoginLogDelete(bg_, cmd::LoginLogDeleteCmd{}); }), "Missing condition");
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountsTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::biz
