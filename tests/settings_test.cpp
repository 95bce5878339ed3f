// The admin settings API of the running service: every document's checks, secrets, the access
// list, reply shapes and the configuration checklist.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "common/snowflake/snowflake.h"
#include "internal/model/pobj/plan.h"
#include "internal/model/pobj/system.h"
#include "support/app.h"

namespace qv {
namespace {

namespace json = boost::json;
using support::ExpectOutcome;
using support::Ok;

// Runs the admin settings endpoints over HTTP against a service that is started anew for each
// test, since the test framework builds a new fixture every time. Update sends one document as a
// key and a JSON text, Read fetches the settings, and Document unwraps a successful reply down to
// the section for one key. What one step stores stays for the later steps of the same test, so the
// order of calls inside a test matters. Where a reply cannot prove the point, the tests look at or
// write the database directly.
class SettingsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp before a session is requested, and the framework then
    // skips the test body.
    ASSERT_TRUE(app_.Start());
    admin_ = app_.AdminSession();
  }

  support::Reply Update(const std::string& key, const std::string& value) {
    // The value goes out as a string that itself holds JSON, so the document is encoded twice.
    // Sending an object instead needs PostRaw.
    return admin_.Post("/api/v1/system/update", {{"key", key}, {"value", value}});
  }
  support::Reply Read(const std::string& key) { return admin_.Get("/api/v1/system?key=" + key); }
  json::value Document(const std::string& key) { return Ok(Read(key)).at(key); }

  support::App app_;
  support::Client admin_;
};

// Several rows work in pairs. The same recharge_srv text with exchange 2 is refused before a
// currency is stored and accepted afterwards. The key with spaces around it stores the currency,
// which the next row proves by getting 6500. Port ranges include both ends: 2000-3000 and
// 3000-4000 share port 3000 and conflict, while starting the second at 3001 passes.
TEST_F(SettingsApi, EveryDocumentCheck) {
  // A fragment without braces; each row that uses it adds them along with its own exchange fields.
  const std::string wallet = R"("wallet_url":"https://wallet.example.com","app_id":"app","secret_key":"s")";
  // In order: the answers depend on what earlier rows stored.
  const struct {
    const char* key;
    std::string value;
    int64_t code;
    const char* want;
  } cases[] = {
      {"recharge_srv", "{" + wallet + R"(,"exchange":2})", 6400, "请先配置计价货币"},
      {"currency", R"({"coin":3})", 6400, "非法的计价货币类型"},
      {" currency ", R"({"coin":1})", 6200, "success"},
      {"currency", R"({"coin":1})", 6500, "计价货币不支持修改"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":1,"exchange_fixed_json":"{\"USDT\":\"0\"}"})", 6400, "汇率不能小于等于0"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":1,"exchange_fixed_json":"{\"DOGE\":\"1\"}"})", 6400, "非法的兑换比例币种"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":3})", 6400, "非法的兑换比例"},
      {"recharge_srv", R"({"wallet_url":"ftp:/x","app_id":"app","secret_key":"s","exchange":2})", 6400, "非法的接口地址"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":2})", 6200, "success"},
      {"recharge_srv", R"({"wallet_url":"https://wallet.example.com","app_id":"other","exchange":2})", 6500, "AppID不支持修改"},
      {"recharge_srv", R"({"wallet_url":"https://wallet.example.com","app_id":"app","exchange":1,"exchange_fixed_json":"{\"USDT\":\"7.1\"}"})", 6200, "success"},
      {"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":3000,"https_max":4000})", 6400, "ErrorUserPortConflict"},
      {"port_protocol", R"({"http_min":80,"http_max":90})", 6400, "http端口范围超出限制"},
      {"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":3001,"https_max":4000})", 6200, "success"},
      {"white_list", R"({"ips":"10.0.0.1, 10.0.0.2"})", 6400, "ErrorIpAddr"},
      {"ns_srv", R"({"domain_names":"ns1.example.Com"})", 6400, "ErrorDomainIllegal"},
      {"ns_srv", R"({"domain_names":""})", 6400, "缺失ns服务器地址"},
      {"ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com"})", 6200, "success"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":0,"platform_email":"ops@example.com"})", 6400, "非法的密钥算法"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":3,"platform_email":"ops"})", 6400, "ErrorUserEmail"},
      {"email_srv", R"({"host":"h","port":"25","user":"u","title":"t"})", 6400, "邮箱服务器信息不完整"},
      {"no_such_key", R"({"a":1})", 6400, "ErrorParamIllegal"},
      {"", R"({"coin":1})", 6400, "ErrorMissingCondition"},
      {"port_protocol", "  ", 6400, "缺少参数"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as all rows fail at the same source line.
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    ExpectOutcome(Update(c.key, c.value), c.code, c.want);
  }

  // An empty list is accepted, and the reply echoes the value as text. The comparison is on the
  // exact body, so field order and escaping count too.
  EXPECT_EQ(Update("white_list", R"({"ips":""})").body,
            R"({"code":6200,"msg":"success","data":{"key":"white_list","value":"{\"ips\":\"\"}"}})");
  // The value must be a text, not an object.
  ExpectOutcome(admin_.PostRaw("/api/v1/system/update", R"({"key":"currency","value":{"coin":1}})"), 6400,
                "解析请求失败: 请检测参数是否正确");
}

TEST_F(SettingsApi, SecretsAreNeverAnsweredNorLoggedNorStoredInClear) {
  // Must come first: recharge_srv with exchange 2 is refused while no currency is stored.
  Ok(Update("currency", R"({"coin":1})"));
  // The secret must occur literally in the value, because the loop below cuts it out by searching
  // for it. The wallet row uses appId and secretKey, unlike the table above, so it also covers
  // that spelling.
  const struct {
    const char* key;
    const char* value;
    const char* secret;
  } docs[] = {
      {"email_srv", R"({"host":"smtp.example.com","port":"587","user":"ops@example.com","pwd":"smtp-Secret-1","title":"Ops"})", "smtp-Secret-1"},
      {"certificate", R"({"zero_ssl_api":"ca-Secret-2","algorithm":1,"platform_email":"ops@example.com"})", "ca-Secret-2"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","appId":"a","secretKey":"wallet-Secret-3","exchange":2})", "wallet-Secret-3"},
  };
  std::vector<std::string> bodies;
  for (const auto& d : docs) {
    auto r = Update(d.key, d.value);
    ExpectOutcome(r, 6200, "success");
    bodies.push_back(r.body);
    bodies.push_back(Read(d.key).body);
    // Sent again without the secret: kept.
    std::string again = d.value;
    // Empties the field but keeps it in the document: "pwd":"smtp-Secret-1" becomes "pwd":"". If
    // the secret were not found, replace would throw out_of_range.
    again.replace(again.find(d.secret), std::string(d.secret).size(), "");
    bodies.push_back(Update(d.key, again).body);
  }
  EXPECT_EQ(Document("email_srv").at("pwd"), "");
  EXPECT_EQ(Document("email_srv").at("host"), "smtp.example.com");

  // Stored sealed under the data key, and each one still opens to the secret last given.
  std::string stored;
  std::vector<std::string> opened;
  for (const auto& row : app_.OpenDb()->DB(Context::Background()).Find<pobj::System>()) {
    stored += row.Value;
    const json::value doc = json::parse(row.Value);
    // Looks at every top-level string instead of naming the sealed fields, and collects what each
    // sealed one opens to.
    for (const auto& [field, v] : doc.as_object())
      if (v.is_string() && encrypt::IsEncrypted(v.as_string()))
        opened.push_back(encrypt::Decrypt(support::DataKey(), v.as_string()));
  }
  for (const auto& d : docs) {
    SCOPED_TRACE(d.key);
    // Every secret is searched for in the replies of all documents, so one document leaking
    // through another's reply is caught as well.
    for (const auto& b : bodies) EXPECT_EQ(b.find(d.secret), std::string::npos) << b;
    EXPECT_EQ(app_.Output().find(d.secret), std::string::npos);
    EXPECT_EQ(stored.find(d.secret), std::string::npos) << stored;
    // The last update of each document carried an empty secret, so a match here shows that the
    // empty text did not replace the stored one.
    EXPECT_NE(std::find(opened.begin(), opened.end(), d.secret), opened.end());
  }
}

TEST_F(SettingsApi, AccessListTakesEffectOnceStored) {
  Ok(Update("white_list", R"({"ips":"192.0.2.7"})"));
  // The list now lacks the loopback address the test connects from, so even a valid admin session
  // is refused on its next request.
  ExpectOutcome(Read("white_list"), 6401, "127.0.0.1访问限制");
  // The local recovery route empties it in the store.
  std::string token;
  std::getline(std::ifstream(app_.svc().WorkDir() / "data" / "recovery_token"), token);
  // Fatal on failure, because with the list still in force every later request in this test would
  // be refused.
  ASSERT_EQ(support::Post(app_.AdminPort(), "/api/v1/init/default", "-w", "text/plain", {{"X-Recovery-Token", token}}).status,
            200);
  Ok(Read("white_list"));
  // Loopback has to be in the new list, or the read that follows would be shut out again. The
  // comma-separated text comes back as an array in the same order.
  Ok(Update("white_list", R"({"ips":"192.0.2.7,127.0.0.1"})"));
  EXPECT_EQ(Document("white_list").at("ips"), json::parse(R"(["192.0.2.7","127.0.0.1"])"));

  // Without a token nothing is read or written.
  ExpectOutcome(admin_.Anonymous().Get("/api/v1/system?key=white_list"), 6401, "JWT token is missing");
  ExpectOutcome(admin_.Anonymous().Post("/api/v1/system/update", {{"key", "white_list"}, {"value", R"({"ips":""})"}}),
                6401, "JWT token is missing");
  // Read back with the admin session, since the refusal alone would not show that the list was
  // left unchanged.
  EXPECT_EQ(Document("white_list").at("ips"), json::parse(R"(["192.0.2.7","127.0.0.1"])"));
}

TEST_F(SettingsApi, ReadReplyShapes) {
  ExpectOutcome(admin_.Get("/api/v1/system"), 6400, "ErrorMissingCondition");
  // Asking for one key answers with all the documents. With nothing stored, the lists hold one
  // empty string instead of being empty, and the fixed rates are a text holding JSON.
  EXPECT_EQ(Read("recharge_srv").body,
            R"({"code":6200,"msg":"success","data":{)"
            R"("email_srv":{"host":"","port":"","user":"","pwd":"","title":""},)"
            R"("certificate":{"brand":0,"platform_email":"","zero_ssl_api":"","algorithm":0,"limit":0,"auto_renew_retry_times":0,"autoRenew_retry_interval":0,"renew":false},)"
            R"("white_list":{"ips":[""]},"ns_srv":{"domain_names":[""],"remark":""},"currency":{"coin":0},)"
            R"("recharge_srv":{"app_id":"","secret_key":"","exchange":0,"exchange_fixed_json":"{\"USDC\":\"\",\"USDT\":\"\"}","wallet_url":""},)"
            R"("port_protocol":{"http_min":0,"http_max":0,"https_min":0,"https_max":0}}})");

  Ok(Update("certificate", R"({"zero_ssl_api":"k","algorithm":2,"platform_email":"ops@example.com","renew":true})"));
  // Brand, limit and the two retry fields were not sent, yet come back as 1, 7, 7 and 7, while the
  // key that was sent comes back empty. Parsed values are compared here, so field order does not
  // matter.
  EXPECT_EQ(Document("certificate"),
            json::parse(R"({"brand":1,"platform_email":"ops@example.com","zero_ssl_api":"","algorithm":2,)"
                        R"("limit":7,"auto_renew_retry_times":7,"autoRenew_retry_interval":7,"renew":true})"));
  Ok(Update("ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com","remark":"r"})"));
  EXPECT_EQ(Document("ns_srv"), json::parse(R"({"domain_names":["ns1.example.com","ns2.example.com"],"remark":"r"})"));
}

TEST_F(SettingsApi, ConfigItemAndTestMailRefusals) {
  // Fetches the checklist again on each call, so every check sees the current state.
  auto items = [&] { return Ok(admin_.Get("/api/v1/system/config_item")); };
  EXPECT_EQ(items(), json::parse(R"({"region":false,"node":false,"assigned_domain":false,"currency":false,)"
                                 R"("plan":false,"recharge":false,"ns_srv":false})"));
  Ok(Update("currency", R"({"coin":2})"));
  Ok(Update("ns_srv", R"({"domain_names":"ns1.example.com"})"));
  auto db = app_.OpenDb();
  pobj::Plan flow;
  flow.ID = support::RowId();
  flow.Name = "flow";
  flow.Type = 1;
  // Written straight to the database, past the API; the running service must still count the row
  // in its next answer.
  db->DB(Context::Background()).Insert(flow);
  auto got = items();
  EXPECT_TRUE(got.at("currency").as_bool());
  EXPECT_TRUE(got.at("ns_srv").as_bool());
  // No recharge_srv document is stored in this test, so this item stays false although the
  // currency is set.
  EXPECT_FALSE(got.at("recharge").as_bool());
  EXPECT_FALSE(got.at("plan").as_bool()) << "both kinds of plan are needed";
  pobj::Plan bandwidth;
  bandwidth.ID = support::RowId();
  bandwidth.Name = "bandwidth";
  bandwidth.Type = 2;
  db->DB(Context::Background()).Insert(bandwidth);
  EXPECT_TRUE(items().at("plan").as_bool());

  auto debug = [&](const std::string& body) { return admin_.PostRaw("/api/v1/system/email_debug", body); };
  ExpectOutcome(debug(R"({"email_addr":""})"), 6400, "请填写邮箱地址");
  // This address gets past the empty check and is then refused, with no email_srv document stored
  // at this point.
  ExpectOutcome(debug(R"({"email_addr":"a@example.com"})"), 6400, "ErrorSystemEmailExist");
  // The resend guard of the test mail is covered with the real SMTP server (mail_test.cpp).
}

}  // namespace
}  // namespace qv
