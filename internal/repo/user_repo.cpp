/*
 * Stores accounts together with their login and operation records, building each statement from
 * the fields a command really carries. Zero or empty generally means "not given": it adds no
 * condition to a read and no assignment to an update. List queries share one paging check, and
 * column lists given by callers pass through one helper that brings them to the table's naming.
 * Account updates end with a fresh read by id, so the caller sees the stored row, while batch
 * updates return nothing.
 */
#include "internal/repo/user_repo.h"

#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"
#include "pkg/convert/convert.h"

namespace qv::repo {

namespace {

using data::Assign;
using data::Cond;
using data::Where;

std::vector<std::string> Columns(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  // Both spellings are accepted: "name" becomes "f_name", while "f_id" stays as it is. An empty
  // list stays empty.
  for (const auto& n : names) out.push_back(n.rfind("f_", 0) == 0 ? n : "f_" + n);
  return out;
}

// An offset counts only together with a limit (limit 0 reads every row).
template <class R>
data::Paging CheckedPaging(paging::QueryBase& q) {
  q.Validate();
  data::Paging p = data::PagingOf<R>(q);
  // With limit 0 an offset of 40 is dropped; with limit 20 it is kept.
  if (p.limit == 0) p.offset = 0;
  return p;
}

class userRepo final : public UserRepo {
 public:
  explicit userRepo(data::Data& d) : data_(d) {}

  entity::User Add(const Context& ctx, cmd::UserAddCmd c) override {
    // Must run before the fields are copied: the command comes in with the clear password, and
    // c.Password is stored below as it stands after this call.
    c.Valid(ctx);
    pobj::User u;
    u.Name = c.Name;
    u.Password = c.Password;
    u.Email = c.Email;
    u.Status = static_cast<int16_t>(c.Status);
    u.Role = static_cast<int16_t>(c.Role);
    // The group id arrives as text in this command and is converted for the row. The group's name
    // is stored beside it, so a later change of group has to write both columns.
    u.UserGroupID = convert::StringToFID(c.GroupId);
    u.UserGroupName = c.UserGroupName;
    u.IPRegister = c.IPRegister;
    data_.DB(ctx).Insert(u);
    return entity::User(std::move(u));
  }

  void Delete(const Context&, cmd::SFID id) override {
    if (id == 0) throw constant::ErrorMissingCondition;
  }

  std::optional<entity::User> Get(const Context& ctx, const cmd::UserGetCmd& c) override {
    c.Valid();
    Cond where;
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    if (!c.Name.empty()) where.And(Where("f_name = ?", c.Name));
    if (c.Role != 0) where.And(Where("f_role = ?", c.Role));
    if (!c.Email.empty()) where.And(Where("f_email = ?", c.Email));
    // Leaves one account out, which answers whether somebody else holds a value: Email "a@b" with
    // NotID 7 finds a row only if an account other than 7 has it.
    if (c.NotID != 0) where.And(Where("f_id <> ?", c.NotID));
    // Sorting by id with a limit of 1 makes the lowest id win when several accounts match. Find is
    // used because it takes the column list; fields outside a given list are not read.
    auto rows = data_.DB(ctx).Find<pobj::User>(where, data::Paging{.offset = 0, .limit = 1, .sort = {"f_id"}, .order = "asc"},
                                                Columns(c.Select));
    if (rows.empty()) return std::nullopt;
    return entity::User(std::move(rows.front()));
  }

  void LoginLogAdd(const Context& ctx, const cmd::LoginLogAddCmd& c) override {
    c.Valid();
    pobj::LoginLog l;
    l.UserID = c.UserID;
    l.Device = c.Device;
    l.Os = c.Os;
    l.Browser = c.Browser;
    l.IPLocal = c.IPLocal;
    l.IP = c.IP;
    data_.DB(ctx).Insert(l);
  }

  void LoginLogDelete(const Context& ctx, const cmd::LoginLogDeleteCmd& c) override {
    c.Valid();
    Cond where;
    // The filters narrow each other: IDs {1, 2} with UserIDs {9} deletes records 1 and 2 only
    // where they belong to account 9.
    if (!c.IDs.empty()) where.And(Where("f_id IN ?", c.IDs));
    if (!c.UserIDs.empty()) where.And(Where("f_user_id IN ?", c.UserIDs));
    // The role is looked up in the account table. The subquery is plain SQL, so it has to exclude
    // soft-deleted accounts itself.
    if (c.Role != 0)
      where.And(Where("f_user_id IN (SELECT f_id FROM t_user WHERE f_role = ? AND f_deleted_at = 0)", c.Role));
    data_.DB(ctx).Delete<pobj::LoginLog>(where);
  }

  ListResult<entity::LoginLog> LoginLogQuery(const Context& ctx, cmd::LoginLogQueryCmd c) override {
    auto paging = CheckedPaging<pobj::LoginLog>(c.Query);
    Cond where;
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    return ToList<entity::LoginLog>(data_.DB(ctx).List<pobj::LoginLog>(where, paging));
  }

  void OperationLogAdd(const Context& ctx, const cmd::UserOperationLogAddCmd& c) override {
    c.Valid();
    pobj::UserOperationLog l;
    l.UserID = c.UserID;
    l.OperationUserID = c.OperationUserID;
    l.Category = c.Category;
    l.Describe = c.Describe;
    data_.DB(ctx).Insert(l);
  }

  void OperationLogDelete(const Context& ctx, cmd::SFID user_id) override {
    if (user_id == 0) throw constant::ErrorMissingCondition;
    // Unscoped is what makes this a hard delete; the login records above are deleted without it.
    data_.DB(ctx).Unscoped().Delete<pobj::UserOperationLog>(Where("f_user_id = ?", user_id));
  }

  ListResult<entity::UserOperationLog> OperationLogQuery(const Context& ctx, cmd::UserOperationLogQueryCmd c) override {
    auto paging = CheckedPaging<pobj::UserOperationLog>(c.Query);
    Cond where;
    if (c.UserID != 0) where.And(Where("f_user_id = ?", c.UserID));
    if (c.Category != 0) where.And(Where("f_category = ?", c.Category));
    return ToList<entity::UserOperationLog>(data_.DB(ctx).List<pobj::UserOperationLog>(where, paging));
  }

  ListResult<entity::User> Query(const Context& ctx, cmd::UserQueryCmd c) override {
    auto paging = CheckedPaging<pobj::User>(c.Query);
    Cond where;
    if (!c.IDs.empty()) where.And(Where("f_id IN ?", c.IDs));
    if (c.UserGroupID != 0) where.And(Where("f_user_group_id = ?", c.UserGroupID));
    if (c.RoleID != 0) where.And(Where("f_role = ?", c.RoleID));
    if (!c.Keyword.empty()) where.And(data::ContainsText(pobj::User::Table(), "f_name", c.Keyword));
    // Combined with IDs by AND, so ID 5 together with IDs {3, 4} gives an empty list.
    if (c.ID != 0) where.And(Where("f_id = ?", c.ID));
    return ToList<entity::User>(data_.DB(ctx).List<pobj::User>(where, paging, Columns(c.Select)));
  }

  std::optional<entity::User> Update(const Context& ctx, cmd::UserUpdateCmd c) override {
    // Runs on the local copy before any assignment is built, since the password written below is
    // taken from that checked copy.
    c.Valid();
    std::vector<Assign> set;
    if (!c.Password.empty()) set.emplace_back("f_password", c.Password);
    if (c.Status != 0) set.emplace_back("f_status", c.Status);
    if (!c.IPLoginLocal.empty()) set.emplace_back("f_ip_login_local", c.IPLoginLocal);
    if (c.LoginLastAt != 0) set.emplace_back("f_login_last_at", c.LoginLastAt);
    if (!c.IPLogin.empty()) set.emplace_back("f_ip_login", c.IPLogin);
    // Group id and name are written as a pair, even when the name is empty, so the new id is never
    // left beside the previous group's name.
    if (c.GroupId != 0) {
      set.emplace_back("f_user_group_id", c.GroupId);
      set.emplace_back("f_user_group_name", c.UserGroupName);
    }
    if (!c.Email.empty()) set.emplace_back("f_email", c.Email);
    data_.DB(ctx).UpdateWhere<pobj::User>(Where("f_id = ?", c.ID), set);
    return Get(ctx, cmd::UserGetCmd{.ID = c.ID});
  }

  void UpdateBatch(const Context& ctx, const cmd::UserUpdateBatchCmd& c) override {
    c.Valid();
    std::vector<Assign> set;
    // Unlike in Update, the id and name are independent here. GroupIdCond 4 with only GroupName
    // "B" puts the new name on every account of group 4 and leaves their group id alone.
    if (c.GroupId != 0) set.emplace_back("f_user_group_id", c.GroupId);
    if (!c.GroupName.empty()) set.emplace_back("f_user_group_name", c.GroupName);
    // A list of ids takes precedence; GroupIdCond is used only when that list is empty.
    Cond where = !c.IDs.empty() ? Where("f_id IN ?", c.IDs) : Where("f_user_group_id = ?", c.GroupIdCond);
    data_.DB(ctx).UpdateWhere<pobj::User>(where, set);
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<UserRepo> NewUserRepo(data::Data& data) { return std::make_unique<userRepo>(data); }

}  // namespace qv::repo
