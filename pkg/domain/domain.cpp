#include "pkg/domain/domain.h"

#include <libpsl.h>

#include <random>
#include <utility>

namespace qv::domain {

namespace {

const psl_ctx_t* Psl() {
  // The newer of the system's public suffix data and the list built into libpsl.
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* c = psl_latest(nullptr);
    return c ? c : psl_builtin();
  }();
  return ctx;
}

struct Parts {
  std::string trd;          // sub-domain labels
  std::string registrable;  // SLD "." TLD
};

std::optional<Parts> Split(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
    return std::nullopt;
  std::string lower(name);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const psl_ctx_t* psl = Psl();
  if (!psl || psl_is_public_suffix2(psl, lower.c_str(), PSL_TYPE_ANY)) return std::nullopt;
  const char* reg = psl_registrable_domain(psl, lower.c_str());
  if (!reg) return std::nullopt;
  Parts p;
  size_t at = static_cast<size_t>(reg - lower.c_str());
  p.registrable = lower.substr(at);
  if (at > 0) p.trd = lower.substr(0, at - 1);
  return p;
}

}  // namespace

std::string RandomString(int n, std::string_view alphabet) {
  if (alphabet.empty()) alphabet = kDefaultLetters;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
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
