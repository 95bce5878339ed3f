/*
 * Pins the reply texts byte for byte, so key order, escaping and null data count as part of the
 * contract. Requests are built in memory and passed straight to the encoders: the Accept headers
 * choose the codec, then the value or error becomes content type and body. The log sink is shared
 * by the whole process, so the tests that replace it clear it again before they end.
 */
#include "api/common/common/envelope.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/constant/plain_errors.h"
#include "pkg/log/log.h"

namespace qv::api::common {
namespace {

// Each string becomes a header of its own, so a test can tell several Accept headers from one
// header holding a comma list.
HttpRequest WithAccept(std::vector<std::string> accepts) {
  HttpRequest r;
  for (auto& a : accepts) r.headers.emplace_back("accept", std::move(a));
  return r;
}

TEST(Envelope, Success) {
  HttpRequest req;
  // An empty message is the object {}, which stays distinct from the null checked below for a
  // reply without data.
  auto r = EncodeReply(req, jsonx::ToJson(jsonx::Empty{}));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"code":6200,"msg":"success","data":{}})");
  EXPECT_EQ(RenderSuccess("null"), R"({"code":6200,"msg":"success","data":null})");
  EXPECT_EQ(RenderSuccess(""), R"({"code":6200,"msg":"success","data":null})");
  // The envelope record itself writes the same text.
  EXPECT_EQ(jsonx::ToJson(Result{6200, "success", {R"({"id":"1"})"}}), RenderSuccess(R"({"id":"1"})"));
}

TEST(Envelope, Errors) {
  struct Case {
    std::exception_ptr error;
    const char* want;
  };
  // The wire code is 6000 plus the error's kind, so 401 gives 6401; errors without a kind count as
  // 500 and give 6500. The last two rows have different causes but the same answer, because reason
  // "CODEC" hides the cause from the caller.
  const Case cases[] = {
      {std::make_exception_ptr(Error(400, "BadRequest", "非法的ID")), R"({"code":6400,"msg":"非法的ID","data":null})"},
      {std::make_exception_ptr(Error(401, "Unauthorized", "no permission")),
       R"({"code":6401,"msg":"no permission","data":null})"},
      {std::make_exception_ptr(Error(404, "NotFound", "<missing>")),
       R"({"code":6404,"msg":"\u003cmissing\u003e","data":null})"},
      {std::make_exception_ptr(Error(500, "InternalServer", "数据异常")), R"({"code":6500,"msg":"数据异常","data":null})"},
      {std::make_exception_ptr(PlainError("访问失败")), R"({"code":6500,"msg":"访问失败","data":null})"},
      // A named plain text answers exactly as the same text made elsewhere.
      {std::make_exception_ptr(PlainError(constant::plain::AccessFailed)), R"({"code":6500,"msg":"访问失败","data":null})"},
      {std::make_exception_ptr(constant::plain::Format<constant::plain::TTLBelowMin>(1)),
       R"({"code":6500,"msg":"TTL不能小于1","data":null})"},
      {std::make_exception_ptr(std::runtime_error("boom")), R"({"code":6500,"msg":"boom","data":null})"},
      {std::make_exception_ptr(CodecError("unregister Content-Type: ")),
       R"({"code":6400,"msg":"解析请求失败: 请检测参数是否正确","data":null})"},
      {std::make_exception_ptr(jsonx::DecodeError("expected string")),
       R"({"code":6400,"msg":"解析请求失败: 请检测参数是否正确","data":null})"},
  };
  HttpRequest req;
  // The two CODEC rows log their cause; this sink swallows those lines.
  log::SetSink([](std::string_view) {});
  for (const auto& c : cases) {
    auto r = EncodeError(req, c.error);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, c.want);
  }
  log::SetSink({});
}

TEST(Envelope, CodecFailureLogsTheCause) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  EncodeError(HttpRequest{}, CodecError("body unmarshal field \"id\": expected string, got number"));
  // Cleared before the assertions: the sink holds a reference to the local vector, and a failing
  // ASSERT_EQ leaves the test at once.
  log::SetSink({});
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind("ERROR ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("解析请求失败: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("expected string, got number"), std::string::npos) << lines[0];
}

TEST(Envelope, ToErrorValue) {
  Error e = ToErrorValue(jsonx::DecodeError("bad"));
  EXPECT_EQ(e.code(), 400);
  EXPECT_EQ(e.reason(), "CODEC");
  EXPECT_EQ(e.message(), "body unmarshal bad");
  e = ToErrorValue(PlainError("plain"));
  EXPECT_EQ(e, Error(500, "", "plain"));
}

TEST(Codecs, ChoiceByMediaType) {
  struct Case {
    const char* content_type;
    std::optional<Codec> want;
  };
  // Only the subtype counts, so text/json is JSON too. "json" has no slash and thus no subtype,
  // and "vnd.api+json" fails because the subtype must match as a whole.
  const Case cases[] = {
      {"application/json", Codec::kJson},
      {"application/json; charset=utf-8", Codec::kJson},
      {"text/json", Codec::kJson},
      {"multipart/form-data; boundary=----x", Codec::kFormData},
      {"application/x-www-form-urlencoded", Codec::kUrlEncoded},
      {"", std::nullopt},
      {"json", std::nullopt},
      {"application/xml", std::nullopt},
      {"application/vnd.api+json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestCodec(c.content_type), c.want) << c.content_type;

  EXPECT_EQ(ReplyCodec(HttpRequest{}), Codec::kJson);
  EXPECT_EQ(ReplyCodec(WithAccept({"application/json, text/plain, */*"})), Codec::kJson);
  // The form type stands first, yet JSON is chosen: a comma list is taken as one value, its
  // subtype names no codec, and the default applies.
  EXPECT_EQ(ReplyCodec(WithAccept({"multipart/form-data, application/json"})), Codec::kJson);
  // With separate headers, text/html names no codec and is passed over, so the second one decides.
  EXPECT_EQ(ReplyCodec(WithAccept({"text/html", "application/x-www-form-urlencoded"})), Codec::kUrlEncoded);
  EXPECT_EQ(ReplyCodec(WithAccept({"multipart/form-data"})), Codec::kFormData);
}

TEST(Codecs, FormReplies) {
  // Empty list, zero, empty string and null all vanish from the form. Keys are sorted, but the
  // items of ns_record keep their order b, a.
  auto r = EncodeReply(WithAccept({"multipart/form-data"}),
                       R"({"zeta":"z y","list":[],"total":0,"region_id":"5","user":{"group_name":"a&b","id":""},)"
                       R"("ns_record":["b","a"],"enable":true,"none":null})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.content_type, "application/form-data");
  EXPECT_EQ(r.body, "enable=true&nsRecord=b&nsRecord=a&regionId=5&user.groupName=a%26b&zeta=z+y");

  r = EncodeError(WithAccept({"application/x-www-form-urlencoded"}), Error(404, "NotFound", "不存在"));
  EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
  // The form codecs write the error itself: the code stays 404 instead of 6404, and the reason,
  // absent from the JSON envelope, is shown.
  EXPECT_EQ(r.body, "code=404&message=%E4%B8%8D%E5%AD%98%E5%9C%A8&reason=NotFound");
}

}  // namespace
}  // namespace qv::api::common
