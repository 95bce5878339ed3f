/*
 * Builds HTML mails, sends them over SMTP, and keeps the verification codes that were mailed out.
 * SendEmail checks its input, has ComposeMail build the message and hands it to the SMTP client.
 * Codes live in the cache under the address, next to a counter of wrong entries; CodeStore starts
 * both, CodeCheck reads and counts, and CodeDrop clears them once a flow is done. One process-wide
 * mutex guards these steps for all addresses.
 */
#include "internal/biz/aggr/email.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/encrypt/encrypt.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "pkg/cache/cache.h"
#include "pkg/smtp/message.h"

namespace qv::aggr {

namespace {

constexpr std::string_view kCodeFailPrefix = "email_code_fail_";

// tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03. localtime_r fills the
// local struct instead of a shared static one.
std::string LocalTime(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The address goes in as given, so storing, checking and dropping a code must use the same
// spelling of it.
std::string Key(std::string_view prefix, std::string_view addr) {
  std::string k(prefix);
  k += addr;
  return k;
}

// Serialises the read-and-count of wrong entries.
std::mutex g_code_mu;

}  // namespace

std::string EmailSubject(int32_t category) { return std::string(constant::EmailTitleText(category)); }

// Doubled braces are how fmt prints a literal brace. The five minutes are fixed text, separate
// from cache::kEmailCodeTTL, so a change to one must be carried to the other.
std::string CodePage(std::string_view code, std::time_t now) {
  return fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><style>.p1{{text-indent:2em;}}</style></head><body>"
      "<div style=\"background-color:#e9ecf1;width:97%;padding:20px;margin:1%;\">"
      "<h3>您好:</h3>"
      "<p class=\"p1\">您的平台验证码为:<span style=\"color:#ff6770;\">{}</span>,请在5分钟之内完成校验!</p>"
      "<p style=\"text-align:right;\">{}</p>"
      "</div></body></html>",
      code, LocalTime(now));
}

std::string TestPage(std::time_t now) {
  return fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><style>.p1{{text-indent:2em;}}</style></head><body>"
      "<div style=\"background-color:#e9ecf1;width:97%;padding:20px;margin:1%;\">"
      "<h3>您好:</h3>"
      "<p class=\"p1\">测试邮件配置功能</p>"
      "<p style=\"text-align:right;\">{}</p>"
      "</div></body></html>",
      LocalTime(now));
}

std::string ComposeMail(const std::vector<std::string>& to, const entity::EmailSrv& srv, std::string_view subject,
                        std::string_view html) {
  std::string to_list;
  for (const auto& addr : to) {
    // A line break inside an address would end the To header and start a new one.
    if (addr.find_first_of("\r\n") != std::string::npos) throw smtp::SmtpError("smtp: A line must not contain CR or LF");
    if (!to_list.empty()) to_list += ';';
    to_list += addr;
  }
  std::string msg;
  msg.reserve(html.size() + 256);
  msg += "To: " + to_list + "\r\n";
  msg += "From: " + smtp::FormatAddress(srv.title, srv.user) + "\r\n";
  msg += "Subject:=?UTF-8?B?" + encrypt::Base64Encode(subject) + "?=\r\n";
  // The empty line ends the headers, so any further header must be added above this one.
  msg += "Content-Type: text/html; charset=UTF-8\r\n\r\n";
  msg += html;
  return msg;
}

void SendEmail(const Context& ctx, const entity::EmailSrv& srv, const std::vector<std::string>& to,
               std::string_view html, std::string_view subject, const smtp::Options& opts) {
  // Incomplete settings are reported ahead of missing arguments, and both before any connection is
  // made.
  srv.Check();
  if (to.empty() || html.empty() || subject.empty()) throw constant::ErrorMissingArgs;
  std::string message = ComposeMail(to, srv, subject, html);
  auto auth = smtp::LoginAuth(srv.user, srv.pwd, srv.host);
  // A colon in the host means an IPv6 literal, which needs brackets to keep the port apart: "::1"
  // and "25" give "[::1]:25".
  std::string addr = srv.host.find(':') != std::string::npos ? "[" + srv.host + "]:" + srv.port
                                                               : srv.host + ":" + srv.port;
  smtp::SendMail(ctx, addr, auth.get(), srv.user, to, message, opts);
}

void CodeCheck(std::string_view addr, std::string_view code) {
  if (code.empty()) throw PlainError(constant::plain::CodeRequired);
  const std::string code_key = Key(cache::kEmailSendAddrPrefix, addr);
  const std::string fail_key = Key(kCodeFailPrefix, addr);
  // Held from the look-up to the stored count. Otherwise two wrong entries could both read 2 and
  // both store 3, losing one attempt.
  std::lock_guard lock(g_code_mu);
  auto stored = cache::GetAs<std::string>(code_key);
  if (!stored) throw PlainError(constant::plain::CodeWrongOrExpired);
  // A match leaves the code and the counter alone, so earlier wrong entries still count
  // afterwards.
  if (encrypt::ConstantTimeEqual(Lower(*stored), Lower(code))) return;
  // A missing counter reads as 0. With a limit of 5, wrong entries one to four store 1 to 4, and
  // the fifth deletes both keys.
  int fails = cache::GetAs<int>(fail_key).value_or(0) + 1;
  if (fails >= kMaxCodeAttempts) {
    cache::Delete(code_key);
    cache::Delete(fail_key);
  } else {
    cache::Set(fail_key, fails, cache::kEmailCodeTTL);
  }
  // The fifth wrong entry gets this error too; only the next one finds no code and is told it is
  // wrong or expired.
  throw PlainError(constant::plain::CodeIncorrect);
}

void CodeDrop(std::string_view addr) {
  std::lock_guard lock(g_code_mu);
  cache::Delete(Key(cache::kEmailSendAddrPrefix, addr));
  cache::Delete(Key(kCodeFailPrefix, addr));
}

void CodeStore(std::string_view addr, std::string_view code) {
  {
    std::lock_guard lock(g_code_mu);
    cache::Set(Key(cache::kEmailSendAddrPrefix, addr), std::string(code), cache::kEmailCodeTTL);
    // Clears the old count, so a new code has all its attempts.
    cache::Delete(Key(kCodeFailPrefix, addr));
  }
  // CodeCheck does not read this key, so it is set outside the lock.
  cache::Set(Key(cache::kEmailSendTimePrefix, addr), std::string(addr), cache::kEmailResendTTL);
}

}  // namespace qv::aggr
