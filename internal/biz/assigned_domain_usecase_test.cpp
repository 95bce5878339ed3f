// The assigned-domain pool over a real database (SQLite always; PostgreSQL and MariaDB when
// configured): uniqueness, refusals while sites use a row, listing with sites and owners, CNAMEs.
#include "internal/biz/assigned_domain_usecase.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "internal/model/pobj/site.h"
#include "internal/model/pobj/user.h"
#include "internal/constant/errors.h"
#include "internal/seed/testing.h"
#include "internal/repo/site_repo.h"
#include "internal/repo/user_repo.h"

namespace qv::biz {
namespace {

// Runs fn and returns the name under which its Error stands in the error table, or "" if nothing
// was thrown. An Error not in the table comes back as "unnamed: " with its message, so a
// comparison fails readably. Exceptions of other types pass through and fail the test.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    for (const auto& row : constant::ErrorTable())
      if (*row.value == e) return std::string(row.name);
    return "unnamed: " + e.message();
  }
  return "";
}

class AssignedDomains : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An engine that can't be reached skips its tests, unless the services are required; then it
    // fails, so a missing database can't pass unnoticed.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    // Each test gets its own migrated database. The order below matters: the repositories need
    // data_, the factory needs repo_ and holds_, and the use case needs the factory.
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    repo_ = repo::NewAssignedDomainRepo(*data_);
    sites_ = repo::NewPoolSiteRepo(*data_);
    users_ = repo::NewUserRepo(*data_);
    site_store_ = repo::NewSiteRepo(*data_);
    holds_ = aggr::NewSiteStoreDomainHolds(*site_store_);
    factory_ = std::make_unique<aggr::AssignedDomainFactory>(*repo_, *holds_);
    uc_ = std::make_unique<AssignedDomainUseCase>(*factory_, *sites_, *users_);
  }

  int64_t User(const std::string& name) {
    pobj::User u;
    u.Name = name;
    u.Role = 2;
    data_->DB(bg_).Insert(u);
    return u.ID;
  }
  // Inserts the row directly, bypassing any site logic; a pool of 0 makes a site that is tied to
  // no pool row.
  int64_t Site(int64_t pool, int64_t owner, const std::string& domain) {
    pobj::Site s;
    s.UserID = owner;
    s.AssignedDomainID = pool;
    s.AssignedDomainCname = "c" + domain;
    s.Domain = domain;
    data_->DB(bg_).Insert(s);
    return s.ID;
  }
  AssignedDomainQueryRes List(paging::PageFilter f) { return uc_->List(bg_, cmd::AssignedDomainListCmd{f}); }

  Context bg_ = Context::Background();
  // Members are destroyed in reverse order of declaration, so the use case goes first and the
  // database that everything rests on goes last.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::AssignedDomainRepo> repo_;
  std::unique_ptr<repo::PoolSiteRepo> sites_;
  std::unique_ptr<repo::UserRepo> users_;
  std::unique_ptr<repo::SiteRepo> site_store_;
  std::unique_ptr<aggr::SiteDomainHolds> holds_;
  std::unique_ptr<aggr::AssignedDomainFactory> factory_;
  std::unique_ptr<AssignedDomainUseCase> uc_;
};

TEST_P(AssignedDomains, UniqueLiveDomainsAndRefusalsWhileUsed) {
  auto id = uc_->Create(bg_, "example.com").ID;
  // Ids are expected to have 19 digits; kNone below has as many, so it differs from a real id just
  // by not existing.
  EXPECT_EQ(std::to_string(id).size(), 19u);
  EXPECT_EQ(Thrown([&] { uc_->Create(bg_, "example.com"); }), "ErrorExistDomain");
  auto other = uc_->Create(bg_, "other.com").ID;

  EXPECT_EQ(Thrown([&] { uc_->Update(bg_, id, "example.com"); }), "");  // its own domain
  // The uniqueness check leaves out the row being updated but still finds the domain on another
  // row.
  EXPECT_EQ(Thrown([&] { uc_->Update(bg_, id, "other.com"); }), "ErrorExistDomain");
  constexpr int64_t kNone = 1234567890123456789;
  EXPECT_EQ(Thrown([&] { uc_->Update(bg_, kNone, "new.com"); }), "ErrorNotFound");
  EXPECT_EQ(Thrown([&] { uc_->Delete(bg_, kNone); }), "ErrorNotFound");
  EXPECT_EQ(Thrown([&] { uc_->Get(bg_, kNone); }), "ErrorNotFound");

  // A live site holds the row: refused before the row's existence is tested.
  auto site = Site(other, User("alice"), "alice.com");
  EXPECT_EQ(Thrown([&] { uc_->Update(bg_, other, "renamed.com"); }), "ErrorAssignedDomain");
  EXPECT_EQ(Thrown([&] { uc_->Delete(bg_, other); }), "ErrorAssignedDomain");
  // Removing the site lifts the hold, and the same update and deletion now succeed.
  data_->DB(bg_).DeleteById<pobj::Site>(site);
  EXPECT_EQ(Thrown([&] { uc_->Update(bg_, other, "renamed.com"); }), "");
  EXPECT_EQ(uc_->Get(bg_, other).AssignedDomain, "renamed.com");
  EXPECT_EQ(Thrown([&] { uc_->Delete(bg_, other); }), "");
  // A deleted row frees its domain.
  EXPECT_EQ(Thrown([&] { uc_->Create(bg_, "renamed.com"); }), "");
}

TEST_P(AssignedDomains, APoolDomainNeverSitsOnALiveSitesDomain) {
  auto site = Site(0, User("alice"), "taken.com");
  auto pool = uc_->Create(bg_, "pool.net").ID;
  // A pool domain may not equal a live site's domain or lie below it. Matching goes by whole
  // labels: "nottaken.com" merely ends in the same letters and "taken.com.cn" merely begins with
  // them, so both are allowed.
  const struct {
    const char* domain;
    const char* want;
  } cases[] = {
      {"taken.com", "ErrorIsUsedBySite"},
      {"cdn.Taken.COM", "ErrorIsUsedBySite"},  // below the site's domain, any case
      {"a.b.taken.com", "ErrorIsUsedBySite"},
      {"nottaken.com", ""},
      {"taken.com.cn", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Thrown([&] { uc_->Create(bg_, c.domain); }), c.want) << c.domain;
  // The keyword matches inside a domain, so it finds "nottaken.com" and "taken.com.cn"; a stored
  // row from a refused case would raise the count.
  EXPECT_EQ(List({.keyword = "taken.com"}).Total, 2);  // only the allowed ones were stored
  // Updating applies the same rule as creating, and a refused update leaves the old domain in
  // place.
  EXPECT_EQ(Thrown([&] { uc_->Update(bg_, pool, "cdn.taken.com"); }), "ErrorIsUsedBySite");
  EXPECT_EQ(uc_->Get(bg_, pool).AssignedDomain, "pool.net");

  // The rule looks at live sites, so the domain becomes free once the site is deleted.
  data_->DB(bg_).DeleteById<pobj::Site>(site);
  EXPECT_EQ(Thrown([&] { uc_->Create(bg_, "taken.com"); }), "");
}

TEST_P(AssignedDomains, ListsRowsWithTheirSitesAndOwners) {
  EXPECT_EQ(List({}).Total, 0);
  auto a = uc_->Create(bg_, "axb.com").ID;
  auto b = uc_->Create(bg_, "bbb.com").ID;
  uc_->Create(bg_, "ccc.com");
  auto alice = User("alice"), bob = User("bob"), gone = User("gone");
  Site(a, alice, "one.com");
  Site(a, alice, "two.com");
  Site(a, bob, "three.com");
  Site(b, gone, "four.com");
  // Deletes the owner but keeps the site, to leave a site whose user can't be found.
  data_->DB(bg_).DeleteById<pobj::User>(gone);

  // Sorted by domain so that the indexes below are fixed: axb.com, bbb.com, ccc.com.
  auto all = List({.sort = "domain"});
  ASSERT_EQ(all.List.size(), 3u);
  EXPECT_EQ(all.Total, 3);
  const auto& first = all.List[0];
  EXPECT_EQ(first.Row.Domain, "axb.com");
  EXPECT_EQ(first.CountSite, 3);
  EXPECT_EQ(first.CountUser, 2);
  EXPECT_EQ(first.User, (std::vector<std::string>{"alice", "bob"}));
  std::set<std::string> domains;
  // Gathered into a set because the order of sites within a row is not part of the check.
  for (const auto& s : first.Site) domains.insert(s.Domain);
  EXPECT_EQ(domains, (std::set<std::string>{"one.com", "two.com", "three.com"}));
  // A site whose owner is gone is neither listed nor counted.
  EXPECT_EQ(all.List[1].CountSite, 0);
  EXPECT_TRUE(all.List[1].Site.empty());

  EXPECT_EQ(List({.sort = "domain", .order = "desc"}).List[0].Row.Domain, "ccc.com");
  // An offset beyond the three rows gives an empty list, but the total still counts them.
  auto past = List({.offset = 5, .limit = 10});
  EXPECT_TRUE(past.List.empty());
  EXPECT_EQ(past.Total, 3);
  // A negative limit returns the whole pool.
  EXPECT_EQ(List({.limit = -1}).List.size(), 3u);
  // The underscore stands for one character, so "a_b" matches the start of "axb.com" and neither
  // of the other rows.
  EXPECT_EQ(List({.keyword = "a_b"}).Total, 1);  // "_" stays a wildcard
  // A limit of 501 is refused with an error, not cut down to a permitted size.
  EXPECT_EQ(Thrown([&] { List({.limit = 501}); }), "ErrorLimitIllegal");
}

TEST_P(AssignedDomains, GeneratesCnamesFromLiveRows) {
  aggr::AssignedDomainBase base(*repo_, *holds_);
  // An empty pool is an error, since there is no domain to build a name on.
  EXPECT_EQ(Thrown([&] { base.GenerateCname(bg_); }), "ErrorAssignDomainNotExist");
  auto a = uc_->Create(bg_, "pool-a.com").ID;
  auto b = uc_->Create(bg_, "pool-b.net").ID;
  // Created and deleted again, to check that a deleted row is never drawn.
  auto dropped = uc_->Create(bg_, "dropped.org").ID;
  uc_->Delete(bg_, dropped);
  std::set<int64_t> drawn;
  // Repeated draws make it very unlikely that one of the two live rows is missed; with even odds
  // the chance would be about 2 in 2^40.
  for (int i = 0; i < 40; ++i) {
    auto [cname, id] = base.GenerateCname(bg_);
    drawn.insert(id);
    auto dot = cname.find('.');
    // A name is eight characters from a-z and 0-9, a dot, then the pool domain; the domain
    // therefore starts at position 9.
    ASSERT_EQ(dot, 8u) << cname;
    for (char c : cname.substr(0, 8)) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << cname;
    // The returned id must belong to the domain in the name, because a caller stores the two
    // together.
    EXPECT_EQ(cname.substr(9), id == a ? "pool-a.com" : "pool-b.net");
  }
  EXPECT_EQ(drawn, (std::set<int64_t>{a, b}));
}

INSTANTIATE_TEST_SUITE_P(Engines, AssignedDomains, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::biz
