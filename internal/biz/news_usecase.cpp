/*
 * Lists notices and then marks the unread ones with a second write, whose failure never costs the
 * caller the list.
 */
#include "internal/biz/news_usecase.h"

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::biz {

repo::NewsList NewsUseCase::Query(const Context& ctx, const cmd::NewsQueryCmd& c) {
  auto base = news_.NewNewsBase();
  repo::NewsList out = base->QueryDo(ctx, c);
  if (c.IsMessage) return out;
  cmd::NewsUpdateCmd marks;
  // Equal, non-zero stamps mean unread: created 100 and updated 100 is marked, created 100 and
  // updated 250 is not.
  for (const auto& n : out.list)
    if (n.UpdatedAt == n.CreatedAt && n.UpdatedAt != 0) marks.IDs.push_back(n.ID);
  if (marks.IDs.empty()) return out;
  try {
    base->UpdateDo(ctx, marks);
  } catch (const std::exception& e) {
    log::Error(fmt::format("通知信息修改已读时间失败{}", e.what()));
  }
  return out;
}

}  // namespace qv::biz
