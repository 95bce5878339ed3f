#pragma once
// The DNS vocabulary shared by the records, their checks, the notices and the API: record types,
// proxy states and the proxiable flag, with their name and value tables.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::dns {

enum class ProxyStatus : int32_t { IGNORE = 0, OPENED = 1, CLOSED = 2 };
enum class Proxiable : int32_t { UNPROXIED = 0, PROXIED = 1 };
enum class Type : int32_t { UNKNOWN = 0, A = 1, AAAA = 2, CNAME = 3, MX = 4, NS = 5, TXT = 6, SRV = 7, SOA = 8, CAA = 9 };

inline constexpr int32_t DNSDefaultTTL = 600;
inline constexpr int32_t DNSMinTTL = 1;
inline constexpr int32_t DNSMaxTTL = 86400;

namespace detail {
inline constexpr std::array<std::string_view, 10> kTypeNames = {"UNKNOWN", "A",  "AAAA", "CNAME", "MX",
                                                                "NS",      "TXT", "SRV", "SOA",   "CAA"};
inline constexpr std::array<std::string_view, 3> kProxyStatusNames = {"IGNORE", "OPENED", "CLOSED"};
inline constexpr std::array<std::string_view, 2> kProxiableNames = {"UNPROXIED", "PROXIED"};

template <size_t N>
std::string NameOf(const std::array<std::string_view, N>& names, int32_t v) {
  if (v >= 0 && static_cast<size_t>(v) < N) return std::string(names[static_cast<size_t>(v)]);
  return std::to_string(v);
}
template <size_t N>
int32_t ValueOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<int32_t>(i);
  return 0;
}
}  // namespace detail

// A number present in the name table (0 to 9).
constexpr bool KnownType(Type t) {
  auto v = static_cast<int32_t>(t);
  return v >= 0 && static_cast<size_t>(v) < detail::kTypeNames.size();
}
// The name from the table, or the decimal digits of a number outside it (12 -> "12").
inline std::string TypeName(Type t) { return detail::NameOf(detail::kTypeNames, static_cast<int32_t>(t)); }
// The value of a name in the table; any other text (the empty one too) is UNKNOWN.
inline Type TypeValue(std::string_view name) { return static_cast<Type>(detail::ValueOf(detail::kTypeNames, name)); }

inline std::string ProxyStatusName(ProxyStatus p) {
  return detail::NameOf(detail::kProxyStatusNames, static_cast<int32_t>(p));
}
inline ProxyStatus ProxyStatusValue(std::string_view name) {
  return static_cast<ProxyStatus>(detail::ValueOf(detail::kProxyStatusNames, name));
}
inline std::string ProxiableName(Proxiable p) { return detail::NameOf(detail::kProxiableNames, static_cast<int32_t>(p)); }
inline Proxiable ProxiableValue(std::string_view name) {
  return static_cast<Proxiable>(detail::ValueOf(detail::kProxiableNames, name));
}

// Name of the DNS-01 challenge record inside `domain`: the challenge host without its trailing dot
// and without "." + domain ("_acme-challenge.www.example.co.uk." in "example.co.uk" gives
// "_acme-challenge.www"). Empty when the host does not lie below the domain.
inline std::string ChallengeRecordName(std::string_view fqdn, std::string_view domain) {
  while (!fqdn.empty() && fqdn.back() == '.') fqdn.remove_suffix(1);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (domain.empty() || fqdn.size() < domain.size() + 2) return {};
  std::string_view tail = fqdn.substr(fqdn.size() - domain.size());
  for (size_t i = 0; i < tail.size(); ++i)
    if (lower(tail[i]) != lower(domain[i])) return {};
  if (fqdn[fqdn.size() - domain.size() - 1] != '.') return {};
  return std::string(fqdn.substr(0, fqdn.size() - domain.size() - 1));
}

}  // namespace qv::dns
