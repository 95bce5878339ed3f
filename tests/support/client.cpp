#include "support/client.h"

#include <algorithm>
#include <cctype>

#include "internal/constant/errors.h"

namespace qv::support {

namespace json = boost::json;

Envelope Read(const Reply& r) {
  Envelope e;
  e.status = r.status;
  json::error_code ec;
  json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object()) return e;
  const auto& o = v.as_object();
  const auto* code = o.if_contains("code");
  const auto* msg = o.if_contains("msg");
  if (!code || !code->is_int64() || !msg || !msg->is_string()) return e;
  e.code = code->as_int64();
  e.msg = std::string(msg->as_string());
  if (const auto* d = o.if_contains("data")) e.data = *d;
  return e;
}

std::string Outcome(const Reply& r) {
  Envelope e = Read(r);
  if (e.code == -1) {
    if (r.status == 0) return "no reply: " + r.error;
    return "HTTP " + std::to_string(r.status) + " " + r.body.substr(0, 80);
  }
  return std::to_string(e.code) + " " + e.msg;
}

namespace {
// "ErrorSomething": the shape of a row name, so that a misspelt one is reported as such.
bool LooksLikeName(std::string_view s) {
  return s.size() > 5 && s.substr(0, 5) == "Error" &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}
}  // namespace

std::string MessageOf(std::string_view name_or_text) {
  if (const Error* row = constant::FindError(name_or_text)) return row->message();
  return std::string(name_or_text);
}

::testing::AssertionResult HasOutcome(const Reply& r, int64_t code, std::string_view what) {
  const bool prefix = !what.empty() && what.back() == '*';
  if (prefix) what.remove_suffix(1);
  if (LooksLikeName(what) && !constant::FindError(what))
    return ::testing::AssertionFailure() << "no error-table row is named " << what;
  const std::string want = MessageOf(what);
  const Envelope e = Read(r);
  const bool same_msg = prefix ? e.msg.rfind(want, 0) == 0 : e.msg == want;
  if (e.code == code && same_msg) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "expected " << code << " " << want << (prefix ? "..." : "");
  if (want != what) failure << " (" << what << ")";
  return failure << "\n     got " << Outcome(r);
}

void ExpectOutcome(const Reply& r, int64_t code, std::string_view what, std::source_location at) {
  if (auto ok = HasOutcome(r, code, what); !ok) ADD_FAILURE_AT(at.file_name(), at.line()) << ok.message();
}

json::object Ok(const Reply& r, std::source_location at) {
  const Envelope e = Read(r);
  if (r.status != 200 || e.code != kSuccess)
    ADD_FAILURE_AT(at.file_name(), at.line()) << "expected success, got " << Outcome(r);
  return e.data.is_object() ? e.data.as_object() : json::object{};
}

Headers Client::With(const Headers& extra) const {
  Headers h = extra;
  if (!token_.empty() && h.find("Authorization") == h.end()) h.emplace("Authorization", "Bearer " + token_);
  return h;
}

Reply Client::Get(const std::string& path_and_query, const Headers& extra) const {
  return support::Get(port_, path_and_query, With(extra));
}

Reply Client::Post(const std::string& path, const json::object& body, const Headers& extra) const {
  return support::Post(port_, path, json::serialize(body), "application/json", With(extra));
}

Reply Client::PostRaw(const std::string& path, const std::string& body, const std::string& content_type,
                      const Headers& extra) const {
  return support::Post(port_, path, body, content_type, With(extra));
}

Reply Client::Send(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& content_type, const Headers& extra) const {
  return support::Send(port_, method, path, body, content_type, With(extra));
}

Reply Client::KeepToken(Reply r) {
  const Envelope e = Read(r);
  if (e.code == kSuccess && e.data.is_object()) {
    if (const auto* t = e.data.as_object().if_contains("token"); t && t->is_string()) token_ = std::string(t->as_string());
  }
  return r;
}

Reply Client::LogInAdmin(const std::string& name, const std::string& password) {
  return KeepToken(support::Post(port_, "/api/v1/login", json::serialize(json::object{{"name", name}, {"password", password}})));
}

Reply Client::LogInCustomer(const std::string& name, const std::string& password) {
  return KeepToken(support::Post(
      port_, "/api/v1/login", json::serialize(json::object{{"surname", name}, {"passcode", password}, {"type", 1}})));
}

Reply Client::LogInByCode(const std::string& address, const std::string& code) {
  return KeepToken(support::Post(
      port_, "/api/v1/login", json::serialize(json::object{{"surname", address}, {"passcode", code}, {"type", 2}})));
}

}  // namespace qv::support
