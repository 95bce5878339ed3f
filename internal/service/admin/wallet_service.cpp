/*
 * Receives the wallet service's deposit callback and books it. The route's guard verifies the
 * signature, the JSON body is decoded into a TXInfo, and a transaction with the expected status
 * goes on to the use case. Decoding is strict about value types but lenient about key case, nulls,
 * missing keys and unknown keys. Once decoding has succeeded, a failed booking is logged and
 * answered with 202 instead of being thrown further.
 */
#include "internal/service/admin/wallet_service.h"

#include <cmath>
#include <cstdlib>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "internal/constant/plain_errors.h"
#include "pkg/log/log.h"

namespace qv::service::admin {

namespace {

server::http::HttpReply TextReply(unsigned status, std::string body) {
  server::http::HttpReply r;
  r.status = status;
  // An empty body gets no content type from here.
  if (!body.empty()) r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// Equal lengths are checked first, so one index serves both strings. The casts matter:
// std::tolower is undefined for a negative char value.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Being noreturn, it lets the converters below end with this call and no return value.
[[noreturn]] void Bad(std::string_view key, std::string_view want) {
  throw PlainError(fmt::format("json: cannot unmarshal into field TXInfo.{} of type {}", key, want));
}

double Decimal(const boost::json::value& v, std::string_view key) {
  if (v.is_double()) return v.as_double();
  if (v.is_int64()) return static_cast<double>(v.as_int64());
  if (v.is_uint64()) return static_cast<double>(v.as_uint64());
  if (v.is_string()) {
    const std::string s(v.as_string());
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // The whole string must be consumed and the result finite: "12.5" passes, "12.5x" stops early,
    // and "1e999" overflows to infinity. The empty test is needed because strtod on "" leaves
    // `end` at the start, which is also the end.
    if (!s.empty() && end == s.c_str() + s.size() && std::isfinite(d)) return d;
    throw PlainError(fmt::format("can't convert {} to decimal", s));
  }
  if (v.is_null()) return 0;
  Bad(key, "decimal.Decimal");
}

int64_t Integer(const boost::json::value& v, std::string_view key) {
  if (v.is_int64()) return v.as_int64();
  // The parser yields uint64 for integers above INT64_MAX, and those are refused instead of
  // wrapping to negative. Doubles and strings are refused too, so 3.0 and "3" both fail.
  if (v.is_uint64() && v.as_uint64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.as_uint64());
  if (v.is_null()) return 0;
  Bad(key, "int64");
}

std::string Text(const boost::json::value& v, std::string_view key) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_null()) return "";
  Bad(key, "string");
}

}  // namespace

// Missing keys and nulls both end as zero or an empty string. Keys differing just in case fill the
// same field, and the later one wins.
TXInfo DecodeTXInfo(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  // The error code has to be tested before `v`, since a failed parse leaves a null value that
  // would otherwise be reported as "not an object".
  if (ec) throw PlainError(ec.message());
  if (!v.is_object()) throw PlainError(constant::plain::TxInfoNotObject);
  TXInfo t;
  for (const auto& kv : v.as_object()) {
    const std::string_view k = kv.key();
    const auto& val = kv.value();
    if (EqualFold(k, "transaction_id")) t.transaction_id = Text(val, k);
    else if (EqualFold(k, "status")) t.status = Integer(val, k);
    else if (EqualFold(k, "tx_type")) t.tx_type = Integer(val, k);
    else if (EqualFold(k, "chain")) t.chain = Text(val, k);
    else if (EqualFold(k, "currency")) t.currency = Text(val, k);
    else if (EqualFold(k, "amount")) t.amount = Decimal(val, k);
    else if (EqualFold(k, "USDT")) t.usdt = Decimal(val, k);
    else if (EqualFold(k, "CNY")) t.cny = Decimal(val, k);
    else if (EqualFold(k, "timestamp")) t.timestamp = Integer(val, k);
    else if (EqualFold(k, "address")) t.address = Text(val, k);
  }
  return t;
}

server::http::HttpReply WalletService::CurrencyRecharge(const Context& ctx, const TXInfo& tx) {
  cmd::WalletRechargeCmd c{.Quantity = tx.amount,
                           .Chain = tx.chain,
                           .Currency = tx.currency,
                           .TransactionAt = tx.timestamp,
                           .Address = tx.address,
                           .DollarRate = tx.usdt,
                           .CnyRate = tx.cny,
                           .TransactionID = tx.transaction_id};
  try {
    // No exception derived from std::exception leaves this method. Error is caught first because
    // it has two texts: LogText goes to the log, message to the caller.
    uc_.WalletRecharge(ctx, c);
  } catch (const Error& e) {
    log::Warn(fmt::format("回调充值失败：{}", e.LogText()), {{"transaction_id", tx.transaction_id}});
    return TextReply(202, e.message());
  } catch (const std::exception& e) {
    log::Warn(fmt::format("回调充值失败：{}", e.what()), {{"transaction_id", tx.transaction_id}});
    return TextReply(202, e.what());
  }
  return TextReply(200, "success");
}

void RegisterWalletNotifyRoute(server::http::Handlers& admin, WalletService& svc, server::middleware::CallbackVerifier& verifier, server::middleware::WalletCredentialsFn credentials) {
  server::http::PlainRoute route;
  route.method = "POST";
  route.path = "/api/v1/wallet/notify";
  route.body_limit = 64 * 1024;
  // The credentials function is moved into the guard, which then owns it. The verifier, like `svc`
  // below, is held by reference and must outlive the route.
  route.guard = [&verifier, credentials = std::move(credentials)](const Context& ctx,
                                                                  const server::http::HttpRequest&) {
    server::middleware::VerifySignature(ctx, verifier, credentials);
  };
  route.handler = [&svc](const Context& ctx, const server::http::HttpRequest& req) {
    TXInfo tx = DecodeTXInfo(req.body);
    // Decoding comes first, so a malformed body fails whatever its status. A status other than 3,
    // including the 0 of a missing key, gets a default reply and books nothing.
    if (tx.status != 3) return server::http::HttpReply{};
    return svc.CurrencyRecharge(ctx, tx);
  };
  admin.AddPlain(std::move(route));
}

}  // namespace qv::service::admin
