#pragma once
// Enumerations shared by the domains, and the two process-wide copies of settings (replaced as a
// whole by the settings store; readers take the value current at the time).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>

namespace qv::constant {

// The role of an account and of the token of each listener.
enum class Role : int32_t {
  kAdmin = 1,
  kCustomer = 2,
  // Older spelling, kept until every caller says kAdmin / kCustomer.
  Admin = kAdmin,
  Customer = kCustomer,
};
BOOST_DESCRIBE_ENUM(Role, kAdmin, kCustomer)
enum class UserStatus : int32_t { Enabled = 1, Disabled = 2 };

// Mail category; its subject text is the mail's subject.
enum EmailTitle : int32_t {
  EmailTitleSystem = 1,
  EmailTitleRegister = 2,
  EmailTitleLogin = 3,
  EmailTitleTest = 4,
  EmailTitleNewsType = 5,
  EmailTitleNewsTypeRecharge = 6,
  EmailTitleNewsTypeConsumption = 7,
  EmailTitleNewsTypeArrears = 8,
  EmailTitleNewsTypeBalanceWaring = 9,
};
// "平台邮件" for any other value.
std::string_view EmailTitleText(int32_t title);

enum SystemCurrency : int32_t {
  SystemCurrencyUnset = 0,
  SystemCurrencyCny = 1,
  SystemCurrencyDollar = 2,
};
// "元", "美元", "" otherwise.
std::string_view SystemCurrencyText(int32_t currency);

SystemCurrency Currency();
void SetCurrency(SystemCurrency c);

}  // namespace qv::constant
