#pragma once
// Composition and sending of one mail, the two mail pages, and the verification-code check.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/entity/system.h"
#include "pkg/context/context.h"
#include "pkg/smtp/smtp.h"

namespace qv::aggr {

// Wrong entries allowed for one code; the last one drops it.
inline constexpr int kMaxCodeAttempts = 5;

// The subject of a mail category (constant::EmailTitle); "平台邮件" for unknown ones.
std::string EmailSubject(int32_t category);

// The HTML of a code mail and of the settings test mail, dated `now` in local time.
std::string CodePage(std::string_view code, std::time_t now);
std::string TestPage(std::time_t now);

// The message bytes: To (recipients joined by ";"), From, Subject (one B-encoded word),
// Content-Type, a blank line and the HTML as it is.
std::string ComposeMail(const std::vector<std::string>& to, const entity::EmailSrv& srv, std::string_view subject,
                        std::string_view html);

// Composes and sends one mail synchronously with LOGIN authentication (`Do` of the settings).
// Throws 400 "邮箱服务器信息不完整" / "缺失参数", or smtp::SmtpError with the session's failure.
void SendEmail(const Context& ctx, const entity::EmailSrv& srv, const std::vector<std::string>& to,
               std::string_view html, std::string_view subject, const smtp::Options& opts = {});

// Checks an entered code against the one mailed to the address (case-insensitive). Throws
// PlainError "请输入验证码", "验证码错误或已失效" or "请输入正确验证码"; the fifth wrong entry
// drops the code. Does not consume the code.
void CodeCheck(std::string_view addr, std::string_view code);
// Removes the address's code (after a flow used it).
void CodeDrop(std::string_view addr);
// Stores a freshly mailed code and the 60 s resend lock (after the server accepted the mail).
void CodeStore(std::string_view addr, std::string_view code);

}  // namespace qv::aggr
