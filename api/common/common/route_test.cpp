/*
 * Runs routes without a server: a hand-built request goes through decode into a std::any, and
 * invoke hands that to a small service and returns its reply as JSON. The service records what it
 * was given, which lets the tests inspect the bound message. Decode has to come first, since
 * invoke casts the std::any back to the route's request type. The last test builds its routes
 * through RouteTable and checks prefix, guards and secret as well.
 */
#include "api/common/common/route.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv::api::common {
namespace {

struct CreateSiteRequest {
  std::string domain;
  int64_t plan_type = 0;
  std::string plan_id;
  int64_t bandwidth_cap = 0;
};
// Binding goes by these described names and also takes their lowerCamel form: plan_id and planId
// fill the same field.
BOOST_DESCRIBE_STRUCT(CreateSiteRequest, (), (domain, plan_type, plan_id, bandwidth_cap))

struct CreateSiteResponse {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(CreateSiteResponse, (), (id))

struct QuerySiteRequest {
  int32_t offset = 0;
  int32_t limit = 0;
  std::string keyword;
  std::string user_group_id;
};
BOOST_DESCRIBE_STRUCT(QuerySiteRequest, (), (offset, limit, keyword, user_group_id))

struct QuerySiteResponse {
  jsonx::List<CreateSiteResponse> list;
  int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(QuerySiteResponse, (), (list, total))

class SiteService {
 public:
  // Keeps a copy of each request so that tests can look at the bound values after invoke.
  CreateSiteResponse CreateSite(const Context&, const CreateSiteRequest& req) {
    created.push_back(req);
    return {"42"};
  }
  QuerySiteResponse QuerySite(const Context&, const QuerySiteRequest& req) const {
    QuerySiteResponse r;
    // Echoing limit as total shows in the reply that the query value reached the service; list is
    // left unset on purpose.
    r.total = req.limit;
    return r;
  }
  jsonx::Empty DeleteSite(const Context&, const CreateSiteResponse&) { throw Error(404, "NotFound", "站点不存在"); }

  std::vector<CreateSiteRequest> created;
};

// An empty content_type leaves the header out altogether, which is how the missing header case is
// made.
HttpRequest Post(std::string content_type, std::string body, std::string query = "") {
  HttpRequest r;
  r.method = "POST";
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  r.query = std::move(query);
  return r;
}

// The CODEC error a binding throws, with its message.
std::string BindFailure(const BoundRoute& route, const HttpRequest& req) {
  // Only an Error is caught, so any other exception fails the test by itself. A decode that
  // succeeds falls through to ADD_FAILURE, and the empty text returned then fails most comparisons
  // too.
  try {
    route.decode(req);
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 400);
    EXPECT_EQ(e.reason(), "CODEC");
    return e.message();
  }
  ADD_FAILURE() << "bound";
  return {};
}

class RouteTest : public ::testing::Test {
 protected:
  // The routes below keep a pointer to this object; declared first, it is destroyed after them.
  SiteService svc;
  BoundRoute create = Route<CreateSiteRequest, CreateSiteResponse>(
      "POST", "/api/v1/site/create", "/api.user.site.v1.SiteService/CreateSite", &SiteService::CreateSite, &svc);
  // QuerySite is a const method, so this goes through the Route overload for a const service.
  BoundRoute query = Route<QuerySiteRequest, QuerySiteResponse>(
      "GET", "/api/v1/site/query", "/api.user.site.v1.SiteService/QuerySite", &SiteService::QuerySite,
      static_cast<const SiteService*>(&svc));

  // Sends the request through decode and invoke, then returns the newest record. The list grows
  // over several calls in one test, hence back(). EXPECT_FALSE doesn't stop the function, so the
  // empty case is handled again to keep back() off an empty vector.
  CreateSiteRequest BoundCreate(const HttpRequest& req) {
    std::any a = create.decode(req);
    create.invoke(Context::Background(), a);
    EXPECT_FALSE(svc.created.empty());
    return svc.created.empty() ? CreateSiteRequest{} : svc.created.back();
  }
};

TEST_F(RouteTest, PostDecodesBodyAndInvokes) {
  EXPECT_EQ(create.method, "POST");
  EXPECT_EQ(create.path, "/api/v1/site/create");
  EXPECT_EQ(create.operation, "/api.user.site.v1.SiteService/CreateSite");
  // One body mixes both spellings, gives an integer as the string "2" and adds an unknown key x,
  // which is ignored.
  std::any a = create.decode(Post("application/json", R"({"domain":"a.com","planId":"7","plan_type":"2","x":1})"));
  EXPECT_EQ(create.invoke(Context::Background(), a), R"({"id":"42"})");
  ASSERT_EQ(svc.created.size(), 1u);
  EXPECT_EQ(svc.created[0].domain, "a.com");
  EXPECT_EQ(svc.created[0].plan_id, "7");
  EXPECT_EQ(svc.created[0].plan_type, 2);
}

TEST_F(RouteTest, PostBodyForms) {
  // An empty JSON body binds every field at zero.
  auto r = BoundCreate(Post("application/json", ""));
  EXPECT_EQ(r.domain, "");
  // The query is not read by a POST.
  r = BoundCreate(Post("application/json", R"({"domain":"b.com"})", "domain=c.com&plan_type=1"));
  EXPECT_EQ(r.domain, "b.com");
  EXPECT_EQ(r.plan_type, 0);
  // "-" survives the form-data codec, in a JSON body as in a multipart one.
  r = BoundCreate(Post("multipart/form-data", R"({"domain":"a-b.com","bandwidth_cap":-1})"));
  EXPECT_EQ(r.domain, "a-b.com");
  EXPECT_EQ(r.bandwidth_cap, -1);
  // The boundary itself starts with dashes: "--b1" makes the delimiter "----b1" and the closing
  // line "----b1--".
  r = BoundCreate(Post("multipart/form-data; boundary=--b1",
                       "----b1\r\nContent-Disposition: form-data; name=\"domain\"\r\n\r\nx-y.com\r\n"
                       "----b1\r\nContent-Disposition: form-data; name=\"bandwidthCap\"\r\n\r\n-1\r\n"
                       "----b1\r\nContent-Disposition: form-data; name=\"plan_id\"; filename=\"f\"\r\n\r\n9\r\n"
                       "----b1--\r\n"));
  EXPECT_EQ(r.domain, "x-y.com");
  EXPECT_EQ(r.bandwidth_cap, -1);
  EXPECT_EQ(r.plan_id, "");  // file parts are no fields
  r = BoundCreate(Post("application/x-www-form-urlencoded", "domain=d-e.com&plan_type=-1&planId=3"));
  EXPECT_EQ(r.domain, "d-e.com");
  EXPECT_EQ(r.plan_type, -1);
  EXPECT_EQ(r.plan_id, "3");
}

TEST_F(RouteTest, PostBindingFailures) {
  // Even an empty body fails without a Content-Type; the message ends after the colon because
  // there is no value to show.
  EXPECT_EQ(BindFailure(create, Post("", "")), "unregister Content-Type: ");
  EXPECT_EQ(BindFailure(create, Post("", R"({"domain":"a.com"})")), "unregister Content-Type: ");
  EXPECT_EQ(BindFailure(create, Post("application/xml", "<a/>")), "unregister Content-Type: application/xml");
  // The leniency is one way: an integer field takes a string, but a string field refuses a number.
  EXPECT_EQ(BindFailure(create, Post("application/json", R"({"plan_id":7})")),
            R"(body unmarshal field "plan_id": expected string, got number)");
  EXPECT_EQ(BindFailure(create, Post("application/json", "{")).rfind("body unmarshal invalid JSON", 0), 0u);
  // A single blank is not an empty body, so it goes to the JSON parser and fails, where "" would
  // bind zeros.
  EXPECT_EQ(BindFailure(create, Post("application/json", " ")).rfind("body unmarshal ", 0), 0u);
  EXPECT_EQ(BindFailure(create, Post("application/x-www-form-urlencoded", "plan_type=x")),
            R"(body unmarshal parsing field "plan_type": invalid integer "x")");
  // The delimiter "--zz" occurs in the body, so the multipart parser gets it and its error is
  // reported rather than a JSON one.
  EXPECT_EQ(BindFailure(create, Post("multipart/form-data; boundary=zz", "--zz\r\nbroken")).rfind("body unmarshal multipart", 0),
            0u);
  // Decoding alone never calls the service.
  EXPECT_TRUE(svc.created.empty());
}

TEST_F(RouteTest, GetDecodesQueryOnly) {
  HttpRequest req;
  req.method = "GET";
  // "Offset" matches neither spelling of offset, so that field stays 0; an empty keyword is fine
  // for a string, and the unknown a is dropped. The limit of 99 in the body must not show up.
  req.query = "limit=5&userGroupId=9&keyword=&Offset=3&a=1";
  req.body = R"({"limit":99})";
  std::any a = query.decode(req);
  // This reference points into a, so it is valid only while a keeps its value.
  const auto& q = std::any_cast<const QuerySiteRequest&>(a);
  EXPECT_EQ(q.limit, 5);
  EXPECT_EQ(q.offset, 0);
  EXPECT_EQ(q.user_group_id, "9");
  // A reply list the service left unset is null.
  EXPECT_EQ(query.invoke(Context::Background(), a), R"({"list":null,"total":5})");

  req.query = "offset=abc";
  EXPECT_EQ(BindFailure(query, req), R"(parsing field "offset": invalid integer "abc")");
  // An empty value is an error for an integer, though the same form was accepted for the string
  // keyword above.
  req.query = "limit=";
  EXPECT_EQ(BindFailure(query, req).rfind(R"(parsing field "limit")", 0), 0u);
  // A repeated key is refused for a single-valued field; neither the first nor the last value
  // wins.
  req.query = "limit=1&limit=2";
  EXPECT_EQ(BindFailure(query, req), R"(too many values for field "limit": 1, 2)");
}

TEST_F(RouteTest, ServiceErrorsPassThrough) {
  auto del = Route<CreateSiteResponse, jsonx::Empty>("POST", "/api/v1/site/delete",
                                                     "/api.user.site.v1.SiteService/DeleteSite",
                                                     &SiteService::DeleteSite, &svc);
  std::any a = del.decode(Post("application/json", R"({"id":"1"})"));
  // The service's error must leave invoke with its own kind, reason and message, not rewrapped as
  // a CODEC error.
  try {
    del.invoke(Context::Background(), a);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e, Error(404, "NotFound", "站点不存在"));
  }
  // Any callable will do in place of a service method; with Req and Rep spelled out, the lambda
  // converts to the std::function parameter.
  auto fn = Route<CreateSiteResponse, jsonx::Empty>(
      "POST", "/p", "/op", [](const Context&, const CreateSiteResponse&) { return jsonx::Empty{}; });
  a = fn.decode(Post("application/json", ""));
  EXPECT_EQ(fn.invoke(Context::Background(), a), "{}");
}

struct AtsRequest {
  std::string id;
  std::string secret;
};
BOOST_DESCRIBE_STRUCT(AtsRequest, (), (id, secret))

class AtsService : public SiteService {
 public:
  CreateSiteResponse GetSiteById(const Context&, const AtsRequest& req) { return {req.id}; }
};

TEST(RouteTable, EntriesCarryPrefixAndGuards) {
  using S = AtsService;
  AtsService svc;
  // The table and the routes it yields refer to svc without owning it, so svc has to outlive them.
  RouteTable<S> t("/api.admin.site.v1.SiteService/", svc);
  // CreateSite belongs to the base class, so its pointer has type SiteService, not AtsService; the
  // table accepts methods of any base of its service.
  t.Post("/api/v1/site/create", "CreateSite", &S::CreateSite);
  // Guards not named keep their defaults, so this route still asks for a listener token and the
  // access list.
  t.Get("/api/v1/site/query", "QuerySite", &S::QuerySite, {.body_limit = 10, .blocking = true});
  t.Get("/api/v1/site/ats", "GetSiteById", &S::GetSiteById,
        {.token = Token::kNone, .access_list = false, .node_secret = true});
  // Routes can be called only on an rvalue and moves the entries out, so t is not used after this.
  auto routes = std::move(t).Routes();
  // A fatal check, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(routes.size(), 3u);

  EXPECT_EQ(routes[0].method, "POST");
  EXPECT_EQ(routes[0].operation, "/api.admin.site.v1.SiteService/CreateSite");
  EXPECT_EQ(routes[0].guards.token, Token::kListener);
  EXPECT_TRUE(routes[0].guards.access_list);
  // The secret function is left empty unless node_secret is set, so it must be tested before it is
  // called.
  EXPECT_FALSE(routes[0].guards.node_secret || routes[0].guards.blocking || routes[0].secret);
  std::any a = routes[0].decode(Post("application/json", R"({"domain":"a.com"})"));
  EXPECT_EQ(routes[0].invoke(Context::Background(), a), R"({"id":"42"})");
  ASSERT_EQ(svc.created.size(), 1u);  // the table's service object was called

  EXPECT_EQ(routes[1].method, "GET");
  EXPECT_EQ(routes[1].guards.body_limit, 10u);
  EXPECT_TRUE(routes[1].guards.blocking);

  // A node-facing entry reads the request's secret for its guard.
  HttpRequest get;
  get.method = "GET";
  get.query = "id=7&secret=s3";
  a = routes[2].decode(get);
  ASSERT_TRUE(routes[2].secret);
  // The view returned points into the decoded request held by a, so a must stay alive and
  // unchanged while it is used.
  EXPECT_EQ(routes[2].secret(a), "s3");
  EXPECT_EQ(routes[2].invoke(Context::Background(), a), R"({"id":"7"})");

  // A secret guard on a request without one is a mistake of the table, found at registration.
  RouteTable<S> wrong("/p/", svc);
  // The request type has no secret member, yet the call compiles; the throw comes at run time,
  // before the route is added.
  EXPECT_THROW(wrong.Post("/api/v1/site/create", "CreateSite", &S::CreateSite, {.node_secret = true}),
               std::logic_error);
}

}  // namespace
}  // namespace qv::api::common
