/*
 * Checks the form decoder from raw query text to typed members, and the multipart splitter on its
 * own. The decoding tests run tables of queries through DecodeQuery into a fresh Query, whose
 * members cover the kinds of target the binder distinguishes: scalars, list, nested message, map,
 * optional and one-of. One table checks the bound values, another the start of each error text,
 * and a further test bounds the length of errors caused by huge input.
 */
#include "pkg/jsonx/form.h"

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace qv::jsonx {
namespace {

struct Inner {
  std::string name;
  int64_t size = 0;
};
// Binding finds members through this description; a member left out of it would count as an
// unknown key and be ignored.
BOOST_DESCRIBE_STRUCT(Inner, (), (name, size))

struct Query {
  int32_t offset = 0;
  int32_t limit = 0;
  std::string keyword;
  std::string user_group_id;
  int64_t created_from = 0;
  bool enable = false;
  double ratio = 0;
  List<int64_t> ids;
  Msg<Inner> inner;
  std::map<std::string, std::string> labels;
  std::optional<int64_t> opt;
  // Both alternatives are addressed by their own names at the top level of the query; "setting"
  // appears only in the error text.
  OneOf<Alt<"cache_level", int64_t>, Alt<"always_https", int64_t>> setting;
};
BOOST_DESCRIBE_STRUCT(Query, (),
                      (offset, limit, keyword, user_group_id, created_from, enable, ratio, ids, inner, labels, opt, setting))

TEST(FormDecode, Binds) {
  struct Case {
    const char* query;
    std::function<void(const Query&)> check;
  };
  // Names match exactly in snake_case or lowerCamel, which is why "Offset" below leaves offset at
  // 0.
  const Case cases[] = {
      {"offset=10&limit=-2&keyword=a.com", [](const Query& q) {
         EXPECT_EQ(q.offset, 10);
         EXPECT_EQ(q.limit, -2);
         EXPECT_EQ(q.keyword, "a.com");
       }},
      {"offset[]=3", [](const Query& q) { EXPECT_EQ(q.offset, 3); }},
      {"user_group_id=12", [](const Query& q) { EXPECT_EQ(q.user_group_id, "12"); }},
      {"userGroupId=12&createdFrom=%2B5", [](const Query& q) {
         EXPECT_EQ(q.user_group_id, "12");
         // %2B decodes to "+", and ParseInt accepts one leading plus sign.
         EXPECT_EQ(q.created_from, 5);
       }},
      {"a=1&Offset=9&inner.nothing=1", [](const Query& q) { EXPECT_EQ(q.offset, 0); }},
      {"keyword=", [](const Query& q) { EXPECT_EQ(q.keyword, ""); }},
      {"keyword=a+b%20c%26d", [](const Query& q) { EXPECT_EQ(q.keyword, "a b c&d"); }},
      {"keyword=%zz&offset=1", [](const Query& q) {
         // Only the pair with the bad escape is lost; the one after it still binds.
         EXPECT_EQ(q.keyword, "");
         EXPECT_EQ(q.offset, 1);
       }},
      {"enable=t&ratio=2.5&opt=0", [](const Query& q) {
         EXPECT_TRUE(q.enable);
         EXPECT_EQ(q.ratio, 2.5);
         // An unset optional would not equal 0, so this also shows that a zero value sets the
         // member.
         EXPECT_EQ(q.opt, 0);
       }},
      {"ids=1&ids=2&ids[]=3", [](const Query& q) {
         // "ids" arrives with {1, 2} and "ids[]" as a later entry with {3}; each appends to the
         // list rather than replacing it.
         EXPECT_EQ(q.ids.items(), (std::vector<int64_t>{1, 2, 3}));
       }},
      {"inner.name=x&inner.size=4", [](const Query& q) {
         // The first key creates the nested message and the second must reuse it, or name would be
         // lost.
         ASSERT_TRUE(q.inner);
         EXPECT_EQ(q.inner->name, "x");
         EXPECT_EQ(q.inner->size, 4);
       }},
      {"labels.env=prod&labels.env=test", [](const Query& q) {
         // A map entry takes the last value of a repeated key, unlike a scalar member, which
         // refuses the repetition.
         EXPECT_EQ(q.labels, (std::map<std::string, std::string>{{"env", "test"}}));
       }},
      {"cacheLevel=2", [](const Query& q) {
         ASSERT_NE(q.setting.get<"cache_level">(), nullptr);
         EXPECT_EQ(*q.setting.get<"cache_level">(), 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Query q;
    ASSERT_NO_THROW(DecodeQuery(c.query, q));
    c.check(q);
  }
}

TEST(FormDecode, ErrorsQuoteLargeValuesShortly) {
  // One MiB of text. The first query fails in the integer parser, the second on the number of
  // values, so both ways of quoting input are covered.
  const std::string big(1 << 20, 'z');
  for (const auto& query : {"offset=" + big, "offset=1&offset=" + big}) {
    Query q;
    try {
      DecodeQuery(query, q);
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
      // The failure output is cut too, so a regression does not print the whole value.
      EXPECT_LT(std::string(e.what()).size(), 300u) << std::string(e.what()).substr(0, 300);
    }
  }
}

TEST(FormDecode, Refuses) {
  struct Case {
    const char* query;
    const char* error;
  };
  // 3000000000 is a valid number but exceeds the int32_t maximum of 2147483647; "inner=1" names a
  // message without naming a member in it.
  const Case cases[] = {
      {"offset=1&offset=2", R"(too many values for field "offset": 1, 2)"},
      {"offset=abc", R"(parsing field "offset": invalid integer "abc")"},
      {"limit=", R"(parsing field "limit")"},
      {"limit=3000000000", R"(parsing field "limit")"},
      {"enable=yes", R"(parsing field "enable")"},
      {"ids=1&ids=x", R"(parsing list "ids")"},
      {"keyword.x=1", R"(invalid path: "keyword" is not a message)"},
      {"cache_level=1&always_https=1", R"(field already set for oneof "setting")"},
      {"inner=1", R"(parsing field "inner")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Query q;
    try {
      DecodeQuery(c.query, q);
      ADD_FAILURE() << "decoded";
    } catch (const DecodeError& e) {
      // rfind at position 0 is a prefix test, so a case may leave out the cause that follows the
      // field name.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST(Multipart, SplitsParts) {
  // The second part's data holds "\r\n--X\r\n", which starts like the delimiter "--XyZ" but must
  // stay in the data.
  const std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"offset\"\r\n\r\n"
      "-1\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.tar.gz\"\r\n"
      "Content-Type: application/gzip\r\n\r\n"
      "bin\r\n--X\r\ndata\r\n"
      "--XyZ--\r\n";
  auto parts = ParseMultipart(body, "XyZ");
  // The indexing below needs both parts, so a wrong count has to stop the test here.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "offset");
  EXPECT_EQ(parts[0].data, "-1");
  EXPECT_EQ(parts[1].filename, "a.tar.gz");
  EXPECT_EQ(parts[1].content_type, "application/gzip");
  EXPECT_EQ(parts[1].data, "bin\r\n--X\r\ndata");

  // The headers are complete, but no delimiter follows the value, so the part is refused rather
  // than returned cut short.
  EXPECT_THROW(ParseMultipart("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue", "XyZ"), DecodeError);
  EXPECT_THROW(ParseMultipart("no boundary here", "XyZ"), DecodeError);
  EXPECT_EQ(MediaTypeParam("multipart/form-data; boundary=\"a b\"", "boundary"), "a b");
  EXPECT_EQ(MediaTypeParam("multipart/form-data;Boundary=abc;x=1", "boundary"), "abc");
  EXPECT_EQ(MediaTypeParam("application/json", "boundary"), "");
}

}  // namespace
}  // namespace qv::jsonx
