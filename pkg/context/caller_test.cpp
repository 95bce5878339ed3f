/*
 * Checks how a caller and an origin written to a context are read back, the ownership rule of
 * MayAct, and the order in which an origin is looked for. The resolver is shared by the whole
 * process, so the test that sets it also clears it at its end.
 */
#include "pkg/context/caller.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace qv::caller {
namespace {

// The long row of nines exceeds the 64-bit range and reads as INT64_MAX, while text with a stray
// character, such as "4x", reads as 0.
TEST(Caller, ReadsWhatTheTokenFilterWrites) {
  const struct {
    std::string id;
    int64_t want;
  } cases[] = {{"42", 42}, {"+7", 7}, {"", 0}, {"4x", 0}, {"-", 0}, {"99999999999999999999", INT64_MAX}};
  for (const auto& c : cases) {
    auto ctx = WithCaller(Context::Background(), c.id, kRoleCustomer);
    EXPECT_EQ(UserIDFrom(ctx), c.want) << c.id;
    EXPECT_EQ(UserIDText(ctx), c.id);
  }
  auto none = CallerFrom(Context::Background());
  EXPECT_FALSE(none.SignedIn());
  EXPECT_EQ(none.role, 0);
  // The keys are the ones the filter has always written.
  auto raw = Context::Background().WithValue("userID", std::string("5")).WithValue("qv.role", int32_t{1});
  EXPECT_EQ(CallerFrom(raw).user_id, 5);
  EXPECT_TRUE(CallerFrom(raw).IsAdmin());
}

TEST(Caller, OwnerOrAdministrator) {
  const struct {
    Caller who;
    int64_t owner;
    bool may;
  } cases[] = {
      {{7, kRoleCustomer}, 7, true},  {{7, kRoleCustomer}, 8, false}, {{1, kRoleAdmin}, 8, true},
      {{0, kRoleCustomer}, 0, false}, {{0, 0}, 0, false},
  };
  // Id 0 means nobody, so {0, customer} must not own an object whose owner is 0, although the
  // numbers match.
  for (const auto& c : cases)
    EXPECT_EQ(c.who.MayAct(c.owner), c.may) << c.who.user_id << "/" << c.who.role << " on " << c.owner;
}

TEST(Caller, OriginFromTheContextThenTheResolver) {
  EXPECT_THROW(GetHeaderUserAgent(Context::Background()), PlainError);
  EXPECT_THROW(GetUserIP(Context::Background()), PlainError);

  auto ctx = WithOrigin(Context::Background(),
                        std::make_shared<FixedOrigin>(HeaderUserAgent{.IP = "203.0.113.7", .Browser = "Firefox"}));
  EXPECT_EQ(GetUserIP(ctx), "203.0.113.7");
  EXPECT_EQ(GetHeaderUserAgent(ctx).Browser, "Firefox");

  SetOriginResolver([](const Context& c) -> std::shared_ptr<const Origin> {
    // Answers just for contexts marked with "transport", so the same resolver also covers the null
    // result, which must throw.
    if (!c.Value<int>("transport")) return nullptr;
    return std::make_shared<FixedOrigin>(HeaderUserAgent{.IP = "198.51.100.1"});
  });
  EXPECT_EQ(GetUserIP(Context::Background().WithValue("transport", 1)), "198.51.100.1");
  EXPECT_EQ(GetUserIP(ctx), "203.0.113.7") << "an origin in the context wins";
  EXPECT_THROW(GetUserIP(Context::Background()), PlainError);
  SetOriginResolver(nullptr);
}

}  // namespace
}  // namespace qv::caller
