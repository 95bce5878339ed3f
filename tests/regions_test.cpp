// Regions through the running service on each engine: the default flag, the domain change with the
// DNS records that follow it, deletion refusals and the region cache purge.
#include <set>

#include "edge_fixture.h"
#include "internal/model/pobj/region.h"

namespace qv {
namespace {

using edge_test::Text;
using support::ExpectOutcome;
using support::Ok;
namespace json = boost::json;
using namespace std::chrono_literals;

// Fixture for the region tests. IsDefault reads the flag through the API, while UpdatedAt goes to
// the stored row through store_, so a change can be checked from both sides. The tests are
// parameterized with TEST_P and build their own regions, so the order of creation inside a test
// decides which region is the default.
class Regions : public edge_test::EdgeTest {
 protected:
  // Gives 1 for the default region and -1 for the others, never a boolean. as_int64 needs a JSON
  // integer, so a flag sent as text would not pass here.
  int64_t IsDefault(const std::string& id) { return Region(id).at("is_default_region").as_int64(); }
  // Ids travel as decimal text in the API and are integers in the table, hence the stoll. The row
  // is dereferenced unchecked, so call this only for a region that exists.
  int64_t UpdatedAt(const std::string& id) {
    return store_->DB(Context::Background()).Get<pobj::Region>(std::stoll(id))->UpdatedAt;
  }
  // Hands back the raw reply, because callers check refusals and the exact body as well as
  // success.
  support::Reply Update(const json::object& body) { return admin_.Post("/api/v1/region/update", body); }
};

TEST_P(Regions, ExactlyOneDefaultRegion) {
  // Asked for with -1, the first region still becomes the default: there is no other one to hold
  // the flag.
  const std::string first = CreateRegion("east", "east.com", -1);
  EXPECT_EQ(IsDefault(first), 1);
  const int64_t first_changed = UpdatedAt(first);
  std::this_thread::sleep_for(1100ms);  // so that a rewrite shows in the second-precision time
  const std::string second = CreateRegion("west", "west.com", 1);
  EXPECT_EQ(IsDefault(first), -1);
  EXPECT_EQ(IsDefault(second), 1);
  // No request named the first region here. Its time grows because creating "west" with flag 1 had
  // to clear the flag on "east".
  EXPECT_GT(UpdatedAt(first), first_changed);
  const std::string third = CreateRegion("north", "north.com", -1);
  EXPECT_EQ(IsDefault(second), 1);
  EXPECT_EQ(IsDefault(third), -1);

  // The flag moves only to another region; an update answers data null.
  ExpectOutcome(Update({{"id", second}, {"region_name", "w"}, {"is_default_region", -1}}), 6400, "ErrorNotDefault");
  // A refused update writes nothing: the name sent along with the illegal flag, "w", must not
  // replace "west".
  EXPECT_EQ(Text(Region(second), "region_name"), "west");
  // Giving one region the flag takes it from the holder in the same call. The body is compared as
  // text, so key order and the null data count too.
  auto moved = Update({{"id", first}, {"region_timeout", 60}, {"is_default_region", 1}});
  EXPECT_EQ(moved.body, R"({"code":6200,"msg":"success","data":null})");
  EXPECT_EQ(IsDefault(first), 1);
  EXPECT_EQ(IsDefault(second), -1);
  // Sending flag 1 to the region that already has it is accepted. The timeout goes from 60 to 61
  // so that the check below can tell an applied update from an ignored one.
  Ok(Update({{"id", first}, {"region_timeout", 61}, {"is_default_region", 1}}));
  EXPECT_EQ(IsDefault(first), 1);
  EXPECT_EQ(Region(first).at("region_timeout"), json::value(61));

  // At this point "east" is the default and "west" (second) is not. The bodies cover, in turn, a
  // missing name, a missing flag, the name and the domain of "east", a missing id and a
  // well-formed id that no region has.
  struct Case {
    json::object body;
    const char* what;
  } refusals[] = {
      {{{"id", second}, {"is_default_region", 1}}, "ErrorEmpty"},
      {{{"id", second}, {"region_name", "w2"}}, "ErrorIsDefault"},
      {{{"id", second}, {"region_name", "east"}, {"is_default_region", -1}}, "ErrorRegionNameRepeat"},
      {{{"id", second}, {"region_domain", "east.com"}, {"is_default_region", -1}}, "ErrorRegionDomainRepeat"},
      {{{"region_name", "w2"}, {"is_default_region", -1}}, "ErrorIDIllegal"},
      {{{"id", "1811111111111111111"}, {"region_name", "w2"}, {"is_default_region", -1}}, "ErrorRegionNotFound"},
  };
  for (const auto& c : refusals) ExpectOutcome(Update(c.body), 6400, c.what);
  // Creation needs the flag spelled out as well; leaving it out is not read as -1.
  ExpectOutcome(admin_.Post("/api/v1/region/create", {{"region_name", "x"}, {"region_domain", "x.com"}}), 6400,
                "ErrorIsDefault");
  // 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold, so it must be refused
  // and not wrap to 0.
  ExpectOutcome(admin_.Post("/api/v1/region/create",
                            {{"region_name", "x"}, {"region_domain", "x.com"}, {"region_timeout", 4294967296}, {"is_default_region", 1}}),
                6400, "ErrorRegionTimeoutInvalid");
  ExpectOutcome(admin_.Post("/api/v1/region/create", {{"region_name", "east"}, {"region_domain", "x.com"}, {"is_default_region", 1}}),
                6400, "ErrorRegionNameRepeat");
  // Once a domain is in the assigned pool, a new region cannot take it.
  Ok(admin_.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "pool.com"}}));
  ExpectOutcome(admin_.Post("/api/v1/region/create", {{"region_name", "p"}, {"region_domain", "pool.com"}, {"is_default_region", -1}}),
                6400, "ErrorIsUsedByAssignedDomain");
  // Updating to a pool domain is not refused.
  Ok(Update({{"id", third}, {"region_domain", "pool.com"}, {"is_default_region", -1}}));

  ExpectOutcome(admin_.Get("/api/v1/region"), 6400, "ErrorIDRequired");
  // This id has 18 digits and is refused for its form; the next one has 19, passes that check and
  // fails only in the lookup.
  ExpectOutcome(admin_.Get("/api/v1/region?id=181111111111111111"), 6400, "ErrorIDIllegal");
  ExpectOutcome(admin_.Get("/api/v1/region?id=1811111111111111111"), 6400, "ErrorRegionNotFound");

  // The list: the default first, empty node and site lists, a page past the end with the total.
  auto list = Ok(admin_.Get("/api/v1/region/query"));
  // Three, because none of the refused creations above left a row behind.
  EXPECT_EQ(list.at("total"), json::value(3));
  const auto& top = list.at("list").as_array().at(0).as_object();
  // "east" got the flag back through the update above. Two refused creations asked for flag 1, so
  // this also shows that they did not take it.
  EXPECT_EQ(top.at("id"), json::value(first));
  EXPECT_EQ(top.at("node"), json::array());
  EXPECT_EQ(top.at("site"), json::array());
  EXPECT_EQ(top.at("count_node"), json::value(0));
  // Offset 5 lies beyond the 3 regions. The list is then null and not an empty array, which
  // clients have to expect.
  auto past = Ok(admin_.Get("/api/v1/region/query?offset=5&limit=2"));
  EXPECT_TRUE(past.at("list").is_null());
  EXPECT_EQ(past.at("total"), json::value(3));
  ExpectOutcome(admin_.Get("/api/v1/region/query?sort=cname"), 6400, "ErrorSortIllegal");
}

TEST_P(Regions, ADomainChangeMovesTheRecordsOfNodesAndSites) {
  const std::string id = CreateRegion("east", "east.com");
  // Kept before the update, since the region shows only its new CNAME afterwards and the old label
  // is needed to prove that its records are gone.
  const std::string old_cname = Text(Region(id), "region_cname");
  CreateNode("a", Addr(0), id);
  CreateNode("b", Addr(1), id);
  // A site's CNAME record points at the region CNAME.
  pobj::DNSRecordLink site_record;
  // The row is written straight to the store. What ties it to the region is its Content, equal to
  // the region's CNAME; its own domain, pool.test, is unrelated.
  site_record.ID = support::RowId();
  site_record.Type = "CNAME";
  site_record.Name = "s1abcdef";
  site_record.Domain = "pool.test";
  site_record.Content = old_cname;
  site_record.TTL = 600;
  store_->DB(Context::Background()).Insert(site_record);

  // The same domain keeps the CNAME.
  Ok(Update({{"id", id}, {"region_domain", "east.com"}, {"is_default_region", 1}}));
  EXPECT_EQ(Text(Region(id), "region_cname"), old_cname);

  Ok(Update({{"id", id}, {"region_domain", "moved.com"}, {"is_default_region", 1}}));
  const std::string cname = Text(Region(id), "region_cname");
  // The CNAME is an 8-character label plus the domain: 8 + 10 = 18 for ".moved.com". This is an
  // ASSERT because substr(8) below throws on a shorter string.
  ASSERT_EQ(cname.size(), 8 + std::string(".moved.com").size()) << cname;
  EXPECT_EQ(cname.substr(8), ".moved.com");
  EXPECT_TRUE(ARecords(Label(old_cname), "east.com").empty());
  // Both node addresses must follow to the new label and domain; the vectors are compared in
  // order.
  EXPECT_EQ(ARecords(Label(cname), "moved.com"), (std::vector<std::string>{Addr(0), Addr(1)}));
  // Looked up by the same ID, so the record has to be rewritten in place. A delete followed by an
  // insert under another ID would fail here.
  auto site = store_->DB(Context::Background()).Get<pobj::DNSRecordLink>(site_record.ID);
  ASSERT_TRUE(site);
  EXPECT_EQ(site->Content, cname);

  auto row = Ok(admin_.Get("/api/v1/region/query")).at("list").as_array().at(0).as_object();
  EXPECT_EQ(row.at("count_node"), json::value(2));
  EXPECT_EQ(row.at("node").as_array().size(), 2u);
}

TEST_P(Regions, DeletionRefusalsAndCachePurge) {
  // As the first region this one is the default and stays so. The later regions are created with
  // -1, so their refusals cannot come from the default rule.
  const std::string keep = CreateRegion("main", "main.com");
  ExpectOutcome(admin_.Post("/api/v1/region/delete", {{"id", keep}}), 6400, "ErrorNotDefault");

  const std::string plan = FreePlan();  // free and of no region: never holds a region
  const std::string sited = CreateRegion("sited", "sited.com", -1);
  AddSite("a.com", Text(Region(sited), "region_cname"), std::stoll(sited), plan, 1);
  ExpectOutcome(admin_.Post("/api/v1/region/delete", {{"id", sited}}), 6400, "ErrorIsUsedBySite");

  const std::string noded = CreateRegion("noded", "noded.com", -1);
  const std::string n1 = CreateNode("n1", Addr(0), noded);
  const std::string n2 = CreateNode("n2", Addr(1), noded);
  // Nodes and plans in use answer 6500, whereas a site in use answers 6400; the code is part of
  // what is checked.
  ExpectOutcome(admin_.Post("/api/v1/region/delete", {{"id", noded}}), 6500, "ErrorIsUsedByNode");

  // The purge reaches every node of the region.
  reader_->Drain(200ms);
  EXPECT_EQ(admin_.Post("/api/v1/region/cache/clear", {{"id", noded}}).body, R"({"code":6200,"msg":"success","data":null})");
  auto got = reader_->Drain();
  // A set, because the nodes' messages may arrive in either order. A repeated key would go
  // unnoticed.
  std::set<std::string> keys;
  for (const auto& i : got) {
    EXPECT_EQ(i.instruct, "CleanCacheForNode");
    keys.insert(i.key);
  }
  EXPECT_EQ(keys, (std::set<std::string>{"varnik_" + n1, "varnik_" + n2}));
  // The region exists but has no node, so there is no cache to purge. It answers just as an
  // unknown region does.
  ExpectOutcome(admin_.Post("/api/v1/region/cache/clear", {{"id", sited}}), 6400, "ErrorRegionCacheNotFound");
  ExpectOutcome(admin_.Post("/api/v1/region/cache/clear", {{"id", "1811111111111111111"}}), 6400,
                "ErrorRegionCacheNotFound");
  ExpectOutcome(admin_.PostRaw("/api/v1/region/cache/clear", ""), 6400, "ErrorIDIllegal");

  // This region has neither site nor node, which leaves the plan as the only reason to refuse its
  // deletion.
  const std::string planned = CreateRegion("planned", "planned.com", -1);
  Ok(admin_.PostRaw("/api/v1/plan/create", R"({"name":"flow","type":1,"region_id":")" + planned +
                                               R"(","flow_detail":{"bases":[{"greater_than":0,"less_than":0,"uint_price":50}]}})"));
  ExpectOutcome(admin_.Post("/api/v1/region/delete", {{"id", planned}}), 6500, "ErrorIsUsedByPlan");

  const std::string bare = CreateRegion("bare", "bare.com", -1);
  auto deleted = admin_.Post("/api/v1/region/delete", {{"id", bare}});
  // Deletion answers an empty object, unlike the null of an update or a purge.
  EXPECT_EQ(deleted.body, R"({"code":6200,"msg":"success","data":{}})");
  ExpectOutcome(admin_.Get("/api/v1/region?id=" + bare), 6400, "ErrorRegionNotFound");
  ExpectOutcome(admin_.Post("/api/v1/region/delete", {{"id", bare}}), 6400, "ErrorRegionNotFound");
  // A deleted region frees its name and domain.
  CreateRegion("bare", "bare.com", -1);
}

// TEST_P bodies run only when the suite is instantiated; this line supplies the engines.
QV_ENGINE_SUITE(Regions);

}  // namespace
}  // namespace qv
