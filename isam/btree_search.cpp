// Index search: exact find, search at or after, nearest in a direction, next.
#include <cstring>

#include "isam/btree.h"
#include "isam/dosfile.h"
#include "isam/journal.h"
#include "isam/table.h"

namespace isam {

using namespace layout;

// Binary search over items 1..count, which needs at least one item because the first comparison
// runs before the loop test. On a miss, lo ends at hi + 1 and hi is the last item ordered below
// the entry (0 when the entry precedes them all); that is the slot whose child the descent
// follows. Example: keys 10, 20, 30 and entry 25: mid 2 gives c > 0 so lo = 3, mid 3 gives c < 0
// so hi = 2, and the search stops with hi = 2.
PageSearch SearchPage(const Page& page, const SearchEntry& entry, bool duplicates) {
  PageSearch r;
  int lo = 1;
  int hi = page.count;
  int mid = 0;
  do {
    mid = (lo + hi) / 2;
    int c = CompareEntry(entry, page.at(mid), duplicates);
    // An equal comparison moves both bounds, so it ends the loop at once with lo = hi + 2.
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  } while (hi >= lo);
  r.hi = hi;
  r.mid = mid;
  // Only an exact match leaves a gap of two. Any other ending has lo = hi + 1.
  r.found = lo - hi == 2;
  return r;
}

// A page with no items is reported as damage, because SearchPage and the path walks read item 1
// without checking the count. A null from FetchPage is passed on as it is.
Buffer* FetchTreePage(IsamFile* table, int k, int32_t page) {
  Buffer* b = FetchPage(table, k, page);
  if (b != nullptr && b->image.count == 0) {
    Fail(kIsamDamagedPage);
    return nullptr;
  }
  return b;
}

// Takes exactly item.length bytes of the key array, so it does not depend on a terminator.
std::string KeyString(const Item& item) {
  return std::string(reinterpret_cast<const char*>(item.key), item.length);
}

// Records the walk in d.path[1..depth], each level holding its page and the item after which the
// entry falls (0 means before the first item). A hit stores the matched item instead. Successor
// and IsamNearKey both read this path.
bool SearchIndex(IsamFile* table, int k, const SearchEntry& entry, int32_t* record) {
  FileDesc& d = table->desc[static_cast<size_t>(k)];
  // Cleared first, so a fetch failure part way down leaves no stale position for Successor to
  // trust.
  d.position_valid = false;
  d.depth = 0;
  bool found = false;
  int32_t page = d.root;
  while (page != 0 && !found) {
    // Checked before the increment, so path never uses more than kMaxTreeDepth levels.
    if (d.depth >= kMaxTreeDepth) {
      Fail(kIsamTreeTooDeep);
      return false;
    }
    d.depth += 1;
    d.path[d.depth].page = page;
    Buffer* b = FetchTreePage(table, k, page);
    if (b == nullptr) {
      d.depth = 0;
      return false;
    }
    const Page& p = b->image;
    PageSearch s = SearchPage(p, entry, d.duplicates);
    int hi = s.hi;
    if (s.found) {
      found = true;
      *record = p.at(s.mid).record;
      hi = s.mid;
    } else {
      // On a miss, the walk goes into the child after item hi, or into the left subtree when hi is
      // 0.
      page = hi == 0 ? p.left : p.at(hi).child;
    }
    d.path[d.depth].item = static_cast<uint8_t>(hi);
  }
  // After a miss, levels whose item is 0 are dropped, so the top of the path is the nearest
  // smaller entry. If nothing is smaller, depth is 0.
  if (!found) {
    while (d.depth > 0 && d.path[d.depth].item == 0) d.depth -= 1;
  }
  // Set even on a miss, because the predecessor path is a valid place for Successor to continue
  // from.
  d.position_valid = true;
  // A plain miss makes Ok() false while IsamError stays 0. This is how the callers tell a miss
  // from a real error.
  if (!found) FailNotFound();
  return found;
}

// Advances the path to the next entry in index order and copies that entry into *entry. First it
// goes down the subtree to the right of the current item, taking the leftmost route. If there is
// no subtree there, it climbs past levels that are used up. If the position was invalidated and
// re-finding is allowed, *entry is searched again first.
bool Successor(IsamFile* table, int k, SearchEntry* entry) {
  FileDesc& d = table->desc[static_cast<size_t>(k)];
  if (!d.position_valid) {
    if (!d.refind_allowed) {
      Fail(kIsamPositionLost);
      return false;
    }
    int32_t ignored = 0;
    if (!SearchIndex(table, k, *entry, &ignored)) {
      // A real error stops here. A plain miss is cleared, because the path then sits on the
      // predecessor, from which the next entry is the wanted one.
      if (IsamStatus.IsamError != 0) return false;
      ResetStatus();
    }
  }
  // Stays false until the step completes, so any failure below forces a re-find on the next call.
  d.position_valid = false;
  int32_t child = d.root;
  // With depth 0 (no position, or nothing smaller), the walk starts from the root and so finds the
  // first entry. An empty index (root 0) goes straight to the end of the index.
  if (d.depth > 0) {
    Buffer* b = FetchTreePage(table, k, d.path[d.depth].page);
    if (b == nullptr) return false;
    int item = d.path[d.depth].item;
    // A path item above the page's count cannot be followed, so it is reported as damage.
    if (item > b->image.count) {
      Fail(kIsamDamagedPage);
      return false;
    }
    child = item == 0 ? b->image.left : b->image.at(item).child;
  }
  // Each level pushed here starts at item 0, so the increment below yields the leftmost entry of
  // that subtree.
  while (child != 0) {
    if (d.depth >= kMaxTreeDepth) {
      Fail(kIsamTreeTooDeep);
      return false;
    }
    d.depth += 1;
    d.path[d.depth] = {child, 0};
    Buffer* b = FetchTreePage(table, k, child);
    if (b == nullptr) return false;
    child = b->image.left;
  }
  if (d.depth > 0) {
    Buffer* b = FetchTreePage(table, k, d.path[d.depth].page);
    if (b == nullptr) return false;
    // A level already at its last item has nothing left. The parent's item then names the
    // separator whose left subtree was just finished, so the next entry is the one after it. Level
    // 1 is never popped, so the root decides the end.
    while (d.depth >= 2 && d.path[d.depth].item >= b->image.count) {
      d.depth -= 1;
      b = FetchTreePage(table, k, d.path[d.depth].page);
      if (b == nullptr) return false;
    }
    PathLevel& level = d.path[d.depth];
    if (level.item < b->image.count) {
      level.item += 1;
      const Item& it = b->image.at(level.item);
      entry->length = it.length;
      // The whole key array is copied, including any bytes past the length; entry->length says how
      // many count.
      std::memcpy(entry->key, it.key, sizeof entry->key);
      entry->record = it.record;
    } else {
      // The root level is used up, so there is no next entry.
      d.depth = 0;
    }
  }
  d.position_valid = true;
  if (d.depth == 0) {
    Fail(kIsamEndOfIndex);
    return false;
  }
  return true;
}

// Splits seq around one separator. The first left_count items go to left, item left_count goes up,
// and the rest go to right. The separator's old child becomes right->left, and its child is set to
// right_page so the parent can point at the new page. Example: 5 items with left_count 2: left
// gets 0 and 1, item 2 goes up, right gets 3 and 4. seq must hold more than left_count items.
Item Distribute(const std::vector<Item>& seq, int left_count, Page* left, Page* right,
                int32_t right_page) {
  int n = static_cast<int>(seq.size());
  left->count = static_cast<uint16_t>(left_count);
  for (int i = 0; i < left_count; ++i) left->items[i] = seq[static_cast<size_t>(i)];
  Item up = seq[static_cast<size_t>(left_count)];
  right->left = up.child;
  up.child = right_page;
  int right_count = n - left_count - 1;
  right->count = static_cast<uint16_t>(right_count);
  for (int i = 0; i < right_count; ++i)
    right->items[i] = seq[static_cast<size_t>(left_count + 1 + i)];
  return up;
}

// Outside save mode there is nothing to journal. Inside a unit of work, the unit's page set
// ensures one before-image per page for the whole unit. Otherwise the JournalSet does this for the
// single key update. An insert that finds the page already there skips the write.
bool JournalPageOnce(IsamFile* table, JournalSet* set, Buffer* b) {
  if (!table->save_mode) return true;
  if (table->unit.open) {
    if (!table->unit.pages.Insert(b->index, b->page)) return true;
  } else if (!set->pages.insert(b->page).second) {
    return true;
  }
  return JournalPage(table, b);
}

// The header image captured by the caller before any change is written at most once per set. chain
// is passed on to JournalHeaderInUnit.
bool JournalHeaderOnce(IsamFile* table, int k, JournalSet* set, int32_t chain) {
  if (!table->save_mode || set->header) return true;
  set->header = true;
  return JournalHeaderInUnit(table, k, set->header_image, chain);
}

// The shared ending of a key update. It separates a real error (IsamError set) from a plain
// not-found status and journals the header on success. Outside a unit, it commits the side file
// and then writes back the table. It adjusts the entry count only when success is true, and it
// ends the journal update.
void FinishKeyUpdate(IsamFile* table, int k, JournalSet* set, bool success, int delta,
                     int16_t undone_code) {
  FileDesc& d = table->desc[static_cast<size_t>(k)];
  bool error = !Ok() && IsamStatus.IsamError != 0;
  // Without a journal, nothing can undo pages already changed, so a failure after any page change
  // marks the table damaged.
  if (error && !table->save_mode && PageChangeCount() != set->changes_at_start) {
    table->damaged = true;
  }
  if (!error && table->save_mode) {
    // In a unit the journal reaches the disk before any page it covers is
    // written (the page buffers and the unit's commit see to it), not after
    // every key.
    if (JournalHeaderOnce(table, k, set, kJNoChainChange) && !table->SharedOnNetwork() &&
        !table->unit.open) {
      bool committed = false;
      if (DosCommitFile(table->side, false, &committed)) ClearJournalled(table);
    }
  }
  // delta is the change in entry count, for example +1 from IsamAddKey.
  if (Ok() && success) {
    d.entry_count += delta;
    d.header_dirty = true;
  }
  if (Ok() && table->save_mode && !table->unit.open) {
    bool committed = false;
    if (WriteBackTable(table, false) && !table->SharedOnNetwork())
      DosCommitFile(table->index, false, &committed);
  }
  if (table->save_mode) {
    // The flag is false only for a real error; undone_code is passed with it.
    JournalEndUpdate(table, Ok() || (!error && IsamStatus.IsamError == 0), undone_code);
  }
  // A successful run that did not change the index ends with a not-found status. IsamAddKey passes
  // !exists here and turns this status into kIsamKeyExists.
  if (Ok() && !success) FailNotFound();
}

}  // namespace isam

using namespace isam;

namespace {

// Every read entry point calls ExitCheck afterwards, whether or not this check passes.
bool StartRead(IsamFile* table, int key_nr) {
  return EntryCheck(table, kOptIndex | kOptRead, key_nr);
}

// Replaces a plain miss, or any code from 10200 to 10299 such as an end-of-index from Successor,
// with the calling operation's own not-found code. Other errors are kept.
void NotFoundCode(int16_t code) {
  int16_t e = IsamStatus.IsamError;
  if (!Ok() && (e == 0 || (e >= 10200 && e <= 10299))) Fail(code);
}

}  // namespace

// Searches with record 0. In an index with duplicates the record is part of the order, so this
// usually misses, and the entry after the predecessor is the first one with this key. Example:
// entries ("ab", 5) and ("ab", 9): ("ab", 0) misses, and Successor yields ("ab", 5).
void IsamFindKey(IsamFile* table, int key_nr, int32_t* record, std::string_view key) {
  if (StartRead(table, key_nr)) {
    SearchEntry e = MakeEntry(key, 0);
    int32_t found = 0;
    if (SearchIndex(table, key_nr, e, &found)) {
      *record = found;
    } else if (IsamStatus.IsamError == 0 && table->desc[static_cast<size_t>(key_nr)].duplicates) {
      ResetStatus();
      SearchEntry next = e;
      if (Successor(table, key_nr, &next)) {
        // The successor only counts if its key equals the searched key byte for byte; otherwise
        // the key is absent.
        if (next.length == e.length && std::memcmp(next.key, e.key, e.length) == 0) {
          *record = next.record;
        } else {
          FailNotFound();
        }
      }
    }
    NotFoundCode(kIsamFindNotFound);
  }
  ExitCheck(table);
}

// Finds the entry at or after the key. On an exact hit only *record changes. Otherwise the next
// entry's key and record are written back.
void IsamSearchKey(IsamFile* table, int key_nr, int32_t* record, std::string* key) {
  if (StartRead(table, key_nr)) {
    SearchEntry e = MakeEntry(*key, 0);
    int32_t found = 0;
    if (SearchIndex(table, key_nr, e, &found)) {
      *record = found;
    } else if (IsamStatus.IsamError == 0) {
      ResetStatus();
      if (Successor(table, key_nr, &e)) {
        *record = e.record;
        key->assign(reinterpret_cast<const char*>(e.key), e.length);
      }
    }
    NotFoundCode(kIsamSearchNotFound);
  }
  ExitCheck(table);
}

// Uses both key and record, which matters with duplicates. An exact hit is returned for any
// direction. Direction 0 is refused only after a miss. No NotFoundCode is applied here, so
// Successor's end-of-index code reaches the caller.
void IsamNearKey(IsamFile* table, int key_nr, int32_t* record, std::string* key,
                 int16_t direction) {
  if (StartRead(table, key_nr)) {
    SearchEntry e = MakeEntry(*key, *record);
    int32_t found = 0;
    if (SearchIndex(table, key_nr, e, &found)) {
      *record = found;
    } else if (IsamStatus.IsamError == 0) {
      ResetStatus();
      FileDesc& d = table->desc[static_cast<size_t>(key_nr)];
      if (direction > 0) {
        if (Successor(table, key_nr, &e)) {
          *record = e.record;
          key->assign(reinterpret_cast<const char*>(e.key), e.length);
        }
      } else if (direction < 0) {
        // After a miss, depth 0 means SearchIndex found no smaller entry.
        if (d.depth == 0) {
          Fail(kIsamNoSmallerKey);
        } else if (Buffer* b = FetchTreePage(table, key_nr, d.path[d.depth].page)) {
          int item = d.path[d.depth].item;
          // The predecessor item must be one of items 1..count of its page.
          if (item < 1 || item > b->image.count) {
            // Invalidated so that the next Successor call searches again, without reusing this
            // path.
            d.position_valid = false;
            Fail(kIsamDamagedPage);
          } else {
            *record = b->image.at(item).record;
            *key = KeyString(b->image.at(item));
          }
        }
      } else {
        Fail(kIsamNearDirectionZero);
      }
    }
  }
  ExitCheck(table);
}

// The key and record passed in matter only when the position has to be found again. Otherwise the
// step continues from the stored path.
void IsamNextKey(IsamFile* table, int key_nr, int32_t* record, std::string* key) {
  if (StartRead(table, key_nr)) {
    SearchEntry e = MakeEntry(*key, *record);
    if (Successor(table, key_nr, &e)) {
      *record = e.record;
      key->assign(reinterpret_cast<const char*>(e.key), e.length);
    }
  }
  ExitCheck(table);
}
