/*
 * Checks the exact bytes of composed mails, the subjects and pages, the refusal of incomplete
 * input, and the life of a verification code in the cache. Failures are compared as text through
 * What, which runs a call and turns its outcome into a string. No mail server is needed, since the
 * SendEmail calls here fail before connecting.
 */
#include "internal/biz/aggr/email.h"

#include <gtest/gtest.h>

#include "pkg/cache/cache.h"

namespace qv::aggr {
namespace {

// Gives an empty string when nothing is thrown, the name of a PlainError that has one, and the
// exception's message otherwise.
std::string What(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(Mail, MessageBytes) {
  // The fields are host, port, user, password and title. The quotes in the title must come out
  // escaped inside the quoted display name.
  entity::EmailSrv ascii{"smtp.example.com", "587", "ops@example.com", "pw", "Ops \"Team\""};
  EXPECT_EQ(ComposeMail({"a@example.com", "b@example.com"}, ascii, "平台邮件", "<p>hi</p>"),
            "To: a@example.com;b@example.com\r\n"
            "From: \"Ops \\\"Team\\\"\" <ops@example.com>\r\n"
            "Subject:=?UTF-8?B?5bmz5Y+w6YKu5Lu2?=\r\n"
            "Content-Type: text/html; charset=UTF-8\r\n\r\n"
            "<p>hi</p>");
  entity::EmailSrv chinese = ascii;
  chinese.title = "平台";
  std::string msg = ComposeMail({"a@example.com"}, chinese, "x", "y");
  EXPECT_NE(msg.find("From: =?UTF-8?Q?=E5=B9=B3=E5=8F=B0?= <ops@example.com>\r\n"), std::string::npos) << msg;
  // The added full stop moves the display name from Q to B encoding.
  chinese.title = "平台.";
  msg = ComposeMail({"a@example.com"}, chinese, "x", "y");
  EXPECT_NE(msg.find("From: =?UTF-8?B?"), std::string::npos) << msg;
  EXPECT_EQ(What([&] { ComposeMail({"a@example.com\nBcc: x@example.com"}, ascii, "x", "y"); }),
            "smtp: A line must not contain CR or LF");
}

TEST(Mail, SubjectsAndPages) {
  EXPECT_EQ(EmailSubject(3), "登录验证码");
  EXPECT_EQ(EmailSubject(4), "平台邮件");
  EXPECT_EQ(EmailSubject(42), "平台邮件");
  // The pages print local time, so the zone is fixed to make the expected text hold on any
  // machine.
  setenv("TZ", "UTC", 1);
  tzset();
  std::string page = CodePage("ab3x9k", 1709629622);  // 2024-03-05 09:07:02 UTC
  EXPECT_NE(page.find(".p1{text-indent:2em;}"), std::string::npos);
  EXPECT_NE(page.find("<span style=\"color:#ff6770;\">ab3x9k</span>,请在5分钟之内完成校验!"), std::string::npos);
  EXPECT_NE(page.find("2024-03-05 09:07:02"), std::string::npos);
  EXPECT_NE(TestPage(1709629622).find("测试邮件配置功能"), std::string::npos);
}

TEST(Mail, IncompleteSettingsAreRefusedBeforeConnecting) {
  // The password is empty here, so the settings check fails; the next call has full settings but
  // no recipient.
  EXPECT_EQ(What([] { SendEmail(Context::Background(), {"h", "25", "u", "", "t"}, {"a@example.com"}, "m", "s"); }),
            "邮箱服务器信息不完整");
  EXPECT_EQ(What([] { SendEmail(Context::Background(), {"h", "25", "u", "p", "t"}, {}, "m", "s"); }), "缺失参数");
}

TEST(Mail, CodeCheck) {
  cache::InitCache(SystemClock());
  const std::string addr = "c@example.com";
  EXPECT_EQ(What([&] { CodeCheck(addr, ""); }), "CodeRequired");
  EXPECT_EQ(What([&] { CodeCheck(addr, "abc234"); }), "CodeWrongOrExpired");
  CodeStore(addr, "abc234");
  EXPECT_TRUE(cache::Get("email_send_time_" + addr));
  // The entry differs from the stored code only in case and must still match.
  EXPECT_EQ(What([&] { CodeCheck(addr, "ABC234"); }), "");
  EXPECT_EQ(What([&] { CodeCheck(addr, "abc234"); }), "");  // not consumed

  // Four wrong entries leave the code usable; the fifth drops it.
  for (int i = 0; i < kMaxCodeAttempts - 1; ++i) EXPECT_EQ(What([&] { CodeCheck(addr, "zzzzzz"); }), "CodeIncorrect");
  // The correct entry does not reset the count, so the next wrong one is the fifth and drops the
  // code.
  EXPECT_EQ(What([&] { CodeCheck(addr, "abc234"); }), "");
  EXPECT_EQ(What([&] { CodeCheck(addr, "zzzzzz"); }), "CodeIncorrect");
  EXPECT_EQ(What([&] { CodeCheck(addr, "abc234"); }), "CodeWrongOrExpired");

  // A new code starts a new count.
  CodeStore(addr, "old234");
  // Three wrong entries here and four after the new code make seven, which would pass the limit of
  // five if CodeStore kept the old count.
  for (int i = 0; i < 3; ++i) What([&] { CodeCheck(addr, "zzzzzz"); });
  CodeStore(addr, "new234");
  for (int i = 0; i < kMaxCodeAttempts - 1; ++i) What([&] { CodeCheck(addr, "zzzzzz"); });
  EXPECT_EQ(What([&] { CodeCheck(addr, "new234"); }), "");
  CodeDrop(addr);
  EXPECT_EQ(What([&] { CodeCheck(addr, "new234"); }), "CodeWrongOrExpired");
}

}  // namespace
}  // namespace qv::aggr
