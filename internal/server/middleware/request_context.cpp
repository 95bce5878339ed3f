/*
 * Reads request facts out of a Context and works out the client address behind trusted proxies.
 * Addresses and ranges are reduced to one 16-byte form, so a single prefix comparison serves IPv4
 * and IPv6. GetUserIP and ConsoleClientIP both split the connection's address first and consult
 * forwarding headers only if IsTrustedProxy accepts that peer. The trusted list is shared state:
 * SetTrustedProxies swaps in a complete new list through an atomic pointer while requests may be
 * reading the old one.
 */
#include "internal/server/middleware/request_context.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/ipparser/ipparser.h"
#include "common/uaparser/uaparser.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"
#include "pkg/convert/convert.h"

namespace qv::server::middleware {

namespace {

// An address as 16 bytes (IPv4 mapped into IPv6) for comparisons.
struct Addr16 {
  std::array<unsigned char, 16> b{};
};

bool ParseAddr(std::string_view text, Addr16* out) {
  // 45 characters is the longest textual IPv6 form, so the copy and its terminator always fit in
  // buf. The copy is needed because inet_pton wants a NUL-terminated string and a string_view need
  // not be one.
  if (text.empty() || text.size() > 45) return false;
  char buf[64];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  in_addr v4;
  if (inet_pton(AF_INET, buf, &v4) == 1) {
    out->b = {};
    out->b[10] = out->b[11] = 0xff;
    std::memcpy(out->b.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, buf, &v6) == 1) {
    std::memcpy(out->b.data(), &v6, 16);
    return true;
  }
  return false;
}

// The default of 128 bits means exactly one address; the built-in loopback entries rely on it
// because they fill in only base.
struct Range {
  Addr16 base;
  int bits = 128;  // prefix length over the 16-byte form
};

bool Contains(const Range& r, const Addr16& a) {
  int full = r.bits / 8, rest = r.bits % 8;
  if (std::memcmp(r.base.b.data(), a.b.data(), full) != 0) return false;
  // Also keeps a 128-bit range from indexing b[16], one past the end.
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (r.base.b[full] & mask) == (a.b[full] & mask);
}

// Readers take no lock: each list set stays alive for the process (it is set once at start).
std::mutex g_proxy_mu;
// Must stay defined above g_proxies, whose initializer already pushes into this vector.
std::vector<std::unique_ptr<const std::vector<Range>>> g_proxy_lists;
std::atomic<const std::vector<Range>*> g_proxies = [] {
  auto v = std::make_unique<std::vector<Range>>(2);
  ParseAddr("127.0.0.1", &(*v)[0].base);
  ParseAddr("::1", &(*v)[1].base);
  g_proxy_lists.push_back(std::move(v));
  return g_proxy_lists.back().get();
}();

bool ParseRange(std::string_view entry, Range* r) {
  size_t slash = entry.find('/');
  std::string_view host = entry.substr(0, slash);
  if (!ParseAddr(host, &r->base)) return false;
  bool v4 = host.find(':') == std::string_view::npos;
  if (slash == std::string_view::npos) {
    r->bits = 128;
    return true;
  }
  std::string_view len = entry.substr(slash + 1);
  // At most three digits, so n cannot exceed 999 and the sum below cannot overflow.
  if (len.empty() || len.size() > 3) return false;
  int n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > (v4 ? 32 : 128)) return false;
  r->bits = v4 ? 96 + n : n;
  return true;
}

// Returns a view into the caller's text, so the result must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Context WithHttpRequest(const Context& ctx, std::shared_ptr<const HttpRequest> req) {
  return ctx.WithValue(kHttpRequestKey, std::move(req));
}

// The pointer is borrowed from the shared_ptr held in the context; don't keep it beyond the
// context.
const HttpRequest* HttpRequestFrom(const Context& ctx) {
  auto* p = ctx.Value<std::shared_ptr<const HttpRequest>>(kHttpRequestKey);
  return p ? p->get() : nullptr;
}

std::string_view OperationFrom(const Context& ctx) {
  auto* p = ctx.Value<std::string>(kOperationKey);
  return p ? std::string_view(*p) : std::string_view();
}

std::string UserIDText(const Context& ctx) {
  auto* p = ctx.Value<std::string>(kUserIDKey);
  return p ? *p : std::string();
}

snowflake::SFID UserIDFrom(const Context& ctx) { return convert::StringToFID(UserIDText(ctx)); }

// Replaces the whole list, loopback defaults included, so an empty vector trusts no peer.
// Everything is parsed before the lock is taken, so a bad entry throws and leaves the current list
// in force.
void SetTrustedProxies(const std::vector<std::string>& entries) {
  std::vector<Range> ranges;
  for (const auto& e : entries) {
    Range r;
    if (!ParseRange(Trim(e), &r)) throw PlainError("invalid trusted proxy: " + e);
    ranges.push_back(r);
  }
  std::lock_guard lock(g_proxy_mu);
  g_proxy_lists.push_back(std::make_unique<const std::vector<Range>>(std::move(ranges)));
  // The release store pairs with the acquire load in IsTrustedProxy, so a reader that sees the new
  // pointer also sees the finished list.
  g_proxies.store(g_proxy_lists.back().get(), std::memory_order_release);
}

bool IsTrustedProxy(std::string_view peer_ip) {
  Addr16 a;
  if (!ParseAddr(peer_ip, &a)) return false;
  for (const auto& r : *g_proxies.load(std::memory_order_acquire))
    if (Contains(r, a)) return true;
  return false;
}

bool IsIP(std::string_view text) {
  Addr16 a;
  return ParseAddr(text, &a);
}

std::string SplitHost(std::string_view hp) {
  // Declared to return a string only so that callers can write "return fail(...)"; it always
  // throws.
  auto fail = [&](const char* why) -> std::string {
    throw PlainError(fmt::format("address {}: {}", hp, why));
  };
  if (!hp.empty() && hp.front() == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 >= hp.size() || hp[end + 1] != ':') return fail("missing port in address");
    // For "[::1]:80" the bracket is at 4, so three characters from position 1 give "::1". The port
    // text itself is not checked.
    return std::string(hp.substr(1, end - 1));
  }
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  // An IPv6 address without brackets, such as "::1:80", is refused because host and port can't be
  // told apart.
  if (hp.find(':') != colon) return fail("too many colons in address");
  return std::string(hp.substr(0, colon));
}

bool HasForwardingHeader(const HttpRequest& req) {
  return req.HasHeader("X-Real-IP") || req.HasHeader("X-Forward-For") || req.HasHeader("X-Forwarded-For") ||
         req.HasHeader("Forwarded");
}

std::string GetUserIP(const HttpRequest& req) {
  std::string peer = SplitHost(req.remote_addr);
  if (IsTrustedProxy(peer)) {
    std::string_view real = req.Header("X-Real-IP");
    if (IsIP(real)) return std::string(real);
    std::string_view fwd = req.Header("X-Forward-For");
    // Items are not trimmed: " 1.2.3.4" is no address.
    size_t start = 0;
    // start may equal the size after a trailing comma; that yields an empty item, which IsIP
    // rejects, and the loop ends.
    while (!fwd.empty() && start <= fwd.size()) {
      size_t comma = fwd.find(',', start);
      std::string_view item = fwd.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (IsIP(item)) return std::string(item);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // A host that is not an address, such as a name, is not returned and ends in the throw below.
  if (IsIP(peer)) return peer;
  throw PlainError(constant::plain::NoValidIP);
}

std::string ConsoleClientIP(const HttpRequest& req) {
  std::string peer;
  try {
    peer = SplitHost(req.remote_addr);
  } catch (const PlainError&) {
    // An address that can't be split is used as it stands, so unlike GetUserIP this function
    // doesn't fail on it.
    peer = req.remote_addr;
  }
  if (!IsTrustedProxy(peer)) return peer;
  std::string_view xff = req.Header("X-Forwarded-For");
  if (!xff.empty()) {
    bool all_valid = true;
    std::string_view first;
    size_t start = 0;
    for (;;) {
      size_t comma = xff.find(',', start);
      std::string_view item = Trim(xff.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (!IsIP(item)) {
        all_valid = false;
        break;
      }
      if (first.empty()) first = item;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (all_valid) return std::string(first);
  }
  std::string_view real = Trim(req.Header("X-Real-IP"));
  if (IsIP(real)) return std::string(real);
  return peer;
}

HeaderUserAgent GetHeaderUserAgent(const Context& ctx) {
  const HttpRequest* req = HttpRequestFrom(ctx);
  if (!req) throw PlainError(constant::plain::ContextParseFailed);
  HeaderUserAgent out;
  if (std::string_view ua = req->Header("User-Agent"); !ua.empty()) {
    uaparser::UserAgent parsed = uaparser::Query(ua);
    out.Browser = std::move(parsed.browser);
    out.Os = std::move(parsed.os);
    out.Device = std::move(parsed.device);
  }
  out.IP = GetUserIP(*req);
  // Only addresses without a colon are looked up; for IPv6 IPLocal stays empty.
  if (out.IP.find(':') == std::string::npos) {
    ipparser::Res res;
    ipparser::Search(out.IP, res);
    if (res.CountryEn == ipparser::kReservedAddress)
      out.IPLocal = "本地局域网";
    else
      out.IPLocal = res.CountryCn + res.Province + res.City + res.District;
  }
  return out;
}

}  // namespace qv::server::middleware
