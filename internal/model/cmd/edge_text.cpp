/*
 * Cleans and checks the texts that commands carry: blanks in UTF-8 text, comma lists, identifiers
 * and domain names. RemoveBlanks walks the text through SequenceLength and CodePoint, so a
 * multi-byte space is dropped whole. The identifier parsers report bad text by a return value,
 * whereas the domain checks throw. CheckApexDomain tests the pattern before registrability, and
 * that order decides which error a caller sees.
 */
#include "internal/model/cmd/edge_text.h"

#include <set>

#include "internal/constant/errors.h"
#include "pkg/domain/domain.h"

namespace qv::cmd {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], else 0.
size_t SequenceLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xE3 shifted right by 4 is 0xE, so three
  // bytes. A continuation byte in lead position matches no case and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Needs n from SequenceLength and not 0, since the default branch reads four bytes. For E3 80 80
// the result is 3 << 12, or U+3000, the ideographic space.
uint32_t CodePoint(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The zero-width space U+200B lies just past the 0x2000 to 0x200A range and is not treated as a
// blank.
bool IsSpace(uint32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = SequenceLength(text, i);
    if (n != 0 && IsSpace(CodePoint(text, i, n))) {
      i += n;
      continue;
    }
    // A malformed byte is copied alone, which keeps the loop moving and lets the next byte be
    // tried as a new lead.
    if (n == 0) n = 1;
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    // The text after the last comma is an item even when empty, so "a," gives "a" and "".
    if (comma == std::string_view::npos) {
      out.emplace_back(list.substr(start));
      return out;
    }
    out.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
}

// Empty items count too: "a,," holds two of them and is a duplicate, while "" is a single item and
// is not.
bool HasDuplicate(std::string_view list) {
  auto items = SplitList(list);
  std::set<std::string> distinct(items.begin(), items.end());
  return distinct.size() != items.size();
}

snowflake::SFID ParseIDOrBad(std::string_view text) {
  auto r = snowflake::ToSFIDE(text);
  return r.ok() ? r.id : kBadID;
}

snowflake::SFID ParseOptionalID(std::string_view text) { return text.empty() ? 0 : ParseIDOrBad(text); }

snowflake::SFID ParseIDOrZero(std::string_view text) {
  auto r = snowflake::ToSFIDE(text);
  return r.ok() ? r.id : 0;
}

bool MatchDomainPattern(std::string_view domain) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  size_t last_dot = domain.rfind('.');
  if (last_dot == std::string_view::npos || last_dot == 0) return false;
  // A trailing dot leaves this part empty, so "example.com." fails the length test below.
  std::string_view tld = domain.substr(last_dot + 1);
  if (tld.size() < 2 || tld.size() > 11) return false;
  for (char c : tld)
    if (c < 'a' || c > 'z') return false;
  std::string_view rest = domain.substr(0, last_dot);
  while (true) {
    size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    // The emptiness test must stay first, because front() and back() are undefined on an empty
    // view.
    if (label.empty() || label.size() > 63 || !alnum(label.front()) || !alnum(label.back())) return false;
    for (char c : label)
      if (!alnum(c) && c != '-' && c != '_') return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

void CheckRegistrableDomain(std::string_view name) {
  switch (domain::ValidateDomain(name)) {
    case domain::DomainCheck::kRegistrable:
      return;
    case domain::DomainCheck::kUnparsable:
      throw constant::ErrorSiteDomainParse;
    case domain::DomainCheck::kNotRegistrable:
      throw constant::ErrorSiteDomainValidate;
  }
}

void CheckApexDomain(std::string_view domain) {
  if (!MatchDomainPattern(domain)) throw constant::ErrorDomainIllegal;
  CheckRegistrableDomain(domain);
}

bool IsSnowflakeText(snowflake::SFID id) { return std::to_string(id).size() == 19; }

}  // namespace qv::cmd
