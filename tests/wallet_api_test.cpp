// The wallet, rebate and cost-flow routes of both listeners, on each database engine, with a
// stand-in wallet service answering deposit-address requests.
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/wallet.h"
#include "support/app.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using support::ExpectOutcome;
using support::Ok;

// Answers every address request with an address, or with a failure while `down`.
class AddressService {
 public:
  // The route is registered before the listening thread starts, and the port is picked by the
  // system, so url() has a real value only after binding. The wait for is_running() keeps the
  // first request, or an early stop(), from arriving before the loop runs.
  AddressService() {
    server_.Post("/openapi/v1/addresses", [this](const httplib::Request& req, httplib::Response& res) {
      if (down_) {
        res.set_content(R"({"code":500,"msg":"down"})", "application/json");
        return;
      }
      // The chain is echoed inside the address, so a test can tell that each stored address came
      // from the request for its own chain. A body without "chain" makes at() throw instead of
      // producing an address.
      auto chain = json::parse(req.body).at("chain").as_string();
      res.set_content(R"({"code":6200,"data":{"list":[{"address":"addr-)" + std::string(chain) + R"("}]}})",
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  // stop() makes listen_after_bind() return, and the join must follow it: destroying a joinable
  // std::thread ends the whole test program, and the handler uses this object.
  ~AddressService() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Atomic because the test flips it while server threads read it. It starts true, so no address
  // can be stored until a test allows it.
  std::atomic<bool> down_{true};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Each test starts its own application on the engine's database. admin_ goes through the HTTP
// routes, while db_ is a second way into the same database, for preparing rows and for checking
// what the routes stored.
class WalletApi : public support::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in the base class does not end this function by itself. Returning here leaves app_
    // null, which is why TearDown tests it before stopping.
    if (IsSkipped()) return;
    app_ = std::make_unique<support::App>(support::ConfigParams{}, db().config());
    ASSERT_TRUE(app_->Start());
    admin_ = app_->AdminSession();
    db_ = app_->OpenDb();
  }
  void TearDown() override {
    if (app_) EXPECT_EQ(app_->Stop(), 0);
  }

  // The currency, then the wallet service's settings (which need it).
  void SetCurrency() {
    Ok(admin_.Post("/api/v1/system/update", {{"key", "currency"}, {"value", R"({"coin":1})"}}));
    Ok(admin_.Post("/api/v1/system/update",
                   {{"key", "recharge_srv"},
                    {"value", json::serialize(json::object{
                                  {"wallet_url", addresses_.url()}, {"app_id", "app-1"}, {"secret_key", "s-1"}, {"exchange", 2}})}}));
  }
  // Creates the user through the API, then finds the new id by name, so names must be unique
  // within a test. The rebate is written straight to the row as a percentage in text: "5" adds 5 %
  // to a recharge.
  int64_t Customer(const std::string& name, const std::string& rebate) {
    Ok(admin_.Post("/api/v1/user/create",
                   {{"name", name}, {"password", "secret-1"}, {"role", 2}, {"email", name + "@example.com"}}));
    auto d = db_->DB(Context::Background());
    const int64_t id = d.First<pobj::User>(data::Where("f_name = ?", name))->ID;
    d.UpdateWhere<pobj::RechargeRebate>(data::Where("f_user_id = ?", id), {{"f_rebate", rebate}});
    return id;
  }
  // Reads the stored amount in cents from the wallet row, so a check does not depend on how the
  // balance route formats it.
  int64_t Balance(int64_t user) {
    return db_->DB(Context::Background()).First<pobj::Wallet>(data::Where("f_user_id = ?", user))->Balance;
  }
  // Returns the raw reply instead of checking it, so the same helper serves both accepted and
  // refused recharges.
  support::Reply Recharge(int64_t user, const std::string& amount) {
    return admin_.Post("/api/v1/user/wallet/recharge", {{"user_id", std::to_string(user)}, {"amount", amount}});
  }
  // Inserts a ledger row only; the wallet balance stays as it was, and a test that needs the two
  // to agree must set it itself. Amounts are in cents. SortAt is the creation time times 1000, so
  // rows created later also sort later.
  void Ledger(int64_t user, int64_t amount, int64_t actual, int32_t source, const std::string& description,
              int64_t surplus, int64_t created) {
    pobj::CostAccessRecord r{.ID = ++ledger_id_,
                             .UserID = user, .Amount = amount, .Source = source, .SourceChannel = 1,
                             .Description = description, .ActualAmount = actual, .SurplusBalance = surplus,
                             .CreatedAt = created, .UpdatedAt = created, .SortAt = created * 1000};
    db_->DB(Context::Background()).Insert(r);
  }

  AddressService addresses_;
  std::unique_ptr<support::App> app_;
  support::Client admin_;
  std::unique_ptr<data::Data> db_;
  // Incremented before use, so the first row gets id 9001. Each test has a fresh fixture, and the
  // numbering starts over with it.
  int64_t ledger_id_ = 9000;
};

// Follows one recharge from the administrator's route to the wallet, the ledger row and the
// customer's three views of it, with the refused amounts tried on a second customer so they cannot
// disturb the first one's figures.
TEST_P(WalletApi, ManualRechargeReachesBalanceLedgerAndTotals) {
  const int64_t payer = Customer("payer", "5");
  const int64_t other = Customer("other", "0");

  // Without a system currency nothing is credited.
  ExpectOutcome(Recharge(payer, "123.45"), 6500, "后台：未配置货币单位");
  EXPECT_EQ(Balance(payer), 0);
  SetCurrency();

  Ok(Recharge(payer, "123.45"));
  // The rebate is 617.25 cents; the quarter cent is not kept.
  EXPECT_EQ(Balance(payer), 12962);  // 12345 plus the 5 % rebate
  auto rows = db_->DB(Context::Background()).Find<pobj::CostAccessRecord>(data::Where("f_user_id = ?", payer));
  // The query runs after both attempts, so a single row also shows that the refused one left
  // nothing in the ledger.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Amount, 12345);
  EXPECT_EQ(rows[0].ActualAmount, 12962);
  // A recharge by the administrator is recorded with channel 2, whereas the Ledger helper writes
  // 1.
  EXPECT_EQ(rows[0].SourceChannel, 2);

  // Typed amounts round to the nearest cent; bad amounts change nothing.
  int64_t expected = 0;
  // The results follow the binary value of the typed number: the double nearest to 1.005 lies just
  // below it and gives 100, the one for 10.005 lies just above and gives 1001. 0.29 times 100
  // comes out slightly under 29, so cutting off instead of rounding would yield 28.
  for (auto [amount, cents] : std::vector<std::pair<std::string, int64_t>>{{"10.005", 1001}, {"1.005", 100}, {"0.29", 29}, {"0.01", 1}}) {
    Ok(Recharge(other, amount));
    // This customer's rebate is 0, so the balance must equal the running sum: 1001, 1101, 1130,
    // 1131.
    expected += cents;
    EXPECT_EQ(Balance(other), expected) << amount;
  }
  // 0.005 is refused as below the range, not rounded up to one cent. "nan", "inf" and "1e400",
  // which overflows a double, count as invalid numbers and not as out of range; "5abc" shows that
  // the whole text must be a number.
  for (auto [amount, msg] : std::vector<std::pair<std::string, std::string>>{
           {"0.005", "充值金额范围0.01-9999999.99"}, {"10000000", "充值金额范围0.01-9999999.99"},
           {"-5", "充值金额范围0.01-9999999.99"}, {"abc", "无效的金额数值"}, {"", "无效的金额数值"},
           {"nan", "无效的金额数值"}, {"inf", "无效的金额数值"}, {"1e400", "无效的金额数值"}, {"5abc", "无效的金额数值"}})
    ExpectOutcome(Recharge(other, amount), 6500, msg);
  // An id that is not a number gets the same answer as the id 0.
  ExpectOutcome(admin_.Post("/api/v1/user/wallet/recharge", {{"user_id", "x"}, {"amount", "1"}}), 6500, "用户id不能为0");
  EXPECT_EQ(Balance(other), expected);

  // The customer's own view: balance, the flow and the totals.
  auto customer = app_->CustomerSession("payer", "secret-1");
  auto b = Ok(customer.Get("/api/v1/wallet/balance"));
  EXPECT_EQ(b.at("balance"), json::value("129.62"));
  EXPECT_EQ(b.at("arrears"), json::value("0.00"));
  auto list = Ok(customer.Get("/api/v1/cost/flow/query"));
  EXPECT_EQ(list.at("total"), json::value(1));
  EXPECT_EQ(list.at("count"), json::value(1));
  // This reference points into list, which must stay alive and unchanged while e is used.
  const auto& e = list.at("list").as_array().at(0).as_object();
  EXPECT_EQ(e.at("source"), json::value(1));
  EXPECT_EQ(e.at("source_channel"), json::value(2));
  EXPECT_EQ(e.at("amount"), json::value("123.45"));
  EXPECT_EQ(e.at("actual_amount"), json::value("129.62"));
  // The shown amount is what was paid in, while the remark and the balance include the rebate.
  EXPECT_EQ(e.at("show_amount"), json::value("充值123.45"));
  EXPECT_EQ(e.at("remark"), json::value("到账129.62"));
  EXPECT_EQ(e.at("balance"), json::value("129.62"));
  EXPECT_EQ(e.at("is_details"), json::value(false));
  // Only the length is checked, because the value depends on the day the test runs.
  EXPECT_EQ(json::value_to<std::string>(e.at("month")).size(), 7u);
  // The recharge total adds up the credited amounts, so it reads 129.62 and not 123.45.
  auto totals = Ok(customer.Get("/api/v1/cost/flow/total"));
  EXPECT_EQ(totals, (json::object{{"balance", "129.62"}, {"recharge", "129.62"}, {"actual_deduction", "0.00"},
                                  {"deduction", "0.00"}, {"refund", "0.00"}}));

  // The routes are the administrator's only.
  EXPECT_EQ(customer.Post("/api/v1/user/wallet/recharge", {{"user_id", std::to_string(payer)}, {"amount", "1"}}).status, 404);
}

// The rows are written directly to the ledger so that amounts, sources and times are exact, and
// the second customer's large row would show up in any count or sum that is not limited to the
// caller.
TEST_P(WalletApi, CostFlowFiltersTextsAndTotalsOfTheCallerOnly) {
  const int64_t payer = Customer("payer", "0");
  const int64_t other = Customer("other", "0");
  // A fixed base time, with the rows ten seconds apart, gives the time filters below exact bounds
  // to hit.
  const int64_t t0 = 1714528800;
  Ledger(payer, 10000, 10500, 1, "充值", 10500, t0);
  Ledger(payer, 3000, 1000, 3, "流量计费-a.example", 0, t0 + 10);  // paid only in part
  Ledger(payer, 2000, 2000, 3, "带宽套餐-b.example", 8500, t0 + 20);
  Ledger(payer, 500, 500, 4, "补缴欠款-a.example", 8000, t0 + 30);
  Ledger(payer, 700, 650, 2, "退款", 8650, t0 + 40);
  Ledger(other, 99900, 99900, 1, "充值", 99900, t0);
  // Brings the wallet in line with the newest row, since inserting ledger rows does not change it.
  db_->DB(Context::Background()).UpdateWhere<pobj::Wallet>(data::Where("f_user_id = ?", payer), {{"f_balance", 8650}});

  auto c = app_->CustomerSession("payer", "secret-1");
  auto all = Ok(c.Get("/api/v1/cost/flow/query"));
  EXPECT_EQ(all.at("total"), json::value(5));
  const auto& items = all.at("list").as_array();
  ASSERT_EQ(items.size(), 5u);
  // Newest first.
  EXPECT_EQ(items[0].at("description"), json::value("退款"));
  EXPECT_EQ(items[0].at("show_amount"), json::value("退款7.00"));
  EXPECT_EQ(items[0].at("remark"), json::value("到账6.50"));
  // The refund row holds a surplus of 8650 and still shows a dash, so the dash does not stand for
  // a zero balance.
  EXPECT_EQ(items[0].at("balance"), json::value("-"));
  EXPECT_EQ(items[1].at("show_amount"), json::value("应缴5.00"));
  EXPECT_EQ(items[1].at("remark"), json::value("实缴5.00"));
  EXPECT_EQ(items[1].at("is_details"), json::value(false));
  // This row and the next both have source 3, so is_details cannot depend on the source alone.
  EXPECT_EQ(items[2].at("is_details"), json::value(false));  // bandwidth purchase
  EXPECT_EQ(items[2].at("balance"), json::value("85.00"));
  EXPECT_EQ(items[3].at("is_details"), json::value(true));  // traffic charge
  EXPECT_EQ(items[3].at("balance"), json::value("-"));
  EXPECT_EQ(items[3].at("show_amount"), json::value("应付30.00"));
  EXPECT_EQ(items[3].at("remark"), json::value("实付10.00"));
  EXPECT_EQ(items[4].at("show_amount"), json::value("充值100.00"));
  EXPECT_EQ(items[4].at("remark"), json::value("到账105.00"));

  struct Case {
    std::string query;
    int64_t total;
  };
  // The 20 to 30 case tells the columns apart: the amounts 30.00 and 20.00 both match, ends
  // included, while only one actual amount would. A bound that is no number is ignored. Rows exist
  // at 10, 20 and 30 seconds, yet the time range finds two, so one of its ends is exclusive.
  for (const auto& k : std::vector<Case>{{"source=3", 2},
                                         {"actual_amount_min=20&actual_amount_max=30", 2},  // bounds on amount
                                         {"actual_amount_min=0.29", 5},
                                         {"actual_amount_min=abc", 5},
                                         {"keyword=example", 3},
                                         {"description=" "%E6%B5%81%E9%87%8F", 1},
                                         {"created_from=" + std::to_string(t0 + 10) + "&created_to=" + std::to_string(t0 + 30), 2},
                                         {"created_from=1&created_to=2", 0}}) {
    auto r = Ok(c.Get("/api/v1/cost/flow/query?" + k.query));
    EXPECT_EQ(r.at("total"), json::value(k.total)) << k.query;
    // An empty result is sent as null, not as an empty array.
    if (k.total == 0) EXPECT_TRUE(r.at("list").is_null()) << k.query;
  }
  // The amounts in ascending order are 5, 7, 20, 30 and 100. The offset skips one row, not one
  // page, which leaves 7 and 20; total still counts every match.
  auto page = Ok(c.Get("/api/v1/cost/flow/query?limit=2&offset=1&sort=amount&order=asc"));
  EXPECT_EQ(page.at("total"), json::value(5));
  EXPECT_EQ(page.at("count"), json::value(2));
  EXPECT_EQ(page.at("list").as_array()[0].at("amount"), json::value("7.00"));
  EXPECT_EQ(page.at("list").as_array()[1].at("amount"), json::value("20.00"));

  // One bound without the other is refused just like a reversed pair.
  ExpectOutcome(c.Get("/api/v1/cost/flow/query?created_from=5"), 6500, "非法的时间范围");
  ExpectOutcome(c.Get("/api/v1/cost/flow/query?created_from=5&created_to=4"), 6500, "非法的时间范围");
  ExpectOutcome(c.Get("/api/v1/cost/flow/query?description=" + std::string(31, 'a')), 6500, "描述最长30字符");
  ExpectOutcome(c.Get("/api/v1/cost/flow/query?sort=amount%3Bdrop"), 6400, "ErrorSortIllegal");
  // An ordinary word that is not a sortable column is refused too, so the check is on the name and
  // not merely on its characters.
  ExpectOutcome(c.Get("/api/v1/cost/flow/query?sort=password"), 6400, "ErrorSortIllegal");
  ExpectOutcome(c.Get("/api/v1/cost/flow/query?order=up"), 6400, "ErrorOrderIllegal");

  auto totals = Ok(c.Get("/api/v1/cost/flow/total"));
  // Each total has its own column and sources: recharge sums the credited 105, actual_deduction
  // the paid 10 + 20 + 5, deduction the charged 30 + 20 without the settled arrears, and refund
  // the nominal 7.00, not the 6.50 that arrived.
  EXPECT_EQ(totals, (json::object{{"balance", "86.50"}, {"recharge", "105.00"}, {"actual_deduction", "35.00"},
                                  {"deduction", "50.00"}, {"refund", "7.00"}}));
  // A customer without entries.
  Customer("empty", "0");
  auto none = app_->CustomerSession("empty", "secret-1");
  auto t = Ok(none.Get("/api/v1/cost/flow/total"));
  // Sums over no rows must come back as zero amounts, not as null.
  EXPECT_EQ(t.at("recharge"), json::value("0.00"));
  EXPECT_EQ(t.at("balance"), json::value("0.00"));
  auto empty = Ok(none.Get("/api/v1/cost/flow/query"));
  EXPECT_TRUE(empty.at("list").is_null());
  EXPECT_EQ(empty.at("count"), json::value(0));
}

TEST_P(WalletApi, DepositAddressesAndBalanceWarning) {
  SetCurrency();
  Customer("payer", "0");
  auto c = app_->CustomerSession("payer", "secret-1");
  ExpectOutcome(c.Get("/api/v1/wallet/chain"), 6500, "充值功能已关闭，请联系管理员");

  // Once the address task has stored them, the chains come back with their addresses.
  addresses_.down_ = false;
  json::object chains;
  // The addresses are stored in the background, so the test polls for up to 30 seconds. If time
  // runs out, chains stays empty and the assertion after the loop reports it.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < until;) {
    auto r = c.Get("/api/v1/wallet/chain");
    // Refusals are expected while waiting, so the code is read first and Ok is applied only to a
    // successful reply.
    if (support::Read(r).code == 6200) {
      chains = Ok(r);
      break;
    }
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(chains.contains("wallets")) << "addresses never stored";
  std::map<std::string, std::string> got;
  // In this reply "currency" carries the chain's name and "chain" carries the address, hence the
  // crossed names.
  for (const auto& w : chains.at("wallets").as_array())
    got[json::value_to<std::string>(w.at("currency"))] = json::value_to<std::string>(w.at("chain"));
  // Without this check the loop below would pass on an empty map.
  ASSERT_FALSE(got.empty());
  for (const auto& [chain, address] : got) EXPECT_EQ(address, "addr-" + chain);

  auto w = Ok(c.Get("/api/v1/wallet/balance/warning"));
  EXPECT_EQ(w.at("switch"), json::value(false));
  // The threshold is rounded like a recharge amount, so 10.005 is read back as 10.01.
  Ok(c.Post("/api/v1/wallet/balance/warning", {{"switch", true}, {"balance", "10.005"}}));
  w = Ok(c.Get("/api/v1/wallet/balance/warning"));
  EXPECT_EQ(w, (json::object{{"switch", true}, {"balance", "10.01"}}));
  // The amount is checked even when the warning is being switched off. 1e300 is a finite number
  // but is answered as invalid input.
  for (auto [balance, msg] : std::vector<std::pair<std::string, std::string>>{
           {"0", "费用预警金额必须大于0"}, {"-1", "费用预警金额必须大于0"}, {"abc", "请输入有效数字"},
           {"nan", "请输入有效数字"}, {"1e300", "请输入有效数字"}})
    ExpectOutcome(c.Post("/api/v1/wallet/balance/warning", {{"switch", false}, {"balance", balance}}), 6500, msg);
  Ok(c.Post("/api/v1/wallet/balance/warning", {{"switch", false}, {"balance", "3"}}));
  EXPECT_EQ(Ok(c.Get("/api/v1/wallet/balance/warning")), (json::object{{"switch", false}, {"balance", "3.00"}}));
  EXPECT_EQ(admin_.Get("/api/v1/wallet/balance").status, 404);
}

TEST_P(WalletApi, RebateListAndUpdate) {
  std::vector<int64_t> ids;
  // The index serves as both name suffix and rebate, so a row's rebate can be told from its name.
  // With single digits, sorting by name gives the numeric order.
  for (int i = 0; i < 10; ++i) ids.push_back(Customer("cust" + std::to_string(i), std::to_string(i)));
  // Three customers without a rebate row are left out of the page but counted in total.
  db_->DB(Context::Background())
      .UpdateWhere<pobj::RechargeRebate>(data::Where("f_user_id IN ?", std::vector<int64_t>{ids[0], ids[1], ids[2]}),
                                         {{"f_deleted_at", int64_t{1}}});
  auto r = Ok(admin_.Get("/api/v1/user/wallet/recharge/rebate/query?limit=10&keyword=cust&sort=name&order=asc"));
  EXPECT_EQ(r.at("total"), json::value(10));
  // The total counts customers and count the rows returned: 10 less the 3 whose rebate row is
  // marked deleted. Those are cust0 to cust2, so the page starts at cust3.
  EXPECT_EQ(r.at("count"), json::value(7));
  const auto& list = r.at("list").as_array();
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].at("user_name"), json::value("cust3"));
  EXPECT_EQ(list[0].at("rebate"), json::value("3"));
  ExpectOutcome(admin_.Get("/api/v1/user/wallet/recharge/rebate/query?sort=password"), 6400, "ErrorSortIllegal");

  // The ids are copied out because list refers into r, which is assigned again below; list must
  // not be used after that.
  const std::string id3 = json::value_to<std::string>(list[0].at("id"));
  const std::string id4 = json::value_to<std::string>(list[1].at("id"));
  // The remark is sent in every call, as an empty string when the caller gives none.
  auto update = [&](json::array ids, const std::string& rebate, const std::string& remark = "") {
    return admin_.Post("/api/v1/user/wallet/recharge/rebate/update", {{"ids", ids}, {"rebate", rebate}, {"remark", remark}});
  };
  ExpectOutcome(update({id3}, "10000"), 6500, "返点范围0-9999");
  ExpectOutcome(update({id3}, "-1"), 6500, "返点范围0-9999");
  ExpectOutcome(update({id3}, "x"), 6500, "无效的返点数值");
  ExpectOutcome(update({}, "5"), 6400, "ErrorMissingCondition");
  // 9999 and 0 are the two ends of the accepted range. The second call changes only the second row
  // and carries an empty remark, which must replace "vip" and not be taken as "leave unchanged".
  Ok(update({id3, id4}, "9999", "vip"));
  Ok(update({id4}, "0"));
  r = Ok(admin_.Get("/api/v1/user/wallet/recharge/rebate/query?limit=10&keyword=cust&sort=name&order=asc"));
  EXPECT_EQ(r.at("list").as_array()[0].at("rebate"), json::value("9999"));
  EXPECT_EQ(r.at("list").as_array()[0].at("remark"), json::value("vip"));
  EXPECT_EQ(r.at("list").as_array()[1].at("rebate"), json::value("0"));
  EXPECT_EQ(r.at("list").as_array()[1].at("remark"), json::value(""));
}

// TEST_P cases run only for a suite that has been instantiated with parameters.
QV_ENGINE_SUITE(WalletApi);

}  // namespace
}  // namespace qv
