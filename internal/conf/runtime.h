#pragma once
// Process-wide values set once during start-up, before any server runs, and only read afterwards
// (no lock needed after that point).
#include <string>
#include <string_view>

#include "internal/conf/conf.h"

namespace qv::conf {

// The customer-service page address (customer.customer_url).
const std::string& CustomerService();
void SetCustomerService(std::string url);

// The port of a listener address "host:port", ":port" or "[v6]:port". Anything else (no colon,
// an unbracketed IPv6 address, a port that is no number in 0-65535) logs " 获取管理端端口失败"
// and gives 0.
int GetIpPort(std::string_view addr);

// The wallet call-back address: "http://<mgr_domain>/api/v1/wallet/notify", else
// "http://<mgr_ip>:<admin port>/api/v1/wallet/notify", else empty. Logs "钱包回调地址：".
std::string GetNotifyURL(const Ats& ats, const std::string& admin_addr);
const std::string& NotifyURL();
void SetNotifyURL(std::string url);

}  // namespace qv::conf
