#pragma once
// What a handler knows about the request it serves: the transport facts, the operation, the
// caller (filled by the token filter), the client IP and the user-agent description.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/common/common/request.h"
#include "common/snowflake/snowflake.h"
#include "pkg/context/context.h"

namespace qv::server::middleware {

using api::common::HttpRequest;

// Context keys. The caller's id is decimal text under `userID`; the role an int32_t.
inline constexpr std::string_view kUserIDKey = "userID";
inline constexpr std::string_view kRoleKey = "qv.role";
inline constexpr std::string_view kOperationKey = "qv.operation";
inline constexpr std::string_view kHttpRequestKey = "qv.http.request";  // std::shared_ptr<const HttpRequest>

Context WithHttpRequest(const Context& ctx, std::shared_ptr<const HttpRequest> req);
// Null when the context carries no HTTP transport.
const HttpRequest* HttpRequestFrom(const Context& ctx);
// The operation name ("/api.admin.site.v1.SiteService/GetSiteById"); empty outside an API call.
std::string_view OperationFrom(const Context& ctx);
// The caller's id text stored by the token filter; empty when none.
std::string UserIDText(const Context& ctx);
// StringToFID of UserIDText (0 when absent or not a number).
snowflake::SFID UserIDFrom(const Context& ctx);

// Peers whose forwarding headers are believed (addresses or CIDR ranges); set once at start from
// server.trusted_proxies. Default: 127.0.0.1 and ::1.
void SetTrustedProxies(const std::vector<std::string>& entries);
bool IsTrustedProxy(std::string_view peer_ip);

// True when the text is an IPv4 or IPv6 address (no zone, no brackets).
bool IsIP(std::string_view text);
// The host of "host:port" ("[v6]:port" included); throws PlainError with the split error.
std::string SplitHost(std::string_view hostport);
// Whether the request carries any forwarding header (X-Real-IP, X-Forward-For, X-Forwarded-For,
// Forwarded).
bool HasForwardingHeader(const HttpRequest& req);

// The client IP: from a trusted peer X-Real-IP, then the first valid item of "X-Forward-For";
// otherwise (and for any other peer) the connection's host. Throws PlainError ("no valid ip found",
// or the address split error).
std::string GetUserIP(const HttpRequest& req);

// The console's view of the caller: from a trusted peer the first X-Forwarded-For address when
// every entry is valid, else a valid X-Real-IP; else the connection's host.
std::string ConsoleClientIP(const HttpRequest& req);

struct HeaderUserAgent {
  std::string IP;
  std::string Browser;
  std::string Os;
  std::string Device;
  std::string IPLocal;
};

// Throws PlainError: "解析ctx失败", GetUserIP's errors, the IP database's errors.
HeaderUserAgent GetHeaderUserAgent(const Context& ctx);

}  // namespace qv::server::middleware
