// Reading the analytics service's replies: the tolerance the service's encoder needs, no more.
#include "internal/repo/analytics_reply.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/repo/analytics_repo.h"

namespace qv::repo::analytics {
namespace {

// Unknown keys such as "extra" are skipped, and a null or absent key leaves its field at zero.
// ASSERT_EQ stops the test on a wrong list size, because indexing a shorter vector would be
// undefined behaviour.
TEST(AnalyticsReply, RecordsReadByTheirKeys) {
  // Two look-alike keys carry 9, so a reader that ignored case or underscores would put 9 into
  // totalBytes and fail the check for 0 below.
  auto site = ReadReply<UInfoSiteRes>(
      R"({"totalIps":3,"ipList":[{"time":1,"value":2},null,{"time":5}],"hitRate":0.5,"hitRateList":null,
          "byteList":[],"total_bytes":9,"TotalBytes":9,"extra":{"x":[1]}})");
  EXPECT_EQ(site.totalIps, 3);
  ASSERT_EQ(site.ipList.size(), 3u);
  EXPECT_EQ(site.ipList[0].value, 2);
  EXPECT_EQ(site.ipList[1].time, 0);  // a null item is a zero item
  EXPECT_EQ(site.ipList[2].time, 5);
  EXPECT_EQ(site.ipList[2].value, 0);
  EXPECT_EQ(site.hitRate, 0.5f);
  EXPECT_TRUE(site.hitRateList.empty());
  EXPECT_EQ(site.totalBytes, 0);  // keys match exactly

  auto rank = ReadReply<RankCommonRes>(
      R"({"page":2,"totalPage":3,"size":10,"totalCnt":21,"list":[{"metric":"/a","value":7,"total":9}]})");
  EXPECT_EQ(rank.page, 2);
  EXPECT_EQ(rank.totalCnt, 21);
  ASSERT_EQ(rank.list.size(), 1u);
  EXPECT_EQ(rank.list[0].metric, "/a");
  EXPECT_EQ(rank.list[0].total, 9);

  auto nodes = ReadReply<ANodesListRes>(R"({"size":1,"list":[{"nodeId":"7","NodeName":"x"}]})");
  ASSERT_EQ(nodes.list.size(), 1u);
  EXPECT_EQ(nodes.list[0].nodeId, "7");
  EXPECT_EQ(nodes.list[0].NodeName, "");  // filled from the database, never from the reply

  // The largest int64 must arrive exactly, and cpu is sent as the integer 1 although its field is
  // a float.
  auto metric = ReadReply<ANodeMetricRes>(
      R"({"upMax":9223372036854775807,"metrics":[{"cpu":1,"memory":2.5,"cached":1e-3,"connection":4}]})");
  EXPECT_EQ(metric.upMax, INT64_MAX);
  ASSERT_EQ(metric.metrics.size(), 1u);
  EXPECT_EQ(metric.metrics[0].cpu, 1.0f);
  EXPECT_EQ(metric.metrics[0].memory, 2.5f);
  EXPECT_EQ(metric.metrics[0].cached, 1e-3f);
  EXPECT_EQ(metric.metrics[0].connection, 4);

  // A bare number is a whole reply too; this is the form ASites decodes.
  EXPECT_EQ(ReadReply<int64_t>("17"), 17);
  EXPECT_EQ(ReadReply<int64_t>("null"), 0);
  EXPECT_EQ(ReadReply<ASiteSummaryRes>("null").totalBytes, 0);
  EXPECT_TRUE(ReadReply<std::vector<ShareItem>>("null").empty());
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a reader that went through double
  // would return 9007199254740992.
  auto bill = ReadReply<std::vector<BillFlowSubdomain>>(R"([{"rawSite":"w.a.example","bytes":9007199254740993}])");
  ASSERT_EQ(bill.size(), 1u);
  EXPECT_EQ(bill[0].bytes, 9007199254740993);
}

// The texts name the innermost key only, so a bad metric inside list is reported as "metric". A
// mismatch at the top level or in an array item has an empty key, hence the two spaces in "field
// of".
TEST(AnalyticsReply, WrongTypesAndRangesFail) {
  struct Case {
    std::string body;
    std::function<void(std::string_view)> read;
    std::string want;  // empty: any ReplyError
  };
  const auto flows = [](std::string_view b) { ReadReply<std::vector<AFlowInfoResItem>>(b); };
  const auto rank = [](std::string_view b) { ReadReply<RankCommonRes>(b); };
  const auto rate = [](std::string_view b) { ReadReply<std::vector<AFlowHitRateResItem>>(b); };
  const auto menace = [](std::string_view b) { ReadReply<UWafMenaceRes>(b); };
  // Values in the texts are re-serialized by Boost.JSON, so 2.0 shows as 2E0 and 1e39 as 1E39.
  // 18446744073709551615 is the uint64 maximum, beyond int64, and 2147483648 is one above the
  // int32 maximum.
  const std::vector<Case> cases = {
      {R"([{"time":"1"}])", flows, R"(json: cannot unmarshal "1" into field time of type int64)"},
      {R"([{"time":2.0}])", flows, "json: cannot unmarshal 2E0 into field time of type int64"},
      {R"([{"time":18446744073709551615}])", flows,
       "json: cannot unmarshal 18446744073709551615 into field time of type int64"},
      {R"({"time":1})", flows, R"(json: cannot unmarshal {"time":1} into field  of type array)"},
      {R"([1])", flows, "json: cannot unmarshal 1 into field  of type object"},
      {R"({"page":2147483648})", rank, "json: cannot unmarshal 2147483648 into field page of type int32"},
      {R"({"page":"2"})", rank, R"(json: cannot unmarshal "2" into field page of type int32)"},
      {R"({"list":{}})", rank, "json: cannot unmarshal {} into field list of type array"},
      {R"({"list":[{"metric":5}]})", rank, "json: cannot unmarshal 5 into field metric of type string"},
      {R"([{"requestHit":"0.5"}])", rate, R"(json: cannot unmarshal "0.5" into field requestHit of type float32)"},
      {R"([{"trafficHit":1e39}])", rate, "json: cannot unmarshal 1E39 into field trafficHit of type float32"},
      {R"({"wafRegion":true})", menace, "json: cannot unmarshal true into field wafRegion of type string"},
      {"{not json", menace, ""},
      {"", menace, ""},
  };
  for (const auto& c : cases) {
    try {
      c.read(c.body);
      // ADD_FAILURE does not stop the loop, so one body that wrongly decodes does not hide the
      // cases after it.
      ADD_FAILURE() << "read: " << c.body;
    } catch (const ReplyError& e) {
      // Syntax errors carry the parser's own message, so for them only the exception type is
      // checked.
      if (!c.want.empty()) {
        EXPECT_EQ(e.what(), c.want) << c.body;
      }
    }
  }
}

}  // namespace
}  // namespace qv::repo::analytics
