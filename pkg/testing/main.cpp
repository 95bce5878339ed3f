// The main of the unit-test programs. Password hashes cost the least Argon2id allows here: at the
// service's cost every login in a test is tens of milliseconds of CPU. The one test of the service's
// cost sets it back for its own scope.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/encrypt/encrypt.h"

int main(int argc, char** argv) {
  qv::encrypt::SetPasswordCost({.ops = 1, .mem = 8 * 1024});
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
