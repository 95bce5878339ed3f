/*
 * Checks that values survive a passed deadline and a detach, that a child can tighten a deadline
 * but not loosen it, and that a cancel reaches children.
 */
#include "pkg/context/context.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace qv {
namespace {

TEST(Context, ValuesDeadlineAndDetach) {
  auto root = Context::Background().WithValue("tx", 7).WithValue("userID", std::string("42"));
  auto ctx = root.WithTimeout(std::chrono::milliseconds(0));
  EXPECT_TRUE(ctx.Done());
  EXPECT_THROW(ctx.ThrowIfDone(), PlainError);
  ASSERT_NE(ctx.Value<std::string>("userID"), nullptr);
  EXPECT_EQ(*ctx.Value<std::string>("userID"), "42");

  auto bg = ctx.Detached({"tx"});
  EXPECT_FALSE(bg.Done());
  EXPECT_EQ(bg.Value<int>("tx"), nullptr);
  EXPECT_NE(bg.Value<std::string>("userID"), nullptr);

  auto later = Context::Background().WithTimeout(std::chrono::hours(1));
  auto tighter = later.WithTimeout(std::chrono::milliseconds(0));
  EXPECT_TRUE(tighter.Done());
  // The parent's hour wins over the 5 h asked for, so at most 3,600,000 ms remain.
  EXPECT_FALSE(later.WithTimeout(std::chrono::hours(5)).Remaining()->count() > 3600 * 1000);

  auto c = Context::Background().WithCancel();
  auto child = c.WithValue("k", 1);
  EXPECT_FALSE(child.Done());
  // child has no flag of its own; Done finds the one in c by walking up.
  c.Cancel();
  EXPECT_TRUE(child.Done());
}

}  // namespace
}  // namespace qv
