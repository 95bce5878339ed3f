/*
 * Table-driven checks of name validation, splitting and random labels, run against the real suffix
 * list, so the results expected for "github.io" or "co.uk" depend on its entries. Related
 * functions are called on the same input, which shows where their rules part and where a change to
 * the shared host-name grammar reaches. The random tests can check only length, alphabet and
 * spread.
 */
#include <gtest/gtest.h>

#include <set>

#include "pkg/domain/domain.h"

namespace qv::domain {
namespace {

TEST(Domain, ValidateDomain) {
  struct Case {
    const char* name;
    DomainCheck want;
  };
  constexpr auto kOk = DomainCheck::kRegistrable, kNot = DomainCheck::kNotRegistrable, kBad = DomainCheck::kUnparsable;
  const Case cases[] = {
      {"example.com", kOk},
      {"example.co.uk", kOk},
      {"me.github.io", kOk},
      {"example.unknowntld", kOk},  // an unknown top-level label is a public suffix
      {"shop.example.co.uk", kNot},
      {"www.example.com", kNot},
      {"Example.com", kNot},  // compared as given, so upper case is refused
      {"EXAMPLE.CO.UK", kNot},
      {"co.uk", kBad},
      {"com", kBad},
      {"github.io", kBad},  // private section
      {"", kBad},
      {".example.com", kBad},
      {"example.com.", kBad},
      {"a..example.com", kBad},
  };
  // EXPECT goes on after a mismatch, so one run reports every failing row by its name.
  for (const auto& c : cases) EXPECT_EQ(ValidateDomain(c.name), c.want) << c.name;
}

// Names that a node reading C strings, or mapping names as IDNA does, would take for another.
TEST(Domain, OnlyHostNamesParse) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes from a NUL onwards: "alpha-a.com\0"s is 12 bytes, while a plain
  // literal would end at the NUL and be tested as a valid name.
  const std::string look_alikes[] = {
      "alpha-a.com\0"s,          "alpha-a\0.evil.com"s,     "alpha-a.com\u200b",  "alpha\u200b-a.com",
      "alpha-a\u00ad.com",       "alpha\u200d-a.com",       "alpha\u200c-a.com", "\ufeffalpha-a.com",
      "\uff41lpha-a.com",        "alph\u0430-a.com",        "alpha-a.c\u043em",   "alpha-a.com\x7f",
      "alpha a.com",             "alpha\t-a.com",           "\xe4\xbe\x8b\xe5\xad\x90.com",
      "-alpha.com",              "alpha-.com",               "ab--cd.com",         "xn--zz.com",
      std::string(64, 'a') + ".com",
  };
  for (const auto& name : look_alikes) {
    EXPECT_FALSE(IsHostName(name)) << name;
    // The same names must also fail through the splitting path, which has to refuse them before
    // libpsl reads them as C strings.
    EXPECT_EQ(ValidateDomain(name), DomainCheck::kUnparsable) << name;
  }
  for (const char* name : {"alpha-a.com", "xn--fsqu00a.xn--fiqs8s", "a_b.example.com", "XN--FSQU00A.com"})
    EXPECT_TRUE(IsHostName(name)) << name;
  EXPECT_EQ(ValidateDomain("xn--fsqu00a.xn--fiqs8s"), DomainCheck::kRegistrable);
  // 63 bytes is the longest label allowed; the 64-byte one above is refused.
  EXPECT_EQ(ValidateDomain(std::string(63, 'a') + ".com"), DomainCheck::kRegistrable);
}

TEST(Domain, WildcardForms) {
  struct Case {
    std::string name;
    bool pattern, certificate;
  };
  const std::string l63(63, 'a');
  // Three labels of 63 with their dots make 192, and 59 more make 251. A leading "*." then brings
  // the name exactly to the limit, and one more "b" breaks it while each label stays within 63.
  const std::string n251 = l63 + "." + l63 + "." + l63 + "." + std::string(59, 'b');  // 251 bytes
  // The two flags differ where "*" is not a whole first label with a host name after it:
  // "www*.example.com" and "*" are patterns but not certificate names.
  const Case cases[] = {
      {"www.example.com", true, true},
      {"*.example.com", true, true},
      {"*.xn--fsqu00a.com", true, true},
      {"www*.example.com", true, false},
      {"*example.com", true, false},
      {"a.*.example.com", true, false},
      {"*", true, false},
      {"*." + n251, true, true},  // 253 bytes
      {"**." + n251, false, false},
      {"*." + n251 + "b", false, false},
      {"*" + std::string(63, 'a') + ".com", false, false},
      {"-*.example.com", false, false},
      {"*.ex\u0430mple.com", false, false},
      {"*.exa\u200bmple.com", false, false},
      {"*.a,b.com", false, false},
      {"*.xn--zz.com", false, false},
      {"*..example.com", false, false},
      {"*%2e.example.com", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHostPattern(c.name), c.pattern) << c.name;
    EXPECT_EQ(IsCertificateHostName(c.name), c.certificate) << c.name;
  }
}

TEST(Domain, RegistrableDomainAndSubDomain) {
  struct Case {
    const char* name;
    const char* domain;
    const char* trd;
  };
  const Case cases[] = {
      {"a.b.example.com", "example.com", "a.b"},
      {"example.com", "example.com", ""},
      {"a.b.example.co.uk", "example.co.uk", "a.b"},
      {"WWW.Example.COM", "example.com", "www"},
      {"x.me.github.io", "me.github.io", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetDomain(c.name), c.domain) << c.name;
    // An empty optional equals no string, so a failed parse cannot pass for the "" expected of
    // "example.com".
    EXPECT_EQ(GetTRD(c.name), c.trd) << c.name;
  }
  EXPECT_EQ(GetDomain("co.uk"), std::nullopt);
  EXPECT_EQ(GetTRD(""), std::nullopt);
}

TEST(Domain, RandomStringAndCname) {
  std::string s = RandomString(64);
  ASSERT_EQ(s.size(), 64u);
  for (char c : s) EXPECT_NE(kDefaultLetters.find(c), std::string_view::npos);
  EXPECT_EQ(RandomString(10, "ab").find_first_not_of("ab"), std::string::npos);
  // An empty alphabet falls back to the default letters and still gives the full length.
  EXPECT_EQ(RandomString(5, "").size(), 5u);
  EXPECT_TRUE(RandomString(0).empty());

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string cname = GenCname("cdn.example.net");
    // Fatal on a mismatch, because substr(8) below throws on a shorter string.
    ASSERT_EQ(cname.size(), 8 + 1 + std::string("cdn.example.net").size());
    EXPECT_EQ(cname.substr(8), ".cdn.example.net");
    seen.insert(cname);
  }
  // Eight characters out of 36 give about 2.8 trillion labels, so 50 draws should hardly ever
  // repeat; the bound still allows four repeats.
  EXPECT_GT(seen.size(), 45u);
}

}  // namespace
}  // namespace qv::domain
