#pragma once
// What the statistics services of both listeners share: the failure log, the copies of the
// analytics answers both reply with, and the eleven ranking handlers.
#include <exception>
#include <vector>

#include "api/common/statistic/v1/statistic.h"
#include "internal/repo/analytics_repo.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::service {

// Runs the use case; a failure is logged once with its text and passed on unchanged.
template <class F>
auto Logged(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Error& e) {
    log::Error(e.message(), {{"detail", e.detail()}});
    throw;
  } catch (const std::exception& e) {
    log::Error(e.what());
    throw;
  }
}

inline api::common::statistic::v1::RankResponse ToRank(const repo::analytics::RankCommonRes& a) {
  api::common::statistic::v1::RankResponse out;
  for (const auto& i : a.list) out.list.push_back({i.metric, i.value, i.total});
  out.page = a.page;
  out.total_page = a.totalPage;
  out.page_size = a.size;
  out.current_count = a.totalCnt;
  return out;
}

// Null when the answer has no point.
inline jsonx::List<api::common::statistic::v1::TimeValue_Item> ToSeries(
    const std::vector<repo::analytics::TimeValueItem>& a) {
  jsonx::List<api::common::statistic::v1::TimeValue_Item> out;
  for (const auto& i : a) out.push_back({i.time, i.value});
  return out;
}

// The rankings over a listener's use case: to_cmd turns the listener's request into the use
// case's command (the customer's use case checks ownership itself).
template <class RankRequest, class Usecase, auto to_cmd>
class StatisticRankHandlers : public virtual api::common::statistic::v1::RankServiceHTTPServer<RankRequest> {
 public:
  using RankResponse = api::common::statistic::v1::RankResponse;

  explicit StatisticRankHandlers(Usecase& uc) : rank_uc_(uc) {}

#define QV_STATISTIC_RANK(Name)                                                    \
  RankResponse Name(const Context& ctx, const RankRequest& req) override {         \
    return ToRank(Logged([&] { return rank_uc_.Name(ctx, to_cmd(req)); })); \
  }
  QV_STATISTIC_RANK(SiteUrlRankTraffic)
  QV_STATISTIC_RANK(SiteUrlRankRequestCount)
  QV_STATISTIC_RANK(SiteTopDomain)
  QV_STATISTIC_RANK(SiteTopRankUaDeviceFlow)
  QV_STATISTIC_RANK(SiteTopRankUaDeviceCount)
  QV_STATISTIC_RANK(SiteTopRankUaSysFlow)
  QV_STATISTIC_RANK(SiteTopRankUaSysCount)
  QV_STATISTIC_RANK(SiteTopRankUaBrowserFlow)
  QV_STATISTIC_RANK(SiteTopRankUaBrowserCount)
  QV_STATISTIC_RANK(SiteTopRefererTraffic)
  QV_STATISTIC_RANK(SiteTopRefererRequestCount)
#undef QV_STATISTIC_RANK

 private:
  Usecase& rank_uc_;
};

}  // namespace qv::service
