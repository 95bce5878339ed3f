/*
 * Runs the Validate methods of the DNS commands over tables of inputs and compares the name of the
 * refusal with the expected one, an empty name meaning that the input is accepted. Refusal calls
 * the given function and yields that name. The zone-record tests also read the command afterwards,
 * because those checks clean it in place. Expectations depend on the order of checks: a row with
 * several faults names the one that must be reported first.
 */
#include "internal/model/cmd/dns.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"
#include "pkg/errors/refusal.h"

namespace qv::cmd {
namespace {

using dns::ProxyStatus;
using dns::Type;

// The string constructor takes the count first; swapped, the character code would become the
// length. Used to build labels and texts that sit exactly on a length limit or one past it.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Refusals that several rows share; the spelling must match what Refusal returns.
const std::string kNameChars = "RecordNameChars";
const std::string kTTLRange = "TTLOutOfRange";

// Covers the path through DNSRecordOriginFields::Validate. Rows with content "bad" and a wrong TTL
// or proxy state pin the order of checks, since the content would fail as well if it were reached.
// SRV, SOA and UNKNOWN get past the first type test and are refused at the content step, whereas
// type 10 fails at once.
TEST(DNSRecordOriginFields, ChecksAndCleaning) {
  struct Case {
    Type type;
    // Given as a caller would send them, before trimming and lower-casing.
    std::string name, content;
    // The rows mark the accepted range: 1 gets past the TTL check and is stopped by the proxy
    // state, 86400 passes, and 0 and 86401 are refused.
    int32_t ttl;
    ProxyStatus proxy;
    // An empty want means the row must be accepted. Rows that expect a refusal leave the last two
    // strings out; they are then empty and are never compared. For long host names, 63 letters
    // plus "_" would pass the label rule, which may drop a final "_", so that refusal has to come
    // from domain::IsHostName. The longest row has 4 * 63 + 4 = 256 characters besides its dots,
    // one above the limit of 255.
    std::string want, name_after, content_after;
  } cases[] = {
      // names
      {Type::A, " WWW ", "10.0.0.1", 600, ProxyStatus::OPENED, "", "www", "10.0.0.1"},
      {Type::A, "@", "10.0.0.1", 600, ProxyStatus::CLOSED, "", "@", "10.0.0.1"},
      {Type::A, "*", "10.0.0.1", 600, ProxyStatus::CLOSED, "", "*", "10.0.0.1"},
      {Type::A, "  ", "10.0.0.1", 600, ProxyStatus::OPENED, "RecordNameEmpty"},
      {Type::A, "a.b", "10.0.0.1", 600, ProxyStatus::OPENED, kNameChars},
      {Type::A, "a--b", "10.0.0.1", 600, ProxyStatus::OPENED, "RecordNameDoubleHyphen"},
      {Type::A, "-a", "10.0.0.1", 600, ProxyStatus::OPENED, "RecordNameHyphenEdge"},
      {Type::A, "a-", "10.0.0.1", 600, ProxyStatus::OPENED, "RecordNameHyphenEdge"},
      {Type::A, "_dmarc", "10.0.0.1", 600, ProxyStatus::OPENED, kNameChars},
      {Type::A, "**", "10.0.0.1", 600, ProxyStatus::OPENED, kNameChars},
      {Type::A, "@@", "10.0.0.1", 600, ProxyStatus::OPENED, kNameChars},
      {Type::A, "wéb", "10.0.0.1", 600, ProxyStatus::OPENED, kNameChars},
      // the order of the checks: type, name, content, TTL, proxy, then the content by type
      {static_cast<Type>(10), "", "", 0, ProxyStatus::IGNORE, "DnsTypeWrong"},
      {Type::A, "www", " ", 600, ProxyStatus::OPENED, "RecordValueEmpty"},
      {Type::A, "www", "bad", 0, ProxyStatus::OPENED, kTTLRange},
      {Type::A, "www", "bad", 86401, ProxyStatus::OPENED, kTTLRange},
      {Type::A, "www", "10.0.0.1", 86400, ProxyStatus::OPENED, "", "www", "10.0.0.1"},
      {Type::A, "www", "bad", 1, ProxyStatus::IGNORE, "ProxyStatusWrong"},
      {Type::A, "www", "bad", 1, static_cast<ProxyStatus>(3), "ProxyStatusWrong"},
      {Type::SRV, "www", "x", 600, ProxyStatus::OPENED, "RecordTypeInvalid"},
      {Type::SOA, "www", "x", 600, ProxyStatus::OPENED, "RecordTypeInvalid"},
      {Type::UNKNOWN, "www", "x", 600, ProxyStatus::OPENED, "RecordTypeInvalid"},
      // A
      {Type::A, "www", "010.0.0.1", 600, ProxyStatus::OPENED, "BadIPAddress"},
      {Type::A, "www", "2001:db8::1", 600, ProxyStatus::OPENED, "BadIPAddress"},
      {Type::A, "www", "10.0.0.256", 600, ProxyStatus::OPENED, "BadIPAddress"},
      {Type::A, "www", "fe80::1%eth0", 600, ProxyStatus::OPENED, "BadIPAddress"},
      {Type::A, "www", "::ffff:a00:1", 600, ProxyStatus::OPENED, "RecordValueNotIPv4"},
      {Type::A, "www", " ::ffff:10.0.0.1 ", 600, ProxyStatus::OPENED, "", "www", "::ffff:10.0.0.1"},
      // AAAA
      {Type::AAAA, "www", "2001:DB8::1", 600, ProxyStatus::OPENED, "", "www", "2001:DB8::1"},
      {Type::AAAA, "www", "10.0.0.1", 600, ProxyStatus::OPENED, "BadIPAddress"},
      {Type::AAAA, "www", "::ffff:10.0.0.1", 600, ProxyStatus::OPENED, "BadIPAddress"},
      // host names
      {Type::CNAME, "www", "Edge.Example.COM...", 600, ProxyStatus::CLOSED, "", "www", "edge.example.com"},
      {Type::MX, "@", "mail_1.example.com", 600, ProxyStatus::CLOSED, "", "@", "mail_1.example.com"},
      {Type::NS, "sub", "ns1.example.com", 600, ProxyStatus::CLOSED, "", "sub", "ns1.example.com"},
      {Type::CNAME, "www", "10.0.0.1", 600, ProxyStatus::CLOSED, "RecordValueNotDomain"},
      {Type::MX, "www", "a..b", 600, ProxyStatus::CLOSED, "RecordValueNotDomain"},
      {Type::NS, "www", "-a.b", 600, ProxyStatus::CLOSED, "RecordValueNotDomain"},
      {Type::CNAME, "www", Repeat('a', 64) + ".com", 600, ProxyStatus::CLOSED,
       "RecordValueNotDomain"},
      // a final "_" counts in the label's 63 bytes
      {Type::CNAME, "www", Repeat('a', 62) + "_", 600, ProxyStatus::CLOSED, "", "www", Repeat('a', 62) + "_"},
      {Type::CNAME, "www", Repeat('a', 63) + "_", 600, ProxyStatus::CLOSED, "RecordValueNotDomain"},
      // 256 characters without the dots
      {Type::CNAME, "www",
       Repeat('a', 63) + "." + Repeat('b', 63) + "." + Repeat('c', 63) + "." + Repeat('d', 63) + "." + "eeee", 600,
       ProxyStatus::CLOSED, "RecordValueNotDomain"},
      // TXT
      {Type::TXT, "www", "v=spf1 include:_spf.Example.com ~all", 600, ProxyStatus::CLOSED, "", "www",
       "v=spf1 include:_spf.Example.com ~all"},
      {Type::TXT, "www", Repeat('x', 512), 600, ProxyStatus::CLOSED, "", "www", Repeat('x', 512)},
      {Type::TXT, "www", Repeat('x', 513), 600, ProxyStatus::CLOSED, "RecordValueTXT"},
      {Type::TXT, "www", "a{b", 600, ProxyStatus::CLOSED, "RecordValueTXT"},
      {Type::TXT, "www", "a]b", 600, ProxyStatus::CLOSED, "RecordValueTXT"},
      {Type::TXT, "www", "a`b", 600, ProxyStatus::CLOSED, "RecordValueTXT"},
      {Type::TXT, "www", "中文", 600, ProxyStatus::CLOSED, "RecordValueTXT"},
      // CAA
      {Type::CAA, "@", "0 issue x", 600, ProxyStatus::CLOSED, "", "@", "0 issue x"},
      {Type::CAA, "@", "128 iodef \"mailto:ca@example.com\"", 600, ProxyStatus::CLOSED, "", "@",
       "128 iodef \"mailto:ca@example.com\""},
      {Type::CAA, "@", "0 Issue x", 600, ProxyStatus::CLOSED,
       "RecordValueCAA"},
      {Type::CAA, "@", "0 issue a b", 600, ProxyStatus::CLOSED,
       "RecordValueCAA"},
      {Type::CAA, "@", "issue x", 600, ProxyStatus::CLOSED,
       "RecordValueCAA"},
      {Type::CAA, "@", "0 issue x|y", 600, ProxyStatus::CLOSED,
       "RecordValueCAA"},
  };
  for (const auto& c : cases) {
    // Adds the row to failure messages, which would otherwise all point at the same lines.
    // TypeName is called for type 10 too, so it has to cope with a value outside the enum.
    SCOPED_TRACE(dns::TypeName(c.type) + " " + c.name + " " + c.content);
    // A fresh copy per row, as Validate rewrites its fields. The values follow the declaration
    // order of the struct: type, name, content, TTL, proxy.
    DNSRecordOriginFields f{c.type, c.name, c.content, c.ttl, c.proxy};
    // Captured by reference, so the cleaned values can be read from f once the call is over.
    EXPECT_EQ(Refusal([&] { f.Validate(); }), c.want);
    // After a refusal the fields may be half cleaned, so their state isn't part of what is tested.
    if (!c.want.empty()) continue;
    EXPECT_EQ(f.Name, c.name_after);
    // Shows what each type does to its content: host names lose trailing dots and capitals, while
    // TXT and IPv6 text keep their case.
    EXPECT_EQ(f.Content, c.content_after);
  }
}

// Checks what the zone commands add around the shared field rules: the ID, the site, the proxy
// state, and that add and update really pass on to the field checks. The row "add checks fields"
// has a valid site, so its empty name must be what is refused.
TEST(DNSRecordOriginCmds, IdAndProxyChecks) {
  // Valid in each field, so a row built on it can fail only through the part it changes or leaves
  // unset. In the add rows it fills the base part of the command, and SiteID stays 0 until it is
  // set.
  DNSRecordOriginFields ok{Type::A, "www", "10.0.0.1", 600, ProxyStatus::OPENED};
  struct Case {
    std::string what;
    // Each lambda has its own type; std::function lets rows with different commands share one
    // table.
    std::function<void()> fn;
    std::string want;
  } cases[] = {
      {"add without site", [&] { DNSRecordOriginAddCmd c{ok}; c.Validate(); }, "SiteIDEmpty"},
      {"add", [&] { DNSRecordOriginAddCmd c{ok}; c.SiteID = 1; c.Validate(); }, ""},
      {"add checks fields", [&] { DNSRecordOriginAddCmd c{{Type::A, "", "x", 600, ProxyStatus::OPENED}}; c.SiteID = 1; c.Validate(); },
       "RecordNameEmpty"},
      {"update id", [&] { DNSRecordOriginUpdateCmd{0, ok}.Validate(); }, "IDWrong"},
      {"update data", [&] { DNSRecordOriginUpdateCmd{1, {Type::A, "www", "x", 0, ProxyStatus::OPENED}}.Validate(); }, kTTLRange},
      {"del id", [&] { DNSRecordOriginDelCmd{.ID = -1}.Validate(); }, "IDWrong"},
      {"get id", [&] { DNSRecordOriginGetCmd{0}.Validate(); }, "IDWrong"},
      {"set proxy id", [&] { DNSRecordOriginSetProxyCmd{0, ProxyStatus::OPENED}.Validate(); }, "IDWrong"},
      {"set proxy state", [&] { DNSRecordOriginSetProxyCmd{1, ProxyStatus::IGNORE}.Validate(); }, "ProxyStatusWrong"},
      {"batch ids", [&] { DNSRecordOriginSetProxyBatchCmd{{}, ProxyStatus::OPENED}.Validate(); }, "IDWrong"},
      {"batch state", [&] { DNSRecordOriginSetProxyBatchCmd{{1}, static_cast<ProxyStatus>(3)}.Validate(); }, "ProxyStatusWrong"},
      {"batch", [&] { DNSRecordOriginSetProxyBatchCmd{{1, 2}, ProxyStatus::CLOSED}.Validate(); }, ""},
      {"list proxy 0", [&] { DNSRecordOriginListCmd{.Proxy = ProxyStatus::IGNORE}.Validate(); }, ""},
      {"list proxy 3", [&] { DNSRecordOriginListCmd{.Proxy = static_cast<ProxyStatus>(3)}.Validate(); }, "ProxyStatusWrong"},
      {"site domains", [&] { SiteDomainListCmd{0}.Validate(); }, "SiteIDWrong"},
  };
  // EXPECT_EQ doesn't stop the loop, so one run reports each failing row, with what naming it.
  for (auto& c : cases) EXPECT_EQ(Refusal(c.fn), c.want) << c.what;

  // Deletion cleans the name without applying the name rule, so this checks the lower-casing
  // alone. The members not named here keep their defaults.
  DNSRecordOriginDelCmd del{.ID = 1, .Name = "WWW"};
  del.Validate();
  EXPECT_EQ(del.Name, "www");
}

// The first row shows both defaults being filled in. "ASC" is refused because the order must match
// exactly, and "deleted_at" because it isn't among the sort keys. The last two rows begin with a
// valid key and carry more text, which proves that the whole string is compared and not just its
// start.
TEST(DNSRecordOriginQueryCmd, SortAndOrder) {
  struct Case {
    // The last two are what Sort and Order must hold after an accepted call, and are left out
    // where a refusal is expected.
    std::string sort, order, want, sort_after, order_after;
  } cases[] = {
      {"", "", "", "created_at", "desc"},
      {"updated_at", "asc", "", "updated_at", "asc"},
      {"f_is_proxy", "desc", "", "f_is_proxy", "desc"},
      {"updated_at", "ASC", "ErrorOrderIllegal"},
      {"deleted_at", "asc", "ErrorSortIllegal"},
      {"name,id", "asc", "ErrorSortIllegal"},
      {"f_name; DROP TABLE t_dns_record_origin", "asc", "ErrorSortIllegal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sort + " " + c.order);
    // A new command per row, so defaults filled in by an earlier row can't leak into the next. Its
    // proxy state stays IGNORE, which the list check accepts.
    DNSRecordOriginQueryCmd q;
    q.Sort = c.sort;
    q.Order = c.order;
    // Set in each row to show that the list part runs as well: without that call the name would
    // still be "WWW" at the end.
    q.Name = "WWW";
    EXPECT_EQ(Refusal([&] { q.Validate(); }), c.want);
    if (!c.want.empty()) continue;
    // "f_is_proxy" must come back with its prefix, because Validate strips it from a view and not
    // from Sort.
    EXPECT_EQ(q.Sort, c.sort_after);
    EXPECT_EQ(q.Order, c.order_after);
    EXPECT_EQ(q.Name, "www");
  }
}

// Link commands are tested for refusals alone, as their checks are const and change nothing. Rows
// mostly fill what comes before the missing part, so the refusal can be tied to that part. UNKNOWN
// passes in "fields type 0" but not in "multi type 0". "update checks only its update part" leaves
// the condition blank and is still refused for its TTL.
TEST(DNSRecordLinkCmds, Checks) {
  // Has both parts filled and so passes HasBoth; rows for a bad domain use a pair with one part
  // empty or leave the pair at its default.
  DomainName label{"abcd1234", "region.example.net"};
  struct Case {
    std::string what;
    std::function<void()> fn;
    // Empty for the rows that must pass, such as a list filtered by content alone or a node change
    // that only removes addresses.
    std::string want;
  } cases[] = {
      {"fields type 0", [] { DNSRecordLinkFields{.Type = Type::UNKNOWN, .TTL = 600}.Validate(); }, ""},
      {"fields ttl 0", [] { DNSRecordLinkFields{.Type = Type::A, .TTL = 0}.Validate(); }, "TTLBelowMin"},
      {"fields ttl -5", [] { DNSRecordLinkFields{.Type = Type::A, .TTL = -5}.Validate(); }, "TTLBelowMin"},
      {"fields type 10", [] { DNSRecordLinkFields{.Type = static_cast<Type>(10), .TTL = 600}.Validate(); }, "DnsTypeWrong"},
      {"update checks only its update part", [] { DNSRecordLinkUpdateCmd{.Update = {.TTL = 0}}.Validate(); }, "TTLBelowMin"},
      {"multi domain", [] { DNSRecordLinkAddWithMultiContents{.Type = Type::A, .Name = "n", .Contents = {"1"}}.Validate(); },
       "DomainEmpty"},
      {"multi name", [] { DNSRecordLinkAddWithMultiContents{.Type = Type::A, .Domain = "d", .Contents = {"1"}}.Validate(); },
       "RecordDomainEmpty"},
      {"multi type 0",
       [] { DNSRecordLinkAddWithMultiContents{.Name = "n", .Domain = "d", .Contents = {"1"}}.Validate(); }, "DnsTypeWrong"},
      {"multi contents", [] { DNSRecordLinkAddWithMultiContents{.Type = Type::A, .Name = "n", .Domain = "d"}.Validate(); },
       "RecordValueEmpty"},
      {"del domain", [] { DNSRecordLinkDelCmd{.Type = Type::A, .Name = "n"}.Validate(); }, "ParamInvalid"},
      {"get type 0", [] { DNSRecordLinkGetCmd{.Name = "n", .Domain = "d"}.Validate(); }, "ParamInvalid"},
      {"get name", [] { DNSRecordLinkGetCmd{.Type = Type::A, .Domain = "d"}.Validate(); }, "ParamInvalid"},
      {"list nothing", [] { DNSRecordLinkListCmd{}.Validate(); }, "ParamInvalid"},
      {"list content", [] { DNSRecordLinkListCmd{.Content = "x.example.net"}.Validate(); }, ""},
      {"node ip domain", [] { DNSUpdateNodePublicIPCmd{.Domain = {"", "d"}, .AddIPs = {"1"}}.Validate(); }, "DomainParamWrong"},
      {"node ip lists", [&] { DNSUpdateNodePublicIPCmd{.Domain = label}.Validate(); }, "IPParamWrong"},
      {"node ip del only", [&] { DNSUpdateNodePublicIPCmd{.Domain = label, .DelIPs = {"1"}}.Validate(); }, ""},
      {"region src", [&] { DNSUpdateNodeRegionCmd{.SrcRegion = {"a", ""}, .DstRegion = label, .IPs = {"1"}}.Validate(); },
       "SourceDomainWrong"},
      {"region dst", [&] { DNSUpdateNodeRegionCmd{.SrcRegion = label, .IPs = {"1"}}.Validate(); }, "TargetDomainWrong"},
      {"region ips", [&] { DNSUpdateNodeRegionCmd{.SrcRegion = label, .DstRegion = label}.Validate(); }, "IPParamWrong"},
      {"assigned", [] { DNSUpdateAssignedDomainToRegionCmd{.RegionDomainName = "r"}.Validate(); }, "AssignedDomainWrong"},
      {"assigned region", [&] { DNSUpdateAssignedDomainToRegionCmd{.AssignedDomain = label}.Validate(); }, "RegionDomainWrong"},
      {"delete site label", [] { DNSDeleteSiteCmd{.SiteDomain = "example.com", .AssignedDomain = {"", "pool.net"}}.Validate(); },
       "AssignedDomainWrong"},
  };
  for (auto& c : cases) EXPECT_EQ(Refusal(c.fn), c.want) << c.what;
}

}  // namespace
}  // namespace qv::cmd
