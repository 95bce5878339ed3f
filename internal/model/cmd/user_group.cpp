/*
 * Checks user-group commands and supplies the UTF-8 helpers they need. Text is walked one sequence
 * at a time: the length is found first, then the code point is decoded where white space matters.
 * Names are trimmed before they are measured, so outer blanks do not count towards the limit,
 * while descriptions are measured as given.
 */
#include "internal/model/cmd/user_group.h"

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/texts/errors.h"

namespace qv::cmd {

namespace {

// Length of the UTF-8 sequence at s[i] when it is well formed, else 0.
size_t SequenceLength(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xE5 shifted right by 4 is 0xE, so three
  // bytes. A stray continuation byte such as 0x80 matches no pattern and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Needs the non-zero n that SequenceLength returned for the same i, as nothing is checked again
// here. The bytes E3 80 80 give 0x3000, which IsSpace accepts.
uint32_t CodePoint(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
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

void CheckName(std::string_view name) {
  if (CharCount(name) > kUserGroupNameMax) throw PlainError(constant::plain::GroupNameTooLong);
}

void CheckDescribe(std::string_view describe) {
  if (CharCount(describe) > kUserGroupDescribeMax) throw PlainError(constant::plain::DescriptionMax50);
}

}  // namespace

std::string TrimUnicodeSpace(std::string_view text) {
  size_t begin = 0, end = 0, i = 0;
  bool seen = false;
  while (i < text.size()) {
    size_t n = SequenceLength(text, i);
    bool space = n != 0 && IsSpace(CodePoint(text, i, n));
    // A broken byte counts as content one byte wide; a step of 0 would loop forever.
    if (n == 0) n = 1;
    if (!space) {
      if (!seen) begin = i, seen = true;
      // The end moves only past non-space characters, so inner blanks stay: in "a b" it goes to 1,
      // waits at the blank, then goes to 3.
      end = i + n;
    }
    i += n;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

size_t CharCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    size_t n = SequenceLength(text, i);
    i += n == 0 ? 1 : n;
  }
  return count;
}

void UserGroupAddCmd::Valid() {
  Name = TrimUnicodeSpace(Name);
  if (Name.empty()) throw constant::ErrorRequired;
  CheckName(Name);
  CheckDescribe(Description);
  if (IsDefault == 0) IsDefault = kUserGroupOrdinary;
}

void UserGroupUpdateCmd::Valid() {
  if (ID == 0 && Default == 0) throw constant::ErrorMissingCondition;
  if (IsDefault < 0 || IsDefault > 2) throw constant::ErrorUserStatusEnum;
  Name = TrimUnicodeSpace(Name);
  // A name of blanks is empty after the trim and so means no renaming, whereas an add refuses it.
  if (!Name.empty()) CheckName(Name);
  if (Describe) CheckDescribe(*Describe);
}

void UserGroupQueryCmd::Valid() { Query.Validate(); }

void UserGroupGetCmd::Valid() const {
  if (ID == 0 && Name.empty() && Default == 0) throw constant::ErrorMissingCondition;
}

void UserGroupDeleteCmd::Valid() const {
  if (ID == 0) throw constant::ErrorMissingCondition;
}

}  // namespace qv::cmd
