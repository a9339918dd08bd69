#!/usr/bin/env bash
# Demonstration of the suite: `bash tools/demo.sh <bindir>` (make demo).
# Builds a sample board in a scratch directory of its own and runs the
# programs against it, showing each command, its exit code and what it wrote.
set -euo pipefail

BIN="$(cd "${1:-build/bin}" && pwd)"
DEMO="$(mktemp -d "${TMPDIR:-/tmp}/corvale-demo-XXXXXX")"
trap 'rm -rf "$DEMO"' EXIT
BOARD="$DEMO/WC"

# Only the demo's own settings reach the programs: no drive mappings, node
# number, network or log switches from the caller's shell.
for name in $(compgen -e); do
  case "$name" in
    MXR*|WCHOME|WCNODEID|MAXLINES) unset "$name" ;;
  esac
done
export WCHOME="$BOARD"

# ---- helpers -----------------------------------------------------------------

section() {
  printf '\n==== %s ====\n' "$1"
}

# Shows a text file with its line ends made visible: CR LF as <CR><LF>, other
# control bytes as <xx>.
show_file() {
  local file="$1"
  if [ ! -f "$file" ]; then
    printf -- '--- %s: not written ---\n' "$(basename "$file")"
    return 0
  fi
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

# Runs a program in the scratch directory and reports its exit code.  PATH is
# the scratch directory alone, so that the programs' searches along it (for
# MAKEWILD.DAT, for the marker file) cannot reach a real board.
run() {
  local code=0
  printf '$ %s\n' "$(shell_words "$@")"
  (cd "$DEMO" && PATH="$DEMO" "$BIN/$1" "${@:2}") || code=$?
  printf '(exit code %d)\n' "$code"
}

# The same for a program with a long output: shows its first max lines after
# passing them through filter (a command; cat for none).
run_head() {
  local max="$1" filter="$2" code=0 out
  shift 2
  printf '$ %s | head -n %d\n' "$(shell_words "$@")" "$max"
  out="$(cd "$DEMO" && PATH="$DEMO" "$BIN/$1" "${@:2}")" || code=$?
  printf '%s\n' "$out" | "$filter" | first_lines "$max"
  printf '(exit code %d)\n' "$code"
}

# Arguments as one would type them into the shell: words with characters the
# shell would take apart (such as a DOS path's backslashes) in single quotes.
shell_words() {
  local word line=""
  for word in "$@"; do
    [[ "$word" =~ ^[A-Za-z0-9_./:=+-]+$ ]] || word="'$word'"
    line+="${line:+ }$word"
  done
  printf '%s' "$line"
}

# A shell step the demo takes itself, shown like a program run.
step() {
  local code=0
  printf '$ %s\n' "$1"
  (cd "$DEMO" && eval "$1") || code=$?
  printf '(exit code %d)\n' "$code"
}

# A pointer file beside the conference list it follows: one line per
# conference that mxrconf lists, in the same order.
show_pointers() {
  local file="$1"
  printf -- '--- %s, line by line beside %s ---\n' "$(basename "$file")" "CONFS.TXT"
  tr -d '\r' < "$DEMO/CONFS.TXT" | awk 'NR % 3 == 1 { n = $0 } NR % 3 == 2 { print n "\t" $0 }' |
    paste - <(tr -d '\r' < "$file") |
    awk -F '\t' '{ printf "  conference %-3s %-16s pointer %s%s\n", $1, $2, $3,
                          ($3 == "-1" ? "  (no access)" : "") }'
}

# The header lines of isamtool messages' output, one message per line.
messages_headers() {
  awk '/^Message /{ n = $0 } /^From:/{ f = substr($0, 10) } /^To:/{ t = substr($0, 10) }
       /^Subject:/{ printf "%-32s from %-14s to %-16s %s\n", n, f, t, substr($0, 10) }'
}

# The last five lines of standard input.
tail_lines() {
  tail -n 5
}

# Indents standard input and cuts it after max lines.
first_lines() {
  local max="$1"
  awk -v max="$max" 'NR <= max { print "  " $0 } NR == max + 1 { print "  ..." }'
}

# The network marker file as numbers: record 0, then record r holding the
# two marks (export, import) of the conference at position r - 1.
show_marks() {
  local file="$1" count="$2"
  printf -- '--- %s (%s bytes), records 0 to %d ---\n' \
    "$(basename "$file")" "$(wc -c < "$file")" "$((count - 1))"
  LC_ALL=C od -An -v -tu2 --endian=little -w4 -N "$((count * 4))" "$file" | awk '
    NR == 1 { printf "  record 0  (header)          %5s %5s\n", $1, $2; next }
    { printf "  record %d  conference pos %d   export %5s  import %5s%s\n", NR - 1, NR - 2, $1, $2,
             ($1 == 65535 ? "   (not set)" : "") }'
}

# isamtool dump of a user database with the keys of index 1 (the names, last
# word first, six bits a character) decoded beside their hex.
decode_name_keys() {
  awk '
    function hexval(c) { return index("0123456789abcdef", tolower(c)) - 1 }
    function decode(hex,    bits, i, v, b, text, code, j) {
      bits = ""
      for (i = 1; i <= length(hex); i += 2) {
        v = hexval(substr(hex, i, 1)) * 16 + hexval(substr(hex, i + 1, 1))
        for (b = 128; b >= 1; b = int(b / 2)) { bits = bits (v >= b ? "1" : "0"); if (v >= b) v -= b }
      }
      text = ""
      for (i = 1; i + 5 <= length(bits); i += 6) {
        code = 0
        for (j = 0; j < 6; j++) code = code * 2 + substr(bits, i + j, 1)
        text = text (code == 0 ? " " : sprintf("%c", code + 32))
      }
      sub(/ +$/, "", text)
      return text
    }
    /^index / { in1 = ($2 == 1); print; next }
    in1 && NF == 2 { printf "%s %s   = %s, record %s\n", $1, $2, decode($1), $2; next }
    { print }'
}

# ---- the sample board ------------------------------------------------------------

printf 'Corvale demo: the suite run against a sample board in %s\n' "$DEMO"
printf 'The programs run in that directory with WCHOME=%s (the board home).\n' "$BOARD"

section "A sample board (mkboard)"
echo "mkboard writes a complete WildCat 3.5 board: configuration, conference directory,"
echo "message bases, security levels, node file and the user database ALLUSERS."
run mkboard "$BOARD"
if [ ! -f "$BOARD/USERS/ALLUSERS.DAT" ]; then
  echo "The sample board could not be written; the rest of the demo needs it." >&2
  exit 1
fi
echo "Files of the board:"
(cd "$DEMO" && find WC -type f -printf '  %-26p %7s bytes\n' | sort)

# ---- MXRIDENT: the suite's identity --------------------------------------------

section "MXRIDENT: the suite's identity file"
run mxrident
run mxrident IDENT.TXT
show_file "$DEMO/IDENT.TXT"

# ---- MXRCONF: the board's conferences -----------------------------------------------

section "MXRCONF: the list of conferences"
echo "Three lines per defined conference: number, name (15 characters), rest of the name."
echo "Position 2 of CONFDESC.DAT is an empty record, so it is not listed."
run mxrconf CONFS.TXT
show_file "$DEMO/CONFS.TXT"

# ---- MXRTOP: a conference's highest message number -------------------------------------

section "MXRTOP: the highest message number of a conference"
echo "Conference 0 has a message base (highest message 42):"
run mxrtop 0 TOP0.TXT
show_file "$DEMO/TOP0.TXT"
echo "Conference 3 is defined but has no message base yet, so the answer is 0:"
run mxrtop 3 TOP3.TXT
show_file "$DEMO/TOP3.TXT"

# ---- MXRSYNC: the network marker file --------------------------------------------------

section "MXRSYNC: rebuilding the network marker file"
echo "Each defined conference gets its highest message number + 1 (1 without a base)"
echo "as both its export and its import mark; every other entry is 65535, not set."
echo "No MXRNET is set, so the file is MXRNET0.DAT in the current directory."
run mxrsync
show_marks "$DEMO/MXRNET0.DAT" 8
echo "  ... (records 8 to 1000: 65535 65535)"

# ---- isamtool: the board's ISAM tables ---------------------------------------------------

section "isamtool: a message base and the user database"
echo "Message base of conference 0: MSG000.DAT (records) and MSG000.IX (six indexes)."
echo "A new base holds only its status record (used 1) and no keys; check prints"
echo "nothing when the table is sound."
run isamtool check --var 'WC\MSGS\MSG000'
run_head 4 cat isamtool dump 'WC\MSGS\MSG000'

echo
echo "The user database ALLUSERS: 4870-byte user records and four indexes; index 1"
echo "holds the names, last word first, six bits a character (decoded on the right)."
run isamtool check 'WC\USERS\ALLUSERS'
run_head 6 decode_name_keys isamtool dump 'WC\USERS\ALLUSERS'

# ---- MXRPOST: importing mail -----------------------------------------------------------

# One interchange block: eleven header lines, the text lines (the arguments
# after the subject), the end line (0xFF).
interchange_block() {
  printf '%s\r\n' "$1" "$2" "$3" 1 0 "03/14/96" "09:30" PRIVATE N Y "TEXT:" "${@:4}"
  printf '\377\r\n'
}

section "MXRPOST: importing mail into conference 0"
echo "A mail program hands mxrpost an interchange file.  This one holds ten messages"
echo "made up by mkmail, one to Mary Ann Jones, a user of the board, and one of 130"
echo "lines, more than the conference's limit of 99 lines a message."
run mkmail NEWMAIL.TXT 10 --seed 5
{
  interchange_block "Mary Ann Jones" "Bob Wallace" "Welcome" \
    "Hello Mary," "" "your account is ready.  Enjoy the echoes!"
  rules=()
  for i in $(seq 1 130); do rules+=("Rule $i: be kind to the other callers."); done
  interchange_block "ALL" "Sysop" "Board rules, in full" "${rules[@]}"
} >> "$DEMO/NEWMAIL.TXT"
echo "The first block of the file:"
show_file "$DEMO/NEWMAIL.TXT" | sed -n 1,15p
echo "  ..."
echo
echo "Mary has no mail waiting in conference 0 before the import:"
run isamtool user 'WC\USERS\ALLUSERS' Mary Ann Jones
run mxrpost 0 NEWMAIL.TXT
echo
echo "The base now holds the messages, numbered on from 42; the long one was split"
echo "into two messages with (Part n) in their subjects.  Headers only:"
run_head 60 messages_headers isamtool messages 'WC\MSGS\MSG000'
echo
echo "Mary's message in full:"
run isamtool messages 'WC\MSGS\MSG000' 53 53
echo "The end of the first part of the long message:"
run_head 200 tail_lines isamtool messages 'WC\MSGS\MSG000' 54 54
echo "Every message is keyed in all its indexes and the status record agrees:"
run isamtool check --messages 'WC\MSGS\MSG000'
echo "Mary now has mail waiting in conference 0:"
run isamtool user 'WC\USERS\ALLUSERS' Mary Ann Jones
echo "And the highest message number the mail program sees:"
run mxrtop 0 TOP0.TXT
show_file "$DEMO/TOP0.TXT"

# ---- MXRPULL and MXRMARK: exporting mail, marking it received ------------------------

section "MXRPULL: exporting conference 0 from message 43 on"
echo "The mail program asks for everything from message 43 on, as an interchange file."
run mxrpull 0 43 OUTMAIL.TXT
echo "$(grep -c $'^\xff\r$' "$DEMO/OUTMAIL.TXT") message blocks were written.  Mary's message, as the mail program gets it:"
show_file "$DEMO/OUTMAIL.TXT" | awk 'blocks == 10 && !/^---/ { print } /<FF>/ { blocks++ }'

section "MXRMARK: Mary's mail is marked received"
echo "After handing Mary her mail, the mail program marks messages 43 to 55 to her"
echo "as received.  Her message's flags before and after:"
run_head 2 cat isamtool messages 'WC\MSGS\MSG000' 53 53
run mxrmark 0 43 55 Mary Ann Jones
run_head 2 cat isamtool messages 'WC\MSGS\MSG000' 53 53
run isamtool check --messages 'WC\MSGS\MSG000'

section "Network mode: an export leaves out what the network delivered"
echo "Three messages arrive from network 0 (MXRNET unset), imported with /NETWORK: each"
echo "carries the network's tag.  Local messages (43 to 55) were written since the last"
echo "exchange, so the import notices them and leaves both marks at 43, where the next"
echo "network export has to begin."
run mkmail NETMAIL.TXT 3 --seed 9
run mxrpost 0 NETMAIL.TXT /NETWORK
show_marks "$DEMO/MXRNET0.DAT" 2
echo "The network export from the marks on (a start number of 65535 is moved down to"
echo "them) sends the local messages only; the log's end section (MXRLOG=1) counts the"
echo "network's own imports it skipped.  Its export mark then lies past what it sent."
step "rm -f MXR.LOG"
export MXRLOG=1
run mxrpull 0 65535 NETOUT.TXT /NETWORK
unset MXRLOG
echo "$(grep -c $'^\xff\r$' "$DEMO/NETOUT.TXT") message blocks were written."
show_file "$DEMO/MXR.LOG" | grep -E 'Exported|Skipped|Network|Bad' || true
show_marks "$DEMO/MXRNET0.DAT" 2

# ---- MXRPTRS: a user's last-read pointers ------------------------------------------------

section "MXRPTRS: reading and writing a user's last-read pointers"
echo "John Smith (level NORMAL) may enter conferences 0, 1, 3 and 4 by his level and 5"
echo "by his own access bit.  READ writes one pointer per listed conference, -1 where"
echo "he has no access."
run mxrptrs READ PTRS.TXT John Smith
show_file "$DEMO/PTRS.TXT"
show_pointers "$DEMO/PTRS.TXT"
echo
echo "Mark conference 0 read up to message 42 (line 1), then store the file back;"
echo "-1 on a line leaves that pointer as it is."
step "sed -i '1s/^[0-9]*/42/' PTRS.TXT"
run mxrptrs WRITE PTRS.TXT John Smith
run mxrptrs READ PTRS2.TXT John Smith
show_pointers "$DEMO/PTRS2.TXT"
step "diff PTRS.TXT PTRS2.TXT && echo 'The pointers read back are the ones written.'"
echo
echo "A user who is not in ALLUSERS: exit code 1, nothing on the screen, an empty file."
run mxrptrs READ NOBODY.TXT Nobody Here
show_file "$DEMO/NOBODY.TXT"

# ---- MXRDROP: the caller's data from the door drop file ----------------------------

section "MXRDROP: the caller's data from the door drop file"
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

section "Done"
echo "The scratch directory with the sample board is removed now.  To keep a board to"
echo "try the programs on:  ${1:-build/bin}/mkboard DIR, then WCHOME=DIR in the environment."
