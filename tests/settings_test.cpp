// The admin settings API over HTTP: the real server, filters and store on a temporary database.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/admin/system/v1/system_http.h"
#include "common/encrypt/encrypt.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/aggr/system.h"
#include "internal/biz/aggr/system_user_port.h"
#include "internal/biz/pobj/all.h"
#include "internal/biz/pobj/plan.h"
#include "internal/biz/pobj/system.h"
#include "internal/biz/system_usecase.h"
#include "internal/constant/system.h"
#include "internal/data/db/migrate.h"
#include "internal/data/db/testing.h"
#include "internal/server/http/server.h"
#include "internal/server/middleware/access_list.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"
#include "support/http.h"

namespace qv {
namespace {

class SettingsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::InitCache();
    constant::SetCurrency(constant::SystemCurrencyUnset);
    server::middleware::AccessList::Set({});
    log::SetSink([this](std::string_view line) {
      std::lock_guard l(log_mu_);
      log_ += line;
      log_ += '\n';
    });
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();
    repo_ = repo::NewSystemRepo(*data_, encrypt::RandomBytes(32));
    factory_ = std::make_unique<aggr::SystemFactory>(*repo_, *data_, aggr::SystemHooks{}, MailOptions());
    uc_ = std::make_unique<biz::SystemUseCase>(*factory_, biz::TableConfigProbes(*data_));
    admin_ = std::make_unique<server::http::Handlers>(server::http::Handlers::Side::kAdmin);
    api::admin::system::v1::RegisterSystemAdmin(*admin_, *uc_);

    server::http::ServerOptions opts;
    opts.listener.addr = "127.0.0.1:0";
    server_ = std::make_unique<server::http::HTTPServer>(*admin_, opts);
    server_->Open();
    port_ = server_->Port();
    thread_ = std::thread([this] { server_->Start(Context::Background()); });

    token::SetSigningKey("settings-test-key");
    auth_ = {{"Authorization", "Bearer " + token::GenToken("1@42", (std::time(nullptr) + 3600) * 1000)}};
  }
  void TearDown() override {
    server_->Stop(Context::Background().WithTimeout(std::chrono::seconds(5)));
    thread_.join();
    server_.reset();
    admin_.reset();
    uc_.reset();
    factory_.reset();
    log::SetSink(nullptr);
    constant::SetCurrency(constant::SystemCurrencyUnset);
    server::middleware::AccessList::Set({});
  }
  virtual aggr::MailOptions MailOptions() { return {}; }

  support::Reply Update(const std::string& key, const std::string& value) {
    boost::json::object body{{"key", key}, {"value", value}};
    return support::Post(port_, "/api/v1/system/update", boost::json::serialize(body), "application/json", auth_);
  }
  support::Reply Read(const std::string& key) { return support::Get(port_, "/api/v1/system?key=" + key, auth_); }
  // "code msg" of an envelope.
  static std::string Outcome(const support::Reply& r) {
    auto v = boost::json::parse(r.body).as_object();
    return std::to_string(v["code"].as_int64()) + " " + std::string(v["msg"].as_string());
  }
  static boost::json::value Data(const support::Reply& r) { return boost::json::parse(r.body).as_object()["data"]; }
  std::string Log() {
    std::lock_guard l(log_mu_);
    return log_;
  }

  std::mutex log_mu_;
  std::string log_;
  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::SystemRepo> repo_;
  std::unique_ptr<aggr::SystemFactory> factory_;
  std::unique_ptr<biz::SystemUseCase> uc_;
  std::unique_ptr<server::http::Handlers> admin_;
  std::unique_ptr<server::http::HTTPServer> server_;
  std::thread thread_;
  int port_ = 0;
  support::Headers auth_;
};

TEST_F(SettingsApi, EveryDocumentCheck) {
  const std::string wallet = R"("wallet_url":"https://wallet.example.com","app_id":"app","secret_key":"s")";
  // In order: the answers depend on what earlier rows stored.
  const struct {
    const char* key;
    std::string value;
    const char* want;
  } cases[] = {
      {"recharge_srv", "{" + wallet + R"(,"exchange":2})", "6400 请先配置计价货币"},
      {"currency", R"({"coin":3})", "6400 非法的计价货币类型"},
      {" currency ", R"({"coin":1})", "6200 success"},
      {"currency", R"({"coin":1})", "6500 计价货币不支持修改"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":1,"exchange_fixed_json":"{\"USDT\":\"0\"}"})", "6400 汇率不能小于等于0"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":1,"exchange_fixed_json":"{\"DOGE\":\"1\"}"})", "6400 非法的兑换比例币种"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":3})", "6400 非法的兑换比例"},
      {"recharge_srv", R"({"wallet_url":"ftp:/x","app_id":"app","secret_key":"s","exchange":2})", "6400 非法的接口地址"},
      {"recharge_srv", "{" + wallet + R"(,"exchange":2})", "6200 success"},
      {"recharge_srv", R"({"wallet_url":"https://wallet.example.com","app_id":"other","exchange":2})", "6500 AppID不支持修改"},
      {"recharge_srv", R"({"wallet_url":"https://wallet.example.com","app_id":"app","exchange":1,"exchange_fixed_json":"{\"USDT\":\"7.1\"}"})", "6200 success"},
      {"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":3000,"https_max":4000})", "6400 HTTP和HTTPS端口冲突请调整"},
      {"port_protocol", R"({"http_min":80,"http_max":90})", "6400 http端口范围超出限制"},
      {"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":3001,"https_max":4000})", "6200 success"},
      {"white_list", R"({"ips":"10.0.0.1, 10.0.0.2"})", "6400 IP地址格式错误"},
      {"ns_srv", R"({"domain_names":"ns1.example.Com"})", "6400 域名格式不正确"},
      {"ns_srv", R"({"domain_names":""})", "6400 缺失ns服务器地址"},
      {"ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com"})", "6200 success"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":0,"platform_email":"ops@example.com"})", "6400 非法的密钥算法"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":3,"platform_email":"ops"})", "6400 请输入正确的邮箱"},
      {"email_srv", R"({"host":"h","port":"25","user":"u","title":"t"})", "6400 邮箱服务器信息不完整"},
      {"no_such_key", R"({"a":1})", "6400 参数错误"},
      {"", R"({"coin":1})", "6400 Missing condition"},
      {"port_protocol", "  ", "6400 缺少参数"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(Update(c.key, c.value)), c.want) << c.key << " " << c.value;

  auto ok = Update("white_list", R"({"ips":""})");
  EXPECT_EQ(ok.body, R"({"code":6200,"msg":"success","data":{"key":"white_list","value":"{\"ips\":\"\"}"}})");
  // The value must be a text, not an object.
  auto bad = support::Post(port_, "/api/v1/system/update", R"({"key":"currency","value":{"coin":1}})",
                           "application/json", auth_);
  EXPECT_EQ(Outcome(bad), "6400 解析请求失败: 请检测参数是否正确");
}

TEST_F(SettingsApi, SecretsAreNeverAnsweredNorLoggedNorStoredInClear) {
  constant::SetCurrency(constant::SystemCurrencyCny);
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
    EXPECT_EQ(Outcome(r), "6200 success");
    bodies.push_back(r.body);
    bodies.push_back(Read(d.key).body);
    // Sent again without the secret: kept.
    std::string again = d.value;
    again.replace(again.find(d.secret), std::string(d.secret).size(), "");
    bodies.push_back(Update(d.key, again).body);
  }
  EXPECT_EQ(Data(Read("email_srv")).at("email_srv").at("pwd"), "");
  EXPECT_EQ(Data(Read("email_srv")).at("email_srv").at("host"), "smtp.example.com");
  EXPECT_EQ(factory_->NewSystemBase()->Get(Context::Background(), 0, "email_srv")->EmailSrv->pwd, "smtp-Secret-1");
  EXPECT_EQ(factory_->NewSystemBase()->Get(Context::Background(), 0, "certificate")->Certificate->zero_ssl_api, "ca-Secret-2");
  EXPECT_EQ(aggr::WalletServiceConfig()->secret_key, "wallet-Secret-3");

  std::string stored;
  for (const auto& row : data_->DB(Context::Background()).Find<pobj::System>()) stored += row.Value;
  for (const auto& d : docs) {
    for (const auto& b : bodies) EXPECT_EQ(b.find(d.secret), std::string::npos) << b;
    EXPECT_EQ(Log().find(d.secret), std::string::npos);
    EXPECT_EQ(stored.find(d.secret), std::string::npos) << stored;
  }
}

TEST_F(SettingsApi, AccessListTakesEffectOnceStored) {
  EXPECT_EQ(Outcome(Update("white_list", R"({"ips":"192.0.2.7"})")), "6200 success");
  auto refused = Read("white_list");
  EXPECT_EQ(Outcome(refused), "6401 127.0.0.1访问限制");
  // The recovery path clears it through the store.
  aggr::NewSystemUserPort(*factory_)->ClearWhiteList(Context::Background());
  EXPECT_EQ(Outcome(Read("white_list")), "6200 success");
  EXPECT_EQ(Outcome(Update("white_list", R"({"ips":"192.0.2.7,127.0.0.1"})")), "6200 success");
  EXPECT_EQ(Data(Read("white_list")).at("white_list").at("ips"), boost::json::parse(R"(["192.0.2.7","127.0.0.1"])"));

  // Without a token nothing is read or written.
  EXPECT_EQ(Outcome(support::Get(port_, "/api/v1/system?key=white_list")), "6401 JWT token is missing");
}

TEST_F(SettingsApi, ReadReplyShapes) {
  EXPECT_EQ(Outcome(support::Get(port_, "/api/v1/system", auth_)), "6400 Missing condition");
  EXPECT_EQ(Read("recharge_srv").body,
            R"({"code":6200,"msg":"success","data":{)"
            R"("email_srv":{"host":"","port":"","user":"","pwd":"","title":""},)"
            R"("certificate":{"brand":0,"platform_email":"","zero_ssl_api":"","algorithm":0,"limit":0,"auto_renew_retry_times":0,"autoRenew_retry_interval":0,"renew":false},)"
            R"("white_list":{"ips":[""]},"ns_srv":{"domain_names":[""],"remark":""},"currency":{"coin":0},)"
            R"("recharge_srv":{"app_id":"","secret_key":"","exchange":0,"exchange_fixed_json":"{\"USDC\":\"\",\"USDT\":\"\"}","wallet_url":""},)"
            R"("port_protocol":{"http_min":0,"http_max":0,"https_min":0,"https_max":0}}})");

  Update("certificate", R"({"zero_ssl_api":"k","algorithm":2,"platform_email":"ops@example.com","renew":true})");
  EXPECT_EQ(Data(Read("certificate")).at("certificate"),
            boost::json::parse(R"({"brand":1,"platform_email":"ops@example.com","zero_ssl_api":"","algorithm":2,)"
                               R"("limit":7,"auto_renew_retry_times":7,"autoRenew_retry_interval":7,"renew":true})"));
  Update("ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com","remark":"r"})");
  EXPECT_EQ(Data(Read("ns_srv")).at("ns_srv"),
            boost::json::parse(R"({"domain_names":["ns1.example.com","ns2.example.com"],"remark":"r"})"));
}

TEST_F(SettingsApi, ConfigItemAndTestMailRefusals) {
  auto items = [&] { return Data(support::Get(port_, "/api/v1/system/config_item", auth_)); };
  EXPECT_EQ(items(), boost::json::parse(R"({"region":false,"node":false,"assigned_domain":false,"currency":false,)"
                                        R"("plan":false,"recharge":false,"ns_srv":false})"));
  Update("currency", R"({"coin":2})");
  Update("ns_srv", R"({"domain_names":"ns1.example.com"})");
  pobj::Plan flow;
  flow.Name = "flow";
  flow.Type = 1;
  data_->DB(Context::Background()).Insert(flow);
  auto got = items();
  EXPECT_TRUE(got.at("currency").as_bool());
  EXPECT_TRUE(got.at("ns_srv").as_bool());
  EXPECT_FALSE(got.at("recharge").as_bool());
  EXPECT_FALSE(got.at("plan").as_bool());
  pobj::Plan bandwidth;
  bandwidth.Name = "bandwidth";
  bandwidth.Type = 2;
  data_->DB(Context::Background()).Insert(bandwidth);
  EXPECT_TRUE(items().at("plan").as_bool());

  auto debug = [&](const std::string& body) {
    return Outcome(support::Post(port_, "/api/v1/system/email_debug", body, "application/json", auth_));
  };
  EXPECT_EQ(debug(R"({"email_addr":""})"), "6400 请填写邮箱地址");
  EXPECT_EQ(debug(R"({"email_addr":"a@example.com"})"), "6400 邮箱服务未配置");
  cache::Set("email_send_time_a@example.com", std::string("a@example.com"), std::chrono::seconds(60));
  EXPECT_EQ(debug(R"({"emailAddr":"a@example.com","emailSrv":{"host":"h","port":"25","user":"u","pwd":"p","title":"t"}})"),
            "6400 请一分钟后再试");
}

}  // namespace
}  // namespace qv
