#pragma once
// The certificate engine: obtains a domain's certificate ("*." + domain and domain) from the ACME
// authorities in brand order (ZeroSSL, then Let's Encrypt), answering DNS-01 with the platform's
// own records; keeps per-domain state in the metadata store with its database lock; renews what
// is about to expire every night; and signs origin certificates with the own authority.
//
// One engine per process (CertFactory::NewCertBase). Issuing runs on the engine's own threads and
// outlives the request that asked; one run per domain in the process (single flight), one across
// processes (the metadata store's lock).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/biz/aggr/cert_ca.h"
#include "internal/biz/aggr/cert_err.h"
#include "internal/biz/aggr/cert_rate_limit.h"
#include "internal/biz/aggr/site_tasks.h"
#include "internal/model/entity/cert.h"
#include "internal/model/entity/system.h"
#include "internal/data/db/data.h"
#include "internal/repo/cert_metadata_repo.h"
#include "internal/repo/system_repo.h"
#include "pkg/acme/certifier/certifier.h"
#include "pkg/acme/challenge.h"
#include "pkg/acme/precheck.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/singleflight/singleflight.h"

namespace qv::aggr {

inline constexpr int32_t certBrands[] = {entity::CertBrandZeroSSL, entity::CertBrandLetsEncrypt};

// One order at one authority: {chain PEM, key PEM}. Throws on failure.
using CertOrderFn = std::function<std::pair<std::string, std::string>(const Context& ctx, int32_t brand,
                                                                      const std::string& domain,
                                                                      const entity::Certificate& setting)>;

struct CertEngineOptions {
  std::string self_cert_database;
  std::string self_cert_ca;
  std::string self_cert_issuer_url;  // empty: kSelfCAIssuerURL
  std::chrono::nanoseconds obtain_timeout{0};
  // Where the authorities are; empty directories are the public production ones.
  acme::Endpoints endpoints;
  std::string lets_encrypt_directory;
  acme::DNSPreCheck precheck;
  // Threads that issue (each holds one order to its end) and that renew within one cycle.
  std::size_t issue_threads = 16;
  std::size_t renew_workers = 8;
  // The start-up renewal run of cert_auto_renew_when_enable=TRUE waits this long.
  std::chrono::milliseconds early_renew_delay{std::chrono::seconds(30)};
  // The authorities' orders; empty: the ACME client (tests put a stand-in here).
  CertOrderFn order;
  // The process's stop context: its end cancels the orders and renewals in progress.
  std::optional<Context> stop;
};

// The engine's result for one request: one certificate, or the failure as the future's exception.
using ObtainResult = std::future<entity::CertFileMixMetadata>;
using AutoObtainCallback = std::function<void(const entity::CertFileMixMetadata&)>;

class CertBase {
 public:
  // Opens the own authority (creating its store's directory), fails the domains left locked by a
  // stopped process, and starts the early renewal run when cert_auto_renew_when_enable is "TRUE".
  // Throws what fails.
  CertBase(repo::SystemRepo& settings, data::TransactionRepo& data, repo::CertObtainMetadata& repo,
           std::unique_ptr<acme::ChallengeProvider> provider, const Clock& clock, CertEngineOptions opts);
  // Stop().
  ~CertBase();
  CertBase(const CertBase&) = delete;
  CertBase& operator=(const CertBase&) = delete;

  // The domain's certificate, issued unless it is stored and valid. Returns at once; a throw here
  // means nothing was started (errCertObtaining while the domain is held).
  ObtainResult Obtain(const Context& ctx, const std::string& domain);
  // The stored certificate of a domain; none when the domain has no row.
  std::optional<entity::CertFileMixMetadata> Get(const Context& ctx, const std::string& domain);
  void Remove(const Context& ctx, const std::string& domain);
  // A certificate of the own authority ("rsa" or "ecdsa") valid from today to the end of the day
  // `days` ahead.
  entity::CertFileMixMetadata SelfSign(const Context& ctx, const std::vector<std::string>& hosts,
                                       const CertSelfSignAlgorithm& algorithm, int days);
  // End of the own authority's validity (Unix seconds).
  int64_t SelfCANotAfter() const;

  // Cancels the orders and renewals in progress (their requests and waits end, they write nothing
  // more; a domain left locked is failed by the next start) and joins the engine's threads.
  void Stop();

  // One renewal run: the daily state pass, then every due domain in cycles. One run at a time.
  void AutoRenew();
  void SetAutoObtainCallback(AutoObtainCallback cb);

  // The brand loop; `hook` runs before each brand's order (the rate limiter), its throw ends the
  // loop. Returns {chain, key, brand}.
  struct Issued {
    std::string certificate;
    std::string private_key;
    int32_t brand = 0;
  };
  Issued lowLevelObtain(const Context& ctx, const std::string& domain, const entity::Certificate& setting,
                        const std::function<void(const Context&, int32_t brand, const std::string& domain)>& hook);
  // Stores an issued certificate: metadata (state 2/1, expiry) and a new file row, in one transaction.
  entity::CertMetadata flushCertMetadata(const Context& ctx, const entity::CertMetadata& md,
                                         const std::string& certificate, int32_t brand,
                                         const std::string& private_key);

 private:
  // {chain, key, metadata, issuing brand}
  using Triple = std::shared_ptr<const std::tuple<std::string, std::string, entity::CertMetadata, int32_t>>;
  std::optional<entity::Certificate> ReadSetting(const Context& ctx);
  Triple issuingRun(const Context& ctx, const std::string& domain, const entity::CertMetadata& md,
                    const entity::Certificate& setting);
  Triple _obtain(const Context& ctx, const entity::CertMetadata& md, const entity::Certificate& setting);
  void _autoRenew(const Context& ctx, const entity::CertMetadata& md, const entity::Certificate& setting);
  std::pair<std::string, std::string> acmeOrder(const Context& ctx, int32_t brand, const std::string& domain,
                                                const entity::Certificate& setting);
  // Sleeps unless the engine stops first; false when it stopped.
  bool Pause(std::chrono::milliseconds d);

  repo::SystemRepo& depSystem;
  repo::CertObtainMetadata& metadataRepo;
  std::unique_ptr<acme::ChallengeProvider> dnsProvider;
  singleflight::SingleFlightGroup<Triple> doObtain;
  data::TransactionRepo& dataCtx;
  const Clock& clock_;
  certRateLimitForLetEncrypt letEncryptRateLimit;
  std::atomic<int32_t> isRunningAutoObtain{0};
  std::mutex createMdLock;
  CertEngineOptions opts_;
  std::shared_ptr<SelfSigner> selfSign;
  std::mutex cb_mu_;
  AutoObtainCallback autoObtainCallback;

  // The engine's own work runs under this context: the process's stop or Stop() ends it.
  const Context stop_ctx_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  SiteTaskPool issue_pool_;
  SiteTaskPool renew_pool_;  // the early run and the nightly runs
};

// Holds what the engine is built from and builds it once.
class CertFactory {
 public:
  CertFactory(repo::SystemRepo& settings, data::TransactionRepo& data, repo::CertObtainMetadata& repo,
              std::function<std::unique_ptr<acme::ChallengeProvider>()> provider, const Clock& clock,
              CertEngineOptions opts)
      : settings_(settings), data_(data), repo_(repo), provider_(std::move(provider)), clock_(clock),
        opts_(std::move(opts)) {}

  // The process's engine, built on the first call; a failed build is thrown and tried again next time.
  CertBase& NewCertBase();
  // The engine when it has been built, else null.
  CertBase* Built() {
    std::lock_guard lk(mu_);
    return engine_.get();
  }

 private:
  repo::SystemRepo& settings_;
  data::TransactionRepo& data_;
  repo::CertObtainMetadata& repo_;
  std::function<std::unique_ptr<acme::ChallengeProvider>()> provider_;
  const Clock& clock_;
  CertEngineOptions opts_;
  std::mutex mu_;
  std::unique_ptr<CertBase> engine_;
};

// The key type of the ACME orders for a setting's algorithm; PlainError("证书算法类型有误").
std::string CertKeyType(int32_t algorithm);

}  // namespace qv::aggr
