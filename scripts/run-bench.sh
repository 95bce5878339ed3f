#!/usr/bin/env bash
# Runs every benchmark against the real local servers and prints figures as ratios; then the
# start-up time of the service (bench/startup_bench.cpp) and the clean-build time of the tree
# (bench/build_time.sh; QV_BENCH_BUILD=0 leaves it out).
set -uo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/test-services.sh start || { echo "test services failed to start" >&2; exit 1; }
# shellcheck disable=SC1091
source "$ROOT/.test-services/env"
trap 'bash scripts/test-services.sh stop' EXIT
for b in "$BUILD"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || echo "($(basename "$b") failed)"
done
if [ -f scripts/bench-http.sh ]; then
  echo "== http"
  bash scripts/bench-http.sh "$BUILD/srv-quorvel" || echo "(http benchmark failed)"
fi
if [ "${QV_BENCH_BUILD:-1}" != 0 ]; then
  echo "== build"
  bash bench/build_time.sh "$ROOT" || echo "(build benchmark failed)"
fi
