#pragma once
// The small pieces the site services' converters share: id texts, null-when-empty lists, the
// name-server part and the page filter.
#include <cstdint>
#include <string>
#include <vector>

#include "api/common/site/v1/message.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/res/site.h"

namespace qv::service {

inline snowflake::SFID IdOr(const std::string& text, snowflake::SFID fallback) {
  auto r = snowflake::ToSFIDE(text);
  return r.ok() ? r.id : fallback;
}

inline std::string IdText(snowflake::SFID id) { return std::to_string(id); }

// An empty list leaves the reply's list null.
inline api::common::site::v1::Strings ToStrings(const std::vector<std::string>& v) {
  api::common::site::v1::Strings out;
  if (!v.empty()) out = v;
  return out;
}

inline api::common::site::v1::CheckNSResponse ToPbNameServer(snowflake::SFID id, const res::SiteNameServer& ns) {
  return {IdText(id), ns.NSStatus, ToStrings(ns.NSRecord), ToStrings(ns.ReplaceNSRecord)};
}

inline paging::PageFilter ToPageFilter(int32_t offset, int32_t limit, const std::string& sort,
                                           const std::string& order, int64_t created_from, int64_t created_to, const std::string& keyword) {
  paging::PageFilter f;
  f.offset = offset;
  f.limit = limit;
  f.sort = sort;
  f.order = order;
  f.created_from = created_from;
  f.created_to = created_to;
  f.keyword = keyword;
  return f;
}

}  // namespace qv::service
