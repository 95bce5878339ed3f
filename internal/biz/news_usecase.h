#pragma once
// Customers' notices: the list (which marks the listed notices read) and the unread test.
#include "internal/biz/aggr/news.h"

namespace qv::biz {

class NewsUseCase {
 public:
  explicit NewsUseCase(aggr::NewsFactory& news) : news_(news) {}
  // The notices; unless IsMessage, the unread ones among them are marked read (a failure of the
  // marks is logged). The list shows the values read before the marks.
  repo::NewsList Query(const Context& ctx, const cmd::NewsQueryCmd& c);
  void Delete(const Context& ctx, const cmd::NewsDeleteCmd& c) { news_.NewNewsBase()->DeleteDo(ctx, c); }
  void Update(const Context& ctx, const cmd::NewsUpdateCmd& c) { news_.NewNewsBase()->UpdateDo(ctx, c); }

 private:
  aggr::NewsFactory& news_;
};

}  // namespace qv::biz
