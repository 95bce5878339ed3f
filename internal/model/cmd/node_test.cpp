/*
 * Pins which error the node commands and address checks throw, and in what order. Thrown turns a
 * thrown constant into its table name, so the tables below can state expectations as plain text,
 * with "" for success. Most cases start from valid input and break one thing; cases that break two
 * show which check comes first. The last test covers the text helpers whose edge results the
 * checks depend on.
 */
#include "internal/model/cmd/node.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "internal/constant/errors.h"

namespace qv::cmd {
namespace {

// The table name of the value thrown, "" when nothing was thrown.
std::string Thrown(const std::function<void()>& fn) {
  // Only Error is caught; an exception of another type escapes to the test framework and fails the
  // test.
  try {
    fn();
  } catch (const Error& e) {
    // The lookup compares by value, so of two equal rows the first one's name would be returned.
    for (const auto& row : constant::ErrorTable())
      if (*row.value == e) return std::string(row.name);
    // The prefix keeps an error outside the table from being mistaken for success and puts its
    // message in the failure output.
    return "unnamed: " + e.message();
  }
  return "";
}

TEST(NodeCmd, AddressListChecks) {
  struct Case {
    const char* list;
    const char* public_error;
    const char* private_error;
  } cases[] = {
      {"10.0.0.5", "", ""},
      {"198.51.100.1,2001:db8::1", "", "ErrorIpNotPrivate"},
      {"127.0.0.1", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"0.0.0.0", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"169.254.1.1", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"224.0.0.1", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"255.255.255.255", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"::1", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"fe80::1", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"::ffff:127.0.0.1", "ErrorIpNotPublic", "ErrorIpNotPrivate"},
      {"1.2.3", "ErrorIpAddr", "ErrorIpAddr"},
      {"01.2.3.4", "ErrorIpAddr", "ErrorIpAddr"},
      {"[2001:db8::1]", "ErrorIpAddr", "ErrorIpAddr"},
      {"fe80::1%eth0", "ErrorIpAddr", "ErrorIpAddr"},
      {"1.2.3.4:80", "ErrorIpAddr", "ErrorIpAddr"},
      {"10.0.0.1, 10.0.0.2", "ErrorIpAddr", "ErrorIpAddr"},
      {"", "ErrorIpAddr", ""},
      {"fd00::1", "", ""},
      {"172.16.0.1,192.168.1.1", "", ""},
      {"172.32.0.1", "", "ErrorIpNotPrivate"},
      // An empty item is skipped and the items after it are still checked.
      {"10.0.0.1,,10.0.0.2", "ErrorIpAddr", ""},
      {"10.0.0.1,,203.0.113.8", "ErrorIpAddr", "ErrorIpNotPrivate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // Thrown returns a std::string, so the comparison with the const char* is by content, not by
    // pointer.
    EXPECT_EQ(Thrown([&] { ValidatePublicIP(c.list); }), c.public_error);
    EXPECT_EQ(Thrown([&] { ValidatePrivateIP(c.list); }), c.private_error);
  }
}

TEST(NodeCmd, CreateChecksInOrderAndCleansTheCommand) {
  // A valid command that each case spoils in its own way; being a lambda, it hands out a fresh one
  // per call.
  auto base = [] {
    return CreateNodeCmd{.Name = "edge 01", .PublicIP = "198.51.100.1", .PrivateIP = "", .RegionID = 7, .SyncMethod = 1};
  };
  CreateNodeCmd ok = base();
  EXPECT_EQ(Thrown([&] { ok.Validate(); }), "");
  // Blanks inside the name are removed too, not only those at its ends.
  EXPECT_EQ(ok.Name, "edge01");

  // The row with 21 letters fails and the one with 20 letters plus three blanks passes, which
  // fixes the limit at 20 characters after cleaning. The last row breaks both region and sync
  // method and expects the sync error, so the region marker is checked after it.
  struct Case {
    std::function<void(CreateNodeCmd&)> change;
    const char* want;
  } cases[] = {
      {[](auto& c) { c.Name = ""; }, "ErrorNameEmpty"},
      {[](auto& c) { c.Name = "   "; }, ""},  // blanks only: continues with an empty name
      {[](auto& c) { c.PublicIP = ""; }, "ErrorPublicIPEmpty"},
      {[](auto& c) { c.RegionID = 0; }, "ErrorRegionIDEmpty"},
      {[](auto& c) { c.SyncMethod = 0; }, "ErrorSyncMethodEmpty"},
      {[](auto& c) { c.PublicIP = "198.51.100.1,198.51.100.1"; }, "ErrorPublicIPDuplicate"},
      {[](auto& c) { c.PrivateIP = "10.0.0.1,10.0.0.1"; }, "ErrorPrivateIPDuplicate"},
      {[](auto& c) { c.PrivateIP = "10.0.0.1,10.0.0.2,10.0.0.3"; }, ""},
      {[](auto& c) { c.Name = std::string(21, 'n'); }, "ErrorNameTooLong"},
      {[](auto& c) { c.Name = std::string(20, 'n') + " \t\u3000"; }, ""},
      {[](auto& c) { c.Name = "\u8282\u70b9" + std::string(18, 'n'); }, ""},  // 20 characters, 22 bytes
      {[](auto& c) { c.PublicIP = "127.0.0.1"; }, "ErrorIpNotPublic"},
      {[](auto& c) { c.PrivateIP = "203.0.113.8"; }, "ErrorIpNotPrivate"},
      {[](auto& c) { c.SyncMethod = 3; }, "ErrorSyncMethodIllegal"},
      {[](auto& c) { c.RegionID = kBadID; }, "ErrorIDIllegal"},
      {[](auto& c) { c.RegionID = kBadID, c.SyncMethod = 3; }, "ErrorSyncMethodIllegal"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Validate rewrites the command, so reusing one would carry changes from one case into the
    // next.
    CreateNodeCmd c = base();
    cases[i].change(c);
    EXPECT_EQ(Thrown([&] { c.Validate(); }), cases[i].want);
  }

  // Items that differ only by a blank pass the first run; the second run sees them equal.
  CreateNodeCmd twice = base();
  twice.PublicIP = "198.51.100.1, 198.51.100.1";
  EXPECT_EQ(Thrown([&] { twice.Validate(); }), "");
  // The cleaned list is stored in the command, which is why running Validate again can give
  // another result.
  EXPECT_EQ(twice.PublicIP, "198.51.100.1,198.51.100.1");
  EXPECT_EQ(Thrown([&] { twice.Validate(); }), "ErrorPublicIPDuplicate");
}

TEST(NodeCmd, UpdateChecks) {
  // Fields left out keep their defaults and so skip their checks, which lets a row with just an ID
  // and one field test that field alone. Rates of 0 pass here, while -1 and 101 are refused.
  struct Case {
    UpdateNodeCmd cmd;
    const char* want;
  } cases[] = {
      {{.ID = 0}, "ErrorIDRequired"},
      {{.ID = kBadID}, "ErrorIDIllegal"},
      {{.ID = 1, .MemoryUsage = 0, .DiskUsage = 0}, ""},
      {{.ID = 1, .MemoryUsage = 100, .DiskUsage = 1}, ""},
      {{.ID = 1, .MemoryUsage = 101}, "ErrorMemoryUsage"},
      {{.ID = 1, .MemoryUsage = -1}, "ErrorMemoryUsage"},
      {{.ID = 1, .DiskUsage = 101}, "ErrorDiskUsage"},
      // Counted before the blanks are removed, unlike on create.
      {{.ID = 1, .Name = std::string(20, 'n') + "   "}, "ErrorNameTooLong"},
      {{.ID = 1, .PublicIP = "198.51.100.1, 198.51.100.2"}, "ErrorIpAddr"},
      {{.ID = 1, .PublicIP = "198.51.100.1,198.51.100.1"}, "ErrorPublicIPDuplicate"},
      {{.ID = 1, .PrivateIP = "10.0.0.1,10.0.0.1"}, "ErrorPrivateIPDuplicate"},
      {{.ID = 1, .SyncMethod = 3}, "ErrorSyncMethodIllegal"},
      {{.ID = 1, .RegionID = kBadID}, "ErrorIDIllegal"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Validate changes the command stored in the table, which is harmless because each row runs
    // once.
    EXPECT_EQ(Thrown([&] { cases[i].cmd.Validate(); }), cases[i].want);
  }
}

TEST(NodeCmd, QueryListAndTelemetryChecks) {
  // Wraps a page filter in a query command, so the lines below name only the field under test.
  auto query = [](NodePageFilter f) { return Thrown([&] { QueryNodeCmd{.PageFilter = f}.Validate(); }); };
  // 500 is the largest page allowed and 501 the first refused; there is no lower bound, so -5
  // passes as well.
  EXPECT_EQ(query({.Limit = 500}), "");
  EXPECT_EQ(query({.Limit = -5}), "");
  EXPECT_EQ(query({.Limit = 501}), "ErrorLimitIllegal");
  // Sort and order are case sensitive: "Name" and "ASC" are refused although "name" and "asc" are
  // accepted.
  EXPECT_EQ(query({.Sort = "Name"}), "ErrorSortIllegal");
  EXPECT_EQ(query({.Order = "ASC"}), "ErrorOrderIllegal");
  EXPECT_EQ(query({.RegionId = kBadID}), "ErrorIDIllegal");

  EXPECT_EQ(Thrown([] { SyncNodeCmd{}.Validate(); }), "ErrorIDRequired");
  // The bad identifier stands second, which shows that the check does not stop at the first item.
  EXPECT_EQ(Thrown([] { ClearNodeCacheCmd{{1, kBadID}}.Validate(); }), "ErrorIDIllegal");
  // These braces fill the members in declaration order, so reordering the struct's fields changes
  // what the cases test.
  EXPECT_EQ(Thrown([] { ChangeNodeStatusCmd{{1}, 3}.Validate(); }), "ErrorNodeStatus");
  EXPECT_EQ(Thrown([] { UpgradeNodeCmd{{1}, kBadID, "1"}.Validate(); }), "ErrorIDIllegal");
  // A missing version and an unreadable one give different errors, and both come before the check
  // of the upgrade type.
  EXPECT_EQ(Thrown([] { UpgradeNodeCmd{{1}, 0, "1"}.Validate(); }), "ErrorVersionIDRequired");
  EXPECT_EQ(Thrown([] { UpgradeNodeCmd{{1}, 5, ""}.Validate(); }), "ErrorUpgradeType");

  // A report refuses 0 as illegal, not as missing.
  EXPECT_EQ(Thrown([] { ReportNodeCmd{.Id = 0}.Validate(); }), "ErrorIDIllegal");
  EXPECT_EQ(Thrown([] { ReportNodeCmd{.Id = 1, .CpuUsage = 100}.Validate(); }), "");
  EXPECT_EQ(Thrown([] { ReportNodeCmd{.Id = 1, .CpuUsage = 150}.Validate(); }), "ErrorCPUUsageIllegal");
  EXPECT_EQ(Thrown([] { ReportNodeCmd{.Id = 1, .CpuUsage = -1}.Validate(); }), "ErrorCPUUsageIllegal");
  EXPECT_EQ(Thrown([] { ReportNodeCmd{.Id = 1, .DiskUsage = 101}.Validate(); }), "ErrorDiskUsageIllegal");
  // An empty text parses to kBadID and is refused, while "0" parses to 0, which a heartbeat
  // accepts.
  EXPECT_EQ(Thrown([] { HeartbeatNodeCmd{.Id = ParseIDOrBad("")}.Validate(); }), "ErrorIDIllegal");
  EXPECT_EQ(Thrown([] { HeartbeatNodeCmd{.Id = ParseIDOrBad("0")}.Validate(); }), "");
}

TEST(NodeCmd, TextHelpers) {
  EXPECT_EQ(RemoveBlanks(" exa\tm\u00a0ple.com\u3000 "), "example.com");
  // One empty item, not none: this makes an empty list fail the public check and pass the private
  // one.
  EXPECT_EQ(SplitList("").size(), 1u);
  EXPECT_EQ(SplitList("a,,b").size(), 3u);
  EXPECT_EQ(ParseIDOrBad("12"), 12);
  EXPECT_EQ(ParseIDOrBad("1x"), kBadID);
  // Twenty nines exceed what 64 bits can hold; the overflow gives kBadID instead of a wrapped
  // number.
  EXPECT_EQ(ParseIDOrBad("99999999999999999999"), kBadID);
  // Empty means "not given" here, whereas ParseIDOrBad treats it as unreadable.
  EXPECT_EQ(ParseOptionalID(""), 0);
  // Parsing and printing again lowers the case and shortens the zero run, so different spellings
  // of one address compare equal.
  EXPECT_EQ(CanonicalIP("2001:DB8:0:0::1"), "2001:db8::1");
  EXPECT_EQ(CanonicalIP("::ffff:10.0.0.2"), "10.0.0.2");
  // 256 does not fit one byte of an address, so there is no result.
  EXPECT_EQ(CanonicalIP("10.0.0.256"), std::nullopt);
}

}  // namespace
}  // namespace qv::cmd
