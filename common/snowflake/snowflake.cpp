/*
 * Produces 64-bit identifiers from time, node and sequence, and reads them back from text or
 * loosely typed values. Generate() uses one static Node, whose mutex covers the clock reading and
 * the counters, so identifiers from one node rise strictly. Text input goes through the
 * string_view form of ToSFIDE, which reports failure in its result; FromJSON turns that into an
 * exception.
 */
#include "common/snowflake/snowflake.h"

#include <cerrno>
#include <chrono>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace qv::snowflake {

namespace {
std::function<int64_t()> MonotonicFromNow() {
  using namespace std::chrono;
  const int64_t wall0 = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto mono0 = steady_clock::now();
  return [wall0, mono0] {
    return wall0 + duration_cast<milliseconds>(steady_clock::now() - mono0).count();
  };
}
}  // namespace

// Node numbers are cut to ten bits, so 1025 becomes 1.
Node::Node(int64_t node, std::function<int64_t()> now_unix_milli)
    : node_(node & kNodeMax), now_(now_unix_milli ? std::move(now_unix_milli) : MonotonicFromNow()) {}

SFID Node::Generate() {
  std::lock_guard lock(mu_);
  int64_t now = now_() - kEpochMilli;
  // A clock that steps back keeps the last millisecond, so identifiers never repeat.
  if (now < last_ms_) now = last_ms_;
  if (now == last_ms_) {
    seq_ = (seq_ + 1) & kSequenceMask;
    if (seq_ == 0) {
      // All 4096 numbers of this millisecond are used, so spin until the clock passes it; the
      // mutex stays held and other callers wait too.
      while (now <= last_ms_) {
        std::this_thread::yield();
        now = now_() - kEpochMilli;
      }
    }
  } else {
    seq_ = 0;
  }
  last_ms_ = now;
  // Time 1, node 1 and sequence 0 give 4194304 + 4096 = 4198400.
  return (now << kTimeShift) | (node_ << kNodeShift) | seq_;
}

SFID Generate() {
  static Node node(kProcessNode);
  return node.Generate();
}

std::string ToJSON(SFID id) { return fmt::format("\"{}\"", id); }

SFIDResult ToSFIDE(std::string_view text) {
  SFIDResult r;
  const char* b = text.data();
  const char* e = b + text.size();
  // Accept a leading '+', as a signed-decimal parser does.
  const char* p = b;
  // A '+' with nothing after it or before '-' is kept, so from_chars rejects "+" and "+-5".
  if (p != e && *p == '+' && p + 1 != e && p[1] != '-') ++p;
  auto [end, ec] = std::from_chars(p, e, r.id);
  if (ec == std::errc::result_out_of_range) {
    r.id = (p != e && *p == '-') ? INT64_MIN : INT64_MAX;
    r.error = fmt::format("parsing \"{}\": value out of range", text);
  } else if (ec != std::errc() || end != e || text.empty()) {
    // from_chars has already stored 12 for "12a", so the partial number is cleared.
    r.id = 0;
    r.error = fmt::format("parsing \"{}\": invalid syntax", text);
  }
  return r;
}

SFID FromJSON(std::string_view raw) {
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  auto r = ToSFIDE(raw);
  if (!r.ok()) throw PlainError(r.error);
  return r.id;
}

SFIDResult ToSFIDE(const std::any& v) {
  if (const auto* s = std::any_cast<std::string>(&v)) return ToSFIDE(std::string_view(*s));
  if (const auto* s = std::any_cast<std::string_view>(&v)) return ToSFIDE(*s);
  if (const auto* s = std::any_cast<const char*>(&v)) return ToSFIDE(*s);
  // any_cast matches the exact type: an unsigned value is not converted and ends in the error
  // branch.
  if (const auto* i = std::any_cast<int64_t>(&v)) return {*i, {}};
  if (const auto* i = std::any_cast<int>(&v)) return {*i, {}};
  std::string value, type;
  if (!v.has_value()) {
    value = type = "<nil>";
  } else if (const auto* d = std::any_cast<double>(&v)) {
    value = fmt::format("{}", *d);
    type = "float64";
  } else if (const auto* f = std::any_cast<float>(&v)) {
    value = fmt::format("{}", *f);
    type = "float32";
  } else if (const auto* b = std::any_cast<bool>(&v)) {
    value = *b ? "true" : "false";
    type = "bool";
  } else {
    value = "?";
    type = v.type().name();
  }
  return {0, fmt::format("unable to convert {} of type {} to SFID", value, type)};
}

}  // namespace qv::snowflake
