/*
 * Pins the JSON wire format by pushing small structs through ToJson and FromJson and checking
 * exact text, decoded members or the DecodeError message. The structs are fixtures: their
 * Boost.Describe lists supply the member names and order seen on the wire, while Celsius goes
 * through its own Codec specialization. Output has one fixed form, but input is looser, taking
 * snake_case or camelCase keys and integers in quotes. One-of groups are asymmetric: written under
 * the group's name, read from keys placed directly in the parent object.
 */
#include "pkg/jsonx/jsonx.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace qv::jsonx {
namespace {
// Not described to Boost.Describe, so its JSON form comes from the Codec specialization below. The
// unnamed namespace closes after it because that specialization has to sit in a namespace
// enclosing the primary template.
struct Celsius {
  int64_t degrees = 0;
};
}  // namespace

// A type with its own wire form: "21C".
template <>
struct Codec<Celsius> {
  static void Write(Writer& w, const Celsius& c) { w.String(std::to_string(c.degrees) + "C"); }
  static void Parse(std::string_view s, Celsius& c) {
    // The empty test comes first because back() on an empty view is undefined.
    if (s.empty() || s.back() != 'C') throw DecodeError("not a temperature");
    // Drops the trailing letter and needs the rest to be an integer: "-4C" leaves "-4", giving -4.
    // The target is assigned only after this succeeds, so a failed parse leaves it unchanged.
    auto d = ParseInt<int64_t>(s.substr(0, s.size() - 1));
    if (!d) throw DecodeError("not a temperature");
    c.degrees = *d;
  }
  static void Read(const boost::json::value& j, Celsius& c) {
    // Checks the kind before get_string(), so a bare 21 is refused instead of being taken as
    // degrees.
    if (!j.is_string()) throw DecodeError("not a temperature");
    Parse(std::string_view(j.get_string().data(), j.get_string().size()), c);
  }
};

namespace {

// Numbering starts at 1, so a zero would match neither enumerator; Site therefore defaults to
// kLow. Levels are written as numbers but read from either the number or the enumerator's name.
enum class Level { kLow = 1, kHigh = 2 };
BOOST_DESCRIBE_ENUM(Level, kLow, kHigh)

struct Region {
  std::string id;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Region, (), (id, name))

struct Site {
  std::string id;
  std::string domain;
  // Has an unset state, written as null, which a plain Region member lacks.
  Msg<Region> region;
  // Unset and empty are different states: null for the first, [] for the second.
  List<Region> list;
  int64_t created_at = 0;
  int32_t limit = 0;
  bool enable = false;
  double ratio = 0;
  // Written as a quoted decimal, unlike the int64_t members, and read from a string or a number.
  Id owner;
  int64_t enable_http_2 = 0;
  // An engaged 0 is written as 0, an empty optional as null.
  std::optional<int64_t> opt;
  Level level = Level::kLow;
};
// The order here is the order of keys in the output, and a member missing from the list would be
// invisible to the codec.
BOOST_DESCRIBE_STRUCT(Site, (), (id, domain, region, list, created_at, limit, enable, ratio, owner, enable_http_2, opt, level))

struct AutoMinify {
  int64_t css = 0;
  int64_t js = 0;
};
BOOST_DESCRIBE_STRUCT(AutoMinify, (), (css, js))

struct PageRule {
  // Holds at most one alternative; the string in each Alt is both its key in JSON and the
  // compile-time name given to set and get.
  OneOf<Alt<"always_https", int64_t>, Alt<"auto_minify", AutoMinify>, Alt<"cache_level", int64_t>> setting;
};
BOOST_DESCRIBE_STRUCT(PageRule, (), (setting))

struct FlowDetail {
  int64_t price = 0;
};
BOOST_DESCRIBE_STRUCT(FlowDetail, (), (price))
struct FreeDetail {
  int64_t days = 0;
};
BOOST_DESCRIBE_STRUCT(FreeDetail, (), (days))

struct Plan {
  std::string plan_id;
  // Writes the group and the chosen alternative in upper camel case (Details, FlowDetail), while
  // the other members of Plan keep snake_case.
  OneOfUpperCamel<Alt<"flow_detail", FlowDetail>, Alt<"free_detail", FreeDetail>> details;
  int64_t limit_file_size = 0;
};
BOOST_DESCRIBE_STRUCT(Plan, (), (plan_id, details, limit_file_size))

struct Misc {
  std::map<std::string, int64_t> counts;
  // Carries JSON text that is embedded as a value, not quoted as a string.
  Raw doc;
  // Arbitrary bytes, carried as base64 text.
  Bytes blob;
  std::vector<int32_t> ports;
};
BOOST_DESCRIBE_STRUCT(Misc, (), (counts, doc, blob, ports))

// A node document: empty members left out except "id"; "new" is a keyword.
struct EdgeDoc {
  Id id;
  bool is_enabled = false;
  int64_t property = 0;
  std::string name;
  List<std::string> rewrites;
  Msg<Region> region;
  // Held by value, so there is no unset state: it is written with its own empty strings even
  // though empty members are omitted here.
  Region nested;
  // The trailing underscore exists only in C++; the key is "new" in both directions.
  int64_t new_ = 0;
  // Turns on omission for this type: zeros, false, empty strings, unset messages and lists without
  // items produce no key.
  static constexpr bool kJsonOmitEmpty = true;
  // Exempts keys from the omission, so a default id still appears as "0".
  static constexpr std::string_view kJsonAlways[] = {"id"};
};
BOOST_DESCRIBE_STRUCT(EdgeDoc, (), (id, is_enabled, property, name, rewrites, region, nested, new_))

struct WriteCase {
  const char* name;
  // Builds the value and serializes it when the loop runs, not when the table is set up.
  std::function<std::string()> write;
  const char* want;
};

TEST(JsonWrite, Messages) {
  const WriteCase cases[] = {
      {"zero values present, in declaration order; unset message and list are null",
       [] { return ToJson(Site{}); },
       R"({"id":"","domain":"","region":null,"list":null,"created_at":0,"limit":0,"enable":false,"ratio":0,)"
       R"("owner":"0","enable_http_2":0,"opt":null,"level":1})"},
      {"set values; a built empty list is []; int64 as numbers; ids as strings",
       [] {
         Site s;
         s.id = "7";
         s.region = Region{"9", "north"};
         // Empty() marks the list as set without adding items, which is what turns null into [].
         s.list = List<Region>::Empty();
         // The largest int64_t must come out digit for digit, which a detour through double would
         // not preserve.
         s.created_at = std::numeric_limits<int64_t>::max();
         s.limit = -5;
         s.enable = true;
         s.ratio = 0.25;
         s.owner = 1234567890123456789;
         s.opt = 0;
         s.level = Level::kHigh;
         return ToJson(s);
       },
       R"({"id":"7","domain":"","region":{"id":"9","name":"north"},"list":[],"created_at":9223372036854775807,)"
       R"("limit":-5,"enable":true,"ratio":0.25,"owner":"1234567890123456789","enable_http_2":0,"opt":0,"level":2})"},
      {"list items", [] {
         List<Region> l;
         l.push_back({"1", "a"});
         l.push_back({"2", "b"});
         return ToJson(l);
       },
       R"([{"id":"1","name":"a"},{"id":"2","name":"b"}])"},
      {"one-of under the group's name", [] {
         PageRule r;
         r.setting.set<"cache_level">(3);
         return ToJson(r);
       },
       R"({"setting":{"cache_level":3}})"},
      {"one-of holding a message", [] {
         PageRule r;
         r.setting.set<"auto_minify">(AutoMinify{1, -1});
         return ToJson(r);
       },
       R"({"setting":{"auto_minify":{"css":1,"js":-1}}})"},
      {"one-of with nothing chosen", [] { return ToJson(PageRule{}); }, R"({"setting":null})"},
      {"upper-camel one-of", [] {
         Plan p;
         p.details.set<"flow_detail">(FlowDetail{5});
         return ToJson(p);
       },
       R"({"plan_id":"","Details":{"FlowDetail":{"price":5}},"limit_file_size":0})"},
      {"empty reply", [] { return ToJson(Empty{}); }, "{}"},
      {"absent reply", [] { return ToJson(std::optional<Region>{}); }, "null"},
      {"maps, raw documents, bytes, plain vectors", [] {
         Misc m;
         // Inserted as b, a but written as a, b, since std::map iterates in key order.
         m.counts = {{"b", 2}, {"a", 1}};
         m.doc.json = R"({"x":[1,2]})";
         // Four bytes show the padding: "hi!" becomes aGkh, and the lone "?" becomes Pw==.
         m.blob.data = "hi!?";
         return ToJson(m);
       },
       R"({"counts":{"a":1,"b":2},"doc":{"x":[1,2]},"blob":"aGkhPw==","ports":[]})"},
      {"empty members left out of documents", [] {
         EdgeDoc d;
         // Even a list set to empty is left out here, whereas Site writes the same state as [].
         d.rewrites = List<std::string>::Empty();
         return ToJson(d);
       },
       R"({"id":"0","nested":{"id":"","name":""}})"},
      {"set members of documents", [] {
         EdgeDoc d;
         d.id = 3;
         d.is_enabled = true;
         d.name = "n";
         d.rewrites = {"a"};
         // Any nonzero value counts as set, negatives included; property stays 0 and so is absent
         // from the expected text.
         d.new_ = -1;
         return ToJson(d);
       },
       R"({"id":"3","is_enabled":true,"name":"n","rewrites":["a"],"nested":{"id":"","name":""},"new":-1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.want) << c.name;
}

TEST(JsonWrite, Scalars) {
  const WriteCase cases[] = {
      {"html and control characters escaped", [] { return ToJson(std::string("<a href=\"x\">&\n\t\x01</a>")); },
       R"("\u003ca href=\"x\"\u003e\u0026\n\t\u0001\u003c/a\u003e")"},
      {"html left alone for node documents", [] { return ToJson(std::string("a<b>&c"), false); }, R"("a<b>&c")"},
      {"utf-8 kept, invalid bytes replaced, line separators escaped",
       [] { return ToJson(std::string("中文\xff\xe2\x80\xa8")); }, "\"中文\\ufffd\\u2028\""},
      {"truncated utf-8 sequence", [] { return ToJson(std::string("a\xe4\xb8")); }, R"("a\ufffd\ufffd")"},
      {"whole doubles", [] { return ToJson(100.0); }, "100"},
      {"large doubles", [] { return ToJson(1e21); }, "1e+21"},
      {"small doubles", [] { return ToJson(1e-7); }, "1e-7"},
      {"not finite", [] { return ToJson(std::numeric_limits<double>::infinity()); }, "null"},
      {"uint64", [] { return ToJson(std::numeric_limits<uint64_t>::max()); }, "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.want) << c.name;
}

// Each underscore goes and the next character is capitalized; digits have no capital, so they
// simply join, as in enable_tls_1_3 to enableTls13.
TEST(JsonNames, Camel) {
  EXPECT_EQ(LowerCamel("enable_http_2"), "enableHttp2");
  EXPECT_EQ(LowerCamel("enable_tls_1_3"), "enableTls13");
  EXPECT_EQ(LowerCamel("err_code_500"), "errCode500");
  EXPECT_EQ(LowerCamel("user_group_id"), "userGroupId");
  EXPECT_EQ(UpperCamel("flow_detail"), "FlowDetail");
}

// Key matching is case-sensitive: "Domain" is skipped like any unknown key, while "domain" is
// stored. A number in exponent form passes for an integer when its value is whole, so 1e3 reads as
// 1000.
TEST(JsonRead, AcceptsApiForms) {
  struct Case {
    const char* json;
    std::function<void(const Site&)> check;
  };
  const Case cases[] = {
      {R"({"id":"5","created_at":10,"enable_http_2":1})",
       [](const Site& s) {
         EXPECT_EQ(s.id, "5");
         EXPECT_EQ(s.created_at, 10);
         EXPECT_EQ(s.enable_http_2, 1);
       }},
      {R"({"createdAt":10,"enableHttp2":1})",
       [](const Site& s) {
         EXPECT_EQ(s.created_at, 10);
         EXPECT_EQ(s.enable_http_2, 1);
       }},
      {R"({"created_at":"-42","limit":"7","ratio":"1.5"})",
       [](const Site& s) {
         EXPECT_EQ(s.created_at, -42);
         EXPECT_EQ(s.limit, 7);
         EXPECT_EQ(s.ratio, 1.5);
       }},
      {R"({"created_at":1e3})", [](const Site& s) { EXPECT_EQ(s.created_at, 1000); }},
      {R"({"unknown":{"deep":[1]},"Domain":"ignored","domain":"a.com"})",
       [](const Site& s) { EXPECT_EQ(s.domain, "a.com"); }},
      {R"({"id":null,"region":null,"list":null,"opt":null})",
       [](const Site& s) {
         // A null leaves the member at its default instead of failing, even for a plain string.
         EXPECT_EQ(s.id, "");
         EXPECT_FALSE(s.region);
         EXPECT_FALSE(s.list.is_set());
         EXPECT_FALSE(s.opt);
       }},
      {R"({"region":{"id":"3","name":"x"},"list":[],"opt":0})",
       [](const Site& s) {
         ASSERT_TRUE(s.region);
         EXPECT_EQ(s.region->id, "3");
         // An empty array sets the list, where null in the previous case did not.
         EXPECT_TRUE(s.list.is_set());
         EXPECT_TRUE(s.list.empty());
         EXPECT_EQ(s.opt, 0);
       }},
      {R"({"list":[{"name":"a"},{"name":"b"}]})",
       [](const Site& s) {
         ASSERT_EQ(s.list.size(), 2u);
         EXPECT_EQ(s.list[1].name, "b");
       }},
      {R"({"owner":"42"})", [](const Site& s) { EXPECT_EQ(s.owner, 42); }},
      {R"({"owner":42})", [](const Site& s) { EXPECT_EQ(s.owner, 42); }},
      {R"({"level":"kHigh"})", [](const Site& s) { EXPECT_EQ(s.level, Level::kHigh); }},
      {R"({"level":2})", [](const Site& s) { EXPECT_EQ(s.level, Level::kHigh); }},
      {R"({})", [](const Site& s) { EXPECT_EQ(ToJson(s), ToJson(Site{})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh Site per case keeps members decoded earlier from hiding a missing one.
    Site s;
    // An exception here ends the whole test, so the cases after it do not run.
    ASSERT_NO_THROW(FromJson(c.json, s));
    c.check(s);
  }
}

// Causes are matched as substrings, and nested failures stack their context: a bad id inside
// region reports field "region", then field "id". The limit case fails on range because 3000000000
// exceeds the int32_t maximum of 2147483647. created_at and createdAt name one member, so giving
// both is a duplicate.
TEST(JsonRead, RefusesWrongTypes) {
  struct Case {
    const char* json;
    const char* cause;  // part of the error text
  };
  const Case cases[] = {
      {R"({"id":123})", R"(field "id": expected string, got number)"},
      {R"({"domain":["a"]})", "expected string, got array"},
      {R"({"created_at":"abc"})", R"(field "created_at": invalid integer value: "abc")"},
      {R"({"created_at":" 1"})", "invalid integer"},
      {R"({"created_at":1.5})", "invalid integer"},
      {R"({"created_at":true})", "expected integer, got boolean"},
      {R"({"limit":3000000000})", "out of range"},
      {R"({"enable":"true"})", "expected boolean, got string"},
      {R"({"region":"x"})", R"(field "region": expected object, got string)"},
      {R"({"region":{"id":1}})", R"(field "region": field "id": expected string)"},
      {R"({"list":{}})", "expected array"},
      {R"({"list":[null]})", "null in a list"},
      {R"({"owner":true})", "expected identifier"},
      {R"({"owner":"1x"})", "invalid integer"},
      {R"({"level":"kMiddle"})", "invalid enum value"},
      {R"({"created_at":1,"createdAt":2})", "duplicate field"},
      {R"([1])", "expected object, got array"},
      {R"({"id":)", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      FromJson<Site>(c.json);
      // Reached only when decoding succeeds, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
  }
}

// A decode error is logged: it names the cause and quotes a large value only by a prefix and its length.
TEST(JsonRead, ErrorsQuoteLargeValuesShortly) {
  // 4 << 20 is 4194304 digits; the "x" appended below makes the value neither an integer nor a
  // level name and brings the length to the 4194305 expected in the message.
  const std::string big(4 << 20, '7');
  // One integer and one enum member, as both kinds of error quote the offending value.
  for (const std::string field : {"created_at", "level"}) {
    SCOPED_TRACE(field);
    try {
      FromJson<Site>("{\"" + field + "\":\"" + big + "x\"}");
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
      const std::string what = e.what();
      EXPECT_LT(what.size(), 200u);
      EXPECT_NE(what.find("(4194305 bytes)"), std::string::npos) << what;
    }
  }
}

TEST(JsonRead, OneOfMemberGivenDirectly) {
  auto r = FromJson<PageRule>(R"({"cache_level":3})");
  EXPECT_EQ(r.setting.which(), "cache_level");
  // get returns null for an alternative that is not chosen, so this must hold before the
  // dereference.
  ASSERT_NE(r.setting.get<"cache_level">(), nullptr);
  EXPECT_EQ(*r.setting.get<"cache_level">(), 3);

  // The camelCase form of an alternative's key works too, and the assignment replaces the earlier
  // choice, leaving cache_level null.
  r = FromJson<PageRule>(R"({"autoMinify":{"css":1}})");
  ASSERT_NE(r.setting.get<"auto_minify">(), nullptr);
  EXPECT_EQ(r.setting.get<"auto_minify">()->css, 1);
  EXPECT_EQ(r.setting.get<"cache_level">(), nullptr);

  // The reply's shape names an unknown member: nothing chosen.
  r = FromJson<PageRule>(R"({"setting":{"cache_level":3}})");
  EXPECT_FALSE(r.setting.has_value());

  // Two alternatives of one group in the same object are an error; neither wins by order.
  EXPECT_THROW(FromJson<PageRule>(R"({"cache_level":3,"always_https":1})"), DecodeError);

  auto p = FromJson<Plan>(R"({"free_detail":{"days":30},"limit_file_size":"9"})");
  ASSERT_NE(p.details.get<"free_detail">(), nullptr);
  EXPECT_EQ(p.details.get<"free_detail">()->days, 30);
  // Read from free_detail at the top level, written as FreeDetail inside Details; the quoted "9"
  // comes back as a number.
  EXPECT_EQ(ToJson(p), R"({"plan_id":"","Details":{"FreeDetail":{"days":30}},"limit_file_size":9})");
}

struct Weather {
  // Used both directly and as a list element, so the custom Codec is exercised at both depths.
  Celsius high;
  List<Celsius> hours;
};
BOOST_DESCRIBE_STRUCT(Weather, (), (high, hours))

TEST(JsonCodec, CustomTypes) {
  Weather w;
  w.high.degrees = 21;
  w.hours = {Celsius{-3}};
  EXPECT_EQ(ToJson(w), R"({"high":"21C","hours":["-3C"]})");
  auto back = FromJson<Weather>(R"({"high":"-4C","hours":["1C","2C"]})");
  EXPECT_EQ(back.high.degrees, -4);
  ASSERT_EQ(back.hours.size(), 2u);
  EXPECT_EQ(back.hours[1].degrees, 2);
  EXPECT_THROW(FromJson<Weather>(R"({"high":21})"), DecodeError);
}

TEST(JsonRead, KeywordMembers) {
  EXPECT_EQ(FromJson<EdgeDoc>(R"({"new":"4","isEnabled":true})").new_, 4);
  // The C++ spelling is an unknown key and is ignored, so the member keeps 0.
  EXPECT_EQ(FromJson<EdgeDoc>(R"({"new_":4})").new_, 0);
}

TEST(JsonRead, MapsRawAndBytes) {
  // The base64 here lacks its == padding and is still accepted; quoted integers work inside maps
  // and vectors as well.
  auto m = FromJson<Misc>(R"({"counts":{"a":"1","b":2},"doc":{"k":[true,null]},"blob":"aGkhPw","ports":[80,"443"]})");
  EXPECT_EQ(m.counts, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(m.doc.json, R"({"k":[true,null]})");
  EXPECT_EQ(m.blob.data, "hi!?");
  EXPECT_EQ(m.ports, (std::vector<int32_t>{80, 443}));
  // An asterisk is outside the base64 alphabet, so decoding fails instead of skipping it.
  EXPECT_THROW(FromJson<Misc>(R"({"blob":"a*b"})"), DecodeError);
  // A written document reads back equal.
  EXPECT_EQ(ToJson(FromJson<Misc>(ToJson(m))), ToJson(m));
}

}  // namespace
}  // namespace qv::jsonx
