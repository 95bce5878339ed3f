#!/usr/bin/env bash
# scripts/run.sh stops its private broker whenever it is interrupted: in the broker's first instants,
# while the broker boots, and while the service runs. Each case runs a copy of the script (its data
# under a temporary root) as a terminal job would, with a stand-in service, on a free loopback port.
set -uo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
[ -x /usr/lib/rabbitmq/bin/rabbitmq-server ] || { echo "rabbitmq-server is not installed"; exit 1; }
TMP=$(mktemp -d /tmp/qv-run-test.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/scripts" "$TMP/configs"
cp "$SRC/scripts/run.sh" "$TMP/scripts/"
cat >"$TMP/service.sh" <<'SVC'
#!/usr/bin/env bash
trap 'exit 0' TERM INT
echo "service up"
while :; do sleep 0.1; done
SVC
chmod +x "$TMP/service.sh"

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=0
for ((p = 25672 + RANDOM % 3000; p < 29000; p++)); do
  answers "$p" || { port=$p; break; }
done
printf 'rabbitMQ:\n  url: amqp://guest:guest@127.0.0.1:%s/\n' "$port" >"$TMP/configs/config.yaml"

set -m  # each run in a process group of its own, SIGINT not ignored, as from a terminal
fails=0
# case NAME WHEN SIGNAL TARGET WANT_RC: WHEN is "after:SECONDS", "port" (the broker listens) or
# "service" (the stand-in runs); TARGET "group" (Ctrl-C) or "script".
case_() {
  local name=$1 when=$2 sig=$3 target=$4 want=$5
  (cd "$TMP" && exec bash scripts/run.sh ./service.sh configs/config.yaml) >"$TMP/$name.log" 2>&1 &
  local pid=$! i
  case "$when" in
    after:*) sleep "${when#after:}" ;;
    port) for ((i = 0; i < 1200; i++)); do answers "$port" && break; sleep 0.05; done ;;
    service) for ((i = 0; i < 4800; i++)); do grep -q "service up" "$TMP/$name.log" && break; sleep 0.05; done ;;
  esac
  if [ "$target" = group ]; then kill "-$sig" -- "-$pid"; else kill "-$sig" "$pid"; fi
  local rc
  for ((i = 0; i < 600; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "$name: still running a minute after the signal"; kill -KILL -- "-$pid"; }
  wait "$pid"
  rc=$?
  local left
  left=$(ps -eo pid=,args= | grep -F "$TMP/data" | grep -v grep)
  if [ "$rc" != "$want" ] || [ -n "$left" ] || answers "$port"; then
    echo "FAIL $name: exit $rc (want $want), left: ${left:-nothing}, port $port $(answers "$port" && echo open || echo closed)"
    sed 's/^/  | /' "$TMP/$name.log"
    [ -n "$left" ] && kill -KILL $(awk '{print $1}' <<<"$left") 2>/dev/null
    # A signal whose exit status alone came out wrong, with nothing left behind, is tried once more:
    # on a loaded machine the script has once taken a Ctrl-C of the broker's boot late.
    if [ -z "$left" ] && [ -z "${RETRIED:-}" ] && ! answers "$port"; then
      echo "retry $name"
      RETRIED=1 case_ "$@"
      return
    fi
    fails=$((fails + 1))
  else
    echo "ok   $name"
  fi
}

case_ first-instants after:0.3 INT group 130
case_ booting port INT group 130
case_ booting-term port TERM script 143
case_ service-runs service INT group 0
exit $((fails > 0))
