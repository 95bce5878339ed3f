#pragma once
// Record identifiers: 41 bits of milliseconds since 1288834974657, 10 bits of node, 12 bits of
// sequence. Written in JSON as a quoted decimal, read from a quoted or bare decimal.
#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::snowflake {

using SFID = int64_t;

inline constexpr int64_t kEpochMilli = 1288834974657;
inline constexpr int kNodeBits = 10;
inline constexpr int kSequenceBits = 12;
inline constexpr int kNodeShift = kSequenceBits;
inline constexpr int kTimeShift = kNodeBits + kSequenceBits;
inline constexpr int64_t kSequenceMask = (int64_t{1} << kSequenceBits) - 1;
inline constexpr int64_t kNodeMax = (int64_t{1} << kNodeBits) - 1;
inline constexpr int64_t kProcessNode = 1;

class Node {
 public:
  // now_unix_milli: the time source (tests); by default the wall clock at construction advanced
  // by a monotonic clock, so a wall-clock step back never repeats an identifier.
  explicit Node(int64_t node, std::function<int64_t()> now_unix_milli = {});
  // Thread-safe; at most 4096 per millisecond, the next caller waits for the next millisecond.
  SFID Generate();

 private:
  std::mutex mu_;
  int64_t node_;
  std::function<int64_t()> now_;
  int64_t last_ms_ = -1;
  int64_t seq_ = 0;
};

// The process generator (node 1).
SFID Generate();

// Parts of a generated identifier.
inline int64_t TimeMilliOf(SFID id) { return (id >> kTimeShift) + kEpochMilli; }
inline int64_t NodeOf(SFID id) { return (id >> kNodeShift) & kNodeMax; }
inline int64_t SequenceOf(SFID id) { return id & kSequenceMask; }

inline std::string String(SFID id) { return std::to_string(id); }
// The JSON form: "\"42\"".
std::string ToJSON(SFID id);
// Reads a raw JSON token: every leading and trailing '"' is stripped, the rest must be a signed
// decimal 64-bit integer ("42", 42). Throws qv::PlainError with the parser's text otherwise
// (null included).
SFID FromJSON(std::string_view raw);

struct SFIDResult {
  SFID id = 0;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};
// Text: parsed as a signed decimal; 0 and an error for no number, the nearest bound and an error
// when out of range.
SFIDResult ToSFIDE(std::string_view text);
inline SFIDResult ToSFIDE(const std::string& text) { return ToSFIDE(std::string_view(text)); }
inline SFIDResult ToSFIDE(const char* text) { return ToSFIDE(std::string_view(text ? text : "")); }
inline SFIDResult ToSFIDE(int64_t v) { return {v, {}}; }
// Any value: texts and integers as above; anything else (an empty any too) gives 0 and
// "unable to convert <value> of type <type> to SFID".
SFIDResult ToSFIDE(const std::any& v);
template <class T>
SFID ToSFID(const T& v) {
  return ToSFIDE(v).id;
}

}  // namespace qv::snowflake
