#pragma once
// The reply envelope {"code","msg","data"} of both API listeners and the body codecs.
//
// Success: {"code":6200,"msg":"success","data":<reply>}. Failure: code 6000 + the error's HTTP kind,
// msg its message, data null. Every envelope goes out with HTTP status 200.
//
// Codecs by media subtype (the text after "/" up to ";"): "json", "form-data" (multipart/form-data)
// and "x-www-form-urlencoded". Requests pick one by Content-Type; replies by the first Accept value
// whose subtype names one, else "json". Only "json" replies carry the envelope; the form codecs write
// the bare reply as URL-encoded form values.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "api/common/common/request.h"
#include "internal/constant/texts/errors.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common {

inline constexpr int32_t kCodeSuccess = 6200;
inline constexpr int32_t kCodeBase = 6000;
inline constexpr std::string_view kMsgSuccess = "success";
// The reason of binding failures and the message that replaces their cause on the wire.
inline constexpr std::string_view kReasonCodec = "CODEC";
inline constexpr std::string_view kMsgCodec = "解析请求失败: 请检测参数是否正确";

// The envelope; data is JSON text (null when empty).
struct Result {
  int32_t code = 0;
  std::string msg;
  jsonx::Raw data;
};
BOOST_DESCRIBE_STRUCT(Result, (), (code, msg, data))

enum class Codec { kJson, kFormData, kUrlEncoded };
// "json", "form-data", "x-www-form-urlencoded".
std::string_view CodecName(Codec c);
// The subtype of a media type: "application/json; charset=utf-8" -> "json".
std::string_view MediaSubtype(std::string_view media_type);
// The request codec named by a Content-Type value; nullopt when none (a missing header included).
std::optional<Codec> RequestCodec(std::string_view content_type);
// The reply codec chosen by the request's Accept headers.
Codec ReplyCodec(const HttpRequest& req);

// Binding failures (status 400, reason "CODEC").
Error CodecError(std::string message);

// Turns anything thrown on the road of a request into an error value: an Error as it is; a
// jsonx::DecodeError into kind 400 "CODEC" ("body unmarshal " + cause); a PlainError or any other
// exception into kind 500 with an empty reason and its text.
Error ToErrorValue(const std::exception& e);
Error ToErrorValue(std::exception_ptr e);

// Envelope texts.
std::string RenderSuccess(std::string_view data_json);
std::string RenderError(const Error& e);

struct HttpReply {
  unsigned status = 200;
  std::string content_type;  // "application/" + codec name; empty with an empty body
  std::string body;
};

// The success reply of an API call: data_json is the reply message's JSON ("null" for none).
HttpReply EncodeReply(const HttpRequest& req, std::string_view data_json);
// The error reply (the listeners' error encoder). For reason "CODEC" it logs the cause and answers
// kMsgCodec instead.
HttpReply EncodeError(const HttpRequest& req, const Error& e);
HttpReply EncodeError(const HttpRequest& req, const std::exception& e);
HttpReply EncodeError(const HttpRequest& req, std::exception_ptr e);

// URL-encoded form of a reply (the form codecs): one key per non-zero value, lowerCamel keys,
// nested members joined by ".", list items repeated, keys sorted.
std::string FormFromJson(std::string_view data_json);

}  // namespace qv::api::common
