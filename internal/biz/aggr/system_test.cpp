/*
 * Exercises the settings aggregate on each database engine, from writing and applying a setting to
 * queueing mail. The SystemStore fixture opens a seeded throwaway database, builds a repo, factory
 * and SystemBase on it, and records the access list the process would receive. Cache, currency and
 * wallet service are process-wide, so SetUp resets them before each test. Tests write through Put
 * and compare what the repo returns, what the row holds and what the process has taken over.
 * Background mail must be drained before the database and cache go away.
 */
#include "internal/biz/aggr/system.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"
#include "internal/biz/aggr/email.h"
#include "internal/repo/system_repo.h"
#include "internal/model/pobj/system.h"
#include "internal/constant/system.h"
#include "internal/seed/testing.h"
#include "pkg/cache/cache.h"
#include "pkg/log/log.h"

namespace qv::aggr {
namespace {

// Gives the name of a named PlainError, otherwise the exception's text, and "" when nothing is
// thrown. That is why some expectations are identifiers such as "AppIDImmutable" and others are
// messages.
std::string What(const std::function<void()>& fn) {
  try {
    fn();
    return "";
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A TCP listener that accepts and never answers: an SMTP send to it stays pending.
class SilentServer {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. accept()
  // is never called: the kernel completes the handshake from the listen backlog, so a client
  // connects and then waits in vain for the greeting.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class SystemStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Both macros return from SetUp, yet gtest still runs TearDown, which then meets null
    // pointers; reset() accepts those.
    if (auto why = data::testing::Unavailable(GetParam()); !why.empty()) {
      if (data::testing::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    // The cache runs on the fake clock, so its entries do not expire by themselves while a test is
    // running.
    cache::InitCache(clock_);
    // The currency and wallet service outlive a test, so leftovers of the previous one are cleared
    // before anything reads them.
    constant::SetCurrency(constant::SystemCurrencyUnset);
    SetWalletServiceConfig({});
    tmp_ = std::make_unique<data::testing::TempDatabase>(GetParam());
    data_ = tmp_->OpenSeeded(clock_, {.initial_admin_password = "Init-Admin-9"});
    // A fresh sealing key for each test; StartUpLoadsEachSettingOnItsOwn hands the same one to the
    // loaders.
    key_ = encrypt::RandomBytes(32);
    MailOptions mail;
    // Short limits keep a send to SilentServer under about a second instead of waiting for the
    // default timeouts.
    mail.smtp.connect_timeout = std::chrono::milliseconds(500);
    mail.smtp.reply_timeout = std::chrono::milliseconds(700);
    repo_ = repo::NewSystemRepo(*data_, key_);
    owned_factory_ = std::make_unique<SystemFactory>(*repo_, *data_, clock_, Sinks(), std::move(mail));
    factory_ = owned_factory_.get();
    sys_ = factory_->NewSystemBase();
  }
  // Drain comes first because pending mails still touch the cache, and data_ is closed before the
  // database it was opened from.
  void TearDown() override {
    Drain();
    data_.reset();
    tmp_.reset();
    cache::ShutdownCache();
    constant::SetCurrency(constant::SystemCurrencyUnset);
  }
  // Waits for the queued background work.
  void Drain() {
    // sys_ refers to the factory and so goes first. Destroying the factory shuts its pool down,
    // which finishes the queued mails. Afterwards sys_ is null and the test can no longer use it.
    sys_.reset();
    owned_factory_.reset();
    factory_ = nullptr;
  }
  // The console access list as the process would hold it.
  SettingSinks Sinks() {
    return {.access_list = [this](std::vector<std::string> ips) { access_list_ = std::move(ips); }};
  }
  // Reads the row directly, without the repo that opens sealed secrets, so it shows what is really
  // stored; "" when there is no row.
  std::string StoredText(std::string_view key) {
    auto row = data_->DB(Context::Background()).First<pobj::System>(data::Where("f_key = ?", std::string(key)));
    return row ? row->Value : "";
  }
  void Put(const std::string& key, const std::string& value) { sys_->Update(ctx_, key, value); }
  // The port is written as a JSON string, the form this setting uses.
  void StoreMail(int port) {
    Put("email_srv", R"({"host":"127.0.0.1","port":")" + std::to_string(port) +
                         R"(","user":"ops@example.com","pwd":"smtp-pw","title":"Ops"})");
  }

  FakeClock clock_{1'715'000'000'000};
  Context ctx_ = Context::Background();
  std::vector<std::string> access_list_;
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::string key_;
  std::unique_ptr<repo::SystemRepo> repo_;
  std::unique_ptr<SystemFactory> owned_factory_;
  SystemFactory* factory_ = nullptr;
  std::unique_ptr<SystemBase> sys_;
};

// The fixed rates are JSON text inside a JSON string, hence the escaped quotes.
const std::string kWallet =
    R"({"wallet_url":"https://wallet.example.com","app_id":"app-1","secret_key":"wallet-secret","exchange":1,"exchange_fixed_json":"{\"USDT\":\"7.1\"}"})";

TEST_P(SystemStore, CurrencyIsSetOnceAndTheWalletOnlyChangesItsRates) {
  // No wallet row exists yet, so Update skips CheckPremise and the refusal comes from the repo's
  // Add: a currency has to be stored first.
  EXPECT_EQ(What([&] { Put("recharge_srv", kWallet); }), "请先配置计价货币");
  // The spaces around key and document check the trimming in Update; coin 1 is SystemCurrencyCny.
  Put(" currency ", R"( {"coin":1} )");
  EXPECT_EQ(constant::Currency(), constant::SystemCurrencyCny);
  // Even the coin already stored is refused, because any second write of the currency is.
  EXPECT_EQ(What([&] { Put("currency", R"({"coin":1})"); }), "PricingCurrencyImmutable");
  EXPECT_EQ(What([&] { Put("currency", R"({"coin":2})"); }), "PricingCurrencyImmutable");
  EXPECT_EQ(constant::Currency(), constant::SystemCurrencyCny);

  Put("recharge_srv", kWallet);
  EXPECT_EQ(WalletServiceConfig()->app_id, "app-1");
  EXPECT_EQ(WalletServiceConfig()->secret_key, "wallet-secret");
  // The secret is sealed in the row and opened on read.
  EXPECT_EQ(StoredText("recharge_srv").find("wallet-secret"), std::string::npos);
  EXPECT_EQ(sys_->Get(ctx_, 0, "recharge_srv")->RechargeSrv->secret_key, "wallet-secret");

  // Leaving the secret out keeps it; only the rates change.
  Put("recharge_srv",
      R"({"wallet_url":"https://wallet.example.com","app_id":"app-1","exchange":1,"exchange_fixed_json":"{\"USDT\":\"7.3\"}"})");
  auto rec = sys_->Get(ctx_, 0, "recharge_srv");
  EXPECT_EQ(rec->RechargeSrv->secret_key, "wallet-secret");
  EXPECT_DOUBLE_EQ(rec->RechargeSrv->GetExchangeFixedRate("USDT"), 7.3);

  // Each document breaks one rule. The first two leave the secret out, which FillSecret restores,
  // so the refusal can only come from the field under test.
  const struct {
    const char* doc;
    const char* want;
  } refused[] = {
      {R"({"wallet_url":"https://other.example.com","app_id":"app-1","exchange":2})", "APIAddressImmutable"},
      {R"({"wallet_url":"https://wallet.example.com","app_id":"app-2","exchange":2})", "AppIDImmutable"},
      {R"({"wallet_url":"https://wallet.example.com","app_id":"app-1","secret_key":"x","exchange":2})", "PrivateKeyImmutable"},
  };
  for (const auto& r : refused) EXPECT_EQ(What([&] { Put("recharge_srv", r.doc); }), r.want) << r.doc;
  // The refusals were thrown before the commit callback was registered, so the process keeps its
  // wallet service.
  EXPECT_EQ(WalletServiceConfig()->app_id, "app-1");

  EXPECT_EQ(What([&] { Put("no_such_key", R"({"a":1})"); }), "参数错误");
  // The refused key must not leave a row behind either.
  EXPECT_EQ(data_->DB(ctx_).Count<pobj::System>(data::Where("f_key = ?", "no_such_key")), 0);
}

TEST_P(SystemStore, AccessListChangesOnlyWhenTheTransactionCommits) {
  // Update's own transaction joins this outer one, so its commit callback waits until the outer
  // one commits; inside, the list is still empty.
  data_->ExecTx(ctx_, [&](const Context& tx) {
    sys_->Update(tx, "white_list", R"({"ips":"10.0.0.1,10.0.0.2"})");
    EXPECT_TRUE(access_list_.empty());
  });
  EXPECT_EQ(access_list_, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

  // A rolled-back change touches neither the list nor what later reads see.
  EXPECT_EQ(What([&] {
              // Update has already succeeded when the throw comes, so this shows that the rollback
              // also discards the waiting callback.
              data_->ExecTx(ctx_, [&](const Context& tx) {
                sys_->Update(tx, "white_list", R"({"ips":"10.9.9.9"})");
                throw PlainError("later step failed");
              });
            }),
            "later step failed");
  EXPECT_EQ(access_list_, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(sys_->Get(ctx_, 0, "white_list")->WhiteList->ips, "10.0.0.1,10.0.0.2");

  // An empty text is a valid list that replaces the old entries, not a request to keep them.
  Put("white_list", R"({"ips":""})");
  EXPECT_TRUE(access_list_.empty());
  // The blank after the comma is refused; the same two addresses without it were accepted above.
  EXPECT_EQ(What([&] { Put("white_list", R"({"ips":"10.0.0.1, 10.0.0.2"})"); }), "IP地址格式错误");
}

TEST_P(SystemStore, FailedPortReapplicationLeavesTheOldRanges) {
  Put("port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":4000,"https_max":5000})");
  EXPECT_EQ(sys_->Get(ctx_, 0, "port_protocol")->PortProtocol->http_max, 3000);
  int calls = 0;
  // A second SystemBase on the same factory, this time with a hook; it shares the repo and
  // database with the one it replaces.
  sys_ = factory_->NewSystemBase({.user_port_change = [&](const Context& tx) {
    ++calls;
    // The hook must see the transaction of the update, or its throw could not undo the write.
    EXPECT_TRUE(data_->DB(tx).in_transaction());
    throw PlainError("re-apply failed");
  }});
  EXPECT_EQ(What([&] { Put("port_protocol", R"({"http_min":2000,"http_max":3500,"https_min":4000,"https_max":5000})"); }),
            "re-apply failed");
  EXPECT_EQ(calls, 1);
  // Get goes through the repo while StoredText reads the table, so both views must still show 3000
  // and not the attempted 3500.
  EXPECT_EQ(sys_->Get(ctx_, 0, "port_protocol")->PortProtocol->http_max, 3000);
  EXPECT_NE(StoredText("port_protocol").find("3000"), std::string::npos);
}

TEST_P(SystemStore, NameServerHookJoinsTheUpdate) {
  int calls = 0;
  sys_ = factory_->NewSystemBase({.ns_check = [&](const Context& tx) {
    ++calls;
    EXPECT_TRUE(data_->DB(tx).in_transaction());
  }});
  Put("ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com","remark":"r"})");
  EXPECT_EQ(calls, 1);
  // This document has no name-server part, so the count stays at 1.
  Put("email_srv", R"({"host":"127.0.0.1","port":"25","user":"ops@example.com","pwd":"p","title":"Ops"})");
  EXPECT_EQ(calls, 1) << "other settings leave the name servers alone";
}

TEST_P(SystemStore, ReadsAndTheMergedView) {
  // An unknown row gives an empty result, while a lookup with neither ID nor key is an error. The
  // seeded database holds no settings, so the query for all keys is empty too.
  EXPECT_FALSE(sys_->Get(ctx_, 0, "certificate"));
  EXPECT_EQ(What([&] { sys_->Get(ctx_, 0, ""); }), "Missing condition");
  EXPECT_FALSE(sys_->Query(ctx_, {}));

  Put("certificate", R"({"zero_ssl_api":"ca-key","algorithm":1,"platform_email":"ops@example.com","limit":0})");
  Put("currency", R"({"coin":2})");
  auto cert = sys_->Get(ctx_, 0, "certificate");
  // The limit was sent as 0 and comes back as 7, the value used when none is given.
  EXPECT_EQ(cert->Certificate->limit, 7);
  EXPECT_EQ(cert->Certificate->zero_ssl_api, "ca-key");
  EXPECT_EQ(StoredText("certificate").find("ca-key"), std::string::npos);
  // The ID alone is enough to find a row; the key may be empty.
  EXPECT_TRUE(sys_->Get(ctx_, cert->ID, ""));

  // No keys means all rows: both stored parts land in one record with secrets opened, and the part
  // never stored stays empty.
  auto merged = sys_->Query(ctx_, {});
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->Certificate && merged->Currency);
  EXPECT_EQ(merged->Certificate->zero_ssl_api, "ca-key");
  EXPECT_FALSE(merged->RechargeSrv);
  auto only = sys_->Query(ctx_, {"currency"});
  EXPECT_TRUE(only->Currency && !only->Certificate);
}

TEST_P(SystemStore, StartUpLoadsEachSettingOnItsOwn) {
  // Set in the process only, so the wallet is accepted while the table has no currency row yet;
  // the test inserts a broken one below.
  constant::SetCurrency(constant::SystemCurrencyCny);
  Put("recharge_srv", kWallet);
  Put("white_list", R"({"ips":"192.0.2.1"})");
  // Inserted straight into the table, past the aggregate and its checks, to give one loader text
  // it cannot decode.
  data_->DB(ctx_).Insert(*std::make_unique<pobj::System>(pobj::System{.Key = "currency", .Value = "not json"}));
  // Wipes what the two Puts applied, so the values checked below can only come from the loaders.
  constant::SetCurrency(constant::SystemCurrencyUnset);
  access_list_.clear();
  SetWalletServiceConfig({});

  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  data::LoadSettings(*data_, ctx_, SystemSettingLoaders(key_, Sinks()));
  // The sink refers to the local vector, so it is removed before that goes out of scope.
  log::SetSink(nullptr);

  EXPECT_EQ(WalletServiceConfig()->secret_key, "wallet-secret");
  // The broken currency stays unset and costs one log line naming it, while the settings loaded
  // before and after it still take effect.
  EXPECT_EQ(constant::Currency(), constant::SystemCurrencyUnset);
  EXPECT_EQ(access_list_, std::vector<std::string>{"192.0.2.1"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("currency"), std::string::npos);
}

TEST_P(SystemStore, MailRefusalsBeforeSending) {
  cmd::EmailDebugCmd c{.EmailAddr = "a@example.com"};
  // No SMTP settings: nothing is sent and nothing locks the address.
  sys_->EmailSend(ctx_, c);
  EXPECT_FALSE(cache::Get("email_send_time_a@example.com"));

  // The first three are stopped by CheckSend: no SMTP settings with Check, a blank address, a line
  // break in the address. The last passes it and fails for its empty message, since Check never
  // generates a code.
  const struct {
    cmd::EmailDebugCmd cmd;
    const char* want;
  } cases[] = {
      {{.Check = true, .EmailAddr = "a@example.com", .Msg = "<p>x</p>"}, "邮箱服务未配置"},
      {{.EmailAddr = "  "}, "缺少参数"},
      {{.EmailAddr = "a@example.com\r\nRCPT TO:<b@example.com>"}, "smtp: A line must not contain CR or LF"},
      {{.EmailSrv = entity::EmailSrv{"h", "25", "u", "p", "t"}, .Check = true, .EmailAddr = "a@example.com"},
       "MailContentMissing"},
  };
  for (const auto& k : cases) EXPECT_EQ(What([&] { sys_->EmailSend(ctx_, k.cmd); }), k.want);

  // The key is set by hand as if a mail had just gone out. The padded address must still match it
  // after trimming, and a ready-made notice is refused like a code request.
  cache::Set("email_send_time_a@example.com", std::string("a@example.com"), std::chrono::seconds(60));
  EXPECT_EQ(What([&] { sys_->EmailSend(ctx_, {.EmailAddr = " a@example.com ", .Msg = "notice"}); }), "请一分钟后再试");
}

TEST_P(SystemStore, CodeMailLocksTheAddressWhilePendingAndReleasesItOnFailure) {
  SilentServer silent;
  StoreMail(silent.port());
  // Returns at once; a pool thread is left waiting for a greeting until the 700 ms reply timeout.
  sys_->EmailSend(ctx_, {.EmailAddr = "b@example.com", .Category = constant::EmailTitleLogin});
  // The first request holds the address until the server answers.
  EXPECT_EQ(What([&] { sys_->EmailSend(ctx_, {.EmailAddr = "b@example.com"}); }), "请一分钟后再试");
  Drain();  // the silent server times the send out
  // The failed task removed its reservation, and it never reached CodeStore, so neither key is
  // left for the address.
  EXPECT_FALSE(cache::Get("email_send_time_b@example.com"));
  EXPECT_FALSE(cache::Get("email_send_addr_b@example.com"));
}

// The engine name becomes the suffix of each test's name, so it may contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, SystemStore, ::testing::ValuesIn(data::testing::AllEngines()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::aggr
