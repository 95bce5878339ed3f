/*
 * Checks host names against an ASCII label grammar, splits them at the registrable domain through
 * libpsl, and draws random labels. Split is the shared path behind ValidateDomain, GetTRD and
 * GetDomain: IsHostName first, then lower-casing, then the suffix lookup. The certificate and
 * pattern checks reduce a wildcard name to a plain one and hand it to IsHostName, so a rule for
 * plain labels changed there reaches them too.
 */
#include "pkg/domain/domain.h"

#include <idn2.h>
#include <libpsl.h>

#include <random>
#include <utility>

namespace qv::domain {

namespace {

// Loaded once, on the first call, and kept for the life of the process. It may be null when
// neither source gives a list, so Split tests it.
const psl_ctx_t* Psl() {
  // The newer of the system's public suffix data and the list built into libpsl.
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* c = psl_latest(nullptr);
    return c ? c : psl_builtin();
  }();
  return ctx;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An A-label ("xn--...") must decode to a valid IDNA2008 label that encodes back to itself.
bool ValidALabel(std::string_view label) {
  std::string lower(label);
  for (auto& c : lower) c = Lower(c);
  char* unicode = nullptr;
  if (idn2_to_unicode_8z8z(lower.c_str(), &unicode, 0) != IDN2_OK) return false;
  char* ascii = nullptr;
  int rc = idn2_to_ascii_8z(unicode, &ascii, IDN2_NFC_INPUT);
  // rc is tested first because ascii stays null on failure, and comparing a string with a null
  // pointer is undefined.
  bool ok = rc == IDN2_OK && lower == ascii;
  idn2_free(unicode);
  idn2_free(ascii);
  return ok;
}

struct Parts {
  std::string trd;          // sub-domain labels
  std::string registrable;  // SLD "." TLD
};

std::optional<Parts> Split(std::string_view name) {
  if (!IsHostName(name)) return std::nullopt;
  std::string lower(name);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const psl_ctx_t* psl = Psl();
  if (!psl || psl_is_public_suffix2(psl, lower.c_str(), PSL_TYPE_ANY)) return std::nullopt;
  // The result points into lower, so its distance from the start is the split: for
  // "a.b.example.co.uk" it is 4, giving "example.co.uk" and, without the dot, "a.b".
  const char* reg = psl_registrable_domain(psl, lower.c_str());
  if (!reg) return std::nullopt;
  Parts p;
  size_t at = static_cast<size_t>(reg - lower.c_str());
  p.registrable = lower.substr(at);
  if (at > 0) p.trd = lower.substr(0, at - 1);
  return p;
}

}  // namespace

bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  // start equals size() after a trailing dot, so <= gives "example.com." one more pass, whose
  // empty label refuses it.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    // "ab--" labels are reserved for IDNA; only valid A-labels pass.
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') {
      if (Lower(label[0]) != 'x' || Lower(label[1]) != 'n' || !ValidALabel(label)) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

bool IsCertificateHostName(std::string_view name) {
  if (name.starts_with("*.")) {
    // Measured with the "*." still on, since those two bytes count towards the 253.
    if (name.size() > 253) return false;
    name.remove_prefix(2);
  }
  return IsHostName(name);
}

bool IsHostPattern(std::string_view pattern) {
  // Measured before the replacement, which can shorten the name: "**." and 251 bytes is 254 here
  // but 253 once it reads "w." and the rest.
  if (pattern.empty() || pattern.size() > 253) return false;
  // Each wildcard label checked here, then replaced by a plain one for the rest of the rule.
  std::string plain;
  plain.reserve(pattern.size());
  size_t start = 0;
  while (true) {
    size_t dot = pattern.find('.', start);
    std::string_view label = pattern.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.find('*') == std::string_view::npos) {
      plain.append(label);
    } else {
      // Applied now, because the "w" put in place of the label would hide a breach.
      if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
      for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '*';
        if (!ok) return false;
      }
      plain.push_back('w');
    }
    if (dot == std::string_view::npos) break;
    plain.push_back('.');
    start = dot + 1;
  }
  return IsHostName(plain);
}

std::string RandomString(int n, std::string_view alphabet) {
  // With an empty alphabet, size() - 1 below would wrap round to the largest size_t.
  if (alphabet.empty()) alphabet = kDefaultLetters;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  // A negative n must not reach reserve as a huge size; the loop then adds nothing and the result
  // is empty.
  out.reserve(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) out.push_back(alphabet[pick(rng)]);
  return out;
}

std::string GenCname(std::string_view domain) {
  std::string out = RandomString(kGenCnameLength);
  out.push_back('.');
  out.append(domain);
  return out;
}

DomainCheck ValidateDomain(std::string_view name) {
  auto p = Split(name);
  if (!p) return DomainCheck::kUnparsable;
  // The registrable part is lower case but name is as given, so "Example.com" is kNotRegistrable.
  return p->registrable == name ? DomainCheck::kRegistrable : DomainCheck::kNotRegistrable;
}

std::optional<std::string> GetTRD(std::string_view name) {
  auto p = Split(name);
  if (!p) return std::nullopt;
  return std::move(p->trd);
}

std::optional<std::string> GetDomain(std::string_view name) {
  auto p = Split(name);
  if (!p) return std::nullopt;
  return std::move(p->registrable);
}

}  // namespace qv::domain
