// Table files: names, headers, create, open, close, entry and exit checks.
#include "isam/table.h"

#include <cstring>
#include <new>

#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/pagebuf.h"
#include "isam/share.h"
#include "platform/env.h"
#include "platform/process.h"

namespace isam {
namespace {

using namespace layout;

// Keeps the status of a failure while clean-up steps run.
class SavedStatus {
 public:
  SavedStatus() : saved_(IsamStatus) {}
  void Restore() { IsamStatus = saved_; }

 private:
  IsamStatusRecord saved_;
};

bool TakeFileDescs(IsamFile* table, int count) {
  for (int i = 0; i < count; ++i) {
    if (!platform::HeapTake(kFileDescCost)) {
      platform::HeapGive(i * kFileDescCost);
      Fail(kIsamNoMemoryFileDescs);
      return false;
    }
  }
  table->desc.assign(static_cast<size_t>(count), FileDesc{});
  return true;
}

void GiveFileDescs(IsamFile* table) {
  platform::HeapGive(static_cast<int32_t>(table->desc.size()) * kFileDescCost);
  table->desc.clear();
}

}  // namespace

bool ValidHandle(const IsamFile* table) {
  // Only tables of the open list are looked at, so a stale handle is never read.
  return IsInOpenList(table) && table->validity == kValidityMark;
}

bool EntryCheckGlobal() {
  ResetStatus();
  if (!EngineStarted()) {
    Fail(kIsamNotStarted);
    return false;
  }
  return true;
}

bool EntryCheck(IsamFile* table, unsigned options, int key_nr) {
  if (!EntryCheckGlobal()) return false;
  if (!ValidHandle(table)) {
    Fail(kIsamBadHandle);
    return false;
  }
  if ((options & kOptUpdate) && table->share != nullptr && !HoldsWriteLock(table)) {
    Fail(kIsamNoWriteLock);
    return false;
  }
  if ((options & kOptIndex) && (key_nr < 1 || key_nr > table->index_count)) {
    Fail(kIsamBadKeyNumber);
    return false;
  }
  if (table->share != nullptr) return ShareEntry(table, (options & kOptRead) != 0);
  return true;
}

void ExitCheck(IsamFile* table) {
  if (!EngineStarted() || !ValidHandle(table)) return;
  if (!Ok() && IsamStatus.IsamError == kIsamDosFailure && table->read_only) {
    Fail(kIsamSharedDosFailure);
  }
  if (table->share != nullptr) ShareExit(table);
}

void CloseTable(IsamFile** handle) {
  IsamFile* table = *handle;
  int16_t first_error = 0;
  auto keep = [&](int16_t fallback) {
    if (!Ok() && first_error == 0) first_error = fallback != 0 ? fallback : IsamStatus.IsamError;
  };
  // A unit never committed is undone, as if the process had died.
  if (table->unit.open && !JournalReplay(table)) keep(0);
  if (table->share != nullptr && !ShareReleaseAtClose(table)) keep(kIsamCloseUnlockFailed);
  if ((table->share == nullptr || IsamNetKind == 0) && !table->save_mode && !table->read_only) {
    // The clean close: pages, index headers, then the data header with flag 0.
    if (!WriteBackTable(table, true) || !WriteHeader(table, 0, table->damaged ? 1 : 0)) keep(0);
  }
  ShareDestroy(table);
  bool close_failed = false;
  if (table->side.IsOpen() && !DosCloseFile(table->side)) close_failed = true;
  DropTablePages(table);
  if (table->index.IsOpen() && !DosCloseFile(table->index)) close_failed = true;
  if (table->data.IsOpen() && !DosCloseFile(table->data)) close_failed = true;
  GiveFileDescs(table);
  RemoveFromOpenList(table);
  table->validity = 0;
  delete table;
  platform::HeapGive(kTableDescCost);
  *handle = nullptr;
  if (close_failed && first_error == 0) first_error = kIsamCloseFailed;
  if (first_error != 0) {
    Fail(first_error);
  } else {
    // Status of the last step is success.
    IsamStatus.IsamOK = true;
    IsamStatus.IsamError = 0;
  }
}

}  // namespace isam

using namespace isam;

void IsamCreateTable(std::string_view name, int32_t record_length, uint16_t index_count,
                     const IsamKeyDescs& keys) {
  if (!EntryCheckGlobal()) return;
  if (record_length < kMinRecordLength) Fail(kIsamRecordTooShort);
  if (index_count > kMaxIndexes) Fail(kIsamTooManyIndexes);
  if (platform::HeapAvailable() < kTableDescCost) Fail(kIsamNoMemoryCreate);
  if (!Ok()) return;

  TableFileNames names = TableFileNamesOf(name);
  IsamFile t;
  t.data.SetName(names.data);
  t.index.SetName(names.index);
  t.side.SetName(names.side);
  DosDeleteFile(t.index);
  DosDeleteFile(t.side);
  DosDeleteFile(t.data);
  ResetStatus();

  if (!platform::HeapTake(kTableDescCost)) {
    Fail(kIsamNoMemoryCreate);
    return;
  }
  if (!TakeFileDescs(&t, index_count + 1)) {
    platform::HeapGive(kTableDescCost);
    return;
  }
  t.index_count = static_cast<uint8_t>(index_count);
  bool data_created = false;
  bool index_created = false;
  [&] {
    if (!DosCreateFile(t.data)) return;
    data_created = true;
    FileDesc& d = t.desc[0];
    d.free_head = kNoLink;
    d.free_count = 0;
    d.used = 0;
    d.slot_length = record_length;
    d.header_dirty = true;
    if (!DosWriteZeros(t.data, 0, static_cast<uint32_t>(record_length))) return;
    if (!WriteHeader(&t, 0, 0)) return;
    if (!DosCloseFile(t.data)) return;
    if (index_count == 0) return;
    if (!DosCreateFile(t.index)) return;
    index_created = true;
    t.slot_size = 0;
    for (int k = 1; k <= index_count; ++k) {
      int key_length = keys[static_cast<size_t>(k - 1)].key_length;
      if (key_length < kMinKeyLength || key_length > kMaxKeyLength) {
        Fail(kIsamBadKeyLength);
        return;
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
    if (!DosWriteZeros(t.index, 0, static_cast<uint32_t>(t.slot_size))) return;
    for (int k = 1; k <= index_count; ++k) {
      if (!WriteHeader(&t, k, 0)) return;
    }
    DosCloseFile(t.index);
  }();
  if (!Ok()) {
    SavedStatus saved;
    if (t.index.IsOpen()) DosCloseFile(t.index);
    if (t.data.IsOpen()) DosCloseFile(t.data);
    if (index_created) DosDeleteFile(t.index);
    if (data_created) DosDeleteFile(t.data);
    saved.Restore();
  }
  GiveFileDescs(&t);
  platform::HeapGive(kTableDescCost);
}

void IsamOpenTable(IsamFile** out, std::string_view name, bool read_only, bool no_locking,
                   bool save_mode, bool shared) {
  if (!EntryCheckGlobal()) return;
  if (no_locking) read_only = true;
  if (read_only) save_mode = false;
  const bool really_shared = shared && IsamNetKind != 0;
  const bool gate_at_open = really_shared && !no_locking;
  const bool keep_side = shared ? !no_locking : save_mode;
  if (save_mode && !JournalAvailable()) {
    Fail(kIsamNotImplemented);
    return;
  }

  TableFileNames names = TableFileNamesOf(name);
  auto* table = new (std::nothrow) IsamFile;
  if (table == nullptr) {
    Fail(kIsamNoMemoryOpen);
    return;
  }
  table->data.SetName(names.data);
  table->index.SetName(names.index);
  table->side.SetName(names.side);

  // Side file.
  bool side_existed = true;
  bool side_created = false;
  bool gate_locked = false;
  bool heap_desc = false;
  bool listed = false;
  if (!DosOpenFile(table->side, really_shared, read_only)) {
    if (IsamStatus.IsamError != kIsamFileNotFound) {
      delete table;
      return;
    }
    side_existed = false;
    if (keep_side) {
      if (read_only) {
        Fail(kIsamSideFileRefused);
        delete table;
        return;
      }
      ResetStatus();
      static const uint8_t kGate = 0;
      // Only when it is still missing: another station may create it at the
      // same moment, and a truncation would wipe the layout under its locks.
      if (DosCreateNewFile(table->side)) {
        side_created = true;
        bool ok = DosWriteExact(table->side, &kGate, 1);
        ok = DosCloseFile(table->side) && ok;
        if (!ok || !DosOpenFile(table->side, really_shared, read_only)) {
          SavedStatus saved;
          if (table->side.IsOpen()) DosCloseFile(table->side);
          if (!really_shared) DosDeleteFile(table->side);
          saved.Restore();
          delete table;
          return;
        }
      } else if (IsamStatus.IsamDosError == platform::kDosFileExists) {
        ResetStatus();
        if (!DosOpenFile(table->side, really_shared, read_only)) {
          delete table;
          return;
        }
        side_existed = true;
      } else {
        delete table;
        return;
      }
    } else {
      ResetStatus();
    }
  }

  enum class Side { kNone, kPlain, kReady, kJournal } side_state = Side::kNone;
  [&] {
    if (gate_at_open) {
      if (!ShareLockGate(table)) {
        Fail(kIsamGateBusy);
        return;
      }
      gate_locked = true;
    }
    if (!platform::HeapTake(kTableDescCost)) {
      Fail(kIsamNoMemoryOpen);
      return;
    }
    heap_desc = true;
    if (!DosOpenFile(table->data, really_shared, read_only)) return;
    // The data header is read into a provisional descriptor first.
    table->desc.assign(1, FileDesc{});
    uint8_t update_flag = 0;
    if (!ReadHeader(table, 0, &update_flag)) return;
    FileDesc data_desc = table->desc[0];
    table->desc.clear();
    if (!TakeFileDescs(table, table->index_count + 1)) return;
    table->desc[0] = data_desc;
    if (table->index_count > 0 && !DosOpenFile(table->index, really_shared, read_only)) {
      if (IsamStatus.IsamError != kIsamTooManyOpenFiles &&
          IsamStatus.IsamError != kIsamDriveNotReady) {
        Fail(kIsamNeedsRebuild);
      }
      return;
    }
    table->slot_size = 0;
    table->slots_allocated = 0;
    for (int k = 1; k <= table->index_count; ++k) {
      FileDesc& x = table->desc[static_cast<size_t>(k)];
      x.base_offset = table->slot_size;
      if (!ReadHeader(table, k, nullptr)) return;
      table->slot_size += x.slot_length;
      if (x.used > table->slots_allocated) table->slots_allocated = x.used;
      x.depth = 0;
      x.header_dirty = false;
      x.reused = false;
      x.position_valid = false;
      x.refind_allowed = true;
    }
    if (update_flag != 0) {
      Fail(kIsamNeedsRebuild);
      return;
    }
    table->updating = false;
    if (!AddToOpenList(table)) {
      Fail(kIsamNoMemoryOpen);
      return;
    }
    listed = true;

    if (side_existed) {
      uint32_t size = 0;
      if (!DosFileSize(table->side, &size)) return;
      uint8_t head[3] = {};
      if (size == 1) {
        side_state = Side::kPlain;
      } else if (size == static_cast<uint32_t>(NetworkLayoutSize(table->index_count, IsamMaxStation)) &&
                 DosReadBlock(table->side, 0, 3, head) && GetU16(head + kSideMark) == kNetworkMark) {
        side_state = Side::kReady;
      } else {
        ResetStatus();
        side_state = Side::kJournal;
      }
      if (no_locking && side_state != Side::kReady) {
        Fail(kIsamSideFileRefused);
        return;
      }
    } else {
      side_state = side_created ? Side::kPlain : Side::kReady;
    }
    table->read_only = read_only;
    table->save_mode = save_mode;
    if (shared && !ShareCreate(table, no_locking)) return;
    if (side_state == Side::kJournal) {
      if (read_only) {
        Fail(kIsamReplayReadOnly);
        return;
      }
      // No other station may be in the middle of using the table.
      if (gate_at_open && !ShareWaitForArea(table)) return;
      if (!JournalReplay(table)) return;
      side_state = Side::kPlain;
    }
    if (shared && side_state == Side::kPlain) {
      if (!ShareWriteLayout(table)) return;
      if (save_mode && SingleUser()) {
        bool committed = false;
        if (!DosCommitFile(table->side, false, &committed)) return;
      }
    }
    if (gate_at_open) {
      gate_locked = false;
      if (!ShareUnlockGate(table)) {
        Fail(kIsamGateReleaseFailed);
        return;
      }
    }
    if (!keep_side && table->side.IsOpen()) {
      if (!DosCloseFile(table->side)) return;
      if (!read_only && side_existed && !DosDeleteFile(table->side)) return;
    }
  }();

  if (!Ok()) {
    if (really_shared && IsamStatus.IsamError == kIsamDosFailure) Fail(kIsamGateBusy);
    SavedStatus saved;
    ShareDestroy(table);
    DropTablePages(table);
    if (table->index.IsOpen()) DosCloseFile(table->index);
    if (table->data.IsOpen()) DosCloseFile(table->data);
    if (!table->desc.empty()) GiveFileDescs(table);
    if (listed) RemoveFromOpenList(table);
    if (gate_locked) ShareUnlockGate(table);
    if (table->side.IsOpen()) DosCloseFile(table->side);
    // Another station may have opened the side file since this open made
    // it, and its locks live on that file: taken away, the next station to
    // come would lock a new file and share nothing with it.
    if (side_created && !really_shared) DosDeleteFile(table->side);
    if (heap_desc) platform::HeapGive(kTableDescCost);
    delete table;
    saved.Restore();
    return;
  }
  table->validity = kValidityMark;
  *out = table;
}

void IsamCloseTable(IsamFile** table) {
  if (table == nullptr) {
    EntryCheckGlobal();
    if (Ok()) Fail(kIsamBadHandle);
    return;
  }
  if (!EntryCheck(*table, 0)) return;
  CloseTable(table);
}

bool IsamTableIsOpen(IsamFile* table) {
  if (!EntryCheckGlobal()) return false;
  if (!ValidHandle(table)) {
    Fail(kIsamBadHandle);
    return false;
  }
  return true;
}

bool IsamIsShared(IsamFile* table) {
  if (!EntryCheck(table, 0)) return false;
  bool shared = table->share != nullptr;
  ExitCheck(table);
  return shared;
}

int32_t IsamKeyCount(IsamFile* table, int key_nr) {
  int32_t count = 0;
  if (EntryCheck(table, kOptIndex | kOptRead, key_nr)) {
    count = table->desc[static_cast<size_t>(key_nr)].entry_count;
  }
  ExitCheck(table);
  return Ok() ? count : 0;
}
