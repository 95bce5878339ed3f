/*
 * Checks DNS commands and, for zone records, cleans their text in place.
 * DNSRecordOriginFields::Validate is the centre: it trims and lower-cases the name, trims the
 * content, tests name, TTL and proxy state, and ends in validateTypeValue, which hands the content
 * to the parser for its type. The add and update commands test their ID and then run that same
 * path. Link-record commands are checked for presence and a few ranges and are left unchanged. A
 * refusal leaves as an exception, so the first failed check decides the message.
 */
#include "internal/model/cmd/dns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "internal/constant/texts/errors.h"
#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/domain/domain.h"

namespace qv::cmd {

namespace {

// Changes the bytes A to Z and nothing else, whatever the locale, so multi-byte UTF-8 text passes
// through intact for the later character checks to refuse.
void AsciiLower(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsLower(c) || (c >= 'A' && c <= 'Z'); }

// Tells how ParseIP read the text. V4 fills the first 4 bytes of out, V6 fills 16, and None leaves
// nothing to read.
enum class Family { None, V4, V6 };

// Standard text forms only: dotted decimal without leading zeros, or IPv6 without a zone.
Family ParseIP(const std::string& s, unsigned char (&out)[16]) {
  if (inet_pton(AF_INET, s.c_str(), out) == 1) return Family::V4;
  if (inet_pton(AF_INET6, s.c_str(), out) == 1) return Family::V6;
  return Family::None;
}

bool IsV4Mapped(const unsigned char (&a)[16]) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a, kPrefix, sizeof kPrefix) == 0;
}

// regName: ^[a-z\d\-]+$|^[@*]$
bool MatchName(std::string_view s) {
  // These two stand as whole names; "**" or "*a" falls through to the character test and fails
  // there.
  if (s == "@" || s == "*") return true;
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsLower(c) || IsDigit(c) || c == '-'; });
}

// regTXT: 1 to 512 of blank..backslash, "^", "_", a-z, "|", "~".
bool IsTXTChar(char c) { return (c >= ' ' && c <= '\\') || c == '^' || c == '_' || IsLower(c) || c == '|' || c == '~'; }
bool MatchTXT(std::string_view s) {
  return !s.empty() && s.size() <= 512 && std::all_of(s.begin(), s.end(), IsTXTChar);
}

// regCAA: flags, one blank, a lower-case tag, one blank, 1 to 512 value characters (double
// quote..backslash, "!", "^", "_", a-z, "~").
bool IsCAAValueChar(char c) { return (c >= '"' && c <= '\\') || c == '!' || c == '^' || c == '_' || IsLower(c) || c == '~'; }
bool MatchCAA(std::string_view s) {
  // With "0 issue x" the digits end at index 1, the tag runs from 2 to 6, the second blank is at 7
  // and the value is "x". A missing part stops at one of the two tests for a blank.
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == 0 || i >= s.size() || s[i] != ' ') return false;
  size_t tag = ++i;
  while (i < s.size() && IsLower(s[i])) ++i;
  if (i == tag || i >= s.size() || s[i] != ' ') return false;
  std::string_view value = s.substr(i + 1);
  // The value set has no blank and no "|", so "0 issue a b" fails here although its flags and tag
  // are well formed.
  return !value.empty() && value.size() <= 512 && std::all_of(value.begin(), value.end(), IsCAAValueChar);
}

// Labels of 1 to 63 letters, digits, "_" and "-", not beginning with "-", joined by single dots.
bool MatchLabels(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Two dots in a row yield an empty label: for "a..b" the second search starts at 2 and finds
    // the dot right there.
    if (label.empty() || label.size() > 63 || label.front() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '_' || c == '-'; }))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsDNSName(const std::string& s) {
  // Resolvers and nodes follow the target: the host-name rule (253 bytes, "xn--" labels) as well.
  if (!domain::IsHostName(s)) return false;
  // Dots are left out of this count.
  if (std::count_if(s.begin(), s.end(), [](char c) { return c != '.'; }) > 255) return false;
  unsigned char buf[16];
  if (ParseIP(s, buf) != Family::None) return false;
  if (MatchLabels(s)) return true;
  // One final "." or "_" may follow the last label.
  char last = s.back();
  return (last == '.' || last == '_') && MatchLabels(std::string_view(s).substr(0, s.size() - 1));
}

// IGNORE is refused here, so commands that set a proxy state must name OPENED or CLOSED.
void CheckProxy(dns::ProxyStatus p) {
  if (p != dns::ProxyStatus::OPENED && p != dns::ProxyStatus::CLOSED) throw PlainError(constant::plain::ProxyStatusWrong);
}

// Column keys accepted for sorting, written without the "f_" prefix that
// DNSRecordOriginQueryCmd::Validate takes off before it searches.
constexpr std::array<std::string_view, 10> kOriginSortKeys = {"id",      "site_id",  "type",       "name",       "content",
                                                             "ttl",     "is_proxy", "priority",   "created_at", "updated_at"};

bool HasBoth(const DomainName& d) { return !d.Name.empty() && !d.Domain.empty(); }

}  // namespace

void checkName(std::string_view name) {
  // This must come first, as front() and back() below need a character to read.
  if (name.empty()) throw PlainError(constant::plain::RecordNameEmpty);
  // Also shuts out names in the "xn--" form, which the character rule by itself would let through.
  if (name.find("--") != std::string_view::npos) throw PlainError(constant::plain::RecordNameDoubleHyphen);
  if (name.front() == '-' || name.back() == '-') throw PlainError(constant::plain::RecordNameHyphenEdge);
  if (!MatchName(name)) throw PlainError(constant::plain::RecordNameChars);
}

void parseIPv4(dns::Type type, std::string& content) {
  content = TrimUnicodeSpace(content);
  unsigned char buf[16];
  Family f = ParseIP(content, buf);
  // An IPv6 text gets past this line only in the IPv4-mapped form.
  if (f == Family::None || (f == Family::V6 && !IsV4Mapped(buf))) throw PlainError(constant::plain::BadIPAddress);
  if (content.find('.') == std::string::npos)
    throw constant::plain::Format<constant::plain::RecordValueNotIPv4>(dns::TypeName(type));
}

void parseIPv6(dns::Type type, std::string& content) {
  content = TrimUnicodeSpace(content);
  unsigned char buf[16];
  Family f = ParseIP(content, buf);
  // The family test has to stand first, since buf is filled completely only for V6. Letter case is
  // kept, so "2001:DB8::1" stays as written.
  if (f != Family::V6 || IsV4Mapped(buf)) throw PlainError(constant::plain::BadIPAddress);
}

// "Edge.Example.COM..." becomes "edge.example.com" before it is checked, and the caller's string
// keeps that form.
void parseDNSName(dns::Type type, std::string& content) {
  content = TrimUnicodeSpace(content);
  while (!content.empty() && content.back() == '.') content.pop_back();
  AsciiLower(content);
  if (!IsDNSName(content)) throw constant::plain::Format<constant::plain::RecordValueNotDomain>(dns::TypeName(type));
}

// Neither this nor parseCAA can trim, as content is const; DNSRecordOriginFields::Validate has
// trimmed it beforehand.
void parseTXT(dns::Type type, const std::string& content) {
  if (!MatchTXT(content))
    throw constant::plain::Format<constant::plain::RecordValueTXT>(dns::TypeName(type));
}

void parseCAA(dns::Type type, const std::string& content) {
  if (!MatchCAA(content))
    throw constant::plain::Format<constant::plain::RecordValueCAA>(dns::TypeName(type));
}

void validateTypeValue(dns::Type type, std::string& content) {
  using enum dns::Type;
  switch (type) {
    case A: return parseIPv4(type, content);
    case AAAA: return parseIPv6(type, content);
    case CNAME:
    case MX:
    case NS: return parseDNSName(type, content);
    case TXT: return parseTXT(type, content);
    case CAA: return parseCAA(type, content);
    // Reached by types that KnownType accepts but that have no content rule here, such as SRV, SOA
    // and UNKNOWN.
    default: throw PlainError(constant::plain::RecordTypeInvalid);
  }
}

void DNSRecordOriginFields::Validate() {
  if (!dns::KnownType(Type)) throw PlainError(constant::plain::DnsTypeWrong);
  // Cleaning comes before the checks, so a name of blanks counts as empty and " WWW " passes as
  // "www". When a later check throws, the fields already cleaned stay changed.
  Name = TrimUnicodeSpace(Name);
  AsciiLower(Name);
  Content = TrimUnicodeSpace(Content);
  checkName(Name);
  if (Content.empty()) throw PlainError(constant::plain::RecordValueEmpty);
  if (TTL < dns::DNSMinTTL || TTL > dns::DNSMaxTTL)
    throw constant::plain::Format<constant::plain::TTLOutOfRange>(dns::DNSMinTTL, dns::DNSMaxTTL);
  CheckProxy(Proxy);
  // Comes last so that a bad TTL or proxy state is reported ahead of bad content.
  validateTypeValue(Type, Content);
}

void DNSRecordOriginAddCmd::Validate() {
  if (SiteID == 0) throw PlainError(constant::plain::SiteIDEmpty);
  // The qualified name is needed: a plain Validate() would call this same method again without
  // end.
  DNSRecordOriginFields::Validate();
}

void DNSRecordOriginUpdateCmd::Validate() {
  if (ID <= 0) throw PlainError(constant::plain::IDWrong);
  Data.Validate();
}

void DNSRecordOriginDelCmd::Validate() {
  if (ID <= 0) throw PlainError(constant::plain::IDWrong);
  AsciiLower(Name);
}

void DNSRecordOriginGetCmd::Validate() const {
  if (ID <= 0) throw PlainError(constant::plain::IDWrong);
}

void DNSRecordOriginSetProxyCmd::Validate() const {
  if (ID <= 0) throw PlainError(constant::plain::IDWrong);
  CheckProxy(Proxy);
}

void DNSRecordOriginSetProxyBatchCmd::Validate() const {
  if (IDs.empty()) throw PlainError(constant::plain::IDWrong);
  CheckProxy(Proxy);
}

void DNSRecordOriginListCmd::Validate() {
  // A list may leave the state at its default, IGNORE; other values must be real states.
  if (Proxy != dns::ProxyStatus::IGNORE) CheckProxy(Proxy);
  AsciiLower(Name);
}

void DNSRecordOriginQueryCmd::Validate() {
  DNSRecordOriginListCmd::Validate();
  if (Sort.empty()) Sort = "created_at";
  // The view is taken after the default is filled in, because assigning to Sort could leave it
  // dangling. Only the view loses "f_", so Sort keeps the prefix it came with.
  std::string_view key = Sort;
  if (key.starts_with("f_")) key.remove_prefix(2);
  // The whole key must equal one entry, so "name,id" or a key with trailing text is refused.
  if (std::find(kOriginSortKeys.begin(), kOriginSortKeys.end(), key) == kOriginSortKeys.end())
    throw constant::ErrorSortIllegal;
  if (Order.empty()) Order = "desc";
  if (Order != "asc" && Order != "desc") throw constant::ErrorOrderIllegal;
}

void SiteDomainListCmd::Validate() const {
  if (SiteID <= 0) throw PlainError(constant::plain::SiteIDWrong);
}

void DNSRecordLinkFields::Validate() const {
  // UNKNOWN passes here, unlike in DNSRecordLinkAddWithMultiContents, and the TTL has a lower
  // bound only.
  if (!dns::KnownType(Type)) throw PlainError(constant::plain::DnsTypeWrong);
  if (TTL < dns::DNSMinTTL) throw constant::plain::Format<constant::plain::TTLBelowMin>(dns::DNSMinTTL);
}

void DNSRecordLinkAddWithMultiContents::Validate() const {
  if (Domain.empty()) throw PlainError(constant::plain::DomainEmpty);
  if (Name.empty()) throw PlainError(constant::plain::RecordDomainEmpty);
  if (!dns::KnownType(Type) || Type == dns::Type::UNKNOWN) throw PlainError(constant::plain::DnsTypeWrong);
  if (Contents.empty()) throw PlainError(constant::plain::RecordValueEmpty);
}

// Condition isn't checked.
void DNSRecordLinkUpdateCmd::Validate() const { Update.Validate(); }

void DNSRecordLinkDelCmd::Validate() const {
  if (Domain.empty()) throw PlainError(constant::plain::ParamInvalid);
}

void DNSRecordLinkGetCmd::Validate() const {
  if (Name.empty() || Domain.empty() || static_cast<int32_t>(Type) <= 0) throw PlainError(constant::plain::ParamInvalid);
}

void DNSRecordLinkListCmd::Validate() const {
  // One filter is enough, but a command with none of the four set is refused.
  if (static_cast<int32_t>(Type) <= 0 && Domain.empty() && Name.empty() && Content.empty())
    throw PlainError(constant::plain::ParamInvalid);
}

void DNSDeleteSiteCmd::Validate() const {
  if (SiteDomain.empty()) throw PlainError(constant::plain::ParamInvalid);
  if (!HasBoth(AssignedDomain)) throw PlainError(constant::plain::AssignedDomainWrong);
}

void DNSUpdateNodePublicIPCmd::Validate() const {
  if (!HasBoth(Domain)) throw PlainError(constant::plain::DomainParamWrong);
  // One list may be empty, so a call can purely add or purely remove addresses.
  if (AddIPs.empty() && DelIPs.empty()) throw PlainError(constant::plain::IPParamWrong);
}

void DNSUpdateNodeRegionCmd::Validate() const {
  if (!HasBoth(SrcRegion)) throw PlainError(constant::plain::SourceDomainWrong);
  if (!HasBoth(DstRegion)) throw PlainError(constant::plain::TargetDomainWrong);
  if (IPs.empty()) throw PlainError(constant::plain::IPParamWrong);
}

void DNSUpdateAssignedDomainToRegionCmd::Validate() const {
  if (!HasBoth(AssignedDomain)) throw PlainError(constant::plain::AssignedDomainWrong);
  if (RegionDomainName.empty()) throw PlainError(constant::plain::RegionDomainWrong);
}

}  // namespace qv::cmd
