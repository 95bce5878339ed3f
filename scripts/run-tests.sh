#!/usr/bin/env bash
# Starts the real test services, runs every test, stops the services.
set -uo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
if ! bash scripts/test-services.sh start; then
  echo "test services failed to start" >&2
  bash scripts/test-services.sh stop || true
  exit 1
fi
# shellcheck disable=SC1091
source "$ROOT/.test-services/env"
export QV_REQUIRE_SERVICES=1
rc=0
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)") || rc=$?
bash scripts/test-services.sh stop || true
exit $rc
