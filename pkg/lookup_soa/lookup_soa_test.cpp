// NS lookups against unbound on loopback (QV_TEST_UNBOUND = "127.0.0.1:port", records set with
// QV_TEST_UNBOUND_CONTROL); the lookups are skipped without it unless QV_REQUIRE_SERVICES=1.
#include "pkg/lookup_soa/lookup_soa.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qv::lookup_soa {
namespace {

// Runs without a DNS server, since only text parsing is involved. Addresses are compared in their
// printed form, which shows the default port 53 and the brackets around IPv6.
TEST(LookupSoa, ResolverAddresses) {
  struct Case {
    const char* text;
    std::optional<std::string> address;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:53"},
      {" 127.0.0.1:5353 ", "127.0.0.1:5353"},
      {"[::1]:5353", "[::1]:5353"},
      {"[::1]", "[::1]:53"},
      {"::1", "[::1]:53"},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"localhost", std::nullopt},
      {"[::1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = ParseServer(c.text);
    EXPECT_EQ(s ? std::optional(s->Address()) : std::nullopt, c.address);
  }

  auto first =
      FirstNameserver("# comment\nsearch x\noptions ndots:1\nnameserver  fe80::1%eth0 # lan\nnameserver 10.0.0.1\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Address(), "[fe80::1]:53");
  EXPECT_EQ(FirstNameserver("nameservers 1.2.3.4\n"), std::nullopt);

  EXPECT_EQ(TrimLastChar("ns1.cdn.test."), "ns1.cdn.test");
  EXPECT_EQ(TrimLastChar("a\xC3\xA9"), "a");  // one UTF-8 character, not one byte
  EXPECT_EQ(TrimLastChar(""), "");
}

TEST(LookupSoa, TheResolverFileIsReadOnce) {
  auto path = std::filesystem::temp_directory_path() / fmt::format("qv-resolv-{}.conf", ::getpid());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // resolver opens the file.
  std::ofstream(path) << "nameserver 192.0.2.53\n";
  Resolver r("", path.string());
  ASSERT_TRUE(r.server());
  std::ofstream(path) << "nameserver 192.0.2.54\n";
  EXPECT_EQ(r.server()->Address(), "192.0.2.53:53");
  std::filesystem::remove(path);

  // NsServer returns before touching c-ares when there is no server.
  Resolver missing("", "/nonexistent/resolv.conf");
  EXPECT_EQ(missing.server(), std::nullopt);
  EXPECT_TRUE(missing.NsServer("example.com").empty());
}

class LookupAgainstUnbound : public ::testing::Test {
 protected:
  // Both FAIL and GTEST_SKIP return from SetUp and keep the test body from running, so addr_ and
  // ctl_ are set whenever a body runs.
  void SetUp() override {
    const char* addr = std::getenv("QV_TEST_UNBOUND");
    const char* ctl = std::getenv("QV_TEST_UNBOUND_CONTROL");
    if (!addr || !*addr || !ctl || !*ctl) {
      const char* req = std::getenv("QV_REQUIRE_SERVICES");
      if (req && std::string(req) == "1") FAIL() << "QV_TEST_UNBOUND not set";
      GTEST_SKIP() << "no unbound (source .test-services/env)";
    }
    addr_ = addr;
    ctl_ = ctl;
  }
  // The record stands in single quotes for the shell, so rr must not contain one. ctl_ is unquoted
  // and may carry arguments. A failed ASSERT leaves only this helper, not the calling test.
  void Record(const std::string& rr) {
    ASSERT_EQ(std::system(fmt::format("{} local_data '{}' >/dev/null", ctl_, rr).c_str()), 0) << rr;
  }
  // The process id keeps the zones of parallel test runs on one server apart.
  std::string Zone(std::string_view label) { return fmt::format("{}-{}.test", label, ::getpid()); }

  std::string addr_, ctl_;
};

TEST_F(LookupAgainstUnbound, AnswersNamesWithoutTrailingDots) {
  const auto zone = Zone("lk");
  Record(zone + ". 60 IN NS ns2.cdn.test.");
  Record(zone + ". 60 IN NS ns1.cdn.test.");
  Resolver r(addr_);
  auto names = r.NsServer(zone);
  // Sorted because the order of records in a DNS answer is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ns1.cdn.test", "ns2.cdn.test"}));
  // NsServer adds a dot only where none is present, so both spellings send the same query.
  auto qualified = r.NsServer(zone + ".");
  std::sort(qualified.begin(), qualified.end());
  EXPECT_EQ(qualified, names);

  EXPECT_TRUE(r.NsServer(Zone("missing")).empty());
  // A resolver that does not answer: the empty list after the time-out.
  Resolver dead("127.0.0.1:9", "", std::chrono::milliseconds(300));
  EXPECT_TRUE(dead.NsServer(zone).empty());
}

}  // namespace
}  // namespace qv::lookup_soa
