/*
 * Checks the commands of cache and compress rules and cleans up rule names. Names are walked
 * character by character through a small UTF-8 decoder, so that Unicode white space is recognised
 * and malformed bytes are kept instead of stopping the walk. Suffixes and MIME types are looked up
 * in the comma-joined lists of the header. Checks that are not const write the normalised name
 * back, so they must run before the name is stored.
 */
#include "internal/model/cmd/cache_rule.h"

#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

// Length of the UTF-8 sequence at i (0 when it is not well formed).
size_t SeqLen(std::string_view s, size_t i) {
  // Made unsigned because a plain char may be negative, and the shifts below would then give wrong
  // lead patterns.
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xE3 >> 4 is 0xE, so 3 bytes. A stray continuation byte such
  // as 0x80 matches nothing and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text counts as malformed; this also keeps the loop below
  // in range.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Needs the non-zero n that SeqLen returned for i, as any other value is read as four bytes.
// Example: E3 80 80 gives 3 << 12 = 0x3000, the ideographic space.
uint32_t CodePoint(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool IsSpace(uint32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Calls f(start, length, is_space) for each character; a malformed byte is one non-space character.
template <class F>
void EachChar(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    size_t n = SeqLen(s, i);
    bool space = n != 0 && IsSpace(CodePoint(s, i, n));
    // A malformed byte still moves the walk on by one; with 0 the loop would never end.
    if (n == 0) n = 1;
    f(i, n, space);
    i += n;
  }
}

// Compares whole items exactly, case included: "JS" is found in the suffix list, "js" is not.
bool InList(std::string_view list, std::string_view item) {
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    if (list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == item) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

void CheckID(snowflake::SFID id) {
  if (id == 0) throw constant::ErrorIDRequired;
  if (std::to_string(id).size() != 19) throw constant::ErrorIDIllegal;
}

}  // namespace

std::string NormalizeRuleName(std::string_view name) {
  std::string out;
  // Remembers white space without writing it. A blank is added only before a later character and
  // never at the start, so "  a \t b " becomes "a b".
  bool gap = false;
  EachChar(name, [&](size_t i, size_t n, bool space) {
    if (space) {
      gap = true;
      return;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(name.substr(i, n));
  });
  return out;
}

// Stops at the first unknown item: "JPG,PNG" passes, "JPG, PNG" fails because the blank belongs to
// the second item.
bool IsCacheSuffixText(std::string_view suffix_type) {
  size_t start = 0;
  while (true) {
    size_t comma = suffix_type.find(',', start);
    auto item = suffix_type.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!InList(kCacheSuffixList, item)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool IsCompressType(std::string_view type) { return InList(kCompressTypeList, type); }

void CacheRuleGetCmd::Validate() const { CheckID(ID); }

void CacheRuleUpdateCmd::Validate() {
  CheckID(ID);
  Name = NormalizeRuleName(Name);
  // Only a local copy is trimmed; Description itself keeps its outer white space.
  const std::string desc = TrimUnicodeSpace(Description);
  // Throws only when all three are empty, whereas adding a rule needs each of them.
  if (Name.empty() && desc.empty() && SuffixType.empty()) throw constant::ErrorRequired;
  // Counts bytes after normalising: seven characters of 3 bytes make 21 and are refused.
  if (Name.size() > kCacheRuleNameMaxBytes) throw constant::ErrorNameTooLong;
  if (desc.size() > kCacheRuleDescriptionMaxBytes) throw constant::ErrorDescriptionTooLong;
  if (!IsCacheSuffixText(SuffixType)) throw constant::ErrorSuffixTypeIllegal;
}

void CacheRuleAddCmd::Validate() {
  Name = NormalizeRuleName(Name);
  const std::string desc = TrimUnicodeSpace(Description);
  if (Name.empty() || desc.empty() || SuffixType.empty()) throw constant::ErrorRequired;
  if (Name.size() > kCacheRuleNameMaxBytes) throw constant::ErrorNameTooLong;
  if (desc.size() > kCacheRuleDescriptionMaxBytes) throw constant::ErrorDescriptionTooLong;
}

void CacheRuleQueryCmd::Validate() const {
  if (!PageFilter) return;
  const auto& f = *PageFilter;
  if (!f.sort.empty() && f.sort != "created_at" && f.sort != "name") throw constant::ErrorSortIllegal;
  if (!f.order.empty() && f.order != "asc" && f.order != "desc") throw constant::ErrorOrderIllegal;
  if (f.limit > paging::kMaxPageLimit) throw constant::ErrorLimitIllegal;
}

void QueryCompressRuleCmd::Validate() const {
  // 0 passes as "not given"; negative values throw.
  if (Limit != 0 && (Limit < 1 || Limit > paging::kMaxPageLimit)) throw constant::ErrorLimitIllegal;
  // The default serves only this test and is not written to the command, so Order stays empty.
  const std::string_view order = Order.empty() ? std::string_view("desc") : std::string_view(Order);
  if (order != "asc" && order != "desc") throw constant::ErrorOrderIllegal;
  const std::string_view sort = Sort.empty() ? std::string_view("created_at") : std::string_view(Sort);
  if (sort != "created_at" && sort != "updated_at") throw constant::ErrorSortIllegal;
}

void GetCompressRuleCmd::Validate() const {
  if (ID == 0) throw constant::ErrorIDRequired;
}

void UpdateCompressRuleCmd::Validate() {
  if (ID == 0) throw constant::ErrorIDRequired;
  if (CompressLevel != 0 && (CompressLevel < 1 || CompressLevel > 9)) throw constant::ErrorCompressLevel;
  // An empty list passes, as the loop then has nothing to refuse.
  for (const auto& t : CompressType)
    if (!IsCompressType(t)) throw constant::ErrorCompressType;
  // Counted in characters on the name as sent, so white space that the next step would collapse
  // still counts towards the 20.
  if (!Name.empty() && CharCount(Name) > kCompressRuleNameMaxChars) throw constant::ErrorNameLength;
  Name = NormalizeRuleName(Name);
}

}  // namespace qv::cmd
