#!/usr/bin/env bash
# Installs the Debian packages the build, the service and the tests need (idempotent).
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-system1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libsoci-dev libsqlite3-dev libpq-dev libmariadb-dev
  librabbitmq-dev libcurl4-openssl-dev libssl-dev libsodium-dev libyaml-cpp-dev
  libpsl-dev libidn2-dev publicsuffix libpcre2-dev libre2-dev libc-ares-dev uap-core libfmt-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  sqlite3 openssl ca-certificates iproute2 procps
  rabbitmq-server
)
TEST_PKGS=(postgresql mariadb-server python3-aiosmtpd wrk hyperfine nginx-light curl pebble unbound)

want=("${PKGS[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${TEST_PKGS[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
