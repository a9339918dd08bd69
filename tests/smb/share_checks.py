"""Checks a networked board shared over SMB: an SMB client that locks the
side files' regions as a board node does, and the suite's programs on the
server's own files, must keep out of each other's way.

Run by run.sh, which makes the board and starts the Samba server, under
Debian's /usr/bin/python3 (impacket).  Prints one line per check and ends
with "N passed, N failed"; exit 1 on any failure.

Three shares of the same board directory:
  main      the settings a board needs (posix locking, no oplocks)
  nolock    posix locking = no: every check that rests on the client's and
            our locks meeting must fail there (the control)
  oplocks   oplocks left at Samba's defaults: the oplock checks must fail
            there (an oplock is granted, and with it locked bytes are read)
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smb_share import LOCK_REFUSALS, STATUS_FILE_LOCK_CONFLICT, Refused, Share  # noqa: E402

# Station numbers: our programs run as node 1, the isamtool holder as
# station 3, the SMB client plays station 7.
PROGRAM_STATION = 1
HOLDER_STATION = 3
CLIENT_STATION = 7
MAX_STATION = 250  # slots 0..250 in every side file
NETWORK_MARK = 2000  # the word at offset 1 of a side file in network layout
MESSAGE_INDEXES = 6  # a message base's indexes: bits 1..6 of a station's slot

# Bounds of every wait (seconds): a program's whole run, a lock holder's answer.
RUN_BOUND = 90
ANSWER_BOUND = 30

TABLES = {  # side file in the share -> table base name below the board
    "MSGS/MSG000.DIA": "MSGS/MSG000",  # mxrpost imports here
    "MSGS/MSG001.DIA": "MSGS/MSG001",  # mxrpull exports from here
    "USERS/ALLUSERS.DIA": "USERS/ALLUSERS",  # mxrptrs; mxrpost's addressee flags
}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.control = None  # the control share's setting while it runs

    def expect(self, condition, text, rests_on_locking=False):
        """One check.  On a control share a check that rests on locking must
        fail: there it counts as passed when its condition is false."""
        if self.control and rests_on_locking:
            ok = not condition
            text = "%s: fails as it must: %s" % (self.control, text)
        else:
            ok = bool(condition)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print("%s %s" % ("ok  " if ok else "FAIL", text), flush=True)
        return condition

    def note(self, text):
        print("     " + text, flush=True)


class Board:
    """The board directory and the programs that work on it."""

    def __init__(self, args):
        self.bin = args.bin
        self.dir = args.board
        self.work = args.work
        self.children = []

    def env(self, **extra):
        # None of the caller's own settings for the suite reaches a program.
        env = {k: v for k, v in os.environ.items() if not k.startswith("MXR") and k != "WCHOME"}
        env.update({"WCHOME": self.dir, "WCNODEID": str(PROGRAM_STATION)})
        env.update(extra)
        return env

    def path(self, name):
        return os.path.join(self.work, name)

    def start(self, name, *args, **env):
        """Starts a program in the work directory; its output goes to name.out."""
        out = open(self.path(name + ".out"), "wb")
        proc = subprocess.Popen([os.path.join(self.bin, args[0])] + list(args[1:]),
                                cwd=self.work, env=self.env(**env), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self.children.append(proc)
        return proc

    def finish(self, proc, bound=RUN_BOUND):
        """The exit code, or None when the program did not end within bound
        seconds (it is then stopped)."""
        try:
            return proc.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return None

    def run(self, name, *args, **env):
        return self.finish(self.start(name, *args, **env))

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def table(self, side_file):
        return os.path.join(self.dir, TABLES[side_file])

    def highest(self, conference):
        """The conference's highest message number, by mxrtop."""
        if self.run("mxrtop", "mxrtop", str(conference), "TOP.TXT") != 0:
            return None
        return int(self.read("TOP.TXT").decode("ascii").split()[0])

    def clean(self, side_file):
        """isamtool's verdict on a table: a message base with --messages."""
        table = self.table(side_file)
        words = ["check", "--messages", table] if "MSG" in table else ["check", table]
        return self.run("check", "isamtool", *words) == 0

    def stop_all(self):
        for proc in self.children:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


class Holder:
    """isamtool apply as one of our stations, driven line by line: after a
    lock it holds the lock until told to let go."""

    def __init__(self, board, side_file, *lines):
        self.proc = subprocess.Popen(
            [os.path.join(board.bin, "isamtool"), "apply", "--net", "2", "--station",
             str(HOLDER_STATION), board.table(side_file)],
            cwd=board.work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        board.children.append(self.proc)
        self.answers = [self.say(line) for line in lines]

    def say(self, line):
        """Sends one operation; its answer line ("ok" or "err ...")."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        # The holder never blocks on a lock (the engine's own retries take
        # about 0.6 s at most), but the wait for its answer is bounded still.
        deadline = time.monotonic() + ANSWER_BOUND
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 1.0)
            if ready:
                return self.proc.stdout.readline().strip()
        return "no answer"

    def ok(self):
        return all(answer == "ok" for answer in self.answers)

    def end(self, *lines):
        """Sends the last operations and ends the session: true when every
        answer was ok and isamtool ended with 0."""
        self.answers += [self.say(line) for line in lines]
        self.proc.stdin.close()
        try:
            code = self.proc.wait(timeout=ANSWER_BOUND)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = None
        return self.ok() and code == 0


def side_layout(board, side_file):
    """(area length, slot length) of a side file in network layout."""
    size = os.path.getsize(os.path.join(board.dir, side_file))
    area = size - 3
    return area, area // (MAX_STATION + 1)


def regions(board, side_file):
    area, slot = side_layout(board, side_file)
    return {
        "gate": (0, 1),
        "area": (3, area),
        "holder slot": (3 + HOLDER_STATION * slot, slot),
        "client slot": (3 + CLIENT_STATION * slot, slot),
    }


def try_lock(f, offset, length):
    """None when granted (and released again), else the refusing status."""
    try:
        f.lock(offset, length)
    except Refused as refused:
        return refused.status
    f.unlock(offset, length)
    return None


def try_read(f, offset, length):
    try:
        f.read(offset, length)
    except Refused as refused:
        return refused.status
    return None


# ---------------------------------------------------------------------------
# The client holds regions; our programs wait and finish.

HOLDS = {  # what the client locks in each side file -> programs that must wait
    "gate and area": (("gate", "area"), {"mxrpost", "mxrpull", "ptrs-read", "ptrs-write"}),
    "area": (("area",), {"mxrpost", "mxrpull", "ptrs-read", "ptrs-write"}),
    # Another station's read lock keeps writers out, not readers.
    "station 7's slot": (("client slot",), {"mxrpost", "ptrs-write"}),
}


def client_holds(checks, board, conn, hold, hold_seconds, round_number):
    names, waiters = HOLDS[hold]
    how = "client (%s) holds %s" % (conn.dialect.upper(), hold)
    files = []
    held = []
    try:
        for side_file in TABLES:
            f = conn.open(side_file)
            files.append(f)
            for name in names:
                offset, length = regions(board, side_file)[name]
                f.lock(offset, length)
                held.append((f, offset, length))
    except Refused as refused:
        checks.expect(False, "%s: the client takes its locks (%s)" % (how, refused))
        return
    top_before = board.highest(0)

    mail = "IN%d.TXT" % round_number
    if board.run("mkmail", "mkmail", mail, "6", "--seed", str(round_number),
                 "--to", "Mary Ann Jones") != 0:
        checks.expect(False, "mkmail writes the input")
        return
    pointers = [str(100 * round_number + i) for i in range(1, 6)]
    board.write("PW%d.TXT" % round_number, "".join(p + "\r\n" for p in pointers).encode())
    procs = {
        "mxrpost": board.start("mxrpost", "mxrpost", "0", mail),
        "mxrpull": board.start("mxrpull", "mxrpull", "1", "1", "PULL.TXT"),
        "ptrs-read": board.start("ptrs-read", "mxrptrs", "READ", "PTRS.TXT", "Sysop"),
        "ptrs-write": board.start("ptrs-write", "mxrptrs", "WRITE", "PW%d.TXT" % round_number,
                                  "John", "Smith"),
    }
    # The readers a slot does not keep out end while it is still held.
    for name in sorted(set(procs) - waiters):
        code = board.finish(procs[name])
        checks.expect(code == 0, "%s: %s ends (code %s) while the lock is still held"
                      % (how, name, code))
    time.sleep(hold_seconds)
    for name in sorted(waiters):
        checks.expect(procs[name].poll() is None,
                      "%s: %s still waits after %.1f s" % (how, name, hold_seconds),
                      rests_on_locking=True)
    released = time.monotonic()
    for f, offset, length in held:
        f.unlock(offset, length)
    for f in files:
        f.close()

    codes = {name: board.finish(proc) for name, proc in procs.items()}
    late = time.monotonic() - released
    checks.expect(all(code == 0 for code in codes.values()),
                  "%s: after the release every program ends with 0 (%s; %.1f s)"
                  % (how, ", ".join("%s %s" % kv for kv in sorted(codes.items())), late))
    checks.expect(board.highest(0) == (top_before or 0) + 6,
                  "%s: mxrpost stored the six messages" % how)
    checks.expect(board.read("PULL.TXT") == board.read("REF-PULL.TXT"),
                  "%s: mxrpull's export is the one made without a lock" % how)
    checks.expect(board.read("PTRS.TXT") == board.read("REF-PTRS.TXT"),
                  "%s: mxrptrs READ wrote Sysop's pointers" % how)
    ok = board.run("ptrs-check", "mxrptrs", "READ", "PTRS-JOHN.TXT", "John", "Smith") == 0
    checks.expect(ok and board.read("PTRS-JOHN.TXT").split() == [p.encode() for p in pointers],
                  "%s: mxrptrs WRITE stored John Smith's pointers" % how)
    checks.expect(all(board.clean(side_file) for side_file in TABLES),
                  "%s: isamtool check finds MSG000, MSG001 and ALLUSERS clean" % how)


# ---------------------------------------------------------------------------
# One of our stations holds a lock; the client is refused.

def station_holds(checks, board, conn, lock):
    side_file = "MSGS/MSG000.DIA"
    how = "station %d holds the %s lock, client (%s)" % (
        HOLDER_STATION, "write" if lock == "lockwrite" else "read", conn.dialect.upper())
    places = regions(board, side_file)
    if lock == "lockwrite":
        refused = ("gate", "area", "holder slot", "client slot")
        granted = ()
    else:
        refused = ("area", "holder slot")
        granted = ("gate", "client slot")  # readers share; the gate is a writer's
    holder = Holder(board, side_file, "open shared", lock)
    if not checks.expect(holder.ok(), "%s: isamtool takes the lock (%s)" % (how, holder.answers)):
        holder.end()
        return
    f = conn.open(side_file)
    try:
        for name in refused:
            offset, length = places[name]
            status = try_lock(f, offset, length)
            checks.expect(status in LOCK_REFUSALS, "%s: its lock on the %s (%d+%d) is refused (%s)"
                          % (how, name, offset, length, "granted" if status is None
                             else "0x%08X" % status), rests_on_locking=True)
            status = try_read(f, offset, length)
            checks.expect(status == STATUS_FILE_LOCK_CONFLICT,
                          "%s: its read of the %s fails (%s)" % (
                              how, name, "read" if status is None else "0x%08X" % status),
                          rests_on_locking=True)
        for name in granted:
            offset, length = places[name]
            status = try_lock(f, offset, length)
            checks.expect(status is None, "%s: its lock on the %s is granted" % (how, name))
    finally:
        released = holder.end("unlock", "close")
    checks.expect(released, "%s: isamtool unlocks and closes" % how)
    every = [places[name] for name in refused]
    checks.expect(all(try_lock(f, *place) is None and try_read(f, *place) is None
                      for place in every),
                  "%s: after the release the same locks are granted and reads succeed" % how)
    f.close()


# ---------------------------------------------------------------------------
# The change bitmap travels through the share.

def change_bitmap(checks, board, conn, units):
    side_file = "MSGS/MSG000.DIA"
    how = "import %s, client (%s)" % ("in units of work" if units else "with MXRPOST_UNITS=0",
                                      conn.dialect.upper())
    area, slot = side_layout(board, side_file)
    client_slot = 3 + CLIENT_STATION * slot
    own_slot = 3 + PROGRAM_STATION * slot
    f = conn.open(side_file)
    # As a station refreshing: lock its slot, clear it, let go.
    f.lock(client_slot, slot)
    f.write(client_slot, bytes(slot))
    cleared = f.read(client_slot, slot)
    f.unlock(client_slot, slot)
    checks.expect(cleared == bytes(slot), "%s: the client clears its slot" % how)

    board.run("mkmail", "mkmail", "BITS.TXT", "3", "--seed", "77")
    env = {} if units else {"MXRPOST_UNITS": "0"}
    checks.expect(board.run("bits-post", "mxrpost", "0", "BITS.TXT", **env) == 0,
                  "%s: mxrpost stores three messages" % how)

    f.lock(client_slot, slot)
    head = f.read(0, 3)
    bits = int.from_bytes(f.read(client_slot, slot), "little")
    own = f.read(own_slot, slot)
    f.unlock(client_slot, slot)
    f.close()
    summary = 1 << (MESSAGE_INDEXES + 1)  # the bit after the indexes' bits
    checks.expect(int.from_bytes(head[1:3], "little") == NETWORK_MARK,
                  "%s: the side file is in network layout" % how)
    checks.expect(bits & 1 and bits & summary,
                  "%s: station 7's slot marks the data header and the change (0x%02X)"
                  % (how, bits))
    checks.expect(own == bytes(slot), "%s: mxrpost's own slot (station %d) is clear"
                  % (how, PROGRAM_STATION))


# ---------------------------------------------------------------------------
# No oplock is granted on the board's files.

def oplock(checks, board, conn, share_label, expect_none):
    """A batch oplock asked for on a side file, and, while the open lasts,
    a read of the area station 3 holds write-locked."""
    side_file = "MSGS/MSG000.DIA"
    f = conn.open(side_file, batch_oplock=True)
    level = f.oplock
    holder = Holder(board, side_file, "open shared", "lockwrite")
    offset, length = regions(board, side_file)["area"]
    read = try_read(f, offset, length) if holder.ok() else "no lock"
    released = holder.end("unlock", "close")
    f.close()
    how = "[%s], client (%s)" % (share_label, conn.dialect.upper())
    oplock_text = "%s: a batch oplock asked for on %s is %s (level %d)" % (
        how, side_file, "not granted" if level == 0 else "granted", level)
    read_text = "%s: with that open, its read of the area station %d holds write-locked %s" % (
        how, HOLDER_STATION, "is refused" if read == STATUS_FILE_LOCK_CONFLICT else
        "passes" if read is None else "gives %s" % read)
    checks.expect(released, "%s: isamtool locks, unlocks and closes" % how)
    if expect_none:
        checks.expect(level == 0, oplock_text)
        checks.expect(read == STATUS_FILE_LOCK_CONFLICT, read_text)
    else:
        # What an oplock lets through: Samba checks reads against locks only
        # on files without one.
        checks.expect(level != 0, "Samba's default oplocks: fails as it must: " + oplock_text)
        checks.expect(read is None, "Samba's default oplocks: fails as it must: " + read_text)


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--board", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--share", default="board")
    parser.add_argument("--nolock-share", default="board-nolock")
    parser.add_argument("--oplock-share", default="board-oplocks")
    parser.add_argument("--hold", type=float, default=2.5, help="seconds the client holds")
    args = parser.parse_args()

    # SIGTERM (the caller's trap, a time-out) ends the run through the
    # finally below, which stops every program still running.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    checks = Checks()
    board = Board(args)
    connections = []

    def connect(share, dialect):
        conn = Share("127.0.0.1", args.port, args.user, args.password, share, dialect)
        connections.append(conn)
        return conn

    try:
        # The side files exist once a station has opened each table shared.
        checks.expect(all(Holder(board, side_file, "open shared", "close").end()
                          for side_file in TABLES),
                      "isamtool opens MSG000, MSG001 and ALLUSERS shared (their side files)")
        checks.expect(board.run("ref-pull", "mxrpull", "1", "1", "REF-PULL.TXT") == 0
                      and board.run("ref-ptrs", "mxrptrs", "READ", "REF-PTRS.TXT", "Sysop") == 0,
                      "reference export and pointers without a lock held")

        for share, control in ((args.share, None), (args.nolock_share, "posix locking = no")):
            checks.control = control
            if control:
                checks.note("control share %s (%s): the lock checks must fail"
                            % (share, control))
            smb2 = connect(share, "smb2")
            smb1 = connect(share, "smb1")
            checks.note("connected to %s over %s and over SMB1 (NT LM 0.12)"
                        % (share, "SMB dialect 0x%04X" % smb2.conn.getDialect()))
            round_number = 1 if not control else 11
            for conn, hold in ((smb2, "gate and area"), (smb1, "gate and area"),
                               (smb2, "area"), (smb1, "station 7's slot")):
                client_holds(checks, board, conn, hold, args.hold, round_number)
                round_number += 1
            for conn in (smb2, smb1):
                for lock in ("lockwrite", "lockread"):
                    station_holds(checks, board, conn, lock)
        checks.control = None

        smb2 = connect(args.share, "smb2")
        for units in (True, False):
            change_bitmap(checks, board, smb2, units)
        for dialect in ("smb2", "smb1"):
            oplock(checks, board, connect(args.share, dialect), args.share, True)
            oplock(checks, board, connect(args.oplock_share, dialect), args.oplock_share, False)
    except Exception as error:  # a check that could not be made is a failure
        checks.expect(False, "the checks ran to their end (%s: %s)"
                      % (type(error).__name__, error))
    finally:
        board.stop_all()
        for conn in connections:
            conn.close()
    print("share checks: %d passed, %d failed" % (checks.passed, checks.failed), flush=True)
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
