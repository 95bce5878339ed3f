// The certificate engine over a real metadata store, with the authorities' orders replaced by a
// stand-in that signs with a CA of the test's own: issue and reuse, brand fallback, refusals,
// the nightly renewal and its callback, and the start-up renewal switch.
#include "internal/biz/aggr/cert.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/model/pobj/cert_file.h"
#include "internal/model/pobj/cert_obtain_metadata.h"
#include "internal/seed/testing.h"
#include "internal/repo/system_repo.h"
#include "pkg/acme/crypto.h"
#include "pkg/cache/cache.h"
#include "pkg/date/date.h"
#include "pkg/log/log.h"

namespace qv::aggr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using data::Where;

constexpr char kEmail[] = "ops@example.com";

// The stored setting as JSON: ZeroSSL (brand 1) as the preferred authority and a renewal limit of
// 7 days; tests vary only the retry count and interval.
std::string Setting(int retry_times = 1, int interval = 1) {
  return R"({"brand":1,"platform_email":")" + std::string(kEmail) +
         R"(","zero_ssl_api":"zk-secret-access-key","algorithm":1,"limit":7,"auto_renew_retry_times":)" + std::to_string(retry_times) +
         R"(,"autoRenew_retry_interval":)" + std::to_string(interval) + R"(,"renew":true})";
}

// Runs the engine on a real SQLite store with a fake clock. Tests steer the authorities through
// refuse_ (by brand), failing_ (by domain) and days_ (certificate life), then read the outcome
// from calls_, the metadata rows and the log.
class CertEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock is set in milliseconds, while NowUnix gives seconds.
    clock_.Set(int64_t{1'700'000'000} * 1000);
    cache::InitCache(clock_);
    db_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = db_->OpenMigrated();
    settings_ = repo::NewSystemRepo(*data_, std::string(32, 'k'));
    metadata_ = repo::NewCertMetadataRepo(*data_, clock_, std::string(32, 'k'));
    // Process id and test name keep parallel runs out of each other's directories; the removal
    // below clears what an aborted run with the same name left.
    dir_ = fs::temp_directory_path() / ("qv-cert-engine-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The authorities' stand-in: a CA of its own, certificates of `days_` days.
    issuer_ = OpenCA((dir_ / "issuer").string(), OpenSqliteDB((dir_ / "issuer.db").string()), "sqlite3", clock_);
  }
  void TearDown() override {
    // The engine goes first: its order function uses the issuer, whose files lie in the directory
    // removed next.
    engine_.reset();
    fs::remove_all(dir_);
    cache::InitCache();  // off the fake clock before it goes
  }

  void SaveSetting(const std::string& value) {
    settings_->Add(Context::Background(), cmd::SystemCmd{.Key = "certificate", .Value = value});
  }

  // Builds the engine and keeps it in engine_; the returned reference is good until the next call
  // or TearDown. With real_authorities no order function is set, so the engine has to build its
  // own clients.
  CertBase& Engine(std::chrono::milliseconds early_delay = 30s, bool real_authorities = false) {
    CertEngineOptions o;
    if (real_authorities) {
      // Nothing listens there: every client fails to build.
      o.self_cert_database = (dir_ / "own" / "ca.db").string();
      o.self_cert_ca = (dir_ / "own" / "ca").string();
      o.endpoints.zero_ssl_dir = "https://127.0.0.1:1/zero";
      o.endpoints.zero_ssl_api = "https://127.0.0.1:1";
      o.lets_encrypt_directory = "https://127.0.0.1:1/le";
      engine_ = std::make_unique<CertBase>(*settings_, *data_, *metadata_, nullptr, clock_, o);
      return *engine_;
    }
    o.self_cert_database = (dir_ / "own" / "ca.db").string();
    o.self_cert_ca = (dir_ / "own" / "ca").string();
    o.early_renew_delay = early_delay;
    o.order = [this](const Context&, int32_t brand, const std::string& domain, const entity::Certificate&) {
      {
        std::lock_guard lk(mu_);
        // Counted before the refusal is decided, so Calls includes attempts the authority turned
        // down.
        ++calls_[domain + "@" + std::to_string(brand)];
        if (refuse_.contains(brand) || failing_.contains(domain)) throw std::runtime_error("authority said no");
      }
      int days = 90;
      if (auto it = days_.find(domain); it != days_.end()) days = it->second;
      auto c = Sign(*issuer_, "ecdsa", days, {"*." + domain, domain});
      return std::pair{c.certificate, c.private_key};
    };
    engine_ = std::make_unique<CertBase>(*settings_, *data_, *metadata_, nullptr, clock_, o);
    return *engine_;
  }

  int Calls(const std::string& domain, int32_t brand) {
    std::lock_guard lk(mu_);
    // An unseen key is inserted with 0, so a domain never ordered reads as zero calls.
    return calls_[domain + "@" + std::to_string(brand)];
  }
  // Dereferences the lookup directly: call it only for a domain that already has a row.
  entity::CertMetadata Row(const std::string& domain) { return *metadata_->GetByDomain(Context::Background(), domain); }

  FakeClock clock_;
  std::unique_ptr<data::testing::TempDatabase> db_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::SystemRepo> settings_;
  std::unique_ptr<repo::CertObtainMetadata> metadata_;
  fs::path dir_;
  std::shared_ptr<SelfSigner> issuer_;
  std::mutex mu_;
  std::map<std::string, int> calls_;
  std::set<int32_t> refuse_;
  std::set<std::string> failing_;
  std::map<std::string, int> days_;
  // Declared last and so destroyed first, while the stores and the state its order function
  // captures still exist.
  std::unique_ptr<CertBase> engine_;
};

TEST_F(CertEngineTest, IssuesOnceThenHandsOutTheStoredCertificate) {
  SaveSetting(Setting());
  auto& e = Engine();
  auto first = e.Obtain(Context::Background(), "a.com").get();
  EXPECT_EQ(first.Hosts, (std::vector<std::string>{"*.a.com", "a.com"}));
  EXPECT_EQ(first.Brand, entity::CertBrandZeroSSL);
  // The reported expiry must be the one inside the certificate, not one computed from the clock.
  EXPECT_EQ(first.ExpireAt, acme::ParseLeaf(first.Certificate).not_after);
  EXPECT_NE(first.PrivateKey.find("PRIVATE KEY"), std::string::npos);
  auto row = Row("a.com");
  EXPECT_EQ(row.State, entity::CertStateNormal);
  EXPECT_EQ(row.LastObtainAt, clock_.NowUnix());
  EXPECT_EQ(row.ExpiresAt, first.ExpireAt);

  // Valid: no authority is asked again, the stored files come back.
  auto again = e.Obtain(Context::Background(), "a.com").get();
  EXPECT_EQ(again.Certificate, first.Certificate);
  EXPECT_EQ(again.PrivateKey, first.PrivateKey);
  EXPECT_EQ(Calls("a.com", 1), 1);

  // The key is sealed in the file row.
  auto files = data_->DB(Context::Background()).Find<pobj::CertFile>();
  ASSERT_EQ(files.size(), 1u);
  // rfind at position 0 is a prefix test: the stored key must start with "v1:".
  EXPECT_EQ(files[0].PrivateKey.rfind("v1:", 0), 0u);
}

TEST_F(CertEngineTest, BrandFallbackAndFailures) {
  SaveSetting(Setting());
  auto& e = Engine();
  const Context ctx = Context::Background();

  // ZeroSSL refuses: Let's Encrypt issues, counted by the limiter.
  refuse_ = {entity::CertBrandZeroSSL};
  auto r = e.Obtain(ctx, "b.com").get();
  EXPECT_EQ(r.Brand, entity::CertBrandLetsEncrypt);
  EXPECT_EQ(Calls("b.com", 1), 1);
  // An "obtain" window for the account exists only if the limiter was consulted for the fallback
  // issue.
  EXPECT_TRUE(metadata_->GetCreatedAtForOperationIncr(ctx, entity::CertBrandLetsEncrypt, "obtain", kEmail));

  // Both refuse: the engine's failure, and the row reads "issue failed".
  refuse_ = {entity::CertBrandZeroSSL, entity::CertBrandLetsEncrypt};
  // Starting succeeds here; the failure comes out of get(). A held domain, further down, is
  // refused by Obtain itself.
  auto failed = e.Obtain(ctx, "c.com");
  try {
    failed.get();
    ADD_FAILURE() << "issued although every authority refused";
  } catch (const Error& err) {
    EXPECT_EQ(err, errCertObtainFailed);
  }
  EXPECT_EQ(Row("c.com").State, entity::CertStateFail);
  EXPECT_EQ(Row("c.com").ObtainState, entity::ObtainStateFailed);

  // A domain held by another run is refused at once, nothing started.
  ASSERT_TRUE(metadata_->RequireObtaining(ctx, "c.com"));
  // The authorities are willing again, so the hold is the one thing left that can refuse the
  // domain.
  refuse_.clear();
  try {
    e.Obtain(ctx, "c.com");
    ADD_FAILURE() << "a held domain was issued";
  } catch (const Error& err) {
    EXPECT_EQ(err, errCertObtaining);
  }
  // Still the single call from the failed attempt above; the refused one reached no authority.
  EXPECT_EQ(Calls("c.com", 1), 1);
}

TEST_F(CertEngineTest, WithoutASettingNothingStarts) {
  auto& e = Engine();
  try {
    e.Obtain(Context::Background(), "d.com");
    ADD_FAILURE();
  } catch (const PlainError& err) {
    EXPECT_EQ(err.name(), "CertSettingsMissing");
  }
  // The refusal must come before a metadata row is made for the domain.
  EXPECT_FALSE(metadata_->GetByDomain(Context::Background(), "d.com"));
}

TEST_F(CertEngineTest, NightlyRenewalRenewsWhatIsDueAndCallsBack) {
  SaveSetting(Setting(/*retry_times=*/2, /*interval=*/1));
  auto& e = Engine();
  const Context ctx = Context::Background();
  // With the limit at 7 days, the two 3-day certificates are due and the 10-day one is not.
  days_ = {{"soon.com", 3}, {"later.com", 10}, {"broken.com", 3}};
  std::map<std::string, entity::CertFileMixMetadata> first;
  for (const auto& d : {"soon.com", "later.com", "broken.com"}) first[d] = e.Obtain(ctx, d).get();
  // Renewals now fall back to 90 days, which is why the new expiry must be later than the first.
  days_.clear();
  failing_ = {"broken.com"};

  std::mutex cb_mu;
  std::vector<entity::CertFileMixMetadata> called;
  e.SetAutoObtainCallback([&](const entity::CertFileMixMetadata& m) {
    std::lock_guard lk(cb_mu);
    called.push_back(m);
  });
  // The checks below read the callback list without its lock, relying on AutoRenew returning only
  // when its callbacks are done.
  e.AutoRenew();

  // Three days left within a window of seven: renewed, a new file, the callback once.
  ASSERT_EQ(called.size(), 1u);
  EXPECT_EQ(called[0].Metadata.Domain, "soon.com");
  EXPECT_NE(called[0].Certificate, first["soon.com"].Certificate);
  EXPECT_GT(called[0].ExpireAt, first["soon.com"].ExpireAt);
  EXPECT_EQ(Row("soon.com").State, entity::CertStateNormal);
  // One first issue plus one renewal: a domain that succeeded in the first cycle is not ordered
  // again in the second.
  EXPECT_EQ(Calls("soon.com", 1), 2);
  // Ten days left: not due.
  EXPECT_EQ(Calls("later.com", 1), 1);
  EXPECT_EQ(Row("later.com").CertState, entity::PureCertStateValid);
  // Failing every cycle: tried once per cycle at each authority, then "renewal failed".
  EXPECT_EQ(Calls("broken.com", 1), 1 + 2);
  // The second authority was not needed for the first issue, so it counts just the two fallbacks
  // during renewal.
  EXPECT_EQ(Calls("broken.com", 2), 2);
  EXPECT_EQ(Row("broken.com").ObtainState, entity::ObtainStateFailedCauseOfAutoRenew);
  EXPECT_EQ(Row("broken.com").State, entity::CertStateAutoRenewRetrying);
  auto files = data_->DB(ctx).Find<pobj::CertFile>();
  // Three first issues and one renewal; the replaced certificate's file row is kept.
  EXPECT_EQ(files.size(), 4u);
}

TEST_F(CertEngineTest, OneRenewalRunAtATime) {
  SaveSetting(Setting(/*retry_times=*/1, /*interval=*/2));
  auto& e = Engine();
  std::vector<std::string> lines;
  std::mutex mu;
  // Both threads may log at once, so the sink guards the vector itself.
  log::SetSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  std::thread first([&] { e.AutoRenew(); });
  // Gives the first run time to begin; the second call must arrive while that run is still going,
  // which the interval of 2 is there to allow.
  std::this_thread::sleep_for(500ms);
  e.AutoRenew();
  first.join();
  // The sink refers to locals of this test, so it is removed before they are read and go out of
  // scope.
  log::SetSink({});
  int busy = 0;
  for (const auto& l : lines) busy += l.find("上次自动续签未结束") != std::string::npos;
  EXPECT_EQ(busy, 1);
}

TEST_F(CertEngineTest, StartUpRenewalOnlyForUpperCaseTrue) {
  // No setting is saved, so a start-up renewal that does run shows itself by logging that the
  // certificate setting is nil. Lower-case "true" must not trigger it.
  for (const auto& [value, runs] : {std::pair{"true", false}, std::pair{"TRUE", true}}) {
    ::setenv("cert_auto_renew_when_enable", value, 1);
    std::vector<std::string> lines;
    std::mutex mu;
    log::SetSink([&](std::string_view l) {
      std::lock_guard lk(mu);
      lines.emplace_back(l);
    });
    // The variable is already set when the engine is built; a 50 ms delay against a 600 ms wait
    // leaves room for the run to log.
    Engine(50ms);
    std::this_thread::sleep_for(600ms);
    // The engine is taken down while the sink and its vector still exist, since its delayed run
    // may log into them.
    engine_.reset();
    log::SetSink({});
    ::unsetenv("cert_auto_renew_when_enable");
    bool ran = false;
    for (const auto& l : lines) ran |= l.find("证书配置为nil") != std::string::npos;
    EXPECT_EQ(ran, runs) << value;
  }
}

TEST_F(CertEngineTest, OwnAuthoritySignsWithinItsLife) {
  auto& e = Engine();
  auto c = e.SelfSign(Context::Background(), {"*.e.com", "e.com"}, "rsa", 30);
  EXPECT_EQ(c.Hosts, (std::vector<std::string>{"*.e.com", "e.com"}));
  // A life of 30 days ends with the last second of the 30th day after today: start of today plus
  // 31 days, less one second.
  EXPECT_EQ(c.ExpireAt, date::GetFirstDateOfDay(clock_.NowUnix()) + 31 * 86400 - 1);
  EXPECT_FALSE(c.SelfCertID.empty());
  // The authority's own certificate must last about ten years: more than 3649 days from now.
  EXPECT_GT(e.SelfCANotAfter(), clock_.NowUnix() + 3600LL * 24 * 3649);
}

TEST_F(CertEngineTest, AnAuthorityWhoseClientCannotBeBuiltIsSkipped) {
  SaveSetting(Setting());
  auto& e = Engine(30s, /*real_authorities=*/true);
  std::vector<std::string> lines;
  std::mutex mu;
  log::SetSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  // Obtain still starts the run; with both authorities skipped, the failure arrives through get().
  auto r = e.Obtain(Context::Background(), "f.com");
  EXPECT_THROW(r.get(), Error);
  log::SetSink({});
  std::set<std::string> skipped;
  for (const auto& l : lines) {
    // The ZeroSSL key from the setting must not appear in any log line, even when building its
    // client fails.
    EXPECT_EQ(l.find("zk-secret-access-key"), std::string::npos) << l;
    // A set, so repeated messages for one brand count once; a line without "brand=1" is taken as
    // brand 2.
    if (l.find("获得申请provider失败") != std::string::npos) skipped.insert(l.find("brand=1") != std::string::npos ? "1" : "2");
  }
  EXPECT_EQ(skipped, (std::set<std::string>{"1", "2"}));
  EXPECT_EQ(Row("f.com").ObtainState, entity::ObtainStateFailed);
}

TEST_F(CertEngineTest, ConcurrentFirstApplicationsMakeOneRowAndOneOrder) {
  SaveSetting(Setting());
  auto& e = Engine();
  std::atomic<int> ready{0};
  std::atomic<int> issued{0}, refused{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      // A start barrier: each thread spins until all four are ready, so that their Obtain calls
      // overlap.
      ++ready;
      while (ready < 4) std::this_thread::yield();
      try {
        e.Obtain(Context::Background(), "g.com").get();
        // Success can come from the new order or, for a late caller, from the stored certificate,
        // so issued may exceed one while the authority is asked once.
        ++issued;
      } catch (const Error& err) {
        EXPECT_EQ(err, errCertObtaining);
        ++refused;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(issued + refused, 4);
  EXPECT_GE(issued, 1);
  EXPECT_EQ(Calls("g.com", 1), 1);
  // Racing first applications must end up sharing a single metadata row.
  EXPECT_EQ(data_->DB(Context::Background()).Count<pobj::CertObtainMetadata>(Where("f_domain = ?", "g.com")), 1);
}

}  // namespace
}  // namespace qv::aggr
