// The DNS record stores over a real database (SQLite always; PostgreSQL and MariaDB when configured).
#include "internal/repo/dns_record_repo.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"
#include "internal/seed/testing.h"
#include "pkg/errors/refusal.h"

namespace qv::repo {
namespace {

using dns::ProxyStatus;
using dns::Type;

// Runs each test once per engine name given as the parameter. Both stores share one migrated Data
// over a database made for that test, so the exact row counts and ids below depend on nothing left
// by another test.
class DNSRecordRepoTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      // Where the services are required, an unreachable engine is a failure, so a broken setup
      // can't pass as a skip. Both macros return from SetUp, and GoogleTest then leaves the test
      // body out, so the null stores are not touched.
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    links_ = NewDNSRecordLinkRepo(*data_);
    origins_ = NewDNSRecordOriginRepo(*data_);
  }

  // The raw handle under the stores, for looking at rows the stores no longer return.
  data::Db db() { return data_->DB(ctx_); }
  entity::DNSRecordLink AddLink(Type t, std::string name, std::string domain, std::string content, int32_t ttl = 600) {
    cmd::DNSRecordLinkAddCmd c;
    c.Type = t;
    c.Name = std::move(name);
    c.Domain = std::move(domain);
    c.Content = std::move(content);
    c.TTL = ttl;
    return links_->Add(ctx_, c);
  }
  // A multiset makes the comparison independent of row order while still counting twins, which a
  // plain set would merge.
  std::multiset<std::string> LinkContents(const std::string& domain) {
    std::multiset<std::string> out;
    for (auto& r : links_->List(ctx_, {.Domain = domain})) out.insert(r.Type + " " + r.Name + " " + r.Content);
    return out;
  }
  // The inner braces fill the record values with a fixed TTL of 600; the site id is set apart from
  // them, so a test can pass 0 to provoke its refusal.
  entity::DNSRecordOrigin AddOrigin(int64_t site, Type t, std::string name, std::string content,
                                    ProxyStatus proxy = ProxyStatus::CLOSED) {
    cmd::DNSRecordOriginAddCmd c{{t, std::move(name), std::move(content), 600, proxy}};
    c.SiteID = site;
    return origins_->Add(ctx_, c);
  }
  // Keeps the order of the list, since the sorting checks compare it position by position.
  std::vector<std::string> Names(const std::vector<entity::DNSRecordOrigin>& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r.Name);
    return out;
  }

  Context ctx_ = Context::Background();
  // Declared before data_ and the stores: members are destroyed in reverse, so the stores go
  // first, then the connection, then the database under it.
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<DNSRecordLinkRepo> links_;
  std::unique_ptr<DNSRecordOriginRepo> origins_;
};

TEST_P(DNSRecordRepoTest, LinkAddGetListDelete) {
  auto a = AddLink(Type::A, "abcd1234", "region.net", "10.0.0.1", 1);
  EXPECT_GT(a.ID, 0);
  EXPECT_EQ(a.Type, "A");
  EXPECT_EQ(a.TTL, 1);
  EXPECT_GT(a.CreatedAt, 0);
  auto twin = AddLink(Type::A, "abcd1234", "region.net", "10.0.0.1");  // nothing keeps twins apart
  // With the next two, five rows are live: three A and one CNAME in region.net, and one A in
  // other.net that repeats a's type, name and content.
  AddLink(Type::A, "abcd1234", "region.net", "10.0.0.2");
  AddLink(Type::CNAME, "site0001", "region.net", "abcd1234.region.net");
  AddLink(Type::A, "abcd1234", "other.net", "10.0.0.1");

  // TTL 1 was accepted above and 0 is refused, which puts the lower bound at 1.
  EXPECT_EQ(Refusal([&] { AddLink(Type::A, "x", "region.net", "10.0.0.3", 0); }), "TTLBelowMin");
  EXPECT_EQ(Refusal([&] { AddLink(static_cast<Type>(10), "x", "region.net", "10.0.0.3"); }), "DnsTypeWrong");

  auto got = links_->Get(ctx_, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net"});
  ASSERT_TRUE(got);
  // Both twins match, and the lower id wins. Taking the minimum avoids assuming that a later
  // insert gets a higher id.
  EXPECT_EQ(got->ID, std::min(a.ID, twin.ID));
  EXPECT_EQ(got->Content, "10.0.0.1");
  EXPECT_TRUE(links_->Get(ctx_, {.ID = twin.ID, .Type = Type::A, .Name = "abcd1234", .Domain = "region.net"}));
  EXPECT_FALSE(links_->Get(ctx_, {.Type = Type::AAAA, .Name = "abcd1234", .Domain = "region.net"}));
  EXPECT_EQ(Refusal([&] { links_->Get(ctx_, {.Type = Type::A, .Name = "", .Domain = "region.net"}); }), "ParamInvalid");

  EXPECT_EQ(links_->List(ctx_, {.Type = Type::A, .Domain = "region.net"}).size(), 3u);
  // Content alone is enough of a condition and crosses domains: a, its twin and the other.net row.
  EXPECT_EQ(links_->List(ctx_, {.Content = "10.0.0.1"}).size(), 3u);
  // The CNAME holds abcd1234 in its content, but its name is site0001, so the name condition finds
  // nothing.
  EXPECT_EQ(links_->List(ctx_, {.Type = Type::CNAME, .Name = "abcd1234"}).size(), 0u);
  EXPECT_EQ(Refusal([&] { links_->List(ctx_, {}); }), "ParamInvalid");

  // Deleting by contents leaves the other addresses; twins go together.
  links_->Del(ctx_, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net", .Contents = {"10.0.0.1"}});
  EXPECT_EQ(LinkContents("region.net"),
            (std::multiset<std::string>{"A abcd1234 10.0.0.2", "CNAME site0001 abcd1234.region.net"}));
  // Unscoped also reads soft-deleted rows: Del leaves the row in the table and marks it with a
  // deletion time.
  auto gone = db().Unscoped().Get<pobj::DNSRecordLink>(a.ID);
  ASSERT_TRUE(gone);
  EXPECT_GT(gone->DeletedAt, 0);

  // Only the domain: every live record of it, of any type or name.
  EXPECT_EQ(Refusal([&] { links_->Del(ctx_, {.Type = Type::A, .Name = "abcd1234"}); }), "ParamInvalid");
  links_->Del(ctx_, {.Domain = "region.net"});
  EXPECT_TRUE(LinkContents("region.net").empty());
  // This row equals the deleted ones in all but the domain, so its survival shows that both
  // deletions kept to region.net.
  EXPECT_EQ(LinkContents("other.net").size(), 1u);
  links_->Del(ctx_, {.Domain = "nothing.net"});  // no match is no error
}

TEST_P(DNSRecordRepoTest, LinkAddBatchAndUpdate) {
  links_->AddBatch(ctx_, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net", .TTL = 1,
                          .Contents = {"10.0.0.1", "10.0.0.2", "10.0.0.1"}});
  auto rows = links_->List(ctx_, {.Domain = "region.net"});
  ASSERT_EQ(rows.size(), 3u);  // repeated contents are the caller's business
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](auto& r) { return r.TTL == 1 && r.Type == "A"; }));
  // An empty list of contents is refused instead of quietly adding nothing.
  EXPECT_EQ(Refusal([&] { links_->AddBatch(ctx_, {.Type = Type::A, .Name = "n", .Domain = "d"}); }), "RecordValueEmpty");

  // Two of these three rows share a content, in different domains, and the third shares only its
  // domain with the first. The update below should therefore change 2 rows and leave 1.
  AddLink(Type::CNAME, "site0001", "pool.net", "abcd1234.region.net");
  AddLink(Type::CNAME, "site0002", "pool2.net", "abcd1234.region.net");
  AddLink(Type::CNAME, "site0003", "pool.net", "zzzz9999.region.net");

  // A content-only condition touches every record with that content, of any name.
  links_->Update(ctx_, {.Condition = {.Content = "abcd1234.region.net"},
                        .Update = {.Content = "efgh5678.region2.net", .TTL = 600}});
  EXPECT_EQ(links_->List(ctx_, {.Content = "efgh5678.region2.net"}).size(), 2u);
  EXPECT_EQ(links_->List(ctx_, {.Content = "zzzz9999.region.net"}).size(), 1u);

  // Name and domain move; the type stays when the update's type is 0.
  links_->Update(ctx_, {.Condition = {.Name = "abcd1234", .Domain = "region.net"},
                        .Update = {.Name = "efgh5678", .Domain = "region2.net", .TTL = 600}});
  auto moved = links_->List(ctx_, {.Name = "efgh5678", .Domain = "region2.net"});
  ASSERT_EQ(moved.size(), 3u);
  // The rows were added with TTL 1, so 600 proves that the TTL was written along with the move.
  EXPECT_TRUE(std::all_of(moved.begin(), moved.end(), [](auto& r) { return r.TTL == 600 && r.Type == "A"; }));

  // An empty condition is refused, as it would otherwise match the whole table.
  EXPECT_EQ(Refusal([&] { links_->Update(ctx_, {.Update = {.Content = "x", .TTL = 600}}); }), "ParamInvalid");
  // TTL 0 doesn't mean "leave as it is" here: an update has to carry a TTL of at least 1.
  EXPECT_EQ(Refusal([&] { links_->Update(ctx_, {.Condition = {.Content = "x"}, .Update = {.TTL = 0}}); }), "TTLBelowMin");
  links_->Update(ctx_, {.Condition = {.Content = "nothing"}, .Update = {.Content = "x", .TTL = 600}});  // no match
}

TEST_P(DNSRecordRepoTest, LinkWritesJoinTheCallersTransaction) {
  EXPECT_THROW(data_->ExecTx(ctx_,
                             [&](const Context& tx) {
                               // The write has to use tx, not ctx_: the context is what ties it to
                               // the open transaction, and a write through ctx_ would not be part
                               // of the rollback.
                               links_->AddBatch(tx, {.Type = Type::A, .Name = "abcd1234", .Domain = "region.net",
                                                     .TTL = 1, .Contents = {"10.0.0.1", "10.0.0.2"}});
                               throw PlainError("later step failed");
                             }),
               PlainError);
  // Reads through ctx_ after the rollback; both addresses inserted before the throw must be gone.
  EXPECT_TRUE(LinkContents("region.net").empty());
}

TEST_P(DNSRecordRepoTest, OriginAddGetUpdateDelete) {
  // Name and content are normalized on the way in: blanks trimmed, letters lowered, and the final
  // dot of the host name dropped.
  auto r = AddOrigin(7, Type::CNAME, " WWW ", "Edge.Example.COM.", ProxyStatus::OPENED);
  EXPECT_EQ(r.Name, "www");
  EXPECT_EQ(r.Content, "edge.example.com");
  EXPECT_EQ(r.Type, "CNAME");
  EXPECT_EQ(r.IsProxy, 1);
  EXPECT_EQ(r.Priority, 0);
  // The content is checked against the type, so an A record needs an IP address where the CNAME
  // above took a host name.
  EXPECT_EQ(Refusal([&] { AddOrigin(7, Type::A, "www", "bad"); }), "BadIPAddress");
  EXPECT_EQ(Refusal([&] { AddOrigin(0, Type::A, "www", "10.0.0.1"); }), "SiteIDEmpty");

  auto got = origins_->Get(ctx_, {r.ID});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->SiteID, 7);
  // One record has been stored so far, so the next id is free. An unknown id gives an empty
  // result, while id 0 is refused.
  EXPECT_FALSE(origins_->Get(ctx_, {r.ID + 1}));
  EXPECT_EQ(Refusal([&] { origins_->Get(ctx_, {0}); }), "IDWrong");

  auto up = origins_->Update(ctx_, {r.ID, {Type::A, "Api", "10.0.0.9", 120, ProxyStatus::CLOSED}});
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Name, "api");
  // The update command carries neither the site id nor the creation time, so both have to come
  // from the stored row.
  EXPECT_EQ(up->SiteID, 7);
  EXPECT_EQ(up->CreatedAt, r.CreatedAt);
  // Read again to show that the values were written and not merely returned. CLOSED is stored as
  // 2, where OPENED was 1.
  auto stored = origins_->Get(ctx_, {r.ID}).value();
  EXPECT_EQ(stored.Type, "A");
  EXPECT_EQ(stored.Content, "10.0.0.9");
  EXPECT_EQ(stored.TTL, 120);
  EXPECT_EQ(stored.IsProxy, 2);
  EXPECT_FALSE(origins_->Update(ctx_, {r.ID + 1, {Type::A, "api", "10.0.0.9", 120, ProxyStatus::CLOSED}}));

  // Every given part must match; the site id takes no part.
  origins_->Del(ctx_, {.ID = r.ID, .Name = "www"});
  EXPECT_TRUE(origins_->Get(ctx_, {r.ID}));
  origins_->Del(ctx_, {.ID = r.ID, .Type = Type::CNAME});
  EXPECT_TRUE(origins_->Get(ctx_, {r.ID}));
  // "API" matches the stored "api", so the name is normalized here as well, and the wrong site 99
  // doesn't stop the deletion.
  origins_->Del(ctx_, {.ID = r.ID, .SiteID = 99, .Type = Type::A, .Name = "API", .Content = "10.0.0.9"});
  EXPECT_FALSE(origins_->Get(ctx_, {r.ID}));
  EXPECT_EQ(Refusal([&] { origins_->Del(ctx_, {.ID = 0}); }), "IDWrong");
}

TEST_P(DNSRecordRepoTest, OriginListQueryAndCounts) {
  std::vector<int64_t> ids;
  // Site 1 gets n00 to n24: 12 A records at the odd numbers, 13 TXT at the even ones, and the
  // proxy opened on the first five.
  for (int i = 0; i < 25; ++i) {
    char name[8];
    // The zero padding makes text order equal to number order, which the sorting checks need: "n2"
    // would sort after "n10".
    std::snprintf(name, sizeof name, "n%02d", i);
    ids.push_back(AddOrigin(1, i % 2 ? Type::A : Type::TXT, name, i % 2 ? "10.0.0.1" : "v",
                            i < 5 ? ProxyStatus::OPENED : ProxyStatus::CLOSED)
                      .ID);
  }
  AddOrigin(2, Type::A, "www", "10.0.0.1");
  AddOrigin(2, Type::A, "w1", "10.0.0.2");
  AddOrigin(3, Type::AAAA, "www", "::1");

  cmd::DNSRecordOriginQueryCmd q;
  q.SiteID = 1;
  q.Limit = 10;
  q.Offset = 20;
  auto page = origins_->Query(ctx_, q);
  // The total counts all matches, not the page: offset 20 of 25 leaves 5 rows though the limit is
  // 10.
  EXPECT_EQ(page.total, 25);
  EXPECT_EQ(page.list.size(), 5u);
  q.Limit = 0;
  // Limit 0 doesn't ask for an empty page; the five rows after offset 20 still come back.
  EXPECT_EQ(origins_->Query(ctx_, q).list.size(), 5u);
  // A negative offset counts as 0, so the page starts at n00.
  q.Offset = -3;
  q.Sort = "name";
  q.Order = "asc";
  q.Limit = 3;
  EXPECT_EQ(Names(origins_->Query(ctx_, q).list), (std::vector<std::string>{"n00", "n01", "n02"}));
  // The sort column is accepted with or without its "f_" prefix.
  q.Sort = "f_name";
  q.Order = "desc";
  EXPECT_EQ(Names(origins_->Query(ctx_, q).list), (std::vector<std::string>{"n24", "n23", "n22"}));
  q.Sort = "deleted_at";
  EXPECT_EQ(Refusal([&] { origins_->Query(ctx_, q); }), "ErrorSortIllegal");

  // The keyword is a LIKE pattern: "_" stands for any one character.
  cmd::DNSRecordOriginQueryCmd k;
  k.SiteIDs = {2, 3};
  k.Keyword = "w";
  // "www" and "w1" of site 2 and "www" of site 3.
  EXPECT_EQ(origins_->Query(ctx_, k).total, 3);
  k.Keyword = "_";
  k.SiteIDs = {};
  // With no site given, all 25 + 3 records are searched. No name holds an underscore, so a literal
  // match would have found 0.
  EXPECT_EQ(origins_->Query(ctx_, k).total, 28);

  EXPECT_EQ(origins_->List(ctx_, {.SiteID = 1, .Proxy = ProxyStatus::OPENED}).size(), 5u);
  EXPECT_EQ(origins_->List(ctx_, {.SiteID = 1, .Types = {Type::A}}).size(), 12u);
  EXPECT_EQ(origins_->List(ctx_, {.SiteID = 1, .ExcludeIDs = {ids[0], ids[1]}}).size(), 23u);
  // "WWW" is lowered before comparing; site 2 has a "www" too, but as an A record, so the type
  // leaves site 3's.
  EXPECT_EQ(Names(origins_->List(ctx_, {.SiteIDs = {2, 3}, .Types = {Type::AAAA}, .Name = "WWW"})),
            (std::vector<std::string>{"www"}));

  origins_->SetProxy(ctx_, {{ids[5], ids[6]}, ProxyStatus::OPENED});
  // n05 and n06 were closed, so the count of opened records goes from 5 to 7.
  EXPECT_EQ(origins_->List(ctx_, {.SiteID = 1, .Proxy = ProxyStatus::OPENED}).size(), 7u);
  EXPECT_EQ(Refusal([&] { origins_->SetProxy(ctx_, {{}, ProxyStatus::OPENED}); }), "IDWrong");

  EXPECT_EQ(origins_->Count(ctx_), 28);
  origins_->Del(ctx_, {.ID = ids[1]});  // n01, the only A record of its name
  EXPECT_EQ(origins_->Count(ctx_), 27);
  auto names = origins_->DistinctNameBySiteIDAndType(ctx_, 1, Type::A);
  // Deleted records keep their names here: 11 A records of site 1 are still live, yet 12 names
  // come back, n01 among them.
  EXPECT_EQ(names.size(), 12u);
  EXPECT_NE(std::find(names.begin(), names.end(), "n01"), names.end());
  auto all_sites = origins_->DistinctNameBySiteIDAndType(ctx_, 0, Type::A);
  EXPECT_EQ(std::set<std::string>(all_sites.begin(), all_sites.end()).count("www"), 1u);
  // Site 0 stands for all sites: 12 names of site 1 plus "www" and "w1" of site 2. Site 3's "www"
  // is AAAA and adds nothing.
  EXPECT_EQ(all_sites.size(), 14u);
}

// Lists all engines, available or not; SetUp decides at run time whether one is skipped or fails.
INSTANTIATE_TEST_SUITE_P(Engines, DNSRecordRepoTest, ::testing::ValuesIn(data::testing::AllEngines()));

}  // namespace
}  // namespace qv::repo
