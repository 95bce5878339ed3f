#include "api/user/user/v1/user.h"

namespace qv::api::user::user::v1 {

namespace {
constexpr const char* kOp = "/api.user.user.v1.UserServer/";
std::string Op(const char* method) { return std::string(kOp) + method; }
}  // namespace

std::vector<common::BoundRoute> RegisterUserServerHTTPServer(UserServerHTTPServer& s) {
  using common::Route;
  using S = UserServerHTTPServer;
  std::vector<common::BoundRoute> r;
  r.push_back(Route<LoginRequest, LoginResponse>("POST", "/api/v1/login", Op("Login"), &S::Login, &s));
  r.push_back(Route<EmailVerifyRequest, EmailVerifyResponse>("POST", "/api/v1/email/verify", Op("EmailVerify"),
                                                             &S::EmailVerify, &s));
  r.push_back(Route<PasswordRetrieveRequest, Empty>("POST", "/api/v1/pwd/retrieve", Op("PasswordRetrieve"),
                                                    &S::PasswordRetrieve, &s));
  r.push_back(Route<SendEmailRequest, Empty>("POST", "/api/v1/send_email", Op("SendEmail"), &S::SendEmail, &s));
  r.push_back(Route<RegisterUserRequest, Empty>("POST", "/api/v1/register", Op("RegisterUser"), &S::RegisterUser, &s));
  r.push_back(Route<UpdateUserPwdRequest, Empty>("POST", "/api/v1/user/update/pwd", Op("UpdateUserPwd"),
                                                 &S::UpdateUserPwd, &s));
  r.push_back(Route<UpdateUserEmailRequest, Empty>("POST", "/api/v1/user/update/email", Op("UpdateUserEmail"),
                                                   &S::UpdateUserEmail, &s));
  r.push_back(Route<LoginLogListRequest, LoginLogListResponse>("GET", "/api/v1/user/login/log/query",
                                                               Op("LoginLogList"), &S::LoginLogList, &s));
  r.push_back(Route<LoginLogDeleteRequest, Empty>("POST", "/api/v1/user/login/log/delete", Op("LoginLogDelete"),
                                                  &S::LoginLogDelete, &s));
  r.push_back(Route<Empty, GetCustomerServiceResponse>("GET", "/api/v1/user/customer", Op("GetCustomerService"),
                                                       &S::GetCustomerService, &s));
  r.push_back(Route<Empty, jsonx::Msg<GetPortResponse>>("GET", "/api/v1/user/port", Op("GetPort"), &S::GetPort, &s));
  r.push_back(Route<Empty, GetCurrencyResponse>("GET", "/api/v1/system/currency", Op("GetCurrency"), &S::GetCurrency,
                                                &s));
  return r;
}

}  // namespace qv::api::user::user::v1
