/*
 * Decides from the newest warning's SendEmail position whether the next low-balance warning goes
 * out. The command is const, but its message is changed through the shared pointer it holds.
 */
#include "internal/model/entity/news.h"

#include "internal/constant/plain_errors.h"
#include "pkg/convert/convert.h"
#include "pkg/errors/error.h"

namespace qv::entity {

WarnDecision BalanceWaringValid(const std::optional<News>& last, const cmd::NewsCmd& c, int64_t today_zero,
                                const std::string& now_text) {
  if (!last) return {.send = true};
  const int16_t n = last->SendEmail;
  const bool today = last->CreatedAt >= today_zero;
  if (n >= 1 && today) return {};
  // Position 5 ends the series.
  if (n >= 5) return {};
  const auto* p = std::get_if<std::shared_ptr<cmd::MsgBalanceWaring>>(&c.MsgStruct);
  if (!p || !*p) throw PlainError(constant::plain::SourceEntityInvalid);
  cmd::MsgBalanceWaring& m = **p;
  if (n <= 0) {
    if (m.IsClocker) return {};
    m.TimeStamp = now_text;
    return {.send = true};
  }
  // Positions 1 to 4 continue only for a clocker message, position 0 starts only without one.
  if (!m.IsClocker) return {};
  auto found = convert::FindDateString(last->Content);
  m.TimeStamp = found.empty() ? now_text : found[0];
  return {.send = true, .continues = true, .position = static_cast<int16_t>(n + 1)};
}

}  // namespace qv::entity
