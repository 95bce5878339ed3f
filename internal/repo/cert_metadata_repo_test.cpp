// The certificate metadata store over a real database (SQLite always; PostgreSQL and MariaDB when
// configured): the issuing lock, the state pass, files, accounts and counting windows.
#include "internal/repo/cert_metadata_repo.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/cert_account.h"
#include "internal/model/pobj/cert_file.h"
#include "internal/model/pobj/cert_obtain_metadata.h"
#include "internal/model/pobj/cert_operation_incr.h"
#include "internal/seed/testing.h"
#include "pkg/date/date.h"

namespace qv::repo {
namespace {

using namespace entity;

// 2026-03-10 15:00:00 in the service's zone.
const int64_t kNow = date::FromCivil({2026, 3, 10, 15, 0, 0});

class CertMetadataRepoTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    data_->SetClock(&clock_);
    repo_ = NewCertMetadataRepo(*data_, clock_, key_);
  }

  CertMetadata Add(const std::string& domain, ObtainState obtain = ObtainStateFailed) {
    return repo_->AddMetadata(ctx_, domain, {.Brand = 1, .Algorithm = 1, .AutoObtain = true, .ObtainState = obtain});
  }
  void SetStates(const std::string& domain, ObtainState obtain, int32_t cert, int64_t expires) {
    data_->DB(ctx_).UpdateWhere<pobj::CertObtainMetadata>(
        data::Where("f_domain = ?", domain), {{"f_obtain_state", obtain}, {"f_cert_state", cert}, {"f_expires_at", expires}});
  }
  int32_t ObtainOf(const std::string& domain) { return repo_->GetByDomain(ctx_, domain)->ObtainState; }

  Context ctx_ = Context::Background();
  FakeClock clock_{kNow * 1000};
  std::string key_ = std::string(32, 'k');
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<CertObtainMetadata> repo_;
};

TEST_P(CertMetadataRepoTest, IssuingLock) {
  Add("lock.test");
  // A missing domain is never acquired.
  EXPECT_FALSE(repo_->RequireObtaining(ctx_, "none.test"));

  // Concurrent takers of a free domain: exactly one wins.
  std::atomic<int> won{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (repo_->RequireObtaining(ctx_, "lock.test")) ++won;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_FALSE(repo_->RequireObtaining(ctx_, "lock.test"));
  EXPECT_EQ(repo_->GetByDomain(ctx_, "lock.test")->State, CertStateObtaining);

  // Releasing "with state 1" is refused; other outcomes overwrite 1, 3 and 4 but never 2.
  repo_->ReleaseObtainingWithState(ctx_, "lock.test", ObtainStateObtaining);
  EXPECT_EQ(ObtainOf("lock.test"), ObtainStateObtaining);
  repo_->ReleaseObtainingWithState(ctx_, "lock.test", ObtainStateFailed);
  EXPECT_EQ(ObtainOf("lock.test"), ObtainStateFailed);
  repo_->ReleaseObtainingWithState(ctx_, "lock.test", ObtainStateFailedCauseOfAutoRenew);
  EXPECT_EQ(ObtainOf("lock.test"), ObtainStateFailedCauseOfAutoRenew);
  repo_->SetMetadataObtainState(ctx_, "lock.test", ObtainStateSuccessful);
  repo_->ReleaseObtainingWithState(ctx_, "lock.test", ObtainStateFailed);
  EXPECT_EQ(ObtainOf("lock.test"), ObtainStateSuccessful);

  // A stopped process's lock becomes "issue failed" at the next start.
  Add("left.test");
  ASSERT_TRUE(repo_->RequireObtaining(ctx_, "left.test"));
  repo_->ObtainingTurnToObtainFailed(ctx_);
  EXPECT_EQ(repo_->GetByDomain(ctx_, "left.test")->State, CertStateFail);
  EXPECT_EQ(ObtainOf("lock.test"), ObtainStateSuccessful);
}

TEST_P(CertMetadataRepoTest, CombinedStateAndLifecycle) {
  auto m = Add("life.test");
  EXPECT_EQ(m.State, CertStateFail);
  EXPECT_EQ(m.CertState, 0);
  struct Case {
    ObtainState obtain;
    int32_t cert;
    CertState want;
  } cases[] = {
      {ObtainStateObtaining, 3, CertStateObtaining},        {ObtainStateSuccessful, 1, CertStateNormal},
      {ObtainStateSuccessful, 2, CertStateWillExpire},      {ObtainStateSuccessful, 3, CertStateExpired},
      {ObtainStateSuccessful, 4, CertStateRevoke},          {ObtainStateSuccessful, 0, static_cast<CertState>(0)},
      {ObtainStateFailedCauseOfAutoRenew, 1, CertStateAutoRenewRetrying},
      {static_cast<ObtainState>(9), 1, static_cast<CertState>(0)},
  };
  for (const auto& c : cases) {
    SetStates("life.test", c.obtain, c.cert, 0);
    EXPECT_EQ(repo_->GetByDomain(ctx_, "life.test")->State, c.want) << c.obtain << "/" << c.cert;
  }

  // The unique index admits one live row per domain; a removed domain frees its place.
  EXPECT_ANY_THROW(Add("life.test"));
  repo_->RemoveMetadata(ctx_, "life.test");
  EXPECT_FALSE(repo_->GetByDomain(ctx_, "life.test"));
  EXPECT_EQ(Add("life.test").State, CertStateFail);

  auto u = repo_->UpdateMetadata(ctx_, "life.test",
                                 {.Brand = 2, .Algorithm = 3, .AutoObtain = false, .LastObtainAt = 11,
                                  .ObtainState = ObtainStateSuccessful, .CertState = PureCertStateValid, .ExpiresAt = 22});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Brand, 2);
  EXPECT_EQ(u->Algorithm, 3);
  EXPECT_FALSE(u->AutoObtain);
  EXPECT_EQ(u->LastObtainAt, 11);
  EXPECT_EQ(u->ExpiresAt, 22);
  EXPECT_EQ(u->State, CertStateNormal);
  EXPECT_FALSE(repo_->UpdateMetadata(ctx_, "gone.test", {}));
}

TEST_P(CertMetadataRepoTest, DailyStatePass) {
  const int64_t today = date::GetFirstDateOfDay(kNow);
  const int64_t end_of_day = today + 86399;
  struct Row {
    std::string domain;
    int32_t cert_before;
    int64_t expires;
    int32_t want;
  } rows[] = {
      {"tomorrow-noon.test", 1, today + 86400 + 12 * 3600, PureCertStateWillExpired},
      {"ten-days.test", 3, today + 10 * 86400, PureCertStateValid},
      {"yesterday.test", 1, today - 3600, PureCertStateExpired},
      {"later-today.test", 1, end_of_day - 1, PureCertStateExpired},
      {"at-end-of-day.test", 2, end_of_day, 2},
      {"no-expiry.test", 1, 0, 1},
  };
  for (const auto& r : rows) {
    Add(r.domain);
    // The obtain state plays no part: a failed last attempt is refreshed too.
    SetStates(r.domain, ObtainStateFailed, r.cert_before, r.expires);
  }
  repo_->UpdateMetadataState(ctx_, 7);
  for (const auto& r : rows) EXPECT_EQ(repo_->GetByDomain(ctx_, r.domain)->CertState, r.want) << r.domain;

  EXPECT_EQ(repo_->QueryMetadata(ctx_, {}).size(), std::size(rows));
  EXPECT_EQ(repo_->QueryMetadata(ctx_, {.CertState = PureCertStateExpired}).size(), 2u);
  repo_->AddMetadata(ctx_, "manual.test", {.Brand = 1, .Algorithm = 1, .AutoObtain = false});
  EXPECT_EQ(repo_->QueryMetadata(ctx_, {.AutoObtain = false}).size(), 1u);
  EXPECT_EQ(repo_->QueryMetadata(ctx_, {.CertState = PureCertStateValid, .AutoObtain = true}).size(), 2u);
}

TEST_P(CertMetadataRepoTest, FilesKeepKeysSealed) {
  auto m = Add("files.test");
  EXPECT_FALSE(repo_->GetCertFileByMetadataID(ctx_, m.ID));  // no file yet
  EXPECT_FALSE(repo_->GetCertFileByMetadataID(ctx_, 12345));  // no such row
  const std::string pem = "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n";
  auto f1 = repo_->AddCertFileToMetadata(ctx_, m.ID, {.Certificate = "CERT1", .PrivateKey = pem, .Brand = CertBrandZeroSSL});
  auto f2 = repo_->AddCertFileToMetadata(ctx_, m.ID, {.Certificate = "CERT2", .PrivateKey = pem, .Brand = CertBrandLetsEncrypt});
  EXPECT_NE(f1.ID, f2.ID);
  auto got = repo_->GetCertFileByMetadataID(ctx_, m.ID);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ID, f2.ID);
  EXPECT_EQ(got->Certificate, "CERT2");
  EXPECT_EQ(got->PrivateKey, pem);
  EXPECT_EQ(got->Brand, CertBrandLetsEncrypt);

  // At rest the key is sealed; a clear row of an older database still reads.
  auto db = data_->DB(ctx_);
  auto raw = db.Get<pobj::CertFile>(f2.ID);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(encrypt::IsEncrypted(raw->PrivateKey));
  EXPECT_EQ(raw->PrivateKey.find("PRIVATE KEY"), std::string::npos);
  db.Exec(data::Raw("UPDATE t_cert_files SET f_private_key = ? WHERE f_id = ?", pem, f2.ID));
  EXPECT_EQ(repo_->GetCertFileByMetadataID(ctx_, m.ID)->PrivateKey, pem);

  // Under another data key a sealed key does not open, and that is an error, not garbage.
  auto other = NewCertMetadataRepo(*data_, clock_, std::string(32, 'x'));
  db.Exec(data::Raw("UPDATE t_cert_files SET f_private_key = ? WHERE f_id = ?", raw->PrivateKey, f2.ID));
  EXPECT_ANY_THROW(other->GetCertFileByMetadataID(ctx_, m.ID));
}

TEST_P(CertMetadataRepoTest, AccountsSetOrCover) {
  EXPECT_FALSE(repo_->GetAccount(ctx_, 1, "ops@example.com"));
  auto a = repo_->SetOrCoverAccount(ctx_, 1, "ops@example.com", {.UserPrivateKey = "KEY1", .Registration = "{\"uri\":\"u1\"}"});
  EXPECT_EQ(a.UserPrivateKey, "KEY1");
  auto b = repo_->SetOrCoverAccount(ctx_, 1, "ops@example.com", {.UserPrivateKey = "KEY2", .Registration = "{\"uri\":\"u2\"}"});
  EXPECT_EQ(b.ID, a.ID);
  EXPECT_EQ(b.UserPrivateKey, "KEY2");
  EXPECT_EQ(b.Registration, "{\"uri\":\"u2\"}");
  EXPECT_FALSE(repo_->GetAccount(ctx_, 2, "ops@example.com"));
  EXPECT_EQ(data_->DB(ctx_).Count<pobj::CertAccount>(), 1);
  EXPECT_TRUE(encrypt::IsEncrypted(data_->DB(ctx_).Get<pobj::CertAccount>(a.ID)->UserPrivateKey));
}

TEST_P(CertMetadataRepoTest, CountingWindows) {
  EXPECT_FALSE(repo_->GetCreatedAtForOperationIncr(ctx_, 2, "order", "ops@example.com"));
  EXPECT_ANY_THROW(repo_->IncrOperation(ctx_, 2, "order", "ops@example.com", 1));

  repo_->TouchNewOperation(ctx_, 2, "order", "ops@example.com");
  EXPECT_EQ(repo_->GetCreatedAtForOperationIncr(ctx_, 2, "order", "ops@example.com"), kNow);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 5; ++k) repo_->IncrOperation(ctx_, 2, "order", "ops@example.com", 1);
    });
  for (auto& t : ts) t.join();
  auto w = repo_->IncrOperation(ctx_, 2, "order", "ops@example.com", 2);
  EXPECT_EQ(w.X, 22);
  EXPECT_EQ(w.Ty, "order");
  EXPECT_EQ(w.CreatedAt, kNow);

  clock_.Advance(5000 * 1000);
  repo_->TouchNewOperation(ctx_, 2, "order", "ops@example.com");
  EXPECT_EQ(repo_->IncrOperation(ctx_, 2, "order", "ops@example.com", 1).X, 1);
  auto rows = data_->DB(ctx_).Find<pobj::CertOperationIncr>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].IsValid + rows[1].IsValid, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, CertMetadataRepoTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::repo
