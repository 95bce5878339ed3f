/*
 * Tests version parsing on fixed strings, then the whole probe with New() against fake tools. The
 * fixture points PATH at an empty temporary directory, so an iptables installed on the machine
 * cannot be picked up. Shell scripts written there play the tool, and each one drives New() to a
 * different outcome.
 */
#include "pkg/iptables/iptables.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::iptables {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(IPTables, ParseVersion) {
  struct Case {
    std::string out;
    int v1, v2, v3;
    std::string mode;
  };
  // The rows cover a stated mode, a missing one that falls back to "legacy", and surrounding text
  // with several blanks before the parenthesis.
  const std::vector<Case> cases = {
      {"iptables v1.8.9 (nf_tables)\n", 1, 8, 9, "nf_tables"},
      {"iptables v1.8.7 (legacy)\n", 1, 8, 7, "legacy"},
      {"iptables v1.4.21\n", 1, 4, 21, "legacy"},
      {"ip6tables-restore v1.8.4   (nf_tables): x", 1, 8, 4, "nf_tables"},
      {"v2.0.0(nf_tables)", 2, 0, 0, "legacy"},  // the mode needs a blank before "("
  };
  for (const auto& c : cases) {
    Version v = ParseVersion(c.out);
    EXPECT_EQ(std::tie(v.v1, v.v2, v.v3, v.mode), std::tie(c.v1, c.v2, c.v3, c.mode)) << c.out;
  }
  try {
    ParseVersion("iptables version one");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no iptables version found in string: iptables version one");
  }
  try {
    // Matches the pattern but exceeds 2147483647, so it must fail as out of range and not as a
    // missing version.
    ParseVersion("iptables v99999999999.1.1");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("failed to extract iptables version from [iptables v99999999999.1.1]: "));
  }
}

// Runs New() with PATH holding only a fake "iptables" script (or nothing).
class IPTablesProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qv-ipt-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    if (const char* p = ::getenv("PATH")) old_path_ = p;
    ::setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Replaces any earlier script. The stream is a temporary and closes at the end of its statement,
  // which matters because Linux refuses to execute a file still open for writing. Bodies should
  // keep to shell builtins, since PATH leads to no other tools.
  void Script(const std::string& body) {
    fs::path p = dir_ / "iptables";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    // LookPath passes over files without an execute bit.
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path dir_;
  std::string old_path_;
};

// The order matters: the lookup failure needs the directory still empty, and scripts stay in place
// once written.
TEST_F(IPTablesProbe, Outcomes) {
  try {
    New();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "exec: \"iptables\": executable file not found in $PATH");
  }

  // Prints only when the first argument is "--version"; otherwise the test command fails and New()
  // would throw.
  Script("[ \"$1\" = --version ] && echo 'iptables v1.8.9 (nf_tables)'");
  IPTables h = New();
  EXPECT_EQ(h.path, (dir_ / "iptables").string());
  EXPECT_EQ(std::tie(h.v1, h.v2, h.v3, h.mode), std::make_tuple(1, 8, 9, std::string("nf_tables")));

  Script("exit 3");
  try {
    New();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "could not get iptables version: exit status 3");
  }

  // Exits with 0, so RunVersion succeeds and the failure comes from ParseVersion.
  Script("echo garbage");
  EXPECT_THROW(New(), std::runtime_error);
}

}  // namespace
}  // namespace qv::iptables
