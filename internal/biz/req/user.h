#pragma once
// Request checks the account API services run before the use case: 400 answers, except the
// plain "非法的登录方式" and the code check's own plain errors.
#include <cstdint>
#include <functional>
#include <string_view>

namespace qv::req {

// Customer login: type 1 name + password, type 2 e-mail + code (checked through code_check).
void LoginRequestValidateUser(std::string_view surname, std::string_view passcode, int32_t type,
                              const std::function<void(std::string_view, std::string_view)>& code_check);
void SendEmailValidate(std::string_view surname);
void RegisterUserRequestValidate(std::string_view name, std::string_view password, std::string_view again_password,
                                 std::string_view email_addr, std::string_view email_code);
void PasswordRetrieveRequestValidate(std::string_view new_pwd, std::string_view again_pwd);
// Customer password change.
void RUpdateUserPwdRequestValidate(std::string_view password, std::string_view new_pwd, std::string_view again_pwd);
// Administrator password change.
void RUpdatePwdRequestValidate(std::string_view password, std::string_view new_pwd, std::string_view again_pwd);

}  // namespace qv::req
