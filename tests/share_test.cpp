// The recovery tool against the real service on the admin port it is built for (8001).
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/service.h"

namespace qv {
namespace {

struct ShareRun {
  std::string out;
  int status = -1;
};

ShareRun Share(const std::string& args) {
  std::string cmd = support::BinaryPath("share").string() + " " + args + " 2>/dev/null";
  ShareRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Share, RefusedInvocationsSendNothing) {
  for (const char* args : {"-a", "-p -w", "-p extra", "-x", "-w -w"}) {
    ShareRun r = Share(args);
    EXPECT_EQ(r.out, "command exec err\n") << args;
    EXPECT_EQ(r.status, 1) << args;
  }
}

TEST(Share, TransportFailureIsReportedWithoutLineBreak) {
  // Nothing listens on 8001 unless a test started the service there.
  ShareRun r = Share("-p");
  if (r.out.rfind("Err:", 0) != 0) GTEST_SKIP() << "something listens on 127.0.0.1:8001";
  EXPECT_GT(r.out.size(), 4u);
  EXPECT_NE(r.out.back(), '\n');
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace qv
