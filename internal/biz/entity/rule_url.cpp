/*
 * Takes a URL reference apart into a lower-case scheme and host, and uses that to decide whether a
 * page rule's URL lies on a site's domain. Text must first pass a strict grammar check, then a
 * hand-written scan finds the scheme and cuts off fragment, query and path. An empty optional
 * means the text was refused, and the domain test reads that as not belonging.
 */
#include "internal/biz/entity/rule_url.h"

#include <cctype>

#include <boost/url/parse.hpp>

#include "pkg/convert/convert.h"

namespace qv::entity {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host[:port]" -> host; nullopt when the port is not numeric.
std::optional<std::string> HostOf(std::string_view authority) {
  // User information is dropped up to the last '@', so "user:pw@host:80" is read as "host:80".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host: "[::1]:443" gives "[::1]".
    host = authority.substr(0, close + 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      rest.remove_prefix(1);
      for (char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return Lower(host);
  }
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // An empty port passes, since the loop then has nothing to test: "host:" gives "host".
    for (char c : authority.substr(colon + 1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    host = authority.substr(0, colon);
  }
  return Lower(host);
}

}  // namespace

std::optional<UrlReference> ParseUrlReference(std::string_view text) {
  // RFC 3986 first: a backslash, a blank, a control or a non-ASCII byte is no URL reference, and
  // browsers would read a host of their own from it ("http://evil.com\@site/").
  if (!boost::urls::parse_uri_reference(boost::core::string_view(text.data(), text.size()))) return std::nullopt;
  UrlReference out;
  std::string_view rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter, so a leading digit or sign ends the scan with no
      // scheme.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      out.scheme = Lower(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }
  if (auto frag = rest.find('#'); frag != std::string_view::npos) rest = rest.substr(0, frag);
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (out.scheme.empty()) {
    // Without a scheme the text before the first slash counts as the host: "site.com/a" gives
    // "site.com", while "/a" gives an empty host.
    const auto first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
    out.host = Lower(first);
    return out;
  }
  // A scheme without "//", as in "mailto:x", leaves the host empty, which PageRuleUrlBelongsTo
  // then refuses.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto host = HostOf(rest.substr(0, rest.find('/')));
    if (!host) return std::nullopt;
    out.host = std::move(*host);
  }
  return out;
}

bool IsCompleteForwardingUrl(std::string_view text) { return convert::IsCompleteUrl(text); }

bool PageRuleUrlBelongsTo(std::string_view url, std::string_view site_domain) {
  auto ref = ParseUrlReference(url);
  if (!ref || site_domain.empty()) return false;
  std::string host = ref->host;
  if (!ref->scheme.empty() && host.empty()) return false;
  const std::string domain = Lower(site_domain);
  if (host == domain) return true;
  // The character before the suffix must be a dot. For example.com (11 characters),
  // "a.example.com" (13) has '.' at index 1 and passes, while "badexample.com" (14) has 'd' at
  // index 2 and fails. Testing the size first keeps the index from wrapping below zero.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace qv::entity
