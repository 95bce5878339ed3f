/*
 * Turns request texts into ids and back, and cuts the port out of a listener address, with 0
 * standing for unusable input.
 */
#include "pkg/convert/convert.h"

#include <charconv>

#include "pkg/log/log.h"

namespace qv::convert {

SFID StringToFID(std::string_view text) { return snowflake::ToSFIDE(text).id; }

std::vector<SFID> StringsToFIDs(const std::vector<std::string>& texts) {
  std::vector<SFID> ids;
  ids.reserve(texts.size());
  // Bad text keeps its place as 0, so result i belongs to text i.
  for (const auto& t : texts) ids.push_back(StringToFID(t));
  return ids;
}

std::string FidToString(SFID id) { return std::to_string(id); }

int GetIpPort(std::string_view address) {
  // Exactly one colon is accepted, which turns away bracketed IPv6 such as "[::1]:8001".
  auto colon = address.find(':');
  if (colon == std::string_view::npos || address.find(':', colon + 1) != std::string_view::npos) {
    log::Error(" 获取管理端端口失败", {{"addr", address}});
    return 0;
  }
  std::string_view port = address.substr(colon + 1);
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character it can't use, so "80a" gives 80 with end short of the
  // text's end.
  if (ec != std::errc() || end != port.data() + port.size() || port.empty()) {
    log::Error(" 获取管理端端口失败", {{"addr", address}, {"err", fmt::format("parsing \"{}\": invalid syntax", port)}});
    return 0;
  }
  return value;
}

}  // namespace qv::convert
