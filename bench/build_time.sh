#!/usr/bin/env bash
# Clean-build time of the tree: every target configured and built into a new temporary directory
# without the compiler cache, with as many jobs as the machine has cores (JOBS overrides), with the
# debug information `make test` builds with (DEBUG_INFO=full for the full -g of `make build`).
# Prints the wall time, the CPU time of the compilers and the slowest translation units.
#
#   bench/build_time.sh [SOURCE_DIR]
set -euo pipefail

ROOT=$(cd "${1:-$(dirname "$0")/..}" && pwd)
JOBS=${JOBS:-$(nproc)}
DEBUG_INFO=${DEBUG_INFO:-lines}
DIR=$(mktemp -d /tmp/qv-clean-build.XXXXXX)
trap 'rm -rf "$DIR"' EXIT

cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_CCACHE=OFF -DQV_DEBUG_INFO="$DEBUG_INFO" > "$DIR.configure.log" 2>&1 ||
  { cat "$DIR.configure.log" >&2; rm -f "$DIR.configure.log"; exit 1; }
rm -f "$DIR.configure.log"

start=$(date +%s.%N)
if ! CCACHE_DISABLE=1 cmake --build "$DIR" -j "$JOBS" > "$DIR/build.out" 2>&1; then
  tail -40 "$DIR/build.out" >&2
  exit 1
fi
end=$(date +%s.%N)

# .ninja_log: start and end (ms) of every output; objects are the compiler runs.
awk -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v jobs="$JOBS" -v cores="$(nproc)" -v dbg="$DEBUG_INFO" '
  !/^#/ && $4 ~ /\.o$/ { t = ($2 - $1) / 1000; cpu += t; n++; print t, $4 > "/dev/stderr" }
  END {
    printf "build: clean build of every target: %.0f s wall with -j%d on %d cores, debug information %s (%d compiler runs, %.0f s summed)\n",
           wall, jobs, cores, dbg, n, cpu
  }' "$DIR/.ninja_log" 2> "$DIR/units"
echo "build: slowest translation units (s):"
sort -rn "$DIR/units" | head -8 | sed 's|CMakeFiles/[^/]*\.dir/||; s|\.o$||' | awk '{ printf "  %6.1f  %s\n", $1, $2 }'
