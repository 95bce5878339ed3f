/*
 * Holds the non-template half of the JSON layer: text output, scalar parsing and the error helpers
 * that the templates in jsonx.h call. On the way out, Writer appends escaped strings and
 * JavaScript-style numbers to the caller's string. On the way in, Parse builds the JSON tree,
 * Lookup picks each field from it, and failures become DecodeError, gaining a field name at each
 * enclosing message. The scalar parsers return nullopt instead of throwing, so that their callers
 * can word the error.
 */
#include "pkg/jsonx/jsonx.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "pkg/log/log.h"

namespace qv::jsonx {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], 0 when invalid; cp receives the code point.
std::size_t Utf8Seq(std::string_view s, std::size_t i, uint32_t& cp) {
  // Going through unsigned char matters because a signed char would make bytes from 0x80 up
  // negative and break the range tests.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  uint32_t min;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // This must precede the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past the Unicode range. E0 80 80 has the right
  // bit patterns but gives 0, below the minimum 0x800, while E2 80 A8 gives 0x2028 and passes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// Bytes that need no change are not copied one at a time: start marks the beginning of the pending
// run, and flush appends it just before an escape and at the end. Each escape must therefore move
// start past the bytes it replaced, or they would be written twice.
void Writer::String(std::string_view s) {
  out_.reserve(out_.size() + s.size() + 2);
  out_ += '"';
  std::size_t start = 0;
  auto flush = [&](std::size_t i) {
    if (i > start) out_.append(s.data() + start, i - start);
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char* esc = nullptr;
      bool u = false;
      if (c == '"') {
        esc = "\\\"";
      } else if (c == '\\') {
        esc = "\\\\";
      } else if (c == '\n') {
        esc = "\\n";
      } else if (c == '\r') {
        esc = "\\r";
      } else if (c == '\t') {
        esc = "\\t";
      } else if (c < 0x20 || (escape_html_ && (c == '<' || c == '>' || c == '&'))) {
        u = true;
      }
      if (esc || u) {
        flush(i);
        if (esc) {
          out_ += esc;
        } else {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        }
        start = i + 1;
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    std::size_t n = Utf8Seq(s, i, cp);
    if (n == 0) {
      flush(i);
      out_ += "\\ufffd";
      // Only one byte is skipped, so a valid character right after a bad byte survives; a run of
      // bad bytes gives one replacement for each.
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON, but not valid JavaScript inside a script.
      flush(i);
      out_ += cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i + n;
    }
    i += n;
  }
  flush(s.size());
  out_ += '"';
}

void Writer::Double(double v) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // These are the limits at which JavaScript switches to exponent form. Zero is excluded because
  // it lies below 1e-6 and would otherwise come out as "0e+00".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // 1e-07 -> 1e-7, as JavaScript writes it.
    std::string_view t(buf, r.ptr - buf);
    auto e = t.find('e');
    // to_chars writes at least two exponent digits, so only a leading zero is dropped: in "1e-07"
    // e is 1, t[3] is '0', and "1e-" is joined to "7". "1e+21" stays as it is.
    if (e != std::string_view::npos && e + 3 < t.size() && t[e + 2] == '0') {
      out_.append(buf, e + 2);
      out_.append(buf + e + 3, r.ptr);
      return;
    }
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  }
  out_.append(buf, r.ptr);
}

std::string LowerCamel(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool up = false;
  for (char c : snake) {
    // Underscores are dropped, and a run of them counts as one. A digit after an underscore is
    // kept but uses up the pending capital.
    if (c == '_') {
      up = true;
    } else if (up) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      up = false;
    } else {
      out += c;
    }
  }
  return out;
}

std::string UpperCamel(std::string_view snake) {
  std::string out = LowerCamel(snake);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string Base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, whole or partial, takes four characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto u = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over fills two characters: "M" is 77, giving indexes 19 and 16, hence "TQ==".
  if (i + 1 == data.size()) {
    uint32_t n = u(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t n = (u(i) << 16) | (u(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else
      return std::nullopt;
    // Old bits may shift out of the top of acc; they have already been written, and fewer than 8
    // bits are ever pending. For "TQ", acc is 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 is
    // 77, "M". The 4 bits left are discarded unchecked.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string QuoteInput(std::string_view s) { return "\"" + log::Clip(s, 64) + "\""; }

boost::json::value Parse(std::string_view text) {
  boost::json::error_code ec;
  // The error_code overload reports bad syntax through ec, so callers see a DecodeError instead of
  // a Boost exception.
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) throw DecodeError("invalid JSON: " + ec.message());
  return v;
}

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

std::optional<double> ParseDouble(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Infinity" || s == "+Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  // from_chars does not accept a leading plus sign.
  if (s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // The whole text must be consumed, so "1.5x" is refused rather than read as 1.5; a value out of
  // range is refused too.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

namespace detail {

void ThrowType(std::string_view want, const boost::json::value& got) {
  throw DecodeError("expected " + std::string(want) + ", got " + std::string(KindName(got)));
}

// Each enclosing message wraps the error again, so the text reads from the outermost field
// inwards: field "a": field "b": cause.
void RethrowInField(std::string_view field, const DecodeError& e) {
  throw DecodeError("field \"" + std::string(field) + "\": " + e.what());
}

const boost::json::value* Lookup(const boost::json::object& o, std::string_view snake, const std::string& camel) {
  const boost::json::value* a = o.if_contains(boost::json::string_view(snake.data(), snake.size()));
  // camel is empty when it equals snake. Looking up the same name twice would find one value under
  // both and report a false duplicate.
  if (camel.empty()) return a;
  const boost::json::value* b = o.if_contains(boost::json::string_view(camel.data(), camel.size()));
  // Presence alone counts, so giving both spellings throws even when one of them is null.
  if (a && b) throw DecodeError("duplicate field \"" + std::string(snake) + "\"");
  return a ? a : b;
}

}  // namespace detail
}  // namespace qv::jsonx
