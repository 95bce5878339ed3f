/*
 * Defines the ranking and series messages, an abstract interface for the rankings, and a function
 * that binds its methods to GET paths. The request type is a template parameter, so each listener
 * reuses both with its own request. A service derives from the interface and its RouteTable goes
 * to AddSharedRankRoutes; a bound call then reaches the service's override by virtual dispatch.
 * The codec at the end gives F32 its own number format in JSON.
 */
#pragma once
// What the statistics APIs of both listeners share (header only): messages, the ranking handlers'
// interface and their route table.
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/convert/convert.h"
#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common::statistic::v1 {

// A 32-bit rate written with the fewest digits that read back as the same float (0.1f is 0.1).
struct F32 {
  float v = 0;
  bool operator==(const F32&) const = default;
};

// {metric, value, total}: one entry of a ranking.
struct RankResponse_Item {
  std::string metric;
  int64_t value = 0;
  int64_t total = 0;
};
// The empty first list means no base classes; a field left out of the second is invisible to code
// that walks the described members.
BOOST_DESCRIBE_STRUCT(RankResponse_Item, (), (metric, value, total))

struct RankResponse {
  jsonx::List<RankResponse_Item> list;
  int32_t page = 0;
  int32_t total_page = 0;
  int32_t page_size = 0;
  int32_t current_count = 0;
};
BOOST_DESCRIBE_STRUCT(RankResponse, (), (list, page, total_page, page_size, current_count))

// {time, value}: one point of a series.
struct TimeValue_Item {
  int64_t time = 0, value = 0;
};
BOOST_DESCRIBE_STRUCT(TimeValue_Item, (), (time, value))

// The eleven rankings both listeners serve; each listener has its own request (the customer's
// carries a user_id).
template <class RankRequest>
class RankServiceHTTPServer {
 public:
  virtual ~RankServiceHTTPServer() = default;
  virtual RankResponse SiteUrlRankTraffic(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteUrlRankRequestCount(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopDomain(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRankUaDeviceFlow(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRankUaDeviceCount(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRankUaSysFlow(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRankUaSysCount(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRankUaBrowserFlow(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRankUaBrowserCount(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRefererTraffic(const Context& ctx, const RankRequest& req) = 0;
  virtual RankResponse SiteTopRefererRequestCount(const Context& ctx, const RankRequest& req) = 0;
};

// The ranking routes, in the order both listeners' tables give them.
template <class RankRequest, class S>
  requires std::derived_from<S, RankServiceHTTPServer<RankRequest>>
void AddSharedRankRoutes(RouteTable<S>& t) {
  using B = RankServiceHTTPServer<RankRequest>;
  // The pointers name members of the base B, and the requires clause guarantees that S derives
  // publicly from B, so they can be called on an S. The quoted name is a separate string that
  // renaming a method does not change.
  t.Get("/api/v1/statistic/site/rank/url_traffic", "SiteUrlRankTraffic", &B::SiteUrlRankTraffic);
  t.Get("/api/v1/statistic/site/rank/url_request_count", "SiteUrlRankRequestCount", &B::SiteUrlRankRequestCount);
  t.Get("/api/v1/statistic/site/rank/top_domain", "SiteTopDomain", &B::SiteTopDomain);
  t.Get("/api/v1/statistic/site/rank/ua/device_flow", "SiteTopRankUaDeviceFlow", &B::SiteTopRankUaDeviceFlow);
  t.Get("/api/v1/statistic/site/rank/ua/device_count", "SiteTopRankUaDeviceCount", &B::SiteTopRankUaDeviceCount);
  t.Get("/api/v1/statistic/site/rank/ua/sys_flow", "SiteTopRankUaSysFlow", &B::SiteTopRankUaSysFlow);
  t.Get("/api/v1/statistic/site/rank/ua/sys_count", "SiteTopRankUaSysCount", &B::SiteTopRankUaSysCount);
  t.Get("/api/v1/statistic/site/rank/ua/browser_flow", "SiteTopRankUaBrowserFlow", &B::SiteTopRankUaBrowserFlow);
  t.Get("/api/v1/statistic/site/rank/ua/browser_count", "SiteTopRankUaBrowserCount", &B::SiteTopRankUaBrowserCount);
  t.Get("/api/v1/statistic/site/rank/top_referer_traffic", "SiteTopRefererTraffic", &B::SiteTopRefererTraffic);
  t.Get("/api/v1/statistic/site/rank/top_referer_request_count", "SiteTopRefererRequestCount",
        &B::SiteTopRefererRequestCount);
}

using convert::ParseID;

}  // namespace qv::api::common::statistic::v1

namespace qv::jsonx {

template <>
struct Codec<api::common::statistic::v1::F32> {
  static void Write(Writer& w, const api::common::statistic::v1::F32& f) {
    // JSON has no NaN or infinity, so those become null. Read leaves its target untouched on null,
    // so a fresh F32 gets 0 back.
    if (!std::isfinite(f.v)) {
      w.Null();
      return;
    }
    // Room to spare: a fixed value under 1e21 has at most 21 integer digits and a sign, so
    // to_chars cannot run out of space and r.ec is not consulted.
    char buf[64];
    const float a = std::fabs(f.v);
    // Fixed notation covers 1e-6 up to, but not including, 1e21: 0.000001 stays fixed, while 1e-7
    // becomes 1e-07. Zero is exempted, or it would come out as 0e+00.
    const auto fmt = (a != 0 && (a < 1e-6f || a >= 1e21f)) ? std::chars_format::scientific : std::chars_format::fixed;
    // Without a precision, the float overload gives the shortest text; widening to double first
    // would print 0.1f as 0.10000000149011612.
    auto r = std::to_chars(buf, buf + sizeof buf, f.v, fmt);
    w.Raw(std::string_view(buf, r.ptr - buf));
  }
  static void Read(const boost::json::value& v, api::common::statistic::v1::F32& f) {
    // Whole values need the int64 branch: Write prints 1.0f as 1, which parses as an integer.
    if (v.is_double())
      f.v = static_cast<float>(v.as_double());
    else if (v.is_int64())
      f.v = static_cast<float>(v.as_int64());
    else if (!v.is_null())
      throw DecodeError("F32: number expected");
  }
};

}  // namespace qv::jsonx
