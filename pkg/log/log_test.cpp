#include "pkg/log/log.h"

#include <regex>

#include <gtest/gtest.h>

namespace qv::log {
namespace {

TEST(Log, LineFormat) {
  auto loc = std::source_location::current();
  std::string line = FormatLine(Level::Warn, "a\nb", {{"key", 42}, {"ok", true}}, loc);
  std::regex re(R"(^WARN ts=\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} caller=log/log_test\.cpp:\d+ msg=a\\nb key=42 ok=true$)");
  EXPECT_TRUE(std::regex_match(line, re)) << line;
}

}  // namespace
}  // namespace qv::log
