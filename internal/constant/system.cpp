/*
 * Turns mail-title and currency codes into display text and holds the process-wide currency in an
 * atomic, so threads can read and set it without a lock. Unknown codes get a general title for
 * mail and an empty text for currency.
 */
#include "internal/constant/system.h"

#include <atomic>
#include <mutex>

namespace qv::constant {

std::string_view EmailTitleText(int32_t title) {
  switch (title) {
    case EmailTitleSystem: return "平台验证码";
    case EmailTitleRegister: return "注册验证码";
    case EmailTitleLogin: return "登录验证码";
    case EmailTitleNewsType: return "通知信息";
    case EmailTitleNewsTypeRecharge: return "充值成功";
    case EmailTitleNewsTypeConsumption: return "消费通知";
    case EmailTitleNewsTypeArrears: return "欠费通知";
    case EmailTitleNewsTypeBalanceWaring: return "费用预警";
    default: return "平台邮件";
  }
}

std::string_view SystemCurrencyText(int32_t currency) {
  switch (currency) {
    case SystemCurrencyCny: return "元";
    case SystemCurrencyDollar: return "美元";
    default: return "";
  }
}

namespace {
std::atomic<int32_t> g_currency{SystemCurrencyUnset};
}  // namespace

// SetCurrency accepts only a SystemCurrency, so the cast restores the type of what was stored.
SystemCurrency Currency() { return static_cast<SystemCurrency>(g_currency.load()); }
void SetCurrency(SystemCurrency c) { g_currency.store(c); }

}  // namespace qv::constant
