/*
 * Checks FormatLine's output directly, without a sink: the layout of a line, and the clipping of
 * long values together with the escaping of line breaks.
 */
#include "pkg/log/log.h"

#include <regex>

#include <gtest/gtest.h>

namespace qv::log {
namespace {

// The message holds a real newline, while the raw-string pattern expects a backslash followed by
// "n".
TEST(Log, LineFormat) {
  auto loc = std::source_location::current();
  std::string line = FormatLine(Level::Warn, "a\nb", {{"key", 42}, {"ok", true}}, loc);
  std::regex re(R"(^WARN ts=\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} caller=log/log_test\.cpp:\d+ msg=a\\nb key=42 ok=true$)");
  EXPECT_TRUE(std::regex_match(line, re)) << line;
}

TEST(Log, LongTextsKeepAShortPrefixAndTheirLength) {
  const std::string big(4 << 20, 'x');
  const std::string line = FormatLine(Level::Error, big, {{"value", big}, {"n", 7}}, std::source_location::current());
  const std::string clipped = std::string(kMaxValueBytes, 'x') + "…(4194304 bytes)";
  EXPECT_NE(line.find("msg=" + clipped + " value=" + clipped + " n=7"), std::string::npos);
  EXPECT_LT(line.size(), 2 * kMaxValueBytes + 200);

  // With a limit of 512, the third case has 509 + 3 + 1 = 513 bytes: byte 512 is "b", so the cut
  // falls on a boundary and "中" stays. In the last, "\r\n" counts as two raw bytes, which leaves
  // room for 509 of the "b"s.
  const struct {
    std::string text, want;
  } cases[] = {
      {std::string(kMaxValueBytes, 'a'), std::string(kMaxValueBytes, 'a')},
      // "中" is three bytes: a cut inside it drops the whole character.
      {std::string(kMaxValueBytes - 1, 'a') + "中", std::string(kMaxValueBytes - 1, 'a') + "…(514 bytes)"},
      {std::string(kMaxValueBytes - 3, 'a') + "中b", std::string(kMaxValueBytes - 3, 'a') + "中…(513 bytes)"},
      // Line breaks in the kept part stay escaped.
      {"a\r\n" + std::string(kMaxValueBytes, 'b'), "a\\r\\n" + std::string(kMaxValueBytes - 3, 'b') + "…(515 bytes)"},
  };
  for (const auto& c : cases) {
    const std::string l = FormatLine(Level::Info, "m", {{"v", c.text}}, std::source_location::current());
    // The only field ends the line, so the text after " v=" is exactly its value.
    EXPECT_EQ(l.substr(l.find(" v=") + 3), c.want) << c.text.size();
  }
}

}  // namespace
}  // namespace qv::log
