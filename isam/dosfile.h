// The DOS file primitives through which every byte of every table passes.
//
// Each primitive records the DOS function in IsamStatus (while no DOS error is
// recorded yet), makes one call on platform::CurrentEnv(), and on failure records
// the first DOS result in IsamDosError, sets IsamOK false and maps the result to
// an engine code.  All return IsamOK after the call.
#pragma once

#include <cstdint>

#include "isam/engine.h"
#include "isam/file_access.h"

namespace isam {

// DOS function codes (function in the high byte, sub-function in the low byte).
inline constexpr uint16_t kFnCreate = 0x3C00;
inline constexpr uint16_t kFnOpen = 0x3D00;
inline constexpr uint16_t kFnClose = 0x3E00;
inline constexpr uint16_t kFnRead = 0x3F00;
inline constexpr uint16_t kFnWrite = 0x4000;
inline constexpr uint16_t kFnDelete = 0x4100;
inline constexpr uint16_t kFnSeek = 0x4200;
inline constexpr uint16_t kFnSeekEnd = 0x4202;
inline constexpr uint16_t kFnCommit = 0x6800;
inline constexpr uint16_t kFnCreateNew = 0x5B00;

bool DosCreateFile(FileBlock& file);
// Creates the file only when it does not exist yet (the DOS result 80 otherwise).
bool DosCreateNewFile(FileBlock& file);
bool DosOpenFile(FileBlock& file, bool shared, bool read_only);
bool DosCloseFile(FileBlock& file);
bool DosDeleteFile(FileBlock& file);
bool DosSeek(FileBlock& file, uint32_t position);
bool DosFileSize(FileBlock& file, uint32_t* size);
bool DosRead(FileBlock& file, void* buffer, uint32_t count, uint32_t* done);
// Fewer bytes than asked without a DOS error: 10070.
bool DosReadExact(FileBlock& file, void* buffer, uint32_t count);
// Fewer bytes than asked: 10075.  A count of 0 truncates at the current position.
bool DosWriteExact(FileBlock& file, const void* buffer, uint32_t count);
// Seek once, then transfer pieces of 65520 bytes and the remainder.
bool DosReadBlock(FileBlock& file, uint32_t position, uint32_t count, void* buffer);
bool DosWriteBlock(FileBlock& file, uint32_t position, uint32_t count, const void* buffer);
// Writes like DosWriteBlock, or holds the bytes back in memory to go out with
// the ones that follow them in the file: a run of appends becomes one write.
// Held bytes are written before any other primitive on the file does its
// work (and when the run reaches kBehindLimit); a failure of that write
// fails that primitive.  Only for bytes no one reads before then, such as a
// unit's new records beyond the data header's used count.
inline constexpr uint32_t kBehindLimit = layout::kBlockPiece;
bool DosAppendBehind(FileBlock& file, uint32_t position, uint32_t count, const void* buffer);
// Writes the held bytes now (before a lock release shows the file to others).
bool DosWriteBehind(FileBlock& file);
// Forgets the held bytes (the update they belong to is undone).
void DosDropBehind(FileBlock& file);
// Seek once, then write zeros in pieces of kZeroPiece bytes (a new index
// slot in one write); a count of 0 writes 0 bytes (truncating the file there).
bool DosWriteZeros(FileBlock& file, uint32_t position, uint32_t count);
// Data and length on disk when it returns.  committed tells whether it was.
bool DosCommitFile(FileBlock& file, bool no_reopen, bool* committed);

// A file position from a 64-bit computation: false with 10505 when it is
// negative or beyond what a 32-bit position can address.
bool CheckedPosition(int64_t position, uint32_t* out);

// A table file seen through the primitives above (the position checked,
// then DosReadBlock or DosWriteBlock), for the codecs of isam/maintenance.h.
class DosFileAccess final : public FileAccess {
 public:
  explicit DosFileAccess(FileBlock& file) : file_(file) {}
  bool ReadAt(int64_t position, void* bytes, uint32_t count) override;
  bool WriteAt(int64_t position, const void* bytes, uint32_t count) override;

 private:
  FileBlock& file_;
};

}  // namespace isam
