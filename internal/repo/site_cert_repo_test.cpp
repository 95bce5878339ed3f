// The one live edge certificate of a site, held by the database on every engine (SQLite always;
// PostgreSQL and MariaDB when their test servers are configured).
#include "internal/repo/site_cert_repo.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "internal/model/pobj/site_cert.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"

namespace qv::repo {
namespace {

class SiteCertRepoTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenMigrated();
    repo_ = NewSiteCertRepo(*data_, std::string(32, 'k'));
  }
  void Edge(int64_t site, int16_t source = entity::ApplyCertType) {
    repo_->CreateEdgeCertificate(bg_, cmd::ApplyEdgeCertificateCmd{.ID = site, .Source = source, .Status = 1});
  }
  void Origin(int64_t site) {
    repo_->CreateOriginCertificate(bg_, cmd::CreateOriginCertificateCmd{.ID = site, .CertType = entity::OriginCertType});
  }
  int64_t Live(int64_t site, int16_t type) {
    return data_->DB(bg_).Count<pobj::SiteCert>(data::Where("f_site_id = ? AND f_cert_type = ?", site, type));
  }

  Context bg_ = Context::Background();
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<SiteCertRepo> repo_;
};

TEST_P(SiteCertRepoTest, OneLiveEdgeRowPerSite) {
  Edge(1);
  EXPECT_THROW(Edge(1), data::UniqueViolation);
  // Origin rows are many; other sites have their own edge row.
  Origin(1);
  Origin(1);
  Edge(2, entity::UploadCertType);
  EXPECT_EQ(Live(1, entity::EdgeCertType), 1);
  EXPECT_EQ(Live(1, entity::OriginCertType), 2);
  // A deleted row frees its site.
  data_->DB(bg_).Delete<pobj::SiteCert>(data::Where("f_site_id = ? AND f_cert_type = 1", 1));
  Edge(1);
  EXPECT_EQ(Live(1, entity::EdgeCertType), 1);

  // Simultaneous creations: one row.
  std::atomic<int> made{0}, refused{0};
  std::array<std::thread, 8> writers;
  for (auto& t : writers)
    t = std::thread([&] {
      try {
        Edge(3);
        ++made;
      } catch (const data::UniqueViolation&) {
        ++refused;
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(Live(3, entity::EdgeCertType), 1);
}

TEST_P(SiteCertRepoTest, AnApplicationMarksOnlyTheRowItRead) {
  Edge(1, entity::UploadCertType);
  repo_->UpdateCertificate(bg_, cmd::UpdateCertificateCmd{.ID = 1, .Status = entity::CertNormal});
  const auto seen = repo_->GetEdgeCertificate(bg_, 1);
  EXPECT_TRUE(repo_->MarkEdgeApplying(bg_, seen));
  EXPECT_FALSE(repo_->MarkEdgeApplying(bg_, seen));
  const auto now = repo_->GetEdgeCertificate(bg_, 1);
  EXPECT_EQ(now.Status, entity::CertApplyStatus);
  EXPECT_EQ(now.Source, entity::ApplyCertType);
}

// A database written before the rule may hold two live edge rows of a site: the service still
// starts, without the index, and keeps both rows.
TEST_P(SiteCertRepoTest, OlderDuplicatesKeepTheStartWorking) {
  const bool mysql = data_->DB(bg_).dialect() == data::Dialect::MySQL;
  data_->DB(bg_).Exec(data::Cond::FromTrusted(
      mysql ? "DROP INDEX i_site_cert_live_edge ON t_site_cert" : "DROP INDEX i_site_cert_live_edge", {}));
  Edge(1);
  Edge(1);
  const data::Table* tables[] = {&pobj::SiteCert::Table()};
  std::vector<std::string> ran;
  EXPECT_NO_THROW(ran = data::Migrate(*data_, tables));
  for (const auto& sql : ran) EXPECT_EQ(sql.find("i_site_cert_live_edge"), std::string::npos) << sql;
  EXPECT_EQ(Live(1, entity::EdgeCertType), 2);

  // Once the duplicate is gone, the next start adds the index.
  const auto first = repo_->GetEdgeCertificate(bg_, 1);
  data_->DB(bg_).Delete<pobj::SiteCert>(data::Where("f_site_id = ? AND f_id <> ?", 1, first.ID));
  data::Migrate(*data_, tables);
  EXPECT_THROW(Edge(1), data::UniqueViolation);
}

INSTANTIATE_TEST_SUITE_P(Engines, SiteCertRepoTest, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::repo
