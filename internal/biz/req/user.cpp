/*
 * Checks the fields of account requests before any account is looked up. Each function returns
 * silently when the input passes and throws at the first rule broken, so the order of the tests
 * decides which error the user sees. Passwords are only tested for being present and for matching
 * their repetition; comparing them with stored ones is not done here.
 */
#include "internal/biz/req/user.h"

#include "internal/model/cmd/user.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"

namespace qv::req {

// Type 1 needs a name and a password, type 2 an e-mail address and a code; another value, such as
// 3, ends in the plain error.
void LoginRequestValidateUser(std::string_view surname, std::string_view passcode, int32_t type,
                              const std::function<void(std::string_view, std::string_view)>& code_check) {
  switch (type) {
    case 1:
      if (surname.empty()) throw constant::ErrorLoginName;
      if (passcode.empty()) throw constant::ErrorLoginPassword;
      return;
    case 2:
      if (!cmd::IsEmailAddress(surname)) throw constant::ErrorLoginEmail;
      if (passcode.empty()) throw constant::ErrorLoginCode;
      // Runs last, so code_check gets only a well-formed address and a non-empty code. Its
      // exceptions pass straight to the caller.
      code_check(surname, passcode);
      return;
    default:
      throw PlainError(constant::plain::LoginMethodInvalid);
  }
}

// The argument is an e-mail address despite its name; an empty one gets ErrorLoginName, a
// malformed one ErrorUserEmail.
void SendEmailValidate(std::string_view surname) {
  if (surname.empty()) throw constant::ErrorLoginName;
  if (!cmd::IsEmailAddress(surname)) throw constant::ErrorUserEmail;
}

void RegisterUserRequestValidate(std::string_view name, std::string_view password, std::string_view again_password,
                                 std::string_view email_addr, std::string_view email_code) {
  // One shared error covers the five fields, and the e-mail code is tested only for being present.
  if (name.empty() || password.empty() || again_password.empty() || email_addr.empty() || email_code.empty())
    throw constant::ErrorRequired;
  if (!cmd::IsEmailAddress(email_addr)) throw constant::ErrorUserEmail;
  if (password != again_password) throw constant::ErrorPasswordMismatch;
}

void PasswordRetrieveRequestValidate(std::string_view new_pwd, std::string_view again_pwd) {
  if (new_pwd.empty()) throw constant::ErrorLoginPassword;
  if (again_pwd.empty()) throw constant::ErrorConfirmPasswordEmpty;
  if (new_pwd != again_pwd) throw constant::ErrorPasswordMismatch;
}

void RUpdateUserPwdRequestValidate(std::string_view password, std::string_view new_pwd, std::string_view again_pwd) {
  if (password.empty()) throw constant::ErrorOldPasswordEmpty;
  if (new_pwd.empty()) throw constant::ErrorNewPasswordEmpty;
  if (again_pwd.empty()) throw constant::ErrorConfirmPasswordEmpty;
  if (new_pwd != again_pwd) throw constant::ErrorPasswordMismatch;
}

// Differs from the check above in its errors: one for a missing field, whichever it is, and
// another for the mismatch.
void RUpdatePwdRequestValidate(std::string_view password, std::string_view new_pwd, std::string_view again_pwd) {
  if (password.empty() || new_pwd.empty() || again_pwd.empty()) throw constant::ErrorRequired;
  if (new_pwd != again_pwd) throw constant::ErrorPasswordTwiceMismatch;
}

}  // namespace qv::req
