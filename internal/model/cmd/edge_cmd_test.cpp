// Checks of the region, assigned-domain and node-default commands.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "internal/model/cmd/assigned_domain.h"
#include "internal/model/cmd/node_default.h"
#include "internal/model/cmd/region.h"
#include "internal/constant/errors.h"

namespace qv::cmd {
namespace {

// Runs fn and turns its outcome into text that a table row can hold: "" when it returns, else the
// name of the first ErrorTable row whose error equals the one caught. Exceptions of other types
// are not caught here, so they fail the test instead of matching a row.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    for (const auto& row : constant::ErrorTable())
      if (*row.value == e) return std::string(row.name);
    // An error that is in no table row still gives non-empty text, so it can't pass for success,
    // and the failed comparison shows its message.
    return "unnamed: " + e.message();
  }
  return "";
}

constexpr int64_t kId = 1234567890123456789;  // 19 digits

TEST(RegionCmd, CreateChecks) {
  // Builds names from a multi-byte character to tell characters from bytes: U+533A takes three
  // bytes in UTF-8, so 20 copies are 60 bytes and still pass, while the 21st is refused.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // An empty want means the command is accepted. The long domains keep their first label at 57 and
  // 58 letters, under the 63 a label may have, so the refusal at 62 bytes comes from the total
  // length. An upper-case letter gives ErrorDomainIllegal in the last label but
  // ErrorSiteDomainValidate elsewhere.
  struct Case {
    std::string name, domain;
    int32_t timeout;
    int16_t is_default;
    const char* want;
  } cases[] = {
      {"\u534e\u4e1c \u4e00\u533a", "example.com", 30, 1, ""},
      {"   ", "example.com", 0, 1, "ErrorRegionNameRequired"},
      {repeat("\u533a", 20), "example.com", 0, 1, ""},  // counted in characters
      {repeat("\u533a", 21), "example.com", 0, 1, "ErrorNameTooLong"},
      {"r", "", 0, 1, "ErrorRegionDomainRequired"},
      {"r", std::string(57, 'a') + ".com", 0, 1, ""},  // 61 bytes
      {"r", std::string(58, 'a') + ".com", 0, 1, "ErrorRegionDomainTooLong"},
      {"r", "www.example.com", 0, 1, "ErrorSiteDomainValidate"},
      {"r", "exAmple.Com", 0, 1, "ErrorDomainIllegal"},
      {"r", "Example.com", 0, 1, "ErrorSiteDomainValidate"},
      {"r", "example.c", 0, 1, "ErrorDomainIllegal"},
      {"r", "example.com", -1, 1, "ErrorRegionTimeoutInvalid"},
      {"r", "example.com", 0, 0, "ErrorIsDefault"},
      {"r", "example.com", 0, -1, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Many rows share the name "r", so the index is what identifies a failing row.
    SCOPED_TRACE(i);
    CreateRegionCmd c{.RegionName = cases[i].name, .RegionDomain = cases[i].domain,
                      .RegionTimeout = cases[i].timeout, .IsDefaultRegion = cases[i].is_default};
    EXPECT_EQ(Thrown([&] { c.Validate(); }), cases[i].want);
  }
  // Validate rewrites the command's own fields, and blanks inside the text go as well as those at
  // its ends. Callers must therefore read the fields after the call, as the two comparisons below
  // do.
  CreateRegionCmd c{.RegionName = " east 1 ", .RegionDomain = " exa mple.com", .IsDefaultRegion = 1};
  c.Validate();
  EXPECT_EQ(c.RegionName, "east1");
  EXPECT_EQ(c.RegionDomain, "example.com");
}

TEST(RegionCmd, UpdateAndIdChecks) {
  // The identifier rows turn on the length of the decimal text: 17 digits are refused, while 18
  // digits with a minus sign make 19 characters and pass. The timeout 4294967301 is 2^32 + 5,
  // which would turn into an acceptable 5 if it were cut to 32 bits before the check.
  struct Case {
    UpdateRegionCmd cmd;
    const char* want;
  } cases[] = {
      {{.ID = 0, .RegionName = "a", .IsDefaultRegion = 1}, "ErrorIDRequired"},
      {{.ID = 123, .RegionName = "a", .IsDefaultRegion = 1}, "ErrorIDIllegal"},
      {{.ID = 12345678901234567, .RegionName = "a", .IsDefaultRegion = 1}, "ErrorIDIllegal"},
      {{.ID = -123456789012345678, .RegionName = "a", .IsDefaultRegion = 1}, ""},  // the sign counts
      {{.ID = kId, .IsDefaultRegion = 1}, "ErrorEmpty"},
      {{.ID = kId, .RegionTimeout = 5, .IsDefaultRegion = 1}, ""},
      {{.ID = kId, .RegionTimeout = 2147483647, .IsDefaultRegion = -1}, ""},
      // Refused rather than narrowed to 32 bits.
      {{.ID = kId, .RegionTimeout = 2147483648LL, .IsDefaultRegion = 1}, "ErrorRegionTimeoutInvalid"},
      {{.ID = kId, .RegionTimeout = 4294967301LL, .IsDefaultRegion = 1}, "ErrorRegionTimeoutInvalid"},
      {{.ID = kId, .RegionDomain = "a.example.com", .IsDefaultRegion = 1}, "ErrorSiteDomainValidate"},
      {{.ID = kId, .RegionName = "a", .IsDefaultRegion = 0}, "ErrorIsDefault"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Thrown([&] { cases[i].cmd.Validate(); }), cases[i].want);
  }
  EXPECT_EQ(Thrown([] { GetRegionCmd{123}.Validate(); }), "ErrorIDIllegal");
  EXPECT_EQ(Thrown([] { DeleteRegionCmd{0}.Validate(); }), "ErrorIDRequired");
  // Puts one filter into a query command, so each line below varies a single paging field and
  // leaves the others at their defaults. The limit is inclusive: 500 passes and 501 does not.
  auto query = [](paging::PageFilter f) { return Thrown([&] { QueryRegionCmd{.PageFilter = f}.Validate(); }); };
  EXPECT_EQ(query({.limit = 500, .sort = "domain", .order = "asc"}), "");
  EXPECT_EQ(query({.limit = 501}), "ErrorLimitIllegal");
  EXPECT_EQ(query({.sort = "updated_at"}), "ErrorSortIllegal");
  EXPECT_EQ(query({.order = "up"}), "ErrorOrderIllegal");
}

TEST(AssignedDomainCmd, DomainAndIdChecks) {
  // stored is the domain expected after Validate and is filled only for accepted rows. The row
  // "co.uk" is a public suffix with no registrable domain of its own, hence the parse error and
  // not the validate error. A trailing newline counts as a blank and is removed like a space.
  struct Case {
    std::string domain;
    const char* want;
    const char* stored;
  } cases[] = {
      {" exa mple.com ", "", "example.com"},
      {"Example.com", "ErrorSiteDomainValidate", ""},
      {"www.example.com", "ErrorSiteDomainValidate", ""},
      {"example.c", "ErrorDomainIllegal", ""},
      {"co.uk", "ErrorSiteDomainParse", ""},
      {"", "ErrorDomainIllegal", ""},
      {"-a.com", "ErrorDomainIllegal", ""},
      {"_ab.com", "ErrorDomainIllegal", ""},
      {"ab_.com", "ErrorDomainIllegal", ""},
      {"a-b_c.com", "", "a-b_c.com"},
      {"example.com\n", "", "example.com"},
      {"abcdefghijklmnop.com", "", "abcdefghijklmnop.com"},  // 20 characters
      // Longer than the column: refused by the check, never cut by an engine.
      {"abcdefghijklmnopq.com", "ErrorDomainIllegal", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    // Validate changes Domain in place, so the row is copied into a fresh command and stays as
    // written.
    AssignedDomainCreateCmd cmd{c.domain};
    EXPECT_EQ(Thrown([&] { cmd.Validate(); }), c.want);
    // After a refusal the content of Domain is not part of the contract tested here, so it is
    // compared only for accepted rows.
    if (*c.want == '\0') EXPECT_EQ(cmd.Domain, c.stored);
  }
  EXPECT_EQ(Thrown([] { AssignedDomainUpdateCmd{0, "example.com"}.Validate(); }), "ErrorIDRequired");
  EXPECT_EQ(Thrown([] { AssignedDomainUpdateCmd{123, "example.com"}.Validate(); }), "ErrorIDIllegal");
  // Empty and blank text differ on update: "" is a missing domain, while "   " is an illegal one.
  // The create command answers ErrorDomainIllegal even for "".
  EXPECT_EQ(Thrown([] { AssignedDomainUpdateCmd{kId, ""}.Validate(); }), "ErrorDomainRequired");
  EXPECT_EQ(Thrown([] { AssignedDomainUpdateCmd{kId, "   "}.Validate(); }), "ErrorDomainIllegal");
  EXPECT_EQ(Thrown([] { AssignedDomainGetCmd{0}.Validate(); }), "ErrorIDRequired");
  EXPECT_EQ(Thrown([] { AssignedDomainDeleteCmd{123}.Validate(); }), "ErrorIDIllegal");
  auto list = [](paging::PageFilter f) { return Thrown([&] { AssignedDomainListCmd{f}.Validate(); }); };
  // A limit of -1 is accepted by the list command, so a lower bound of zero would break this row.
  EXPECT_EQ(list({.limit = -1, .sort = "domain"}), "");
  EXPECT_EQ(list({.limit = 600}), "ErrorLimitIllegal");
  EXPECT_EQ(list({.sort = "name"}), "ErrorSortIllegal");
}

TEST(NodeDefaultCmd, UpdateChecks) {
  // The optionals separate a value not given from a zero: nullopt gives ErrorEmpty, whereas 0 is a
  // given value below the range and gives ErrorMemoryUsage. Both percentages run from 1 to 100
  // inclusive.
  struct Case {
    std::optional<int64_t> memory, disk;
    std::string path;
    const char* want;
  } cases[] = {
      {100, 1, "/cache", ""},
      {50, 50, "", "ErrorEmpty"},
      {std::nullopt, 50, "/cache", "ErrorEmpty"},
      {0, 50, "/cache", "ErrorMemoryUsage"},
      {101, 50, "/cache", "ErrorMemoryUsage"},
      {50, 0, "/cache", "ErrorDiskUsage"},
      {50, 101, "/cache", "ErrorDiskUsage"},
      {50, 50, " /with space ", ""},
  };
  for (const auto& c : cases) {
    NodeDefaultUpdateCmd cmd{.MemoryUsage = c.memory, .DiskUsage = c.disk, .DiskPath = c.path};
    EXPECT_EQ(Thrown([&] { cmd.Validate(); }), c.want) << c.path;
  }
}

}  // namespace
}  // namespace qv::cmd
