#!/usr/bin/env bash
# `make run`: runs the service with CONF. When the configured broker (rabbitMQ.url) is on a loopback
# address and nothing answers there, a private RabbitMQ is started first under ./data/rabbitmq on
# that address and port, with the URL's user and virtual host, and stopped after the service ends
# (SIGINT, SIGTERM or SIGHUP to this script stops the service; during the broker's start, they stop
# the broker). A remote broker is left as it is.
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
# In a process group of its own, so that a signal can end the command's whole tree (see step).
ctl() { ( rabbit_env; exec setsid /usr/lib/rabbitmq/bin/rabbitmqctl -n "$NODE" -q "$@" ); }

BROKER=""  # pid of the private broker's launcher, leader of the broker's own process group
CHILD=""   # a step of the start that a signal must not wait for
SVC=""
STOPPING=""

# Runs a step of the start in the background and waits for it, so that a signal ends it at once.
step() {
  [ -z "$STOPPING" ] || return 1
  "$@" &
  CHILD=$!
  wait "$CHILD"
  local rc=$?
  # A signal ends wait early: wait again for the child's own status.
  while kill -0 "$CHILD" 2>/dev/null; do
    wait "$CHILD"
    rc=$?
  done
  CHILD=""
  [ -z "$STOPPING" ] || return 1
  return "$rc"
}

start_broker() {
  [ -x /usr/lib/rabbitmq/bin/rabbitmq-server ] || { log "rabbitmq-server is not installed (make deps)"; return 1; }
  mkdir -p "$DIR"
  echo "[]." >"$DIR/enabled_plugins"
  : >"$DIR/rabbitmq.conf"
  log "starting a private RabbitMQ ($NODE) on $HOST:$PORT under $DIR"
  # Not detached, in a session of its own: its pid is known from the first instant, and a
  # terminal's Ctrl-C reaches this script, which stops it, rather than the broker.
  ( rabbit_env; cd "$DIR" && exec setsid /usr/lib/rabbitmq/bin/rabbitmq-server ) </dev/null >"$DIR/start.log" 2>&1 &
  BROKER=$!
  local i
  for ((i = 0; i < 600; i++)); do
    answers "$HOST" "$PORT" && break
    [ -z "$STOPPING" ] && kill -0 "$BROKER" 2>/dev/null || return 1
    sleep 0.1
  done
  step ctl await_startup --timeout 60 >>"$DIR/start.log" 2>&1 || return 1
  # The URL's user and virtual host (guest on / exists already).
  if [ "$VHOST" != "/" ]; then step ctl add_vhost "$VHOST" >>"$DIR/start.log" 2>&1; fi
  if [ "$USER_NAME" != guest ]; then
    step ctl add_user "$USER_NAME" "$PASSWORD" >>"$DIR/start.log" 2>&1
    step ctl set_user_tags "$USER_NAME" administrator >>"$DIR/start.log" 2>&1
  fi
  step ctl set_permissions -p "$VHOST" "$USER_NAME" ".*" ".*" ".*" >>"$DIR/start.log" 2>&1
  return 0
}

# Stops the broker at any stage of its start: the launcher passes SIGTERM on to the broker and
# waits for it; whatever of the group is left after that (or after 30 s) is killed.
stop_broker() {
  [ -n "$BROKER" ] || return 0
  log "stopping the private RabbitMQ"
  kill -TERM "$BROKER" 2>/dev/null
  sleep 30 &
  local timer=$! ended=""
  # wait returns early when a signal comes in; a launcher not yet reaped still answers kill -0.
  while kill -0 "$BROKER" 2>/dev/null; do
    ended=""
    wait -n -p ended "$BROKER" "$timer" 2>/dev/null
    [ "${ended:-}" = "$timer" ] && kill -KILL -- "-$BROKER" 2>/dev/null
  done
  # A broker its launcher had not yet taken note of (a signal in the launcher's first instants).
  if kill -0 -- "-$BROKER" 2>/dev/null; then
    kill -TERM -- "-$BROKER" 2>/dev/null
    local i
    for ((i = 0; i < 100; i++)); do
      kill -0 -- "-$BROKER" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$BROKER" 2>/dev/null
  fi
  kill "$timer" 2>/dev/null
  wait "$timer" 2>/dev/null
  rm -f "$DIR/rabbit.pid"
  BROKER=""
}

# SIGINT, SIGTERM, SIGHUP: passed on to the service once it runs; before that, they end the start
# (the broker is stopped outside the handler, where waiting for children works).
on_signal() {
  STOPPING=$1
  if [ -n "$SVC" ]; then
    kill -TERM "$SVC" 2>/dev/null
  elif [ -n "$CHILD" ]; then
    kill -TERM -- "-$CHILD" 2>/dev/null
  fi
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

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
      [ -z "$STOPPING" ] && log "the private RabbitMQ did not start (see $DIR/start.log and $DIR/log); running without it"
      stop_broker
    fi
  fi
fi
if [ -n "$STOPPING" ]; then
  trap '' PIPE
  stop_broker
  exit "$STOPPING"
fi

"$BIN" -conf "$CONF" &
SVC=$!
# A signal since the check above found no service to pass it to.
[ -n "$STOPPING" ] && kill -TERM "$SVC" 2>/dev/null
wait "$SVC"
rc=$?
while kill -0 "$SVC" 2>/dev/null; do
  wait "$SVC"
  rc=$?
done
# The terminal may be gone: nothing more it cannot print stops the clean-up.
trap '' PIPE
stop_broker
exit "$rc"
