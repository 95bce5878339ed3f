// The rule aggregates on each engine: priority moves, the order check that refuses gaps, per-type
// numbering of transform rules, and concurrent creates of one site that never share a priority.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/biz/aggr/page_rule.h"
#include "internal/biz/aggr/transform_rule.h"
#include "internal/model/pobj/site.h"
#include "internal/seed/testing.h"
#include "internal/repo/site_page_rule_repo.h"
#include "internal/repo/site_transform_rule_repo.h"

namespace qv::aggr {
namespace {

// Turns the outcome into a string: the name of the Error that fn throws, or an empty string when
// it returns. Other exceptions pass through and fail the test.
std::string Thrown(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const Error& e) {
    return std::string(e.name());
  }
}

class SiteRuleAggregateTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Both FAIL and GTEST_SKIP return from SetUp, and gtest then leaves out the test body, so no
    // test meets the members below while they are null.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    pages_repo_ = repo::NewSitePageRuleRepo(*data_);
    trans_repo_ = repo::NewSiteTransFormRepo(*data_);
    pages_ = std::make_unique<SitePageRuleFactory>(*pages_repo_, *data_);
    trans_ = std::make_unique<SiteTransformFactory>(*trans_repo_, *data_);
  }

  int64_t Site() {
    pobj::Site s;
    s.Domain = "site" + std::to_string(++sites_) + ".example";
    s.Version = 1;
    data_->DB(ctx_).Insert(s);
    return s.ID;
  }
  // With `before` 0 the rule goes to the end; otherwise it takes that place, and the rules from
  // there on move down by one.
  SFID AddPage(int64_t site, const std::string& path, int64_t before = 0) {
    return pages_->NewSitePageRuleBase()
        ->CreateSitePageRuleDO(ctx_, {.ID = site, .Status = 1, .PriorityBefore = before, .Url = "example.com/" + path})
        .ID;
  }
  // The rules' paths by priority; "path@priority" where a priority is off its place.
  std::string Order(int64_t site) {
    std::string out;
    int64_t i = 0;
    for (const auto& r : pages_repo_->GetBySiteID(ctx_, site)) {
      if (!out.empty()) out += ",";
      out += r.URL.substr(std::string("example.com/").size());
      // The expected place counts up with every row, so a at 1 and b at 3 print as "a,b@3", and a
      // gap or a repeat fails the comparison.
      if (r.Priority != ++i) out += "@" + std::to_string(r.Priority);
    }
    return out;
  }
  // Asks for priority 7 each time, which the numbering is expected to ignore. Type 3 carries a URL
  // rewrite, the other types a header rewrite.
  SFID AddTransform(int64_t site, int64_t type, const std::string& name) {
    cmd::CreateTransFormRuleCmd c{.ID = site, .Name = name, .Priority = 7, .Status = 1, .MatchRule = "ssl",
                                  .RuleType = type, .MatchList = "x"};
    if (type == 3)
      c.UrlRewrite = entity::UrlRewrite{.path_reserved = true, .query_checked = 1};
    else
      c.HeadRewrite = {{1, "X-A", "v"}};
    return trans_->NewSiteTransformBase()->CreateTransFormRuleDO(ctx_, c).ID;
  }
  std::string TransformOrder(int64_t site, int64_t type) {
    std::string out;
    for (const auto& r : trans_repo_->GetBySiteIDAndType(ctx_, site, type))
      out += (out.empty() ? "" : ",") + r.Name + "@" + std::to_string(r.Priority);
    return out;
  }

  Context ctx_ = Context::Background();
  int sites_ = 0;
  // Members are destroyed from the last to the first: the factories go before the repos they were
  // given, and the temporary database goes after the handle opened from it.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::SitePageRuleRepo> pages_repo_;
  std::unique_ptr<repo::SiteTransformRepo> trans_repo_;
  std::unique_ptr<SitePageRuleFactory> pages_;
  std::unique_ptr<SiteTransformFactory> trans_;
};

TEST_P(SiteRuleAggregateTest, PageRuleMoves) {
  const int64_t other = Site();
  for (auto p : {"x", "y"}) AddPage(other, p);
  // `priority` is the place the rule is said to hold, `before` the place it shall have afterwards.
  // For {2, 4}, b leaves place 2, c and d move up to 2 and 3, and b lands on 4. {0, 3} and {3, 3}
  // change nothing.
  const struct {
    int64_t priority, before;
    std::string want, err;
  } cases[] = {
      {2, 4, "a,c,d,b,e", ""},
      {4, 2, "a,d,b,c,e", ""},
      {1, 5, "b,c,d,e,a", ""},
      {0, 3, "a,b,c,d,e", ""},
      {3, 3, "a,b,c,d,e", ""},
      {5, 0, "a,b,c,d,e", "ErrorPageRulePriority"},  // names a position the rule does not hold
      {6, 1, "a,b,c,d,e", "ErrPriorityNotMax"},
      {2, 6, "a,b,c,d,e", "ErrorPageRulePriority"},
  };
  for (const auto& c : cases) {
    const int64_t site = Site();
    std::vector<SFID> ids;
    for (auto p : {"a", "b", "c", "d", "e"}) ids.push_back(AddPage(site, p));
    // The rule that stands at `priority` (the third one for the refusals naming another place).
    const SFID moved = c.priority >= 1 && c.priority <= 5 && c.err.empty() ? ids[c.priority - 1] : ids[2];
    EXPECT_EQ(Thrown([&] {
                pages_->NewSitePageRuleBase()->UpdateSitePageRuleDO(
                    ctx_, {.ID = site, .PageRuleID = moved, .Priority = c.priority, .PriorityBefore = c.before});
              }),
              c.err)
        << c.priority << "->" << c.before;
    // Checked after refusals too: a refused move must leave the order as it was.
    EXPECT_EQ(Order(site), c.want) << c.priority << "->" << c.before;
  }
  // The other site's rules hold priorities 1 and 2 as well, so a shift not limited to one site
  // would show here.
  EXPECT_EQ(Order(other), "x,y");
}

TEST_P(SiteRuleAggregateTest, PageRuleCreateDeleteAndLimits) {
  const int64_t site = Site(), other = Site();
  AddPage(other, "x");
  for (auto p : {"a", "b", "c"}) AddPage(site, p);
  AddPage(site, "first", 1);
  EXPECT_EQ(Order(site), "first,a,b,c");
  // Four rules stand at 1 to 4, so place 6 would leave 5 empty.
  EXPECT_EQ(Thrown([&] { AddPage(site, "far", 6); }), "ErrorPageRulePriority");
  EXPECT_EQ(Thrown([&] { AddPage(site, "a"); }), "ErrPageRuleUrlExist");
  EXPECT_EQ(Order(site), "first,a,b,c");
  EXPECT_EQ(pages_repo_->CountBySiteID(ctx_, site), 4);

  auto base = pages_->NewSitePageRuleBase();
  const auto first = pages_repo_->GetBySiteIDAndURL(ctx_, site, "example.com/first");
  // The rule exists, yet naming it together with another site must answer as if it did not.
  EXPECT_EQ(Thrown([&] { base->DeleteSitePageRuleDO(ctx_, other, first.ID); }), "ErrPageRuleIDNotExists");
  base->DeleteSitePageRuleDO(ctx_, site, first.ID);
  EXPECT_EQ(Order(site), "a,b,c");
  EXPECT_EQ(Order(other), "x");

  // Its own URL again is no repetition; another rule's is.
  const auto b = pages_repo_->GetBySiteIDAndURL(ctx_, site, "example.com/b");
  EXPECT_EQ(Thrown([&] { base->UpdateSitePageRuleDO(ctx_, {.ID = site, .PageRuleID = b.ID, .Url = b.URL}); }), "");
  EXPECT_EQ(Thrown([&] { base->UpdateSitePageRuleDO(ctx_, {.ID = site, .PageRuleID = b.ID, .Url = "example.com/a"}); }),
            "ErrPageRuleUrlExist");
  EXPECT_EQ(Thrown([&] { base->UpdateSitePageRuleDO(ctx_, {.ID = other, .PageRuleID = b.ID}); }),
            "ErrPageRuleIDNotExists");

  // a, b and c are left, so counting from 3 fills the site to exactly kMaxRuleCount; the numbers
  // also keep the URLs distinct.
  for (int i = 3; i < entity::kMaxRuleCount; ++i) AddPage(site, std::to_string(i));
  EXPECT_EQ(Thrown([&] { AddPage(site, "101st"); }), "ErrPageRuleCountMax");
  base->DeleteSitePageRuleDO(ctx_, site, b.ID);
  EXPECT_EQ(Thrown([&] { AddPage(site, "again"); }), "");
}

TEST_P(SiteRuleAggregateTest, TransformRulesAreNumberedPerType) {
  const int64_t site = Site(), other = Site();
  AddTransform(other, 1, "o1");
  const SFID q1 = AddTransform(site, 1, "q1");
  AddTransform(site, 1, "q2");
  AddTransform(site, 2, "s1");
  AddTransform(site, 3, "u1");
  AddTransform(site, 1, "q3");  // asked for priority 7
  EXPECT_EQ(TransformOrder(site, 1), "q1@1,q2@2,q3@3");
  EXPECT_EQ(TransformOrder(site, 2), "s1@1");
  EXPECT_EQ(TransformOrder(site, 3), "u1@1");

  auto base = trans_->NewSiteTransformBase();
  // q1 goes from 1 to 3 while q2 and q3 move up. s1 and o1, each first in a list of its own, must
  // stay at 1.
  base->UpdateTransFormRuleDO(ctx_, {.ID = site, .RuleType = 1, .TransformID = q1, .Priority = 1, .PriorityBefore = 3});
  EXPECT_EQ(TransformOrder(site, 1), "q2@1,q3@2,q1@3");
  EXPECT_EQ(TransformOrder(site, 2), "s1@1");
  EXPECT_EQ(TransformOrder(other, 1), "o1@1");

  EXPECT_EQ(Thrown([&] { base->UpdateTransFormRuleDO(ctx_, {.ID = site, .TransformID = q1, .Priority = 1}); }),
            "ErrPriorityNotMax");
  EXPECT_EQ(Thrown([&] { base->UpdateTransFormRuleDO(ctx_, {.ID = site, .TransformID = q1, .Name = "renamed"}); }), "");
  // A type that is given has to match the stored one; the rename above leaves it out and passes.
  EXPECT_EQ(Thrown([&] { base->UpdateTransFormRuleDO(ctx_, {.ID = site, .RuleType = 2, .TransformID = q1}); }),
            "ErrorType");
  EXPECT_EQ(Thrown([&] { base->UpdateTransFormRuleDO(ctx_, {.ID = other, .RuleType = 1, .TransformID = q1}); }),
            "ErrTransformRuleNotExist");
  EXPECT_EQ(TransformOrder(site, 1), "q2@1,q3@2,renamed@3");

  const auto q2 = trans_repo_->GetBySiteIDAndType(ctx_, site, 1).front();
  base->DeleteTransFormRuleDO(ctx_, site, q2.ID);
  base->DeleteTransFormRuleDO(ctx_, site, 12345);  // not there: nothing happens
  EXPECT_EQ(TransformOrder(site, 1), "q3@1,renamed@2");

  // Four rules remain (q3, renamed, s1, u1), so starting at 4 fills the site to the limit. The
  // types take turns: 4 gives type 2, 5 type 3, 6 type 1. The limit counts all types together, so
  // type 2 is refused while holding only about a third.
  for (int i = 4; i < entity::kMaxRuleCount; ++i) AddTransform(site, 1 + i % 3, "n");
  EXPECT_EQ(trans_repo_->CountBySiteID(ctx_, site), entity::kMaxRuleCount);
  EXPECT_EQ(Thrown([&] { AddTransform(site, 2, "101st"); }), "ErrMaxRuleCount");
}

TEST_P(SiteRuleAggregateTest, ConcurrentCreatesOfOneSite) {
  const int64_t site = Site();
  constexpr int kEach = 16;
  std::atomic<int> failures{0}, ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    threads.emplace_back([&, i] {
      // All start together, so the reads of the highest priority overlap.
      ++ready;
      while (ready.load() < kEach) std::this_thread::yield();
      // An exception leaving a thread's function would end the whole test process, so it is
      // counted and reported here.
      try {
        // Even threads insert at place 1 and shift the page rules already there, odd ones append,
        // so both ways of numbering run against each other.
        AddPage(site, "p" + std::to_string(i), i % 2 == 0 ? 1 : 0);
        AddTransform(site, 1, "t" + std::to_string(i));
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto pages = pages_repo_->GetBySiteID(ctx_, site);
  ASSERT_EQ(pages.size(), static_cast<std::size_t>(kEach));
  // Every priority from 1 to 16 must appear once; two creates that read the same highest value
  // would leave a repeat.
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].Priority, static_cast<int64_t>(i + 1));
  const auto trans = trans_repo_->GetBySiteIDAndType(ctx_, site, 1);
  ASSERT_EQ(trans.size(), static_cast<std::size_t>(kEach));
  for (std::size_t i = 0; i < trans.size(); ++i) EXPECT_EQ(trans[i].Priority, static_cast<int64_t>(i + 1));
}

// The engine's name becomes the suffix of the test's name, for which gtest takes only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, SiteRuleAggregateTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
