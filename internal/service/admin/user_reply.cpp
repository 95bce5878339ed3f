/*
 * Builds the account replies from the entities that the use case returns. Ids become decimal text,
 * and balance and arrears become money text. The list builders take count from the rows they are
 * given and leave total to the caller, because a page does not tell how many rows match in all.
 */
#include "internal/service/admin/user_reply.h"

#include <string>

#include "internal/biz/aggr/wallet.h"

namespace qv::service::admin {

namespace v1 = api::admin::user::v1;
using std::to_string;

// The token is copied from the entity, so the use case must have put it there before this call.
// The customer-service value is the one field that does not come from the account.
v1::LoginResponse UserToLoginReply(const entity::User& u, const std::string& customer_service) {
  return v1::LoginResponse{
      .user_id = to_string(u.ID),
      .name = u.Name,
      .status = u.Status,
      .role = u.Role,
      .email = u.Email,
      .token = u.Token,
      .ip_login = u.IPLogin,
      .login_last_at = u.LoginLastAt,
      .created_at = u.CreatedAt,
      .updated_at = u.UpdatedAt,
      .ip_login_local = u.IPLoginLocal,
      .customer_service = customer_service,
  };
}

// Answers both create and update. An account without a group shows group_id "0", not an empty
// text.
v1::UserResponse UserToCreateUserResponse(const entity::User& u) {
  return v1::UserResponse{
      .id = to_string(u.ID),
      .name = u.Name,
      .status = u.Status,
      .role = u.Role,
      .created_at = u.CreatedAt,
      .updated_at = u.UpdatedAt,
      .group_id = to_string(u.UserGroupID),
  };
}

v1::ListUserResponse UsersToListUserResponse(const std::vector<entity::User>& users) {
  v1::ListUserResponse out;
  for (const auto& u : users) {
    // Amounts are held in cents: 12345 becomes "123.45" and -50 becomes "-0.50".
    out.list.push_back(v1::UserInfo{
        .id = to_string(u.ID),
        .name = u.Name,
        .status = u.Status,
        .role = u.Role,
        .email = u.Email,
        .ip_login = u.IPLogin,
        .login_last_at = u.LoginLastAt,
        .created_at = u.CreatedAt,
        .updated_at = u.UpdatedAt,
        .ip_login_local = u.IPLoginLocal,
        .ip_register = u.IPRegister,
        .balance = aggr::MoneyText(u.Wallet.Balance),
        .user_group_id = to_string(u.UserGroupID),
        .user_group_name = u.UserGroupName,
        .arrears = aggr::MoneyText(u.Arrears),
    });
  }
  // With four matching accounts and a limit of 2, count is 2 while the caller sets total to 4.
  out.count = static_cast<int64_t>(users.size());
  return out;
}

v1::LoginLogListResponse LoginLogsToLoginLogListResponse(const std::vector<entity::LoginLog>& logs) {
  v1::LoginLogListResponse out;
  for (const auto& l : logs) {
    out.list.push_back(v1::LoginLogInfo{
        .user_id = to_string(l.UserID),
        .ip = l.IP,
        .ip_local = l.IPLocal,
        .os = l.Os,
        .id = to_string(l.ID),
        .browser = l.Browser,
        .device = l.Device,
        .created_at = l.CreatedAt,
        .updated_at = l.UpdatedAt,
    });
  }
  out.count = static_cast<int64_t>(logs.size());
  return out;
}

// The describe text is passed on as stored; for an e-mail change it holds the previous address.
v1::OperationLogListResponse UserOperationLogToOperationLogListResponse(
    const std::vector<entity::UserOperationLog>& logs) {
  v1::OperationLogListResponse out;
  for (const auto& l : logs)
    out.list.push_back(
        v1::OperationLogInfo{.id = to_string(l.ID), .describe = l.Describe, .category = l.Category, .created_at = l.CreatedAt});
  out.count = static_cast<int64_t>(logs.size());
  return out;
}

}  // namespace qv::service::admin
