/*
 * Keeps two process-wide strings behind accessors and works out the wallet call-back address from
 * the configuration. GetNotifyURL only returns the address; readers of NotifyURL() see it once a
 * caller passes it to SetNotifyURL. GetIpPort supplies the port when the address is built from an
 * IP.
 */
#include "internal/conf/runtime.h"

#include <charconv>
#include <optional>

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

}  // namespace

int GetIpPort(std::string_view addr) {
  auto fail = [&](std::optional<std::string_view> port) {
    if (port)
      log::Error(" 获取管理端端口失败", {{"addr", addr}, {"err", fmt::format("parsing \"{}\": invalid syntax", *port)}});
    else
      log::Error(" 获取管理端端口失败", {{"addr", addr}});
    return 0;
  };
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find("]:");
    if (close == std::string_view::npos) return fail(std::nullopt);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.find(':');
    // A second colon outside brackets leaves the port ambiguous, so "::1:80" is refused, while
    // "[::1]:80" takes the branch above and yields "80".
    if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) return fail(std::nullopt);
    port = addr.substr(colon + 1);
  }
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit without an error, so the end check is what refuses
  // "80a". "-1" parses cleanly and is caught by the range check.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535)
    return fail(port);
  return value;
}

const std::string& CustomerService() { return customer_service(); }
void SetCustomerService(std::string url) { customer_service() = std::move(url); }

std::string GetNotifyURL(const Ats& ats, const std::string& admin_addr) {
  std::string url;
  if (!ats.mgr_domain.empty())
    url = fmt::format("http://{}/api/v1/wallet/notify", ats.mgr_domain);
  else if (!ats.mgr_ip.empty())
    url = fmt::format("http://{}:{}/api/v1/wallet/notify", ats.mgr_ip, GetIpPort(admin_addr));
  log::Info("钱包回调地址：" + url);
  return url;
}

const std::string& NotifyURL() { return notify_url(); }
void SetNotifyURL(std::string url) { notify_url() = std::move(url); }

}  // namespace qv::conf
