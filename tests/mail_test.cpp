// Mail from the running service through the real SMTP test server (STARTTLS, AUTH LOGIN): the
// settings test mail over the admin API and the verification-code life cycle.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "support/app.h"
#include "support/mail.h"

namespace qv {
namespace {

namespace json = boost::json;
using support::ExpectOutcome;
using support::Ok;

constexpr int kTitleRegister = 2;

class MailServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_PEER("smtp");
    ASSERT_TRUE(app_.Start({{"SSL_CERT_FILE", smtp_.CaFile().string()}}));
    admin_ = app_.AdminSession();
    rcpt_ = support::UniqueAddress("to");
  }

  support::Reply Debug(const std::string& pwd, const std::string& title) {
    return admin_.Post("/api/v1/system/email_debug", {{"email_addr", rcpt_}, {"email_srv", smtp_.Settings(pwd, title)}});
  }
  void StoreSettings(const std::string& title = "Ops") {
    Ok(admin_.Post("/api/v1/system/update",
                   {{"key", "email_srv"}, {"value", json::serialize(smtp_.Settings(support::Smtp::kPassword, title))}}));
  }

  support::Smtp smtp_;
  support::App app_;
  support::Client admin_;
  std::string rcpt_;
};

TEST_F(MailServer, TestMailArrivesWithItsSubjectAndEncodedSender) {
  EXPECT_EQ(Debug("mail-secret", "平台 运维").body, R"({"code":6200,"msg":"success","data":{}})");
  std::string mail = smtp_.MailTo(rcpt_);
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
  ExpectOutcome(r, 6500, "*");
  EXPECT_NE(r.body.find("535"), std::string::npos) << r.body;
  EXPECT_TRUE(app_.svc().WaitForLog("发送邮件失败")) << app_.Output();
  EXPECT_EQ(app_.Output().find("wrong-password"), std::string::npos);

  // Once stored, the console may leave the password out: the stored one is used.
  StoreSettings();
  Ok(Debug("", "Ops"));
  EXPECT_NE(smtp_.MailTo(rcpt_).find("From: \"Ops\" <quorvel>\r\n"), std::string::npos);
}

TEST_F(MailServer, CodeMailLifeCycle) {
  StoreSettings();
  support::Client user = app_.User();
  Ok(user.Post("/api/v1/send_email", {{"surname", rcpt_}, {"email_title", kTitleRegister}}));
  std::string mail = smtp_.MailTo(rcpt_);
  ASSERT_FALSE(mail.empty());
  EXPECT_NE(mail.find("Subject:=?UTF-8?B?" + encrypt::Base64Encode("注册验证码") + "?="), std::string::npos);
  const std::string code = support::CodeIn(mail);
  ASSERT_EQ(code.size(), 6u) << mail;

  // The address is locked for a minute, for code mails and test mails alike.
  ExpectOutcome(user.Post("/api/v1/send_email", {{"surname", rcpt_}, {"email_title", kTitleRegister}}), 6400,
                "请一分钟后再试");
  ExpectOutcome(Debug("", "Ops"), 6400, "请一分钟后再试");

  // The code is kept once the server accepted the mail, and its case does not matter.
  std::string upper = code;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const json::object reg{{"name", "mailer"},       {"password", "mail-pass"}, {"again_password", "mail-pass"},
                         {"email_addr", rcpt_}, {"email_code", upper}};
  support::Reply registered;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
    registered = user.Post("/api/v1/register", reg);
    if (support::Outcome(registered) != "6500 验证码错误或已失效" || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Ok(registered);
  EXPECT_EQ(app_.Output().find(code), std::string::npos);
  EXPECT_EQ(app_.Output().find(support::Smtp::kPassword), std::string::npos);
}

}  // namespace
}  // namespace qv
