#pragma once
// Domain names over the public-suffix list (private section included; an unknown top-level label
// counts as a public suffix) and random labels for CNAMEs.
#include <optional>
#include <string>
#include <string_view>

namespace qv::domain {

inline constexpr std::string_view kDefaultLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr int kGenCnameLength = 8;

// n characters drawn uniformly from the alphabet (default kDefaultLetters).
std::string RandomString(int n, std::string_view alphabet = kDefaultLetters);
// RandomString(8) + "." + domain.
std::string GenCname(std::string_view domain);

// A host name as the nodes and resolvers read it: ASCII labels of letters, digits, "-" and "_"
// (1 to 63 bytes, no "-" at either end), at most 253 bytes, no empty label; a label with "--" in
// its third and fourth place must be a valid IDNA A-label ("xn--"). Unicode names, NUL, controls,
// blanks and invisible characters all fail: a name enters only in its "xn--" form.
bool IsHostName(std::string_view name);
// A host name, or "*." and a host name: the names a certificate may hold.
bool IsCertificateHostName(std::string_view name);
// A host name in which a label may hold "*" (any text, the URL patterns of page rules): such a
// label is letters, digits, "-", "_" and "*", at most 63 bytes, no "-" at either end; the other
// labels and the length as IsHostName.
bool IsHostPattern(std::string_view pattern);

// A name is unparsable when it is no host name (IsHostName), when empty, beginning or ending with ".", holding an empty label, a public
// suffix itself or otherwise unusable.
enum class DomainCheck {
  kRegistrable,     // exactly a registrable domain as given (lower case, no sub-domain labels)
  kUnparsable,
  kNotRegistrable,  // parses, but is not its own registrable domain as given
};
DomainCheck ValidateDomain(std::string_view name);
// Labels left of the registrable domain, joined by "." ("" for a registrable domain); nullopt
// when unparsable.
std::optional<std::string> GetTRD(std::string_view name);
// The registrable domain of the (lower-cased) name; nullopt when unparsable.
std::optional<std::string> GetDomain(std::string_view name);

}  // namespace qv::domain
