#!/usr/bin/env bash
# Runs every benchmark against the real local servers and prints figures as ratios; then the
# start-up time of the service (bench/startup_bench.cpp) and the clean-build time of the tree
# (bench/build_time.sh; QV_BENCH_BUILD=0 leaves it out). The machine's load is printed before each
# benchmark: figures taken on a busy machine say so.
set -uo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
STATE=${QV_TEST_STATE_DIR:-$ROOT/.test-services}
bash scripts/test-services.sh start || { echo "test services failed to start" >&2; exit 1; }
# shellcheck disable=SC1091
source "$STATE/env"
trap 'bash scripts/test-services.sh stop' EXIT
load() { echo "   (load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"; }
echo "Ratios are speeds relative to the reference (a minimal program doing the same work, or nginx):"
echo "higher is better, 1.00 = as fast as the reference; each side's figure is a median of alternating rounds."
for b in "$BUILD"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  load
  "$b" || echo "($(basename "$b") failed)"
done
if [ -f scripts/bench-http.sh ]; then
  echo "== http"
  load
  bash scripts/bench-http.sh "$BUILD/srv-quorvel" || echo "(http benchmark failed)"
fi
if [ "${QV_BENCH_BUILD:-1}" != 0 ]; then
  echo "== build"
  load
  bash bench/build_time.sh "$ROOT" || echo "(build benchmark failed)"
fi
