#pragma once
// What the account aggregate needs of the groups and of the settings/mail subsystem, as small
// interfaces so either side can be supplied by its owner.
#include <memory>
#include <optional>
#include <string_view>

#include "common/snowflake/snowflake.h"
#include "internal/model/entity/system.h"
#include "internal/model/pobj/user_group.h"
#include "internal/data/db/data.h"
#include "pkg/context/context.h"

namespace qv::aggr {

class UserGroupPort {
 public:
  virtual ~UserGroupPort() = default;
  virtual std::optional<pobj::UserGroup> Get(const Context& ctx, snowflake::SFID id) = 0;
  virtual std::optional<pobj::UserGroup> GetDefault(const Context& ctx) = 0;
  // Recounts the group's live customers into f_user_num; PlainError("缺失分组id") for id 0.
  virtual void UpdateUserNum(const Context& ctx, snowflake::SFID id) = 0;
};

class UserSystemPort {
 public:
  virtual ~UserSystemPort() = default;
  // Mails a new verification code to the address (stored SMTP setting).
  virtual void EmailSend(const Context& ctx, std::string_view address, int32_t category) = 0;
  // PlainError "请输入验证码" / "验证码错误或已失效" / "请输入正确验证码".
  virtual void CodeCheck(std::string_view address, std::string_view code) = 0;
  // Stores "white_list" = {"ips":""} and empties the running access list after commit.
  virtual void ClearWhiteList(const Context& ctx) = 0;
  virtual std::optional<entity::PortProtocol> GetPortProtocol(const Context& ctx) = 0;
};

}  // namespace qv::aggr

namespace qv::aggr {
class UserGroupBase;
// The group aggregate seen through the port.
std::unique_ptr<UserGroupPort> NewUserGroupPort(UserGroupBase& groups);
}  // namespace qv::aggr
