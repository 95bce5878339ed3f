// Notice texts, the fee-warning series over days of a fake clock, and the read marks.
#include "internal/biz/aggr/news.h"

#include <gtest/gtest.h>

#include "internal/module/testing/money_testing.h"
#include "internal/model/pobj/bill.h"

namespace qv::aggr {
namespace {

using testing::MoneyGraph;

// Runs f and turns what it throws into a string the tests can compare: the message of an Error,
// the name of a PlainError or its what() when the name is empty, and what() for other standard
// exceptions. The specific handlers come before the general one, which would otherwise take their
// cases. An empty result means that nothing was thrown.
std::string Refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(NoticeText, Rendering) {
  constant::SetCurrency(constant::SystemCurrencyCny);
  struct Case {
    int16_t source;
    cmd::MsgStruct msg;
    const char* text;  // or the refusal
    // The expected notice type; 0 marks a row whose text is the refusal instead of the content.
    int16_t kind;
  };
  const std::string t = "2024-05-01 10:00:00";
  // Amounts are in hundredths, so 12345 reads 123.45. The source fixes which message struct is
  // accepted: source 5 with a recharge message is refused, and so is a null pointer. For source 4
  // the sixth field picks the verb, 1 for a purchase and 2 for a renewal, while 3 is refused. A
  // flow message with equal start and end times has an empty span, yet an end of "x" gets past
  // that check and fails on the zero traffic.
  const Case cases[] = {
      {1, cmd::Msg(cmd::MsgRecharge{t, 12345, 50000}), "您在2024-05-01 10:00:00充值123.45元成功，当前账户余额500.00元", 1},
      {4, cmd::Msg(cmd::DeductionBandWidthMsg{"site.example", "P", 10, 30, t, 1, 1000, 2000}),
       "您在2024-05-01 10:00:00，购买P-10M-30天成功，消费10.00元，当前账户余额20.00元", 3},
      {4, cmd::Msg(cmd::DeductionBandWidthMsg{"site.example", "P", 10, 30, t, 2, 1000, 2000}),
       "您在2024-05-01 10:00:00，续费P-10M-30天成功，消费10.00元，当前账户余额20.00元", 3},
      {5, cmd::Msg(cmd::DeductionFlowMsg{"s.example", "", t, "2024-05-01 11:00:00", 1536, 5, 7}),
       "您的s.example站点在2024-05-01 10:00:00-2024-05-01 11:00:00，消耗1.50KB流量，消费0.05元，当前账户余额0.07元", 3},
      {6, cmd::Msg(cmd::RepaymentFlowMsg{"s.example", t, 300, 0}), "您的s.example站点在2024-05-01 10:00:00补缴欠款3.00元，当前账户余额0.00元", 5},
      {7, cmd::Msg(cmd::MsgArrears{t, 250}),
       "您的账户在2024-05-01 10:00:00已欠费，欠费2.50元，欠费后用户可能无法正常访问您的域名，请及时充值", 2},
      {8, cmd::Msg(cmd::MsgBalanceWaring{t, 800, false, 1}),
       "您的账户在2024-05-01 10:00:00已达预警值，当前账户余额8.00元，欠费后用户可能无法正常访问您的域名，请及时充值", 4},
      {3, cmd::Msg(cmd::MsgRecharge{t, 1, 1}), "SourceChannelInvalid", 0},
      {0, {}, "SourceChannelInvalid", 0},
      {5, cmd::Msg(cmd::MsgRecharge{t, 1, 1}), "SourceEntityInvalid", 0},
      {1, cmd::MsgStruct(std::shared_ptr<cmd::MsgRecharge>()), "EntityEmpty", 0},
      {1, cmd::Msg(cmd::MsgRecharge{"", 1, 1}), "BusinessTimeMissing", 0},
      {1, cmd::Msg(cmd::MsgRecharge{t, 0, 1}), "RechargeAmountZero", 0},
      {5, cmd::Msg(cmd::DeductionFlowMsg{"s", "", t, t, 1, 1, 1}), "BusinessTimeSpanEmpty", 0},
      {5, cmd::Msg(cmd::DeductionFlowMsg{"s", "", t, "x", 0, 1, 1}), "TrafficUsedZero", 0},
      {4, cmd::Msg(cmd::DeductionBandWidthMsg{"s", "P", 10, 30, t, 3, 1, 1}), "DeductMethodInvalid", 0},
      {6, cmd::Msg(cmd::RepaymentFlowMsg{"s", t, 0, 0}), "RepayAmountZero", 0},
      {7, cmd::Msg(cmd::MsgArrears{t, 0}), "ArrearsAmountZero", 0},
  };
  for (const auto& c : cases) {
    cmd::NewsCmd n{.UserID = 1, .Source = c.source, .MsgStruct = c.msg};
    if (c.kind == 0) {
      EXPECT_EQ(Refusal([&] { n.Valid(); }), c.text);
      continue;
    }
    auto add = n.Valid();
    EXPECT_EQ(add.Content, c.text);
    EXPECT_EQ(add.Type, c.kind);
  }
  // Without a currency setting the amounts stand alone.
  constant::SetCurrency(constant::SystemCurrencyUnset);
  EXPECT_EQ((cmd::NewsCmd{.UserID = 1, .Source = 7, .MsgStruct = cmd::Msg(cmd::MsgArrears{t, 250})}.Valid().Content),
            "您的账户在2024-05-01 10:00:00已欠费，欠费2.50，欠费后用户可能无法正常访问您的域名，请及时充值");
  // The currency setting outlives this test, so it is put back for tests that run later in the
  // same process and expect amounts with the unit.
  constant::SetCurrency(constant::SystemCurrencyCny);
}

TEST(NoticeText, FlowUnits) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // Units step by 1024, and anything below 1024, negatives included, stays in whole bytes. The
  // unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it is divided by
  // 1024 and the result 1023.999 prints as 1024.00KB. INT64_MAX rounds up to 8.00EB in the same
  // way. The int64_t operands keep the shifts from overflowing an int.
  const Case cases[] = {{-5, "-5B"},           {0, "0B"},
                        {1023, "1023B"},       {1024, "1.00KB"},
                        {1536, "1.50KB"},      {1048575, "1024.00KB"},
                        {1048576, "1.00MB"},   {int64_t{3} << 30, "3.00GB"},
                        {int64_t{1} << 40, "1.00TB"}, {int64_t{5} << 50, "5.00PB"},
                        {int64_t{1} << 60, "1.00EB"}, {INT64_MAX, "8.00EB"}};
  for (const auto& c : cases) EXPECT_EQ(cmd::GetFlowCompany(c.bytes), c.text) << c.bytes;
}

class NoticeTest : public ::testing::Test {
 protected:
  // Must stay declared before news, which is built from it; members are initialised in declaration
  // order and destroyed in reverse. Each test gets a fresh fixture and thus its own graph.
  MoneyGraph g{"sqlite"};
  std::unique_ptr<NewsBase> news = g.money->news().NewNewsBase();

  // Adds a balance warning stamped with the fake clock, so its text and the day rule in AddDo see
  // the same time. A clocker of true plays the daily job, false a wallet event.
  entity::News Warn(int64_t user, bool clocker, int64_t balance = 800) {
    return news->AddDo(g.ctx, cmd::NewsCmd{.UserID = user,
                                           .Source = cmd::NewsSourceMsgNewsTypeBalanceWaring,
                                           .MsgStruct = cmd::Msg(cmd::MsgBalanceWaring{
                                               cmd::LocalDateTime(g.clock.NowUnix()), balance, clocker, 2})});
  }
  // Reads the rows directly, oldest first, so index 0 is the user's first warning and back() the
  // newest.
  std::vector<pobj::News> Warnings(int64_t user) {
    return g.data->DB(g.ctx).Find<pobj::News>(data::Where("f_user_id = ? AND f_type = 4", user),
                                              data::Paging{.sort = {"f_sort_at"}, .order = "asc"});
  }
  // The clock advances in milliseconds, so this is exactly 24 hours.
  void NextDay() { g.clock.Advance(86400 * 1000); }
};

TEST_F(NoticeTest, WarningSeriesOverDays) {
  int64_t user = g.Customer("ivan");
  const std::string first_time = cmd::LocalDateTime(g.clock.NowUnix());
  auto first = Warn(user, false);
  EXPECT_EQ(first.SendEmail, 1);
  EXPECT_EQ(Warn(user, true).ID, first.ID);   // the same day adds nothing
  EXPECT_EQ(Warn(user, false).ID, first.ID);
  for (int day = 2; day <= 5; ++day) {
    NextDay();
    auto n = Warn(user, true);
    EXPECT_EQ(n.SendEmail, day);
    EXPECT_NE(n.Content.find(first_time), std::string::npos) << n.Content;  // the series' first time
    auto all = Warnings(user);
    ASSERT_EQ(all.size(), static_cast<size_t>(day));
    // Rows are ordered oldest first, so on day 3 there are three rows and index 1 is the second
    // warning; its position was 2 yesterday and has to be 0 now.
    EXPECT_EQ(all[day - 2].SendEmail, 0);  // the previous one handed its position on
  }
  NextDay();
  EXPECT_EQ(Warn(user, true).SendEmail, 5);   // a series holds five
  EXPECT_EQ(Warn(user, false).SendEmail, 5);  // a wallet event does not continue one
  // The returned positions alone could come from new rows; the count shows that both calls handed
  // back the fifth one.
  EXPECT_EQ(Warnings(user).size(), 5u);

  news->CloseWarn(g.ctx, user, cmd::NewsTypeBalanceWaring);
  // The refused call returns the latest row, whose position CloseWarn has just set to zero.
  EXPECT_EQ(Warn(user, true).SendEmail, 0);   // the job alone opens nothing
  EXPECT_EQ(Warnings(user).size(), 5u);
  auto reopened = Warn(user, false);          // a wallet event does, even on the same day
  EXPECT_EQ(reopened.SendEmail, 1);
  EXPECT_EQ(Warnings(user).size(), 6u);
  // The new series has to carry its own starting time, not the one taken from the first series.
  EXPECT_NE(reopened.Content.find(cmd::LocalDateTime(g.clock.NowUnix())), std::string::npos);
}

TEST_F(NoticeTest, BalanceWarningAfterAChangeAndFromTheDailyJob) {
  auto& wallet = g.money->wallet();
  int64_t user = g.Customer("judy");
  wallet.Update(g.ctx, repo::WalletUpdateCmd{.UserID = user, .BalanceWarn = 1000});
  wallet.BalanceChange(g.ctx, user, 800);
  wallet.newsBalanceWarn(g.ctx, user);
  auto w = Warnings(user);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Content, "您的账户在" + cmd::LocalDateTime(g.clock.NowUnix()) +
                              "已达预警值，当前账户余额8.00元，欠费后用户可能无法正常访问您的域名，请及时充值");

  // The next day's job continues the series.
  NextDay();
  wallet.BalanceWarnJob(g.ctx);
  // The job's effect is polled for rather than read at once, so the test does not depend on the
  // warning being stored when the call returns.
  ASSERT_TRUE(g.Eventually([&] { return Warnings(user).size() == 2; }));
  EXPECT_EQ(Warnings(user)[1].SendEmail, 2);

  // A balance above the threshold closes the series; arrears suppress a warning.
  wallet.BalanceChange(g.ctx, user, 500);
  wallet.newsBalanceWarn(g.ctx, user);
  // 800 plus 500 gives 1300, above the threshold of 1000. No row is added; the newest one loses
  // its position.
  EXPECT_EQ(Warnings(user).back().SendEmail, 0);
  // The balance falls to 300, under the threshold again, and the series is closed, so a wallet
  // event would normally open a new one. The overdue line inserted next is therefore what keeps
  // the count at two.
  wallet.BalanceChange(g.ctx, user, -1000);
  pobj::BillDetailsFlow line;
  line.UserID = user;
  line.OverdueAmount = 300;
  line.Status = 1;
  g.data->DB(g.ctx).Insert(line);
  wallet.newsBalanceWarn(g.ctx, user);
  EXPECT_EQ(Warnings(user).size(), 2u);
}

TEST_F(NoticeTest, ListingMarksRead) {
  int64_t user = g.Customer("kim");
  int64_t other = g.Customer("leo");
  auto arrears = [&](int64_t u, int64_t amount) {
    news->AddDo(g.ctx, cmd::NewsCmd{.UserID = u, .Source = 7,
                                    .MsgStruct = cmd::Msg(cmd::MsgArrears{cmd::LocalDateTime(g.clock.NowUnix()), amount})});
  };
  arrears(user, 100);
  // Gives the second notice a later time, so that newest first has a definite answer.
  g.clock.Advance(1000);
  arrears(user, 200);
  arrears(other, 300);
  biz::NewsUseCase uc(g.money->news());
  // A notice counts as unread while its update time equals its creation time. The limit of 1 looks
  // at the newest notice alone.
  auto unread = [&] {
    auto r = uc.Query(g.ctx, cmd::NewsQueryCmd{.UserID = user, .QueryBase = {.Limit = 1}, .IsMessage = true});
    return !r.list.empty() && r.list[0].UpdatedAt == r.list[0].CreatedAt;
  };
  EXPECT_TRUE(unread());
  // The clock has to move before the listing: a mark made at the moment of creation would leave
  // both times equal and look unread.
  g.clock.Advance(2000);
  auto page = uc.Query(g.ctx, cmd::NewsQueryCmd{.UserID = user});
  ASSERT_EQ(page.total, 2);
  ASSERT_EQ(page.list.size(), 2u);
  EXPECT_NE(page.list[0].Content.find("2.00"), std::string::npos);  // newest first
  EXPECT_EQ(page.list[0].UpdatedAt, page.list[0].CreatedAt);         // values read before the marks
  EXPECT_FALSE(unread());
  // The marks set by the previous listing become visible in this one.
  auto again = uc.Query(g.ctx, cmd::NewsQueryCmd{.UserID = user});
  EXPECT_GT(again.list[0].UpdatedAt, again.list[0].CreatedAt);
  // The other customer's notice stays unread.
  auto theirs = uc.Query(g.ctx, cmd::NewsQueryCmd{.UserID = other, .IsMessage = true});
  EXPECT_EQ(theirs.list[0].UpdatedAt, theirs.list[0].CreatedAt);

  // Sort items with their own direction; anything else is refused.
  auto asc = uc.Query(g.ctx, cmd::NewsQueryCmd{.UserID = user, .QueryBase = {.Sort = "created_at asc,sort_at"}, .IsMessage = true});
  EXPECT_NE(asc.list[0].Content.find("1.00"), std::string::npos);
  EXPECT_EQ(Refusal([&] { uc.Query(g.ctx, {.UserID = user, .QueryBase = {.Sort = "password"}}); }), "非法的排序字段");
  // A desc suffix is refused with the same message as an unknown column, although asc after the
  // same column was accepted above.
  EXPECT_EQ(Refusal([&] { uc.Query(g.ctx, {.UserID = user, .QueryBase = {.Sort = "created_at desc"}}); }), "非法的排序字段");
  // The direction is matched by case: upper case is refused, with a message of its own.
  EXPECT_EQ(Refusal([&] { uc.Query(g.ctx, {.UserID = user, .QueryBase = {.Order = "ASC"}}); }), "非法的排序方式");
}

}  // namespace
}  // namespace qv::aggr
