// The catalogue's checks (tables over the two vocabularies) and its re-send to the auto-sync nodes
// over a seeded SQLite database with a producer that records or fails publishes.
#include "internal/biz/aggr/cache_rule.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/biz/cache_rule_usecase.h"
#include "internal/module/catalogue.h"
#include "internal/module/testing/harness.h"
#include "internal/model/pobj/node.h"
#include "internal/constant/errors.h"
#include "internal/seed/testing.h"
#include "internal/data/mq/producer.h"
#include "pkg/jsonx/jsonx.h"
#include "internal/repo/ats_repo.h"

namespace qv::aggr {
namespace {

namespace json = boost::json;

// The table row's name of what f throws, "" when it returns.
template <class F>
std::string Thrown(F&& f) {
  // Only Error is caught. Anything else escapes to GoogleTest and fails the test instead of being
  // mistaken for a refusal.
  try {
    f();
    return "";
  } catch (const Error& e) {
    return std::string(e.name());
  }
}

// Nineteen digits, the length the edit command demands of an id.
const std::string kId19 = "1234567890123456789";

TEST(CacheRuleChecks, EditCommand) {
  struct Case {
    std::string id, name, description, suffix, want;
  };
  // In UTF-8 six of these characters take 18 bytes and seven take 21. The cache rule's name limit
  // falls between them, while the compress rule accepts all seven.
  const std::string seven = "一二三四五六七", six = "一二三四五六";
  // A row that breaks one rule satisfies those checked before it, so `want` names a single cause.
  // Blank name, description and suffix together give ErrorRequired, yet a blank name with a valid
  // suffix passes. Descriptions are measured after trimming: 100 letters with spaces around them
  // pass, 101 letters do not. Suffixes must match exactly, without spaces or empty items, though
  // repeats are accepted.
  const std::vector<Case> cases = {
      {"0", "n", "", "CSV", "ErrorIDRequired"},
      {"abc", "n", "", "CSV", "ErrorIDRequired"},
      {"123", "n", "", "CSV", "ErrorIDIllegal"},
      {"-123456789012345678", "n", "", "CSV", ""},  // the minus sign counts towards 19
      {kId19, " \t", " ", "", "ErrorRequired"},
      {kId19, "n", "", "", "ErrorSuffixTypeIllegal"},
      {kId19, seven, "", "CSV", "ErrorNameTooLong"},
      {kId19, six, "", "CSV", ""},
      {kId19, "n", std::string(101, 'd'), "CSV", "ErrorDescriptionTooLong"},
      {kId19, "n", "  " + std::string(100, 'd') + "  ", "CSV", ""},
      {kId19, "n", "", "CSV,GIF,", "ErrorSuffixTypeIllegal"},
      {kId19, "n", "", "CSV, GIF", "ErrorSuffixTypeIllegal"},
      {kId19, "n", "", "CSV,,GIF", "ErrorSuffixTypeIllegal"},
      {kId19, "n", "", "csv", "ErrorSuffixTypeIllegal"},
      {kId19, "n", "", "CSV,CSV", ""},
      {kId19, "", "", "7Z,XLSX,WOFF2", ""},  // first, last and one near the end of the list
      {kId19, "", "", "WOFF3", "ErrorSuffixTypeIllegal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " [" + c.name + "] [" + c.suffix + "]");
    // The id goes through the same text conversion for every row; "abc" is expected to end up
    // refused as a missing id, just like "0".
    cmd::CacheRuleUpdateCmd cmd{.ID = snowflake::ToSFIDE(c.id).id, .Name = c.name, .Description = c.description,
                                .SuffixType = c.suffix};
    EXPECT_EQ(Thrown([&] { cmd.Validate(); }), c.want);
  }
}

// Normalising trims both ends and squeezes inner runs of white space to one space, including the
// ideographic and no-break spaces. TrimUnicodeSpace touches the ends only, so the double space
// between a and b survives.
TEST(CacheRuleChecks, NamesAreNormalised) {
  EXPECT_EQ(cmd::NormalizeRuleName("  a   b "), "a b");
  EXPECT_EQ(cmd::NormalizeRuleName("\u3000a\u00a0\tb\u3000"), "a b");
  EXPECT_EQ(cmd::NormalizeRuleName(" \n "), "");
  EXPECT_EQ(cmd::TrimUnicodeSpace("\u3000 a  b \u00a0"), "a  b");
}

TEST(CacheRuleChecks, CompressEditCommand) {
  struct Case {
    int64_t id, level;
    std::vector<std::string> types;
    std::string name, want;
  };
  // Levels 1 to 9 are accepted and 0 means unchanged. Types are compared case-sensitively and may
  // repeat. The last row has 19 letters but 23 characters with its spaces, which is why it is
  // refused.
  const std::vector<Case> cases = {
      {0, 6, {}, "", "ErrorIDRequired"},
      {1, 0, {}, "", ""},  // no length rule for compress ids; 0 keeps the level
      {1, 10, {}, "", "ErrorCompressLevel"},
      {1, 262, {}, "", "ErrorCompressLevel"},  // would be 6 once held in 8 bits
      {1, -1, {}, "", "ErrorCompressLevel"},
      {1, 9, {"text/html", "text/html", "image/tiff"}, "", ""},
      {1, 1, {"text/HTML"}, "", "ErrorCompressType"},
      {1, 1, {""}, "", "ErrorCompressType"},
      {1, 1, {}, "一二三四五六七", ""},  // counted in characters, not bytes
      {1, 1, {}, std::string(21, 'x'), "ErrorNameLength"},
      {1, 1, {}, "  " + std::string(19, 'x') + "  ", "ErrorNameLength"},  // counted before normalising
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.name);
    cmd::UpdateCompressRuleCmd cmd{.ID = c.id, .CompressType = c.types, .CompressLevel = c.level, .Name = c.name};
    EXPECT_EQ(Thrown([&] { cmd.Validate(); }), c.want);
  }
}

TEST(CacheRuleChecks, ListCommands) {
  struct Case {
    int32_t limit;
    std::string sort, order, cache_want, compress_want;
  };
  // The two list commands differ on purpose in this table: a limit of -1 passes only for cache
  // rules, "name" sorts only cache rules, and "updated_at" sorts only compress rules. Both stop at
  // 500 and take the order in lower case only.
  const std::vector<Case> cases = {
      {0, "", "", "", ""},
      {-1, "", "", "", "ErrorLimitIllegal"},
      {500, "", "", "", ""},
      {501, "", "", "ErrorLimitIllegal", "ErrorLimitIllegal"},
      {10, "name", "", "", "ErrorSortIllegal"},
      {10, "updated_at", "", "ErrorSortIllegal", ""},
      {10, "created_at", "ASC", "ErrorOrderIllegal", "ErrorOrderIllegal"},
      {10, "created_at", "asc", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + c.sort + " " + c.order);
    cmd::CacheRuleQueryCmd q{.PageFilter = paging::PageFilter{.limit = c.limit, .sort = c.sort, .order = c.order}};
    EXPECT_EQ(Thrown([&] { q.Validate(); }), c.cache_want);
    cmd::QueryCompressRuleCmd p{.Limit = c.limit, .Order = c.order, .Sort = c.sort};
    EXPECT_EQ(Thrown([&] { p.Validate(); }), c.compress_want);
  }
}

// Records every publish; the nth (1-based) fails when armed.
class Recorder final : public mq::MQProducer {
 public:
  // Counts from the last Take(). The setting itself is not reset there, so an armed failure would
  // fire again in the next batch; 0 never matches because counting starts at 1.
  void FailAt(int nth) { fail_at_ = nth; }
  void Publish(std::string_view body, std::string_view key) override {
    std::lock_guard lk(mu_);
    // Counted before the failure check, so a failed publish shows up in Calls() but not in the
    // recorded messages.
    ++calls_;
    if (calls_ == fail_at_) throw PlainError("broker gone");
    sent_.push_back({std::string(key), json::parse(body)});
  }
  void Start() override {}
  void Stop() override {}
  struct Sent {
    std::string key;
    json::value doc;
  };
  // Hands over the messages and restarts the counter, so a later Calls() tells only what happened
  // after this point.
  std::vector<Sent> Take() {
    std::lock_guard lk(mu_);
    calls_ = 0;
    return std::exchange(sent_, {});
  }
  int Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  int calls_ = 0;
  int fail_at_ = 0;
  std::vector<Sent> sent_;
};

// Runs the real catalogue module over a seeded SQLite database, with a fake clock and the Recorder
// in place of the node producer. Tests edit through the use case and then compare the stored rows
// with the messages sent.
class CatalogueResend : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = tmp_->OpenSeeded(clock_, {.initial_admin_password = "Init-Admin-9"});
    modules_ = std::make_unique<module::testing::Harness>(*data_, clock_, std::vector<std::string>{"catalogue"},
                                                          module::testing::TestConfig(),
                                                          module::Peers{.node_producer = producer_,
                                                                        .dns_producer = module::testing::Discard()});
    catalogue_ = &modules_->Get<module::Catalogue>();
    auto rows = data_->DB(ctx_).Find<pobj::CacheRule>();
    // The tests edit this one seeded rule and count on no others being present, for instance when
    // they compare whole suffix lists.
    ASSERT_EQ(rows.size(), 1u);
    seeded_ = rows.front();
  }

  // Inserts the row directly, so adding a node publishes nothing itself.
  void AddNode(int64_t id, int auto_sync) {
    clock_.Advance(1000);  // distinct creation times: the push goes newest first
    pobj::Node n;
    n.ID = id;
    n.RegionID = 1;
    n.Name = "node-" + std::to_string(id);
    // The remainder keeps the last octet below 200; the ids used here end up as 1 to 4.
    n.PublicIP = "192.0.2." + std::to_string(id % 200);
    n.IsAutoSync = static_cast<decltype(n.IsAutoSync)>(auto_sync);
    n.MemoryUsage = 50;
    n.DiskPath = "/home/cache";
    n.DiskRatio = 50;
    data_->DB(ctx_).Insert(n);
  }

  // Validates and stores the same command object, as one step. Returns the error's name, or ""
  // when both succeed, so a refusal by either looks the same to the test.
  std::string Update(std::string name, std::string suffix) {
    cmd::CacheRuleUpdateCmd c{.ID = seeded_.ID, .Name = std::move(name), .SuffixType = std::move(suffix)};
    return Thrown([&] {
      c.Validate();
      catalogue_->uc().Update(ctx_, c);
    });
  }

  // Reads the row again from the database; the rule must still exist, since the result is
  // dereferenced unchecked.
  pobj::CacheRule Stored() { return *data_->DB(ctx_).Get<pobj::CacheRule>(seeded_.ID); }

  static std::vector<std::string> Strings(const json::value& v) {
    std::vector<std::string> out;
    for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
    return out;
  }

  Context ctx_ = Context::Background();
  // The clock and the producer are declared before the database and the modules that use them.
  // Members are destroyed in reverse, so the modules go first, then the open database, then its
  // temporary storage.
  FakeClock clock_{1'700'000'000'000};
  Recorder producer_;
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<module::testing::Harness> modules_;
  module::Catalogue* catalogue_ = nullptr;
  pobj::CacheRule seeded_;
};

TEST_F(CatalogueResend, NoAutoSyncNodeSendsNothing) {
  AddNode(1000000000000000001, 0);
  // The edit succeeds although there is nobody to send it to: the one node present has auto-sync
  // off.
  EXPECT_EQ(Update("  a   b ", "PNG"), "");
  EXPECT_EQ(producer_.Calls(), 0);
  auto row = Stored();
  EXPECT_EQ(row.Name, "a b");
  EXPECT_EQ(row.Description, "");  // all three columns are written
  EXPECT_EQ(row.SuffixType, "PNG");
}

TEST_F(CatalogueResend, EachAutoSyncNodeGetsTheWholeCatalogue) {
  for (int64_t id : {1000000000000000001, 1000000000000000002, 1000000000000000003}) AddNode(id, 1);
  AddNode(1000000000000000004, 0);
  // Makes "second" newer than the seeded rule, which decides whose suffixes come first in the
  // message.
  clock_.Advance(1000);
  // Added through the repository, which bypasses SyncDo, so the three messages counted below stem
  // from the edit alone.
  catalogue_->cache_rules().Add(ctx_, {.Name = "second", .Description = "d", .SuffixType = "PNG,CSV,PNG"});

  ASSERT_EQ(Update("系统缓存规则", "CSV,CSV,GIF,JS"), "");
  auto sent = producer_.Take();
  ASSERT_EQ(sent.size(), 3u);
  // Three messages with three distinct keys show that each node was addressed once, not one node
  // three times.
  std::set<std::string> keys;
  for (const auto& s : sent) {
    keys.insert(s.key);
    EXPECT_EQ(s.doc.at("instruct"), "SetConfig");
    const auto& d = s.doc.at("data");
    // Newest rule first, each suffix once at its first place.
    EXPECT_EQ(Strings(d.at("cache_file_type")), (std::vector<std::string>{"PNG", "CSV", "GIF", "JS"}));
    const auto& co = d.at("compress_options");
    EXPECT_EQ(co.at("compress_level"), 6);
    EXPECT_EQ(co.at("min"), 1);
    EXPECT_EQ(co.at("max"), 1048576);
    EXPECT_EQ(Strings(co.at("compress_type")).size(), 15u);
  }
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.count("1000000000000000004"), 0u);

  // Another rule's name is taken; the rule's own is not.
  EXPECT_EQ(Update("second", "CSV"), "ErrorCacheRuleNameExist");
  // Take() reset the counter, so 0 shows that the name clash stopped the edit before any send.
  EXPECT_EQ(producer_.Calls(), 0);
}

TEST_F(CatalogueResend, FailedPublishKeepsTheEditAndStopsTheSend) {
  for (int64_t id : {1000000000000000001, 1000000000000000002, 1000000000000000003}) AddNode(id, 1);
  // The first publish succeeds, the second throws, and the error surfaces from the edit even
  // though the row is already written.
  producer_.FailAt(2);
  EXPECT_EQ(Update("kept", "ZIP"), "ErrorExecNode");
  EXPECT_EQ(Stored().Name, "kept");
  EXPECT_EQ(Stored().SuffixType, "ZIP");
  EXPECT_EQ(producer_.Calls(), 2);  // the third node is never tried
  auto sent = producer_.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Strings(sent[0].doc.at("data").at("cache_file_type")), std::vector<std::string>{"ZIP"});
}

TEST_F(CatalogueResend, EmptyCompressEditOnlyTouchesTheUpdateTime) {
  AddNode(1000000000000000001, 1);
  auto before = data_->DB(ctx_).Find<pobj::CompressRule>().front();
  // Update times are compared in seconds, so the clock must move by at least one for the change to
  // show.
  clock_.Advance(60'000);
  // Only the id is set; the remaining fields keep the defaults that mean "leave as stored".
  cmd::UpdateCompressRuleCmd c{.ID = before.ID};
  c.Validate();
  catalogue_->uc().UpdateCompressRule(ctx_, c);
  auto after = data_->DB(ctx_).Find<pobj::CompressRule>().front();
  EXPECT_EQ(after.UpdatedAt, clock_.NowUnix());
  EXPECT_GT(after.UpdatedAt, before.UpdatedAt);
  // With the one expected difference evened out, comparing the whole rows as JSON exposes a change
  // in any other column.
  after.UpdatedAt = before.UpdatedAt;
  EXPECT_EQ(jsonx::ToJson(after), jsonx::ToJson(before));
  auto sent = producer_.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].doc.at("data").at("compress_options").at("compress_level"), 6);

  // Given fields only; a minimum above the maximum is stored as sent.
  cmd::UpdateCompressRuleCmd d{.ID = before.ID, .CompressSizeMin = 5000, .CompressSizeMax = 10, .Name = " x  y "};
  d.Validate();
  catalogue_->uc().UpdateCompressRule(ctx_, d);
  after = data_->DB(ctx_).Find<pobj::CompressRule>().front();
  EXPECT_EQ(after.Name, "x y");
  EXPECT_EQ(after.CompressSizeMin, 5000);
  EXPECT_EQ(after.CompressSizeMax, 10);
  EXPECT_EQ(after.CompressLevel, 6);
  EXPECT_EQ(after.CompressType, before.CompressType);

  // A well-formed id that matches no row is reported by the update itself.
  cmd::UpdateCompressRuleCmd none{.ID = 1234567890123456789};
  EXPECT_EQ(Thrown([&] { catalogue_->uc().UpdateCompressRule(ctx_, none); }), "ErrorNotExists");
}

TEST_F(CatalogueResend, CacheListOrderFilterAndPaging) {
  // One second lies between the rows, so creation order is b, axb, c, each newer than the seeded
  // rule.
  for (const char* name : {"b", "axb", "c"}) {
    clock_.Advance(1000);
    catalogue_->cache_rules().Add(ctx_, {.Name = name, .Description = "d", .SuffixType = "CSV"});
  }
  auto names = [&](paging::PageFilter f) {
    auto r = catalogue_->uc().Query(ctx_, {.PageFilter = f});
    std::vector<std::string> out;
    for (const auto& row : r.List) out.push_back(row.Name);
    return std::make_pair(out, r.Total);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({.sort = "name"}).first, (V{"axb", "b", "c", "系统缓存规则"}));
  // The order word applies only together with a sort field.
  EXPECT_EQ(names({.order = "asc"}).first, (V{"c", "axb", "b", "系统缓存规则"}));  // no sort: newest first
  // The underscore in the keyword stands for any one character, so "a_b" finds "axb".
  EXPECT_EQ(names({.limit = -1, .keyword = "a_b"}).first, V{"axb"});
  // An offset past the end gives an empty page, while the total still counts the three added rules
  // and the seeded one.
  auto past = names({.offset = 10, .limit = 2});
  EXPECT_TRUE(past.first.empty());
  EXPECT_EQ(past.second, 4);
}

}  // namespace
}  // namespace qv::aggr
