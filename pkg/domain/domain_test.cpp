#include <gtest/gtest.h>

#include <set>

#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::domain {
namespace {

enum class Want { Ok, Validate, Parse };

// Which table value a call threw, or Ok.
template <class F>
Want Outcome(F&& f) {
  try {
    f();
    return Want::Ok;
  } catch (const Error& e) {
    if (e == constant::ErrorSiteDomainValidate) return Want::Validate;
    if (e == constant::ErrorSiteDomainParse) return Want::Parse;
    throw;
  }
}

TEST(Domain, ValidateDomain) {
  struct Case {
    const char* name;
    Want want;
  };
  const Case cases[] = {
      {"example.com", Want::Ok},
      {"example.co.uk", Want::Ok},
      {"example.unknowntld", Want::Ok},  // an unknown top-level label is a public suffix
      {"shop.example.co.uk", Want::Validate},
      {"www.example.com", Want::Validate},
      {"Example.com", Want::Validate},  // compared as given, so upper case is refused
      {"EXAMPLE.CO.UK", Want::Validate},
      {"co.uk", Want::Parse},
      {"com", Want::Parse},
      {"github.io", Want::Parse},  // private section
      {"", Want::Parse},
      {".example.com", Want::Parse},
      {"example.com.", Want::Parse},
      {"a..example.com", Want::Parse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome([&] { ValidateDomain(c.name); }), c.want) << c.name;
  }
  EXPECT_EQ(ValidateDomain("example.co.uk"), "example.co.uk");
  EXPECT_EQ(ValidateDomain("me.github.io"), "me.github.io");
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
    EXPECT_EQ(GetTRD(c.name), c.trd) << c.name;
  }
  EXPECT_EQ(Outcome([] { GetDomain("co.uk"); }), Want::Parse);
  EXPECT_EQ(Outcome([] { GetTRD(""); }), Want::Parse);
}

TEST(Domain, RandomStringAndCname) {
  std::string s = RandomString(64);
  ASSERT_EQ(s.size(), 64u);
  for (char c : s) EXPECT_NE(kDefaultLetters.find(c), std::string_view::npos);
  EXPECT_EQ(RandomString(10, "ab").find_first_not_of("ab"), std::string::npos);
  EXPECT_EQ(RandomString(5, "").size(), 5u);
  EXPECT_TRUE(RandomString(0).empty());

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string cname = GenCname("cdn.example.net");
    ASSERT_EQ(cname.size(), 8 + 1 + std::string("cdn.example.net").size());
    EXPECT_EQ(cname.substr(8), ".cdn.example.net");
    seen.insert(cname);
  }
  EXPECT_GT(seen.size(), 45u);
}

}  // namespace
}  // namespace qv::domain
