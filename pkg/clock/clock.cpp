/*
 * Reads the system clock as Unix milliseconds through one shared, stateless instance, created on
 * first use and kept until the process exits.
 */
#include "pkg/clock/clock.h"

namespace qv {

namespace {
class WallClock : public Clock {
 public:
  int64_t NowUnixMilli() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

const Clock& SystemClock() {
  static const WallClock clock;
  return clock;
}

}  // namespace qv
