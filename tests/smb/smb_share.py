"""An SMB client that reads, writes and byte-range locks files of a share,
over SMB2/3 or SMB1, as a board node on a Windows or DOS machine would.

impacket's SMB2 lock call does not run on Python 3 and its SMB1 client has
none, so both lock requests are built here from impacket's structures.
Every request fails at once when refused (no waiting lock), and each failure
is raised as Refused with the server's NT status.
"""

import os
import struct

from impacket import nt_errors, smb, smb3, smb3structs
from impacket.smbconnection import SMBConnection, SessionError

STATUS_SUCCESS = 0
STATUS_LOCK_NOT_GRANTED = 0xC0000055
STATUS_FILE_LOCK_CONFLICT = 0xC0000054

# What a refused lock or a read of locked bytes answers.
LOCK_REFUSALS = (STATUS_LOCK_NOT_GRANTED, STATUS_FILE_LOCK_CONFLICT)

SMB2_OPLOCK_LEVEL_BATCH = 0x09
SMB1_CREATE_REQUEST_BATCH_OPLOCK = 0x04 | 0x02  # NT_CREATE_REQUEST_OPBATCH | OPLOCK
SMB1_LOCKING_ANDX_LARGE_FILES = 0x10


class Refused(Exception):
    """The server answered a request with an NT status other than success."""

    def __init__(self, what, status):
        super().__init__("%s: %s (0x%08X)" % (what, status_name(status), status))
        self.status = status


def status_name(status):
    name = nt_errors.ERROR_MESSAGES.get(status)
    return name[0] if name else "NT status"


def _status_of(error):
    """The NT status of one of impacket's three session errors."""
    get = getattr(error, "getErrorCode", None) or getattr(error, "get_error_code")
    return get()


class Share:
    """A session with one share.  dialect is "smb2" (the highest SMB2/3 both
    sides speak) or "smb1" (NT LM 0.12)."""

    def __init__(self, host, port, user, password, share, dialect, timeout=15):
        if dialect not in ("smb2", "smb1"):
            raise ValueError("dialect must be smb2 or smb1")
        self.dialect = dialect
        preferred = smb.SMB_DIALECT if dialect == "smb1" else None
        self.conn = SMBConnection(host, host, sess_port=port, timeout=timeout,
                                  preferredDialect=preferred)
        self.conn.login(user, password)
        self.tid = self.conn.connectTree(share)
        self.server = self.conn.getSMBServer()
        # The last answer received, to read what impacket's calls drop
        # (the oplock level a create was granted).
        self.last_answer = None
        receive = self.server.recvSMB

        def remember(*args, **kwargs):
            self.last_answer = receive(*args, **kwargs)
            return self.last_answer

        self.server.recvSMB = remember

    def open(self, path, batch_oplock=False):
        """Opens an existing file for reading and writing, shared with every
        other opener; with batch_oplock it asks for a batch oplock."""
        access = smb3structs.FILE_READ_DATA | smb3structs.FILE_WRITE_DATA
        share = (smb3structs.FILE_SHARE_READ | smb3structs.FILE_SHARE_WRITE |
                 smb3structs.FILE_SHARE_DELETE)
        oplock = SMB2_OPLOCK_LEVEL_BATCH if batch_oplock else smb3structs.SMB2_OPLOCK_LEVEL_NONE
        try:
            if self.dialect == "smb1":
                fid = self._open_smb1(path, access, share, batch_oplock)
            else:
                fid = self.conn.openFile(self.tid, path, desiredAccess=access, shareMode=share,
                                         oplockLevel=oplock)
        except (SessionError, smb3.SessionError, smb.SessionError) as error:
            raise Refused("open " + path, _status_of(error))
        return File(self, path, fid, self._granted_oplock())

    def _open_smb1(self, path, access, share, batch_oplock):
        _, flags2 = self.server.get_flags()
        name = path.replace("/", "\\")
        packed = name.encode("utf-16le") if flags2 & smb.SMB.FLAGS2_UNICODE else name
        create = smb.SMBCommand(smb.SMB.SMB_COM_NT_CREATE_ANDX)
        create["Parameters"] = smb.SMBNtCreateAndX_Parameters()
        create["Data"] = smb.SMBNtCreateAndX_Data(flags=flags2)
        create["Parameters"]["FileNameLength"] = len(packed)
        create["Parameters"]["AccessMask"] = access
        create["Parameters"]["FileAttributes"] = smb3structs.FILE_ATTRIBUTE_NORMAL
        create["Parameters"]["ShareAccess"] = share
        create["Parameters"]["Disposition"] = smb3structs.FILE_OPEN
        create["Parameters"]["CreateOptions"] = smb3structs.FILE_NON_DIRECTORY_FILE
        create["Parameters"]["Impersonation"] = smb3structs.SMB2_IL_IMPERSONATION
        create["Parameters"]["SecurityFlags"] = 0
        create["Parameters"]["CreateFlags"] = SMB1_CREATE_REQUEST_BATCH_OPLOCK if batch_oplock else 0
        create["Data"]["FileName"] = packed
        if flags2 & smb.SMB.FLAGS2_UNICODE:
            create["Data"]["Pad"] = 0x0
        return self.server.nt_create_andx(self.tid, name, cmd=create)

    def _granted_oplock(self):
        """The oplock level of the create's answer: 0 is none."""
        answer = self.last_answer
        if self.dialect == "smb1":
            command = smb.SMBCommand(answer["Data"][0])
            return smb.SMBNtCreateAndXResponse_Parameters(command["Parameters"])["OplockLevel"]
        return smb3structs.SMB2Create_Response(answer["Data"])["OplockLevel"]

    def close(self):
        try:
            self.conn.close()
        except Exception:  # the server may be gone already
            pass


class File:
    def __init__(self, share, path, fid, oplock):
        self.share = share
        self.path = path
        self.fid = fid
        self.oplock = oplock  # the oplock level the open was granted

    def lock(self, offset, length):
        """An exclusive lock on the bytes, refused at once when they are held."""
        self._lock_request(offset, length, unlock=False)

    def unlock(self, offset, length):
        self._lock_request(offset, length, unlock=True)

    def read(self, offset, length):
        try:
            return self.share.conn.readFile(self.share.tid, self.fid, offset, length)
        except (SessionError, smb3.SessionError, smb.SessionError) as error:
            raise Refused("read %s at %d" % (self.path, offset), _status_of(error))

    def write(self, offset, data):
        try:
            return self.share.conn.writeFile(self.share.tid, self.fid, data, offset)
        except (SessionError, smb3.SessionError, smb.SessionError) as error:
            raise Refused("write %s at %d" % (self.path, offset), _status_of(error))

    def close(self):
        self.share.conn.closeFile(self.share.tid, self.fid)

    def _lock_request(self, offset, length, unlock):
        what = "%s %s bytes %d..%d" % ("unlock" if unlock else "lock", self.path, offset,
                                       offset + length - 1)
        if self.share.dialect == "smb1":
            status = self._locking_andx(offset, length, unlock)
        else:
            status = self._smb2_lock(offset, length, unlock)
        if status != STATUS_SUCCESS:
            raise Refused(what, status)

    def _smb2_lock(self, offset, length, unlock):
        server = self.share.server
        element = smb3structs.SMB2_LOCK_ELEMENT()
        element["Offset"] = offset
        element["Length"] = length
        element["Flags"] = (smb3structs.SMB2_LOCKFLAG_UNLOCK if unlock else
                            smb3structs.SMB2_LOCKFLAG_EXCLUSIVE_LOCK |
                            smb3structs.SMB2_LOCKFLAG_FAIL_IMMEDIATELY)
        request = smb3structs.SMB2Lock()
        request["FileID"] = self.fid
        request["LockCount"] = 1
        request["LockSequence"] = 0
        request["Locks"] = element.getData()
        packet = server.SMB_PACKET()
        packet["Command"] = smb3structs.SMB2_LOCK
        packet["TreeID"] = self.share.tid
        packet["Data"] = request
        answer = server.recvSMB(server.sendSMB(packet))
        return answer["Status"]

    def _locking_andx(self, offset, length, unlock):
        server = self.share.server
        packet = smb.NewSMBPacket()
        packet["Tid"] = self.share.tid
        command = smb.SMBCommand(smb.SMB.SMB_COM_LOCKING_ANDX)
        # No further command, the file, 64-bit ranges, no oplock break,
        # a time-out of 0 (refused at once), then the counts.
        command["Parameters"] = struct.pack(
            "<BBHHBBIHH", 0xFF, 0, 0, self.fid, SMB1_LOCKING_ANDX_LARGE_FILES, 0, 0,
            1 if unlock else 0, 0 if unlock else 1)
        # The range belongs to this process id, which the session's
        # requests carry too.
        command["Data"] = struct.pack("<HHIIII", os.getpid() & 0xFFFF, 0, offset >> 32,
                                      offset & 0xFFFFFFFF, length >> 32, length & 0xFFFFFFFF)
        packet.addCommand(command)
        server.sendSMB(packet)
        answer = server.recvSMB()
        if not answer["Flags2"] & smb.SMB.FLAGS2_NT_STATUS:
            # The session asks for NT status codes; a DOS error class here
            # would be a server this client does not understand.
            raise RuntimeError("LOCKING_ANDX answered with DOS error class %d code %d"
                               % (answer["ErrorClass"], answer["ErrorCode"]))
        return (answer["ErrorCode"] << 16) | (answer["_reserved"] << 8) | answer["ErrorClass"]

