#!/usr/bin/env bash
# start|stop throwaway PostgreSQL, MariaDB, RabbitMQ and SMTP servers on loopback for the tests.
# Writes .test-services/env with the addresses the tests read.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STATE="$ROOT/.test-services"
RUN=${QV_TEST_RUN_DIR:-/tmp/qv-test-services}
PG_PORT=${QV_PG_PORT:-15432}
MY_PORT=${QV_MY_PORT:-13306}
MQ_PORT=${QV_MQ_PORT:-5682}
SMTP_PORT=${QV_SMTP_PORT:-12525}
PGBIN=/usr/lib/postgresql/15/bin
# Another run on this machine sets its own QV_TEST_RUN_DIR, ports and state directory
# (QV_TEST_STATE_DIR, where the env file is written).
STATE=${QV_TEST_STATE_DIR:-$STATE}
# Ports stay below the kernel's ephemeral range (32768+), so that a client socket of a running test
# can never take a port a server is about to bind again (the broker restart test). RabbitMQ's
# distribution port is its AMQP port + 20000.

log() { echo "[test-services] $*" >&2; }

wait_port() {  # host port seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The broker's node name follows its port: nodes of two runs share the machine's epmd, and `stop`
# must reach its own node. A broker that was started records its name (older runs used qvtest).
rabbit_node() {
  if [ -f "$RUN/rabbit/nodename" ]; then
    cat "$RUN/rabbit/nodename"
  elif [ -d "$RUN/rabbit/mnesia/qvtest@localhost" ]; then
    echo qvtest@localhost
  else
    echo "qvtest$MQ_PORT@localhost"
  fi
}

rabbit_env() {
  export RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 RABBITMQ_NODE_PORT=$MQ_PORT ERL_EPMD_ADDRESS=127.0.0.1
  RABBITMQ_NODENAME=$(rabbit_node)
  export RABBITMQ_NODENAME
  export RABBITMQ_MNESIA_BASE=$RUN/rabbit/mnesia RABBITMQ_LOG_BASE=$RUN/rabbit/log RABBITMQ_PID_FILE=$RUN/rabbit/rabbit.pid
  export RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
  export RABBITMQ_ENABLED_PLUGINS_FILE=$RUN/rabbit/enabled_plugins
  export RABBITMQ_CONFIG_FILE=$RUN/rabbit/rabbitmq
  export HOME=$RUN/rabbit
}

start_rabbit() {
  mkdir -p "$RUN/rabbit"
  rabbit_node >"$RUN/rabbit/nodename.new" && mv "$RUN/rabbit/nodename.new" "$RUN/rabbit/nodename"
  echo "[]." > "$RUN/rabbit/enabled_plugins"
  echo "loopback_users = none" > "$RUN/rabbit/rabbitmq.conf"
  [ -f /var/lib/rabbitmq/.erlang.cookie ] && cp /var/lib/rabbitmq/.erlang.cookie "$RUN/rabbit/.erlang.cookie"
  chown -R rabbitmq:rabbitmq "$RUN/rabbit"
  ( rabbit_env; cd "$RUN/rabbit" && runuser -u rabbitmq -- /usr/lib/rabbitmq/bin/rabbitmq-server -detached ) >"$RUN/rabbit-start.log" 2>&1
}

await_rabbit() {
  wait_port 127.0.0.1 "$MQ_PORT" 60 || { log "rabbitmq did not open its port"; return 1; }
  ( rabbit_env; runuser -u rabbitmq -- /usr/lib/rabbitmq/bin/rabbitmqctl -n "$RABBITMQ_NODENAME" -q await_startup --timeout 60 ) >>"$RUN/rabbit-start.log" 2>&1
}

start_pg() {
  mkdir -p "$RUN/pg"
  chown postgres:postgres "$RUN/pg"
  runuser -u postgres -- "$PGBIN/initdb" -D "$RUN/pg/data" -U postgres --auth=trust -E UTF8 --no-sync >"$RUN/pg-init.log" 2>&1 || return 1
  runuser -u postgres -- "$PGBIN/pg_ctl" -D "$RUN/pg/data" -l "$RUN/pg/log" -w -t 30 start \
    -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $RUN/pg -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" >>"$RUN/pg-init.log" 2>&1 || return 1
  "$PGBIN/../bin/psql" -h 127.0.0.1 -p "$PG_PORT" -U postgres -qc "CREATE DATABASE quorvel" >>"$RUN/pg-init.log" 2>&1 \
    || psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -qc "CREATE DATABASE quorvel" >>"$RUN/pg-init.log" 2>&1
}

start_mysql() {
  mkdir -p "$RUN/my"
  chown mysql:mysql "$RUN/my"
  mariadb-install-db --no-defaults --user=mysql --datadir="$RUN/my/data" --auth-root-authentication-method=socket --skip-test-db >"$RUN/my-init.log" 2>&1 || return 1
  mariadbd --no-defaults --user=mysql --datadir="$RUN/my/data" --socket="$RUN/my/sock" --pid-file="$RUN/my/pid" \
    --port="$MY_PORT" --bind-address=127.0.0.1 --innodb-flush-log-at-trx-commit=0 --max-connections=400 --log-error="$RUN/my/log" &
  local i
  for ((i = 0; i < 300; i++)); do
    mariadb-admin --socket="$RUN/my/sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb --socket="$RUN/my/sock" -uroot -e "CREATE DATABASE quorvel CHARACTER SET utf8mb4; CREATE USER 'app'@'127.0.0.1' IDENTIFIED BY 'app'; GRANT ALL ON *.* TO 'app'@'127.0.0.1'; FLUSH PRIVILEGES;" >>"$RUN/my-init.log" 2>&1
}

start_smtp() {
  [ -f "$ROOT/scripts/smtp-server.py" ] || return 0
  mkdir -p "$RUN/smtp/mail"
  /usr/bin/python3 "$ROOT/scripts/smtp-server.py" --port "$SMTP_PORT" --dir "$RUN/smtp" >"$RUN/smtp/log" 2>&1 &
  echo $! > "$RUN/smtp/pid"
  wait_port 127.0.0.1 "$SMTP_PORT" 20
}

# ACME: pebble (External Account Binding required, 20% of nonces rejected so that clients must
# retry badNonce) answering DNS-01 through pebble-challtestsrv, whose records the tests set.
PEBBLE_PORT=${QV_PEBBLE_PORT:-14000}
PEBBLE_MGMT_PORT=${QV_PEBBLE_MGMT_PORT:-15000}
CHALL_DNS_PORT=${QV_CHALL_DNS_PORT:-18053}
CHALL_MGMT_PORT=${QV_CHALL_MGMT_PORT:-18055}

start_pebble() {
  command -v pebble >/dev/null && command -v pebble-challtestsrv >/dev/null || { log "pebble is not installed"; return 1; }
  local d="$RUN/pebble"
  mkdir -p "$d"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$d/key.pem" -out "$d/cert.pem" >"$d/openssl.log" 2>&1 || return 1
  openssl rand 32 | base64 | tr '+/' '-_' | tr -d '=\n' >"$d/eab_hmac"
  cat >"$d/pebble.json" <<JSON
{"pebble": {"listenAddress": "127.0.0.1:$PEBBLE_PORT", "managementListenAddress": "127.0.0.1:$PEBBLE_MGMT_PORT",
 "certificate": "$d/cert.pem", "privateKey": "$d/key.pem", "httpPort": 5002, "tlsPort": 5001, "ocspResponderURL": "",
 "externalAccountBindingRequired": true, "externalAccountMACKeys": {"kid-1": "$(cat "$d/eab_hmac")"}}}
JSON
  pebble-challtestsrv -defaultIPv4 127.0.0.1 -defaultIPv6 "" -dns01 "127.0.0.1:$CHALL_DNS_PORT" -http01 "" -https01 "" \
    -tlsalpn01 "" -management "127.0.0.1:$CHALL_MGMT_PORT" >"$d/challtestsrv.log" 2>&1 &
  echo $! >"$d/challtestsrv.pid"
  PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=20 pebble -config "$d/pebble.json" -dnsserver "127.0.0.1:$CHALL_DNS_PORT" \
    -strict=false >"$d/pebble.log" 2>&1 &
  echo $! >"$d/pebble.pid"
  wait_port 127.0.0.1 "$CHALL_MGMT_PORT" 20 && wait_port 127.0.0.1 "$PEBBLE_PORT" 20 && wait_port 127.0.0.1 "$PEBBLE_MGMT_PORT" 20
}

pebble_env() {
  local d="$RUN/pebble"
  echo "export QV_TEST_PEBBLE_DIR=https://127.0.0.1:$PEBBLE_PORT/dir QV_TEST_PEBBLE_MGMT=https://127.0.0.1:$PEBBLE_MGMT_PORT"
  echo "export QV_TEST_PEBBLE_CA=$d/cert.pem QV_TEST_PEBBLE_TLS_KEY=$d/key.pem"
  echo "export QV_TEST_PEBBLE_EAB_KID=kid-1 QV_TEST_PEBBLE_EAB_HMAC=$(cat "$d/eab_hmac")"
  echo "export QV_TEST_CHALLTESTSRV=http://127.0.0.1:$CHALL_MGMT_PORT QV_TEST_CHALL_DNS=127.0.0.1:$CHALL_DNS_PORT"
}

stop_pebble() {
  local f
  for f in "$RUN/pebble/pebble.pid" "$RUN/pebble/challtestsrv.pid"; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
  done
}

# DNS for the name-server check: unbound on loopback serving the static zone "test.", whose
# records the tests set through unbound-control.
UNBOUND_PORT=${QV_UNBOUND_PORT:-15353}

start_unbound() {
  command -v unbound >/dev/null || { log "unbound is not installed"; return 1; }
  local d="$RUN/unbound" i
  mkdir -p "$d"
  cat >"$d/unbound.conf" <<CONF
server:
  interface: 127.0.0.1
  port: $UNBOUND_PORT
  do-daemonize: no
  username: ""
  chroot: ""
  directory: "$d"
  pidfile: ""
  use-syslog: no
  logfile: ""
  do-ip6: no
  module-config: "iterator"
  access-control: 127.0.0.0/8 allow
  local-zone: "test." static
remote-control:
  control-enable: yes
  control-interface: $d/ctl
  control-use-cert: no
CONF
  unbound -d -c "$d/unbound.conf" >"$d/log" 2>&1 &
  echo $! >"$d/pid"
  for ((i = 0; i < 50; i++)); do
    unbound-control -c "$d/unbound.conf" status >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

unbound_env() {
  echo "export QV_TEST_UNBOUND=127.0.0.1:$UNBOUND_PORT QV_TEST_UNBOUND_CONTROL=\"unbound-control -c $RUN/unbound/unbound.conf\""
}

stop_unbound() {
  [ -f "$RUN/unbound/pid" ] && kill "$(cat "$RUN/unbound/pid")" 2>/dev/null
}

start() {
  stop_all >/dev/null 2>&1
  rm -rf "$RUN" "$STATE"
  mkdir -p "$RUN" "$STATE"
  chmod 755 "$RUN"
  start_rabbit || { log "rabbitmq failed: $(tail -5 "$RUN/rabbit-start.log")"; return 1; }
  start_pg || { log "postgresql failed: $(tail -5 "$RUN/pg-init.log")"; return 1; }
  start_mysql || { log "mariadb failed: $(tail -5 "$RUN/my-init.log" "$RUN/my/log" 2>/dev/null)"; return 1; }
  start_smtp || { log "smtp failed: $(tail -5 "$RUN/smtp/log")"; return 1; }
  await_rabbit || { log "rabbitmq failed: $(tail -20 "$RUN/rabbit-start.log")"; return 1; }
  start_pebble || { log "pebble failed: $(tail -5 "$RUN/pebble/pebble.log" "$RUN/pebble/challtestsrv.log" 2>/dev/null)"; return 1; }
  start_unbound || { log "unbound failed: $(tail -5 "$RUN/unbound/log" 2>/dev/null)"; return 1; }
  cat >"$STATE/env" <<ENV
export QV_TEST_PG="host=127.0.0.1 port=$PG_PORT user=postgres dbname=quorvel"
export QV_TEST_PG_HOST=127.0.0.1 QV_TEST_PG_PORT=$PG_PORT QV_TEST_PG_USER=postgres QV_TEST_PG_DB=quorvel
export QV_TEST_MYSQL_HOST=127.0.0.1 QV_TEST_MYSQL_PORT=$MY_PORT QV_TEST_MYSQL_USER=app QV_TEST_MYSQL_PASSWORD=app QV_TEST_MYSQL_DB=quorvel
export QV_TEST_AMQP_HOST=127.0.0.1 QV_TEST_AMQP_PORT=$MQ_PORT
export QV_TEST_RABBITMQCTL="env HOME=$RUN/rabbit runuser -u rabbitmq -- /usr/lib/rabbitmq/bin/rabbitmqctl -n $(rabbit_node)"
export QV_TEST_RABBIT_START="env QV_TEST_RUN_DIR=$RUN QV_MQ_PORT=$MQ_PORT bash $ROOT/scripts/test-services.sh rabbit-start"
export QV_TEST_RABBIT_STOP="env QV_TEST_RUN_DIR=$RUN QV_MQ_PORT=$MQ_PORT bash $ROOT/scripts/test-services.sh rabbit-stop"
export QV_TEST_SMTP_PORT=$SMTP_PORT QV_TEST_SMTP_DIR=$RUN/smtp
ENV
  pebble_env >>"$STATE/env"
  unbound_env >>"$STATE/env"
  log "all services up"
}

stop_all() {
  stop_pebble
  stop_unbound
  if [ -f "$RUN/smtp/pid" ]; then kill "$(cat "$RUN/smtp/pid")" 2>/dev/null; fi
  if [ -S "$RUN/my/sock" ]; then mariadb-admin --socket="$RUN/my/sock" -uroot shutdown 2>/dev/null; fi
  if [ -d "$RUN/pg/data" ]; then runuser -u postgres -- "$PGBIN/pg_ctl" -D "$RUN/pg/data" -m fast -w stop 2>/dev/null; fi
  if [ -f "$RUN/rabbit/rabbit.pid" ]; then
    ( rabbit_env; runuser -u rabbitmq -- /usr/lib/rabbitmq/bin/rabbitmqctl -n "$RABBITMQ_NODENAME" -q stop "$RUN/rabbit/rabbit.pid" ) 2>/dev/null
  fi
  # Other Erlang nodes on this machine still need their epmd.
  pgrep -x beam.smp >/dev/null || epmd -kill >/dev/null 2>&1 || true
  wait 2>/dev/null
}

case "${1:-}" in
  start) start ;;
  rabbit-start) start_rabbit && await_rabbit ;;
  rabbit-stop) ( rabbit_env; runuser -u rabbitmq -- /usr/lib/rabbitmq/bin/rabbitmqctl -n "$RABBITMQ_NODENAME" -q stop "$RUN/rabbit/rabbit.pid" ) ;;
  stop) stop_all; rm -rf "$STATE"; log "stopped" ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
