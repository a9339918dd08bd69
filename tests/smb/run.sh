#!/usr/bin/env bash
# A networked sample board shared by a real Samba server on the loopback
# address, and an SMB client (share_checks.py) that locks the side files as a
# board node on another machine would, against the suite's programs running
# on the server's own files.  `make test-smb` runs it after installing Samba and
# impacket (tools/deps.sh --smb).
#
#   bash tests/smb/run.sh [BUILD_DIR]      (default: build)
#
# Needs root (smbd) and a free TCP port SMB_PORT (default 4450).  Everything
# lives in a temporary directory: smbd's configuration, its private, lock,
# state, cache and pid directories, the board and the programs' files; it is
# removed after a clean run and kept (its path printed) after a failure.  smbd
# and the checks are stopped by their process ids whatever happens.  Ends with
# "N passed, N failed" and exit 1 on any failure.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
bin=$(cd "$build/bin" 2>/dev/null && pwd) || { echo "test-smb: no $build/bin; build first" >&2; exit 1; }
port=${SMB_PORT:-4450}
# impacket is Debian's package, for Debian's Python.
python=/usr/bin/python3
started=$(date +%s%N)

passed=0
failed=0
check() {  # check CONDITION-EXIT-CODE TEXT
  if [ "$1" -eq 0 ]; then
    passed=$((passed + 1)); echo "ok   $2"
  else
    failed=$((failed + 1)); echo "FAIL $2"
  fi
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvale-smb.XXXXXX")
smbd_pid=
checks_pid=

# Stops a process we started: SIGTERM, up to 10 s, then SIGKILL.
stop() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

cleanup() {
  local code=$?
  stop "$checks_pid"
  if [ -n "$smbd_pid" ]; then
    stop "$smbd_pid"
    # smbd leads its own process group: a connection's server process that
    # outlived its parent is stopped by its id too.
    for pid in $(pgrep -g "$smbd_pid"); do stop "$pid"; done
  fi
  if [ "$code" -eq 0 ] && [ -z "${KEEP_SMB_TMP:-}" ]; then
    rm -rf "$tmp"
  else
    echo "test-smb: files kept in $tmp (smbd's log: $tmp/log/log.smbd)"
  fi
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail_setup() {
  failed=$((failed + 1))
  echo "FAIL $1"
  echo "$passed passed, $failed failed"
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail_setup "smbd needs root"
[ -x /usr/sbin/smbd ] || fail_setup "no /usr/sbin/smbd (bash tools/deps.sh --smb)"
"$python" -c 'import impacket.smb3' 2>/dev/null ||
  fail_setup "impacket does not import under $python (bash tools/deps.sh --smb)"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  fail_setup "port $port is taken already (set SMB_PORT)"
fi

# ---- the board
board=$tmp/board
mkdir -p "$tmp/work" "$tmp/log"
"$bin/mkboard" "$board" --network 2 >"$tmp/log/mkboard.txt" ||
  fail_setup "mkboard $board --network 2"

# ---- the server's private configuration
for d in private lock state cache pid ncalrpc; do mkdir -p "$tmp/$d"; done
conf=$tmp/smb.conf
cat >"$conf" <<EOF
[global]
  server role = standalone server
  netbios name = CORVALETEST
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  # SMB1 too: DOS and old Windows nodes speak nothing else.
  server min protocol = NT1
  private dir = $tmp/private
  lock directory = $tmp/lock
  state directory = $tmp/state
  cache directory = $tmp/cache
  pid directory = $tmp/pid
  ncalrpc dir = $tmp/ncalrpc
  passdb backend = tdbsam:$tmp/private/passdb.tdb
  log level = 1
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  smb2 leases = no

# The board as it must be shared.
[board]
  path = $board
  read only = no
  posix locking = yes
  oplocks = no
  level2 oplocks = no
  kernel oplocks = no

# Controls: the same board without the mapping of SMB locks to the host's
# locks, and with Samba's default oplocks.
[board-nolock]
  copy = board
  posix locking = no

[board-oplocks]
  path = $board
  read only = no
EOF
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n%s\n' "$password" "$password" |
  smbpasswd -c "$conf" -a -s root >"$tmp/log/smbpasswd.txt" 2>&1 ||
  fail_setup "smbpasswd -a root (see $tmp/log/smbpasswd.txt)"

# ---- the share's settings as Samba reads them
setting() {  # setting SECTION PARAMETER
  testparm -s -v --section-name="$1" --parameter-name="$2" "$conf" 2>/dev/null
}
for p in "posix locking=Yes" "oplocks=No" "level2 oplocks=No" "kernel oplocks=No"; do
  value=$(setting board "${p%%=*}")
  [ "$value" = "${p#*=}" ]
  check $? "share [board]: $p (testparm says $value)"
done
value=$(setting global "smb2 leases")
[ "$value" = "No" ]
check $? "server: smb2 leases=No (testparm says $value)"
value=$(setting board "strict locking")
[ "$value" != "No" ]
check $? "share [board]: strict locking is not No (testparm says $value)"

# ---- the server, in the foreground in its own process group
/usr/sbin/smbd --foreground --configfile="$conf" --log-basename="$tmp/log" </dev/null >"$tmp/log/smbd.out" 2>&1 &
smbd_pid=$!
listening=1
for i in $(seq 100); do
  kill -0 "$smbd_pid" 2>/dev/null || break
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then listening=0; break; fi
  sleep 0.1
done
check "$listening" "smbd (pid $smbd_pid) listens on 127.0.0.1:$port"
[ "$listening" -eq 0 ] || { tail -20 "$tmp/log/log.smbd" "$tmp/log/smbd.out" 2>/dev/null; exit 1; }

# ---- the client's checks, bounded
timeout -k 5 600 "$python" -B "$here/share_checks.py" --bin "$bin" --board "$board" \
  --work "$tmp/work" --port "$port" --user root --password "$password" \
  --share board --nolock-share board-nolock --oplock-share board-oplocks \
  >"$tmp/log/checks.txt" 2>&1 &
checks_pid=$!
wait "$checks_pid"
checks_code=$?
checks_pid=
grep -v '^share checks: ' "$tmp/log/checks.txt"
summary=$(grep '^share checks: ' "$tmp/log/checks.txt" | tail -1)
if [[ $summary =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
fi
[ -n "$summary" ] && [ "$checks_code" -eq 0 ]
check $? "the client's checks ended with 0 (code $checks_code)"

# ---- the server stops on SIGTERM
kill -TERM "$smbd_pid"
stopped=1
for i in $(seq 100); do
  if ! kill -0 "$smbd_pid" 2>/dev/null; then stopped=0; break; fi
  sleep 0.1
done
check "$stopped" "smbd stops on SIGTERM"
left=1
for i in $(seq 100); do
  if ! pgrep -g "$smbd_pid" >/dev/null; then left=0; break; fi
  sleep 0.1
done
check "$left" "no process of smbd's group is left ($(pgrep -g "$smbd_pid" | tr '\n' ' '))"

elapsed_ms=$((($(date +%s%N) - started) / 1000000))
echo "test-smb: $((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
