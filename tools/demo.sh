#!/usr/bin/env bash
# Demonstration of the suite: `bash tools/demo.sh <bindir>` (make demo).
# Runs in a scratch directory of its own; each section is independent.
set -euo pipefail

BIN="$(cd "${1:-build/bin}" && pwd)"
DEMO="$(mktemp -d "${TMPDIR:-/tmp}/corvale-demo-XXXXXX")"
trap 'rm -rf "$DEMO"' EXIT

# ---- helpers -----------------------------------------------------------------

section() {
  printf '\n==== %s ====\n' "$1"
}

# Shows a text file with its line ends made visible: CR LF as <CR><LF>, other
# control bytes as <xx>.
show_file() {
  local file="$1"
  printf -- '--- %s (%s bytes) ---\n' "$(basename "$file")" "$(wc -c < "$file")"
  LC_ALL=C od -An -v -tu1 "$file" | tr -s ' \n' '\n\n' | sed '/^$/d' | awk '
    function flush() { if (line != "" || pending) print "  |" line "|" eol; line = ""; eol = ""; pending = 0 }
    {
      b = $1 + 0
      if (b == 13) { cr = 1; next }
      if (b == 10) { eol = (cr ? "<CR><LF>" : "<LF>"); cr = 0; pending = 1; flush(); next }
      if (cr) { line = line "<CR>"; cr = 0 }
      if (b < 32 || b > 126) line = line sprintf("<%02X>", b); else line = line sprintf("%c", b)
      pending = 1
    }
    END { if (cr) line = line "<CR>"; if (pending) { eol = (eol == "" ? "(no line end)" : eol); flush() } }'
}

# Runs a program in the scratch directory and reports its exit code.
run() {
  local code=0
  printf '$ %s\n' "$*"
  (cd "$DEMO" && "$BIN/$1" "${@:2}") || code=$?
  printf '(exit code %d)\n' "$code"
}

# ---- MXRIDENT: the suite's identity --------------------------------------------

section "MXRIDENT"
run mxrident
run mxrident IDENT.TXT
show_file "$DEMO/IDENT.TXT"

# ---- MXRDROP: the caller's data from the door drop file ----------------------------

section "MXRDROP"
{
  printf 'COM2:\r\n'          # 1  serial port
  printf '38400\r\n'          # 2  connection rate
  printf 'N\r\n'              # 3  printer on
  printf 'Y\r\n'              # 4  page bell
  printf '57600\r\n'          # 5  locked port rate
  printf 'Aldenbrook, OR\r\n' # 6  caller's town
  printf '503 555-0100\r\n'   # 7  home phone
  printf '503 555-0101\r\n'   # 8  data phone
  printf 'SECRET\r\n'         # 9  password
  printf 'Ada Lovelace\r\n'   # 10 caller's full name
  for line in 11 12 13 14 15 16 17; do printf 'value %s\r\n' "$line"; done
  printf '2700\r\n'           # 18 seconds left
  for line in $(seq 19 52); do printf 'value %s\r\n' "$line"; done
} > "$DEMO/DOOR.SYS"
echo "DOOR.SYS: lines 1, 2, 5, 10 and 18 are used"
show_file "$DEMO/DOOR.SYS" | sed -n '1,11p;12s/.*/  .../p;19p;20s/.*/  ... (lines 19 to 52)/p'
run mxrdrop
show_file "$DEMO/MXRDROP.TXT"

# ---- the shared log after an error ---------------------------------------------------

section "MXR.LOG after an error"
run mxrident 'NODIR\IDENT.TXT'
show_file "$DEMO/MXR.LOG"
