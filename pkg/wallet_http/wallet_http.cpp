/*
 * Sends signed JSON requests to the wallet service and takes a deposit address out of the reply.
 * AddUserWallet builds the body, formSend reads the settings, signs and sends, and the reply is
 * then judged by its JSON "code", not by the HTTP status. Failures reach the caller as PlainError:
 * those of the exchange are logged and wrapped, those the service reports carry its own message.
 */
#include "pkg/wallet_http/wallet_http.h"

#include <algorithm>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "common/encrypt/encrypt.h"
#include "pkg/wallet_http/errors.h"
#include "pkg/errors/error.h"
#include "pkg/httpc/httpc.h"
#include "pkg/log/log.h"

namespace qv::wallet_http {

namespace {

// 1 MiB, handed to the HTTP layer as the reply limit; going over it becomes kWalletReplyTooLarge
// in formSend.
constexpr size_t kMaxReply = 1 << 20;

// Takes the result of if_contains directly: a missing member and a JSON null both give empty text,
// and a number such as 17 gives "17".
std::string JsonText(const boost::json::value* v) {
  if (!v) return "";
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_null()) return "";
  return boost::json::serialize(*v);
}

// "code" read as an integer: a number or a decimal text.
std::optional<int64_t> CodeOf(const boost::json::object& o) {
  const auto* v = o.if_contains("code");
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  // A value above INT64_MAX turns negative in the cast and so can't be mistaken for 6200.
  if (v->is_uint64()) return static_cast<int64_t>(v->as_uint64());
  if (v->is_double()) return static_cast<int64_t>(v->as_double());
  if (v->is_string()) {
    try {
      return std::stoll(std::string(v->as_string()));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string Sign(std::string_view app_id, std::string_view timestamp, std::string_view nonce, std::string_view secret) {
  std::string text;
  text.reserve(app_id.size() + timestamp.size() + nonce.size() + secret.size());
  // Joined without separators in this fixed order: "a", "17", "5" and "k" are hashed as "a175k".
  // Changing the order changes every signature.
  text.append(app_id).append(timestamp).append(nonce).append(secret);
  return encrypt::Md5Encrypt(text);
}

// The clock is kept by reference and must outlive the client.
Client::Client(ValuesFn values, const Clock& clock, std::chrono::milliseconds timeout)
    : values_(std::move(values)), clock_(clock), timeout_(timeout) {}

Reply Client::formSend(const Context& ctx, const std::string& body, std::string_view path, std::string_view method) {
  // Settings are read anew for each request, so one request signs and addresses itself from a
  // single record. Without a values function all four are empty and the call is refused before
  // anything is sent.
  ClientValues v = values_ ? values_() : ClientValues{};
  if (v.wallet_url.empty() || v.app_id.empty() || v.secret_key.empty() || v.notify_url.empty())
    throw PlainError(wallet_http::kRechargeSettingsIncomplete);
  const std::string ts = std::to_string(clock_.NowUnix());
  // The nanoseconds within the current second, 0 to 999999999, from the system clock and not
  // clock_, so requests differ even while clock_ stands still.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count() % 1000000000;
  const std::string nonce = std::to_string(ns);
  const std::string sign = Sign(v.app_id, ts, nonce, v.secret_key);

  httpc::Request req;
  req.method = std::string(method);
  req.url = v.wallet_url + std::string(path);
  // The nonce and timestamp sent must be the very strings that were signed, which is why both are
  // made once above.
  req.headers = {"Content-Type: application/json", "Authorization: " + sign, "W-Nonce: " + nonce,
                 "W-Appid: " + v.app_id, "W-Timestamp: " + ts};
  req.body = body;
  req.timeout = timeout_;
  req.max_reply = kMaxReply;
  // HTTP errors become PlainError here, the one type AddUserWallet catches.
  try {
    httpc::Response r = httpc::Do(ctx, req);
    return Reply{r.status, std::move(r.body)};
  } catch (const httpc::Error& e) {
    if (e.kind() == httpc::Error::Kind::kTooLarge) throw PlainError(wallet_http::kWalletReplyTooLarge);
    throw PlainError(fmt::format("{} {}: {}", req.method, req.url, e.what()));
  }
}

std::string Client::AddUserWallet(const Context& ctx, int64_t user_id, std::string_view chain) {
  boost::json::object add;
  add["chain"] = chain;
  add["remark"] = std::to_string(user_id);
  add["count"] = 1;
  add["notify_url"] = values_ ? values_().notify_url : "";
  Reply reply;
  try {
    reply = formSend(ctx, boost::json::serialize(add), "/openapi/v1/addresses", "POST");
  } catch (const PlainError& e) {
    log::Warn(fmt::format("新增用户钱包失败：{}", e.what()));
    // Only failures of formSend get this wrapper; errors raised from the reply below pass on
    // unwrapped.
    throw FormatPlain<wallet_http::kWalletCreateFailed>(e.what());
  }
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(reply.body, ec);
  // Valid JSON that is not an object, such as [], leaves ec unset, so the error text is then
  // empty.
  if (ec || !v.is_object()) throw PlainError(ec ? ec.message() : "");
  const auto& o = v.as_object();
  // A missing or unreadable code compares unequal to 6200 and ends in the throw below.
  if (CodeOf(o) == 6200) {
    const auto* data = o.if_contains("data");
    const boost::json::value* list = data && data->is_object() ? data->as_object().if_contains("list") : nullptr;
    // One address was asked for, so only the first entry is read. A success reply without one
    // returns empty text instead of throwing, which the caller has to expect.
    if (list && list->is_array() && !list->as_array().empty() && list->as_array()[0].is_object())
      return JsonText(list->as_array()[0].as_object().if_contains("address"));
    return "";
  }
  throw PlainError(JsonText(o.if_contains("msg")));
}

}  // namespace qv::wallet_http
