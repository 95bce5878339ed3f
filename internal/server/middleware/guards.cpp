/*
 * Guards that plain routes call directly: they return to admit a request and throw to refuse it.
 * The guards given a context take the HTTP request from it and refuse when there is none.
 * CallbackVerifier::Verify goes from header presence to timestamp window to signature, and only
 * then to the table of seen callbacks, which is shared between calls under mu_. That order must
 * stay, since only a correctly signed callback may be recorded.
 */
#include "internal/server/middleware/guards.h"

#include <charconv>

#include "common/encrypt/encrypt.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "internal/server/middleware/filters.h"
#include "internal/server/middleware/request_context.h"
#include "pkg/convert/convert.h"
#include "pkg/log/log.h"
#include "pkg/token/token.h"

namespace qv::server::middleware {

namespace {

const HttpRequest& RequestOrFail(const Context& ctx, const PlainText& refusal) {
  const HttpRequest* r = HttpRequestFrom(ctx);
  if (!r) throw PlainError(refusal);
  return *r;
}

// strconv.ParseInt's texts, which the wallet service has always been answered with.
int64_t ParseUnix(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool ok = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!ok) throw PlainError(fmt::format("strconv.ParseInt: parsing \"{}\": invalid syntax", s));
  int64_t v = 0;
  // from_chars accepts '-' but not '+', so a plus sign is stepped over: "+12" gives 12. Reading
  // s[0] is valid because empty text was refused above.
  const char* b = s.data() + (s[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) throw PlainError(fmt::format("strconv.ParseInt: parsing \"{}\": value out of range", s));
  if (ec != std::errc() || p != s.data() + s.size()) throw PlainError(fmt::format("strconv.ParseInt: parsing \"{}\": invalid syntax", s));
  return v;
}

}  // namespace

void IPWhiteHost(const Context& ctx) {
  const HttpRequest& r = RequestOrFail(ctx, constant::plain::AccessFailed);
  std::string host;
  try {
    host = SplitHost(r.remote_addr);
  } catch (const PlainError&) {
    // Replaces the address parser's error so that every refusal of this guard reads the same.
    throw PlainError(constant::plain::AccessFailed);
  }
  // A browser on this host sends Origin or Referer with a cross-site request; `share` sends neither.
  const bool from_browser = r.HasHeader("Origin") || r.HasHeader("Referer");
  // Mere presence of Origin or Referer refuses, whatever the value. The host is compared as text,
  // so "::1" is refused too.
  if ((host != "127.0.0.1" && host != "::ffff:127.0.0.1") || HasForwardingHeader(r) || from_browser)
    throw PlainError(constant::plain::AccessFailed);
}

void UploadAuthFilter(const Context& ctx, constant::Role role, const Clock& clock, AccountGate& accounts) {
  constexpr const PlainText& kRefused = constant::plain::TokenCheckFailed;
  const HttpRequest& r = RequestOrFail(ctx, kRefused);
  std::string_view auth = r.Header("Authorization");
  size_t sp = auth.find(' ');
  // Exactly one blank is allowed, so two blanks before the token refuse the request. The first
  // word itself isn't checked.
  if (sp == std::string_view::npos || auth.find(' ', sp + 1) != std::string_view::npos) throw PlainError(kRefused);
  bool ok = false;
  std::vector<std::string> parts = token::CheckToken(auth.substr(sp + 1), &ok, clock);
  if (!ok || parts.empty()) throw PlainError(kRefused);
  // Compared as text, unlike the numeric check in TokenMiddle: "01" doesn't match role 1.
  if (parts[0] != std::to_string(static_cast<int32_t>(role))) throw PlainError(constant::plain::NoPermission);
  if (parts.size() >= 2 && !accounts.Enabled(ctx, convert::StringToFID(parts[1]))) throw PlainError(kRefused);
}

void CallbackVerifier::Verify(const HttpRequest& req, const WalletCredentials& creds) {
  std::string_view auth = req.Header("Authorization");
  std::string_view nonce = req.Header("W-Nonce");
  std::string_view ts_text = req.Header("W-Timestamp");
  std::string_view app_id = req.Header("W-Appid");
  // The signature is a bearer credential for the window: never logged.
  log::Info(fmt::format("充值回调头-authorization:{},wNonce:{},wTimestamp:{},wAppid:{}", auth.empty() ? "" : "<hidden>",
                        nonce, ts_text, app_id));
  if (auth.empty() || nonce.empty() || ts_text.empty() || app_id.empty()) throw PlainError(constant::plain::HeaderMissing);
  int64_t ts = ParseUnix(ts_text);
  int64_t now = clock_.NowUnix();
  // Both bounds are inclusive: with a window of 300, a timestamp 300 seconds old passes and one
  // 301 seconds old is refused.
  if (now - ts > window_ || ts - now > window_) throw PlainError(constant::plain::Expired);

  bool good = !creds.app_id.empty() && !creds.secret_key.empty() &&
              encrypt::ConstantTimeEqual(app_id, creds.app_id);
  // Uses the timestamp as received, not the parsed number, because the sender signed that text.
  std::string expected = encrypt::Md5Encrypt(creds.app_id + std::string(ts_text) + std::string(nonce) + creds.secret_key);
  // The comparison stands left of && so that it runs even when the application id was already
  // wrong.
  good = encrypt::ConstantTimeEqual(auth, expected) && good;
  if (!good) {
    log::Info("钱包回调签名错误", {{"w_appid", app_id}});
    throw PlainError(constant::plain::SignatureWrong);
  }

  std::string key = fmt::format("{}|{}", ts_text, nonce);
  std::lock_guard lock(mu_);
  // Only entries past their expiry go, so a sweep can't forget a callback that could still pass
  // the window.
  if (seen_.size() > 4096) std::erase_if(seen_, [&](const auto& kv) { return kv.second < now; });
  // One emplace under the lock both tests and records, so of two simultaneous copies only one
  // passes. The expiry is the last second the timestamp is accepted: sent at 1000 with a window of
  // 300, it is kept through 1300.
  auto [it, inserted] = seen_.emplace(key, ts + window_);
  if (!inserted) {
    if (it->second >= now) {
      log::Warn("钱包回调重放", {{"w_nonce", nonce}, {"w_timestamp", ts_text}});
      throw PlainError(constant::plain::SignatureWrong);
    }
    it->second = ts + window_;
  }
}

void VerifySignature(const Context& ctx, CallbackVerifier& verifier, const WalletCredentialsFn& credentials) {
  const HttpRequest& r = RequestOrFail(ctx, constant::plain::HeaderMissing);
  // Without a provider the credentials are blank, which Verify refuses as a wrong signature once
  // the headers and timestamp have passed.
  verifier.Verify(r, credentials ? credentials() : WalletCredentials{});
}

}  // namespace qv::server::middleware
