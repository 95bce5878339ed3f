// The shown status of an edge certificate and the rule that origin hosts belong to the site.
#include "internal/biz/aggr/site_cert.h"

#include <gtest/gtest.h>

namespace qv::aggr {
namespace {

TEST(SiteCertStatus, ShownStatusAgainstTheWindow) {
  const int64_t now = 1'700'000'000, hour = 3600;
  struct Case {
    int16_t stored;
    int64_t expire_at;
    int32_t window;
    int16_t shown;
  };
  for (const auto& c : std::vector<Case>{
           {2, now + 180 * hour, 7, 2},  // 7.5 days left
           {2, now + 144 * hour, 7, 4},  // 6 days
           {2, now + 168 * hour, 7, 4},  // exactly the window
           {2, now, 7, 4},               // the last second
           {2, now - 1, 7, 5},           // one second past
           {2, now + 10 * 24 * hour, 30, 4},
           {3, now - 1, 7, 3},           // failed stays failed
           {1, now + hour, 7, 1},        // applying stays applying
       }) {
    entity::SiteCert r;
    r.Status = c.stored;
    r.ExpireAt = c.expire_at;
    EXPECT_EQ(r.GetEdgeCertificateStatus(c.window, now), c.shown) << c.stored << " " << c.expire_at - now;
    EXPECT_EQ(r.Status, c.shown);
  }
}

TEST(SiteCertHosts, BelongToTheSiteByLabelsNotBySubstring) {
  struct Case {
    const char* host;
    bool belongs;
  };
  for (const auto& c : std::vector<Case>{
           {"example.com", true},
           {"*.example.com", true},
           {"www.example.com", true},
           {"A.B.Example.COM", true},
           {"notexample.com", false},
           {"example.com.evil.net", false},
           {"*.notexample.com", false},
           {"example.co", false},
           {"*.", false},
           {"", false},
       })
    EXPECT_EQ(HostBelongsToDomain(c.host, "example.com"), c.belongs) << c.host;
}

TEST(SiteCertParse, FirstBlockMustBeTheCertificate) {
  EXPECT_FALSE(ParseFirstCertificate(""));
  EXPECT_FALSE(ParseFirstCertificate("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  EXPECT_FALSE(ParseFirstCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
}

}  // namespace
}  // namespace qv::aggr
