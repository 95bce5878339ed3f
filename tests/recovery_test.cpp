// The local recovery route over the real service: accepted only from 127.0.0.1 with the token the
// service wrote for its own user, refused when a forwarding header is present, and the stored
// access list emptied.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/model/pobj/system.h"
#include "support/app.h"

namespace qv {
namespace {

TEST(Recovery, ClearsTheAccessListOnlyForADirectLocalCallerWithTheToken) {
  support::App app;
  ASSERT_TRUE(app.Start());
  const support::Client local = app.Admin();

  const auto file = app.svc().WorkDir() / "data" / "recovery_token";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  ASSERT_EQ(token.size(), 64u);

  auto db = app.OpenDb();
  auto stored = [&] { return db->DB(Context::Background()).First<pobj::System>(data::Where("f_key = ?", "white_list")); };
  const support::Headers refused_headers[] = {
      {{"X-Forwarded-For", "127.0.0.1"}, {"X-Recovery-Token", token}},
      {},
      {{"X-Recovery-Token", token.substr(1) + "0"}},
  };
  for (const auto& h : refused_headers)
    support::ExpectOutcome(local.PostRaw("/api/v1/init/default", "-w", "text/plain", h), 6500, "访问失败");
  EXPECT_FALSE(stored().has_value()) << "a refused call writes nothing";

  auto ok = local.PostRaw("/api/v1/init/default", "-w", "text/plain", {{"X-Recovery-Token", token}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "");
  auto row = stored();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Value, R"({"ips":""})");
  EXPECT_TRUE(app.svc().WaitForLog("手动初始化成功"));
}

}  // namespace
}  // namespace qv
