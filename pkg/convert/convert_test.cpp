/*
 * Pins the conversions and text checks with inputs and expected results, many of them at the
 * edges: empty text, stray characters, broken UTF-8. The port test also watches the log, since a
 * refused address must give one error line and a good one none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/convert/convert.h"
#include "pkg/log/log.h"

namespace qv::convert {
namespace {

TEST(Convert, Identifiers) {
  EXPECT_EQ(StringToFID("1234567890123"), 1234567890123);
  EXPECT_EQ(StringToFID(""), 0);
  EXPECT_EQ(StringToFID("12x"), 0);
  EXPECT_EQ(StringToFID(" 12"), 0);
  EXPECT_EQ(StringsToFIDs({"1", "bad", "3"}), (std::vector<SFID>{1, 0, 3}));
  EXPECT_TRUE(StringsToFIDs({}).empty());
  EXPECT_EQ(FidToString(-42), "-42");
  // Round trip at the largest id, where a detour through a double would lose digits.
  EXPECT_EQ(StringToFID(FidToString(INT64_MAX)), INT64_MAX);
}

TEST(Convert, GetIpPort) {
  std::vector<std::string> lines;
  // The sink holds a reference to lines, so it must be removed before the test returns.
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  struct Case {
    const char* addr;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8001", 8001}, {"0.0.0.0:8001", 8001}, {":8001", 8001}, {"8001", 0},
      {"[::1]:8001", 0},        {"host:abc", 0},         {"host:", 0},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(GetIpPort(c.addr), c.port) << c.addr;
    EXPECT_EQ(lines.size(), c.port == 0 ? 1u : 0u) << c.addr;
    if (!lines.empty()) EXPECT_NE(lines[0].find(" 获取管理端端口失败"), std::string::npos);
  }
  log::SetSink(nullptr);
}

TEST(Regex, Namespace) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"admin_01!", false}, {"", false},       {"a b", true},        {"a\tb", true},     {"a\nb", true},
      {"café", false},      {"用户", true},     {"ok\xff", true},      {"\xc3", true},     {"€", true},
  };
  // The limit is U+00FF: "café" gives false because é is U+00E9, while "€" (U+20AC) gives true. A
  // lone \xc3 starts a two-byte character that is cut off, and counts as invalid.
  for (const auto& c : cases) EXPECT_EQ(Namespace(c.text), c.want) << c.text;
}

TEST(Regex, IsCompleteUrl) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"example.com", true},
      {"https://www.example.com/path?a=1&b=2#frag", true},
      {"ftp://files.example.org/x", true},
      {"http://a-b.example.com:8080/", true},
      {"localhost", false},
      {"http://localhost", false},
      {"gopher://example.com", false},
      {"http://exa mple.com", false},
      {"example.com/ends-with.", false},
      {"example.com\n", false},
      {"", false},
  };
  // "example.com\n" is refused because the whole text must match, and "localhost" because it has
  // no dot.
  for (const auto& c : cases) EXPECT_EQ(IsCompleteUrl(c.text), c.want) << c.text;
}

TEST(Regex, FindDateString) {
  // Of two timestamps just the first comes back, whole and then split.
  EXPECT_EQ(FindDateString("余额将于 2024-03-05 10:00:00 耗尽, 2025-01-01 00:00:00"),
            (std::vector<std::string>{"2024-03-05 10:00:00", "2024-03-05", "10:00:00"}));
  EXPECT_TRUE(FindDateString("2024-03-05T10:00:00").empty());
  EXPECT_TRUE(FindDateString("").empty());
}

}  // namespace
}  // namespace qv::convert
