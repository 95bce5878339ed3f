/*
 * Works out which host a page-rule URL names and whether that host lies within a site. Text first
 * goes through EncodeNonAscii, which makes it pure ASCII or refuses it; ParseUrlReference then
 * checks the grammar with Boost.URL and splits off scheme and host itself, and
 * PageRuleUrlBelongsTo compares the host with the domain label by label. Bad input is reported as
 * nullopt or false, not by an exception.
 */
#include "internal/model/entity/rule_url.h"

#include <cctype>

#include <boost/url/parse.hpp>

#include "pkg/convert/convert.h"

namespace qv::entity {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host[:port]" -> host; nullopt when the port is not numeric.
std::optional<std::string> HostOf(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // Brackets come first because an IPv6 address contains colons that are no port separator:
  // [::1]:80 gives [::1].
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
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
  // An empty port passes, since the loop then has no character to refuse: "a.com:" gives a.com.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    for (char c : authority.substr(colon + 1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    host = authority.substr(0, colon);
  }
  return Lower(host);
}

// Characters no one types into a URL on purpose: C1 controls, Unicode blanks and the invisible
// format characters that make a text read other than it is stored.
bool IsHidden(char32_t c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x061C || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) ||
         c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

// ASCII is copied as it is, including %, so text that is already percent-encoded is not encoded
// twice.
std::optional<std::string> EncodeNonAscii(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. Bytes 80 to C1 get 0: they are continuation bytes
    // or leads that could only start an overlong form.
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    // The length test must come before the loop below, which reads len - 1 further bytes.
    if (len == 0 || b > 0xF4 || i + len > text.size()) return std::nullopt;
    // The mask keeps the payload bits of the lead byte, 0x0F for three bytes. E6 96 B0 gives 6,
    // then 0x196, then U+65B0.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are no UTF-8.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
    if (c < kMin[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || IsHidden(c)) return std::nullopt;
    for (std::size_t k = 0; k < len; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    i += len;
  }
  return out;
}

std::optional<UrlReference> ParseUrlReference(std::string_view raw) {
  // Typed non-ASCII text is read as its percent-encoded form. Then RFC 3986: a backslash, a
  // blank or a control is no URL reference, and browsers would read a host of their own from it
  // ("http://evil.com\@site/").
  const auto encoded = EncodeNonAscii(raw);
  if (!encoded) return std::nullopt;
  const std::string_view text = *encoded;
  // Only the verdict is used; scheme and host come from the split below.
  if (!boost::urls::parse_uri_reference(boost::core::string_view(text.data(), text.size()))) return std::nullopt;
  UrlReference out;
  std::string_view rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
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
  // The fragment goes first because it may contain a question mark. Both are cut before the host
  // is read, so a name or slash inside them cannot affect it.
  if (auto frag = rest.find('#'); frag != std::string_view::npos) rest = rest.substr(0, frag);
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (out.scheme.empty()) {
    // Without a scheme the first segment stands for the host; it is empty when the text starts
    // with a slash.
    const auto first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return std::nullopt;
    out.host = Lower(first);
    return out;
  }
  // A scheme without // leaves the host empty, which PageRuleUrlBelongsTo refuses.
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto host = HostOf(rest.substr(0, rest.find('/')));
    if (!host) return std::nullopt;
    out.host = std::move(*host);
  }
  return out;
}

bool IsCompleteForwardingUrl(std::string_view text) {
  const auto encoded = EncodeNonAscii(text);
  return encoded && convert::IsCompleteUrl(*encoded);
}

bool PageRuleUrlBelongsTo(std::string_view url, std::string_view site_domain) {
  auto ref = ParseUrlReference(url);
  if (!ref || site_domain.empty()) return false;
  std::string host = ref->host;
  if (!ref->scheme.empty() && host.empty()) return false;
  const std::string domain = Lower(site_domain);
  if (host == domain) return true;
  // The character before the suffix must be a dot: notexample.com ends with example.com but has a
  // t there. The strict size comparison keeps the index from going below zero.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace qv::entity
