// The built-in error pages sent to the nodes where a site sets none.
#include "internal/model/entity/site.h"

namespace qv::entity {

namespace {

// The box argument is joined to its neighbours as adjacent string literals, so it has to be a
// literal itself; a variable or a function call does not compile. The whole page becomes one
// static literal, which keeps a view of it valid for the life of the program.
#define QV_SIMPLE_PAGE(box)                                                                       \
  "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>测试</title>\n" \
  "</head>\n<body>\n" box "\n</body>\n</html>\n"

// The headline goes in twice, in the title and in the large code line, so a marker given as
// headline appears at two places in the page.
#define QV_NOTICE_PAGE(headline, text)                                                              \
  "<!DOCTYPE html>\n"                                                                               \
  "<html lang=\"zh-CN\">\n"                                                                         \
  "<head>\n"                                                                                        \
  "<meta charset=\"utf-8\">\n"                                                                      \
  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"                      \
  "<title>" headline "</title>\n"                                                                   \
  "<style>\n"                                                                                       \
  "html, body { margin: 0; height: 100%; }\n"                                                       \
  "body { display: flex; align-items: center; justify-content: center; background: #fafafa;\n"      \
  "       font-family: -apple-system, \"Helvetica Neue\", Arial, \"PingFang SC\", sans-serif; }\n"   \
  ".box { text-align: center; padding: 24px; }\n"                                                   \
  ".code { color: #e53935; font-size: 72px; font-weight: 700; line-height: 1.2; }\n"                \
  ".text { color: #8a8a8a; font-size: 18px; margin-top: 16px; }\n"                                 \
  "</style>\n"                                                                                      \
  "</head>\n"                                                                                       \
  "<body>\n"                                                                                        \
  "<div class=\"box\">\n"                                                                           \
  "<div class=\"code\">" headline "</div>\n"                                                        \
  "<div class=\"text\">" text "</div>\n"                                                            \
  "</div>\n"                                                                                        \
  "</body>\n"                                                                                       \
  "</html>\n"

}  // namespace

// A const at namespace scope is private to its source file unless an extern declaration came
// first, so the header include has to stay above these definitions. The constructor of string_view
// is constexpr, so the pages are ready before any dynamic initialisation runs. The ::NAME:: marker
// stays in the text as it is; nothing here replaces it.
const std::string_view AlwaysOnlinePage = QV_SIMPLE_PAGE("::ALWAYS_ONLINE_NO_COPY_BOX::");
const std::string_view CaptchaChallengePage = QV_SIMPLE_PAGE("::CAPTCHA_CHALLENGE_BOX::");
const std::string_view ManagedChallengePage = QV_SIMPLE_PAGE("::MANAGED_CHALLENGE_BOX::");
const std::string_view RateLimitingPage = QV_SIMPLE_PAGE("::RATE_LIMITING_BOX::");
// Three separate markers in one line of plain text, where the other simple pages carry a single
// box marker.
const std::string_view RejectSinceIpLocationPage = QV_SIMPLE_PAGE("::CLIENT_IP:: ::RAY_ID:: ::GEO::");
const std::string_view RejectWafPage = QV_SIMPLE_PAGE("::REJECT_WAF_BOX::");
const std::string_view Err1000Page =
    QV_NOTICE_PAGE("::HTTP_ERROR_1000S_BOX::", "网络无法解析该域名，请稍后再试。");
const std::string_view ErrCode500Page =
    QV_NOTICE_PAGE("::HTTP_ERROR_500S_BOX::", "首次连接源站超时，请稍后再试。");
// The headline is fixed text, so this page has no marker to replace. Reading a site's error pages
// yields this text even when the stored document has its own proxy_in_arrears.
const std::string_view ProxyInArrearsPage =
    QV_NOTICE_PAGE("ERROR", "该站点所属账户已欠费，站点已停止服务，请联系站点管理员。");

#undef QV_SIMPLE_PAGE
#undef QV_NOTICE_PAGE

}  // namespace qv::entity
