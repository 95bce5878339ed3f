#!/usr/bin/env bash
# `make run`: runs the service with CONF. When the configured broker (rabbitMQ.url) is on a loopback
# address and nothing answers there, a private RabbitMQ is started first under ./data/rabbitmq on
# that address and port, with the URL's user and virtual host, and stopped after the service ends
# (SIGINT, SIGTERM or SIGHUP to this script stops the service). A remote broker is left as it is.
#
#   scripts/run.sh BINARY CONF
set -uo pipefail
BIN=$1
CONF=$2
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR="$ROOT/data/rabbitmq"

log() { echo "[run] $*" >&2; }

# rabbitMQ.url of a YAML file (a configuration directory or another format: none, nothing started).
broker_url() {
  [ -f "$1" ] || return 0
  case "$1" in *.yaml) ;; *) return 0 ;; esac
  awk '/^[^ #]/ { in_mq = ($0 ~ /^rabbitMQ:/) } in_mq && /^  url:/ { sub(/^  url:[ ]*/, ""); gsub(/["'"'"']/, ""); print; exit }' "$1"
}

answers() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

NODE=""
rabbit_env() {
  export RABBITMQ_NODENAME=$NODE RABBITMQ_NODE_IP_ADDRESS=$HOST RABBITMQ_NODE_PORT=$PORT ERL_EPMD_ADDRESS=127.0.0.1
  export RABBITMQ_MNESIA_BASE=$DIR/mnesia RABBITMQ_LOG_BASE=$DIR/log RABBITMQ_PID_FILE=$DIR/rabbit.pid
  export RABBITMQ_ENABLED_PLUGINS_FILE=$DIR/enabled_plugins RABBITMQ_CONFIG_FILE=$DIR/rabbitmq HOME=$DIR
}
ctl() { ( rabbit_env; /usr/lib/rabbitmq/bin/rabbitmqctl -n "$NODE" -q "$@" ); }

start_broker() {
  [ -x /usr/lib/rabbitmq/bin/rabbitmq-server ] || { log "rabbitmq-server is not installed (make deps)"; return 1; }
  mkdir -p "$DIR"
  echo "[]." >"$DIR/enabled_plugins"
  : >"$DIR/rabbitmq.conf"
  log "starting a private RabbitMQ ($NODE) on $HOST:$PORT under $DIR"
  ( rabbit_env; cd "$DIR" && /usr/lib/rabbitmq/bin/rabbitmq-server -detached ) >"$DIR/start.log" 2>&1 || return 1
  local i
  for ((i = 0; i < 600; i++)); do
    answers "$HOST" "$PORT" && break
    sleep 0.1
  done
  ctl await_startup --timeout 60 >>"$DIR/start.log" 2>&1 || return 1
  # The URL's user and virtual host (guest on / exists already).
  if [ "$VHOST" != "/" ]; then ctl add_vhost "$VHOST" >>"$DIR/start.log" 2>&1; fi
  if [ "$USER_NAME" != guest ]; then
    ctl add_user "$USER_NAME" "$PASSWORD" >>"$DIR/start.log" 2>&1
    ctl set_user_tags "$USER_NAME" administrator >>"$DIR/start.log" 2>&1
  fi
  ctl set_permissions -p "$VHOST" "$USER_NAME" ".*" ".*" ".*" >>"$DIR/start.log" 2>&1
  return 0
}

stop_broker() {
  [ -f "$DIR/rabbit.pid" ] || return 0
  log "stopping the private RabbitMQ"
  ctl stop "$DIR/rabbit.pid" >>"$DIR/start.log" 2>&1
  rm -f "$DIR/rabbit.pid"
}

URL=$(broker_url "$CONF")
if [[ "$URL" =~ ^amqps?://(([^:@/]*)(:([^@/]*))?@)?(\[[^]]*\]|[^:/?]+)(:([0-9]+))?(/([^?]*))? ]]; then
  USER_NAME=${BASH_REMATCH[2]:-guest}
  PASSWORD=${BASH_REMATCH[4]:-guest}
  HOST=${BASH_REMATCH[5]}
  PORT=${BASH_REMATCH[7]:-5672}
  VHOST=${BASH_REMATCH[9]:-/}
  [ -z "$VHOST" ] && VHOST=/
  VHOST=$(printf '%b' "${VHOST//%/\\x}")
  HOST=${HOST#[}
  HOST=${HOST%]}
  case "$HOST" in
    localhost) HOST=127.0.0.1 ;;
  esac
  if [[ "$HOST" =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ || "$HOST" == ::1 ]] && ! answers "$HOST" "$PORT"; then
    NODE="quorvel-run-$PORT@localhost"
    if ! start_broker; then
      log "the private RabbitMQ did not start (see $DIR/start.log and $DIR/log); running without it"
      stop_broker
    fi
  fi
fi

"$BIN" -conf "$CONF" &
svc=$!
trap 'kill -TERM "$svc" 2>/dev/null' INT TERM HUP
rc=0
while kill -0 "$svc" 2>/dev/null; do
  wait "$svc"
  rc=$?
done
# The terminal may be gone: nothing more it cannot print stops the clean-up.
trap '' PIPE
stop_broker
exit "$rc"
