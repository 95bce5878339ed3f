/*
 * Checks how member names become column names, covering capital runs, digits and plain camel case.
 */
#include "internal/data/db/schema.h"

#include <gtest/gtest.h>

namespace qv::data {
namespace {

TEST(Schema, ColumnNames) {
  struct Case {
    const char* member;
    const char* column;
  } cases[] = {{"ID", "f_id"},           {"UserName", "f_user_name"}, {"IPLocal", "f_ip_local"},
               {"SiteID", "f_site_id"}, {"EnableHttp2", "f_enable_http2"}, {"CreatedAt", "f_created_at"},
               {"ACMEAccount", "f_acme_account"}};
  // The member name goes into the failure message, as every case shares this one assertion.
  for (auto& c : cases) EXPECT_EQ(ColumnName(c.member), c.column) << c.member;
}

}  // namespace
}  // namespace qv::data
