/*
 * Defines what the customer account calls exchange and the interface that serves them. The
 * register function binds the paths to that interface; a handler then gets a Context and one
 * request struct and returns its reply by value. Calls without input take Empty, and calls with
 * nothing to report return it. Each message is followed by a Boost.Describe list of its members,
 * which has to be kept in step with the struct by hand.
 */
#pragma once
// Customer account API: messages and route table of api.user.user.v1.UserServer.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "api/common/common/route.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::user::user::v1 {

using jsonx::Empty;

struct LoginRequest {
  // Login, SendEmail and EmailVerify use the member name surname, while registration uses name.
  // The descriptions expose these identifiers as written, so making them uniform would change what
  // generic code sees.
  std::string surname;
  std::string passcode;
  int32_t type = 0;
};
// The description lists members by name; one that is missing here compiles but is skipped by code
// that walks the list.
BOOST_DESCRIBE_STRUCT(LoginRequest, (), (surname, passcode, type))

struct LoginResponse {
  std::string user_id;
  std::string name;
  int32_t status = 0;
  int32_t role = 0;
  std::string email;
  // An ordinary string member like the rest: code that walks the description to print or store a
  // LoginResponse will include it.
  std::string token;
  std::string ip_login;
  int64_t login_last_at = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string ip_login_local;
  std::string group_id;
  std::string group_name;
  std::string ip_register;
  std::string customer_service;
};
BOOST_DESCRIBE_STRUCT(LoginResponse, (),
                      (user_id, name, status, role, email, token, ip_login, login_last_at, created_at, updated_at,
                       ip_login_local, group_id, group_name, ip_register, customer_service))

struct RegisterUserRequest {
  std::string name;
  std::string password;
  // The repeated password travels as a separate field, and nothing in the struct compares it with
  // password; that is left to the handler.
  std::string again_password;
  std::string email_addr;
  std::string email_code;
};
BOOST_DESCRIBE_STRUCT(RegisterUserRequest, (), (name, password, again_password, email_addr, email_code))

struct SendEmailRequest {
  std::string surname;
  int32_t email_title = 0;
};
BOOST_DESCRIBE_STRUCT(SendEmailRequest, (), (surname, email_title))

struct EmailVerifyRequest {
  std::string surname;
  std::string email_code;
};
BOOST_DESCRIBE_STRUCT(EmailVerifyRequest, (), (surname, email_code))

struct EmailVerifyResponse {
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(EmailVerifyResponse, (), (user_id))

struct PasswordRetrieveRequest {
  std::string user_id;
  std::string new_pwd;
  std::string again_pwd;
};
BOOST_DESCRIBE_STRUCT(PasswordRetrieveRequest, (), (user_id, new_pwd, again_pwd))

struct UpdateUserPwdRequest {
  // The current password comes along with the new one and its repetition. There is no user id, so
  // the handler has to learn the account from outside the message.
  std::string password;
  std::string new_pwd;
  std::string again_pwd;
};
BOOST_DESCRIBE_STRUCT(UpdateUserPwdRequest, (), (password, new_pwd, again_pwd))

struct UpdateUserEmailRequest {
  std::string email;
  std::string email_code;
};
BOOST_DESCRIBE_STRUCT(UpdateUserEmailRequest, (), (email, email_code))

struct LoginLogListRequest {
  int64_t offset = 0;
  // A limit left at its default is 0, the same as an explicit 0, so the handler has to decide what
  // 0 means.
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(LoginLogListRequest, (), (offset, limit, sort, order))

struct LoginLogInfo {
  std::string user_id;
  std::string ip;
  std::string ip_local;
  std::string id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(LoginLogInfo, (), (user_id, ip, ip_local, id, created_at, updated_at))

struct LoginLogListResponse {
  jsonx::List<LoginLogInfo> list;  // null when empty
  int64_t total = 0;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(LoginLogListResponse, (), (list, total, count))

struct LoginLogDeleteRequest {
  // The list may be empty or hold the same id twice; the type rules out neither.
  std::vector<std::string> ids;
};
BOOST_DESCRIBE_STRUCT(LoginLogDeleteRequest, (), (ids))

struct GetCustomerServiceResponse {
  std::string url;
};
BOOST_DESCRIBE_STRUCT(GetCustomerServiceResponse, (), (url))

struct GetPortResponse {
  // Ports are text, so a value that isn't set stays an empty string and differs from "0".
  std::string http;
  std::string https;
};
BOOST_DESCRIBE_STRUCT(GetPortResponse, (), (http, https))

struct GetCurrencyResponse {
  std::string currency;
};
BOOST_DESCRIBE_STRUCT(GetCurrencyResponse, (), (currency))

// Implemented by the customer account service.
class UserServerHTTPServer {
 public:
  // Virtual, so an implementation may be destroyed through a pointer to this interface.
  virtual ~UserServerHTTPServer() = default;
  virtual EmailVerifyResponse EmailVerify(const Context& ctx, const EmailVerifyRequest& req) = 0;
  virtual GetCurrencyResponse GetCurrency(const Context& ctx, const Empty& req) = 0;
  virtual GetCustomerServiceResponse GetCustomerService(const Context& ctx, const Empty& req) = 0;
  // The only reply here wrapped in jsonx::Msg; an override has to use the same wrapper, since a
  // plain GetPortResponse is not a compatible return type.
  virtual jsonx::Msg<GetPortResponse> GetPort(const Context& ctx, const Empty& req) = 0;
  virtual LoginResponse Login(const Context& ctx, const LoginRequest& req) = 0;
  virtual Empty LoginLogDelete(const Context& ctx, const LoginLogDeleteRequest& req) = 0;
  virtual LoginLogListResponse LoginLogList(const Context& ctx, const LoginLogListRequest& req) = 0;
  virtual Empty PasswordRetrieve(const Context& ctx, const PasswordRetrieveRequest& req) = 0;
  virtual Empty RegisterUser(const Context& ctx, const RegisterUserRequest& req) = 0;
  virtual Empty SendEmail(const Context& ctx, const SendEmailRequest& req) = 0;
  virtual Empty UpdateUserEmail(const Context& ctx, const UpdateUserEmailRequest& req) = 0;
  virtual Empty UpdateUserPwd(const Context& ctx, const UpdateUserPwdRequest& req) = 0;
};

// The twelve routes, in registration order.
std::vector<common::BoundRoute> RegisterUserServerHTTPServer(UserServerHTTPServer& srv);

}  // namespace qv::api::user::user::v1
