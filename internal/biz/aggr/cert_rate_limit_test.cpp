// The Let's Encrypt rate limiter over the real counting windows, on every engine.
#include "internal/biz/aggr/cert_rate_limit.h"

#include <thread>

#include <gtest/gtest.h>

#include "internal/biz/aggr/cert_err.h"
#include "internal/model/pobj/cert_operation_incr.h"
#include "internal/seed/testing.h"

namespace qv::aggr {
namespace {

constexpr int64_t kT0 = 1773000000;
const std::string kMail = "ops@example.com";

class CertRateLimitTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    data_->SetClock(&clock_);
    repo_ = repo::NewCertMetadataRepo(*data_, clock_, std::string(32, 'k'));
    limit_ = std::make_unique<certRateLimitForLetEncrypt>(*repo_, clock_);
  }

  // The refusal's name, "" when allowed.
  template <class F>
  std::string Try(F&& fn) {
    try {
      fn();
    } catch (const Error& e) {
      return std::string(e.name());
    }
    return "";
  }
  int64_t Count(const std::string& ty, const std::string& bid) {
    auto rows = data_->DB(ctx_).Find<pobj::CertOperationIncr>(
        data::Where("f_ty = ? AND f_bid = ? AND f_is_valid = ?", ty, bid, true));
    return rows.empty() ? -1 : rows.front().X;
  }

  Context ctx_ = Context::Background();
  FakeClock clock_{kT0 * 1000};
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::CertObtainMetadata> repo_;
  std::unique_ptr<certRateLimitForLetEncrypt> limit_;
};

TEST_P(CertRateLimitTest, RenewWindowRefusesTheFifthAndStillCountsOrders) {
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(Try([&] { limit_->Renew(ctx_, kMail, "a.test"); }), "") << i;
  EXPECT_EQ(Try([&] { limit_->Renew(ctx_, kMail, "a.test"); }), "CertReasonRateLimitRenew");
  EXPECT_EQ(Count("renew", kMail + "/a.test"), 5);
  EXPECT_EQ(Count("order", kMail), 5);

  // Another domain has a window of its own but shares the account's order window.
  EXPECT_EQ(Try([&] { limit_->Renew(ctx_, kMail, "b.test"); }), "");
  EXPECT_EQ(Count("renew", kMail + "/b.test"), 1);
  EXPECT_EQ(Count("order", kMail), 6);
  // Renewals are never counted as first issues.
  EXPECT_EQ(Count("obtain", kMail), -1);

  // Just after the week a new window opens; the old row stays, retired.
  clock_.Advance((168 * 3600 + 1) * 1000LL);
  EXPECT_EQ(Try([&] { limit_->Renew(ctx_, kMail, "a.test"); }), "");
  EXPECT_EQ(Count("renew", kMail + "/a.test"), 1);
  auto all = data_->DB(ctx_).Find<pobj::CertOperationIncr>(data::Where("f_ty = ? AND f_bid = ?", "renew", kMail + "/a.test"));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].IsValid + all[1].IsValid, 1);
  // The 3-hour order window ran out as well.
  EXPECT_EQ(Count("order", kMail), 1);
}

TEST_P(CertRateLimitTest, ObtainAndOrderMaxima) {
  for (int i = 1; i < 50; ++i) ASSERT_EQ(Try([&] { limit_->Obtain(ctx_, kMail); }), "") << i;
  EXPECT_EQ(Try([&] { limit_->Obtain(ctx_, kMail); }), "CertReasonRateLimitObtain");
  EXPECT_EQ(Count("order", kMail), 50);
  // The order window admits 299 in three hours.
  for (int i = 51; i < 300; ++i) ASSERT_EQ(Try([&] { limit_->request(ctx_, kMail); }), "") << i;
  EXPECT_EQ(Try([&] { limit_->Obtain(ctx_, kMail); }), "CertReasonRateLimitOrder");
  EXPECT_EQ(Count("obtain", kMail), 50);  // the order refusal ended the attempt first
}

TEST_P(CertRateLimitTest, ConcurrentFirstAttemptsOpenOneWindow) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) ts.emplace_back([&] { limit_->request(ctx_, kMail); });
  for (auto& t : ts) t.join();
  auto rows = data_->DB(ctx_).Find<pobj::CertOperationIncr>(data::Where("f_ty = ?", "order"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].X, 6);
}

INSTANTIATE_TEST_SUITE_P(Engines, CertRateLimitTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
