// The link aggregate over a real database (SQLite always; PostgreSQL and MariaDB when configured),
// with the notices recorded in place of the queue.
#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "internal/biz/aggr/dns.h"
#include "internal/constant/texts/errors.h"
#include "internal/seed/testing.h"

namespace qv::aggr {
namespace {

using dns::Type;

// Turns an expected failure into a string: the error's name if it has one, otherwise its text. A
// call that succeeds gives "", so comparing with an expected name also catches a missing refusal.
std::string Refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Stands in for the queue and keeps each notice as one line of text, such as "Set CNAME
// site0001.pool.net 2", where the last number is the data source.
class RecordingNotifier : public repo::DNSNotifier {
 public:
  void Del(const Context&, const repo::DNSNoticeInfo& info) override { Note("Del", info); }
  void Set(const Context&, const repo::DNSNoticeInfo& info) override { Note("Set", info); }
  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    // Hands over the notes and leaves the list empty, so each check sees only what was sent since
    // the previous Take.
    return std::exchange(notes_, {});
  }
  // When set, runs before a notice is recorded; if it throws, the notice is not noted and the
  // error reaches the caller. Empty means no failure.
  std::function<void()> fail;

 private:
  void Note(std::string cmd, const repo::DNSNoticeInfo& i) {
    if (fail) fail();
    std::lock_guard lk(mu_);
    notes_.push_back(cmd + " " + i.Type + " " + i.Name + "." + i.Domain + " " + std::to_string(i.DataSource));
  }
  std::mutex mu_;
  std::vector<std::string> notes_;
};

using Notes = std::vector<std::string>;

// Runs each test against the engine named by the parameter, with a temporary database of its own,
// so rows do not carry over between tests.
class DNSLinkTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      // An engine that cannot be reached fails the test where services are required and skips it
      // elsewhere. Both macros return from SetUp, so nothing below runs without a database.
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    links_ = repo::NewDNSRecordLinkRepo(*data_);
    origins_ = repo::NewDNSRecordOriginRepo(*data_);
    factory_ = std::make_unique<DNSFactory>(*origins_, *links_, notifier_, *data_);
  }

  // Makes a fresh command object on each call, so a step can only depend on what earlier steps
  // left in the database.
  DNSLinkBaseCmd base() { return factory_->NewLinkBase(); }
  // Type, name, domain, content and TTL of every live record whose name or domain is `where`.
  std::multiset<std::string> Rows(const std::string& domain) {
    // A multiset makes the comparison independent of the order rows come back in, while still
    // counting duplicates.
    std::multiset<std::string> out;
    for (auto& r : links_->List(ctx_, {.Domain = domain}))
      out.insert(r.Type + " " + r.Name + " " + r.Content + " " + std::to_string(r.TTL));
    return out;
  }
  cmd::DNSRecordLinkAddCmd AddCmd(Type t, std::string name, std::string domain, std::string content, int32_t ttl) {
    cmd::DNSRecordLinkAddCmd c;
    c.Type = t;
    c.Name = std::move(name);
    c.Domain = std::move(domain);
    c.Content = std::move(content);
    c.TTL = ttl;
    return c;
  }
  // Writes straight through the repo, past the aggregate, so setup leaves no notices to clear and
  // skips the check for an existing CNAME.
  void Seed(Type t, std::string name, std::string domain, std::string content, int32_t ttl = 600) {
    links_->Add(ctx_, AddCmd(t, std::move(name), std::move(domain), std::move(content), ttl));
  }

  Context ctx_ = Context::Background();
  RecordingNotifier notifier_;
  // Members are destroyed from the bottom up: the factory goes before the repos, the repos before
  // the data layer, and the temporary database after them.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::DNSRecordLinkRepo> links_;
  std::unique_ptr<repo::DNSRecordOriginRepo> origins_;
  std::unique_ptr<DNSFactory> factory_;
};

TEST_P(DNSLinkTest, AddAndDelete) {
  // TTL 0 asks for the default, which the next check expects to be 600.
  auto r = base().Add(ctx_, AddCmd(Type::CNAME, "site0001", "pool.net", "abcd1234.region.net", 0));
  EXPECT_EQ(r.TTL, 600);
  base().Add(ctx_, AddCmd(Type::TXT, "_acme-challenge", "example.com", "token", 60));
  EXPECT_EQ(notifier_.Take(), (Notes{"Set CNAME site0001.pool.net 2", "Set TXT _acme-challenge.example.com 2"}));
  EXPECT_EQ(Rows("example.com"), (std::multiset<std::string>{"TXT _acme-challenge token 60"}));

  // The repo refuses the TTL before notifier is reached, hence no note.
  EXPECT_EQ(Refusal([&] { base().Add(ctx_, AddCmd(Type::TXT, "x", "example.com", "v", -5)); }), "TTLBelowMin");
  EXPECT_TRUE(notifier_.Take().empty());

  // A CNAME of an existing type, name and domain is not added again.
  auto again = base().Add(ctx_, AddCmd(Type::CNAME, "site0001", "pool.net", "other.region.net", 600));
  // The same ID and the unchanged content show that the first record was returned and
  // "other.region.net" was dropped.
  EXPECT_EQ(again.ID, r.ID);
  EXPECT_EQ(Rows("pool.net"), (std::multiset<std::string>{"CNAME site0001 abcd1234.region.net 600"}));
  EXPECT_TRUE(notifier_.Take().empty());

  // Nothing live: nothing sent.
  base().Delete(ctx_, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net"});
  EXPECT_TRUE(notifier_.Take().empty());
  // A missing name is refused as a bad parameter, not treated as nothing found.
  EXPECT_EQ(Refusal([&] { base().Delete(ctx_, {.Type = Type::A, .Domain = "region.net"}); }), "ParamInvalid");

  // Three contents with one repeated make two rows, and the pair shares one notice. The explicit
  // TTL of 1 is kept.
  base().AddWithMultiContents(ctx_, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net", .TTL = 1,
                                     .Contents = {"10.0.0.1", "10.0.0.2", "10.0.0.1"}});
  EXPECT_EQ(Rows("region.net"), (std::multiset<std::string>{"A abcd1234 10.0.0.1 1", "A abcd1234 10.0.0.2 1"}));
  EXPECT_EQ(notifier_.Take(), (Notes{"Set A abcd1234.region.net 2"}));
  // Without contents there is neither a row nor a notice.
  base().AddWithMultiContents(ctx_, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net", .TTL = 1});
  EXPECT_TRUE(notifier_.Take().empty());

  // The contents filter removes one address and leaves the other under the same name.
  base().Delete(ctx_, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net", .Contents = {"10.0.0.1"}});
  EXPECT_EQ(Rows("region.net"), (std::multiset<std::string>{"A abcd1234 10.0.0.2 1"}));
  EXPECT_EQ(notifier_.Take(), (Notes{"Del A abcd1234.region.net 2"}));
}

TEST_P(DNSLinkTest, RegionRename) {
  Seed(Type::A, "abcd1234", "region.net", "10.0.0.1", 1);
  Seed(Type::A, "abcd1234", "region.net", "10.0.0.2", 1);
  for (auto s : {"site0001", "site0002", "site0003"}) Seed(Type::CNAME, s, "pool.net", "abcd1234.region.net");
  // Points at another name in the same region domain, so it shows that content is matched as a
  // whole and not by its domain.
  Seed(Type::CNAME, "site0004", "pool.net", "zzzz9999.region.net");

  EXPECT_EQ(Refusal([&] {
              base().UpdateRegionDomainName(ctx_, {.Condition = {.Name = "", .Domain = "region.net"},
                                                   .Update = {.Name = "efgh5678", .Domain = "region2.net"}});
            }),
            "SourceDomainWrong");
  EXPECT_EQ(Refusal([&] {
              base().UpdateRegionDomainName(ctx_, {.Condition = {.Name = "abcd1234", .Domain = "region.net"},
                                                   .Update = {.Name = "efgh5678"}});
            }),
            "TargetDomainWrong");
  // Both refusals came before any write, so the two addresses are still there.
  EXPECT_EQ(Rows("region.net").size(), 2u);

  base().UpdateRegionDomainName(ctx_, {.Condition = {.Name = "abcd1234", .Domain = "region.net"},
                                       .Update = {.Name = "efgh5678", .Domain = "region2.net"}});
  EXPECT_TRUE(Rows("region.net").empty());
  // The seeded TTL of 1 has become 600, as the rename also resets the TTL.
  EXPECT_EQ(Rows("region2.net"), (std::multiset<std::string>{"A efgh5678 10.0.0.1 600", "A efgh5678 10.0.0.2 600"}));
  EXPECT_EQ(Rows("pool.net"), (std::multiset<std::string>{
                                  "CNAME site0001 efgh5678.region2.net 600", "CNAME site0002 efgh5678.region2.net 600",
                                  "CNAME site0003 efgh5678.region2.net 600", "CNAME site0004 zzzz9999.region.net 600"}));
  auto notes = notifier_.Take();
  // Two moved addresses send a Del and a Set each, and three CNAMEs send one Set each: 2 * 2 + 3 =
  // 7.
  ASSERT_EQ(notes.size(), 7u);
  // The first four can be compared in order, because both addresses share type and name and so
  // produce the same pair whichever is listed first.
  EXPECT_EQ(Notes(notes.begin(), notes.begin() + 4),
            (Notes{"Del A abcd1234.region.net 2", "Set A efgh5678.region2.net 2", "Del A abcd1234.region.net 2",
                   "Set A efgh5678.region2.net 2"}));
  // The CNAME notices follow the order of the repo's list, which is not fixed here, so they are
  // sorted before comparing.
  std::sort(notes.begin() + 4, notes.end());
  EXPECT_EQ(Notes(notes.begin() + 4, notes.end()),
            (Notes{"Set CNAME site0001.pool.net 2", "Set CNAME site0002.pool.net 2", "Set CNAME site0003.pool.net 2"}));
}

TEST_P(DNSLinkTest, DeleteSiteRemovesOnlyWhatTheSiteOwns) {
  const std::string assigned = "site0001.pool.net";
  Seed(Type::CNAME, "site0001", "pool.net", "abcd1234.region.net");                   // the site CNAME record
  Seed(Type::CNAME, "www", "example.com", assigned);                                  // link CNAMEs
  Seed(Type::CNAME, "api", "example.com", assigned);
  Seed(Type::TXT, "_acme-challenge.www", "example.com", "token", 60);                 // its challenge
  Seed(Type::A, "abcd1234", "example.com", "10.0.0.1", 1);                            // a region of that name
  Seed(Type::CNAME, "site0009", "example.com", "abcd1234.example.com");               // a pool of that name
  // A TXT record whose name only resembles the challenge label must survive.
  Seed(Type::TXT, "acme", "example.com", "other", 60);
  // Has the same content as the link CNAMEs but lies in another domain, so the domain filter must
  // leave it alone.
  Seed(Type::CNAME, "www", "other.com", assigned);

  base().DeleteSite(ctx_, {.SiteDomain = "example.com", .AssignedDomain = {"site0001", "pool.net"}});
  EXPECT_EQ(Rows("example.com"), (std::multiset<std::string>{"A abcd1234 10.0.0.1 1",
                                                             "CNAME site0009 abcd1234.example.com 600",
                                                             "TXT acme other 60"}));
  EXPECT_TRUE(Rows("pool.net").empty());
  EXPECT_EQ(Rows("other.com").size(), 1u);
  auto notes = notifier_.Take();
  // Two link CNAMEs, one challenge and the assigned name make four.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes.back(), "Del CNAME site0001.pool.net 2");
  // Only the last notice has a fixed place, so it is checked by itself and left out of the sort.
  std::sort(notes.begin(), notes.end() - 1);
  EXPECT_EQ(Notes(notes.begin(), notes.end() - 1),
            (Notes{"Del CNAME api.example.com 2", "Del CNAME www.example.com 2",
                   "Del TXT _acme-challenge.www.example.com 2"}));

  // An assigned domain without a name part is refused.
  EXPECT_EQ(Refusal([&] { base().DeleteSite(ctx_, {.SiteDomain = "example.com", .AssignedDomain = {"", "pool.net"}}); }),
            "AssignedDomainWrong");
}

TEST_P(DNSLinkTest, NodeAddressesAndRegions) {
  Seed(Type::A, "abcd1234", "region.net", "10.0.0.1", 1);
  Seed(Type::A, "abcd1234", "region.net", "10.0.0.2", 1);

  base().UpdateNodePublicIP(ctx_, {.Domain = {"abcd1234", "region.net"}, .AddIPs = {"10.0.0.3"}, .DelIPs = {"10.0.0.1"}});
  EXPECT_EQ(Rows("region.net"), (std::multiset<std::string>{"A abcd1234 10.0.0.2 1", "A abcd1234 10.0.0.3 600"}));
  // A call that only removes addresses also sends a Set and no Del, hence two equal notes below.
  base().UpdateNodePublicIP(ctx_, {.Domain = {"abcd1234", "region.net"}, .DelIPs = {"10.0.0.2"}});
  EXPECT_EQ(notifier_.Take(), (Notes{"Set A abcd1234.region.net 2", "Set A abcd1234.region.net 2"}));

  base().UpdateNodeRegion(ctx_, {.SrcRegion = {"abcd1234", "region.net"}, .DstRegion = {"efgh5678", "region2.net"},
                                 .IPs = {"10.0.0.3"}});
  EXPECT_TRUE(Rows("region.net").empty());
  EXPECT_EQ(Rows("region2.net"), (std::multiset<std::string>{"A efgh5678 10.0.0.3 600"}));
  EXPECT_EQ(notifier_.Take(), (Notes{"Del A abcd1234.region.net 2", "Set A efgh5678.region2.net 2"}));

  // A missing site CNAME record changes nothing and is still announced.
  base().UpdateAssignedDomainToRegion(ctx_, {.AssignedDomain = {"site0001", "pool.net"}, .RegionDomainName = "efgh5678.region2.net"});
  EXPECT_TRUE(Rows("pool.net").empty());
  Seed(Type::CNAME, "site0001", "pool.net", "abcd1234.region.net");
  base().UpdateAssignedDomainToRegion(ctx_, {.AssignedDomain = {"site0001", "pool.net"}, .RegionDomainName = "efgh5678.region2.net"});
  EXPECT_EQ(Rows("pool.net"), (std::multiset<std::string>{"CNAME site0001 efgh5678.region2.net 600"}));
  // One Set comes from the call that found no record and one from the call that changed it; the
  // seed in between sent nothing.
  EXPECT_EQ(notifier_.Take(), (Notes{"Set CNAME site0001.pool.net 2", "Set CNAME site0001.pool.net 2"}));
}

TEST_P(DNSLinkTest, ChallengeRecordsAndWrappedFailures) {
  // The name is given in full with its closing dot; the stored name has lost both the domain and
  // the dot.
  base().AddChallenge(ctx_, "_acme-challenge.www.example.co.uk.", "example.co.uk", "token");
  EXPECT_EQ(Rows("example.co.uk"), (std::multiset<std::string>{"TXT _acme-challenge.www token 60"}));
  // The name lies under a different domain, so no record name can be derived from it.
  EXPECT_EQ(Refusal([&] { base().AddChallenge(ctx_, "_acme-challenge.www.other.org.", "example.co.uk", "t"); }), "ParamInvalid");
  base().DeleteChallenge(ctx_, "_acme-challenge.www.example.co.uk.", "example.co.uk");
  EXPECT_TRUE(Rows("example.co.uk").empty());
  EXPECT_EQ(notifier_.Take(), (Notes{"Set TXT _acme-challenge.www.example.co.uk 2", "Del TXT _acme-challenge.www.example.co.uk 2"}));

  // The cause stays inside the returned error.
  notifier_.fail = [] { throw PlainError("boom"); };
  try {
    // The Del notice is the first one on this path, so its prefix is the one expected in the
    // message.
    base().UpdateNodeRegion(ctx_, {.SrcRegion = {"a", "r.net"}, .DstRegion = {"b", "r.net"}, .IPs = {"10.0.0.1"}});
    FAIL() << "no error";
  } catch (const PlainError& e) {
    EXPECT_STREQ(e.what(), "send del notice failed: boom");
    // Rethrowing the nested part gives back the first error with its own text, without the prefix.
    EXPECT_EQ(Refusal([&] { std::rethrow_if_nested(e); }), "boom");
  }
}

// Runs every TEST_P above once for each engine; SetUp decides whether an engine that is not
// available is skipped.
INSTANTIATE_TEST_SUITE_P(Engines, DNSLinkTest, ::testing::ValuesIn(data::testing::AllEngines()));

}  // namespace
}  // namespace qv::aggr
