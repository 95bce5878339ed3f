// The local recovery route over the real service: accepted from 127.0.0.1, refused when a
// forwarding header is present, and the stored access list emptied.
#include <gtest/gtest.h>

#include "internal/biz/pobj/system.h"
#include "internal/data/db/data.h"
#include "support/http.h"
#include "support/service.h"

namespace qv {
namespace {

TEST(Recovery, ClearsTheAccessListOnlyForADirectLocalCaller) {
  auto ports = support::FreePorts(2);
  support::Service svc(support::BaseConfig({.admin_port = ports[0], .user_port = ports[1]}));
  svc.Start();
  ASSERT_TRUE(svc.WaitForLog("server listening on"));

  auto refused = support::Post(ports[0], "/api/v1/init/default", "-w", "text/plain", {{"X-Forwarded-For", "127.0.0.1"}});
  EXPECT_NE(refused.body.find("访问失败"), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find("6500"), std::string::npos) << refused.body;

  data::DBConfig cfg;
  cfg.DbType = "sqlite";
  cfg.DbName = (svc.WorkDir() / "data" / "quorvel.db").string();
  auto db = data::Data::Open(cfg);
  auto stored = [&] { return db->DB(Context::Background()).First<pobj::System>(data::Where("f_key = ?", "white_list")); };
  EXPECT_FALSE(stored().has_value()) << "a refused call writes nothing";

  auto ok = support::Post(ports[0], "/api/v1/init/default", "-w", "text/plain");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "");
  auto row = stored();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Value, R"({"ips":""})");
  EXPECT_TRUE(svc.WaitForLog("手动初始化成功"));
}

}  // namespace
}  // namespace qv
