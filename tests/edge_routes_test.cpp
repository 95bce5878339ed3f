// The assigned-domain and node-default routes over HTTP: the admin server with its filters
// (administrator token), the reply shapes, and the rows they leave. EdgeRoutesBinary runs the
// same road through the real binary; it is disabled until the service registers these routes.
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "internal/model/pobj/all.h"
#include "internal/module/testing/harness.h"
#include "internal/seed/seed.h"
#include "internal/seed/testing.h"
#include "internal/server/http/server.h"
#include "internal/server/middleware/access_list.h"
#include "internal/wire/http_origin.h"
#include "pkg/cache/cache.h"
#include "pkg/token/token.h"
#include "support/client.h"
#include "support/http.h"
#include "support/service.h"

namespace qv {
namespace {

namespace json = boost::json;

// Exercises seven admin routes over HTTP, first against an HTTPServer inside the test process on a
// temporary sqlite database, then against a separately started service process. Both ways share
// AdminClient, which turns replies into code/msg/data objects and carries the token LogIn stores,
// and the same two road functions, so one set of expectations covers both. The roads need freshly
// seeded data: they begin by expecting default values and an empty domain table, and they change
// what they read. The refusal checks walk kRoutes with requests that carry no token.
constexpr char kAdminPassword[] = "Edge-Admin-Pass1";

// The calls of a test against one admin listener.
class AdminClient {
 public:
  int port = 0;
  // While this is empty, requests go out without an Authorization header; LogIn fills it.
  std::string token;

  // The reply's envelope; a reply that is none fails the test with what came instead and reads
  // as {"code": -1, "msg": <what came>}.
  static json::object Envelope(const support::Reply& r) {
    const support::Envelope e = support::Read(r);
    // Refusals such as 6400 or 6401 must also arrive with HTTP status 200; any other status counts
    // as a broken reply, whatever its body says.
    if (r.status != 200 || e.code == -1) {
      // A non-fatal failure, because a function that returns a value cannot use ASSERT. The caller
      // gets an object without "data", which Ok reads as null.
      ADD_FAILURE() << "not an envelope: " << support::Outcome(r);
      return {{"code", -1}, {"msg", support::Outcome(r)}};
    }
    return {{"code", e.code}, {"msg", e.msg}, {"data", e.data}};
  }
  json::object Post(const std::string& path, const std::string& body) const {
    return Envelope(support::Post(port, path, body, "application/json", Bearer()));
  }
  // The string overload sends its text untouched, so a test can choose the exact JSON; this one
  // serializes an object first.
  json::object Post(const std::string& path, const json::object& body) const { return Post(path, json::serialize(body)); }
  json::object Get(const std::string& path_and_query) const { return Envelope(support::Get(port, path_and_query, Bearer())); }
  // Returns void so that ASSERT_TRUE can be used. That assertion leaves only this function, so
  // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void LogIn() {
    auto data = Ok(Envelope(support::Post(port, "/api/v1/login",
                                          json::serialize(json::object{{"name", "admin"}, {"password", kAdminPassword}}))));
    const auto* t = data.is_object() ? data.as_object().if_contains("token") : nullptr;
    ASSERT_TRUE(t && t->is_string()) << "no token in " << json::serialize(data);
    token = std::string(t->as_string());
  }
  // Joins code and message, as in "6400 非法的ID", so one comparison checks both and a mismatch
  // prints both.
  static std::string Outcome(const json::object& e) {
    return std::to_string(e.at("code").as_int64()) + " " + std::string(e.at("msg").as_string());
  }
  static json::value Ok(const json::object& e) {
    EXPECT_EQ(Outcome(e), "6200 success");
    return e.contains("data") ? e.at("data") : json::value();
  }
  // The data of a success that must be an object ({} after a failure that shows what came).
  static json::object OkObject(const json::object& e) {
    // After a failed check the caller still gets an object; at() on the empty one throws, which
    // ends the test as failed, not with a crash.
    const json::value d = Ok(e);
    if (d.is_object()) return d.as_object();
    ADD_FAILURE() << "data is not an object: " << json::serialize(e).substr(0, 200);
    return {};
  }

 private:
  support::Headers Bearer() const {
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }
};

// The road every test takes, against whichever listener the fixture started.
void NodeDefaultRoad(const AdminClient& c) {
  auto d = AdminClient::OkObject(c.Get("/api/v1/node_default"));
  // The exact size makes an added field fail too, not just a missing one.
  ASSERT_EQ(d.size(), 5u) << json::serialize(d);
  EXPECT_EQ(d.at("memory_usage"), json::value(50));
  EXPECT_EQ(d.at("disk_path"), json::value("/home/cache"));
  EXPECT_EQ(d.at("disk_usage"), json::value(50));
  EXPECT_TRUE(d.at("created_at").is_int64());
  EXPECT_TRUE(d.at("updated_at").is_int64());

  // The bodies probe the edges: memory 101 is refused and 100 accepted, disk 0 is refused and 1
  // accepted, and a missing memory_usage is answered like one out of range. The accepted body
  // stays last because the read that follows expects its values.
  struct Case {
    std::string body;
    const char* outcome;
  } cases[] = {
      {R"({"memory_usage":101,"disk_usage":50,"disk_path":"/c"})", "6400 内存使用率不正确"},
      {R"({"disk_usage":50,"disk_path":"/c"})", "6400 内存使用率不正确"},
      {R"({"memory_usage":50,"disk_usage":0,"disk_path":"/c"})", "6400 磁盘使用率不正确"},
      {R"({"memory_usage":50,"disk_usage":50})", "6400 参数不能为空"},
      {R"({"memoryUsage":100,"diskUsage":"1","diskPath":"/data/cache"})", "6200 success"},
  };
  for (const auto& k : cases) EXPECT_EQ(AdminClient::Outcome(c.Post("/api/v1/node_default/update", k.body)), k.outcome) << k.body;
  d = AdminClient::OkObject(c.Get("/api/v1/node_default"));
  EXPECT_EQ(d.at("memory_usage"), json::value(100));
  // The update sent "1" as a string under a camelCase key; it must come back as the number 1.
  EXPECT_EQ(d.at("disk_usage"), json::value(1));
  EXPECT_EQ(d.at("disk_path"), json::value("/data/cache"));
}

void AssignedDomainRoad(const AdminClient& c) {
  // Blanks are dropped inside the name as well as around it: " exa mple.com " is stored as
  // "example.com", which the duplicate check and the read below rely on.
  auto created = AdminClient::OkObject(c.Post("/api/v1/assigned_domain/create", {{"assigned_domain", " exa mple.com "}}));
  // Ids travel as JSON strings. At 19 digits they exceed 2^53, beyond which a double no longer
  // holds every integer exactly.
  const std::string id(created.at("id").as_string());
  EXPECT_EQ(id.size(), 19u);
  // Also shows that the camelCase key is accepted: the name has to be read before it can be found
  // a duplicate.
  EXPECT_EQ(AdminClient::Outcome(c.Post("/api/v1/assigned_domain/create", {{"assignedDomain", "example.com"}})),
            "6400 域名已存在");
  EXPECT_EQ(AdminClient::Outcome(c.Post("/api/v1/assigned_domain/create", {{"assigned_domain", "abcdefghijklmnopq.com"}})),
            "6400 域名格式不正确");

  auto got = AdminClient::OkObject(c.Get("/api/v1/assigned_domain?id=" + id));
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got.at("id"), json::value(id));
  EXPECT_EQ(got.at("assigned_domain"), json::value("example.com"));
  // An id that is not a number and an absent one get the same answer, while 123 below parses but
  // matches no row and gets another.
  for (const char* q : {"?id=abc", ""})
    EXPECT_EQ(AdminClient::Outcome(c.Get(std::string("/api/v1/assigned_domain") + q)), "6400 ID不能为空") << q;
  EXPECT_EQ(AdminClient::Outcome(c.Get("/api/v1/assigned_domain?id=123")), "6400 非法的ID");

  auto list = AdminClient::OkObject(c.Get("/api/v1/assigned_domain/query?limit=10&sort=domain"));
  EXPECT_EQ(list.at("total"), json::value(1));
  const auto& row = list.at("list").as_array().at(0).as_object();
  EXPECT_EQ(row.size(), 8u);
  EXPECT_EQ(row.at("id"), json::value(id));
  // The two empty relations differ in the reply: site is null, user is an empty array.
  EXPECT_TRUE(row.at("site").is_null());
  EXPECT_EQ(row.at("user"), json::array());
  EXPECT_EQ(row.at("count_user"), json::value(0));
  EXPECT_EQ(row.at("count_site"), json::value(0));
  // An offset past the last row gives a null list, not an empty array, while total still counts
  // the one row.
  auto past = AdminClient::OkObject(c.Get("/api/v1/assigned_domain/query?offset=5&limit=10"));
  EXPECT_TRUE(past.at("list").is_null());
  EXPECT_EQ(past.at("total"), json::value(1));
  EXPECT_EQ(AdminClient::Outcome(c.Get("/api/v1/assigned_domain/query?limit=600")), "6400 超出最大限制");
  EXPECT_EQ(AdminClient::Outcome(c.Get("/api/v1/assigned_domain/query?sort=name")), "6400 非法的排序字段");

  // Success carries an empty object as data; null would fail this comparison.
  EXPECT_EQ(AdminClient::Ok(c.Post("/api/v1/assigned_domain/update", {{"id", id}, {"assigned_domain", "renamed.com"}})),
            json::object());
  EXPECT_EQ(AdminClient::OkObject(c.Get("/api/v1/assigned_domain?id=" + id))["assigned_domain"], json::value("renamed.com"));
  EXPECT_EQ(AdminClient::Ok(c.Post("/api/v1/assigned_domain/delete", {{"id", id}})), json::object());
  // The first delete hid the row, so a repeat finds nothing and is answered 6404.
  EXPECT_EQ(AdminClient::Outcome(c.Post("/api/v1/assigned_domain/delete", {{"id", id}})), "6404 未查询到数据");
}

// Each entry is method, path and operation name, in the order the structured bindings unpack them.
const std::vector<std::array<const char*, 3>> kRoutes = {
    {"POST", "/api/v1/assigned_domain/create", "/api.admin.assigned_domain.v1.AssignedDomainService/CreateAssignedDomain"},
    {"POST", "/api/v1/assigned_domain/update", "/api.admin.assigned_domain.v1.AssignedDomainService/UpdateAssignedDomain"},
    {"POST", "/api/v1/assigned_domain/delete", "/api.admin.assigned_domain.v1.AssignedDomainService/DeleteAssignedDomain"},
    {"GET", "/api/v1/assigned_domain", "/api.admin.assigned_domain.v1.AssignedDomainService/GetAssignedDomain"},
    {"GET", "/api/v1/assigned_domain/query", "/api.admin.assigned_domain.v1.AssignedDomainService/ListAssignedDomain"},
    {"GET", "/api/v1/node_default", "/api.admin.node_default.v1.NodeDefaultService/GetNodeDefault"},
    {"POST", "/api/v1/node_default/update", "/api.admin.node_default.v1.NodeDefaultService/UpdateNodeDefault"},
};

class EdgeRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // These three calls set process-wide state, not fixture members, so every test sets it anew
    // before its server starts.
    cache::InitCache();
    token::SetSigningKey("edge-routes-test-key");
    server::middleware::AccessList::Set({});
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();
    data::SeedOptions seed;
    // Must be the password LogIn posts, or no test gets a token.
    seed.initial_admin_password = kAdminPassword;
    data::Seed(*data_, seed);

    // The accounts and edge modules register the admin routes served here.
    wire::InstallHttpOriginResolver();
    modules_ = std::make_unique<module::testing::Harness>(*data_, clock_, std::vector<std::string>{"edge"},
                                                          module::testing::TestConfig(kAdminPassword));
    admin_ = modules_->admin.get();

    server::http::ServerOptions opts;
    // Port 0 lets the kernel pick a free port, so the real number is known only after Open and is
    // read back through Port().
    opts.listener.addr = "127.0.0.1:0";
    // The service's configured deadline, not the 1 s default: the log-in hashes at the service's
    // cost, which a loaded machine may not finish in 1 s.
    opts.listener.timeout = std::chrono::seconds(5);
    server_ = std::make_unique<server::http::HTTPServer>(*admin_, opts);
    server_->Open();
    client_.port = server_->Port();
    // Start gets its own thread, leaving the test free to send requests; TearDown stops the server
    // and then joins.
    thread_ = std::thread([this] { server_->Start(Context::Background()); });
  }
  void TearDown() override {
    // Stop has to precede join, which would otherwise wait for a server still running. A thread
    // left unjoined would terminate the process when destroyed.
    server_->Stop(Context::Background().WithTimeout(std::chrono::seconds(5)));
    thread_.join();
  }

  // Members are destroyed in reverse order, so the server goes before the modules whose handlers
  // it serves, and those before the data and the database. Keep this order when adding members.
  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  FakeClock clock_{SystemClock().NowUnixMilli()};
  std::unique_ptr<module::testing::Harness> modules_;
  // Borrowed from modules_, which owns the handlers.
  const server::http::Handlers* admin_ = nullptr;
  std::unique_ptr<server::http::HTTPServer> server_;
  std::thread thread_;
  AdminClient client_;
};

TEST_F(EdgeRoutes, SevenRoutesWithTheirOperationNamesAllNeedAnAdministrator) {
  for (const auto& [method, path, operation] : kRoutes) {
    const auto* r = admin_->Find(method, path);
    ASSERT_NE(r, nullptr) << path;
    EXPECT_EQ(r->operation, operation);
    // Send gets no headers here, so the call is anonymous; POST routes get an empty object as
    // body.
    auto reply = support::Send(client_.port, method, path, std::string(method) == "GET" ? "" : "{}");
    EXPECT_EQ(AdminClient::Envelope(reply).at("code").as_int64(), 6401) << path;
  }
}

TEST_F(EdgeRoutes, NodeDefaults) {
  ASSERT_NO_FATAL_FAILURE(client_.LogIn());
  NodeDefaultRoad(client_);
  // Ratio is not among the five fields of the reply, so it is read from the row; the update must
  // leave it at 1.
  auto row = data_->DB(Context::Background()).First<pobj::NodeDefault>();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Ratio, 1);
}

TEST_F(EdgeRoutes, AssignedDomains) {
  ASSERT_NO_FATAL_FAILURE(client_.LogIn());
  AssignedDomainRoad(client_);
  auto db = data_->DB(Context::Background());
  // The plain count skips deleted rows and Unscoped includes them. Exactly one remains, so the
  // delete was soft and the refused creates stored nothing.
  EXPECT_EQ(db.Count<pobj::AssignedDomain>(), 0);
  EXPECT_EQ(db.Unscoped().Count<pobj::AssignedDomain>(), 1);
}

// The real binary: enable once the service builds and registers these routes.
TEST(EdgeRoutesBinary, SevenRoutesOfTheService) {
  auto ports = support::FreePorts(2);
  support::Service svc(support::BaseConfig({.admin_port = ports[0], .user_port = ports[1]}));
  // The service takes the administrator's password from its environment; it has to match the one
  // LogIn sends.
  svc.Start({"-conf", "configs/config.yaml"}, {{"QUORVEL_ADMIN_PASSWORD", std::string(kAdminPassword)}});
  // Waits until the service reports that it is running, since requests sent earlier could find no
  // listener.
  ASSERT_TRUE(svc.WaitForLog("msg=service running")) << svc.Output();
  AdminClient c;
  c.port = ports[0];
  for (const auto& [method, path, operation] : kRoutes) {
    auto reply = support::Send(c.port, method, path, std::string(method) == "GET" ? "" : "{}");
    EXPECT_EQ(AdminClient::Envelope(reply).at("code").as_int64(), 6401) << path;
  }
  ASSERT_NO_FATAL_FAILURE(c.LogIn());
  NodeDefaultRoad(c);
  AssignedDomainRoad(c);
  // SIGTERM must lead to an orderly exit with status 0; on a mismatch the service's output is
  // printed.
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.WaitExit(), 0) << svc.Output();
}

}  // namespace
}  // namespace qv
