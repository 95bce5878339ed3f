/*
 * Tests the classification at two levels: the process-wide rules through Init, Start and Query,
 * and single parsers built from a file or from small rule texts. Most results are compared as one
 * line, "browser | os | device". The process-wide rules outlive a test, so each test that queries
 * them starts its own load first. The installed rule file is required; only the comparison with
 * the rule package's own cases is skipped when those are absent.
 */
#include "common/uaparser/uaparser.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "pkg/errors/error.h"

namespace qv::uaparser {
namespace {

const char* kRules = "/usr/share/uap-core/regexes.yaml";

std::string Joined(const UserAgent& u) { return u.browser + " | " + u.os + " | " + u.device; }

TEST(UserAgent, RealHeadersAgainstTheInstalledRules) {
  // Returns once the patterns are compiled; the first Query below may still wait for the machine
  // code.
  Init(kRules);
  struct Case {
    const char* ua;
    const char* want;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome | Windows | Other"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/16.6 Mobile/15E148 Safari/604.1",
       "Mobile Safari | iOS | iPhone"},
      {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0", "Firefox | Ubuntu | Other"},
      {"Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/116.0.0.0 Mobile "
       "Safari/537.36",
       "Chrome Mobile | Android | Samsung SM-S918B"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Googlebot | Other | Spider"},
      {"curl/7.88.1", "curl | Other | Other"},
      // family from a "$1" replacement
      {"Collector-Android-10.4.0", "Collector for ArcGIS | Android | Generic Smartphone"},
      {"zzz", "Other | Other | Other"},
      {"", "Other | Other | Other"},
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(Query(c.ua)), c.want) << c.ua;
}

// The rule package's own expectations for the three family names.
TEST(UserAgent, FamiliesOfTheRulePackageTestFiles) {
  const std::string dir = "/usr/share/uap-core/tests/";
  if (!std::filesystem::exists(dir + "test_ua.yaml")) GTEST_SKIP() << "uap-core test files not installed";
  auto parser = Parser::Load(kRules);
  struct File {
    const char* name;
    // Picks the family that a file's cases are about, so one loop serves all three files.
    std::string UserAgent::*field;
  } files[] = {{"test_ua.yaml", &UserAgent::browser}, {"test_os.yaml", &UserAgent::os},
               {"test_device.yaml", &UserAgent::device}};
  for (const auto& f : files) {
    int total = 0, wrong = 0;
    for (const auto& c : YAML::LoadFile(dir + f.name)["test_cases"]) {
      auto ua = c["user_agent_string"].as<std::string>();
      auto want = c["family"].as<std::string>();
      ++total;
      // The count goes up only on a mismatch, and does so for each one, but only the first five
      // are reported in detail.
      if (parser->Parse(ua).*f.field != want && ++wrong <= 5)
        ADD_FAILURE() << f.name << ": " << ua << " -> " << parser->Parse(ua).*f.field << ", want " << want;
    }
    // A file in which no cases were found would otherwise pass with zero wrong.
    EXPECT_GT(total, 100) << f.name;
    EXPECT_EQ(wrong, 0) << f.name;
  }
}

TEST(UserAgent, ReplacementRules) {
  // Covers a family without a replacement, one built from groups, and an empty one. The device
  // pattern has a single group, so "$9" yields nothing and even a matching "Dev-x" ends as
  // "Other".
  auto p = Parser::FromYaml(R"(
user_agent_parsers:
  - regex: '(Foo)Browser/(\d+)'
  - regex: 'bar(\w+)/(\d+)'
    regex_flag: 'i'
    family_replacement: 'Bar $1 v$2'
  - regex: 'Empty()'
os_parsers:
  - regex: '(Qux) (\d+)(?:\.(\d+))?'
    os_replacement: '$1 $3'
device_parsers:
  - regex: 'Dev-(\w+)'
    device_replacement: '$9'
)");
  // The system rule captures "Qux", "7" and "1", and "$1 $3" skips the second, hence "Qux 1". The
  // browser rule has no replacement and gives its first group.
  EXPECT_EQ(Joined(p->Parse("FooBrowser/3 Qux 7.1")), "Foo | Qux 1 | Other");
  // case-insensitive rule; a missing group gives an empty text and the result is trimmed
  EXPECT_EQ(Joined(p->Parse("BARzen/5 Qux 7 Dev-x")), "Bar zen v5 | Qux | Other");
  // The third browser rule does match, but its group is empty, so the family falls back to
  // "Other".
  EXPECT_EQ(Joined(p->Parse("Empty")), "Other | Other | Other");
}

TEST(UserAgent, UnusableRuleFileStopsTheStart) {
  struct Case {
    const char* yaml;
    // A part that the message must contain, not the whole message.
    const char* error;
  } cases[] = {
      {"user_agent_parsers: [ {regex: 'a('} ]\nos_parsers: []\ndevice_parsers: []", "user_agent_parsers: regex"},
      {"user_agent_parsers: []\nos_parsers: []\n", "missing list device_parsers"},
      {"user_agent_parsers: {}\nos_parsers: []\ndevice_parsers: []", "is not a list"},
      {"user_agent_parsers: [ {family_replacement: x} ]\nos_parsers: []\ndevice_parsers: []", "without regex"},
      {"[1, 2", ""},
      {"just text", "not a rule document"},
  };
  for (const auto& c : cases) {
    try {
      Parser::FromYaml(c.yaml);
      // Reached only when the text was accepted, since a refusal leaves through the exception.
      ADD_FAILURE() << c.yaml << " accepted";
    } catch (const PlainError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.error)) << c.yaml;
    }
  }
  EXPECT_THROW(Init("/nonexistent/regexes.yaml"), PlainError);
  // Start itself does not report the failure of the load; Checked waits for it and rethrows it.
  Start("/nonexistent/regexes.yaml");
  EXPECT_THROW(Checked(), PlainError);
  // A failed load still counts as ready, so the lookup is answered instead of waiting forever.
  EXPECT_EQ(Joined(Query("Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0")), "Other | Other | Other");
}

// Loaded in the background, the rules answer a lookup that comes before they are ready: it waits.
TEST(UserAgent, LookupBeforeTheBackgroundLoadWaits) {
  Start(kRules);
  // No Checked comes in between. Start has dropped the rules of earlier tests, so this answer can
  // come only from the new load, after a wait if it is not finished.
  EXPECT_EQ(Query("Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0").browser, "Firefox");
  EXPECT_NO_THROW(Checked());
}

}  // namespace
}  // namespace qv::uaparser
