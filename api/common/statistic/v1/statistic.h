#pragma once
// Pieces shared by the statistics messages of both listeners (header only).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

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
BOOST_DESCRIBE_STRUCT(RankResponse_Item, (), (metric, value, total))

struct RankResponse {
  jsonx::List<RankResponse_Item> list;
  int32_t page = 0;
  int32_t total_page = 0;
  int32_t page_size = 0;
  int32_t current_count = 0;
};
BOOST_DESCRIBE_STRUCT(RankResponse, (), (list, page, total_page, page_size, current_count))

// A decimal identifier from a query text: 0 when it is no decimal number, the nearest 64-bit limit
// when it is out of range.
inline int64_t ParseID(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  int64_t v = 0;
  auto r = std::from_chars(s.data() + (s.front() == '+' ? 1 : 0), s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  if (r.ec != std::errc()) return 0;
  return v;
}

}  // namespace qv::api::common::statistic::v1

namespace qv::jsonx {

template <>
struct Codec<api::common::statistic::v1::F32> {
  static void Write(Writer& w, const api::common::statistic::v1::F32& f) {
    if (!std::isfinite(f.v)) {
      w.Null();
      return;
    }
    char buf[64];
    const float a = std::fabs(f.v);
    const auto fmt = (a != 0 && (a < 1e-6f || a >= 1e21f)) ? std::chars_format::scientific : std::chars_format::fixed;
    auto r = std::to_chars(buf, buf + sizeof buf, f.v, fmt);
    w.Raw(std::string_view(buf, r.ptr - buf));
  }
  static void Read(const boost::json::value& v, api::common::statistic::v1::F32& f) {
    if (v.is_double())
      f.v = static_cast<float>(v.as_double());
    else if (v.is_int64())
      f.v = static_cast<float>(v.as_int64());
    else if (!v.is_null())
      throw DecodeError("F32: number expected");
  }
};

}  // namespace qv::jsonx
