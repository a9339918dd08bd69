#!/usr/bin/env bash
# What a killed import leaves behind: runs mxrpost on a networked sample board,
# kills it (SIGKILL) at random moments, and sorts the outcomes as the next
# station's open and `isamtool check --messages` see them; every damaged base
# is then repaired with `isamtool repair --apply`.  Also times whole imports.
# Usage: bench/kill_outcomes.sh BUILD_DIR [KILLS]
# MXRPOST_UNITS=1 in the environment runs the import with units of work.
set -uo pipefail

bin="$(cd "${1:-build}" && pwd)/bin"
kills=${2:-100}
for tool in mxrpost isamtool mkboard mkmail; do
  [ -x "$bin/$tool" ] || { echo "kill_outcomes: $bin/$tool not found" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/corvale-kills.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin/mkmail" "$work/mail.txt" 2000 --seed 7 --max 2500 >/dev/null

fresh_board() {
  rm -rf "$work/board"
  "$bin/mkboard" "$work/board" --network 2 >/dev/null
  cp "$work/mail.txt" "$work/board/IN.TXT"
}

total=0
for run in 1 2 3 4 5; do
  fresh_board
  start=$(date +%s%N)
  (cd "$work/board" && WCHOME="$work/board" WCNODEID=1 timeout 120 "$bin/mxrpost" 1 IN.TXT >/dev/null)
  total=$((total + $(date +%s%N) - start))
done
echo "import of 2000 messages: $((total / 5000000)) ms on average over 5 runs"

fresh_board
cd "$work/board"
clean=0 unopenable=0 half=0 unkeyed=0 status=0 journals=0 repaired=0 unrepaired=0
for ((i = 1; i <= kills; i++)); do
  WCHOME="$work/board" WCNODEID=1 "$bin/mxrpost" 1 IN.TXT >/dev/null &
  pid=$!
  sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  # A side file that is neither one byte nor the network layout holds the
  # journal of an unfinished unit of work: the next open undoes it.
  mark=$(od -An -tu2 -j1 -N2 MSGS/MSG001.DIA 2>/dev/null | tr -d ' ')
  [ "$(stat -c %s MSGS/MSG001.DIA)" -gt 1 ] && [ "$mark" != 2000 ] && journals=$((journals + 1))
  opened=$(printf 'open shared\nclose\n' |
           timeout 60 "$bin/isamtool" apply --net 2 --station 5 MSGS/MSG001)
  if grep -q 10010 <<<"$opened"; then
    unopenable=$((unopenable + 1))
  else
    found=$(timeout 60 "$bin/isamtool" repair MSGS/MSG001 | grep '^found:')
    if [ -z "$found" ]; then
      clean=$((clean + 1))
      continue
    elif grep -q -e 'no message names' -e 'the file holds' -e '^found: records' -e 'structure:' \
                 -e 'chain' <<<"$found"; then
      half=$((half + 1))
    elif grep -q 'not keyed' <<<"$found"; then
      unkeyed=$((unkeyed + 1))
    else
      status=$((status + 1))
    fi
  fi
  if timeout 60 "$bin/isamtool" repair --apply MSGS/MSG001 >/dev/null &&
     timeout 60 "$bin/isamtool" check --messages MSGS/MSG001 >/dev/null; then
    repaired=$((repaired + 1))
  else
    unrepaired=$((unrepaired + 1))
  fi
done
echo "kills $kills: $clean clean, $unopenable unopenable (10010), $half with half-stored" \
     "messages (sections no message names, header counts behind the file), $unkeyed with" \
     "messages stored but not yet keyed, $status with only the status record out of step;" \
     "$journals left a journal that the next open replayed; $repaired repaired, $unrepaired not"
