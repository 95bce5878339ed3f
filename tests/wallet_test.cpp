// The wallet service: the client's signed address requests against a stand-in service, and the
// deposit callback through the real binary.
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/news.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/wallet.h"
#include "pkg/wallet_http/wallet_http.h"
#include "support/app.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Used both in the stored settings and in the signatures the tests make, so the two sides agree.
constexpr char kAppID[] = "app-7";
// The tests also search a request body and the application's output for this text, so it must be
// distinctive enough not to turn up there by chance.
constexpr char kSecret[] = "wallet-Secret-7";

// One received request, copied out of the server's own object so that it can be examined after the
// handler has returned.
struct Seen {
  std::string body;
  std::string auth, nonce, appid, timestamp;
};

// The wallet service: answers address requests from a script and records them.
class StandInWallet {
 public:
  StandInWallet() {
    server_.Post("/openapi/v1/addresses", [this](const httplib::Request& req, httplib::Response& res) {
      // Held for the whole handler, so status and body come from the same Answer call. The request
      // is recorded before the reply leaves, so it is in Requests() once the client's call
      // returns.
      std::lock_guard lk(mu_);
      seen_.push_back({req.body, req.get_header_value("Authorization"), req.get_header_value("W-Nonce"),
                       req.get_header_value("W-Appid"), req.get_header_value("W-Timestamp")});
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  // The join must come before the members go: mu_ and seen_ are destroyed ahead of server_, and a
  // handler still running would use them.
  ~StandInWallet() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The answer stays in force for all later requests until the next call.
  void Answer(int status, std::string body) {
    std::lock_guard lk(mu_);
    status_ = status;
    reply_ = std::move(body);
  }
  // Returns a copy, which later requests do not change.
  std::vector<Seen> Requests() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  // Empty until Answer is called, so a test that sets no script has its address requests answered
  // with status 200 and no body.
  std::string reply_;
  std::vector<Seen> seen_;
};

// Turns a thrown error into its text for comparison. An empty result means that nothing was
// thrown, or that the message itself was empty; an exception not derived from std::exception
// passes through.
std::string Refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(WalletClient, SignedAddressRequests) {
  StandInWallet w;
  wallet_http::ClientValues values{w.url(), kAppID, kSecret, "http://127.0.0.1:8001/api/v1/wallet/notify"};
  // The client gets a function instead of fixed settings, and the lambda captures values by
  // reference. The changes made to values further down therefore reach this same client, and
  // values must outlive it.
  wallet_http::Client client([&] { return values; }, SystemClock());
  const Context ctx = Context::Background();

  w.Answer(200, R"({"code":6200,"msg":"ok","data":{"list":[{"address":"0xabc"}]}})");
  EXPECT_EQ(client.AddUserWallet(ctx, 42, "ETH"), "0xabc");
  auto seen = w.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // Compared as text, so the order of the keys counts as well. The user id travels as the remark,
  // in string form.
  EXPECT_EQ(seen[0].body, R"({"chain":"ETH","remark":"42","count":1,"notify_url":"http://127.0.0.1:8001/api/v1/wallet/notify"})");
  EXPECT_EQ(seen[0].appid, kAppID);
  // Time and nonce are taken from the received headers, and the signature is computed again from
  // them to compare.
  EXPECT_EQ(seen[0].auth, wallet_http::Sign(kAppID, seen[0].timestamp, seen[0].nonce, kSecret));
  EXPECT_EQ(seen[0].auth.size(), 32u);
  EXPECT_EQ(seen[0].body.find(kSecret), std::string::npos);

  // The code in the body decides, not the HTTP status.
  w.Answer(500, R"({"code":"6200","data":{"list":[{"address":"T9"}]}})");
  // The code is accepted as a string as well as a number, here even under HTTP status 500.
  EXPECT_EQ(client.AddUserWallet(ctx, 42, "TRON"), "T9");
  w.Answer(200, R"({"code":500,"msg":"no quota"})");
  // The reverse case: HTTP 200 with a failing code throws, and the service's msg becomes the error
  // text.
  EXPECT_EQ(Refusal([&] { client.AddUserWallet(ctx, 42, "ETH"); }), "no quota");
  w.Answer(200, R"({"code":6200,"data":{"list":[]}})");
  // A success without any address is no error to the client; it returns an empty string, which the
  // caller has to handle.
  EXPECT_EQ(client.AddUserWallet(ctx, 42, "ETH"), "");

  values.notify_url.clear();
  EXPECT_EQ(Refusal([&] { client.AddUserWallet(ctx, 42, "ETH"); }), "新增用户钱包失败:请检查系统充值配置是否完整");
  // The four are the two successes, the refusal and the empty list; the call with no notify URL
  // stopped before sending.
  EXPECT_EQ(w.Requests().size(), 4u);  // nothing sent
  values = {"http://127.0.0.1:1", kAppID, kSecret, "http://x/api/v1/wallet/notify"};
  // rfind with position 0 tests for a prefix. Only the fixed start is compared, since the rest
  // describes the connection failure.
  EXPECT_EQ(Refusal([&] { client.AddUserWallet(ctx, 42, "ETH"); }).rfind("新增用户钱包失败:", 0), 0u);
}

// Runs the application with one customer whose addresses and rebate are known, so a callback can
// be sent as the wallet service would send it and its effect read from the database.
class DepositCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Start());
    admin_ = app_.AdminSession();
    Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}));
    Ok(admin_.Post("/api/v1/system/update",
                   {{"key", "recharge_srv"},
                    {"value", json::serialize(json::object{{"wallet_url", wallet_.url()},
                                                           {"app_id", kAppID},
                                                           {"secret_key", kSecret},
                                                           {"exchange", 2}})}}));
    Ok(admin_.Post("/api/v1/user/create",
                   {{"name", "payer"}, {"password", "secret-1"}, {"role", 2}, {"email", "payer@example.com"}}));
    db_ = app_.OpenDb();
    auto d = db_->DB(Context::Background());
    user_ = d.First<pobj::User>(data::Where("f_name = ?", "payer"))->ID;
    // The addresses are written directly, keyed by chain, so these tests need not wait for the
    // application to request them.
    d.UpdateWhere<pobj::Wallet>(data::Where("f_user_id = ?", user_), {{"f_chain_json", R"({"ETH":"0xabc","TRON":"Tabc"})"}});
    d.UpdateWhere<pobj::RechargeRebate>(data::Where("f_user_id = ?", user_), {{"f_rebate", "5"}});
  }
  void TearDown() override { EXPECT_EQ(app_.Stop(), 0); }

  // Signs and posts a callback. App id, time and nonce all go into the signature, so each header
  // must carry exactly the text that was signed. With the defaults every call is a new, current
  // request; passing the nonce and time explicitly allows a repeat.
  support::Reply Notify(const std::string& body, std::string appid = kAppID, std::string nonce = "",
                        int64_t ts = 0) {
    if (nonce.empty()) nonce = std::to_string(++nonce_);
    if (ts == 0) ts = SystemClock().NowUnix();
    const std::string t = std::to_string(ts);
    return support::Post(app_.AdminPort(), "/api/v1/wallet/notify", body, "application/json",
                         {{"Authorization", wallet_http::Sign(appid, t, nonce, kSecret)},
                          {"W-Nonce", nonce},
                          {"W-Appid", appid},
                          {"W-Timestamp", t}});
  }
  // The defaults describe a deposit that is credited; each refusal case changes one argument. The
  // amount is sent as a string, the rates as numbers.
  std::string Deposit(const std::string& txid, const std::string& address = "0xabc", const std::string& chain = "ETH",
                      int status = 3) {
    return json::serialize(json::object{{"transaction_id", txid}, {"status", status}, {"tx_type", 1},
                                        {"chain", chain}, {"currency", "USDT"}, {"amount", "12.345678"},
                                        {"usdt", 1.0}, {"CNY", 7.1}, {"timestamp", 1714528800},
                                        {"address", address}});
  }
  int64_t Balance() {
    return db_->DB(Context::Background()).First<pobj::Wallet>(data::Where("f_user_id = ?", user_))->Balance;
  }

  StandInWallet wallet_;
  support::App app_;
  support::Client admin_;
  std::unique_ptr<data::Data> db_;
  int64_t user_ = 0;
  // Automatic nonces start at 1001, clear of the "777" and "1" that GuardRefusals sets by hand.
  int nonce_ = 1000;
};

TEST_F(DepositCallback, CreditsOncePerTransaction) {
  auto r = Notify(Deposit("tx-1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "success");
  // 12.345678 coins at the yuan rate 7.1: 8765 cents, plus the 5 % rebate.
  EXPECT_EQ(Balance(), 9203);
  auto rows = db_->DB(Context::Background()).Find<pobj::CostAccessRecord>(data::Where("f_user_id = ?", user_));
  ASSERT_EQ(rows.size(), 1u);
  // 12.345678 × 7.1 is 87.654 yuan, so the CNY field is applied and not usdt, which would give
  // 1235 cents. The rebate makes it 9203.25, stored as 9203.
  EXPECT_EQ(rows[0].Amount, 8765);
  EXPECT_EQ(rows[0].ActualAmount, 9203);

  // Notify signs this with a fresh nonce, so the request itself is accepted and it is the repeated
  // transaction id that stops the second credit.
  r = Notify(Deposit("tx-1"));
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "已存在相同记录");
  EXPECT_EQ(Balance(), 9203);

  // Answered without a credit: another status, an address no wallet holds, a chain outside the table.
  r = Notify(Deposit("tx-2", "0xabc", "ETH", 1));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // This address is the beginning of the customer's own, so a partial match in the stored JSON
  // would credit the wrong deposit.
  r = Notify(Deposit("tx-3", "0xab"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "success");
  r = Notify(Deposit("tx-4", "0xabc", "BTC"));
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "非法的链类型");
  EXPECT_EQ(Balance(), 9203);

  // The customer sees the recharge notice once, and nothing unread after listing.
  auto customer = app_.CustomerSession("payer", "secret-1");
  EXPECT_EQ(Ok(customer.Get("/api/v1/news/message")).at("new"), json::value(true));
  // A notice marked read within the second of its creation still counts as unread: age it.
  const int64_t earlier = SystemClock().NowUnix() - 60;
  db_->DB(Context::Background())
      .UpdateWhere<pobj::News>(data::Where("f_user_id = ?", user_), {{"f_created_at", earlier}, {"f_updated_at", earlier}});
  // Reading the list is what marks the notice as read, so the unread check has to come before it.
  auto list = Ok(customer.Get("/api/v1/news/log/query"));
  EXPECT_EQ(list.at("total"), json::value(1));
  EXPECT_EQ(list.at("count"), json::value(1));
  const auto& item = list.at("list").as_array().at(0).as_object();
  EXPECT_EQ(item.at("title"), json::value("充值成功"));
  EXPECT_EQ(item.at("type"), json::value(1));
  // The notice names the amount before the rebate, while the balance already includes it.
  EXPECT_NE(json::value_to<std::string>(item.at("content")).find("充值87.65元成功，当前账户余额92.03元"), std::string::npos);
  EXPECT_EQ(Ok(customer.Get("/api/v1/news/message")).at("new"), json::value(false));
}

TEST_F(DepositCallback, GuardRefusals) {
  // A correct signature of another application, a replay, an old or future time: nothing credited.
  support::ExpectOutcome(Notify(Deposit("tx-a"), "other-app"), 6500, "签名错误");
  // The replay sends the first call's headers again, its time included: signed anew in a later
  // second it would be another request.
  const int64_t sent_at = SystemClock().NowUnix();
  auto first = Notify(Deposit("tx-b"), kAppID, "777", sent_at);
  EXPECT_EQ(first.body, "success");
  // The transaction id differs from the first call's, so the refusal comes from the reused nonce
  // and not from the duplicate check, which would answer 202.
  support::ExpectOutcome(Notify(Deposit("tx-c"), kAppID, "777", sent_at), 6500, "签名错误");
  // The time is checked in both directions: 400 seconds is too far in the past and also too far
  // ahead.
  support::ExpectOutcome(Notify(Deposit("tx-d"), kAppID, "", SystemClock().NowUnix() - 400), 6500, "过期时间");
  support::ExpectOutcome(Notify(Deposit("tx-e"), kAppID, "", SystemClock().NowUnix() + 400), 6500, "过期时间");
  // Posted without Notify, which would sign correctly. The false signature has the proper length
  // of 32, and the nonce and time are fresh, so only its value is wrong.
  auto bad = support::Post(app_.AdminPort(), "/api/v1/wallet/notify", Deposit("tx-f"), "application/json",
                           {{"Authorization", std::string(32, '0')}, {"W-Nonce", "1"}, {"W-Appid", kAppID},
                            {"W-Timestamp", std::to_string(SystemClock().NowUnix())}});
  support::ExpectOutcome(bad, 6500, "签名错误");
  // Exactly one credit, that of tx-b.
  EXPECT_EQ(Balance(), 9203);
  EXPECT_EQ(app_.Output().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace qv
