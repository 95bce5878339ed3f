#pragma once
// Identifier conversions of requests, the port of a listener address and three text checks.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/snowflake/snowflake.h"

namespace qv::convert {

using snowflake::SFID;

// 0 for anything that is not a decimal number; the caller refuses it or treats it as not given.
SFID StringToFID(std::string_view text);
std::vector<SFID> StringsToFIDs(const std::vector<std::string>& texts);
std::string FidToString(SFID id);

// "host:port" -> port; 0 (with an error line) when the address does not split into exactly two
// parts on ':' or the port is no decimal integer.
int GetIpPort(std::string_view address);

// True when the text holds a white-space character or a character above U+00FF (invalid UTF-8
// included).
bool Namespace(std::string_view text);
// True when the whole text is a URL with an optional http/https/ftp/ftps scheme and at least one
// dot between name labels.
bool IsCompleteUrl(std::string_view text);
// First "YYYY-MM-DD HH:MM:SS" in the text: {whole match, date, time}, or empty.
std::vector<std::string> FindDateString(std::string_view text);

// A decimal identifier from a query text: 0 when it is no decimal number, the nearest 64-bit limit
// when it is out of range.
inline int64_t ParseID(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  int64_t v = 0;
  auto r = std::from_chars(s.data() + (s.front() == '+' ? 1 : 0), s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  if (r.ec != std::errc()) return 0;
  return v;
}

}  // namespace qv::convert
