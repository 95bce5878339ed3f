/*
 * Drives the id generator and the id conversions through their edge cases. A node takes its clock
 * as a function, so the first three tests set the time by hand and read the parts of an id back;
 * the fourth calls the process-wide generator from several threads. The last two cover text in
 * both directions: FromJSON throws on bad input, while ToSFIDE hands back an error text beside a
 * fallback id.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "pkg/errors/error.h"
#include "common/snowflake/snowflake.h"

namespace qv::snowflake {
namespace {

TEST(Snowflake, LayoutOfAGeneratedValue) {
  const int64_t now = 1700000000123;
  Node node(1, [&] { return now; });
  SFID a = node.Generate();
  SFID b = node.Generate();
  EXPECT_GT(a, 0);
  EXPECT_EQ(TimeMilliOf(a), now);
  EXPECT_EQ(NodeOf(a), 1);
  EXPECT_EQ(SequenceOf(a), 0);
  // Same millisecond: only the low 12 bits differ.
  EXPECT_EQ(a >> 12, b >> 12);
  EXPECT_EQ(SequenceOf(b), 1);
  // From the top: milliseconds since the epoch above bit 22, node 1 at bit 12, and sequence 0,
  // which adds nothing.
  EXPECT_EQ(a, ((now - kEpochMilli) << 22) | (int64_t{1} << 12));
}

TEST(Snowflake, ExhaustedMillisecondWaitsForTheNext) {
  std::atomic<int64_t> reads{0};
  const int64_t t0 = 1700000000000;
  // The clock moves on only after the generator has used up the millisecond and re-read it a few times.
  Node node(1, [&] { return reads.fetch_add(1) < 4096 + 3 ? t0 : t0 + 1; });
  SFID last = 0;
  for (int i = 0; i < 4096; ++i) {
    SFID id = node.Generate();
    ASSERT_EQ(TimeMilliOf(id), t0);
    ASSERT_GT(id, last);
    last = id;
  }
  SFID next = node.Generate();
  EXPECT_EQ(TimeMilliOf(next), t0 + 1);
  EXPECT_EQ(SequenceOf(next), 0);
  EXPECT_GT(next, last);
}

TEST(Snowflake, ClockSteppingBackNeverRepeats) {
  int64_t now = 1700000000500;
  Node node(1, [&] { return now; });
  SFID a = node.Generate();
  // The clock now shows 100 ms before a's time, so an id built from that reading alone would sort
  // below a.
  now -= 100;
  SFID b = node.Generate();
  EXPECT_GT(b, a);
}

TEST(Snowflake, ProcessGeneratorIsUniqueAndIncreasingAcrossThreads) {
  constexpr int kThreads = 8, kEach = 5000;
  std::vector<std::vector<SFID>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own vector, and the outer vector is sized beforehand, so
      // no lock is needed.
      for (int i = 0; i < kEach; ++i) got[t].push_back(Generate());
    });
  for (auto& th : threads) th.join();
  std::set<SFID> all;
  for (auto& v : got) {
    // Order is checked within one thread only; the size of the set shows that no id repeats
    // between threads.
    for (size_t i = 1; i < v.size(); ++i) ASSERT_GT(v[i], v[i - 1]);
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(NodeOf(*all.begin()), kProcessNode);
}

TEST(SnowflakeJSON, WriteAndRead) {
  EXPECT_EQ(ToJSON(123), "\"123\"");
  EXPECT_EQ(ToJSON(-5), "\"-5\"");
  EXPECT_EQ(String(123), "123");
  struct Case {
    const char* raw;
    SFID want;
  };
  for (const Case& c : {Case{"\"123\"", 123}, Case{"123", 123}, Case{"\"\"42\"\"", 42}, Case{"-7", -7},
                        Case{"\"9223372036854775807\"", INT64_MAX}}) {
    EXPECT_EQ(FromJSON(c.raw), c.want) << c.raw;
  }
  // The long number is one past INT64_MAX, and a leading blank is refused too.
  for (const char* bad : {"\"12a\"", "null", "\"\"", "", "1.5", "\"9223372036854775808\"", " 1"}) {
    EXPECT_THROW(FromJSON(bad), PlainError) << bad;
  }
}

TEST(SnowflakeConvert, ToSFIDE) {
  auto r = ToSFIDE("abc");
  EXPECT_EQ(r.id, 0);
  EXPECT_EQ(r.error, "parsing \"abc\": invalid syntax");

  r = ToSFIDE("99999999999999999999");
  // Out of range gives the nearest limit with the error, whereas a syntax error gives 0.
  EXPECT_EQ(r.id, INT64_MAX);
  EXPECT_NE(r.error.find("out of range"), std::string::npos);
  r = ToSFIDE("-99999999999999999999");
  EXPECT_EQ(r.id, INT64_MIN);

  EXPECT_EQ(ToSFIDE("+17").id, 17);
  EXPECT_TRUE(ToSFIDE(std::string("42")).ok());
  EXPECT_EQ(ToSFIDE(int64_t{42}).id, 42);
  EXPECT_EQ(ToSFIDE(std::any(7)).id, 7);
  EXPECT_EQ(ToSFIDE(std::any(std::string("8"))).id, 8);

  r = ToSFIDE(std::any(1.5));
  EXPECT_EQ(r.id, 0);
  EXPECT_EQ(r.error, "unable to convert 1.5 of type float64 to SFID");
  EXPECT_EQ(ToSFIDE(std::any()).error, "unable to convert <nil> of type <nil> to SFID");

  // ToSFID has no error to return, so a bad text looks the same as a real 0.
  EXPECT_EQ(ToSFID("x1"), 0);
  EXPECT_EQ(ToSFID("31"), 31);
}

}  // namespace
}  // namespace qv::snowflake
