#pragma once
// The process logger: one line per event on standard output,
//   LEVEL ts=YYYY/MM/DD HH:MM:SS caller=dir/file.cpp:LINE msg=... key=value
// Never pass a secret, password, token, verification code or bound SQL value.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace qv::log {

enum class Level { Debug, Info, Warn, Error, Fatal };

// No line carries more than this many bytes of one value or of the message, so that no caller can
// fill the disk through the log: a longer text keeps its first bytes (never cut inside a UTF-8
// sequence) and ends with "…(N bytes)", N being its full length.
inline constexpr std::size_t kMaxValueBytes = 512;

// `text` when it holds at most `max` bytes, else its clipped form as described above.
std::string Clip(std::string_view text, std::size_t max = kMaxValueBytes);

struct Field {
  template <class T>
  Field(std::string_view k, const T& v) : key(Clip(k)) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
      value = Clip(std::string_view(v));
    else if constexpr (std::is_same_v<T, bool>)
      value = v ? "true" : "false";
    else if constexpr (std::is_base_of_v<std::exception, T>)
      value = Clip(v.what());
    else
      value = Clip(fmt::format("{}", v));
  }
  std::string key;
  std::string value;
};

using Fields = std::initializer_list<Field>;

// Lines go to standard output unless a sink is installed (tests).
void SetSink(std::function<void(std::string_view line)> sink);
void SetMinLevel(Level level);

void Write(Level level, std::string_view msg, Fields fields, const std::source_location& loc);
// The formatted line without its newline (exposed for tests).
std::string FormatLine(Level level, std::string_view msg, Fields fields, const std::source_location& loc);

// Plain standard-error line with a "YYYY/MM/DD HH:MM:SS " prefix (start-up messages of the database
// and the resource files).
void Stderr(std::string_view text);

inline void Debug(std::string_view msg, Fields f = {}, std::source_location l = std::source_location::current()) {
  Write(Level::Debug, msg, f, l);
}
inline void Info(std::string_view msg, Fields f = {}, std::source_location l = std::source_location::current()) {
  Write(Level::Info, msg, f, l);
}
inline void Warn(std::string_view msg, Fields f = {}, std::source_location l = std::source_location::current()) {
  Write(Level::Warn, msg, f, l);
}
inline void Error(std::string_view msg, Fields f = {}, std::source_location l = std::source_location::current()) {
  Write(Level::Error, msg, f, l);
}
// The fatal line of a start that cannot go on; the caller (main) stops what it started and ends
// the process with status 1.
void Fatal(std::string_view msg, Fields f = {}, std::source_location l = std::source_location::current());

}  // namespace qv::log
