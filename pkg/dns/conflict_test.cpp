/*
 * Tests the DNS name tables, the rules on which records may share a name, and the derivation of
 * challenge record names. The conflict rows go through Check, which turns the outcome of
 * ConflictCheck into one string: empty when both records may coexist, otherwise the message of the
 * exception. That lets a single table hold allowed, duplicate and conflicting pairs.
 */
#include "pkg/dns/conflict.h"

#include <gtest/gtest.h>

#include "pkg/dns/dns.h"

namespace qv::dns {
namespace {

std::string Check(const ConflictRecord& rec, const ConflictRecord& existing) {
  try {
    ConflictCheck(rec, existing);
  } catch (const RecordAlreadyExists& e) {
    return std::string("exists:") + e.what();
  } catch (const PlainError& e) {
    return e.what();
  }
  return "";
}

TEST(DNSEnums, NamesAndValues) {
  EXPECT_EQ(TypeName(Type::CAA), "CAA");
  // 12 lies outside the table of ten names, so its digits come back; a negative number is handled
  // the same way.
  EXPECT_EQ(TypeName(static_cast<Type>(12)), "12");
  EXPECT_EQ(TypeName(static_cast<Type>(-1)), "-1");
  EXPECT_EQ(TypeValue("AAAA"), Type::AAAA);
  // Lookup is case-sensitive, and a miss yields 0, which is UNKNOWN for this enum.
  EXPECT_EQ(TypeValue("aaaa"), Type::UNKNOWN);
  EXPECT_EQ(TypeValue(""), Type::UNKNOWN);
  EXPECT_TRUE(KnownType(Type::UNKNOWN));
  EXPECT_TRUE(KnownType(Type::CAA));
  // 10 is the first number past the end of the table.
  EXPECT_FALSE(KnownType(static_cast<Type>(10)));
  EXPECT_EQ(ProxyStatusName(ProxyStatus::CLOSED), "CLOSED");
  EXPECT_EQ(ProxyStatusValue("OPENED"), ProxyStatus::OPENED);
  EXPECT_EQ(ProxiableValue("PROXIED"), Proxiable::PROXIED);
  EXPECT_EQ(ProxiableName(static_cast<Proxiable>(5)), "5");
}

TEST(ConflictCheck, Table) {
  const std::string exists = "exists:记录已存在";
  // The first three fields describe the new record and the next three the existing one. The order
  // shows in the message, which names the existing type before the new one, so swapping A and
  // CNAME changes the expected text. Equality is tested before the rules, which is why two equal
  // SOA records count as a duplicate although SOA has no rule. The "@" rows follow a looser table:
  // A beside NS is allowed there, but conflicts under other names.
  struct Case {
    Type type;
    std::string name, content;
    Type existing;
    std::string existing_name, existing_content, want;
  } cases[] = {
      {Type::A, "www", "1.2.3.4", Type::A, "www", "1.2.3.4", exists},
      {Type::A, "www", "5.6.7.8", Type::A, "www", "1.2.3.4", ""},
      {Type::CNAME, "www", "x.example.com", Type::A, "www", "1.2.3.4", "存在A记录与CNAME记录冲突"},
      {Type::A, "www", "1.2.3.4", Type::CNAME, "www", "x.example.com", "存在CNAME记录与A记录冲突"},
      {Type::A, "other", "1.2.3.4", Type::CNAME, "www", "x.example.com", ""},
      {Type::NS, "mail", "ns.example.com", Type::MX, "mail", "mx.example.com", "存在MX记录与NS记录冲突"},
      {Type::TXT, "www", "v", Type::NS, "www", "ns.example.com", "存在NS记录与TXT记录冲突"},
      {Type::CAA, "www", "0 issue x", Type::NS, "www", "ns.example.com", "存在NS记录与CAA记录冲突"},
      {Type::MX, "www", "mx.example.com", Type::TXT, "www", "v", ""},
      // a type never conflicts with itself
      {Type::CNAME, "www", "a.example.com", Type::CNAME, "www", "b.example.com", ""},
      {Type::NS, "sub", "a.example.com", Type::NS, "sub", "b.example.com", ""},
      // types without rows; equal records still exist
      {Type::SRV, "www", "x", Type::CNAME, "www", "y", ""},
      {Type::UNKNOWN, "www", "x", Type::A, "www", "y", ""},
      {Type::SOA, "www", "x", Type::SOA, "www", "x", exists},
      // "@"
      {Type::A, "@", "1.2.3.4", Type::NS, "@", "ns.example.com", ""},
      {Type::MX, "@", "mx.example.com", Type::CNAME, "@", "x.example.com", ""},
      {Type::CNAME, "@", "x.example.com", Type::MX, "@", "mx.example.com", ""},
      {Type::CNAME, "@", "x.example.com", Type::TXT, "@", "v", ""},
      {Type::CNAME, "@", "x.example.com", Type::CAA, "@", "0 issue x", "存在CAA记录与CNAME记录冲突"},
      {Type::CNAME, "@", "x.example.com", Type::AAAA, "@", "::1", "存在AAAA记录与CNAME记录冲突"},
      {Type::AAAA, "@", "::1", Type::CNAME, "@", "x.example.com", "存在CNAME记录与AAAA记录冲突"},
      {Type::NS, "@", "ns.example.com", Type::A, "@", "1.2.3.4", ""},
      {Type::TXT, "@", "v", Type::TXT, "@", "v", exists},
      // names compare byte for byte
      {Type::CNAME, "WWW", "x.example.com", Type::A, "www", "1.2.3.4", ""},
  };
  for (const auto& c : cases) {
    // All rows share one assertion, so the trace tells which pair failed.
    SCOPED_TRACE(TypeName(c.type) + " " + c.name + " vs " + TypeName(c.existing) + " " + c.existing_name);
    EXPECT_EQ(Check({c.type, c.name, c.content}, {c.existing, c.existing_name, c.existing_content}), c.want);
  }
}

TEST(ChallengeRecordName, StripsTheDomainUnderValidation) {
  // The domain is matched without regard to ASCII case or trailing dots, but the returned part
  // keeps its own case, as in "_acme-challenge.WWW". "notexample.com" ends with the domain's
  // letters and is still refused, since the character before them is not a dot. A host equal to
  // the domain leaves no label in front, so the result is empty.
  struct Case {
    std::string fqdn, domain, want;
  } cases[] = {
      {"_acme-challenge.www.example.co.uk.", "example.co.uk", "_acme-challenge.www"},
      {"_acme-challenge.example.co.uk.", "example.co.uk", "_acme-challenge"},
      {"_acme-challenge.a.b.example.com", "example.com.", "_acme-challenge.a.b"},
      {"_acme-challenge.WWW.Example.COM.", "example.com", "_acme-challenge.WWW"},
      {"_acme-challenge.notexample.com.", "example.com", ""},
      {"example.com.", "example.com", ""},
      {"_acme-challenge.other.org.", "example.com", ""},
      {"_acme-challenge.example.com.", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChallengeRecordName(c.fqdn, c.domain), c.want) << c.fqdn << " in " << c.domain;
}

}  // namespace
}  // namespace qv::dns
