/*
 * Serves the account aggregate's two ports straight from the database tables and the process
 * cache, without going through the group aggregate. Group lookups and recounts read and write the
 * rows directly. Verification codes are compared with what the cache keeps per address, and the
 * settings live as JSON documents in rows found by key. Both adapters keep only a reference to the
 * Data, which must outlive them.
 */
#include "internal/biz/aggr/user_ports.h"

#include <algorithm>
#include <cctype>

#include "api/common/errors/errors.h"
#include "internal/biz/pobj/system.h"
#include "internal/biz/pobj/user.h"
#include "internal/constant/system.h"
#include "internal/server/middleware/access_list.h"
#include "pkg/cache/cache.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::aggr {

namespace {

using data::Where;

class TableUserGroups final : public UserGroupPort {
 public:
  explicit TableUserGroups(data::Data& d) : data_(d) {}

  std::optional<pobj::UserGroup> Get(const Context& ctx, snowflake::SFID id) override {
    // Id 0 stands for "no group" and is answered without a query.
    if (id == 0) return std::nullopt;
    return data_.DB(ctx).First<pobj::UserGroup>(Where("f_id = ?", id));
  }
  std::optional<pobj::UserGroup> GetDefault(const Context& ctx) override {
    return data_.DB(ctx).First<pobj::UserGroup>(Where("f_default = ?", 1));
  }
  void UpdateUserNum(const Context& ctx, snowflake::SFID id) override {
    if (id == 0) throw PlainError("缺失分组id");
    auto db = data_.DB(ctx);
    // Only role 2, the customers, is counted; the query is not Unscoped, so soft-deleted accounts
    // are left out.
    int64_t n = db.Count<pobj::User>(Where("f_role = ? AND f_user_group_id = ?", 2, id));
    db.UpdateWhere<pobj::UserGroup>(Where("f_id = ?", id), {{"f_user_num", n}});
  }

 private:
  data::Data& data_;
};

class TableUserSystem final : public UserSystemPort {
 public:
  explicit TableUserSystem(data::Data& d) : data_(d) {}

  void EmailSend(const Context&, std::string_view, int32_t) override {
    throw PlainError("邮件发送未配置");
  }

  void CodeCheck(std::string_view address, std::string_view code) override {
    if (code.empty()) throw PlainError("请输入验证码");
    std::string entered(code);
    // Only the entered code is lowered, so the cached one must already be in lower case to match.
    std::transform(entered.begin(), entered.end(), entered.begin(), [](unsigned char c) { return std::tolower(c); });
    auto kept = cache::GetAs<std::string>(std::string(cache::kEmailSendAddrPrefix) + std::string(address));
    if (!kept) throw PlainError("验证码错误或已失效");
    if (*kept != entered) throw PlainError("请输入正确验证码");
  }

  void ClearWhiteList(const Context& ctx) override {
    data_.ExecTx(ctx, [&](const Context& tx) {
      auto db = data_.DB(tx);
      std::string doc = jsonx::ToJson(entity::WhiteList{});
      auto row = db.First<pobj::System>(Where("f_key = ?", entity::kKeyWhiteList));
      // The first call inserts the row; later ones overwrite only its f_value.
      if (row) {
        row->Value = doc;
        db.Update(*row, {"f_value"});
      } else {
        pobj::System s;
        s.Key = std::string(entity::kKeyWhiteList);
        s.Value = doc;
        db.Insert(s);
      }
      // The cached setting and the running list change only after the commit, so a rollback leaves
      // them as they were.
      data_.OnCommit(tx, [] {
        cache::Delete(std::string(cache::kSystemConfigPrefix) + std::string(entity::kKeyWhiteList));
        server::middleware::AccessList::Set({});
      });
    });
  }

  std::optional<entity::PortProtocol> GetPortProtocol(const Context& ctx) override {
    auto row = data_.DB(ctx).First<pobj::System>(Where("f_key = ?", entity::kKeyPortProtocol));
    if (!row) return std::nullopt;
    entity::PortProtocol p;
    try {
      jsonx::FromJson(row->Value, p);
    } catch (const jsonx::DecodeError& e) {
      // Callers see a PlainError for an unreadable document, while a missing row is just an empty
      // result.
      throw PlainError(e.what());
    }
    return p;
  }

 private:
  data::Data& data_;
};

}  // namespace

std::unique_ptr<UserGroupPort> NewTableUserGroups(data::Data& data) { return std::make_unique<TableUserGroups>(data); }
std::unique_ptr<UserSystemPort> NewTableUserSystem(data::Data& data) { return std::make_unique<TableUserSystem>(data); }

}  // namespace qv::aggr
