/*
 * Turns handler results and exceptions into HTTP replies, in JSON or form encoding. The request's
 * Accept headers pick the codec. JSON bodies are wrapped in a code, msg and data envelope, while
 * the form body of a successful reply is flattened from the data JSON and carries no envelope.
 * Exceptions are first converted to an Error by ToErrorValue and then pass through the one
 * EncodeError that builds the reply.
 */
#include "api/common/common/envelope.h"

#include <algorithm>

#include <boost/json/parse.hpp>

#include "pkg/jsonx/form.h"
#include "pkg/log/log.h"

namespace qv::api::common {

using jsonx::IEquals;

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}


std::optional<Codec> CodecBySubtype(std::string_view sub) {
  if (IEquals(sub, "json")) return Codec::kJson;
  if (IEquals(sub, "form-data")) return Codec::kFormData;
  if (IEquals(sub, "x-www-form-urlencoded")) return Codec::kUrlEncoded;
  return std::nullopt;
}

// Form-value escaping: unreserved characters as they are, space as "+", the rest %XX.
void AppendFormEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The unsigned type matters: a UTF-8 byte above 127 could otherwise shift to a negative index
  // into kHex. For byte 0xC3, c >> 4 is 12 and c & 0xF is 3, giving %C3.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string FormatForm(Pairs pairs) {
  // A stable sort orders by key while values under one key, such as those from an array, keep
  // their original order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    AppendFormEscaped(out, k);
    out += '=';
    AppendFormEscaped(out, v);
  }
  return out;
}

// The text of a non-zero scalar; nullopt for zero values and non-scalars.
std::optional<std::string> ScalarText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_:
      if (v.get_bool()) return std::string("true");
      return std::nullopt;
    case boost::json::kind::int64:
      if (v.get_int64() != 0) return std::to_string(v.get_int64());
      return std::nullopt;
    case boost::json::kind::uint64:
      if (v.get_uint64() != 0) return std::to_string(v.get_uint64());
      return std::nullopt;
    case boost::json::kind::double_:
      if (v.get_double() != 0) {
        std::string s;
        jsonx::Writer(s).Double(v.get_double());
        return s;
      }
      return std::nullopt;
    case boost::json::kind::string:
      if (!v.get_string().empty()) return std::string(v.get_string().data(), v.get_string().size());
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Nesting becomes a dotted key: {"page":{"size":10}} gives page.size=10. An array repeats its key
// once per non-zero scalar; objects or arrays inside an array yield no text and are dropped.
void CollectForm(const boost::json::object& o, const std::string& prefix, Pairs& out) {
  for (const auto& kv : o) {
    std::string key = prefix + jsonx::LowerCamel(std::string_view(kv.key().data(), kv.key().size()));
    const auto& v = kv.value();
    if (v.is_object()) {
      CollectForm(v.get_object(), key + ".", out);
    } else if (v.is_array()) {
      for (const auto& e : v.get_array())
        if (auto s = ScalarText(e)) out.emplace_back(key, std::move(*s));
    } else if (auto s = ScalarText(v)) {
      out.emplace_back(std::move(key), std::move(*s));
    }
  }
}

}  // namespace

std::string_view CodecName(Codec c) {
  switch (c) {
    case Codec::kJson:
      return "json";
    case Codec::kFormData:
      return "form-data";
    case Codec::kUrlEncoded:
      return "x-www-form-urlencoded";
  }
  return "json";
}

// For "application/json; charset=utf-8" the part after the slash is cut at the semicolon, leaving
// json. Without a slash the result is empty, which matches no codec.
std::string_view MediaSubtype(std::string_view media_type) {
  auto slash = media_type.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view rest = media_type.substr(slash + 1);
  return Trim(rest.substr(0, rest.find(';')));
}

std::optional<Codec> RequestCodec(std::string_view content_type) { return CodecBySubtype(MediaSubtype(content_type)); }

Codec ReplyCodec(const HttpRequest& req) {
  for (std::string_view accept : req.Headers("Accept"))
    if (auto c = CodecBySubtype(MediaSubtype(accept))) return *c;
  return Codec::kJson;
}

Error CodecError(std::string message) { return Error(400, std::string(kReasonCodec), std::move(message)); }

Error ToErrorValue(const std::exception& e) {
  // The order keeps an Error's own code and reason; decoding failures become a 400 and anything
  // else a 500.
  if (const auto* err = dynamic_cast<const Error*>(&e)) return *err;
  if (dynamic_cast<const jsonx::DecodeError*>(&e)) return CodecError(std::string("body unmarshal ") + e.what());
  return Error(500, "", e.what());
}

Error ToErrorValue(std::exception_ptr e) {
  try {
    // e must not be null, since rethrowing a null exception_ptr is undefined.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ToErrorValue(ex);
  } catch (...) {
    return Error(500, "", "unknown error");
  }
}

std::string RenderSuccess(std::string_view data_json) {
  std::string out;
  out.reserve(data_json.size() + 40);
  out += "{\"code\":6200,\"msg\":\"success\",\"data\":";
  // data_json is pasted in as it is, so it must already be valid JSON; empty input becomes null to
  // keep the envelope parseable.
  out += data_json.empty() ? std::string_view("null") : data_json;
  out += '}';
  return out;
}

std::string RenderError(const Error& e) {
  std::string out;
  jsonx::Writer w(out);
  out += "{\"code\":";
  // The JSON code is shifted by kCodeBase, whereas the form branch of EncodeError writes the
  // unshifted one.
  w.Int(kCodeBase + e.code());
  out += ",\"msg\":";
  w.String(e.message());
  out += ",\"data\":null}";
  return out;
}

HttpReply EncodeReply(const HttpRequest& req, std::string_view data_json) {
  HttpReply r;
  Codec c = ReplyCodec(req);
  r.content_type = "application/" + std::string(CodecName(c));
  r.body = c == Codec::kJson ? RenderSuccess(data_json) : FormFromJson(data_json);
  return r;
}

HttpReply EncodeError(const HttpRequest& req, const Error& e) {
  std::string message = e.message();
  // Codec errors keep their detail in the log, and the client gets the fixed kMsgCodec text
  // instead.
  if (e.reason() == kReasonCodec) {
    log::Error(fmt::format("解析请求失败: error: code = {} reason = {} message = {}", e.code(), e.reason(), e.message()));
    message = std::string(kMsgCodec);
  }
  HttpReply r;
  Codec c = ReplyCodec(req);
  r.content_type = "application/" + std::string(CodecName(c));
  if (c == Codec::kJson) {
    r.body = RenderError(Error(e.code(), e.reason(), std::move(message)));
  } else {
    Pairs p{{"code", std::to_string(e.code())}};
    // Empty parts are left out: code 404 with no reason and the message "gone" gives
    // code=404&message=gone.
    if (!e.reason().empty()) p.emplace_back("reason", e.reason());
    if (!message.empty()) p.emplace_back("message", std::move(message));
    r.body = FormatForm(std::move(p));
  }
  return r;
}

HttpReply EncodeError(const HttpRequest& req, const std::exception& e) { return EncodeError(req, ToErrorValue(e)); }

HttpReply EncodeError(const HttpRequest& req, std::exception_ptr e) { return EncodeError(req, ToErrorValue(e)); }

// Input that does not parse, or whose top level is not an object, gives an empty body.
// {"tags":["x","y"],"size":0} gives tags=x&tags=y, since zero values are skipped.
std::string FormFromJson(std::string_view data_json) {
  boost::json::error_code ec;
  auto v = boost::json::parse(boost::json::string_view(data_json.data(), data_json.size()), ec);
  if (ec || !v.is_object()) return {};
  Pairs pairs;
  CollectForm(v.get_object(), "", pairs);
  return FormatForm(std::move(pairs));
}

}  // namespace qv::api::common
