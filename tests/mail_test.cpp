// Mail through the real SMTP test server (STARTTLS, AUTH LOGIN): the settings test mail over the
// admin API and the verification-code life cycle.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/admin/system/v1/system_http.h"
#include "common/encrypt/encrypt.h"
#include "common/snowflake/snowflake.h"
#include "internal/biz/aggr/email.h"
#include "internal/biz/aggr/system.h"
#include "internal/biz/pobj/all.h"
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

namespace fs = std::filesystem;

class MailServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("QV_TEST_SMTP_PORT");
    const char* dir = std::getenv("QV_TEST_SMTP_DIR");
    if (!port || !dir) {
      if (data::testing::ServicesRequired()) FAIL() << "QV_TEST_SMTP_PORT / QV_TEST_SMTP_DIR are not set";
      GTEST_SKIP() << "no SMTP test server (QV_TEST_SMTP_PORT / QV_TEST_SMTP_DIR)";
    }
    smtp_port_ = port;
    dir_ = dir;
    cache::InitCache();
    server::middleware::AccessList::Set({});
    log::SetSink([this](std::string_view line) {
      std::lock_guard l(log_mu_);
      log_ += line;
      log_ += '\n';
    });
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();
    repo_ = repo::NewSystemRepo(*data_, encrypt::RandomBytes(32));
    aggr::MailOptions mail;
    mail.smtp.ca_file = dir_ / "ca.pem";
    factory_ = std::make_unique<aggr::SystemFactory>(*repo_, *data_, aggr::SystemHooks{}, mail);
    uc_ = std::make_unique<biz::SystemUseCase>(*factory_, biz::ConfigProbes{});
    admin_ = std::make_unique<server::http::Handlers>(server::http::Handlers::Side::kAdmin);
    api::admin::system::v1::RegisterSystemAdmin(*admin_, *uc_);
    server::http::ServerOptions opts;
    opts.listener.addr = "127.0.0.1:0";
    server_ = std::make_unique<server::http::HTTPServer>(*admin_, opts);
    server_->Open();
    thread_ = std::thread([this] { server_->Start(Context::Background()); });
    token::SetSigningKey("mail-test-key");
    auth_ = {{"Authorization", "Bearer " + token::GenToken("1@42", (std::time(nullptr) + 3600) * 1000)}};
    rcpt_ = "to-" + std::to_string(snowflake::Generate()) + "@example.com";
  }
  void TearDown() override {
    if (!server_) return;
    server_->Stop(Context::Background().WithTimeout(std::chrono::seconds(5)));
    thread_.join();
    server_.reset();
    admin_.reset();
    uc_.reset();
    factory_.reset();
    log::SetSink(nullptr);
  }

  std::string SrvJson(const std::string& pwd, const std::string& title) {
    boost::json::object o{{"host", "127.0.0.1"}, {"port", smtp_port_}, {"user", "quorvel"}, {"pwd", pwd},
                          {"title", title}};
    return boost::json::serialize(o);
  }
  support::Reply Debug(const std::string& pwd, const std::string& title) {
    return support::Post(server_->Port(), "/api/v1/system/email_debug",
                         R"({"email_addr":")" + rcpt_ + R"(","email_srv":)" + SrvJson(pwd, title) + "}",
                         "application/json", auth_);
  }
  static std::string Outcome(const support::Reply& r) {
    auto v = boost::json::parse(r.body).as_object();
    return std::to_string(v["code"].as_int64()) + " " + std::string(v["msg"].as_string());
  }
  // The stored mail to rcpt_, waiting for it to arrive.
  std::string MailTo(std::chrono::seconds wait = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : fs::directory_iterator(dir_ / "mail")) {
        if (e.path().extension() != ".eml") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str().find("To: " + rcpt_ + "\r\n") != std::string::npos) return ss.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
  std::string Log() {
    std::lock_guard l(log_mu_);
    return log_;
  }

  std::string smtp_port_;
  fs::path dir_;
  std::string rcpt_;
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
  support::Headers auth_;
};

TEST_F(MailServer, TestMailArrivesWithItsSubjectAndEncodedSender) {
  EXPECT_EQ(Debug("mail-secret", "平台 运维").body, R"({"code":6200,"msg":"success","data":{}})");
  std::string mail = MailTo();
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(mail.rfind("To: " + rcpt_ + "\r\nFrom: =?UTF-8?Q?=E5=B9=B3=E5=8F=B0_=E8=BF=90=E7=BB=B4?= <quorvel>\r\n"
                       "Subject:=?UTF-8?B?5bmz5Y+w6YKu5Lu2?=\r\n"
                       "Content-Type: text/html; charset=UTF-8\r\n\r\n",
                       0),
            0u)
      << mail;
  EXPECT_NE(mail.find("测试邮件配置功能"), std::string::npos);
}

TEST_F(MailServer, FailedTestMailAnswersTheSmtpError) {
  auto r = Debug("wrong-password", "Ops");
  EXPECT_EQ(Outcome(r).substr(0, 5), "6500 ");
  EXPECT_NE(r.body.find("535"), std::string::npos) << r.body;
  EXPECT_NE(Log().find("发送邮件失败"), std::string::npos);
  EXPECT_EQ(Log().find("wrong-password"), std::string::npos);

  // Once stored, the console may leave the password out: the stored one is used.
  ASSERT_EQ(Outcome(support::Post(server_->Port(), "/api/v1/system/update",
                                  boost::json::serialize(boost::json::object{{"key", "email_srv"},
                                                                             {"value", SrvJson("mail-secret", "Ops")}}),
                                  "application/json", auth_)),
            "6200 success");
  EXPECT_EQ(Outcome(Debug("", "Ops")), "6200 success");
  EXPECT_NE(MailTo().find("From: \"Ops\" <quorvel>\r\n"), std::string::npos);
}

TEST_F(MailServer, CodeMailLifeCycle) {
  auto sys = factory_->NewSystemBase();
  sys->Update(Context::Background(), "email_srv", SrvJson("mail-secret", "Ops"));
  sys->EmailSend(Context::Background(), {.EmailAddr = rcpt_, .Category = constant::EmailTitleRegister});
  std::string mail = MailTo();
  ASSERT_FALSE(mail.empty());
  EXPECT_NE(mail.find("Subject:=?UTF-8?B?" + encrypt::Base64Encode("注册验证码") + "?="), std::string::npos);
  const std::string marker = "color:#ff6770;\">";
  size_t at = mail.find(marker);
  ASSERT_NE(at, std::string::npos) << mail;
  std::string code = mail.substr(at + marker.size(), 6);

  // The code and the lock are stored right after the server accepted the mail.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cache::Get("email_send_addr_" + rcpt_) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string upper = code;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_NO_THROW(aggr::CodeCheck(rcpt_, upper));
  try {
    sys->EmailSend(Context::Background(), {.EmailAddr = rcpt_});
    ADD_FAILURE() << "second code mail within 60 s was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "请一分钟后再试");
  }
  EXPECT_EQ(Log().find(code), std::string::npos);
  EXPECT_EQ(Log().find("mail-secret"), std::string::npos);
}

}  // namespace
}  // namespace qv
