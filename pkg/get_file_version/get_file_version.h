#pragma once
// The version tag of a node software package: the extra field of the first gzip member header
// (RFC 1952), read as text, "APVv1 <ats> <golang> <ipWarehouse>". Header-only: the package lives
// outside the build modules' directories.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/get_file_version/errors.h"
#include "pkg/errors/error.h"

namespace qv::get_file_version {

struct Versions {
  std::string ats;
  std::string golang;
  std::string ip_warehouse;
};

namespace detail {

inline bool Word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool FirstWordChar(char c) { return Word(c) || c == '-'; }
inline bool VersionChar(char c) { return Word(c) || c == '.' || c == '-'; }

// End of the run of `pred` characters from i.
template <class Pred>
size_t RunEnd(std::string_view s, size_t i, Pred pred) {
  while (i < s.size() && pred(s[i])) ++i;
  return i;
}

}  // namespace detail

// The leftmost match of "([\w-]+) ([\w.-]+) ([\w.-]+) ([\w.-]+)" in the tag (\w ASCII). Every
// group is greedy over a set without the blank, so a match starting at i takes whole runs; its
// first group must be exactly "APVv1". nullopt when there is no match or another first word.
inline std::optional<Versions> GripsVersion(std::string_view tag) {
  using namespace detail;
  for (size_t start = 0; start < tag.size(); ++start) {
    if (!FirstWordChar(tag[start])) continue;
    size_t ends[4];
    size_t begins[4];
    begins[0] = start;
    ends[0] = RunEnd(tag, start, FirstWordChar);
    bool ok = true;
    for (int g = 1; g < 4 && ok; ++g) {
      size_t sp = ends[g - 1];
      if (sp >= tag.size() || tag[sp] != ' ') {
        ok = false;
        break;
      }
      begins[g] = sp + 1;
      ends[g] = RunEnd(tag, begins[g], VersionChar);
      ok = ends[g] > begins[g];
    }
    if (!ok) continue;
    if (tag.substr(begins[0], ends[0] - begins[0]) != "APVv1") return std::nullopt;
    auto group = [&](int g) { return std::string(tag.substr(begins[g], ends[g] - begins[g])); };
    return Versions{group(1), group(2), group(3)};
  }
  return std::nullopt;
}

// The extra field of the first member header of a gzip file; nullopt when FEXTRA is not set.
// Throws PlainError with the reader's text: "EOF" for an empty file, "gzip: invalid header" when
// the magic or method is wrong, "unexpected EOF" for a header cut short.
inline std::optional<std::string> GzipHeaderExtra(std::string_view file) {
  if (file.empty()) throw PlainError(get_file_version::kEndOfFile);
  if (file.size() < 10) throw PlainError(get_file_version::kUnexpectedEOF);
  auto byte = [&](size_t i) { return static_cast<uint8_t>(file[i]); };
  if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8) throw PlainError(get_file_version::kGzipInvalidHeader);
  constexpr uint8_t kExtra = 1 << 2;
  const uint8_t flags = byte(3);
  if ((flags & kExtra) == 0) return std::nullopt;
  if (file.size() < 12) throw PlainError(get_file_version::kUnexpectedEOF);
  const size_t xlen = static_cast<size_t>(byte(10)) | static_cast<size_t>(byte(11)) << 8;
  if (file.size() < 12 + xlen) throw PlainError(get_file_version::kUnexpectedEOF);
  return std::string(file.substr(12, xlen));
}

}  // namespace qv::get_file_version
