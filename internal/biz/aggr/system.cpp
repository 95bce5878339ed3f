/*
 * Keeps the settings rows and the running process in step, and sends mail through the stored SMTP
 * settings. SystemBase::Update reads, checks and writes one row in a transaction, and ApplySetting
 * pushes the wallet service, currency or access list into the process once that commits; the
 * start-up loaders end in the same ApplySetting. Both mail paths begin with CheckSend: EmailSend
 * then hands the work to the factory's pool, while EmailTest sends on the caller's thread. They
 * share a cache key per address, which a code mail reserves until its send has ended.
 */
#include "internal/biz/aggr/system.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "common/encrypt/encrypt.h"
#include "internal/biz/aggr/email.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "internal/constant/system.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"
#include "pkg/randcode/randcode.h"

namespace qv::aggr {

namespace {

// Held by a code mail from its queueing until the server answered: a second code request for the
// address meanwhile is refused, and a failed send gives the address free again.
constexpr std::chrono::minutes kSendReservation{15};

// Guards only the pointer in the slot. The value behind it is const, so a reader may go on using
// its copy after a replacement.
std::shared_mutex g_wallet_mu;
// Allocated once and not freed, so a thread still reading at process exit finds it alive. It
// starts with an empty WalletService, which is why readers need no null check. Take g_wallet_mu
// before touching the reference.
std::shared_ptr<const WalletService>& WalletSlot() {
  static auto* slot = new std::shared_ptr<const WalletService>(std::make_shared<const WalletService>());
  return *slot;
}

// The address goes in as typed apart from the caller's trimming, so spellings that differ in case
// are separate keys.
std::string TimeKey(std::string_view addr) {
  std::string k(cache::kEmailSendTimePrefix);
  k += addr;
  return k;
}

// std::tolower is undefined for negative values, hence the unsigned char parameter.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Only "exchange" and "exchange_fixed_json" of the wallet service may change; the currency never.
void CheckPremise(const std::string& key, const std::string& value, const entity::System& current) {
  // Update calls this only when a row exists, so the first currency gets through and any later
  // write is refused, even one with the same coin.
  if (key == entity::kKeyCurrency) throw PlainError(constant::plain::PricingCurrencyImmutable);
  if (key != entity::kKeyRechargeSrv) return;
  entity::System next;
  next.Key = key;
  next.Value = value;
  next.ValueUnmarshal();
  if (!next.RechargeSrv || !current.RechargeSrv) return;
  const auto& a = *next.RechargeSrv;
  const auto& b = *current.RechargeSrv;
  if (a.wallet_url != b.wallet_url) throw PlainError(constant::plain::APIAddressImmutable);
  if (a.app_id != b.app_id) throw PlainError(constant::plain::AppIDImmutable);
  // Update has already run FillSecret, so a document without a secret compares equal here; only a
  // different secret that was really supplied is refused.
  if (!encrypt::ConstantTimeEqual(a.secret_key, b.secret_key)) throw PlainError(constant::plain::PrivateKeyImmutable);
}

}  // namespace

std::shared_ptr<const WalletService> WalletServiceConfig() {
  std::shared_lock l(g_wallet_mu);
  return WalletSlot();
}

// The new value is built before the lock is taken, so readers wait only for the pointer
// assignment.
void SetWalletServiceConfig(WalletService w) {
  auto next = std::make_shared<const WalletService>(std::move(w));
  std::unique_lock l(g_wallet_mu);
  WalletSlot() = std::move(next);
}

// Parts missing from the record leave the process value as it is. An empty white list is still
// passed on, since that is how the restriction is lifted.
void ApplySetting(const entity::System& rec, const SettingSinks& sinks) {
  if (rec.RechargeSrv)
    SetWalletServiceConfig({rec.RechargeSrv->wallet_url, rec.RechargeSrv->app_id, rec.RechargeSrv->secret_key});
  if (rec.Currency) constant::SetCurrency(static_cast<constant::SystemCurrency>(rec.Currency->coin));
  if (rec.WhiteList && sinks.access_list) sinks.access_list(rec.WhiteList->Items());
}

// One loader per key, each with its own copies of the data key and sinks, so they do not depend on
// this call's arguments staying alive.
std::vector<data::SettingLoader> SystemSettingLoaders(std::string data_key, SettingSinks sinks) {
  std::vector<data::SettingLoader> out;
  for (std::string_view key : {entity::kKeyRechargeSrv, entity::kKeyCurrency, entity::kKeyWhiteList}) {
    out.push_back({std::string(key), [key = std::string(key), data_key, sinks](const std::string& json) {
                     entity::System rec;
                     rec.Key = key;
                     // The stored text may hold sealed secrets, so it is opened before
                     // ValueUnmarshal decodes it.
                     rec.Value = repo::OpenSetting(data_key, key, json);
                     rec.ValueUnmarshal();
                     ApplySetting(rec, sinks);
                   }});
  }
  return out;
}

// The pool is sized from mail_, not from the moved-from parameter, so mail_ has to stay declared
// before pool_.
SystemFactory::SystemFactory(repo::SystemRepo& repo, data::TransactionRepo& data, const Clock& clock,
                             SettingSinks sinks, MailOptions mail)
    : repo_(repo),
      data_(data),
      clock_(clock),
      sinks_(std::move(sinks)),
      mail_(std::move(mail)),
      pool_(mail_.threads, mail_.queue_limit) {}

SystemFactory::~SystemFactory() { pool_.Shutdown(); }

// The result keeps a reference to this factory and must be destroyed before it.
std::unique_ptr<SystemBase> SystemFactory::NewSystemBase(SystemHooks hooks) {
  return std::make_unique<SystemBase>(*this, std::move(hooks));
}

entity::System SystemBase::Update(const Context& ctx, std::string key, std::string value) {
  key = cmd::TrimSpace(key);
  value = cmd::TrimSpace(value);
  entity::System stored;
  f_.data_.ExecTx(ctx, [&](const Context& tx) {
    auto current = f_.repo_.Get(tx, cmd::SystemGetCmd{.ID = 0, .Key = key});
    if (current) {
      // The order matters: the stored secret is filled in first, otherwise leaving it out would
      // look to CheckPremise like a changed key.
      value = entity::FillSecret(key, value, entity::SecretOf(*current));
      CheckPremise(key, value, *current);
      stored = f_.repo_.Update(tx, cmd::SystemCmd{key, value});
    } else {
      stored = f_.repo_.Add(tx, cmd::SystemCmd{key, value});
    }
    // The callback owns a copy of the record because, inside a caller's outer transaction, it runs
    // after Update has returned. The sinks are only referenced, so the factory must live until the
    // commit.
    if (stored.RechargeSrv || stored.Currency || stored.WhiteList)
      f_.data_.OnCommit(tx, [rec = stored, &sinks = f_.sinks_] { ApplySetting(rec, sinks); });
    if (stored.PortProtocol && hooks_.user_port_change) hooks_.user_port_change(tx);
    if (stored.NsSrv && hooks_.ns_check) hooks_.ns_check(tx);
  });
  return stored;
}

std::optional<entity::System> SystemBase::Query(const Context& ctx, const std::vector<std::string>& keys) {
  auto rows = f_.repo_.Query(ctx, cmd::SystemQueryCmd{keys});
  if (rows.empty()) return std::nullopt;
  entity::System rec;
  // Each row fills the part its own key names, so the result combines several rows.
  for (const auto& row : rows) entity::DecodePart(rec, row.Key, row.Value);
  return rec;
}

std::optional<entity::System> SystemBase::Get(const Context& ctx, int64_t id, std::string key) {
  return f_.repo_.Get(ctx, cmd::SystemGetCmd{.ID = id, .Key = std::move(key)});
}

std::string SystemBase::CheckSend(const cmd::EmailDebugCmd& c) {
  if (c.Check && !c.EmailSrv) throw constant::ErrorSystemEmailExist;
  std::string addr = cmd::TrimSpace(c.EmailAddr);
  if (addr.empty()) throw constant::ErrorMissingParam;
  // A line break inside the address would end the SMTP command line early and make the rest a
  // command of its own.
  if (addr.find_first_of("\r\n") != std::string::npos)
    throw constant::ErrorEmailLineBreak;
  // This refuses plain notices and test mails too, not just code requests. It only looks; the
  // reservation is made in EmailSend.
  if (cache::Get(TimeKey(addr))) throw constant::ErrorTryLater;
  return addr;
}

void SystemBase::EmailSend(const Context& ctx, cmd::EmailDebugCmd c) {
  const std::string addr = CheckSend(c);
  std::optional<entity::EmailSrv> srv;
  std::string code;
  std::string msg = std::move(c.Msg);
  // With Check set, an empty message is not replaced by a code but refused below.
  if (c.Check) {
    srv = *c.EmailSrv;
  } else {
    auto rec = f_.repo_.Get(ctx, cmd::SystemGetCmd{.ID = 0, .Key = std::string(entity::kKeyEmailSrv)});
    if (rec && rec->EmailSrv) srv = rec->EmailSrv;
    if (msg.empty()) {
      code = Lower(randcode::GetRand(6));
      msg = CodePage(code, static_cast<std::time_t>(f_.clock_.NowUnix()));
      log::Info("发送验证码邮件", {{"email", addr}});
    }
  }
  if (msg.empty()) throw PlainError(constant::plain::MailContentMissing);
  // Returns before the reservation, so a system without mail settings does not lock the address.
  if (!srv) {
    log::Debug(fmt::format("未发送邮件通知到邮箱{}：{}", addr, constant::ErrorSystemEmailExist.message()));
    return;
  }
  const std::string time_key = TimeKey(addr);
  const bool reserved = !code.empty();
  // Two requests can both pass the lookup in CheckSend; Add lets just one of them claim the key.
  if (reserved && !cache::Default().Add(time_key, addr, kSendReservation)) throw constant::ErrorTryLater;
  // The task runs after this call has returned, so it captures copies and sends under a background
  // context instead of the request's.
  auto task = [srv = *srv, addr, msg = std::move(msg), subject = EmailSubject(c.Category), code, reserved, time_key,
               opts = f_.mail_.smtp] {
    try {
      SendEmail(Context::Background(), srv, {addr}, msg, subject, opts);
      // Stored only after SendEmail returned, so a code whose mail failed never becomes valid.
      if (!code.empty()) CodeStore(addr, code);
    } catch (const std::exception& e) {
      log::Error(fmt::format("发送邮件失败：{}", e.what()));
      // Without this a failed send would block the address for the full 15 minutes of
      // kSendReservation.
      if (reserved) cache::Delete(time_key);
    }
  };
  if (!f_.pool_.TrySubmit(std::move(task))) {
    // A task the pool turned away never runs its own cleanup, so the reservation is dropped here.
    if (reserved) cache::Delete(time_key);
    throw PlainError(constant::plain::MailBusy);
  }
}

void SystemBase::EmailTest(const Context& ctx, entity::EmailSrv srv, std::string addr, std::string msg,
                           int32_t category) {
  // Built so CheckSend can apply the same rules. Its EmailSrv is a copy made before the password
  // is filled in; the send below uses srv.
  cmd::EmailDebugCmd c{.EmailSrv = srv, .Check = true, .EmailAddr = std::move(addr), .Msg = std::move(msg),
                       .Category = category};
  const std::string to = CheckSend(c);
  if (c.Msg.empty()) throw PlainError(constant::plain::MailContentMissing);
  if (srv.pwd.empty()) {
    // The settings reply never carries the password, so the console sends it back empty.
    auto rec = f_.repo_.Get(ctx, cmd::SystemGetCmd{.ID = 0, .Key = std::string(entity::kKeyEmailSrv)});
    // All three must match, so the stored password is not sent to another server or used for
    // another user.
    if (rec && rec->EmailSrv && rec->EmailSrv->host == srv.host && rec->EmailSrv->port == srv.port &&
        rec->EmailSrv->user == srv.user)
      srv.pwd = rec->EmailSrv->pwd;
  }
  try {
    // Blocks the caller for at most test_timeout, 20 seconds by default, and takes no reservation
    // on the address.
    SendEmail(ctx.WithTimeout(f_.mail_.test_timeout), srv, {to}, c.Msg, EmailSubject(category),
              f_.mail_.smtp);
  } catch (const Error&) {
    // Must come before the general handler, so an Error keeps its name instead of being turned
    // into a PlainError with bare text.
    throw;
  } catch (const std::exception& e) {
    log::Error(fmt::format("发送邮件失败：{}", e.what()));
    throw PlainError(e.what());
  }
}

}  // namespace qv::aggr
