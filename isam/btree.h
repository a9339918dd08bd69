// B-tree operations shared by search, insertion and deletion.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/pagebuf.h"

namespace isam {

// The binary search over one page.  hi ends as the number of items smaller
// than the entry; found is true when item mid equals it (then hi = mid - 1).
struct PageSearch {
  int hi = 0;
  int mid = 0;
  bool found = false;
};
PageSearch SearchPage(const Page& page, const SearchEntry& entry, bool duplicates);

// Fetches a page for a tree step: also refuses an empty page (only an empty
// index has no items, and then it has no root page either).
Buffer* FetchTreePage(IsamFile* table, int k, int32_t page);

// Position search: sets the index's path; true when found (item at the path,
// its record number in *record).  Not found: false with IsamOK false and code 0,
// the path at the greatest smaller entry.  Other failures: their code.
bool SearchIndex(IsamFile* table, int k, const SearchEntry& entry, int32_t* record);
// The entry after the current position (re-found from *entry when lost); the
// result replaces *entry.  10250 at the end.
bool Successor(IsamFile* table, int k, SearchEntry* entry);

// Key of an item as a string.
std::string KeyString(const Item& item);

// Working state of one key update in save mode: pages whose before-image is in
// the journal, and whether the header entry is.
struct JournalSet {
  std::set<int32_t> pages;
  bool header = false;
  uint64_t changes_at_start = PageChangeCount();
  uint8_t header_image[layout::kIndexHeaderSize] = {};
};
bool JournalPageOnce(IsamFile* table, JournalSet* set, Buffer* b);
bool JournalHeaderOnce(IsamFile* table, int k, JournalSet* set, int32_t chain);
// The end of a key update: entry count, write-back, journal reset or replay.
// undone_code is reported when a failed update was undone.
void FinishKeyUpdate(IsamFile* table, int k, JournalSet* set, bool success, int delta,
                     int16_t undone_code);

// left := seq[0 .. left_count-1]; the next item goes up (returned) with its
// child becoming right's leftmost child and its own child right_page; right :=
// the rest.  Left's leftmost child is not touched.
Item Distribute(const std::vector<Item>& seq, int left_count, Page* left, Page* right,
                int32_t right_page);

}  // namespace isam
