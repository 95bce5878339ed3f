#pragma once
// The failures of the wallet service client, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::wallet_http {

inline constexpr PlainText kRechargeSettingsIncomplete{"RechargeSettingsIncomplete", "请检查系统充值配置是否完整"};
inline constexpr PlainText kWalletReplyTooLarge{"WalletReplyTooLarge", "read wallet reply: reply too large"};
inline constexpr PlainText kWalletCreateFailed{"WalletCreateFailed", "新增用户钱包失败:{}"};

}  // namespace qv::wallet_http
