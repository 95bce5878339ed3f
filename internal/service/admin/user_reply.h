#pragma once
// Replies of the administrators' account routes.
#include <vector>

#include "api/admin/user/v1/user.h"
#include "internal/model/entity/user.h"

namespace qv::service::admin {

// customer_service: the configured customer-service address.
api::admin::user::v1::LoginResponse UserToLoginReply(const entity::User& u, const std::string& customer_service);
api::admin::user::v1::UserResponse UserToCreateUserResponse(const entity::User& u);
// Balance and arrears as money text; lists are null when empty; the caller sets total.
api::admin::user::v1::ListUserResponse UsersToListUserResponse(const std::vector<entity::User>& users);
api::admin::user::v1::LoginLogListResponse LoginLogsToLoginLogListResponse(const std::vector<entity::LoginLog>& logs);
api::admin::user::v1::OperationLogListResponse UserOperationLogToOperationLogListResponse(
    const std::vector<entity::UserOperationLog>& logs);

}  // namespace qv::service::admin
