// Creating and opening a table: a short sequence of named steps, each one
// recording in the table's setup what it took, so that a step that fails
// leaves nothing behind.
#include <new>

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/share.h"
#include "isam/table.h"
#include "isam/table_setup.h"
#include "platform/env.h"
#include "platform/process.h"

namespace isam {
namespace {

using namespace layout;
using Step = TableSetup::Step;

void SetFileNames(IsamFile* table, std::string_view name) {
  TableFileNames names = TableFileNamesOf(name);
  table->data.SetName(names.data);
  table->index.SetName(names.index);
  table->side.SetName(names.side);
  for (FileBlock* file : {&table->data, &table->index, &table->side}) {
    file->journal_owner = table;
    file->write_held = &JournalWriteHeld;
  }
}

// ---- create -------------------------------------------------------------------------

// The table descriptor's memory and count file descriptors; no_memory is the
// code when the first is short.
bool TakeDescriptors(TableSetup& setup, int count, int16_t no_memory) {
  if (!platform::HeapTake(kTableDescCost)) {
    Fail(no_memory);
    return false;
  }
  setup.Did(Step::kDescCost);
  if (!TakeFileDescs(setup.table(), count)) return false;
  setup.Did(Step::kFileDescs);
  return true;
}

// The data file: the header record of an empty table.
bool CreateDataFile(TableSetup& setup, int32_t record_length) {
  IsamFile& t = *setup.table();
  if (!DosCreateFile(t.data)) return false;
  setup.Did(Step::kDataMade);
  setup.Did(Step::kDataOpen);
  FileDesc& d = t.desc[0];
  d.free_head = kNoLink;
  d.free_count = 0;
  d.used = 0;
  d.slot_length = record_length;
  d.header_dirty = true;
  return DosWriteZeros(t.data, 0, static_cast<uint32_t>(record_length)) && WriteHeader(&t, 0, 0) &&
         DosCloseFile(t.data);
}

// The index file: slot 0 with the header of every (empty) index.
bool CreateIndexFile(TableSetup& setup, const IsamKeyDescs& keys) {
  IsamFile& t = *setup.table();
  if (!DosCreateFile(t.index)) return false;
  setup.Did(Step::kIndexMade);
  setup.Did(Step::kIndexOpen);
  t.slot_size = 0;
  for (int k = 1; k <= t.index_count; ++k) {
    int key_length = keys[static_cast<size_t>(k - 1)].key_length;
    if (key_length < kMinKeyLength || key_length > kMaxKeyLength) {
      Fail(kIsamBadKeyLength);
      return false;
    }
    FileDesc& x = t.desc[static_cast<size_t>(k)];
    x.key_length = static_cast<uint8_t>(key_length);
    x.slot_length = PageSize(key_length);
    x.base_offset = t.slot_size;
    t.slot_size += x.slot_length;
    x.entry_count = 0;
    x.free_head = kNoLink;
    x.free_count = 0;
    x.used = 0;
    x.root = 0;
    x.duplicates = keys[static_cast<size_t>(k - 1)].duplicates != 0;
    x.header_dirty = true;
  }
  if (!DosWriteZeros(t.index, 0, static_cast<uint32_t>(t.slot_size))) return false;
  for (int k = 1; k <= t.index_count; ++k) {
    if (!WriteHeader(&t, k, 0)) return false;
  }
  DosCloseFile(t.index);
  return Ok();
}

// ---- open ---------------------------------------------------------------------------

// What an open does, from its arguments.
struct OpenMode {
  bool read_only = false;
  bool no_locking = false;
  bool save_mode = false;
  bool shared = false;
  bool really_shared = false;  // shared on a network
  bool gate_at_open = false;   // the gate byte is held while the table opens
  bool keep_side = false;      // the side file stays open with the table

  OpenMode(bool read_only_arg, bool no_locking_arg, bool save_mode_arg, bool shared_arg)
      : no_locking(no_locking_arg), shared(shared_arg) {
    read_only = read_only_arg || no_locking;
    save_mode = save_mode_arg && !read_only;
    really_shared = shared && IsamNetKind != 0;
    gate_at_open = really_shared && !no_locking;
    keep_side = shared ? !no_locking : save_mode;
  }
};

// The steps of an open; the setup owns the table until the last one.
class TableOpening {
 public:
  TableOpening(TableSetup& setup, const OpenMode& mode)
      : setup_(setup), table_(setup.table()), mode_(mode) {}

  // The side file, made when it is missing and the table keeps one.
  bool SideFile() {
    if (DosOpenFile(table_->side, mode_.really_shared, mode_.read_only)) {
      setup_.Did(Step::kSideOpen);
      return true;
    }
    if (IsamStatus.IsamError != kIsamFileNotFound) return false;
    side_existed_ = false;
    if (!mode_.keep_side) {
      ResetStatus();
      return true;
    }
    if (mode_.read_only) {
      Fail(kIsamSideFileRefused);
      return false;
    }
    ResetStatus();
    // Only when it is still missing: another station may create it at the
    // same moment, and a truncation would wipe the layout under its locks.
    if (DosCreateNewFile(table_->side)) {
      side_created_ = true;
      // Another station may have opened it since this open made it, and its
      // locks live on that file: taken away, the next station to come would
      // lock a new file and share nothing with it.
      if (!mode_.really_shared) setup_.Did(Step::kSideMade);
      setup_.Did(Step::kSideOpen);
      static const uint8_t kGate = 0;
      bool ok = DosWriteExact(table_->side, &kGate, 1);
      ok = DosCloseFile(table_->side) && ok;
      return ok && DosOpenFile(table_->side, mode_.really_shared, mode_.read_only);
    }
    if (IsamStatus.IsamDosError != platform::kDosFileExists) return false;
    ResetStatus();
    if (!DosOpenFile(table_->side, mode_.really_shared, mode_.read_only)) return false;
    setup_.Did(Step::kSideOpen);
    side_existed_ = true;
    return true;
  }

  bool LockGate() {
    if (!mode_.gate_at_open) return true;
    if (!ShareLockGate(table_)) {
      Fail(kIsamGateBusy);
      return false;
    }
    setup_.Did(Step::kGateLocked);
    return true;
  }

  // The data and index headers into the descriptors.
  bool Headers() {
    if (!platform::HeapTake(kTableDescCost)) {
      Fail(kIsamNoMemoryOpen);
      return false;
    }
    setup_.Did(Step::kDescCost);
    if (!DosOpenFile(table_->data, mode_.really_shared, mode_.read_only)) return false;
    setup_.Did(Step::kDataOpen);
    // The data header is read into a provisional descriptor first.
    table_->desc.assign(1, FileDesc{});
    setup_.Did(Step::kFileDescs);
    uint8_t update_flag = 0;
    if (!ReadHeader(table_, 0, &update_flag)) return false;
    FileDesc data_desc = table_->desc[0];
    table_->desc.clear();
    if (!TakeFileDescs(table_, table_->index_count + 1)) return false;
    table_->desc[0] = data_desc;
    if (table_->index_count > 0) {
      if (!DosOpenFile(table_->index, mode_.really_shared, mode_.read_only)) {
        if (IsamStatus.IsamError != kIsamTooManyOpenFiles &&
            IsamStatus.IsamError != kIsamDriveNotReady) {
          Fail(kIsamNeedsRebuild);
        }
        return false;
      }
      setup_.Did(Step::kIndexOpen);
    }
    table_->slot_size = 0;
    table_->slots_allocated = 0;
    for (int k = 1; k <= table_->index_count; ++k) {
      FileDesc& x = table_->desc[static_cast<size_t>(k)];
      x.base_offset = table_->slot_size;
      if (!ReadHeader(table_, k, nullptr)) return false;
      table_->slot_size += x.slot_length;
      if (x.used > table_->slots_allocated) table_->slots_allocated = x.used;
      x.depth = 0;
      x.header_dirty = false;
      x.reused = false;
      x.position_valid = false;
      x.refind_allowed = true;
    }
    if (update_flag != 0) {
      Fail(kIsamNeedsRebuild);
      return false;
    }
    table_->updating = false;
    if (!AddToOpenList(table_)) {
      Fail(kIsamNoMemoryOpen);
      return false;
    }
    setup_.Did(Step::kListed);
    return true;
  }

  // What the side file holds: one byte (plain), the network layout (ready),
  // or the journal of an update that did not finish.
  bool Classify() {
    if (!side_existed_) {
      side_ = side_created_ ? Side::kPlain : Side::kReady;
      return true;
    }
    uint32_t size = 0;
    if (!DosFileSize(table_->side, &size)) return false;
    uint8_t head[3] = {};
    if (size == 1) {
      side_ = Side::kPlain;
    } else if (size ==
                   static_cast<uint32_t>(NetworkLayoutSize(table_->index_count, IsamMaxStation)) &&
               DosReadBlock(table_->side, 0, 3, head) && GetU16(head + kSideMark) == kNetworkMark) {
      side_ = Side::kReady;
    } else {
      ResetStatus();
      side_ = Side::kJournal;
    }
    if (mode_.no_locking && side_ != Side::kReady) {
      Fail(kIsamSideFileRefused);
      return false;
    }
    return true;
  }

  // The share state, then the journal's update undone.
  bool Replay() {
    table_->read_only = mode_.read_only;
    table_->save_mode = mode_.save_mode;
    if (mode_.shared) {
      if (!ShareCreate(table_, mode_.no_locking)) return false;
      setup_.Did(Step::kShareState);
    }
    if (side_ != Side::kJournal) return true;
    if (mode_.read_only) {
      Fail(kIsamReplayReadOnly);
      return false;
    }
    // No other station may be in the middle of using the table.
    if (mode_.gate_at_open && !ShareWaitForArea(table_)) return false;
    if (!JournalReplay(table_)) return false;
    side_ = Side::kPlain;
    return true;
  }

  // A plain side file of a shared table gets the network layout.
  bool NetworkLayout() {
    if (!mode_.shared || side_ != Side::kPlain) return true;
    if (!ShareWriteLayout(table_)) return false;
    if (mode_.save_mode && SingleUser()) {
      bool committed = false;
      if (!DosCommitFile(table_->side, false, &committed)) return false;
    }
    return true;
  }

  bool UnlockGate() {
    if (!mode_.gate_at_open) return true;
    setup_.Forget(Step::kGateLocked);
    if (!ShareUnlockGate(table_)) {
      Fail(kIsamGateReleaseFailed);
      return false;
    }
    return true;
  }

  // A side file the table does not keep is closed, and removed when it was
  // left from an earlier open.
  bool ReleaseSideFile() {
    if (mode_.keep_side || !table_->side.IsOpen()) return true;
    if (!DosCloseFile(table_->side)) return false;
    return mode_.read_only || !side_existed_ || DosDeleteFile(table_->side);
  }

 private:
  enum class Side { kNone, kPlain, kReady, kJournal };

  TableSetup& setup_;
  IsamFile* table_;
  const OpenMode mode_;
  bool side_existed_ = true;
  bool side_created_ = false;
  Side side_ = Side::kNone;
};

}  // namespace
}  // namespace isam

using namespace isam;

void IsamCreateTable(std::string_view name, int32_t record_length, uint16_t index_count,
                     const IsamKeyDescs& keys) {
  if (!EntryCheckGlobal()) return;
  if (record_length < kMinRecordLength) Fail(kIsamRecordTooShort);
  if (index_count > kMaxIndexes) Fail(kIsamTooManyIndexes);
  if (platform::HeapAvailable() < kTableDescCost) Fail(kIsamNoMemoryCreate);
  if (!Ok()) return;

  IsamFile t;
  SetFileNames(&t, name);
  DosDeleteFile(t.index);
  DosDeleteFile(t.side);
  DosDeleteFile(t.data);
  ResetStatus();

  TableSetup setup(&t);
  if (!TakeDescriptors(setup, index_count + 1, kIsamNoMemoryCreate)) return;
  t.index_count = static_cast<uint8_t>(index_count);
  if (!CreateDataFile(setup, record_length)) return;
  if (index_count > 0 && !CreateIndexFile(setup, keys)) return;
  // The files stay; the descriptors were only needed to write them.
  setup.Forget(Step::kDataMade);
  setup.Forget(Step::kIndexMade);
}

void IsamOpenTable(IsamFile** out, std::string_view name, bool read_only, bool no_locking,
                   bool save_mode, bool shared) {
  if (!EntryCheckGlobal()) return;
  const OpenMode mode(read_only, no_locking, save_mode, shared);
  if (mode.save_mode && !JournalAvailable()) {
    Fail(kIsamNotImplemented);
    return;
  }
  auto* table = new (std::nothrow) IsamFile;
  if (table == nullptr) {
    Fail(kIsamNoMemoryOpen);
    return;
  }
  SetFileNames(table, name);
  TableSetup setup(table);
  setup.Did(Step::kAllocated);
  TableOpening open(setup, mode);
  if (!open.SideFile()) return;
  if (!(open.LockGate() && open.Headers() && open.Classify() && open.Replay() &&
        open.NetworkLayout() && open.UnlockGate() && open.ReleaseSideFile())) {
    // On a network a file error while opening is another station's doing.
    if (mode.really_shared && IsamStatus.IsamError == kIsamDosFailure) Fail(kIsamGateBusy);
    return;
  }
  table->validity = kValidityMark;
  *out = setup.Keep();
}
