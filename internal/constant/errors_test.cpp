/*
 * Pins the named error table, the plain-text table, the error constructors, the deposit chains and
 * the system constants to fixed counts, texts and orders. Two namespace-level constants read the
 * tables before main runs, and later tests check what they captured. Sizes and positions are
 * literal numbers, so adding, removing or moving a row means editing them together with the table.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "internal/constant/chain.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "internal/constant/texts/errors.h"
#include "pkg/errors/refusal.h"

namespace qv::constant {
namespace {

// Read during static initialisation of this file: the table must already be built.
const std::string kReadEarly = std::string(ErrorSortIllegal.name()) + " " + ErrorSortIllegal.message();

TEST(ErrorTable, CountsKindsAndNames) {
  auto table = ErrorTable();
  // Stops the test on a wrong size, because the fixed indexes further down, up to 275, would read
  // past the end of a much shorter table.
  ASSERT_EQ(table.size(), 333u);
  std::set<std::string_view> names;
  int by400 = 0, by404 = 0, by500 = 0;
  for (const auto& e : table) {
    // insert reports false for a name already in the set, so a duplicate fails at its second
    // occurrence.
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
    // The plain table's test demands the opposite prefix rule, which keeps the names of the two
    // tables apart.
    EXPECT_TRUE(e.name.starts_with("Err")) << e.name;
    EXPECT_FALSE(e.value->message().empty()) << e.name;
    // A row with another kind fails in the default branch, so a new kind needs its own case and
    // counter. The reason is compared too, because rows copied from other modules bring their own
    // instead of taking it from ReasonOf.
    switch (e.value->code()) {
      case 400: by400++; EXPECT_EQ(e.value->reason(), "BadRequest"); break;
      case 404: by404++; EXPECT_EQ(e.value->reason(), "NotFound"); break;
      case 500: by500++; EXPECT_EQ(e.value->reason(), "InternalServer"); break;
      default: ADD_FAILURE() << e.name << " has kind " << e.value->code();
    }
  }
  // The three counts add up to the table size: 288 + 43 + 2 = 333. Changing one row from 500 to
  // 400 alters two of them and leaves the size as it is.
  EXPECT_EQ(by400, 288);
  EXPECT_EQ(by500, 43);
  EXPECT_EQ(by404, 2);
  // Table order: the two 404 values, then the 500 block, then the 400 block.
  EXPECT_EQ(table[0].name, "ErrorNotFound");
  // With 2, 43 and 288 values, the blocks span indexes 0-1, 2-44 and 45-332. The first and last
  // 500 values and the first 400 value are pinned, so a row put into the wrong block shows up
  // here.
  EXPECT_EQ(table[2].name, "ErrorData");
  EXPECT_EQ(table[44].name, "ErrorGetSystem");
  EXPECT_EQ(table[45].name, "ErrorParamIllegal");
  // A point inside the 400 block: a row added or removed before it shifts this index even when the
  // block edges still match.
  EXPECT_EQ(table[275].name, "ErrorOutOfMaxBandwidthLimit");
}

// Cases are looked up by name, so their order here is free. They are a selection: a row left out
// still has its kind, its name and its non-empty text checked by the other tests.
TEST(ErrorTable, MessagesOfTheSharedTable) {
  struct Case {
    const char* name;
    int kind;
    const char* message;
  };
  const Case cases[] = {
      {"ErrorNotFound", 404, "未查询到数据"},
      {"ErrorNotExists", 404, "数据不存在"},
      {"ErrorData", 500, "数据访问失败"},
      {"ErrorUserAgent", 500, "解析useragent错误"},
      {"ErrorGetUserToken", 500, "生成TOKEN失败"},
      {"ErrorGetSubDomain", 500, "获取子域名失败"},
      {"ErrorParamIllegal", 400, "参数错误"},
      {"ErrorUserStatus", 400, "该账号已被禁用"},
      {"ErrorUserPassword", 400, "请输入正确密码"},
      {"ErrorUserRole", 400, "请确认用户身份"},
      {"ErrorMissingCondition", 400, "Missing condition"},
      {"ErrorIllegalStatus", 400, "非法的状态类型"},
      {"ErrorSortIllegal", 400, "非法的排序字段"},
      {"ErrorUserNameExist", 400, "当前名称已存在"},
      {"ErrorOrderIllegal", 400, "非法的排序方式"},
      {"ErrorLimitIllegal", 400, "超出最大限制"},
      {"ErrorCertificateStatus", 400, "证书状态错误"},
      {"ErrorIDIllegal", 400, "非法的ID"},
      {"ErrorDomainIllegal", 400, "域名格式不正确"},
      {"ErrorLoginName", 400, "请输入正确账号"},
      {"ErrorLoginEmail", 400, "请输入正确邮箱"},
      {"ErrorNameLen", 400, "请输入3-20位账号"},
      {"ErrorPasswordLen", 400, "请输入5-30位密码"},
      {"ErrorLoginPassword", 400, "请输入密码"},
      {"ErrorLoginCode", 400, "请输入验证码"},
      {"ErrorUserNameRegex", 400, "账号由3-20位数字,字母和符号组成"},
      {"ErrorUserPasswordRegex", 400, "密码由5-30位数字,字母和符号组成"},
      {"ErrorUserStatusEnum", 400, "非法的状态类型"},
      {"ErrorUserRoleEnum", 400, "非法的用户身份"},
      {"ErrorUserGroup", 400, "请选择用户分组"},
      {"ErrorUserEmailMiss", 400, "请输入邮箱"},
      {"ErrorUserEmail", 400, "请输入正确的邮箱"},
      {"ErrorUserEmailExist", 400, "当前邮箱已存在"},
      {"ErrorUserGroupUserNum", 400, "该分组下存在用户不能删除"},
      {"ErrorUserGroupDefault", 400, "不能删除默认分组"},
      {"ErrorIpAddr", 400, "IP地址格式错误"},
      {"ErrorRequired", 400, "必填项不能为空"},
      {"ErrorRegionNotFound", 400, "区域不存在"},
      {"ErrorRegionHasNoNode", 400, "区域下无节点,请先为该区域添加节点"},
      {"ErrorNodeNotExist", 400, "节点不存在"},
      {"ErrorSystemEmailExist", 400, "邮箱服务未配置"},
      {"ErrorSystemEmailNot", 400, "请先配置邮箱"},
      {"ErrorUserPortConflict", 400, "HTTP和HTTPS端口冲突请调整"},
      {"ErrUserNotFound", 400, "请输入正确账号/密码"},
      {"ErrEmailNotFound", 400, "该邮箱未授权"},
      {"ErrorSiteNameEmpty", 400, "站点不能为空"},
      {"ErrorSitePlanIDEmpty", 400, "站点套餐ID不能为空"},
      {"ErrorSitePlanType", 400, "站点套餐类型错误"},
      {"ErrorSiteDomainParse", 500, "域名验证失败,请检查域名是否正确"},
      {"ErrorSiteBandwidthCapEmpty", 400, "带宽上限不能为空"},
      {"ErrorSiteBandwidthDayEmpty", 400, "带宽购买天数不能为空"},
      {"ErrorSiteBandwidthRenew", 400, "带宽续费选项错误"},
      {"ErrorSiteCustomBandwidthLimit", 400, "自定义带宽上限错误"},
      {"ErrorSiteBandwidthDay", 400, "带宽购买天数错误"},
      {"ErrorSiteBandwidthCap", 400, "带宽错误"},
      {"ErrorUserIdParse", 500, "登录状态错误,请尝试重新登录"},
      {"ErrorSiteExist", 400, "站点已存在"},
      {"ErrorPermissionDenied", 400, "操作权限不足"},
      {"ErrorQueryPermissionDenied", 400, "查询权限不足"},
      {"ErrorSiteNotExist", 400, "站点不存在"},
      {"ErrorSiteNode", 500, "执行失败，错误代码253"},
      {"ErrorVarnikDeleteSite", 500, "删除失败,错误代码254"},
      {"ErrorAddSite", 500, "添加站点失败,错误代码255"},
      {"ErrorVarnikCreateSite", 500, "添加站点失败,错误代码256"},
      {"ErrorUserGetSystem", 500, "系统错误，错误代码257"},
      {"ErrorJsonMarshal", 500, "数据处理失败,错误代码258"},
      {"ErrorJsonUnmarshal", 500, "数据处理失败,错误代码259"},
      {"ErrorBindAssignedDomainToRegion", 500, "创建站点失败，错误代码：260"},
      {"ErrorDeleteSiteAssignedDomain", 500, "删除站点失败，错误代码：261"},
      {"ErrorDeleteSiteCallDNS", 500, "删除站点失败，错误代码：262"},
      {"ErrorVarnikUpdateCacheConfig", 500, "更新站点缓存配置失败,错误代码263"},
      {"ErrUpdateSiteVersion", 500, "执行失败，请稍后重试，错误代码：272"},
      {"ErrorVarnik", 500, "处理失败，错误代码273"},
      {"ErrorExecNode", 500, "执行失败: 同步信息失败,错误代码：274"},
      {"ErrorSystemPortSet", 500, "获取系统端口设置失败"},
      {"ErrorGetSystem", 500, "获取系统ns设置失败"},
      {"ErrorGetSite", 400, "获取站点信息失败"},
      {"ErrorSiteIDEmpty", 400, "站点ID不能为空"},
      {"ErrorProtocolPortTooMany", 400, "协议端口超出限制"},
      {"ErrPageRuleIDEmpty", 400, "页面规则ID不能为空"},
      {"ErrorAlwaysOnline", 400, "永远在线参数错误"},
      {"ErrorCacheInMinutes", 400, "浏览器缓存 TTL 错误"},
      {"ErrorCacheLevel", 400, "缓存等级错误"},
      {"ErrorEnableDevelopMode", 400, "开发者模式参数错误"},
      {"ErrorFollowOrigin", 400, "跟随源站参数错误"},
      {"ErrorPortDag", 400, "端口循环跳转,请重新填写"},
      {"ErrorClearCacheMethod", 400, "清除缓存失败:清除缓存方式错误"},
      {"ErrorClearCacheUrlInvalid", 400, "清除缓存失败:url错误，请检查输入是否有多余字符"},
      {"ErrorClearCacheUrlEmpty", 400, "清除缓存失败:URL不能为空"},
      {"ErrorAutoMinifyParam", 400, "文件大小优化参数错误"},
      {"ErrorPreReadUrlParam", 400, "预读取URL参数错误"},
      {"ErrorGzipParam", 400, "Gzip参数错误"},
      {"ErrorUrlIllegal", 400, "URL非法"},
      {"ErrorUrlSchemeIllegal", 400, "URL 必须以 http:// 或 https:// 开头"},
      {"ErrorUrlHostIllegal", 400, "URL 提取域名失败"},
      {"ErrorUrlSelfIllegal", 400, "必须提交属于当前站点的 URL"},
      {"ErrErrFromOrigin", 400, "启用源错误页面错误"},
      {"ErrRejectSinceIpLocation", 400, "IP 阻止/国家/地区阻止 填写错误"},
      {"ErrErrorPageSize", 400, "内容超出大小限制"},
      {"ErrErrCode500", 400, "500类错误页面填写错误"},
      {"ErrErr1000", 400, "1000类错误页面填写错误"},
      {"ErrAlwaysOnline", 400, "Always Online™ 填写错误"},
      {"ErrCaptchaChallenge", 400, "旧版 CAPTCHA 质询 填写错误"},
      {"ErrManagedChallenge", 400, "托管质询 填写错误"},
      {"ErrorTrueClientIPMode", 400, "TrueClientIP模式错误"},
      {"ErrorTrueClientIPValue", 400, "TrueClientIP值错误"},
      {"ErrorEmptyRefererStrategy", 400, "空Referer策略错误"},
      {"ErrorEnableAntiStealingLink", 400, "防盗链错误"},
      {"ErrorAntiStealingLinkWhiteList", 400, "白名单域名格式错误"},
      {"ErrorAntiStealingLinkBlackList", 400, "黑名单域名格式错误"},
      {"ErrorCaptchaLevel", 400, "质询等级错误"},
      {"ErrorForwardProtocol", 400, "协议错误"},
      {"ErrorForwardProtocolHttps", 400, "协议错误,不能从https转http"},
      {"ErrorForwardPort", 400, "端口错误"},
      {"ErrorForwardPortSame", 400, "端口错误,来访端口和转发端口不能相同"},
      {"ErrorForwardPortRepeat", 400, "端口重复,请填写其他端口"},
      {"ErrorForwardKind", 400, "跳转类型错误"},
      {"ErrorNotForwardPort", 400, "跳转类型为不跳转时,跳转端口跟协议必须为空"},
      {"ErrorAddVisitorLocationHeader", 400, "添加访问者位置标头：设置错误"},
      {"ErrorAddSecurityHeader", 400, "添加安全性标头：设置错误"},
      {"ErrorRemoveVisitorIpHeader", 400, "删除访问者IP标头：设置错误"},
      {"ErrorRemoveXPoweredByHeader", 400, "删除X-Powered-By标头：设置错误"},
      {"ErrorTransFormIDEmpty", 400, "转换ID不能为空"},
      {"ErrorTlsCryptMode", 400, "TLS模式设置错误"},
      {"ErrorEnableForceHttps", 400, "始终使用HTTPS设置错误"},
      {"ErrorEnableTls13", 400, "TLS1.3设置错误"},
      {"ErrorOriginCertificateIDEmpty", 400, "源站证书ID不能为空"},
      {"ErrorDomainEmpty", 400, "域名不能为空"},
      {"ErrorSecretEmpty", 400, "密钥不能为空"},
      {"ErrorSecret", 400, "密钥错误"},
      // Quoted outside the table.
      {"ErrorNodeNameExist", 400, "节点名称已存在"},
      {"ErrorDomainRequired", 400, "域名不能为空"},
  };
  for (const auto& c : cases) {
    const Error* e = FindError(c.name);
    // Ends the test on an unknown name, since the next lines dereference the pointer. The streamed
    // name tells which case failed.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->code(), c.kind) << c.name;
    EXPECT_EQ(e->message(), c.message) << c.name;
  }
  // A miss is a null pointer and not an exception, so callers of FindError have to test the
  // result.
  EXPECT_EQ(FindError("ErrorNoSuchThing"), nullptr);
}

// Only the two ends of the text are pinned. The label in front of the last ".example.com" can
// change without breaking the test.
TEST(ErrorTable, SiteDomainValidateNamesARegistrableAndASubDomainExample) {
  const std::string& m = ErrorSiteDomainValidate.message();
  EXPECT_TRUE(m.starts_with("域名格式错误,请填写主域名（SLD）,如：example.com,不要填写子域名（TLD）,如："));
  EXPECT_TRUE(m.ends_with(".example.com"));
}

TEST(ErrorTable, ValuesAreSharedAndThrowable) {
  // Compares addresses, not contents: the named constant is a reference to the very member the
  // table entry points at.
  EXPECT_EQ(&ErrorData, FindError("ErrorData"));
  try {
    throw ErrorNotFound;
  } catch (const Error& e) {
    // The throw copied the value into a new exception object, so this comparison goes by content
    // and not by address.
    EXPECT_EQ(e, ErrorNotFound);
    EXPECT_EQ(e.code(), 404);
    EXPECT_STREQ(e.what(), "未查询到数据");
  }
}

TEST(ErrorTable, ValuesKeepTheirRowNames) {
  // The string was put together before main, so the right name and text here show that the table
  // was already built at that time.
  EXPECT_EQ(kReadEarly, "ErrorSortIllegal 非法的排序字段");
  // This matters most for rows copied from another module. The password-length error of the
  // configuration, for instance, carries "ErrorPasswordLen" as its own last argument, and that
  // must match the row's name.
  for (const auto& e : ErrorTable()) EXPECT_EQ(e.value->name(), e.name);

  // Two rows with one text stay two values; a value made elsewhere has no name.
  ASSERT_EQ(ErrorIllegalStatus.message(), ErrorUserStatusEnum.message());
  // Both values have kind 400 and the same text, so only the name tells them apart. Equality
  // therefore has to look at the name when both sides have one.
  EXPECT_NE(ErrorIllegalStatus, ErrorUserStatusEnum);
  const Error plain(400, "BadRequest", ErrorIllegalStatus.message());
  EXPECT_TRUE(plain.name().empty());
  // One side has no name here, and that alone does not make the two differ: the same kind, reason
  // and text are enough.
  EXPECT_EQ(plain, ErrorIllegalStatus);

  try {
    throw ErrorSortIllegal;
  } catch (const std::exception& e) {
    // The handler knows only std::exception, as a general catch would. The cast succeeds because
    // the thrown object is still a full Error, and the name has travelled with the copy.
    const auto* err = dynamic_cast<const Error*>(&e);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->name(), "ErrorSortIllegal");
  }
}

TEST(ErrorTable, DetailIsForTheLogOnly) {
  // WithDetail gives back a new value. The table value is shared by the whole process, so a detail
  // written into it would turn up in later, unrelated errors.
  const Error e = ErrorData.WithDetail("open ./data/x: No such file or directory");
  EXPECT_EQ(e.name(), "ErrorData");
  // Neither message() nor what() carries the detail, here a file path. It appears in LogText()
  // further down.
  EXPECT_EQ(e.message(), "数据访问失败");
  EXPECT_STREQ(e.what(), "数据访问失败");
  // The detail takes no part in equality, so a handler can still compare a caught error with the
  // table value.
  EXPECT_EQ(e, ErrorData);
  EXPECT_TRUE(ErrorData.detail().empty());  // the table value itself is untouched
  // The log text is the name, a colon and the message, followed by the detail in brackets if there
  // is one. An error without a name starts with its code and reason instead, as in "400
  // BadRequest: bad".
  EXPECT_EQ(e.LogText(), "ErrorData: 数据访问失败 (open ./data/x: No such file or directory)");
  EXPECT_EQ(ErrorSortIllegal.LogText(), "ErrorSortIllegal: 非法的排序字段");
  EXPECT_EQ(errors::ErrorBadRequest("bad").LogText(), "400 BadRequest: bad");
}

// Refusal runs the callable and reports what it threw: the name if the error has one, otherwise
// its text, and an empty string if nothing was thrown. Tests can thus compare a short name and
// stay independent of the wording.
TEST(ErrorTable, RefusalNamesTheThrownValue) {
  EXPECT_EQ(Refusal([] { throw ErrorSortIllegal; }), "ErrorSortIllegal");
  EXPECT_EQ(Refusal([] { throw ErrorData.WithDetail("x"); }), "ErrorData");
  EXPECT_EQ(Refusal([] { throw errors::ErrorBadRequest("新密码和旧密码一致"); }), "新密码和旧密码一致");
  EXPECT_EQ(Refusal([] { throw PlainError("no permission"); }), "no permission");
  EXPECT_EQ(Refusal([] { throw PlainError(plain::NoPermission); }), "NoPermission");
  // The value 1 goes into the text but not into the result, because the row's name takes
  // precedence over the filled-in message.
  EXPECT_EQ(Refusal([] { throw plain::Format<plain::TTLBelowMin>(1); }), "TTLBelowMin");
  EXPECT_EQ(Refusal([] {}), "");
}

// Read during static initialisation of this file, like the table above.
const PlainError kPlainEarly(plain::AmountInvalid);

// Find returns the first row with a given name, so a second row of that name could not be reached
// by lookup. Texts must differ as well, although Find does not use them.
TEST(PlainTable, NamesAndTextsAreUnique) {
  std::set<std::string_view> names, texts;
  int formats = 0;
  for (const auto& row : plain::Table()) {
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate name " << row.name;
    EXPECT_TRUE(texts.insert(row.text).second) << "duplicate text " << row.text;
    EXPECT_FALSE(row.text.empty()) << row.name;
    EXPECT_FALSE(row.name.starts_with("Err")) << row.name << " reads as a value of the shared table";
    // Compares addresses, which works only because the loop takes each row by reference. With a
    // copy, the address would be that of the loop variable and the check would fail.
    EXPECT_EQ(plain::Find(row.name), &row);
    // An opening brace marks a format row, which must hold at least one bare "{}". A row whose
    // only placeholder has a format specification, such as "{:.2f}", would be counted and then
    // fail.
    if (row.text.find('{') != std::string_view::npos) {
      formats++;
      EXPECT_NE(row.text.find("{}"), std::string_view::npos) << row.name;
    }
  }
  EXPECT_EQ(plain::Table().size(), 295u);
  // Giving a plain row its first placeholder raises this number and leaves the row count of 295
  // unchanged.
  EXPECT_EQ(formats, 15);
  EXPECT_EQ(plain::Find("NoSuchRow"), nullptr);
}

TEST(PlainTable, ThrownRowsKeepNameAndText) {
  // The error was built from a constant row during static initialisation, and both its name and
  // its text must have survived until now.
  EXPECT_EQ(kPlainEarly.name(), "AmountInvalid");
  EXPECT_STREQ(kPlainEarly.what(), "金额不合法");
  // The same words passed as a string give no name: the name comes from the row object and is not
  // looked up by text.
  EXPECT_TRUE(PlainError("金额不合法").name().empty());

  try {
    // The values fill the placeholders from left to right, so swapping them would name the two
    // record types in the wrong order.
    throw plain::Format<plain::RecordTypeConflict>("CNAME", "A");
  } catch (const PlainError& e) {
    EXPECT_EQ(e.name(), "RecordTypeConflict");
    EXPECT_STREQ(e.what(), "存在CNAME记录与A记录冲突");
  }
  // The bad input is a number with a decimal comma, and the expected wording has the shape of an
  // error from Go's strconv package.
  EXPECT_STREQ(plain::Format<plain::ParseFloatInvalid>("1,5").what(), "strconv.ParseFloat: parsing \"1,5\": invalid syntax");
}

TEST(ErrorConstructors, KindsReasonsAndFormatting) {
  struct Case {
    // Held by value, so each error made in the list below lives on in the array until the loop has
    // checked it.
    Error e;
    int code;
    const char* reason;
    const char* message;
  };
  // The calls cover a number, a std::string, two values of different types and a text with no
  // placeholder at all.
  const Case cases[] = {
      {errors::ErrorBadRequest("bad {}", 1), 400, "BadRequest", "bad 1"},
      {errors::ErrorUnauthorized("{}", std::string("token expired")), 401, "Unauthorized", "token expired"},
      {errors::ErrorNotFound("no {} {}", "site", 7), 404, "NotFound", "no site 7"},
      {errors::ErrorInternalServer("plain"), 500, "InternalServer", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.code(), c.code);
    EXPECT_EQ(c.e.reason(), c.reason);
    EXPECT_EQ(c.e.message(), c.message);
  }
}

// The position in the list is the number of the reason, counted from 0. These numbers are not HTTP
// codes: BadRequest is 1 here but 400 in Error::code().
TEST(ErrorReason, NameAndNumberLookups) {
  const char* names[] = {"OK", "BadRequest", "Unauthorized", "Forbidden",
                         "NotFound", "NotAcceptable", "RequestTimeout", "InternalServer"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(errors::ErrorReasonName(static_cast<errors::ErrorReason>(i)), names[i]);
    EXPECT_EQ(errors::ErrorReasonValue(names[i]), i);
  }
  // The lookup is case-sensitive. A miss gives -1, because 0 already stands for "OK".
  EXPECT_EQ(errors::ErrorReasonValue("badrequest"), -1);
  // 8 is one past the last name, and the result is an empty string and not a null pointer.
  EXPECT_STREQ(errors::ErrorReasonName(static_cast<errors::ErrorReason>(8)), "");
}

TEST(Chain, DepositChainsAndCoins) {
  // The order of the chains carries no meaning, so they are only counted here and then looked up
  // by name. The coins do have a fixed order and are checked by index.
  ASSERT_EQ(Chain().size(), 2u);
  for (const char* chain : {"ETH", "TRON"}) {
    auto coins = ChainCoinsOf(chain);
    ASSERT_EQ(coins.size(), 2u);
    EXPECT_EQ(coins[0], "USDT");
    EXPECT_EQ(coins[1], "USDC");
  }
  EXPECT_TRUE(ChainAccepts("TRON", "USDC"));
  // Each part of the pair can cause a refusal: TRON is known but has no BTC, and BTC is not a
  // chain. The last check shows that a chain in lower case counts as unknown.
  EXPECT_FALSE(ChainAccepts("TRON", "BTC"));
  EXPECT_FALSE(ChainAccepts("BTC", "USDT"));
  EXPECT_TRUE(ChainCoinsOf("eth").empty());
}

TEST(SystemConstants, TitlesCurrencyAndAccessList) {
  EXPECT_EQ(EmailTitleText(EmailTitleLogin), "登录验证码");
  EXPECT_EQ(EmailTitleText(EmailTitleNewsTypeBalanceWaring), "费用预警");
  EXPECT_EQ(EmailTitleText(EmailTitleTest), "平台邮件");
  // 42 belongs to no title and falls through to the default, which gives the same text as the test
  // mail.
  EXPECT_EQ(EmailTitleText(42), "平台邮件");
  EXPECT_EQ(SystemCurrencyText(SystemCurrencyDollar), "美元");
  EXPECT_EQ(SystemCurrencyText(0), "");

  // Holds only while nothing else in the process has set the currency, so another test that sets
  // it must also put it back.
  EXPECT_EQ(Currency(), SystemCurrencyUnset);
  SetCurrency(SystemCurrencyCny);
  EXPECT_EQ(Currency(), SystemCurrencyCny);
  // Restores the starting value, so that a repeated run in the same process passes the first
  // currency check again.
  SetCurrency(SystemCurrencyUnset);
}

}  // namespace
}  // namespace qv::constant
