#pragma once
// URL texts of page rules: the reference parse the checks need and the host a rule applies to.
#include <optional>
#include <string>
#include <string_view>

namespace qv::entity {

struct UrlReference {
  std::string scheme;  // lower case, "" when none
  std::string host;    // lower case, without port; for a text without scheme, what precedes the path
};

// The text with every non-ASCII character percent-encoded (its UTF-8 bytes); none when the text
// is no UTF-8 or holds a C1 control, a Unicode blank or an invisible format character.
std::optional<std::string> EncodeNonAscii(std::string_view text);

// A URL reference (RFC 3986, non-ASCII characters read as their percent-encoded form) that a
// browser-grade parser reads the same way: a backslash, a blank, control characters, a bad
// percent escape, a colon in the first segment of a scheme-less text or a non-numeric port make
// it unparsable. The host of a non-ASCII name comes back percent-encoded.
std::optional<UrlReference> ParseUrlReference(std::string_view text);
// The complete-URL pattern, over the percent-encoded form.
bool IsCompleteForwardingUrl(std::string_view text);
// The host of the page-rule URL is the site's domain or a name below it (wildcards included).
bool PageRuleUrlBelongsTo(std::string_view url, std::string_view site_domain);

}  // namespace qv::entity
