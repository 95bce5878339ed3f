/*
 * Turns typed requests into JSON calls to the analytics service and typed records back. A public
 * method checks its command where a check applies, builds a body and hands it to post, which runs
 * Send and AfterResponse; Decode then reads the accepted body through ReadReply, with the readers
 * in namespace reply doing the scalar work. Most methods are stamped out by macros that differ in
 * result type, path and check. Customer rankings and DNS counts go through the admin methods,
 * while the node summary runs its own GET exchange. The client's fields are set in the constructor
 * and only read afterwards, so calls share no changing state here.
 */
#include "internal/repo/analytics_repo.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "internal/repo/analytics_reply.h"
#include "internal/constant/plain_errors.h"
#include "pkg/httpc/httpc.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::repo::analytics {

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// A call with neither a configured limit nor a request deadline (background work) still ends.
constexpr std::chrono::milliseconds kFallbackLimit = std::chrono::seconds(60);
// 64 shifted left by 20 is 67,108,864 bytes (64 MiB). Send passes it as max_reply and gives an
// overrun its own error text.
constexpr size_t kMaxReply = 64u << 20;

// Used for both the URL and the error text in ANodesSummary, so the two cannot drift apart.
constexpr char kSummaryPath[] = "/analysis/nodes/summary";


// ---------------------------------------------------------------------------------------------
// Checks

void CheckT(const TimeRange& t) {
  // 0 counts as "not given", so the two presence tests come before the comparison; otherwise a
  // missing end would be reported as a wrong order. With startTm 100, an endTm of 100 passes and
  // 99 throws.
  if (t.startTm == 0) throw PlainError(constant::plain::StartTmRequired);
  if (t.endTm == 0) throw PlainError(constant::plain::EndTmRequired);
  if (t.endTm < t.startTm) throw PlainError(constant::plain::EndTmNotAfterStartTm);
}

// The first failing check decides the text the caller sees: user, then site, then time. Zero and
// negative ids are both refused.
void CheckU(const UserCommonCmd& c) {
  if (c.userId <= 0) throw PlainError(constant::plain::UserIDRequired);
  if (c.siteId <= 0) throw PlainError(constant::plain::SiteIDRequired);
  CheckT(c.time);
}

// ---------------------------------------------------------------------------------------------
// Request bodies (keys in wire order)

void PutTime(object& o, const TimeRange& t) {
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order of
  // keys on the wire. Callers that want the time first must call this before adding other keys.
  o["startTm"] = t.startTm;
  o["endTm"] = t.endTm;
}

void PutSite(object& o, const SiteReq& s) {
  // Ids travel as JSON strings: siteId 7 becomes "siteId":"7". A zero id or an empty rawSite adds
  // no key at all, which differs from sending "0" or "".
  if (s.siteId != 0) o["siteId"] = std::to_string(s.siteId);
  if (!s.rawSite.empty()) o["rawSite"] = s.rawSite;
}

// An empty list becomes JSON null, not []. ANodeList relies on this; ANodeMetric refuses an empty
// list before it gets here.
value Nodes(const std::vector<std::string>& nodes) {
  if (nodes.empty()) return nullptr;
  array a;
  for (const auto& n : nodes) a.emplace_back(n);
  return a;
}

// The Body overloads are chosen by command type, which lets one macro serve both plain site calls
// and rankings.
std::string Body(const ASiteCmd& c) {
  object o;
  PutTime(o, c.time);
  PutSite(o, c.site);
  return boost::json::serialize(o);
}

std::string Body(const ARankCommonCmd& c) {
  object o;
  PutTime(o, c.time);
  PutSite(o, c.site);
  // The paging numbers are always written, even when 0, and as JSON numbers, unlike the ids.
  o["p_page"] = c.pager.p_page;
  o["p_size"] = c.pager.p_size;
  return boost::json::serialize(o);
}

// siteId is written without a zero test because the callers of this overload have passed CheckU,
// which refuses ids of 0 or less.
std::string Body(const UserCommonCmd& c) {
  object o;
  PutTime(o, c.time);
  o["userId"] = std::to_string(c.userId);
  o["siteId"] = std::to_string(c.siteId);
  if (!c.rawSite.empty()) o["rawSite"] = c.rawSite;
  return boost::json::serialize(o);
}

std::string Body(const TimeAndUserIDCmd& c) {
  object o;
  PutTime(o, c.time);
  o["userId"] = std::to_string(c.userId);
  return boost::json::serialize(o);
}

// Drops userId: the admin body has no key for it. SiteReq is filled by position, so its member
// order matters here.
ASiteCmd SitePart(const UserCommonCmd& c) { return ASiteCmd{c.time, SiteReq{c.siteId, c.rawSite}}; }

ARankCommonCmd RankPart(const URankCommonCmd& c) {
  return ARankCommonCmd{c.common.time, SiteReq{c.common.siteId, c.common.rawSite}, c.pager};
}

// ---------------------------------------------------------------------------------------------
// The exchange

// Sends one request; throws PlainError with the cause when nothing usable came back.
httpc::Response Send(const Context& ctx, const std::string& url, const std::string* body, std::chrono::milliseconds own) {
  httpc::Request req;
  // The null pointer, not an empty string, selects GET; a pointer to an empty body would still be
  // a POST.
  req.method = body ? "POST" : "GET";
  req.url = url;
  if (body) req.body = *body;
  req.headers = {"Content-Type: application/json"};
  req.timeout = own;
  req.max_reply = kMaxReply;
  try {
    return httpc::Do(ctx, req);
  } catch (const httpc::Error& e) {
    // An oversized reply is told apart from other transport failures. Through post this text only
    // reaches the log, while ANodesSummary puts it into the error it throws.
    if (e.kind() == httpc::Error::Kind::kTooLarge) throw PlainError(fmt::format("read {}: reply too large", url));
    throw PlainError(fmt::format("{} {}: {}", body ? "Post" : "Get", url, e.what()));
  }
}

// The after-response check: every reply passes it before anything reads it.
void AfterResponse(const std::string& url, const std::string& req, const httpc::Response& ex) {
  log::Debug("bigdata access log", {{"url", url}, {"req", req}, {"resp", ex.body}});
  // Only status 200 is accepted, so a 204 or a redirect status fails as well. An empty body with
  // status 200 is refused here, before the JSON parser could report it as a decode error.
  if (ex.status == 200) {
    if (ex.body.empty()) throw PlainError(constant::plain::EmptyResponse);
    return;
  }
  log::Error("bigdata access failed", {{"url", url}, {"resp", ex.body}});
  throw PlainError(constant::plain::RequestDataFailed);
}

}  // namespace

namespace reply {

// Must always throw: the readers below call it without a return after it and would otherwise carry
// on with a value of the wrong type. The quoted value is cut to 40 bytes so that a large reply
// does not flood the message.
void Wrong(std::string_view key, std::string_view want, const value& v) {
  throw ReplyError(fmt::format("json: cannot unmarshal {} into field {} of type {}",
                               boost::json::serialize(v).substr(0, 40), key, want));
}

// Null leaves out untouched, so the caller's initial value stands. Boost.JSON parses integers
// above the int64 maximum as uint64, and those are refused. A double is refused even when it is
// whole, so 2.0 does not pass for 2.
void Read(std::string_view key, const value& v, int64_t& out) {
  if (v.is_null()) return;
  if (v.is_int64()) {
    out = v.as_int64();
  } else if (v.is_uint64() && v.as_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.as_uint64());
  } else {
    Wrong(key, "int64", v);
  }
}

// Reads through int64 first so that the range can be tested before narrowing: 2147483648 fits
// int64 but is one too large for int32 and throws instead of wrapping. A uint64 from the parser is
// beyond int64 already and goes straight to Wrong.
void Read(std::string_view key, const value& v, int32_t& out) {
  if (v.is_null()) return;
  int64_t wide = 0;
  if (v.is_int64())
    wide = v.as_int64();
  else
    Wrong(key, "int32", v);
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
    Wrong(key, "int32", v);
  out = static_cast<int32_t>(wide);
}

// Takes any JSON number, so an integer 1 reads as 1.0f; a quoted "0.5" is refused.
void Read(std::string_view key, const value& v, float& out) {
  if (v.is_null()) return;
  double d = 0;
  if (v.is_int64())
    d = static_cast<double>(v.as_int64());
  else if (v.is_uint64())
    d = static_cast<double>(v.as_uint64());
  else if (v.is_double())
    d = v.as_double();
  else
    Wrong(key, "float32", v);
  // Tested before the cast because converting a double outside float's range is undefined
  // behaviour. 1e39 exceeds the float maximum of about 3.4e38 and throws; smaller values may lose
  // precision without an error.
  if (std::fabs(d) > std::numeric_limits<float>::max()) Wrong(key, "float32", v);
  out = static_cast<float>(d);
}

// No conversion from other types: a number or a boolean throws rather than being turned into text.
void Read(std::string_view key, const value& v, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) Wrong(key, "string", v);
  out = std::string(v.as_string());
}

// Uses the error_code overload so that syntax errors become ReplyError, the same type as a
// mismatch, and callers need one catch for both. An empty body and text after the end of the value
// are syntax errors here.
value Parse(std::string_view body) {
  boost::system::error_code ec;
  value v = boost::json::parse(body, ec);
  if (ec) throw ReplyError(ec.message());
  return v;
}

}  // namespace reply

// The configured timeout counts in seconds: 5 becomes 5000 ms. Zero or less is stored as 0, which
// the calls replace with kFallbackLimit.
Bigdata::Bigdata(const conf::Bigdata& c)
    : timeout_(c.timeout > 0 ? std::chrono::milliseconds(c.timeout * 1000) : std::chrono::milliseconds(0)) {
  // Paths begin with "/", so trailing slashes are removed to avoid "//" in the joined URL. The
  // loop takes off several, and an empty base stays empty.
  base_url_ = c.base_url;
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

// Joins transport and status failures into one fixed text for the caller; the cause is only in the
// log. Decoding stays outside, so a reply that arrives but cannot be read gets a different text
// from Decode.
std::string Bigdata::post(const Context& ctx, const std::string& path, const std::string& body) {
  const std::string url = base_url_ + path;
  try {
    httpc::Response ex = Send(ctx, url, &body, timeout_.count() > 0 ? timeout_ : kFallbackLimit);
    AfterResponse(url, body, ex);
    // ex.body is a member, not a local variable, so without std::move the return would copy the
    // whole reply.
    return std::move(ex.body);
  } catch (const std::exception& e) {
    log::Error("bigdata post failed", {{"url", path}, {"err", e.what()}});
    throw PlainError(constant::plain::FetchDataFailed);
  }
}

namespace {

// Translates ReplyError alone; other exceptions pass through unchanged.
template <class T>
T Decode(const std::string& body) {
  try {
    return ReadReply<T>(body);
  } catch (const ReplyError& e) {
    // Shares its message with the log line in post; a decode failure can be told by the missing
    // "url" field.
    log::Error("bigdata post failed", {{"err", e.what()}});
    throw PlainError(constant::plain::DecodeDataFailed);
  }
}

}  // namespace

// Admin site calls: check T, post, decode.
#define QV_ADMIN_SITE_CALL(Ret, Name, Cmd, Path)                        \
  Ret Bigdata::Name(const Context& ctx, const Cmd& c) {                 \
    CheckT(c.time);                                                     \
    return Decode<Ret>(post(ctx, Path, Body(c)));                       \
  }

// CheckT runs before post, so a bad time range never causes a request. Ret is one macro argument:
// a type with a bare comma, such as a map, would be split in two and needs an alias.
QV_ADMIN_SITE_CALL(ASiteSummaryRes, ASiteSummary, ASiteCmd, "/manage/info/summary")
QV_ADMIN_SITE_CALL(std::vector<AFlowInfoResItem>, AFlowInfo, ASiteCmd, "/manage/flow/info")
QV_ADMIN_SITE_CALL(std::vector<AFlowBandwidthResItem>, AFlowBandwidth, ASiteCmd, "/manage/flow/bandwidth")
QV_ADMIN_SITE_CALL(std::vector<AFlowNumbersResItem>, AFlowNumbers, ASiteCmd, "/manage/flow/numbers")
QV_ADMIN_SITE_CALL(AFlowIPsRes, AFlowIPs, ASiteCmd, "/manage/flow/ips")
QV_ADMIN_SITE_CALL(std::vector<AFlowHitRateResItem>, AFlowHitRate, ASiteCmd, "/manage/flow/hitRate")
QV_ADMIN_SITE_CALL(std::vector<ShareItem>, ARegionFlow, ASiteCmd, "/manage/flow/regionFlow")
QV_ADMIN_SITE_CALL(std::vector<ShareItem>, ARegionCount, ASiteCmd, "/manage/flow/regionCount")
QV_ADMIN_SITE_CALL(std::vector<TimeValueItem>, AWafCount, ASiteCmd, "/manage/waf/count")
QV_ADMIN_SITE_CALL(std::vector<ShareItem>, AWafRegion, ASiteCmd, "/manage/waf/region")
QV_ADMIN_SITE_CALL(std::vector<ShareItem>, AWafCode, ASiteCmd, "/manage/waf/code")
QV_ADMIN_SITE_CALL(std::vector<ShareItem>, APropertyFlow, ASiteCmd, "/manage/property/flow")
QV_ADMIN_SITE_CALL(std::vector<ShareItem>, APropertyContent, ASiteCmd, "/manage/property/content")
QV_ADMIN_SITE_CALL(std::vector<DNSCountResItem>, ADNSCount, ASiteCmd, "/manage/dns/count")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUrlFlow, ARankCommonCmd, "/manage/rank/urlFlow")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUrlCount, ARankCommonCmd, "/manage/rank/urlCount")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankRawSite, ARankCommonCmd, "/manage/rank/rawSite")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUaDeviceFlow, ARankCommonCmd, "/manage/rank/uaDeviceFlow")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUaDeviceCount, ARankCommonCmd, "/manage/rank/uaDeviceCount")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUaSysFlow, ARankCommonCmd, "/manage/rank/uaSysFlow")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUaSysCount, ARankCommonCmd, "/manage/rank/uaSysCount")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUaBrowserFlow, ARankCommonCmd, "/manage/rank/uaBrowserFlow")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankUaBrowserCount, ARankCommonCmd, "/manage/rank/uaBrowserCount")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankReferFlow, ARankCommonCmd, "/manage/rank/referFlow")
QV_ADMIN_SITE_CALL(RankCommonRes, ARankReferCount, ARankCommonCmd, "/manage/rank/referCount")
#undef QV_ADMIN_SITE_CALL

int64_t Bigdata::ASites(const Context& ctx, const TimeRange& c) {
  CheckT(c);
  object o;
  PutTime(o, c);
  // The reply is a bare JSON number rather than an object; null decodes to 0.
  return Decode<int64_t>(post(ctx, "/manage/info/sites", boost::json::serialize(o)));
}

ANodeMetricRes Bigdata::ANodeMetric(const Context& ctx, const ANodeMetricCmd& c) {
  // The node check precedes the time check, so a command lacking both reports the missing node.
  if (c.nodes.empty()) throw PlainError(constant::plain::NodeIDRequired);
  CheckT(c.time);
  object o;
  PutTime(o, c.time);
  o["nodes"] = Nodes(c.nodes);
  return Decode<ANodeMetricRes>(post(ctx, "/analysis/nodes/metric", boost::json::serialize(o)));
}

ANodesListRes Bigdata::ANodeList(const Context& ctx, const ANodesListCmd& c) {
  CheckT(c.time);
  object o;
  PutTime(o, c.time);
  // No check on the list here: an empty one is sent as null.
  o["nodes"] = Nodes(c.nodes);
  o["p_page"] = c.p_page;
  o["p_size"] = c.p_size;
  return Decode<ANodesListRes>(post(ctx, "/analysis/nodes", boost::json::serialize(o)));
}

// Does not use post or Decode, because both would replace the cause with a fixed text; here the
// cause goes into the thrown message. Equal Start and End pass.
ANodesSummaryRes Bigdata::ANodesSummary(const Context& ctx, const ANodesSummaryCmd& c) {
  if (c.Start == 0 || c.End == 0) throw PlainError(constant::plain::StartEndRequired);
  if (c.End < c.Start) throw PlainError(constant::plain::EndBeforeStart);
  // Both values are integers, so the query needs no escaping: 100 and 200 give
  // "?start=100&end=200".
  const std::string url = fmt::format("{}{}?start={}&end={}", base_url_, kSummaryPath, c.Start, c.End);
  std::string body;
  try {
    httpc::Response ex = Send(ctx, url, nullptr, timeout_.count() > 0 ? timeout_ : kFallbackLimit);
    AfterResponse(url, "", ex);
    body = std::move(ex.body);
  } catch (const std::exception& e) {
    // Separate try blocks keep a failed exchange ("access ... err") apart from an unreadable reply
    // ("unmarshal response err").
    throw PlainError(fmt::format("access {} err: {}", kSummaryPath, e.what()));
  }
  try {
    return ReadReply<ANodesSummaryRes>(body);
  } catch (const ReplyError& e) {
    throw PlainError(fmt::format("unmarshal response err: {}", e.what()));
  }
}

// Customer calls over "/user/...": check U, post the customer record.
#define QV_USER_CALL(Ret, Name, Path)                           \
  Ret Bigdata::Name(const Context& ctx, const UserCommonCmd& c) { \
    CheckU(c);                                                  \
    return Decode<Ret>(post(ctx, Path, Body(c)));               \
  }

// These paths receive userId and siteId in the body, through the UserCommonCmd overload of Body.
QV_USER_CALL(FlowNumberAndBandwidthRes, UFlowNumbers, "/user/flow/numbers")
QV_USER_CALL(FlowNumberAndBandwidthRes, UFlowBandwidth, "/user/flow/bandwidth")
QV_USER_CALL(std::vector<FlowIPsTimeItem>, UFlowIPs, "/user/flow/ips")
QV_USER_CALL(std::vector<MetricValue>, UFlowRegionCount, "/user/flow/regionCount")
QV_USER_CALL(UWafMenaceRes, UWafMenace, "/user/waf/menace")
QV_USER_CALL(UWafRegionAppRes, UWafRegionApp, "/user/waf/regionApp")
QV_USER_CALL(UWafInfoRes, UWafInfo, "/user/waf/info")
QV_USER_CALL(UPropertyInfoRes, UPropertyInfo, "/user/property/info")
QV_USER_CALL(UInfoSiteRes, UInfoSite, "/user/info/site")
#undef QV_USER_CALL

std::vector<DNSCountResItem> Bigdata::UDNSCount(const Context& ctx, const UserCommonCmd& c) {
  // CheckU has to run here, since the admin method sees neither the user id nor CheckU's stricter
  // site rule; it only repeats the time check.
  CheckU(c);
  return ADNSCount(ctx, SitePart(c));
}

// Sends no time range, and siteId is always present: 0 goes out as "0", where PutSite would leave
// the key out.
UFlowMonthTotalRes Bigdata::UFlowMonthTotal(const Context& ctx, const UFlowMonthTotalCmd& c) {
  if (c.userId == 0) throw PlainError(constant::plain::UserIDRequired);
  object o;
  o["userId"] = std::to_string(c.userId);
  o["siteId"] = std::to_string(c.siteId);
  return Decode<UFlowMonthTotalRes>(post(ctx, "/user/flow/monthTotal", boost::json::serialize(o)));
}

UInfoTotalRes Bigdata::UInfoTotal(const Context& ctx, const TimeAndUserIDCmd& c) {
  // CheckU does not fit, as this command has no site; the user and time checks are made
  // separately, in the same order.
  if (c.userId == 0) throw PlainError(constant::plain::UserIDRequired);
  CheckT(c.time);
  return Decode<UInfoTotalRes>(post(ctx, "/user/info/total", Body(c)));
}

std::vector<UInfoRegionResItem> Bigdata::UInfoRegion(const Context& ctx, const TimeAndUserIDCmd& c) {
  if (c.userId == 0) throw PlainError(constant::plain::UserIDRequired);
  CheckT(c.time);
  return Decode<std::vector<UInfoRegionResItem>>(post(ctx, "/user/info/region", Body(c)));
}

// Customer rankings: check U, then the admin twin.
#define QV_USER_RANK(Name, Admin)                                        \
  RankCommonRes Bigdata::Name(const Context& ctx, const URankCommonCmd& c) { \
    CheckU(c.common);                                                    \
    return Admin(ctx, RankPart(c));                                      \
  }

// Each entry pairs a customer ranking with an admin method of this object, so both post to the
// same path and a path change in the admin table affects both.
QV_USER_RANK(URankUrlFlow, ARankUrlFlow)
QV_USER_RANK(URankUrlCount, ARankUrlCount)
QV_USER_RANK(URankRawSite, ARankRawSite)
QV_USER_RANK(URankUaDeviceFlow, ARankUaDeviceFlow)
QV_USER_RANK(URankUaDeviceCount, ARankUaDeviceCount)
QV_USER_RANK(URankUaSysFlow, ARankUaSysFlow)
QV_USER_RANK(URankUaSysCount, ARankUaSysCount)
QV_USER_RANK(URankUaBrowserFlow, ARankUaBrowserFlow)
QV_USER_RANK(URankUaBrowserCount, ARankUaBrowserCount)
QV_USER_RANK(URankReferFlow, ARankReferFlow)
QV_USER_RANK(URankReferCount, ARankReferCount)
#undef QV_USER_RANK

std::vector<BillFlowSubdomain> Bigdata::BillFlowTotal(const Context& ctx, const BillFlowTotalCmd& c) {
  // Values go out as given, so a zero time or id reaches the service as 0 or "0".
  object o;
  o["startTm"] = c.startTm;
  o["endTm"] = c.endTm;
  o["userId"] = std::to_string(c.userId);
  o["siteId"] = std::to_string(c.siteId);
  return Decode<std::vector<BillFlowSubdomain>>(post(ctx, "/bill/flow/total", boost::json::serialize(o)));
}

// The three factories each build a separate Bigdata; the interface type returned limits which
// calls the holder can reach.
std::shared_ptr<BigdataAdmin> NewBigdataAdmin(const conf::Bigdata& c) { return std::make_shared<Bigdata>(c); }
std::shared_ptr<BigdataUser> NewBigdataUser(const conf::Bigdata& c) { return std::make_shared<Bigdata>(c); }
std::shared_ptr<BigdataBill> NewBigdataBill(const conf::Bigdata& c) { return std::make_shared<Bigdata>(c); }

}  // namespace qv::repo::analytics
