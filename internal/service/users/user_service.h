/*
 * Declares the customer account service and the functions that shape its replies. A request enters
 * through an override of the HTTP interface, goes to the use case, and its result comes back as an
 * API type, for logins, login logs and ports by way of the free conversion functions. The service
 * keeps nothing between calls except a reference to the use case.
 */
#pragma once
// The customer account service (api.user.user.v1.UserServer).
#include <optional>
#include <vector>

#include "api/user/user/v1/user.h"
#include "internal/biz/user_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::users {

// Reply conversions.
api::user::user::v1::LoginResponse UserToUserLoginReply(const entity::User& u);
// Leaves total at 0 for the caller to fill; count is the number of rows given.
api::user::user::v1::LoginLogListResponse LoginLogsToUserLoginLogListResponse(const std::vector<entity::LoginLog>& logs);
// No port setting gives an empty message, which is written as JSON null.
jsonx::Msg<api::user::user::v1::GetPortResponse> GetPortToGetPortResponse(const std::optional<entity::PortProtocol>& p);

// The class is final and has one job per override, so account rules shared with other services
// belong in the use case or the request validators.
class UserService final : public api::user::user::v1::UserServerHTTPServer {
 public:
  explicit UserService(biz::UserUseCase& uc) : uc_(uc) {}

  api::user::user::v1::EmailVerifyResponse EmailVerify(const Context& ctx, const api::user::user::v1::EmailVerifyRequest& req) override;
  api::user::user::v1::GetCurrencyResponse GetCurrency(const Context& ctx, const api::user::user::v1::Empty& req) override;
  api::user::user::v1::GetCustomerServiceResponse GetCustomerService(const Context& ctx, const api::user::user::v1::Empty& req) override;
  // The only reply here wrapped in jsonx::Msg, because it may be null as a whole.
  jsonx::Msg<api::user::user::v1::GetPortResponse> GetPort(const Context& ctx, const api::user::user::v1::Empty& req) override;
  api::user::user::v1::LoginResponse Login(const Context& ctx, const api::user::user::v1::LoginRequest& req) override;
  api::user::user::v1::Empty LoginLogDelete(const Context& ctx, const api::user::user::v1::LoginLogDeleteRequest& req) override;
  api::user::user::v1::LoginLogListResponse LoginLogList(const Context& ctx, const api::user::user::v1::LoginLogListRequest& req) override;
  api::user::user::v1::Empty PasswordRetrieve(const Context& ctx, const api::user::user::v1::PasswordRetrieveRequest& req) override;
  api::user::user::v1::Empty RegisterUser(const Context& ctx, const api::user::user::v1::RegisterUserRequest& req) override;
  api::user::user::v1::Empty SendEmail(const Context& ctx, const api::user::user::v1::SendEmailRequest& req) override;
  api::user::user::v1::Empty UpdateUserEmail(const Context& ctx, const api::user::user::v1::UpdateUserEmailRequest& req) override;
  api::user::user::v1::Empty UpdateUserPwd(const Context& ctx, const api::user::user::v1::UpdateUserPwdRequest& req) override;

 private:
  // Not owned: the use case must outlive the service.
  biz::UserUseCase& uc_;
};

// Registers the customer account routes on the customer registry.
void RegisterUserCustomerRoutes(server::http::Handlers& handlers, UserService& svc);

}  // namespace qv::service::users
