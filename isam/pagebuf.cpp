/*
 * Keeps one process-wide pool of index-page buffers, shared by every open table, with
 * least-recently-used replacement. Buffers live in a vector chained by position through their prev
 * and next fields, most recent at head, and a hash map finds the buffer holding a (table, index,
 * page). FetchPage answers from the map, or else takes the tail buffer as victim, writing it first
 * if dirty, then reads and unpacks the page into it. Freed buffers go to the tail so they are
 * reused before any owned page. Until AllocateBuffers has filled the pool, a fetch fails with
 * kIsamTooFewBuffers.
 */
#include "isam/pagebuf.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "isam/dosfile.h"
#include "isam/slot_position.h"
#include "platform/process.h"

namespace isam {
namespace {

using namespace layout;

// Names one page: the table's address, its index number and the page number.
struct PageKey {
  const IsamFile* table;
  uint16_t index;
  int32_t page;
  bool operator==(const PageKey&) const = default;
};

struct PageKeyHash {
  size_t operator()(const PageKey& k) const {
    size_t h = std::hash<const void*>()(k.table);
    h ^= (static_cast<size_t>(k.index) << 32) + static_cast<uint32_t>(k.page) +
         0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

// Links are vector positions, with -1 for no neighbour; where holds entries for owned buffers.
struct Ring {
  std::vector<Buffer> buffers;
  int head = -1;  // most recent
  int tail = -1;  // least recent
  std::unordered_map<PageKey, int, PageKeyHash> where;
};

Ring g_ring;
// Counts page changes of all tables; it only grows, so two differing reads show a change between
// them.
uint64_t g_page_changes = 0;

int IndexOf(const Buffer* b) { return static_cast<int>(b - g_ring.buffers.data()); }

// Moves head or tail when b sat at an end, so the list stays whole; b is left without neighbours.
void Unlink(int i) {
  Buffer& b = g_ring.buffers[i];
  if (b.prev >= 0)
    g_ring.buffers[b.prev].next = b.next;
  else
    g_ring.head = b.next;
  if (b.next >= 0)
    g_ring.buffers[b.next].prev = b.prev;
  else
    g_ring.tail = b.prev;
  b.prev = b.next = -1;
}

void PushFront(int i) {
  Buffer& b = g_ring.buffers[i];
  b.prev = -1;
  b.next = g_ring.head;
  if (g_ring.head >= 0)
    g_ring.buffers[g_ring.head].prev = i;
  else
    g_ring.tail = i;
  g_ring.head = i;
}

void PushBack(int i) {
  Buffer& b = g_ring.buffers[i];
  b.next = -1;
  b.prev = g_ring.tail;
  if (g_ring.tail >= 0)
    g_ring.buffers[g_ring.tail].next = i;
  else
    g_ring.head = i;
  g_ring.tail = i;
}

void MakeMostRecent(Buffer* b) {
  int i = IndexOf(b);
  if (g_ring.head == i) return;
  Unlink(i);
  PushFront(i);
}

// A free buffer goes to the least-recent end, so free buffers are the next
// victims and owned buffers keep their recency order.
void MakeFree(Buffer* b) {
  // Only an owned buffer has a map entry. A dirty page's changes are dropped here; callers that
  // must keep them write the buffer first.
  if (b->owner != nullptr) g_ring.where.erase({b->owner, b->index, b->page});
  b->owner = nullptr;
  b->page = 0;
  b->index = 0;
  b->dirty = false;
  b->journalled = false;
  int i = IndexOf(b);
  Unlink(i);
  PushBack(i);
}

// Registers the buffer in the map but leaves its place in the recency list to the caller.
void Assign(Buffer* b, IsamFile* table, int k, int32_t n) {
  b->owner = table;
  b->index = static_cast<uint16_t>(k);
  b->page = n;
  b->dirty = false;
  b->journalled = false;
  g_ring.where[{table, b->index, n}] = IndexOf(b);
}

}  // namespace

// Any earlier pool is given back first. Buffers are taken while the heap keeps at least reserve
// bytes after each take. With the flag added, reserve = kExactlyEightFlag + 500 keeps 500 bytes
// and stops at kMinBuffers buffers.
int32_t AllocateBuffers(int32_t reserve) {
  FreeBuffers();
  int32_t limit = INT32_MAX;
  if (reserve >= kExactlyEightFlag) {
    reserve -= kExactlyEightFlag;
    limit = kMinBuffers;
  }
  if (reserve < 0) reserve = 0;
  int32_t count = 0;
  while (count < limit && platform::HeapAvailable() - kBufferCost >= reserve &&
         platform::HeapTake(kBufferCost)) {
    ++count;
  }
  // A pool below kMinBuffers is refused whole: its heap is given back and 0 returned.
  if (count < kMinBuffers) {
    platform::HeapGive(count * kBufferCost);
    Fail(kIsamTooFewBuffers);
    return 0;
  }
  g_ring.buffers.assign(static_cast<size_t>(count), Buffer{});
  g_ring.where.reserve(static_cast<size_t>(count) * 2);
  // Every buffer starts free, queued in position order.
  for (int i = 0; i < count; ++i) PushBack(i);
  return count;
}

void FreeBuffers() {
  if (g_ring.buffers.empty()) return;
  platform::HeapGive(static_cast<int32_t>(g_ring.buffers.size()) * kBufferCost);
  g_ring.buffers.clear();
  g_ring.buffers.shrink_to_fit();
  g_ring.where.clear();
  g_ring.head = g_ring.tail = -1;
}

void MarkDirty(Buffer* b) {
  b->dirty = true;
  ++g_page_changes;
}

uint64_t PageChangeCount() { return g_page_changes; }

void CountPageChange() { ++g_page_changes; }

int32_t BufferCount() { return static_cast<int32_t>(g_ring.buffers.size()); }

// Writes the count, the left child and items 1..count, each with key_length key bytes whatever its
// own length; bytes after the last item are left as they were.
void PackPage(const Page& page, int key_length, uint8_t* out) {
  PutU16(out + kPageCount, page.count);
  PutI32(out + kPageLeftChild, page.left);
  for (int i = 1; i <= page.count; ++i) {
    const Item& it = page.at(i);
    uint8_t* p = out + ItemOffset(i, key_length);
    PutI32(p + kItemRecord, it.record);
    PutI32(p + kItemChild, it.child);
    p[kItemKeyLength] = it.length;
    std::memcpy(p + kItemKey, it.key, static_cast<size_t>(key_length));
  }
}

// A count above kPageCapacity or a key longer than key_length fails with kIsamDamagedPage; page
// may then hold part of the damaged image.
bool UnpackPage(const uint8_t* in, int key_length, Page* page) {
  uint16_t count = GetU16(in + kPageCount);
  if (count > kPageCapacity) {
    Fail(kIsamDamagedPage);
    return false;
  }
  page->count = count;
  page->left = GetI32(in + kPageLeftChild);
  for (int i = 1; i <= count; ++i) {
    Item& it = page->at(i);
    const uint8_t* p = in + ItemOffset(i, key_length);
    it.record = GetI32(p + kItemRecord);
    it.child = GetI32(p + kItemChild);
    it.length = p[kItemKeyLength];
    if (it.length > key_length) {
      Fail(kIsamDamagedPage);
      return false;
    }
    std::memcpy(it.key, p + kItemKey, static_cast<size_t>(key_length));
  }
  return true;
}

Buffer* FetchPage(IsamFile* table, int k, int32_t n) {
  FileDesc& d = table->desc[k];
  // Only pages 1..used exist; 0 and numbers past used are refused before any lookup.
  if (n < 1 || n > d.used) {
    Fail(kIsamBadPointer);
    return nullptr;
  }
  auto found = g_ring.where.find({table, static_cast<uint16_t>(k), n});
  if (found != g_ring.where.end()) {
    Buffer* b = &g_ring.buffers[found->second];
    MakeMostRecent(b);
    return b;
  }
  uint32_t position = 0;
  if (!PagePosition(table, k, n, &position)) return nullptr;
  Buffer* v = TakeVictim();
  if (v == nullptr) return nullptr;
  // The victim is free now: a failed read leaves nothing a later fetch could find.
  uint8_t raw[kMaxPageSize];
  // The whole slot is read, though WriteBuffer writes only PageWriteSize bytes of it.
  int32_t size = d.slot_length;
  if (!DosReadBlock(table->index, position, static_cast<uint32_t>(size), raw)) return nullptr;
  if (!UnpackPage(raw, d.key_length, &v->image)) return nullptr;
  Assign(v, table, k, n);
  MakeMostRecent(v);
  return v;
}

// The tail is the least recent buffer or a free one. If writing a dirty victim fails, null is
// returned and the victim keeps its page and dirty flag.
Buffer* TakeVictim() {
  if (g_ring.tail < 0) {
    Fail(kIsamTooFewBuffers);
    return nullptr;
  }
  Buffer* v = &g_ring.buffers[g_ring.tail];
  if (v->owner != nullptr && v->dirty) {
    if (!WriteBuffer(v)) return nullptr;
  }
  MakeFree(v);
  return v;
}

// The new page's image is emptied, not read from disk and not marked dirty.
void AssignFreshPage(Buffer* b, IsamFile* table, int k, int32_t n) {
  // A reused page may still sit in a buffer from before it was freed.
  auto stale = g_ring.where.find({table, static_cast<uint16_t>(k), n});
  if (stale != g_ring.where.end()) MakeFree(&g_ring.buffers[stale->second]);
  Assign(b, table, k, n);
  b->image.count = 0;
  b->image.left = 0;
  MakeMostRecent(b);
}

bool JournalCommitBeforeWrite(IsamFile* table) {
  bool committed = false;
  if (!DosCommitFile(table->side, false, &committed)) return false;
  ClearJournalled(table);
  return true;
}

bool WriteBuffer(Buffer* b) {
  IsamFile* table = b->owner;
  // In save mode on a table not shared on the network, a journalled page is written only after the
  // side file is committed, so the journal reaches disk before the page it covers.
  if (table->save_mode && !table->SharedOnNetwork() && b->journalled) {
    if (!JournalCommitBeforeWrite(table)) return false;
  }
  const FileDesc& d = table->desc[b->index];
  uint32_t position = 0;
  if (!PagePosition(table, b->index, b->page, &position)) return false;
  uint8_t raw[kMaxPageSize];
  PackPage(b->image, d.key_length, raw);
  uint32_t size = static_cast<uint32_t>(PageWriteSize(b->image.count, d.key_length));
  if (!DosWriteBlock(table->index, position, size, raw)) return false;
  b->dirty = false;
  return true;
}

// Stops at the first failed write; buffers before it stay written and, with drop, freed.
bool WriteBackPages(IsamFile* table, bool drop) {
  for (Buffer& b : g_ring.buffers) {
    if (b.owner != table) continue;
    if (b.dirty && !WriteBuffer(&b)) return false;
    if (drop) MakeFree(&b);
  }
  return true;
}

// Dirty pages are discarded unwritten.
void DropTablePages(IsamFile* table) {
  for (Buffer& b : g_ring.buffers) {
    if (b.owner == table) MakeFree(&b);
  }
}

void DropIndexPages(IsamFile* table, int k) {
  for (Buffer& b : g_ring.buffers) {
    if (b.owner == table && b.index == k) MakeFree(&b);
  }
}

void ClearJournalled(const IsamFile* table) {
  for (Buffer& b : g_ring.buffers) {
    if (b.owner == table) b.journalled = false;
  }
}

// A buffer already holding page n is freed unwritten, which puts it at the tail, so TakeVictim
// returns that same buffer. Its image is not read, and it stays at the tail, the next victim
// unless the caller moves it.
Buffer* TakeBufferFor(IsamFile* table, int k, int32_t n) {
  auto found = g_ring.where.find({table, static_cast<uint16_t>(k), n});
  if (found != g_ring.where.end()) MakeFree(&g_ring.buffers[found->second]);
  Buffer* v = TakeVictim();
  if (v == nullptr) return nullptr;
  Assign(v, table, k, n);
  return v;
}

void ReleaseBuffer(Buffer* b) { MakeFree(b); }

// Keys longer than kMaxKeyLength are cut to it.
SearchEntry MakeEntry(std::string_view key, int32_t record) {
  SearchEntry e;
  size_t n = std::min(key.size(), static_cast<size_t>(kMaxKeyLength));
  e.length = static_cast<uint8_t>(n);
  std::memcpy(e.key, key.data(), n);
  e.record = record;
  return e;
}

// Orders by the common key bytes, then shorter key first ("AB" before "ABC"). With duplicates,
// equal keys are ordered by record; without, they match whatever their records.
int CompareEntry(const SearchEntry& a, const Item& b, bool duplicates) {
  int n = std::min(a.length, b.length);
  int c = std::memcmp(a.key, b.key, static_cast<size_t>(n));
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.length != b.length) return a.length < b.length ? -1 : 1;
  if (!duplicates) return 0;
  if (a.record == b.record) return 0;
  return a.record < b.record ? -1 : 1;
}

Item ItemOf(const SearchEntry& e, int32_t child) {
  Item it;
  it.record = e.record;
  it.child = child;
  it.length = e.length;
  std::memcpy(it.key, e.key, sizeof it.key);
  return it;
}

}  // namespace isam
