#pragma once
// A stored notice and the fee-warning series rule.
#include <cstdint>
#include <optional>
#include <string>

#include "internal/model/pobj/news.h"
#include "internal/model/cmd/news.h"

namespace qv::entity {

struct News : pobj::News {
  News() = default;
  explicit News(pobj::News n) : pobj::News(std::move(n)) {}
};

// What the series rule decides for a low-balance warning.
struct WarnDecision {
  bool send = false;
  // The warning continues the series of the newest warning: that one's position becomes 0 and
  // the new one's `position`.
  bool continues = false;
  int16_t position = 0;
};

// The series rule over the user's newest warning `last` (none: the first warning). `today_zero`
// is 00:00 of the current day; `now_text` the current local time text. When it sends, the
// warning's TimeStamp is set to the time its text must carry. Throws "非法的来源实体" when the
// message is no MsgBalanceWaring.
WarnDecision BalanceWaringValid(const std::optional<News>& last, const cmd::NewsCmd& c, int64_t today_zero,
                                const std::string& now_text);

}  // namespace qv::entity
