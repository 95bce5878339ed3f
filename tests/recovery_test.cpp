// The local recovery route over the real service: accepted from 127.0.0.1, refused when a
// forwarding header is present, and the stored access list emptied.
#include <gtest/gtest.h>

#include "internal/biz/pobj/system.h"
#include "support/app.h"

namespace qv {
namespace {

TEST(Recovery, ClearsTheAccessListOnlyForADirectLocalCaller) {
  support::App app;
  ASSERT_TRUE(app.Start());
  const support::Client local = app.Admin();

  auto refused = local.PostRaw("/api/v1/init/default", "-w", "text/plain", {{"X-Forwarded-For", "127.0.0.1"}});
  support::ExpectOutcome(refused, 6500, "访问失败");

  auto db = app.OpenDb();
  auto stored = [&] { return db->DB(Context::Background()).First<pobj::System>(data::Where("f_key = ?", "white_list")); };
  EXPECT_FALSE(stored().has_value()) << "a refused call writes nothing";

  auto ok = local.PostRaw("/api/v1/init/default", "-w", "text/plain");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "");
  auto row = stored();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Value, R"({"ips":""})");
  EXPECT_TRUE(app.svc().WaitForLog("手动初始化成功"));
}

}  // namespace
}  // namespace qv
