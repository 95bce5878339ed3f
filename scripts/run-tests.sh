#!/usr/bin/env bash
# Starts the real test services, runs every test, stops the services.
# ctest runs at least 4 tests at once (QV_TEST_JOBS overrides): the outside-in parts mostly wait on
# the service and the servers, so two cores still keep four of them busy.
set -uo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
STATE=${QV_TEST_STATE_DIR:-$ROOT/.test-services}
if ! bash scripts/test-services.sh start; then
  echo "test services failed to start" >&2
  bash scripts/test-services.sh stop || true
  exit 1
fi
# shellcheck disable=SC1091
source "$STATE/env"
export QV_REQUIRE_SERVICES=1
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
rc=0
(cd "$BUILD" && ctest --output-on-failure -j "${QV_TEST_JOBS:-$jobs}") || rc=$?
bash scripts/test-services.sh stop || true
exit $rc
