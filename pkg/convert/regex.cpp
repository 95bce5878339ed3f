/*
 * Checks and searches text by hand-written UTF-8 decoding and by PCRE2 patterns. The character
 * check decodes one sequence at a time and stops at the first byte or character that settles the
 * answer. The two pattern functions each keep a function-local static pattern, compiled on the
 * first call and reused later. Match data is created per call, so calls share nothing but the
 * compiled code.
 */
#include <cctype>
#include <memory>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "pkg/convert/convert.h"

namespace qv::convert {

namespace {

// Decodes one UTF-8 sequence at s[i]; false for an invalid one.
bool NextCodePoint(std::string_view s, size_t& i, char32_t& cp) {
  // The lead byte gives the length, and a stray continuation byte gives 0. For E4 BD A0 the length
  // is 3, and the payload bits 4, 3D and 20 combine to U+4F60.
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The smallest value that needs each length, indexed by length, rejects overlong forms: C0 80
  // decodes to 0, below 0x80. On failure i stays unmoved.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

bool IsSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

class Pattern {
 public:
  explicit Pattern(const char* pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &err, &off, nullptr);
    if (code_) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  // Captured groups of the first match (group 0 first); empty when there is none.
  std::vector<std::string> Match(std::string_view text) const {
    std::vector<std::string> out;
    // A pattern that failed to compile leaves code_ null and so matches nothing.
    if (!code_) return out;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr);
    // rc is the highest matched group plus one; no match and errors are negative.
    if (rc <= 0) return out;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    for (int g = 0; g < rc; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) {
        out.emplace_back();
      } else {
        out.emplace_back(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
      }
    }
    return out;
  }

 private:
  pcre2_code* code_ = nullptr;
};

}  // namespace

// True as soon as the text holds whitespace, a code point above 0xFF or invalid UTF-8; empty text
// gives false.
bool Namespace(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!NextCodePoint(text, i, cp)) return true;
    if (IsSpace(cp) || cp > 0xFF) return true;
  }
  return false;
}

bool IsCompleteUrl(std::string_view text) {
  // The scheme is optional but a dot is not: "example.com" matches and "localhost" does not.
  static const Pattern p(R"(^(((ht|f)tps?)://)?[\w-]+(\.[\w-]+)+([\w.,@?^=%&:/~+#-]*[\w@?^=%&/~+#-])?$)");
  // '$' would also match before a final newline.
  if (!text.empty() && text.back() == '\n') return false;
  return !p.Match(text).empty();
}

std::vector<std::string> FindDateString(std::string_view text) {
  static const Pattern p(R"((\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}))");
  return p.Match(text);
}

}  // namespace qv::convert
