/*
 * Declares the handler of the administrators' account routes and the function that enters them in
 * the admin registry. Most overrides build a command, call the use case and convert its result;
 * deletion is refused without reaching it. The use case is shared by reference, and the recovery
 * entry goes straight to it.
 */
#pragma once
// The administrators' account service (api.admin.user.v1.UserService).
#include <string_view>

#include "api/admin/user/v1/user.h"
#include "internal/biz/user_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service::admin {

// Holds no data of its own between calls, so what one request changes is seen by the next only
// through the use case.
class UserService final : public api::admin::user::v1::UserServiceHTTPServer {
 public:
  using Empty = api::admin::user::v1::Empty;

  explicit UserService(biz::UserUseCase& uc) : uc_(uc) {}

  api::admin::user::v1::UserResponse CreateUser(const Context& ctx, const api::admin::user::v1::CreateUserRequest& req) override;
  // Throws on each call, whatever id is given.
  Empty DeleteUser(const Context& ctx, const api::admin::user::v1::DeleteUserRequest& req) override;
  api::admin::user::v1::ListUserResponse ListUser(const Context& ctx, const api::admin::user::v1::ListUserRequest& req) override;
  // Lets administrators in only; the name and password must both be non-empty before the use case
  // is asked.
  api::admin::user::v1::LoginResponse Login(const Context& ctx, const api::admin::user::v1::LoginRequest& req) override;
  Empty LoginLogDelete(const Context& ctx, const api::admin::user::v1::LoginLogDeleteRequest& req) override;
  api::admin::user::v1::LoginLogListResponse LoginLogList(const Context& ctx,
                                                          const api::admin::user::v1::LoginLogListRequest& req) override;
  api::admin::user::v1::OperationLogListResponse OperationLogList(
      const Context& ctx, const api::admin::user::v1::OperationLogListRequest& req) override;
  // Needs a group id that parses to something other than 0.
  Empty UpdateBatchUser(const Context& ctx, const api::admin::user::v1::UpdateBatchUserRequest& req) override;
  api::admin::user::v1::UserResponse UpdateUser(const Context& ctx, const api::admin::user::v1::UpdateUserRequest& req) override;
  // Changes the password of the caller, not of an account named in the request.
  Empty UpdateUserPwd(const Context& ctx, const api::admin::user::v1::UpdateUserPwdRequest& req) override;

  // The recovery worker ("-a", "-p", "-w"), for the local recovery route.
  void InitDefault(const Context& ctx, std::string_view behaviour) { uc_.InitDefault(ctx, behaviour); }

 private:
  // Not owned: the use case must outlive this service.
  biz::UserUseCase& uc_;
};

// Adds to the admin registry the ten routes of the UserService (the caller owns it).
void RegisterUserAdminRoutes(server::http::Handlers& admin, UserService& svc);

}  // namespace qv::service::admin
