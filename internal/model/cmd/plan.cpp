/*
 * Checks the plan commands and brings them into stored form. Names are trimmed of Unicode white
 * space, details are matched against the plan kind and turned into JSON text, and query defaults
 * are filled in. Failures are thrown at the first broken rule, mostly as PlainError, so the order
 * of the checks is visible to callers. A command may be partly rewritten when Validate throws.
 */
#include "internal/model/cmd/plan.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"

namespace qv::cmd {

namespace {

using namespace constant;

bool IsSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the fixed-width spaces; the zero-width U+200B just after them is no
      // space and stays in a name.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point starting at s[i] and its length; an invalid sequence reads as one byte that is no
// space.
std::pair<char32_t, size_t> DecodeAt(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xE3 >> 4 is 14, so three bytes. A continuation byte or an
  // impossible lead gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // Returning length 1 for bad input keeps the callers' loops moving forward.
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  // The mask drops the length bits of the lead. For U+3000 (E3 80 80), 0xE3 & 0x0F is 3, and two
  // shifts by 6 make 0x3000. A single byte is taken whole, since the mask would cut off one of its
  // bits.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (x & 0x3F);
  }
  return {c, n};
}

// Checks details given for kind `type` and returns their stored text; the details are normalised
// in place.
std::string CheckDetails(int64_t type, entity::PlanDetails& details) {
  switch (type) {
    case PlanFlow: {
      // get_if gives null when the variant holds another kind or no details at all; both count as
      // a mismatch.
      auto* f = std::get_if<entity::PlanFlowDetails>(&details);
      if (!f) throw PlainError(plain::TypeInferenceFailed);
      f->Validate();
      break;
    }
    case PlanBandwidth: {
      auto* b = std::get_if<entity::PlanBandwidthDetails>(&details);
      if (!b) throw PlainError(plain::TypeInferenceFailed);
      b->Validate();
      break;
    }
    case PlanFree: {
      auto* f = std::get_if<entity::PlanFreeDetails>(&details);
      if (!f) throw PlainError(plain::TypeInferenceFailed);
      f->Validate();
      break;
    }
    default:
      throw PlainError(plain::PlanTypeInvalid);
  }
  // Runs after the kind's Validate, so the text holds the normalised values.
  return entity::MarshalPlanDetails(details);
}

void CheckLimits(int64_t cache_ttl, int64_t file_size) {
  // 0 is allowed. With both values negative, the cache time is reported.
  if (cache_ttl < 0) throw PlainError(plain::CacheTimeNegative);
  if (file_size < 0) throw PlainError(plain::FileSizeNegative);
}

// Unicode white space cut from both ends.
std::string TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto [c, n] = DecodeAt(s, begin);
    if (!IsSpace(c)) break;
    begin += n;
  }
  // UTF-8 is decoded forwards, so the end is found by remembering where the last non-space
  // stopped. For " a b " begin is 1, end moves to 2 and then 4, and "a b" remains. For blanks
  // only, end stays at begin and the result is empty.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    auto [c, n] = DecodeAt(s, i);
    i += n;
    if (!IsSpace(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

void PlanAddCmd::Validate() {
  Name = TrimUnicodeSpace(Name);
  if (Name.empty()) throw PlainError(plain::NameMissing);
  // A free plan needs no region; the one it was given is replaced below.
  if (Type != PlanFree && RegionID == 0) throw PlainError(plain::RegionUnspecified);
  DetailsJSON = CheckDetails(Type, Details);
  if (Type == PlanFree) RegionID = PlanGlobalRegionID;
  CheckLimits(LimitCacheTTL, LimitFileSize);
}

void PlanUpdateCmd::Validate() {
  if (ID == 0) throw PlainError(plain::PlanToUpdateUnspecified);
  Name = TrimUnicodeSpace(Name);
  const bool has_details = !std::holds_alternative<std::monostate>(Details);
  // Relies on the three kinds having consecutive values from PlanFlow to PlanFree.
  const bool known_type = Type >= PlanFlow && Type <= PlanFree;
  if (has_details && known_type) DetailsJSON = CheckDetails(Type, Details);
  CheckLimits(LimitCacheTTL, LimitFileSize);
  // Thrown last, so a negative limit is reported before an unknown kind. Without details the kind
  // does not matter.
  if (has_details && !known_type) throw PlainError(plain::PlanTypeInvalid);
}

void PlanQueryCmd::Validate() {
  if (Type < 0 || Type > PlanFree) throw PlainError(plain::PlanTypeUnsupported);
  // Defaults go in before the order is checked, so an empty order becomes "desc" instead of
  // failing.
  if (QueryBase.Sort.empty()) QueryBase.Sort = "created_at";
  if (QueryBase.Order.empty()) QueryBase.Order = "desc";
  if (QueryBase.Order != "asc" && QueryBase.Order != "desc") throw ErrorOrderIllegal;
}

void PlanIsExistedCmd::Validate() const {
  if (ID == 0 && Type != PlanFree && RegionID == 0 && Name.empty()) throw PlainError(plain::QueryConditionInsufficient);
}

}  // namespace qv::cmd
