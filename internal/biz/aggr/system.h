#pragma once
// The settings aggregate: writes one setting in a transaction, applies it to the running process
// after commit, merges settings for reading, and sends mail with the stored SMTP settings.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/entity/system.h"
#include "internal/model/cmd/system.h"
#include "internal/data/db/data.h"
#include "internal/seed/seed.h"
#include "internal/repo/system_repo.h"
#include "internal/biz/aggr/task_pool.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/smtp/smtp.h"

namespace qv::aggr {

// The wallet service of "recharge_srv", kept for the wallet client and the callback guard.
struct WalletService {
  std::string wallet_url;
  std::string app_id;
  std::string secret_key;
};
// The current value, replaced as a whole (never null).
std::shared_ptr<const WalletService> WalletServiceConfig();
void SetWalletServiceConfig(WalletService w);

// Where the running process keeps settings that belong to other layers.
struct SettingSinks {
  // "white_list": the console access list (client IP texts; empty: no restriction).
  std::function<void(std::vector<std::string> ips)> access_list;
};

// Applies a stored setting to the process: wallet service, currency, console access list.
void ApplySetting(const entity::System& rec, const SettingSinks& sinks);

// Start-up loaders of "recharge_srv", "currency" and "white_list" for data::SeedOptions::settings;
// `data_key` opens sealed secrets (32 raw bytes).
std::vector<data::SettingLoader> SystemSettingLoaders(std::string data_key, SettingSinks sinks);

// Effects of a setting in other subsystems.
struct SystemHooks {
  // "port_protocol": re-applies every site's forwarding ports under the new ranges, inside the
  // update's transaction; a throw rolls the update back.
  std::function<void(const Context& tx)> user_port_change;
  // "ns_srv": inside the update's transaction; the hook runs its name-server pass once it commits.
  std::function<void(const Context& tx)> ns_check;
};

struct MailOptions {
  smtp::Options smtp;
  std::size_t threads = 4;
  std::size_t queue_limit = 1024;
  // How long the settings test mail may take (it answers the SMTP outcome).
  std::chrono::milliseconds test_timeout{std::chrono::seconds(20)};
};

class SystemBase;

class SystemFactory {
 public:
  SystemFactory(repo::SystemRepo& repo, data::TransactionRepo& data, const Clock& clock, SettingSinks sinks,
                MailOptions mail = {});
  // Runs the queued mails and joins the background threads.
  ~SystemFactory();
  SystemFactory(const SystemFactory&) = delete;
  SystemFactory& operator=(const SystemFactory&) = delete;

  // `hooks`: what a stored setting changes elsewhere (the writers of settings pass them).
  std::unique_ptr<SystemBase> NewSystemBase(SystemHooks hooks = {});
  repo::SystemRepo& Repo() { return repo_; }

 private:
  friend class SystemBase;
  repo::SystemRepo& repo_;
  data::TransactionRepo& data_;
  const Clock& clock_;
  SettingSinks sinks_;
  MailOptions mail_;
  TaskPool pool_;
};

class SystemBase {
 public:
  explicit SystemBase(SystemFactory& f, SystemHooks hooks = {}) : f_(f), hooks_(std::move(hooks)) {}

  // Stores one setting (premise rules, checks) and applies it after the commit. A secret the
  // document leaves out or empty keeps the stored one.
  entity::System Update(const Context& ctx, std::string key, std::string value);
  // One record merging the rows of the keys (all when empty); nothing when there are no rows.
  std::optional<entity::System> Query(const Context& ctx, const std::vector<std::string>& keys);
  std::optional<entity::System> Get(const Context& ctx, int64_t id, std::string key);

  // Checks the request and queues the mail; returns before it is sent. An empty message mails a
  // new verification code, which is stored once the server accepted it.
  void EmailSend(const Context& ctx, cmd::EmailDebugCmd c);
  // The settings test mail with the request's SMTP settings, sent now: the SMTP failure is thrown
  // (PlainError with the server's text). An empty password takes the stored one when host, port
  // and user are the stored ones.
  void EmailTest(const Context& ctx, entity::EmailSrv srv, std::string addr, std::string msg, int32_t category);

 private:
  // Steps shared by both sends; returns the trimmed address.
  std::string CheckSend(const cmd::EmailDebugCmd& c);
  SystemFactory& f_;
  SystemHooks hooks_;
};

}  // namespace qv::aggr
