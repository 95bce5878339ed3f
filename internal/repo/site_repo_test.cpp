// The site store on a real database (SQLite always; PostgreSQL and MariaDB when their test servers
// are configured).
#include "internal/repo/site_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "internal/model/entity/site_testing.h"
#include "internal/model/pobj/site.h"
#include "internal/seed/testing.h"
#include "pkg/clock/clock.h"

namespace qv::repo {
namespace {

using entity::testing::Thrown;

// Seconds, the unit of the stored stamps, while the fake clock counts milliseconds. It therefore
// starts at kT0 * 1000, and Advance(1000) moves a stamp by one.
constexpr int64_t kT0 = 1700000000;

// The members' order matters because they are destroyed in reverse: the store goes before the
// database object it was built on, that object before the temporary database, and the clock, whose
// address the database object was given, outlives them all.
class SiteRepoTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // An empty answer means the engine can be used. Otherwise its tests are skipped with the
    // reason, or fail with it where the test services are declared required, so a missing server
    // cannot pass for a good run.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    data_->SetClock(&clock_);
    repo_ = NewSiteRepo(*data_);
  }

  // A new site, one second after the previous one.
  entity::Site Add(std::string domain, int64_t user = 42, int64_t region = 77, int64_t assigned = 500) {
    // The clock moves before the insert, so the n-th site of a test is created at kT0 + n. The
    // newest-first order and the creation-range counts in the query test rest on these distinct
    // stamps.
    clock_.Advance(1000);
    // The counter gives each site its own CNAME host (c1.cdn.test, c2.cdn.test and so on), so a
    // lookup by host can match one site only, even when several share an assigned-domain id.
    return repo_->Create(bg_, cmd::SiteCreateCmd{.Domain = std::move(domain),
                                                 .PlanID = 9,
                                                 .PlanType = cmd::kPlanFlow,
                                                 .AssignedDomainCname = "c" + std::to_string(++n_) + ".cdn.test",
                                                 .AssignedDomainID = assigned,
                                                 .UserID = user,
                                                 .RegionID = region});
  }

  std::vector<std::string> Domains(const std::vector<entity::Site>& sites) {
    std::vector<std::string> out;
    for (const auto& s : sites) out.push_back(s.Domain);
    return out;
  }

  // User 0 sets no owner filter: the calls below that leave it out see the sites of all owners.
  ListResult<entity::Site> Query(paging::PageFilter f, int64_t user = 0) {
    cmd::QuerySiteCmd c;
    c.Filter = std::move(f);
    c.UserID = user;
    return repo_->Query(bg_, c);
  }

  FakeClock clock_{kT0 * 1000};
  Context bg_ = Context::Background();
  int n_ = 0;
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<SiteRepo> repo_;
};

TEST_P(SiteRepoTest, CreateWritesDefaultsAndSoftDeleteFreesTheDomain) {
  // White space inside the name goes as well as at its ends, so the stored domain is
  // "example.com".
  auto created = Add(" exa mple.com\t");
  EXPECT_EQ(created.Domain, "example.com");
  auto s = repo_->GetSiteByID(bg_, created.ID);
  ASSERT_EQ(s.ID, created.ID);
  pobj::Site want;
  want.ID = s.ID;
  // The default documents carry the site's id, so the expected ones can be built only after the id
  // is known. FillDefaultSettings then gives the texts that the inserted columns must equal byte
  // for byte.
  entity::FillDefaultSettings(want);
  EXPECT_EQ(s.Version, 1);
  EXPECT_EQ(s.IsDown, 2);
  EXPECT_EQ(s.CreatedAt, kT0 + 1);
  // Written out once in full, so that a change to the defaults themselves shows up here; the loop
  // below compares the store only with FillDefaultSettings and would follow such a change. The id
  // is stored as a JSON string.
  EXPECT_EQ(s.Cache, R"({"cache_in_minutes":240,"cache_level":2,"id":")" + std::to_string(s.ID) + R"("})");
  for (auto m : {&pobj::Site::Cache, &pobj::Site::SslConfig, &pobj::Site::SecuritySetting, &pobj::Site::AntiStealingLink,
                 &pobj::Site::NetworkConfig, &pobj::Site::ManagedRule, &pobj::Site::CustomPage})
    EXPECT_EQ(s.*m, want.*m);
  // These three groups have no default members and start as an empty JSON object. The text must
  // not be empty, because an empty document does not decode when a later update merges into it.
  EXPECT_EQ(s.SpeedOptimization, "{}");
  EXPECT_EQ(s.ProtocolPort, "{}");
  EXPECT_EQ(s.Waf, "{}");
  EXPECT_EQ(s.HttpMin, 0);

  // The command is refused for its plan id, and the lookup that follows shows that no row was left
  // behind.
  EXPECT_EQ(Thrown([&] { repo_->Create(bg_, {.Domain = "b.com", .PlanID = 0, .PlanType = 1}); }), "ErrorSitePlanIDEmpty");
  EXPECT_EQ(repo_->GetByDomain(bg_, "b.com").ID, 0);

  EXPECT_EQ(Thrown([&] { repo_->Delete(bg_, {0}); }), "ErrorParamIllegal");
  EXPECT_EQ(Thrown([&] { repo_->Delete(bg_, {-1}); }), "ErrorIDIllegal");
  repo_->Delete(bg_, {created.ID});
  repo_->Delete(bg_, {created.ID});  // no live row: nothing happens
  EXPECT_EQ(repo_->GetSiteByID(bg_, created.ID).ID, 0);
  // The unscoped read is how a deleted row can still be seen: it keeps its id and carries a
  // deletion stamp other than 0, while GetSiteByID answers the empty site.
  auto gone = repo_->GetUnscopedSiteByID(bg_, created.ID);
  EXPECT_EQ(gone.ID, created.ID);
  EXPECT_NE(gone.DeletedAt, 0);
  EXPECT_EQ(Thrown([&] { repo_->GetUnscopedSiteByID(bg_, 12345); }), "ErrorNotExists");

  // The deleted row still holds the same domain text, yet it neither blocks the new site nor is
  // found in its place.
  auto again = Add("example.com");
  EXPECT_EQ(repo_->GetByDomain(bg_, "example.com").ID, again.ID);
}

TEST_P(SiteRepoTest, TheDatabaseKeepsOneLiveSitePerDomain) {
  // Within one second (deletions stamped alike), deleted rows never hold the domain.
  auto create = [&](const Context& ctx) {
    return repo_->Create(ctx, cmd::SiteCreateCmd{.Domain = "one.com", .PlanID = 9, .PlanType = cmd::kPlanFlow,
                                                 .AssignedDomainCname = "c" + std::to_string(++n_) + ".cdn.test",
                                                 .UserID = 42, .RegionID = 77});
  };
  // The clock stands still here, so the three deleted rows share one domain and one deletion time.
  // A uniqueness rule built on domain and deletion time alone would refuse the second deletion.
  for (int i = 0; i < 3; ++i) repo_->Delete(bg_, {create(bg_).ID});
  auto live = create(bg_);
  EXPECT_EQ(Thrown([&] { create(bg_); }), "ErrorSiteExist");
  // Inside a caller's transaction the refusal rolls that transaction back (PostgreSQL could not go on).
  EXPECT_EQ(Thrown([&] {
              data_->ExecTx(bg_, [&](const Context& tx) {
                // A write that would succeed by itself, placed before the refused creation so that
                // the rollback has something to undo. The version read below must be 1 again, not
                // 2.
                repo_->UpdateSiteVersion(tx, live.ID);
                create(tx);
              });
            }),
            "ErrorSiteExist");
  EXPECT_EQ(repo_->GetSiteByID(bg_, live.ID).Version, 1);
  // Three deleted rows and the live one; neither of the two refused creations left a row.
  EXPECT_EQ(data_->DB(bg_).Unscoped().Count<pobj::Site>(data::Where("f_domain = ?", "one.com")), 4);
}

TEST_P(SiteRepoTest, Lookups) {
  // The numbers are owner, region and assigned-domain id. Site d shares assigned domain 500 with a
  // and is the only one in region 12, so once it is deleted the lookups below show whether deleted
  // rows are left out.
  auto a = Add("a.com", 1, 10, 500);
  auto b = Add("b.com", 2, 10, 501);
  auto c = Add("c.com", 2, 11, 502);
  auto d = Add("d.com", 3, 12, 500);
  repo_->Delete(bg_, {d.ID});

  EXPECT_EQ(repo_->GetByAssignedCname(bg_, b.AssignedDomainCname).ID, b.ID);
  EXPECT_EQ(repo_->GetByAssignedCname(bg_, "none.cdn.test").ID, 0);
  EXPECT_EQ(repo_->GetByDomain(bg_, "d.com").ID, 0);
  EXPECT_EQ(repo_->GetSiteByID(bg_, 999).ID, 0);

  // These lookups promise no order, so the names are sorted before they are compared; otherwise
  // the test would depend on the engine's row order.
  auto sorted = [&](std::vector<entity::Site> v) {
    auto names = Domains(v);
    std::sort(names.begin(), names.end());
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(sorted(repo_->GetByRegionID(bg_, 10)), (V{"a.com", "b.com"}));
  // Region 12 is left with its deleted site only, so c.com of region 11 is the whole answer.
  EXPECT_EQ(sorted(repo_->GetByRegionIDs(bg_, {11, 12})), (V{"c.com"}));
  EXPECT_TRUE(repo_->GetByRegionIDs(bg_, {}).empty());
  EXPECT_EQ(sorted(repo_->GetByUserIDsAndSiteIDs(bg_, {}, {a.ID, c.ID})), (V{"a.com", "c.com"}));
  // Both lists must match: a is listed but belongs to owner 1, b belongs to owner 2 but is not
  // listed, which leaves c.
  EXPECT_EQ(sorted(repo_->GetByUserIDsAndSiteIDs(bg_, {2}, {a.ID, c.ID})), (V{"c.com"}));
  // Two empty lists set no filter at all and give back all live sites, whereas an empty region
  // list above gives none. Callers must not treat the two methods alike.
  EXPECT_EQ(sorted(repo_->GetByUserIDsAndSiteIDs(bg_, {}, {})), (V{"a.com", "b.com", "c.com"}));

  EXPECT_TRUE(repo_->GetSiteListByAssignDomain(bg_, {}).empty());
  auto pool = repo_->GetSiteListByAssignDomain(bg_, {500});
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].ID, a.ID);
  EXPECT_EQ(pool[0].Domain, "a.com");
  EXPECT_EQ(pool[0].UserID, 1);
  EXPECT_EQ(pool[0].AssignedDomainCname, a.AssignedDomainCname);
  EXPECT_EQ(pool[0].AssignedDomainID, 500);
  EXPECT_EQ(pool[0].RegionID, 0);  // not read
  EXPECT_EQ(pool[0].Cache, "");
}

TEST_P(SiteRepoTest, QueryFiltersPagesAndSorts) {
  // Created at kT0 + 1 to kT0 + 5 in this order. Four belong to owner 1 and shop_b.com to owner 2;
  // its underscore is there for the wildcard check.
  Add("shop-a.com", 1);
  Add("shop_b.com", 2);
  Add("blog.com", 1);
  auto d = Add("shop-c.net", 1);
  Add("old.org", 1);
  repo_->UpdateSiteDown(bg_, d.ID, cmd::kSiteSuspended);

  // Newest first the order is old.org, shop-c.net, blog.com, shop_b.com, shop-a.com. Offset 1
  // skips old.org and limit 2 takes the next two, while the total stays 5.
  auto page = Query({.offset = 1, .limit = 2});
  EXPECT_EQ(page.total, 5);
  EXPECT_EQ(Domains(page.list), (std::vector<std::string>{"shop-c.net", "blog.com"}));  // newest first

  EXPECT_EQ(Domains(Query({.sort = "domain", .order = "asc"}, 1).list),
            (std::vector<std::string>{"blog.com", "old.org", "shop-a.com", "shop-c.net"}));
  // A suspended site stores 1 and a new one 2, so ascending status puts the one suspended site
  // first.
  EXPECT_EQ(Query({.limit = 1, .sort = "status", .order = "asc"}).list.at(0).Domain, "shop-c.net");

  // Wildcards in a keyword are plain characters.
  EXPECT_EQ(Domains(Query({.keyword = "_"}).list), (std::vector<std::string>{"shop_b.com"}));
  // Taken as a wildcard, the percent sign would match all five domains; as a plain character it is
  // in none of them.
  EXPECT_EQ(Query({.keyword = "%"}).total, 0);
  EXPECT_EQ(Query({.keyword = "shop"}).total, 3);
  // Both ends of the range count: the sites created at kT0 + 2, + 3 and + 4 match, which are
  // shop_b.com, blog.com and shop-c.net.
  EXPECT_EQ(Query({.created_from = kT0 + 2, .created_to = kT0 + 4}).total, 3);

  cmd::QuerySiteCmd c;
  c.UserIDs = {2, 3};
  // A column may be named with or without its "f_" prefix. What is not selected keeps its zero
  // value, so a caller must not read UserID from such a row as if it were the owner.
  c.Select = {"f_id", "domain"};
  auto selected = repo_->Query(bg_, c);
  ASSERT_EQ(selected.total, 1);
  EXPECT_EQ(selected.list[0].Domain, "shop_b.com");
  EXPECT_EQ(selected.list[0].UserID, 0);  // not selected
  c = {};
  // This site is suspended, not deleted, so it still counts as live and is found by its id.
  c.IDs = {d.ID};
  EXPECT_EQ(repo_->Query(bg_, c).total, 1);

  // A sort key must be one of the allowed names, and a page of 501 is over the limit. Both are
  // refused with an error rather than silently adjusted.
  EXPECT_EQ(Thrown([&] { Query({.sort = "ns_status"}); }), "ErrorSortIllegal");
  EXPECT_EQ(Thrown([&] { Query({.limit = 501}); }), "ErrorLimitIllegal");
  c = {};
  // Column names cannot be bound as parameters the way values can, so an entry that is not a
  // column name has to be refused outright.
  c.Select = {"f_domain; DROP TABLE t_site"};
  EXPECT_EQ(Thrown([&] { repo_->Query(bg_, c); }), "ErrorParamIllegal");
}

TEST_P(SiteRepoTest, GroupUpdatesMergeIntoTheStoredDocument) {
  auto s = Add("example.com");
  const std::string id = std::to_string(s.ID);

  // The command sets one member. The 240 minutes come from the default document, which shows that
  // unset members are left out of the change and keep their stored value.
  auto after = repo_->UpdateSettings(bg_, cmd::UpdateCacheConfigCmd{.id = s.ID, .cache_level = 3});
  EXPECT_EQ(after.Cache, R"({"cache_in_minutes":240,"cache_level":3,"id":")" + id + R"("})");
  EXPECT_EQ(after.Domain, "example.com");  // the whole row comes back

  // Two changes to one document, each with its own list. The second must keep the first one's
  // white_list, and the -1 of empty_referer_strategy is still the default.
  repo_->UpdateSettings(bg_, cmd::UpdateAntiStealingLinkCmd{.id = s.ID, .white_list = {"a.com"}});
  after = repo_->UpdateSettings(bg_, cmd::UpdateAntiStealingLinkCmd{.id = s.ID, .enable_anti_stealing_link = 1, .black_list = {"b.com"}});
  EXPECT_EQ(after.AntiStealingLink, R"({"black_list":["b.com"],"empty_referer_strategy":-1,)"
                                    R"("enable_anti_stealing_link":1,"id":")" + id + R"(","white_list":["a.com"]})");

  // This group behaves unlike the ones above: members the second command leaves unset arrive as ""
  // and 0 and overwrite the stored ones, so always_online and err_from_origin from the first
  // change do not survive. A caller must send the whole group each time.
  repo_->UpdateSettings(bg_, cmd::UpdateErrorPageCmd{.id = s.ID, .always_online = "::ALWAYS_ONLINE_NO_COPY_BOX::", .err_from_origin = 1});
  after = repo_->UpdateSettings(bg_, cmd::UpdateErrorPageCmd{.id = s.ID, .err_1000 = "<i>::HTTP_ERROR_1000S_BOX::</i>"});
  EXPECT_EQ(after.CustomPage, R"({"always_online":"","captcha_challenge":"","err_1000":"<i>::HTTP_ERROR_1000S_BOX::</i>",)"
                              R"("err_code_500":"","err_from_origin":0,"id":")" + id +
                                  R"(","managed_challenge":"","proxy_in_arrears":"","rate_limiting":"",)"
                                  R"("reject_since_ip_location":"","reject_waf":""})");
  // The stored text holds 0, but the decoded group reports -1, so code that needs the setting
  // should go through the getter and not parse the column.
  EXPECT_EQ(after.GetErrorPage().err_from_origin, -1);

  after = repo_->UpdateSettings(
      bg_, cmd::UpdateProtocolPortCmd{.id = s.ID, .list = {cmd::ProtocolPort{.is_enable = 1, .from_protocol = 1, .from_port = 8080, .forward_kind = 3}}});
  EXPECT_EQ(after.ProtocolPort, R"({"id":")" + id + R"(","list":[{"forward_kind":3,"from_port":8080,"from_protocol":1,"is_enable":1}]})");

  // The document was "{}" until now, so the result holds just the new member and the id.
  after = repo_->UpdateSettings(bg_, cmd::UpdateSpeedOptimizeCmd{.id = s.ID, .enable_gzip = 1});
  EXPECT_EQ(after.SpeedOptimization, R"({"enable_gzip":1,"id":")" + id + R"("})");
  // enable_http2 was not sent; it comes from the default document, as do captcha_fresh and
  // enable_tls_1_3 in the two updates that follow.
  after = repo_->UpdateSettings(bg_, cmd::UpdateNetworkConfigCmd{.id = s.ID, .true_client_ip_mode = 4, .true_client_ip_value = "X-IP"});
  EXPECT_EQ(after.NetworkConfig, R"({"enable_http2":1,"id":")" + id + R"(","true_client_ip_mode":4,"true_client_ip_value":"X-IP"})");
  after = repo_->UpdateSettings(bg_, cmd::UpdateSecuritySettingCmd{.id = s.ID, .level = 1});
  EXPECT_EQ(after.SecuritySetting, R"({"captcha_fresh":30,"id":")" + id + R"(","level":1})");
  after = repo_->UpdateSettings(bg_, cmd::UpdateSslConfigCmd{.id = s.ID, .ssl_mode = 1, .enable_force_https = 1});
  EXPECT_EQ(after.SslConfig, R"({"enable_force_https":1,"enable_tls_1_3":1,"id":")" + id + R"(","ssl_mode":1})");
  after = repo_->UpdateSettings(bg_, cmd::UpdateManagedRuleCmd{.id = s.ID, .add_security_header = 1});
  EXPECT_EQ(after.GetManagedRule().add_security_header, 1);
  // A switch that was not sent still decodes as -1, the value for off that the concurrency test
  // below also counts on.
  EXPECT_EQ(after.GetManagedRule().remove_x_powered_by_header, -1);

  // Group reads carry their column with the site's id and owner only.
  auto cache = repo_->GetSettings<cmd::UpdateCacheConfigCmd>(bg_, s.ID);
  EXPECT_EQ(cache.Cache, R"({"cache_in_minutes":240,"cache_level":3,"id":")" + id + R"("})");
  EXPECT_EQ(cache.ID, s.ID);
  EXPECT_EQ(cache.UserID, s.UserID);
  EXPECT_EQ(cache.Domain, "");
  EXPECT_EQ(repo_->GetSettings<cmd::UpdateSslConfigCmd>(bg_, s.ID).GetSslConfig().ssl_mode, 1);
  EXPECT_EQ(repo_->GetSettings<cmd::UpdateProtocolPortCmd>(bg_, s.ID).GetProtocolPort().list.size(), 1u);
  EXPECT_EQ(repo_->GetSettings<cmd::UpdateErrorPageCmd>(bg_, 999).CustomPage, "");
  EXPECT_EQ(repo_->GetSettings<cmd::UpdateErrorPageCmd>(bg_, 999).ID, 0);

  // No live row: the empty stored text does not decode.
  repo_->Delete(bg_, {s.ID});
  EXPECT_EQ(Thrown([&] { repo_->UpdateSettings(bg_, cmd::UpdateCacheConfigCmd{.id = s.ID, .cache_level = 1}); }), "ErrorData");
}

TEST_P(SiteRepoTest, UpdatesJoinTheCallersTransaction) {
  auto s = Add("example.com");
  const std::string before = repo_->GetSiteByID(bg_, s.ID).Cache;
  // A document, a scalar column and the version are changed with the transaction's own context,
  // then an exception ends the block. It must undo all three and still reach the caller as the
  // same exception type.
  EXPECT_THROW(data_->ExecTx(bg_,
                             [&](const Context& tx) {
                               repo_->UpdateSettings(tx, cmd::UpdateCacheConfigCmd{.id = s.ID, .cache_level = 1});
                               repo_->UpdateSiteRegion(tx, s.ID, 88);
                               EXPECT_EQ(repo_->TakeSiteVersion(tx, s.ID), 1);
                               throw std::runtime_error("roll back");
                             }),
               std::runtime_error);
  auto now = repo_->GetSiteByID(bg_, s.ID);
  EXPECT_EQ(now.Cache, before);
  EXPECT_EQ(now.RegionID, 77);
  // The version 1 taken inside the block is free again and will be sent by the next change. A
  // caller should therefore not send a version before its transaction has committed.
  EXPECT_EQ(now.Version, 1);

  // The same change with a normal end of the block, to show that it was the rollback, and not the
  // transaction itself, that kept it from being stored above.
  data_->ExecTx(bg_, [&](const Context& tx) { repo_->UpdateSettings(tx, cmd::UpdateCacheConfigCmd{.id = s.ID, .cache_level = 1}); });
  EXPECT_EQ(repo_->GetSiteByID(bg_, s.ID).GetCache().cache_level, 1);
}

TEST_P(SiteRepoTest, ScalarUpdatesAndVersions) {
  auto s = Add("example.com");
  // The site was created at kT0 + 1, so a change one minute later must stamp UpdatedAt with kT0 +
  // 61.
  clock_.Advance(60000);
  repo_->UpdateSiteDown(bg_, s.ID, cmd::kSiteSuspended);
  repo_->UpdateSiteRegion(bg_, s.ID, 88);
  repo_->UpdateSiteVersion(bg_, s.ID);
  auto now = repo_->GetSiteByID(bg_, s.ID);
  EXPECT_EQ(now.IsDown, 1);
  EXPECT_EQ(now.RegionID, 88);
  EXPECT_EQ(now.Version, 2);
  EXPECT_EQ(now.UpdatedAt, kT0 + 61);

  EXPECT_EQ(repo_->TakeSiteVersion(bg_, s.ID), 2);  // sends the stored value, leaves the next one
  EXPECT_EQ(repo_->GetSiteByID(bg_, s.ID).Version, 3);
  EXPECT_EQ(repo_->TakeSiteVersion(bg_, 999), 0);
  repo_->UpdateSiteDown(bg_, 999, cmd::kSiteOnline);  // no row: no error
}

TEST_P(SiteRepoTest, ConcurrentChangesOfOneSite) {
  auto s = Add("example.com");
  constexpr int kThreads = 4, kTakes = 10;
  // Sized before the threads start and never resized, so each thread appends to its own inner
  // vector without a lock. The vectors are read only after the joins.
  std::vector<std::vector<int64_t>> sent(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // An exception that left a thread's function would end the whole process, so it is caught
      // here and reported as a test failure.
      try {
        for (int i = 0; i < kTakes; ++i) {
        sent[t].push_back(repo_->TakeSiteVersion(bg_, s.ID));
        // Each thread switches on its own member of one document.
        cmd::UpdateManagedRuleCmd c{.id = s.ID};
        // Indexed by the thread number, so kThreads must not exceed the four members listed. The
        // command is local to the loop, and only the stored document is shared.
        int64_t* member[] = {&c.add_security_header, &c.add_visitor_location_header, &c.remove_visitor_ip_header,
                             &c.remove_x_powered_by_header};
        *member[t] = 1;
        repo_->UpdateSettings(bg_, c);
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> versions;
  for (const auto& v : sent) versions.insert(v.begin(), v.end());
  // Four threads with ten takes each must yield forty different versions. A set drops duplicates,
  // so a smaller size means that two takes read the same value.
  EXPECT_EQ(versions.size(), static_cast<size_t>(kThreads * kTakes)) << "a version was sent twice";
  EXPECT_EQ(*versions.begin(), 1);
  auto now = repo_->GetSiteByID(bg_, s.ID);
  // Starting from 1, forty takes leave 41 as the next version to send.
  EXPECT_EQ(now.Version, 1 + kThreads * kTakes);
  auto rules = now.GetManagedRule();
  // Each switch that is on counts 1, so all four give 4. A change lost to another thread's write
  // would leave its switch at -1 and the sum at 2 or less.
  EXPECT_EQ(rules.add_security_header + rules.add_visitor_location_header + rules.remove_visitor_ip_header +
                rules.remove_x_powered_by_header,
            4)
      << now.ManagedRule;
}

// Each engine's name is both the parameter that SetUp opens and the suffix of the test's name, so
// names may hold only letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Engines, SiteRepoTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::repo
