/*
 * Wraps the platform environment's file calls as DOS-style operations on a FileBlock, turning each
 * result into an ISAM status through Fail. Each call records its DOS function with Before and
 * judges the result with After, and only the first DOS error is kept. Before seeking, sizing,
 * reading, writing or committing, bytes held for write-behind are flushed with DosWriteBehind, and
 * the owning table's in-memory journal entries reach the side file through WriteAhead.
 * DosAppendBehind gathers contiguous writes in file.behind up to kBehindLimit, block transfers are
 * split into kBlockPiece pieces, and DosFileAccess checks 64-bit positions with CheckedPosition.
 */
#include "isam/dosfile.h"

#include <algorithm>
#include <cstring>

#include "platform/env.h"

namespace isam {
namespace {

using platform::CurrentEnv;

enum class Kind { kCreate, kOpen, kClose, kDelete, kOther };

// The same DOS result maps differently by call kind: path not found is kIsamCreatePathNotFound on
// create but kIsamFileNotFound on open or delete; any result not listed for a kind becomes
// kIsamDosFailure.
int16_t MapDosResult(Kind kind, int result) {
  switch (kind) {
    case Kind::kCreate:
      if (result == platform::kDosPathNotFound) return kIsamCreatePathNotFound;
      if (result == platform::kDosTooManyOpenFiles) return kIsamTooManyOpenFiles;
      return kIsamDosFailure;
    case Kind::kOpen:
      if (result == platform::kDosFileNotFound || result == platform::kDosPathNotFound)
        return kIsamFileNotFound;
      if (result == platform::kDosTooManyOpenFiles) return kIsamTooManyOpenFiles;
      if (result == platform::kDosInvalidAccess) return kIsamInvalidAccess;
      return kIsamDosFailure;
    case Kind::kDelete:
      if (result == platform::kDosFileNotFound || result == platform::kDosPathNotFound)
        return kIsamFileNotFound;
      return kIsamDosFailure;
    case Kind::kClose:
    case Kind::kOther:
      if (result == platform::kDosInvalidHandle) return kIsamInvalidHandle;
      return kIsamDosFailure;
  }
  // Reached only for a kind value outside the listed enumerators.
  return kIsamDosFailure;
}

// Records the function about to be called.
void Before(uint16_t function) {
  // Once IsamDosError is set, later calls leave IsamDosFunction alone, so the recorded function
  // and error describe the same failure.
  if (IsamStatus.IsamDosError == 0) IsamStatus.IsamDosFunction = function;
}

// Evaluates the result of one call.  A device that is not ready is a critical
// error: it fails the call with 10110 and the DOS result is not recorded.  On a
// DOS-lock network a temporary sharing conflict is the network critical error.
bool After(Kind kind, int result) {
  if (result == platform::kDosOk) return true;
  if (result == platform::kDosNotReady) {
    Fail(kIsamDriveNotReady);
    return false;
  }
  if (IsamNetKind == 2 && (result == 32 || result == platform::kDosLockViolation)) {
    Fail(kIsamDosFailure);
    return false;
  }
  // Only the first DOS result is stored; later failures still set their own ISAM code through
  // Fail, but their DOS result is not recorded.
  if (IsamStatus.IsamDosError == 0) IsamStatus.IsamDosError = static_cast<int16_t>(result);
  Fail(MapDosResult(kind, result));
  return false;
}

// Journal entries held in memory reach the side file before a file of their
// table is written, and before the side file itself is used for anything.
bool WriteAhead(FileBlock& file, bool writing) {
  IsamFile* table = file.journal_owner;
  // There is nothing to flush when the file has no journaling owner, or the owner holds no entries
  // and has lost none.
  if (table == nullptr || (table->journal_held.empty() && !table->journal_lost)) return true;
  // Reads, seeks and commits on the table's other files may proceed with entries still held; only
  // writes, or any use of the side file itself, force them out first.
  if (!writing && &file != &table->side) return true;
  return file.write_held(table);
}

}  // namespace

bool CheckedPosition(int64_t position, uint32_t* out) {
  // Any value from 0 through 4294967295 passes; 4294967296 or -1 fails with kIsamBadRecordNumber
  // and leaves *out untouched.
  if (position < 0 || position > static_cast<int64_t>(UINT32_MAX)) {
    Fail(kIsamBadRecordNumber);
    return false;
  }
  *out = static_cast<uint32_t>(position);
  return true;
}

namespace {

// Both creates differ only in the DOS function: 3Ch truncates a file that
// exists, 5Bh refuses it.
bool Create(FileBlock& file, uint16_t function, bool only_new) {
  Before(function);
  int handle = -1;
  platform::Env& env = CurrentEnv();
  int result = only_new ? env.CreateNew(file.name, &handle) : env.Create(file.name, &handle);
  // On failure file.handle keeps its previous value.
  if (!After(Kind::kCreate, result)) return false;
  file.handle = handle;
  return true;
}

}  // namespace

bool DosCreateFile(FileBlock& file) { return Create(file, kFnCreate, false); }

bool DosCreateNewFile(FileBlock& file) { return Create(file, kFnCreateNew, true); }

bool DosOpenFile(FileBlock& file, bool shared, bool read_only) {
  // Access 0 read-only or 2 read/write, plus 40h deny-none when shared.
  uint16_t mode = (read_only ? 0 : 2) | (shared ? 0x40 : 0);
  Before(static_cast<uint16_t>(kFnOpen | mode));
  int handle = -1;
  int result = CurrentEnv().Open(
      file.name, read_only ? platform::Access::kReadOnly : platform::Access::kReadWrite, &handle);
  if (!After(Kind::kOpen, result)) return false;
  file.handle = handle;
  return true;
}

bool DosCloseFile(FileBlock& file) {
  // The file is closed even when the held bytes could not be written.
  const bool behind = DosWriteBehind(file);
  DosDropBehind(file);
  const bool ahead = WriteAhead(file, false) && behind;
  Before(kFnClose);
  // If the close fails, the handle stays set and the flush results are not reported separately.
  if (!After(Kind::kClose, CurrentEnv().Close(file.handle))) return false;
  file.handle = -1;
  return ahead;
}

bool DosDeleteFile(FileBlock& file) {
  Before(kFnDelete);
  return After(Kind::kDelete, CurrentEnv().Delete(file.name));
}

bool DosSeek(FileBlock& file, uint32_t position) {
  // The flush comes before the seek because DosWriteBehind seeks to its own position and would
  // move the file pointer away from this one.
  if (!DosWriteBehind(file) || !WriteAhead(file, false)) return false;
  Before(kFnSeek);
  return After(Kind::kOther, CurrentEnv().Seek(file.handle, position));
}

bool DosFileSize(FileBlock& file, uint32_t* size) {
  if (!DosWriteBehind(file) || !WriteAhead(file, false)) return false;
  Before(kFnSeekEnd);
  uint32_t s = 0;
  if (!After(Kind::kOther, CurrentEnv().SeekEnd(file.handle, &s))) return false;
  *size = s;
  return true;
}

bool DosRead(FileBlock& file, void* buffer, uint32_t count, uint32_t* done) {
  if (!DosWriteBehind(file) || !WriteAhead(file, false)) return false;
  Before(kFnRead);
  uint32_t n = 0;
  if (!After(Kind::kOther, CurrentEnv().Read(file.handle, buffer, count, &n))) return false;
  *done = n;
  return true;
}

bool DosReadExact(FileBlock& file, void* buffer, uint32_t count) {
  uint32_t done = 0;
  if (!DosRead(file, buffer, count, &done)) return false;
  // A read that stops early, for example at end of file, is an error here, whereas DosRead only
  // reports the count.
  if (done != count) {
    Fail(kIsamShortRead);
    return false;
  }
  return true;
}

bool DosWriteExact(FileBlock& file, const void* buffer, uint32_t count) {
  if (!DosWriteBehind(file) || !WriteAhead(file, true)) return false;
  Before(kFnWrite);
  uint32_t done = 0;
  if (!After(Kind::kOther, CurrentEnv().Write(file.handle, buffer, count, &done))) return false;
  if (done != count) {
    Fail(kIsamShortWrite);
    return false;
  }
  return true;
}

bool DosReadBlock(FileBlock& file, uint32_t position, uint32_t count, void* buffer) {
  if (!DosSeek(file, position)) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  // Because the test is >, a count that is an exact multiple of kBlockPiece ends with a full piece
  // in the final call, and a count of 0 makes one zero-byte read.
  while (count > layout::kBlockPiece) {
    if (!DosReadExact(file, p, layout::kBlockPiece)) return false;
    p += layout::kBlockPiece;
    count -= layout::kBlockPiece;
  }
  return DosReadExact(file, p, count);
}

bool DosWriteBlock(FileBlock& file, uint32_t position, uint32_t count, const void* buffer) {
  if (!DosSeek(file, position)) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > layout::kBlockPiece) {
    if (!DosWriteExact(file, p, layout::kBlockPiece)) return false;
    p += layout::kBlockPiece;
    count -= layout::kBlockPiece;
  }
  return DosWriteExact(file, p, count);
}

bool DosAppendBehind(FileBlock& file, uint32_t position, uint32_t count, const void* buffer) {
  // The unsigned subtraction makes this true only when position is exactly the end of the held
  // bytes: with behind_at 1000 and 200 bytes held, 1200 continues, while a position before 1000
  // wraps and does not.
  const bool continues = !file.behind.empty() && position - file.behind_at == file.behind.size();
  if (!continues && !DosWriteBehind(file)) return false;
  // After this flush the buffer is empty; a single write larger than the limit goes straight to
  // disk, and a smaller one starts a new buffer at position.
  if (file.behind.size() + count > kBehindLimit) {
    if (!DosWriteBehind(file)) return false;
    if (count > kBehindLimit) return DosWriteBlock(file, position, count, buffer);
  }
  if (file.behind.empty()) file.behind_at = position;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  file.behind.insert(file.behind.end(), bytes, bytes + count);
  return true;
}

bool DosWriteBehind(FileBlock& file) {
  if (file.behind.empty()) return true;
  // Taken out first: the primitives below write held bytes.
  std::vector<uint8_t> held;
  held.swap(file.behind);
  const bool ok =
      DosWriteBlock(file, file.behind_at, static_cast<uint32_t>(held.size()), held.data());
  // On failure the held bytes are discarded as well; swapping the cleared vector back keeps its
  // capacity for later appends.
  held.clear();
  file.behind.swap(held);
  return ok;
}

void DosDropBehind(FileBlock& file) { file.behind.clear(); }

bool DosWriteZeros(FileBlock& file, uint32_t position, uint32_t count) {
  // One zero-filled buffer serves every piece, so the pointer never advances.
  static const uint8_t kZeros[layout::kZeroPiece] = {};
  if (!DosSeek(file, position)) return false;
  while (count > layout::kZeroPiece) {
    if (!DosWriteExact(file, kZeros, layout::kZeroPiece)) return false;
    count -= layout::kZeroPiece;
  }
  return DosWriteExact(file, kZeros, count);
}

bool DosCommitFile(FileBlock& file, bool /*no_reopen*/, bool* committed) {
  // The host always has a real commit (fdatasync); its failure is reported rather
  // than passed over, since the data may not be on disk.
  *committed = false;
  if (!DosWriteBehind(file) || !WriteAhead(file, false)) return false;
  Before(kFnCommit);
  if (!After(Kind::kOther, CurrentEnv().Commit(file.handle))) return false;
  *committed = true;
  return true;
}

bool DosFileAccess::ReadAt(int64_t position, void* bytes, uint32_t count) {
  uint32_t at = 0;
  // The read is made only when the position fits in 32 bits.
  return CheckedPosition(position, &at) && DosReadBlock(file_, at, count, bytes);
}

bool DosFileAccess::WriteAt(int64_t position, const void* bytes, uint32_t count) {
  uint32_t at = 0;
  return CheckedPosition(position, &at) && DosWriteBlock(file_, at, count, bytes);
}

}  // namespace isam
