#!/usr/bin/env bash
# scripts/server.sh start|stop|status|with COMMAND [ARGS...]: the local
# database server that the desktop tool tests against on this machine.
#
#   start   starts wyvserverhost on 127.0.0.1, port 12600, with its data in
#           build/server/data (made on first use with the built-in users and
#           the database "Notewell 5"), unless something listens on that port
#           already. The server's output goes to build/server/server.log,
#           whose path is printed. Exit status: 0 started, 2 a server was
#           listening already (it is used and left alone), 1 the server could
#           not be started (its error is printed).
#   stop    stops the server that start started (SIGTERM; SIGKILL after 30 s)
#           and nothing else.
#   status  exit status 0 when the server that start started is running.
#   with    start, then runs COMMAND and stops the server it started when
#           COMMAND ends or the script is interrupted (Ctrl+C, SIGTERM,
#           SIGHUP). COMMAND runs also when the server could not be started;
#           its exit status is the script's.
#
# Environment (tests use it to keep clear of a user's server):
#   WYV_SERVER_HOST  the program (build/release/app/wyvserverhost)
#   WYV_SERVER_DIR   the folder of the data, the log and the process id file
#                    (build/server)
#   WYV_SERVER_PORT  the port (12600)
#   WYV_SERVER_WAIT  seconds to wait for the server's "listening on" (60)
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
HOST="${WYV_SERVER_HOST:-$ROOT/build/release/app/wyvserverhost}"
DIR="${WYV_SERVER_DIR:-$ROOT/build/server}"
PORT="${WYV_SERVER_PORT:-12600}"
WAIT="${WYV_SERVER_WAIT:-60}"
ADDRESS=127.0.0.1
DATA="$DIR/data"
LOG="$DIR/server.log"
PIDFILE="$DIR/server.pid"

# True when a socket listens on PORT at 127.0.0.1 or at every address.
listening() {
  if [ -r /proc/net/tcp ]; then
    # Addresses as the kernel prints them: 127.0.0.1, 0.0.0.0, ::, ::1 and
    # ::ffff:127.0.0.1; state 0A is LISTEN.
    local tables=(/proc/net/tcp)
    [ -r /proc/net/tcp6 ] && tables+=(/proc/net/tcp6)
    awk -v port="$(printf '%04X' "$PORT")" '
      FNR > 1 && $4 == "0A" {
        split($2, a, ":")
        if (a[2] == port && (a[1] == "0100007F" || a[1] ~ /^0+$/ ||
            a[1] == "00000000000000000000000001000000" ||
            a[1] == "0000000000000000FFFF00000100007F")) found = 1
      }
      END { exit !found }' "${tables[@]}"
  else
    (exec 3<>"/dev/tcp/$ADDRESS/$PORT") 2>/dev/null
  fi
}

# True while process $1 runs (a process that ended but was not reaped yet
# does not count).
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  local state
  state="$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null)"
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits up to $2 seconds for process $1 to end; false when it still runs.
await_end() {
  local deadline=$(($(now_ms) + $2 * 1000))
  while alive "$1"; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.1
  done
}

# Milliseconds of the wall clock, without starting a process.
now_ms() {
  local micro="${EPOCHREALTIME//[!0-9]/}"
  echo $((10#$micro / 1000))
}

# The process id of the server that start started, when it still runs.
our_server() {
  local pid
  pid="$(cat "$PIDFILE" 2>/dev/null)" || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  alive "$pid" || return 1
  # A recycled process id belongs to some other program: ours names our
  # data folder on its command line.
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$DATA" || return 1
  echo "$pid"
}

start() {
  if listening; then
    echo "A server already listens on $ADDRESS:$PORT: it is used and left running."
    return 2
  fi
  if ! mkdir -p "$DIR" 2>/dev/null; then
    echo "The server could not be started: the folder $DIR cannot be created." >&2
    return 1
  fi
  rm -f "$PIDFILE"
  # A session of its own, so that Ctrl+C in the terminal reaches the tool
  # and this script but not the server, which is stopped in order instead.
  # The shell writes its process id before it becomes the server.
  local detach=()
  command -v setsid >/dev/null && detach=(setsid)
  # shellcheck disable=SC2016
  "${detach[@]}" /bin/sh -c 'echo $$ >"$0" && exec "$@"' "$PIDFILE" \
    "$HOST" --port "$PORT" --address "$ADDRESS" --data "$DATA" --database "Notewell 5" \
    </dev/null >"$LOG" 2>&1 &
  # Its end is for stop and the checks below to see, not for the shell to
  # report.
  disown $!
  local pid="" deadline=$(($(now_ms) + WAIT * 1000))
  while :; do
    [ -z "$pid" ] && pid="$(cat "$PIDFILE" 2>/dev/null)"
    if grep -q '^listening on ' "$LOG" 2>/dev/null; then
      echo "Started the server on $ADDRESS:$PORT (process $pid, data $DATA); its log: $LOG"
      return 0
    fi
    if [ -n "$pid" ] && ! alive "$pid"; then break; fi
    (($(now_ms) < deadline)) || break
    sleep 0.1
  done
  local problem="it ended"
  if [ -n "$pid" ] && alive "$pid"; then
    problem="it did not report \"listening on\" within $WAIT s and was killed (process $pid)"
    kill -KILL "$pid" 2>/dev/null
    await_end "$pid" 5
  fi
  rm -f "$PIDFILE"
  {
    echo "The server could not be started ($problem); its log: $LOG"
    tail -n 20 "$LOG" 2>/dev/null | sed 's/^/  /'
  } >&2
  return 1
}

stop() {
  local pid
  if ! pid="$(our_server)"; then
    rm -f "$PIDFILE"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null
  if ! await_end "$pid" 30; then
    kill -KILL "$pid" 2>/dev/null
    echo "The server (process $pid) did not stop within 30 s and was killed." >&2
  else
    echo "Stopped the server (process $pid)."
  fi
  rm -f "$PIDFILE"
}

status() {
  local pid
  if pid="$(our_server)"; then
    echo "The server runs on $ADDRESS:$PORT (process $pid); its log: $LOG"
    return 0
  fi
  echo "No server started by this script runs on $ADDRESS:$PORT."
  return 1
}

with_server() {
  if [ $# -eq 0 ]; then
    echo "usage: $0 with COMMAND [ARGS...]" >&2
    exit 2
  fi
  start
  local started=$?
  [ "$started" -eq 1 ] && echo "Going on without a local server." >&2
  if [ "$started" -eq 0 ]; then
    trap stop EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
  fi
  "$@"
  exit $?
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  with) shift; with_server "$@" ;;
  *) echo "usage: $0 start|stop|status|with COMMAND [ARGS...]" >&2; exit 2 ;;
esac
