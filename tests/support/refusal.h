#pragma once
// The refusal thrown by a call, for tests that call the library directly (any module's tests may
// include "tests/support/refusal.h"; it needs nothing beyond the error type and GoogleTest).
//
//   EXPECT_TRUE(support::Refuses([&] { uc.Delete(ctx, id); }, constant::ErrorUserGroupDefault));
//   EXPECT_EQ(support::RefusalName([&] { uc.Delete(ctx, id); }), "ErrorUserGroupDefault");
//   EXPECT_EQ(support::RefusalText([&] { Parse(" "); }), "缺少参数");
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "internal/constant/errors.h"
#include "internal/constant/texts/errors.h"

namespace qv::support {

// The Error `call` threw; nullopt when it returned. Other exceptions pass through.
template <class F>
std::optional<Error> RefusalOf(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

// The message of the Error `call` threw; "" when it returned.
template <class F>
std::string RefusalText(F&& call) {
  auto e = RefusalOf(std::forward<F>(call));
  return e ? e->message() : std::string();
}

// The error-table name of the value `call` threw; the message of an Error that is no table value;
// "" when it returned.
template <class F>
std::string RefusalName(F&& call) {
  auto e = RefusalOf(std::forward<F>(call));
  if (!e) return {};
  for (const auto& row : constant::ErrorTable())
    if (*row.value == *e) return std::string(row.name);
  return e->message();
}

// `call` threw exactly `want` (the table value, or an Error equal to it).
template <class F>
::testing::AssertionResult Refuses(F&& call, const Error& want) {
  auto got = RefusalOf(std::forward<F>(call));
  if (!got) return ::testing::AssertionFailure() << "returned; expected the refusal \"" << want.message() << "\"";
  if (*got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "refused with " << got->code() << " \"" << got->message() << "\"; expected "
                                       << want.code() << " \"" << want.message() << "\"";
}

}  // namespace qv::support
