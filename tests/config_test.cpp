// Configuration loading through the real binary.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/app.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using support::BaseConfig;
using support::ConfigParams;
using support::Service;
using support::kRunning;

// Each call asks for two free ports, so a service started with this text listens on no fixed port.
std::string Good() {
  auto ports = support::FreePorts(2);
  return BaseConfig(ConfigParams{.admin_port = ports[0], .user_port = ports[1]});
}

// Only the first match is replaced. A missing `from` marks the test failed but returns the text
// unchanged, so a broken pattern cannot pass as a tested case.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ConfigE2E, LoadFailuresEndTheProcessWithTheMessage) {
  // An empty `file` writes nothing, and empty `args` stand for -conf configs/config.yaml.
  struct Case {
    std::string name;
    std::string file;  // written under configs/
    std::string text;
    std::vector<std::string> args;
    std::string want;
  };
  const std::string good = Good();
  const std::vector<Case> cases = {
      {"missing file", "", "", {"-conf", "configs/nope.yaml"}, "configs/nope.yaml"},
      {"yml name", "config.yml", good, {"-conf", "configs/config.yml"}, "unsupported key: config.yml format: yml"},
      {"duration without s", "config.yaml", Replace(good, "timeout: 5s", "timeout: 5"), {}, "server.admin_http.timeout"},
      {"bool as yes", "config.yaml", Replace(good, "enable_bill_task: false", "enable_bill_task: yes"), {},
       "system_switch.enable_bill_task"},
      {"number as text", "config.yaml", Replace(good, "node_secret: \"test-node-secret\"", "node_secret: 42"), {},
       "ats.node_secret"},
      {"missing section", "config.yaml", Replace(good, "rabbitMQ:", "rabbitMQ_off:"), {},
       "missing required configuration section: rabbitMQ"},
      {"not yaml", "config.yaml", "server: [", {}, "config.yaml"},
  };
  for (const auto& c : cases) {
    // A fresh service for each case keeps one case's config file out of the next.
    Service svc;
    if (!c.file.empty()) svc.WriteFile("configs/" + c.file, c.text);
    svc.Start(c.args.empty() ? std::vector<std::string>{"-conf", "configs/config.yaml"} : c.args);
    auto rc = svc.WaitExit();
    // Fatal, because the next line dereferences `rc`, which is empty when no exit was seen.
    ASSERT_TRUE(rc.has_value()) << c.name;
    EXPECT_EQ(*rc, 1) << c.name;
    EXPECT_THAT(svc.Stdout(), HasSubstr("FATAL ")) << c.name;
    EXPECT_THAT(svc.Output(), HasSubstr(c.want)) << c.name << "\n" << svc.Output();
    // The failure must come before the service reports that it is running.
    EXPECT_EQ(svc.Count("service running"), 0) << c.name;
  }
}

TEST(ConfigE2E, DefaultPathDirectoryAndFlags) {
  // Without -conf the service reads ./configs/config.yaml.
  {
    Service svc(Good());
    svc.Start({});
    EXPECT_TRUE(svc.WaitForLog(kRunning)) << svc.Output();
    svc.Signal(SIGTERM);
    // An empty optional never equals 0, so a service that did not exit fails here too.
    EXPECT_EQ(svc.WaitExit(), 0);
  }
  // A directory: files merged in name order, the later one wins.
  {
    Service svc;
    svc.WriteFile("conf.d/a.yaml", Good());
    // This file holds just the customer section, so the start relies on a.yaml for everything
    // else, while the single warning below shows that the empty URL took effect.
    svc.WriteFile("conf.d/b.yaml", "customer: {customer_url: \"\"}\n");
    svc.Start({"-conf=conf.d"});
    EXPECT_TRUE(svc.WaitForLog(kRunning)) << svc.Output();
    EXPECT_EQ(svc.Count("客服服务地址未配置"), 1);
  }
  // An unknown flag is refused with the usage text.
  {
    Service svc(Good());
    svc.Start({"-config", "x"});
    // Bad flags end with 2, whereas a configuration that cannot be loaded ends with 1.
    EXPECT_EQ(svc.WaitExit(), 2);
    EXPECT_THAT(svc.Stderr(), HasSubstr("config path, eg: -conf config.yaml"));
  }
}

}  // namespace
}  // namespace qv
