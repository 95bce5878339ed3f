/*
 * Answers cross-origin preflights and supplies the header that other cross-origin replies carry.
 * CorsPreflight checks the method before the requested headers and returns at the first failure,
 * with a status and no headers. A nullopt means the request is no preflight and must be handled
 * normally, its reply then taking CorsReplyHeaders.
 */
#include "internal/server/middleware/cors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace qv::server::middleware {

namespace {

constexpr std::array<std::string_view, 6> kMethods = {"GET", "POST", "PUT", "HEAD", "OPTIONS", "DELETE"};
constexpr std::array<std::string_view, 3> kHeaders = {"X-Requested-With", "Content-Type", "Authorization"};
// Simple methods need no Access-Control-Allow-Methods in the preflight answer.
constexpr std::array<std::string_view, 3> kSimpleMethods = {"GET", "HEAD", "POST"};

// "content-type" -> "Content-Type".
std::string Canonical(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // The casts through unsigned char are needed because toupper and tolower are undefined for
    // negative char values.
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

}  // namespace

std::optional<CorsAnswer> CorsPreflight(const api::common::HttpRequest& req) {
  if (req.method != "OPTIONS" || !req.HasHeader("Origin")) return std::nullopt;
  CorsAnswer a;
  if (!req.HasHeader("Access-Control-Request-Method")) {
    a.status = 400;
    return a;
  }
  std::string method(req.Header("Access-Control-Request-Method"));
  // The comparison is case-sensitive, so "delete" gets 405.
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    a.status = 405;
    return a;
  }
  std::vector<std::string> requested;
  for (std::string_view list : req.Headers("Access-Control-Request-Headers")) {
    size_t start = 0;
    // With <=, a list that is empty or ends in a comma gets one last pass with an empty item,
    // which is skipped; substr accepts start == size().
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) {
        std::string name = Canonical(item);
        // One unknown name refuses the whole preflight: "content-type, X-Custom" accepts the first
        // item, trims the blank and stops with 403.
        if (std::find(kHeaders.begin(), kHeaders.end(), name) == kHeaders.end()) {
          a.status = 403;
          return a;
        }
        requested.push_back(std::move(name));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // Only the requested method is named, not the full list: DELETE yields "DELETE", POST yields no
  // such header.
  if (std::find(kSimpleMethods.begin(), kSimpleMethods.end(), method) == kSimpleMethods.end())
    a.headers.emplace_back("Access-Control-Allow-Methods", method);
  if (!requested.empty()) {
    std::string joined;
    for (const auto& h : requested) joined += (joined.empty() ? "" : ",") + h;
    a.headers.emplace_back("Access-Control-Allow-Headers", joined);
  }
  a.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return a;
}

std::vector<std::pair<std::string, std::string>> CorsReplyHeaders(const api::common::HttpRequest& req) {
  if (!req.HasHeader("Origin")) return {};
  return {{"Access-Control-Allow-Origin", "*"}};
}

}  // namespace qv::server::middleware
