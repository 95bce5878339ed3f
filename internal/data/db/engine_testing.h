#pragma once
// Fixture of the database layer's tests on each engine (data::testing::AllEngines()): an engine
// whose test server is not set is skipped, or fails the test under QV_REQUIRE_SERVICES=1; the
// others give the test a throwaway database of their own.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/seed/testing.h"

namespace qv::data::testing {

class TempDatabaseTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A fixture that adds to it calls this first and returns when IsSkipped() or HasFailure().
  void SetUp() override {
    if (auto why = Unavailable(GetParam()); !why.empty()) {
      if (ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    tmp_ = std::make_unique<TempDatabase>(GetParam());
  }

  std::unique_ptr<TempDatabase> tmp_;
};

}  // namespace qv::data::testing
