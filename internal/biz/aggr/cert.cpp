/*
 * Obtains, stores and renews certificates per domain, and signs others with a local CA. Obtain
 * hands the work to a pool and returns a future; the job claims the domain in the store, tries one
 * issuer after another in lowLevelObtain, and saves the result in flushCertMetadata. AutoRenew
 * drives the same two steps for expiring domains, with its own rate-limit call and failure state.
 * Background work runs on stop_ctx_, so Stop can end it whatever became of the caller's context.
 */
#include "internal/biz/aggr/cert.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/acme/crypto.h"
#include "pkg/acme/service.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

namespace fs = std::filesystem;

// An Error gives its fuller log text, anything else its what().
std::string What(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// The error with the failed step; an engine error keeps its identity.
Error Wrap(std::string_view describe, std::string_view domain, const std::exception& cause) {
  return CertError(constant::ErrorData, describe, domain, What(cause));
}

// Runs fn when the scope ends.
struct Finally {
  std::function<void()> fn;
  // Destructors are noexcept, so an exception leaving fn would end the process. That is why the
  // release lambdas below catch store errors and only log them.
  ~Finally() { fn(); }
};

// A run cut by the stop writes nothing more: the next start fails the domain it left locked.
bool Stopped(const Context& ctx, const std::string& domain) {
  if (!ctx.Done()) return false;
  log::Info("证书申请随进程停止而中断", {{"domain", domain}});
  return true;
}

}  // namespace

std::string CertKeyType(int32_t algorithm) {
  switch (algorithm) {
    // An unknown value throws rather than falling back to a default. Inside lowLevelObtain that
    // counts as a failed setup, so with an invalid algorithm each brand is skipped in turn.
    case entity::CertAlgorithmEC256:
      return std::string(acme::KeyP256);
    case entity::CertAlgorithmEC384:
      return std::string(acme::KeyP384);
    case entity::CertAlgorithmRSA2048:
      return std::string(acme::KeyRSA2048);
    case entity::CertAlgorithmRSA4096:
      return std::string(acme::KeyRSA4096);
  }
  throw PlainError(constant::plain::CertAlgorithmWrong);
}

// The initialisers after opts_ read the member, because the parameter has already been moved from.
// Members are initialised in declaration order, so opts_ must stay declared before stop_ctx_ and
// the pools.
CertBase::CertBase(repo::SystemRepo& settings, data::TransactionRepo& data, repo::CertObtainMetadata& repo,
                   std::unique_ptr<acme::ChallengeProvider> provider, const Clock& clock, CertEngineOptions opts)
    : depSystem(settings),
      metadataRepo(repo),
      dnsProvider(std::move(provider)),
      dataCtx(data),
      clock_(clock),
      letEncryptRateLimit(repo, clock),
      opts_(std::move(opts)),
      stop_ctx_((opts_.stop ? *opts_.stop : Context::Background()).WithCancel()),
      issue_pool_(opts_.issue_threads, 4096),
      renew_pool_(1, 4) {
  auto db = OpenSqliteDB(opts_.self_cert_database);  // creates the store's directory
  selfSign = opts_.self_cert_issuer_url.empty()
                 ? OpenCA(opts_.self_cert_ca, db, "sqlite3", clock_)
                 : OpenCA(opts_.self_cert_ca, db, "sqlite3", clock_, opts_.self_cert_issuer_url);
  // Domains still marked as obtaining belong to a process that has ended. Obtain refuses such a
  // domain, so without this step it would stay blocked. It has to run before any job is queued, or
  // it would also fail live runs.
  metadataRepo.ObtainingTurnToObtainFailed(Context::Background());

  // Only the exact value "TRUE" enables this early renewal.
  const char* env = std::getenv("cert_auto_renew_when_enable");
  if (env && std::string_view(env) == "TRUE") {
    renew_pool_.TrySubmit([this] {
      log::Info("启用调试模式，30秒后开始自动续签");
      // Waits for opts_.early_renew_delay; a stop during the wait skips the renewal.
      if (Pause(opts_.early_renew_delay)) AutoRenew();
    });
  }
}

CertBase::~CertBase() { Stop(); }

// Signals come first and the pools last: running work learns of the stop through the context or
// the flag before its pool is stopped.
void CertBase::Stop() {
  stop_ctx_.Cancel();
  {
    // Setting the flag under the mutex keeps Pause from missing the wake-up between its check and
    // its wait.
    std::lock_guard lk(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  renew_pool_.Stop();
  issue_pool_.Stop();
}

// Returns true after the full delay and false as soon as a stop is seen. A zero delay still checks
// for the stop once. A wait of 250 ms wakes at about 100, 200 and 250 ms.
bool CertBase::Pause(std::chrono::milliseconds d) {
  // Slices, so that the process's stop (a cancelled context, no notification) is noticed.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  // The steady clock keeps the wait unaffected by changes to the system time.
  const auto until = std::chrono::steady_clock::now() + d;
  std::unique_lock lk(stop_mu_);
  for (;;) {
    if (stopping_ || stop_ctx_.Done()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    stop_cv_.wait_until(lk, std::min(until, now + kSlice));
  }
}

void CertBase::SetAutoObtainCallback(AutoObtainCallback cb) {
  // AutoRenew's worker threads copy the callback under this same mutex, so it can be replaced
  // during a renewal.
  std::lock_guard lk(cb_mu_);
  autoObtainCallback = std::move(cb);
}

std::optional<entity::Certificate> CertBase::ReadSetting(const Context& ctx) {
  auto rec = depSystem.Get(ctx, cmd::SystemGetCmd{.ID = 0, .Key = std::string(entity::kKeyCertificate)});
  // A missing row and a row without certificate settings look the same to callers.
  if (!rec || !rec->Certificate) return std::nullopt;
  return rec->Certificate;
}

int64_t CertBase::SelfCANotAfter() const { return CANotAfter(*selfSign); }

// ---------------------------------------------------------------------------------------------
// Reading

std::optional<entity::CertFileMixMetadata> CertBase::Get(const Context& ctx, const std::string& domain) {
  // Three outcomes: nullopt without metadata, metadata alone when no file is stored yet, or the
  // full record.
  std::optional<entity::CertMetadata> md;
  try {
    md = metadataRepo.GetByDomain(ctx, domain);
  } catch (const std::exception& e) {
    throw Wrap("查询证书元数据失败", domain, e);
  }
  if (!md) return std::nullopt;
  std::optional<entity::CertFile> file;
  try {
    file = metadataRepo.GetCertFileByMetadataID(ctx, md->ID);
  } catch (const std::exception& e) {
    throw Wrap("查询证书文件失败", domain, e);
  }
  entity::CertFileMixMetadata out;
  out.Metadata = *md;
  if (!file) {
    log::Info("查询证书文件失败", {{"domain", domain}});
    return out;
  }
  // Expiry and hosts come from the certificate itself, not from the metadata row. A parse error
  // leaves here unwrapped.
  auto leaf = acme::ParseLeaf(file->Certificate);
  out.ExpireAt = leaf.not_after;
  out.Hosts = leaf.dns_names;
  out.Certificate = file->Certificate;
  out.PrivateKey = file->PrivateKey;
  out.Brand = file->Brand;
  return out;
}

void CertBase::Remove(const Context& ctx, const std::string& domain) {
  try {
    metadataRepo.RemoveMetadata(ctx, domain);
  } catch (const std::exception& e) {
    throw Wrap("删除证书/失败", "", e);
  }
}

entity::CertFileMixMetadata CertBase::SelfSign(const Context&, const std::vector<std::string>& hosts,
                                               const CertSelfSignAlgorithm& algorithm, int days) {
  // Nothing is written to the metadata store, so the Metadata part of the result stays default.
  // Expiry and hosts are read back from the signed certificate, not taken from the arguments.
  auto signed_cert = Sign(*selfSign, algorithm, days, hosts);
  entity::CertFileMixMetadata out;
  out.SelfCertID = signed_cert.id;
  out.Certificate = signed_cert.certificate;
  out.PrivateKey = signed_cert.private_key;
  auto leaf = acme::ParseLeaf(out.Certificate);
  out.ExpireAt = leaf.not_after;
  out.Hosts = leaf.dns_names;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Issuing

ObtainResult CertBase::Obtain(const Context& ctx, const std::string& domain) {
  // Missing settings, a domain already being issued and a full queue are thrown from this call. A
  // failure while issuing arrives through the returned future.
  auto setting = ReadSetting(ctx);
  if (!setting) throw PlainError(constant::plain::CertSettingsMissing);

  std::optional<entity::CertFileMixMetadata> got;
  try {
    got = Get(ctx, domain);
  } catch (const std::exception& e) {
    throw Wrap("申请证书/查询证书失败", domain, e);
  }
  entity::CertMetadata md;
  if (got) {
    if (got->Metadata.State == entity::CertStateObtaining)
      throw CertError(errCertObtaining, "申请证书/证书状态冲突", domain, "");
    if (got->Metadata.State == entity::CertStateNormal) {
      // A valid certificate needs no order: the caller gets a future that is ready at once.
      std::promise<entity::CertFileMixMetadata> p;
      auto again = Get(ctx, domain);
      // The row can be removed between the two reads.
      if (!again) throw constant::ErrorData.WithDetail("certificate metadata vanished: " + domain);
      p.set_value(*again);
      log::Info("查询证书成功", {{"domain", domain}});
      return p.get_future();
    }
    md = got->Metadata;
  } else {
    // The first lookup ran without the lock, so the row is looked up again under it. Otherwise two
    // callers for a new domain could both find nothing and both add one.
    std::lock_guard lk(createMdLock);
    std::optional<entity::CertMetadata> row;
    try {
      row = metadataRepo.GetByDomain(ctx, domain);
    } catch (const std::exception& e) {
      throw Wrap("申请证书/查询证书失败", domain, e);
    }
    if (row) {
      md = *row;
    } else {
      try {
        // Brand, algorithm and auto-renewal are copied from the settings as they are now;
        // flushCertMetadata later carries them over from the row. The row starts as failed, not
        // obtaining, so the queued run can still claim it.
        md = metadataRepo.AddMetadata(ctx, domain,
                                      cmd::CertObtainMetadataAddCmd{.Brand = setting->brand,
                                                                    .Algorithm = setting->algorithm,
                                                                    .AutoObtain = setting->renew,
                                                                    .ObtainState = entity::ObtainStateFailed,
                                                                    .CertState = static_cast<entity::PureCertState>(0)});
      } catch (const std::exception& e) {
        throw Wrap("申请证书/添加证书元数据失败", domain, e);
      }
    }
  }

  // A std::promise cannot be copied; sharing it keeps the job copyable and lets it outlive this
  // call.
  auto promise = std::make_shared<std::promise<entity::CertFileMixMetadata>>();
  auto result = promise->get_future();
  // The job owns copies of the domain, row and settings, since it may run after the caller has
  // left. For the same reason it uses stop_ctx_ instead of the caller's context.
  const bool queued = issue_pool_.TrySubmit([this, promise, domain, md, s = *setting] {
    try {
      Triple t = doObtain.Do(domain, [&] { return issuingRun(stop_ctx_, domain, md, s); }).value;
      entity::CertFileMixMetadata r;
      // The tuple is shared and const, so its fields are copied, not moved.
      r.Certificate = std::get<0>(*t);
      r.PrivateKey = std::get<1>(*t);
      r.Metadata = std::get<2>(*t);
      r.Brand = std::get<3>(*t);
      // A certificate that cannot be parsed is still delivered, only without expiry and hosts.
      try {
        auto leaf = acme::ParseLeaf(r.Certificate);
        r.ExpireAt = leaf.not_after;
        r.Hosts = leaf.dns_names;
      } catch (const std::exception&) {
      }
      log::Info("申请成功", {{"domain", domain}});
      promise->set_value(std::move(r));
    } catch (const std::exception& e) {
      log::Info("申请失败", {{"err", What(e)}, {"domain", domain}});
      // Keeps the original exception type, which get() throws again in the waiting caller.
      promise->set_exception(std::current_exception());
    }
  });
  // The job never runs in this case, so no future is handed out that nobody would fulfil. A
  // metadata row added above remains.
  if (!queued) throw constant::ErrorSystem.WithDetail("certificate issuing queue full or stopped");
  return result;
}

CertBase::Triple CertBase::issuingRun(const Context& ctx, const std::string& domain, const entity::CertMetadata& md,
                                      const entity::Certificate& setting) {
  bool acquired = false;
  try {
    acquired = metadataRepo.RequireObtaining(ctx, domain);
  } catch (const std::exception& e) {
    throw Wrap("申请证书，更新续签状态错误", "", e);
  }
  // Thrown before the guard below exists, so a run that lost the claim does not release the domain
  // for the one holding it.
  if (!acquired) throw errCertObtaining;
  // Covers each way out from here on. After a stop it writes nothing and leaves the mark for the
  // constructor of the next start.
  Finally release{[&] {
    if (Stopped(ctx, domain)) return;
    try {
      metadataRepo.ReleaseObtainingWithState(ctx, domain, entity::ObtainStateFailed);
    } catch (const std::exception& e) {
      log::Error("释放证书obtain状态失败", {{"domain", domain}, {"actor", "obtain"}, {"err", What(e)}});
    }
  }};
  return _obtain(ctx, md, setting);
}

CertBase::Triple CertBase::_obtain(const Context& ctx, const entity::CertMetadata& md,
                                   const entity::Certificate& setting) {
  log::Info("开始进入证书申请", {{"domain", md.Domain}});
  Issued issued;
  try {
    issued = lowLevelObtain(ctx, md.Domain, setting, [this, &setting](const Context& c, int32_t brand, const std::string&) {
      // Only Let's Encrypt orders count against this limit, keyed by the account's email.
      if (brand == entity::CertBrandLetsEncrypt) letEncryptRateLimit.Obtain(c, setting.platform_email);
    });
  } catch (const std::exception&) {
    // A failure after the stop is passed on without touching the store.
    if (ctx.Done()) throw;
    try {
      metadataRepo.SetMetadataObtainState(ctx, md.Domain, entity::ObtainStateFailed);
    } catch (const std::exception& e2) {
      // If the failed state cannot be written either, this error replaces the issuing error.
      throw Wrap("设置证书状态为申请失败错误", "", e2);
    }
    throw;
  }
  // Must come before the moves below, since it still reads the certificate and key strings.
  auto stored = flushCertMetadata(ctx, md, issued.certificate, issued.brand, issued.private_key);
  return std::make_shared<const std::tuple<std::string, std::string, entity::CertMetadata, int32_t>>(
      std::move(issued.certificate), std::move(issued.private_key), std::move(stored), issued.brand);
}

namespace {

// One attempt's client with the configuration it fills in (which must outlive it).
struct ObtainServer {
  // Declared first and therefore destroyed last, after the service that uses it.
  std::unique_ptr<acme::Config> config;
  std::unique_ptr<acme::Service> service;
};

}  // namespace

CertBase::Issued CertBase::lowLevelObtain(
    const Context& ctx, const std::string& domain, const entity::Certificate& setting,
    const std::function<void(const Context&, int32_t brand, const std::string& domain)>& hook) {
  // The configured brand goes first and the others follow as fallbacks, without repeating it. With
  // brand 2 and certBrands {1, 2} the order is 2, 1.
  std::vector<int32_t> brands{setting.brand};
  for (int32_t b : certBrands)
    if (b != setting.brand) brands.push_back(b);

  for (int32_t brand : brands) {
    log::Info("开始申请", {{"brand", brand}, {"domain", domain}});
    ObtainServer server;
    // A supplied order function replaces the ACME client entirely, so no account is looked up or
    // registered.
    if (!opts_.order) {
      try {
        server.config = std::make_unique<acme::Config>();
        acme::Config& c = *server.config;
        c.Email = setting.platform_email;
        c.ZeroSSLAPI = setting.zero_ssl_api;
        c.Timeout = opts_.obtain_timeout;
        c.TypeChallenge = std::string(acme::ChallengeDNS01);
        c.endpoints = opts_.endpoints;
        c.precheck = opts_.precheck;
        if (brand == entity::CertBrandZeroSSL)
          c.CADirURL = opts_.endpoints.zero_ssl_dir;
        else if (brand == entity::CertBrandLetsEncrypt)
          c.CADirURL = opts_.lets_encrypt_directory.empty() ? std::string(acme::CALetsEncrypt) : opts_.lets_encrypt_directory;
        else
          throw PlainError(constant::plain::CertBrandWrong);
        c.TypeKey = CertKeyType(setting.algorithm);

        std::optional<entity::CertAccount> account;
        try {
          account = metadataRepo.GetAccount(ctx, brand, setting.platform_email);
        } catch (const std::exception& e) {
          throw Wrap("查询证书account失败", "", e);
        }
        std::optional<acme::StoredAccount> stored;
        // A known account is reused. Without one, stored stays empty and the account the new
        // service holds is saved below under brand and email, before any order, so later runs find
        // it even if this order fails.
        if (account) stored = acme::StoredAccount{account->UserPrivateKey, account->Registration};
        server.service = acme::NewService(ctx, c, stored);
        if (!account) {
          cmd::CertAccountAddCmd add{.UserPrivateKey = server.service->EncodeUserKey(),
                                     .Registration = server.service->EncodeRegister()};
          try {
            metadataRepo.SetOrCoverAccount(ctx, brand, setting.platform_email, add);
          } catch (const std::exception& e) {
            throw Wrap("保存证书account错误", "", e);
          }
        }
        server.service->SetProvider(*dnsProvider);
      } catch (const std::exception& e) {
        // Any setup failure, from a wrong brand to an account that cannot be saved, costs only
        // this brand; the loop goes on to the next.
        log::Info("获得申请provider失败", {{"brand", brand}, {"domain", domain}, {"err", What(e)}});
        ctx.ThrowIfDone();  // stopped: no further brand
        continue;
      }
    }
    try {
      hook(ctx, brand, domain);
    } catch (const std::exception&) {
      log::Info("调用hook失败", {{"brand", brand}, {"domain", domain}});
      // A failing hook ends the whole run, unlike a failed setup or order. A rate-limit refusal is
      // therefore not followed by a try at another brand.
      throw;
    }
    try {
      // Asks for the domain together with "*", so one certificate covers its direct subdomains as
      // well.
      auto [chain, key] = opts_.order ? opts_.order(ctx, brand, domain, setting) : server.service->Obtain(domain, {"*"});
      log::Info("申请证书成功", {{"brand", brand}, {"domain", domain}});
      return Issued{std::move(chain), std::move(key), brand};
    } catch (const std::exception& e) {
      log::Warn("申请证书失败", {{"domain", domain}, {"brand", brand}, {"err", What(e)}});
      ctx.ThrowIfDone();  // stopped: no further brand
    }
  }
  // Reached once no brand is left. The separate causes are only in the log.
  throw errCertObtainFailed;
}

entity::CertMetadata CertBase::flushCertMetadata(const Context& ctx, const entity::CertMetadata& md,
                                                 const std::string& certificate, int32_t brand,
                                                 const std::string& private_key) {
  entity::CertMetadata out;
  // Metadata and certificate file are written in one transaction: a throw inside undoes both, so a
  // domain is not marked successful without its file.
  dataCtx.ExecTx(ctx, [&](const Context& tx) {
    const int64_t now = clock_.NowUnix();
    // Stays 0 when the certificate cannot be parsed; the certificate is saved all the same.
    int64_t expiry = 0;
    try {
      expiry = acme::ParseLeaf(certificate).not_after;
    } catch (const std::exception&) {
    }
    std::optional<entity::CertMetadata> updated;
    try {
      // The row keeps its own brand, while the file records the one that really issued. After a
      // fallback from brand 2 to 1, the metadata still says 2 and the file says 1.
      updated = metadataRepo.UpdateMetadata(tx, md.Domain,
                                            cmd::CertObtainMetadataUpdateCmd{.Brand = md.Brand,
                                                                             .Algorithm = md.Algorithm,
                                                                             .AutoObtain = md.AutoObtain,
                                                                             .LastObtainAt = now,
                                                                             .ObtainState = entity::ObtainStateSuccessful,
                                                                             .CertState = entity::PureCertStateValid,
                                                                             .ExpiresAt = expiry});
    } catch (const std::exception& e) {
      throw CertError(constant::ErrorData, "申请证书时，设置申请状态错误", md.Domain, "metadata is nil false: " + What(e));
    }
    // No row came back, for instance because the domain was removed while the order ran.
    if (!updated) throw CertError(constant::ErrorData, "申请证书时，设置申请状态错误", md.Domain, "metadata is nil true");
    try {
      metadataRepo.AddCertFileToMetadata(
          tx, updated->ID,
          cmd::CertFilesAddCmd{.Certificate = certificate, .PrivateKey = private_key,
                               .Brand = static_cast<entity::CertBrand>(brand)});
    } catch (const std::exception& e) {
      throw Wrap("申请证书时，保存证书失败", "", e);
    }
    out = *updated;
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Renewal

void CertBase::AutoRenew() {
  int32_t idle = 0;
  // Lets one renewal run at a time. A second call returns at once instead of waiting.
  if (!isRunningAutoObtain.compare_exchange_strong(idle, 1)) {
    log::Warn("上次自动续签未结束");
    return;
  }
  // Set up only after the flag was won, so a rejected call cannot clear it for the run in
  // progress.
  Finally done{[this] { isRunningAutoObtain.store(0); }};
  const Context& ctx = stop_ctx_;

  std::optional<entity::Certificate> setting;
  try {
    setting = ReadSetting(ctx);
  } catch (const std::exception& e) {
    log::Error("获取证书配置失败", {{"err", What(e)}});
    return;
  }
  if (!setting) {
    log::Info("证书配置为nil");
    return;
  }
  log::Info("更新证书状态", {{"过期天数", setting->limit}});
  try {
    // Refreshes the stored states by the configured limit first, because the query below selects
    // by that state.
    metadataRepo.UpdateMetadataState(ctx, setting->limit);
  } catch (const std::exception& e) {
    log::Error("更新证书状态失败", {{"过期天数", setting->limit}, {"err", What(e)}});
    return;
  }
  std::vector<entity::CertMetadata> due;
  try {
    due = metadataRepo.QueryMetadata(
        ctx, cmd::CertQueryMetadataCmd{.CertState = entity::PureCertStateWillExpired, .AutoObtain = true});
  } catch (const std::exception& e) {
    log::Error("获取即将过期的证书失败", {{"err", What(e)}});
    return;
  }
  log::Info("查询到即将过期的任务", {{"len", static_cast<int64_t>(due.size())}});

  // The setting counts passes, not extra retries: 3 means at most three tries per domain, and 0
  // means none.
  for (int32_t cycle = 0; cycle < setting->auto_renew_retry_times; ++cycle) {
    std::vector<entity::CertMetadata> failed;
    std::mutex failed_mu;
    // Workers draw indexes from this shared counter, so each row goes to exactly one of them.
    std::atomic<std::size_t> next{0};
    // A bounded set of workers; every due domain is still tried once in this cycle.
    auto work = [&] {
      for (std::size_t i = next++; i < due.size() && !ctx.Done(); i = next++) {
        const auto& row = due[i];
        log::Info("自动续签开始", {{"domain", row.Domain}});
        try {
          _autoRenew(ctx, row, *setting);
        } catch (const std::exception& e) {
          log::Warn("自动续签失败", {{"domain", row.Domain}, {"err", What(e)}});
          // Several workers may fail at once. After the joins below only this thread is left, so
          // the list is read there without the lock.
          std::lock_guard lk(failed_mu);
          failed.push_back(row);
          continue;
        }
        log::Info("自动续签成功", {{"domain", row.Domain}});
        std::optional<entity::CertFileMixMetadata> got;
        try {
          got = Get(ctx, row.Domain);
        } catch (const std::exception& e) {
          log::Error("查询证书失败", {{"domain", row.Domain}, {"err", What(e)}});
          // The renewal itself is already stored, so the domain is not put up for retry; only its
          // callback is skipped.
          continue;
        }
        AutoObtainCallback cb;
        {
          // Copied under the lock and called outside it, so a slow callback blocks neither
          // SetAutoObtainCallback nor the other workers.
          std::lock_guard lk(cb_mu_);
          cb = autoObtainCallback;
        }
        if (cb && got) {
          log::Info("回调", {{"domain", row.Domain}});
          try {
            cb(*got);
          } catch (const std::exception& e) {
            // A failing callback is logged and does not count as a failed renewal.
            log::Error("自动续签回调失败", {{"domain", row.Domain}, {"err", What(e)}});
          }
        }
      }
    };
    // At least one worker, but never more than there are rows: 0 configured with 5 due gives 1, 8
    // with 3 due gives 3, and nothing due starts no thread.
    const std::size_t n = std::min(std::max<std::size_t>(opts_.renew_workers, 1), due.size());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < n; ++i) workers.emplace_back(work);
    for (auto& t : workers) t.join();
    if (!Pause(std::chrono::seconds(setting->autoRenew_retry_interval))) return;
    // The next pass retries only the domains that failed in this one.
    due = std::move(failed);
  }
}

// Does the work of issuingRun and _obtain for one expiring domain. The differences are the Renew
// limit, which also takes the domain, and a failure state that names auto-renewal as the cause.
// Errors go back to AutoRenew, which queues the domain for its next pass.
void CertBase::_autoRenew(const Context& ctx, const entity::CertMetadata& md, const entity::Certificate& setting) {
  bool acquired = false;
  try {
    acquired = metadataRepo.RequireObtaining(ctx, md.Domain);
  } catch (const std::exception& e) {
    throw constant::ErrorData.WithDetail(What(e));
  }
  // The claim in the store also keeps a renewal from running beside an Obtain of the same domain.
  if (!acquired) throw errCertObtaining;
  Finally release{[&] {
    if (Stopped(ctx, md.Domain)) return;
    try {
      metadataRepo.ReleaseObtainingWithState(ctx, md.Domain, entity::ObtainStateFailedCauseOfAutoRenew);
    } catch (const std::exception& e) {
      log::Error("释放证书obtain状态失败", {{"domain", md.Domain}, {"actor", "auto_renew"}, {"err", What(e)}});
    }
  }};
  Issued issued;
  try {
    issued = lowLevelObtain(ctx, md.Domain, setting, [this, &setting](const Context& c, int32_t brand, const std::string& d) {
      if (brand == entity::CertBrandLetsEncrypt) letEncryptRateLimit.Renew(c, setting.platform_email, d);
    });
  } catch (const std::exception& e) {
    log::Warn("续签证书失败", {{"err", What(e)}});
    // As in _obtain, nothing is written once the stop has been signalled.
    if (ctx.Done()) throw;
    try {
      metadataRepo.SetMetadataObtainState(ctx, md.Domain, entity::ObtainStateFailedCauseOfAutoRenew);
    } catch (const std::exception& e2) {
      throw Wrap("设置证书状态为续签失败错误", "", e2);
    }
    throw;
  }
  flushCertMetadata(ctx, md, issued.certificate, issued.brand, issued.private_key);
}

// ---------------------------------------------------------------------------------------------

CertBase& CertFactory::NewCertBase() {
  // The engine is built on first use and then shared, with the lock preventing two from being
  // made. If construction throws, engine_ stays empty and the next call tries again.
  std::lock_guard lk(mu_);
  if (!engine_) engine_ = std::make_unique<CertBase>(settings_, data_, repo_, provider_(), clock_, opts_);
  return *engine_;
}

}  // namespace qv::aggr
