// Index pages in memory and the ring of page buffers shared by all open tables.
//
// The ring is kept in recency order (the victim for a new page is the least
// recent buffer); beside it a hash map finds the buffer of (table, index, page)
// in constant time, so a fetch never walks the ring.
#pragma once

#include <cstdint>

#include "isam/engine.h"
#include "isam/layout.h"

namespace isam {

struct Item {
  int32_t record = 0;
  int32_t child = 0;                        // subtree after this item
  uint8_t length = 0;                       // key length, 0..K
  uint8_t key[layout::kMaxKeyLength] = {};  // K bytes carried, tail as read
};

struct Page {
  uint16_t count = 0;
  int32_t left = 0;                   // subtree before item 1
  Item items[layout::kPageCapacity];  // item i (1-based) is items[i - 1]
  Item& at(int i) { return items[i - 1]; }
  const Item& at(int i) const { return items[i - 1]; }
};

struct Buffer {
  IsamFile* owner = nullptr;  // nullptr: free
  int32_t page = 0;
  uint16_t index = 0;
  bool dirty = false;
  bool journalled = false;
  Page image;
  int prev = -1;  // towards the most recent
  int next = -1;  // towards the least recent
};

// Heap cost of one buffer and its ring node, and the minimum ring size.
inline constexpr int32_t kBufferCost = 2461;
inline constexpr int32_t kMinBuffers = 8;
inline constexpr int32_t kExactlyEightFlag = 0x40000000;

// Takes buffers from the notional heap, leaving reserve bytes.  Fewer than 8:
// all are given back, 10000, result 0.
int32_t AllocateBuffers(int32_t reserve);
void FreeBuffers();
int32_t BufferCount();

// The buffer holding page n of index k, read when needed; it becomes the most
// recent.  nullptr on failure (status set).  The page number must be 1..used.
Buffer* FetchPage(IsamFile* table, int k, int32_t n);
// The least recent buffer, written back when dirty and then made free;
// nullptr when the write-back failed (the victim keeps its page and state).
Buffer* TakeVictim();
// A free buffer becomes that of page n of index k, a page just allocated:
// unread, count 0, the most recent.  A buffer still holding the page from
// before it was freed is dropped.
void AssignFreshPage(Buffer* b, IsamFile* table, int k, int32_t n);
void MarkDirty(Buffer* b);
// Counts every change of a page or of a page chain; an update that failed after
// the count moved has left something changed.
uint64_t PageChangeCount();
void CountPageChange();
// Write-ahead of a save-mode table: commits the side file, whose journal
// holds the before-images of the table's journalled buffers, before any of
// them is written (callers skip it on a network); clears their journalled
// flag (another table's journal is not committed).
bool JournalCommitBeforeWrite(IsamFile* table);
// Writes one buffer's page (packed, 6 + count*(K+9) bytes).
bool WriteBuffer(Buffer* b);
// Writes every dirty buffer of the table; with drop they also become free.
bool WriteBackPages(IsamFile* table, bool drop);
// Makes buffers free without writing.
void DropTablePages(IsamFile* table);
void DropIndexPages(IsamFile* table, int k);
// Clears the journalled flag of every buffer of the table (its journal was
// committed; another table's journal is not).
void ClearJournalled(const IsamFile* table);
// For the journal replay: a free buffer (the least recent, written back first
// when dirty) assigned to (table, k, n) with the given image, not in recency
// order yet.  nullptr on failure.
Buffer* TakeBufferFor(IsamFile* table, int k, int32_t n);
// Makes a buffer free (no write).
void ReleaseBuffer(Buffer* b);

// Packs a page of key length K into out (at least 6 + count*(K+9) bytes).
void PackPage(const Page& page, int key_length, uint8_t* out);
// Unpacks size bytes of a page; false with 10500 when the count is above 62
// or a key is longer than K.
bool UnpackPage(const uint8_t* in, int key_length, Page* page);

// Key order: bytes unsigned, a prefix sorts first; equal keys in an index with
// duplicates are ordered by record number.
struct SearchEntry {
  uint8_t length = 0;
  uint8_t key[layout::kMaxKeyLength] = {};
  int32_t record = 0;
};
SearchEntry MakeEntry(std::string_view key, int32_t record);
int CompareEntry(const SearchEntry& a, const Item& b, bool duplicates);
Item ItemOf(const SearchEntry& e, int32_t child);

}  // namespace isam
