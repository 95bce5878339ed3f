/*
 * Turns log calls into single text lines and delivers them under one process-wide lock. Write
 * drops events below the minimum level, FormatLine builds the text, and Emit hands it to the sink
 * or writes it to standard output. Stderr bypasses both level and sink but takes the same lock, so
 * lines from different threads do not mix.
 */
#include "pkg/log/log.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace qv::log {

namespace {
std::mutex g_mu;
std::function<void(std::string_view)> g_sink;
std::atomic<int> g_min{static_cast<int>(Level::Debug)};

const char* LevelWord(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  // Reached only by a value cast from outside the enumerators.
  return "INFO";
}

// Formatting the local time takes glibc's zone lock; one format per second and thread is enough.
std::string Now() {
  thread_local std::time_t cached_at = -1;
  thread_local std::string cached;
  std::time_t t = std::time(nullptr);
  if (t != cached_at) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    cached.assign(buf);
    cached_at = t;
  }
  return cached;
}

// Keeps each event on one line.
void AppendEscaped(std::string& out, std::string_view v) {
  out.reserve(out.size() + v.size());
  for (char c : v) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
}

// Keeps the last directory and the file name: "src/pkg/log/log.cpp" gives "log/log.cpp". The
// result is a view into the argument. With last == 0, last - 1 would wrap around, hence the early
// return.
std::string_view Caller(std::string_view file) {
  auto last = file.rfind('/');
  if (last == std::string_view::npos || last == 0) return file;
  auto prev = file.rfind('/', last - 1);
  return prev == std::string_view::npos ? file : file.substr(prev + 1);
}

// The sink runs while g_mu is held, so it must not log or call SetSink itself: the mutex is not
// recursive.
void Emit(const std::string& line) {
  std::lock_guard lk(g_mu);
  if (g_sink) {
    g_sink(line);
    return;
  }
  std::string l = line + "\n";
  size_t off = 0;
  // write may take only part of the line, so the loop continues from off; an error or a zero
  // result drops the rest.
  while (off < l.size()) {
    ssize_t n = ::write(1, l.data() + off, l.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}
}  // namespace

std::string Clip(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[cut] is the first byte dropped; if it is a continuation byte, the cut lies inside a
  // character. The bound of three steps keeps malformed text from being eaten back to the start.
  std::size_t cut = max;
  // Back up to the first byte of a sequence (at most three continuation bytes precede it).
  while (cut > 0 && max - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}…({} bytes)", text.substr(0, cut), text.size());
}

void SetSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lk(g_mu);
  g_sink = std::move(sink);
}

void SetMinLevel(Level level) { g_min.store(static_cast<int>(level)); }

std::string FormatLine(Level level, std::string_view msg, Fields fields, const std::source_location& loc) {
  std::string out = LevelWord(level);
  out += " ts=";
  out += Now();
  out += " caller=";
  out += Caller(loc.file_name());
  out += ':';
  out += std::to_string(loc.line());
  out += " msg=";
  // Clipping comes before escaping, so the limit counts raw bytes and escapes may lengthen the
  // output. Field values were already clipped by their constructor.
  if (msg.size() > kMaxValueBytes)
    AppendEscaped(out, Clip(msg));
  else
    AppendEscaped(out, msg);
  for (const auto& f : fields) {
    out += ' ';
    AppendEscaped(out, f.key);
    out += '=';
    AppendEscaped(out, f.value);
  }
  return out;
}

void Write(Level level, std::string_view msg, Fields fields, const std::source_location& loc) {
  // Checked before formatting, so a suppressed event costs no string building here.
  if (static_cast<int>(level) < g_min.load() && level != Level::Fatal) return;
  Emit(FormatLine(level, msg, fields, loc));
}

void Fatal(std::string_view msg, Fields f, std::source_location l) {
  Emit(FormatLine(Level::Fatal, msg, f, l));
}

void Stderr(std::string_view text) {
  std::string line = Now() + " ";
  AppendEscaped(line, Clip(text));
  line += "\n";
  std::lock_guard lk(g_mu);
  ssize_t n = ::write(2, line.data(), line.size());
  (void)n;
}

}  // namespace qv::log
