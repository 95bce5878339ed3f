#include "internal/conf/runtime.h"

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::conf {

namespace {
std::string& customer_service() {
  static std::string v;
  return v;
}
std::string& notify_url() {
  static std::string v;
  return v;
}

// The port of "host:port", ":port" or "[v6]:port"; "0" when none is given.
std::string PortOf(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos || colon + 1 == addr.size()) return "0";
  if (addr.find(']') != std::string::npos && addr.rfind(']') > colon) return "0";
  return addr.substr(colon + 1);
}
}  // namespace

const std::string& CustomerService() { return customer_service(); }
void SetCustomerService(std::string url) { customer_service() = std::move(url); }

std::string GetNotifyURL(const Ats& ats, const std::string& admin_addr) {
  std::string url;
  if (!ats.mgr_domain.empty())
    url = fmt::format("http://{}/api/v1/wallet/notify", ats.mgr_domain);
  else if (!ats.mgr_ip.empty())
    url = fmt::format("http://{}:{}/api/v1/wallet/notify", ats.mgr_ip, PortOf(admin_addr));
  log::Info("钱包回调地址：" + url);
  return url;
}

const std::string& NotifyURL() { return notify_url(); }
void SetNotifyURL(std::string url) { notify_url() = std::move(url); }

}  // namespace qv::conf
