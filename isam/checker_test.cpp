/*
 * Tests IsamCheckTable and the raw walk helpers by having TableBuilder write a table's files byte
 * for byte from the layout definitions, then changing one field and expecting a given fragment
 * among the problem lines. Each damage case first asserts that the undamaged table is clean, so
 * the expected line can only come from the change applied. The side-file, open-failure and
 * robustness groups follow the same build, write and check order. The last group drives the
 * engine's own create, add, update and delete calls and expects the checker to find the resulting
 * files clean, which ties the hand-built layout to the one the engine writes.
 */
#include "isam/maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/layout.h"
#include "platform/testing/case_name.h"
#include "platform/testing/scratch_drive.h"

namespace isam {
namespace {

using platform::testing::PrintTo;

namespace lo = layout;
namespace fs = std::filesystem;

// A scratch directory for one test.
class ScratchDir : public platform::testing::ScratchDrive {
 public:
  // Table and File both resolve through Host, so File("T.DAT") names the data file of the table
  // Table() names, and tests can write one file of a table directly.
  ScratchDir() : ScratchDrive(platform::testing::kNoDrive) {}
  std::string Table(const std::string& base = "T") const { return Host(base); }
  std::string File(const std::string& name) const { return Host(name); }
};

// Truncates and rewrites the whole file, so writing a shorter vector also shortens the file on
// disk, which the short-file cases depend on.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as raw bytes, with no text translation, so PatchFile can change four bytes
// and write the rest back unchanged.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// 2-byte keys that sort numerically.
std::string NumberKey(int n) {
  // The high byte comes first, so byte-wise comparison matches numeric order: 32 becomes bytes 00
  // 20, shown in problem lines as "0020", and 63 shows as "003F".
  return std::string{static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

// One entry of a page: the record it names, the page holding keys after it (0 on a leaf), and its
// key bytes.
struct Item {
  int32_t record = 0;
  int32_t child = 0;
  std::string key;
};

// left is the page holding keys before the first item, 0 on a leaf; count_override lets the stored
// count differ from the items actually written.
struct Page {
  int32_t left = 0;
  std::vector<Item> items;
  int count_override = -1;  // stored count when >= 0
};

// Builds a table's files byte by byte from the layout definitions.
class TableBuilder {
 public:
  // indexes: (key length, duplicates) per index.
  TableBuilder(int32_t record_length, std::vector<std::pair<int, bool>> indexes)
      : record_length_(record_length), indexes_(std::move(indexes)) {
    // Record 0 of the data file is the header record, so the file starts as one zeroed record.
    // Every slot of the index file holds one page of each index, the index at offset base: with
    // key lengths 2 and 5, index 1 starts at 0 and index 2 at PageSize(2). Page n of index k then
    // lies at n * slot_size_ + base.
    data_.assign(static_cast<size_t>(record_length_), 0);
    for (auto& [k, dup] : indexes_) {
      IndexState st;
      st.key_length = k;
      st.duplicates = dup;
      st.base = slot_size_;
      slot_size_ += lo::PageSize(k);
      ix_.push_back(st);
    }
  }

  // Data file: `used` zero records after the header.
  void SetRecordCount(int32_t used) {
    // used + 1 records because record 0 is the header: SetRecordCount(63) with length 32 gives 64
    // * 32 = 2048 bytes. Resizing keeps bytes already written, and Record pointers taken before it
    // are invalidated.
    used_ = used;
    data_.resize(static_cast<size_t>(used + 1) * record_length_, 0);
  }
  uint8_t* Record(int32_t n) { return data_.data() + static_cast<size_t>(n) * record_length_; }
  // Deleted records, head first.
  void ChainDeleted(const std::vector<int32_t>& records) {
    // Each deleted record's first four bytes link to the next one and the last holds kNoLink: {4,
    // 2} gives head 4, record 4 linking to 2, record 2 ending the chain, and a count of 2. Records
    // chained by an earlier call keep their old links.
    first_free_ = records.empty() ? lo::kNoLink : records[0];
    deleted_count_ = static_cast<int32_t>(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      lo::PutI32(Record(records[i]), i + 1 < records.size() ? records[i + 1] : lo::kNoLink);
    }
  }
  // Only the header count changes, not the chain, so the two can be made to disagree.
  void SetDeletedCount(int32_t n) { deleted_count_ = n; }
  // The header's count of records in use, without resizing the file.
  void SetUsedRecords(int32_t n) { used_ = n; }
  void SetUpdateFlag(uint8_t v) { update_flag_ = v; }

  // Index k (1-based).
  void PutPage(int k, int32_t n, const Page& page) {
    IndexState& st = ix_[k - 1];
    // The header's count of pages in use grows to cover every page put, but never shrinks here;
    // SetUsedPages is the way to lower or raise it freely.
    st.used = std::max(st.used, n);
    st.pages[n] = page;
  }
  void SetRoot(int k, int32_t root) { ix_[k - 1].root = root; }
  void SetEntryCount(int k, int32_t n) { ix_[k - 1].entries = n; }
  void SetUsedPages(int k, int32_t n) { ix_[k - 1].used = n; }
  // Free pages, head first.
  void ChainFreePages(int k, const std::vector<int32_t>& pages) {
    IndexState& st = ix_[k - 1];
    st.free_pages = pages;
    st.free_count = static_cast<int32_t>(pages.size());
    // Pages on the chain are counted as in use; their links are written only in IndexFile, after
    // the tree pages.
    for (int32_t p : pages) st.used = std::max(st.used, p);
  }
  // A link set here is written after the chain's own links and so replaces them, which is how the
  // looping and out-of-range chains are made.
  void SetFreeLink(int k, int32_t page, int32_t link) { ix_[k - 1].free_links[page] = link; }
  void SetFreeCount(int k, int32_t n) { ix_[k - 1].free_count = n; }
  // Extra slots at the end of the index file (beyond the pages in use), or fewer.
  void SetSlotsInFile(int32_t slots) { slots_in_file_ = slots; }

  // A valid two-level tree of index k: root page 1 with one item, leaves 2 and 3
  // with 31 items each, keys 1..63 for records 1..63.
  void TwoLevelTree(int k) {
    // Both leaves hold 31 items, the fewest a page below the root may hold, and the root item's
    // child 3 holds the keys after 32 while root.left 2 holds those before it, so the 63 keys read
    // 1..63 in order. PutPage raises the pages in use to 3.
    Page left, right, root;
    for (int i = 1; i <= 31; ++i) left.items.push_back({i, 0, NumberKey(i)});
    for (int i = 33; i <= 63; ++i) right.items.push_back({i, 0, NumberKey(i)});
    root.left = 2;
    root.items.push_back({32, 3, NumberKey(32)});
    PutPage(k, 1, root);
    PutPage(k, 2, left);
    PutPage(k, 3, right);
    SetRoot(k, 1);
    SetEntryCount(k, 63);
  }

  // The header fields go into a copy of record 0 last, so they win over any bytes a test wrote
  // there through Record(0); the builder itself is left unchanged, so Write can be called again
  // after more changes.
  std::vector<uint8_t> DataFile() const {
    std::vector<uint8_t> d = data_;
    lo::PutI32(d.data() + lo::kDataFirstFree, first_free_);
    lo::PutI32(d.data() + lo::kDataDeletedCount, deleted_count_);
    lo::PutI32(d.data() + lo::kDataUsed, used_);
    lo::PutI32(d.data() + lo::kDataRecordLength, record_length_);
    lo::PutI32(d.data() + lo::kDataIndexCount, static_cast<int32_t>(ix_.size()));
    d[lo::kDataUpdateFlag] = update_flag_;
    return d;
  }

  // The file holds slots 0..slots: slot 0 carries the index headers, so a tree on pages 1..3 with
  // free pages 5 and 4 gives 6 slots. SetSlotsInFile replaces the count derived from the pages in
  // use.
  std::vector<uint8_t> IndexFile() const {
    int32_t slots = 0;
    for (const IndexState& st : ix_) slots = std::max(slots, st.used);
    if (slots_in_file_ >= 0) slots = slots_in_file_;
    std::vector<uint8_t> f(static_cast<size_t>(slots + 1) * slot_size_, 0);
    for (size_t k = 0; k < ix_.size(); ++k) {
      const IndexState& st = ix_[k];
      uint8_t* h = f.data() + st.base;
      // Each index's header sits at its base offset inside slot 0.
      lo::PutI32(h + lo::kIxFreeHead, st.free_pages.empty() ? lo::kNoLink : st.free_pages[0]);
      lo::PutI32(h + lo::kIxFreeCount, st.free_count);
      lo::PutI32(h + lo::kIxUsed, st.used);
      lo::PutI32(h + lo::kIxPageSize, lo::PageSize(st.key_length));
      lo::PutI32(h + lo::kIxRoot, st.root);
      h[lo::kIxDuplicates] = st.duplicates ? 1 : 0;
      lo::PutI32(h + lo::kIxEntryCount, st.entries);
      for (const auto& [n, page] : st.pages) {
        // Pages beyond the slots in the file are dropped, so SetSlotsInFile(2) leaves page 3 of
        // TwoLevelTree outside the file.
        if (n > slots) continue;
        uint8_t* p = f.data() + static_cast<size_t>(n) * slot_size_ + st.base;
        // The stored count may exceed the items written: PageWithSeventyItems stores 70 while
        // writing only its 31 items, and no more than kPageCapacity items are ever written.
        int count =
            page.count_override >= 0 ? page.count_override : static_cast<int>(page.items.size());
        lo::PutU16(p + lo::kPageCount, static_cast<uint16_t>(count));
        lo::PutI32(p + lo::kPageLeftChild, page.left);
        // ItemOffset numbers items from 1, so vector item i goes to slot i + 1.
        for (size_t i = 0; i < page.items.size() && i < lo::kPageCapacity; ++i) {
          uint8_t* it = p + lo::ItemOffset(static_cast<int>(i) + 1, st.key_length);
          lo::PutI32(it + lo::kItemRecord, page.items[i].record);
          lo::PutI32(it + lo::kItemChild, page.items[i].child);
          // The length byte records the full key size while at most key_length bytes are copied,
          // so a 3-byte key in a 2-byte index can be stored with its length 3 intact.
          it[lo::kItemKeyLength] = static_cast<uint8_t>(page.items[i].key.size());
          std::copy_n(page.items[i].key.begin(),
                      std::min<size_t>(page.items[i].key.size(), st.key_length), it + lo::kItemKey);
        }
      }
      // Chain links go in the first four bytes of each free page and are written after the tree
      // pages, so a page put with PutPage and also chained ends up with its start overwritten by
      // the link.
      for (size_t i = 0; i < st.free_pages.size(); ++i) {
        int32_t n = st.free_pages[i];
        if (n > slots) continue;
        int32_t link = i + 1 < st.free_pages.size() ? st.free_pages[i + 1] : lo::kNoLink;
        lo::PutI32(f.data() + static_cast<size_t>(n) * slot_size_ + st.base, link);
      }
      // Written last, so a link from SetFreeLink replaces the one the chain gave: chain {4, 5}
      // then link 5 to 4 makes the chain loop.
      for (const auto& [n, link] : st.free_links) {
        if (n <= slots) lo::PutI32(f.data() + static_cast<size_t>(n) * slot_size_ + st.base, link);
      }
    }
    return f;
  }

  void Write(const std::string& table) const {
    lo::TableFileNames names = lo::TableFileNamesOf(table);
    WriteBytes(names.data, DataFile());
    // A table without indexes gets only its data file.
    if (!ix_.empty()) WriteBytes(names.index, IndexFile());
  }

 private:
  // base is the index's offset inside every slot; used, root, entries and free_count are the
  // header values as written, which the setters can set out of step with pages and free_pages.
  struct IndexState {
    int key_length = 0;
    bool duplicates = false;
    int32_t base = 0;
    int32_t used = 0;
    int32_t root = 0;
    int32_t entries = 0;
    int32_t free_count = 0;
    std::vector<int32_t> free_pages;
    std::map<int32_t, int32_t> free_links;
    std::map<int32_t, Page> pages;
  };
  int32_t record_length_;
  std::vector<std::pair<int, bool>> indexes_;
  std::vector<uint8_t> data_;
  int32_t used_ = 0;
  int32_t first_free_ = lo::kNoLink;
  int32_t deleted_count_ = 0;
  uint8_t update_flag_ = 0;
  // The total of all indexes' page sizes, the stride between pages of the same index.
  int32_t slot_size_ = 0;
  std::vector<IndexState> ix_;
  // -1 means the slot count follows from the pages in use.
  int32_t slots_in_file_ = -1;
};

// Puts each problem line on its own line for assertion messages.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Looks for the needle as a substring of any problem line, so a case can name just the part of a
// line that matters.
bool Mentions(const CheckResult& r, const std::string& needle) {
  for (const std::string& l : r.problems) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Variable-length sections of a table with record length L.
void PutFirstSection(TableBuilder& b, int32_t L, int32_t r, uint16_t length, int32_t next) {
  // The length and next link sit at offsets derived from the record length L; a next of 0 ends the
  // chain, as the sound layout uses it.
  lo::PutU16(b.Record(r) + lo::VarLengthOffset(L), length);
  lo::PutI32(b.Record(r) + lo::VarNextOffset(L), next);
}
void PutContinuation(TableBuilder& b, int32_t L, int32_t r, uint16_t length, int32_t next) {
  // The continuation mark tells a continuation section from a first section; the checker reports a
  // link to a section without it.
  b.Record(r)[lo::kVarContMark] = lo::kVarContMarkValue;
  PutFirstSection(b, L, r, length, next);
}

// ---- clean tables built by hand ----------------------------------------------------

TEST(CheckerFixture, TableWithoutIndexesIsClean) {
  ScratchDir dir;
  TableBuilder b(40, {});
  b.SetRecordCount(5);
  b.ChainDeleted({4, 2});
  b.Write(dir.Table());
  CheckResult r = IsamCheckTable(dir.Table());
  EXPECT_TRUE(r.Clean()) << r.open_detail << Joined(r.problems);
}

TEST(CheckerFixture, TwoLevelTreeWithFreePagesIsClean) {
  ScratchDir dir;
  TableBuilder b(32, {{2, false}, {5, true}});
  b.SetRecordCount(63);
  b.TwoLevelTree(1);
  b.ChainFreePages(1, {5, 4});
  // Index 2: one root leaf with duplicate keys ordered by record number.
  Page leaf;
  leaf.items = {{3, 0, "AB"}, {9, 0, "AB"}, {1, 0, "ABC"}, {2, 0, std::string("\x80", 1)}};
  b.PutPage(2, 1, leaf);
  b.SetRoot(2, 1);
  b.SetEntryCount(2, 4);
  b.Write(dir.Table());
  CheckResult r = IsamCheckTable(dir.Table());
  EXPECT_TRUE(r.Clean()) << r.open_detail << Joined(r.problems);
}

TEST(CheckerFixture, SeparateIndexBaseName) {
  ScratchDir dir;
  TableBuilder b(32, {{2, false}});
  b.TwoLevelTree(1);
  b.SetRecordCount(63);
  std::string name = dir.Table("D") + ";" + dir.Table("X");
  b.Write(name);
  EXPECT_TRUE(fs::exists(dir.File("X.IX")));
  CheckResult r = IsamCheckTable(name);
  EXPECT_TRUE(r.Clean()) << r.open_detail << Joined(r.problems);
}

TEST(CheckerFixture, DataFileShorterThanItsHeaderRecord) {
  ScratchDir dir;
  TableBuilder b(32, {});
  std::vector<uint8_t> data = b.DataFile();
  for (int32_t length : {32, INT32_MAX}) {
    lo::PutI32(data.data() + lo::kDataRecordLength, length);
    data.resize(25);
    WriteBytes(dir.File("T.DAT"), data);
    CheckResult r = IsamCheckTable(dir.Table());
    EXPECT_TRUE(Mentions(r, "the data file (25 bytes) is shorter than its header record"))
        << Joined(r.problems);
  }
}

TEST(CheckerFixture, RecordLengthBelowMinimum) {
  ScratchDir dir;
  TableBuilder b(20, {});
  b.SetRecordCount(3);
  b.Write(dir.Table());
  CheckResult r = IsamCheckTable(dir.Table());
  EXPECT_TRUE(Mentions(r, "record length 20 is below 21")) << Joined(r.problems);
}

// ---- each kind of damage is reported ---------------------------------------------------

struct DamageCase {
  // damage is applied to a builder that already holds the sound table; expected must appear in
  // some problem line; variable_records selects the sections layout and the matching check option.
  const char* name;
  std::function<void(TableBuilder&)> damage;
  const char* expected;  // part of a problem line
  bool variable_records = false;
};

constexpr int32_t kVarL = 40;  // record length of the variable-length cases

// A sound variable-length layout: record 1 a one-section value, record 2 a value
// with continuations 3 and 4, record 5 deleted.
void SoundSections(TableBuilder& b) {
  // Record 2's first section and continuation 3 are filled to their payloads, and only the last,
  // 4, is short, because a short section that is not last is reported. With no tree put, the one
  // index of the damage cases stays empty, root 0 with 0 entries.
  b.SetRecordCount(5);
  PutFirstSection(b, kVarL, 1, 12, 0);
  PutFirstSection(b, kVarL, 2, lo::VarFirstPayload(kVarL), 3);
  PutContinuation(b, kVarL, 3, lo::VarContPayload(kVarL), 4);
  PutContinuation(b, kVarL, 4, 7, 0);
  b.ChainDeleted({5});
}

class CheckerDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CheckerDamage, IsReported) {
  const DamageCase& c = GetParam();
  ScratchDir dir;
  // Record length kVarL for the sections layout, 32 for the tree layout; one 2-byte index without
  // duplicates in both.
  TableBuilder b(c.variable_records ? kVarL : 32, {{2, false}});
  // The tree's entries name records 1..63; the variable-length layout, with
  // five records, goes without it.
  if (c.variable_records) {
    SoundSections(b);
  } else {
    b.SetRecordCount(63);
    b.TwoLevelTree(1);
  }
  {
    // The undamaged table is clean.
    b.Write(dir.Table());
    CheckOptions options;
    options.variable_records = c.variable_records;
    CheckResult sound = IsamCheckTable(dir.Table(), options);
    ASSERT_TRUE(sound.Clean()) << sound.open_detail << Joined(sound.problems);
  }
  c.damage(b);
  b.Write(dir.Table());
  CheckOptions options;
  options.variable_records = c.variable_records;
  CheckResult r = IsamCheckTable(dir.Table(), options);
  // Every damage case leaves the table examinable, so the problems are listed rather than an open
  // code given.
  EXPECT_EQ(r.open_code, 0) << r.open_detail;
  EXPECT_TRUE(Mentions(r, c.expected)) << "expected \"" << c.expected << "\" in:\n"
                                       << Joined(r.problems);
}

// Items from..to with key n naming record n; LeafOf(33, 63) is the sound right leaf, so replacing
// page 3 with it after one change isolates that change.
Page LeafOf(int from, int to) {
  Page p;
  for (int i = from; i <= to; ++i) p.items.push_back({i, 0, NumberKey(i)});
  return p;
}

// Each case changes one field of the sound table. Shrinking to 62 records drops record 63, named
// by the last entry of page 3; records 0 and -5 lie below the range 1..63; chaining record 7 as
// deleted leaves the entry for key 7 naming a deleted record.
const DamageCase kDamageCases[] = {
    {"EntryNamesARecordBeyondThoseInUse", [](TableBuilder& b) { b.SetRecordCount(62); },
     "entry (key 003F, record 63) on page 3 names a record outside records 1..62"},
    {"EntryNamesRecordZero",
     [](TableBuilder& b) {
       Page p = LeafOf(33, 63);
       p.items[0].record = 0;
       b.PutPage(1, 3, p);
     },
     "record 0) on page 3 names a record outside records 1..63"},
    {"EntryNamesANegativeRecord",
     [](TableBuilder& b) {
       Page p = LeafOf(33, 63);
       p.items[1].record = -5;
       b.PutPage(1, 3, p);
     },
     "record -5) on page 3 names a record outside records 1..63"},
    {"EntryNamesADeletedRecord", [](TableBuilder& b) { b.ChainDeleted({7}); },
     "entry (key 0007, record 7) on page 2 names a deleted record"},
    {"WrongEntryCount", [](TableBuilder& b) { b.SetEntryCount(1, 64); },
     "entry count is 64 but the tree holds 63 entries"},
    {"EmptyIndexWithEntries",
     [](TableBuilder& b) {
       // Root 0 with all three tree pages chained as free leaves no page lost, but the entry count
       // still says 63.
       b.SetRoot(1, 0);
       b.ChainFreePages(1, {3, 2, 1});
     },
     "empty (root 0) but its entry count is 63"},
    {"PageWithSeventyItems",
     [](TableBuilder& b) {
       // 70 is stored as the count while only 31 items are written, past the 62 a page may hold.
       Page p = LeafOf(33, 63);
       p.count_override = 70;
       b.PutPage(1, 3, p);
     },
     "page 3 holds 70 items (at most 62)"},
    {"UnderfilledPage", [](TableBuilder& b) { b.PutPage(1, 2, LeafOf(2, 31)); },
     "page 2 holds 30 items (at least 31 below the root)"},
    {"ChildOutOfRange",
     [](TableBuilder& b) {
       // Pages in use are 1..3, so a root item pointing to page 9 points outside them.
       Page root;
       root.left = 2;
       root.items.push_back({32, 9, NumberKey(32)});
       b.PutPage(1, 1, root);
     },
     "child page 9 in page 1 is outside pages 1..3"},
    {"RootOutOfRange", [](TableBuilder& b) { b.SetRoot(1, -4); }, "root page -4"},
    {"PagesInUseBeyondFile", [](TableBuilder& b) { b.SetSlotsInFile(2); },
     "3 pages in use but the index file holds pages up to 2 only"},
    {"LoopingFreePageChain",
     [](TableBuilder& b) {
       // The chain runs 4 to 5, and the link in page 5 then points back to 4.
       b.ChainFreePages(1, {4, 5});
       b.SetFreeLink(1, 5, 4);
     },
     "free-page chain loops: page 4 is linked again from free page 5"},
    {"FreePageLinkOutOfRange",
     [](TableBuilder& b) {
       // Chaining page 4 raises the pages in use to 4, so the range is 1..4 and 77 lies outside
       // it.
       b.ChainFreePages(1, {4});
       b.SetFreeLink(1, 4, 77);
     },
     "link 77 in free page 4 is outside pages 1..4"},
    {"WrongFreePageCount",
     [](TableBuilder& b) {
       b.ChainFreePages(1, {4});
       b.SetFreeCount(1, 2);
     },
     "free-page count is 2 but the free-page chain holds 1 pages"},
    {"FreePageInTree",
     [](TableBuilder& b) {
       b.ChainFreePages(1, {4});
       b.SetFreeLink(1, 4, 3);  // chain 4 -> 3, but 3 is a leaf of the tree
       b.SetFreeCount(1, 2);
     },
     "page 3 is on the free-page chain but is reached from page 1"},
    {"LostPage", [](TableBuilder& b) { b.SetUsedPages(1, 4); },
     "1 page(s) in use are neither in the tree nor on the free-page chain: 4"},
    {"KeysOutOfOrder",
     [](TableBuilder& b) {
       // Items 5 and 6 hold keys 5 and 6; swapping their keys breaks order inside one leaf.
       Page p = LeafOf(1, 31);
       std::swap(p.items[4].key, p.items[5].key);
       b.PutPage(1, 2, p);
     },
     "does not follow"},
    {"KeyOrderAcrossPages",
     [](TableBuilder& b) {
       // Order is checked across pages in in-order sequence, so the first key of page 3 must
       // follow the root separator: key 20, shown as 0014, comes after separator 32, shown as
       // 0020, and is reported.
       Page p = LeafOf(33, 63);
       p.items[0].key = NumberKey(20);  // below the separator 32 in the right leaf
       b.PutPage(1, 3, p);
     },
     "page 3 item 1: entry (key 0014, record 33) does not follow (key 0020, record 32)"},
    {"RepeatedKeyWithoutDuplicates",
     [](TableBuilder& b) {
       // Index 1 refuses duplicates, so item 7 taking item 6's key is a repeat.
       Page p = LeafOf(1, 31);
       p.items[6].key = p.items[5].key;
       b.PutPage(1, 2, p);
     },
     "repeats the key of"},
    {"KeyLongerThanIndexKey",
     [](TableBuilder& b) {
       Page p = LeafOf(1, 31);
       p.items[30].key = NumberKey(31) + "x";
       b.PutPage(1, 2, p);
     },
     "page 2 item 31 has a key of 3 bytes (key length 2)"},
    {"PageReachedTwice",
     [](TableBuilder& b) {
       // The root's item points to page 2 again, as its left child already does, so page 2 is
       // reached twice and page 3 is reached from nowhere.
       Page root;
       root.left = 2;
       root.items.push_back({32, 2, NumberKey(32)});
       b.PutPage(1, 1, root);
       b.SetUsedPages(1, 3);
     },
     "page 2 is reached twice (again from page 1)"},
    {"RootReachedFromBelow",
     [](TableBuilder& b) {
       // Giving the leaf a left child turns it into an inner page whose child is the root; the
       // walk does not enter page 1 a second time.
       Page p = LeafOf(33, 63);
       p.left = 1;  // leaf turned inner page pointing back at the root
       b.PutPage(1, 3, p);
     },
     "page 1 is reached twice (again from page 3)"},
    {"LeavesAtDifferentDepths",
     [](TableBuilder& b) {
       // The right child of the root becomes an inner page over leaf 4.
       Page inner = LeafOf(33, 63);
       inner.left = 4;
       b.PutPage(1, 3, inner);
       b.PutPage(1, 4, LeafOf(64, 94));
       b.SetEntryCount(1, 94);
     },
     "is at depth 3 but other leaves are at depth 2"},
    {"TreeDeeperThanEight",
     [](TableBuilder& b) {
       // A chain of inner pages 3 -> 4 -> ... -> 12.
       for (int32_t n = 3; n <= 12; ++n) {
         Page p;
         p.left = n + 1;
         p.items.push_back({n, n + 1, NumberKey(100 + n)});
         b.PutPage(1, n, p);
       }
       b.PutPage(1, 13, LeafOf(200, 230));
     },
     "the tree is deeper than 8 levels"},
    {"DeletedChainLoops",
     [](TableBuilder& b) {
       // Chain 7 to 9, then record 9's link is overwritten to point back to 7.
       b.ChainDeleted({7, 9});
       lo::PutI32(b.Record(9), 7);
     },
     "deleted-record chain loops: record 7 is linked again from deleted record 9"},
    {"DeletedLinkOutOfRange",
     [](TableBuilder& b) {
       // With 63 records, link 64 lies past the last record.
       b.ChainDeleted({7});
       lo::PutI32(b.Record(7), 64);
     },
     "link 64 in deleted record 7 is outside records 1..63"},
    {"WrongDeletedCount",
     [](TableBuilder& b) {
       b.ChainDeleted({7, 9});
       b.SetDeletedCount(3);
     },
     "deleted count is 3 but the deleted-record chain holds 2 records"},
    {"RecordsBeyondDataFile", [](TableBuilder& b) { b.SetUsedRecords(70); },
     "70 records in use but the data file holds 63 only"},
    {"UpdateFlagSet", [](TableBuilder& b) { b.SetUpdateFlag(1); }, "update flag is set"},
    {"VarChainLoops",
     [](TableBuilder& b) { PutContinuation(b, kVarL, 4, lo::VarContPayload(kVarL), 3); },
     "section 3 is linked from records 2 and 4", true},
    {"VarLoopWithoutHead",
     [](TableBuilder& b) {
       // Record 2 becomes a one-section value, leaving continuations 3 and 4 linked only to each
       // other.
       PutFirstSection(b, kVarL, 2, 20, 0);
       PutContinuation(b, kVarL, 4, lo::VarContPayload(kVarL), 3);
     },
     "2 continuation section(s) form a loop that no first section leads to: 3, 4", true},
    {"VarLinkToDeleted", [](TableBuilder& b) { PutFirstSection(b, kVarL, 1, 12, 5); },
     "record 1 links to section 5, a deleted record", true},
    {"VarLinkOutOfRange", [](TableBuilder& b) { PutFirstSection(b, kVarL, 1, 12, 6); },
     "record 1 links to section 6, outside records 1..5", true},
    {"VarMissingMark", [](TableBuilder& b) { b.Record(4)[lo::kVarContMark] = 0; },
     "record 3 links to section 4, which lacks the continuation mark", true},
    {"VarFirstLengthTooLong", [](TableBuilder& b) { PutFirstSection(b, kVarL, 1, 35, 0); },
     "first section 1 says it holds 35 bytes (at most 34)", true},
    {"VarShortMiddleSection", [](TableBuilder& b) { PutContinuation(b, kVarL, 3, 10, 4); },
     "continuation section 3 of record 2 holds 10 bytes but is not the last (33 expected)", true},
    {"VarEmptyContinuation", [](TableBuilder& b) { PutContinuation(b, kVarL, 4, 0, 0); },
     "continuation section 4 of record 2 says it holds 0 bytes", true},
};

// Each instance is named after its case, so a failure names the damage it came from.
INSTANTIATE_TEST_SUITE_P(Kinds, CheckerDamage, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- side file -------------------------------------------------------------------------

struct SideCase {
  // bytes is the whole side file; a null expected means the table must be clean.
  const char* name;
  std::vector<uint8_t> bytes;
  const char* expected;  // nullptr: clean
};

// A journal header entry for the given file number with no chain change.
std::vector<uint8_t> HeaderEntry(uint16_t file) {
  std::vector<uint8_t> e(lo::kJHeaderEntrySize, 0);
  lo::PutU16(e.data() + lo::kJHeaderCodeOff, lo::kJHeaderCode);
  lo::PutU16(e.data() + lo::kJHeaderFile, file);
  lo::PutI32(e.data() + lo::kJHeaderChain, lo::kJNoChainChange);
  return e;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Keeps only the first n bytes, which makes a partial trailing entry.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// A side file of the network layout for index_count indexes, zero-filled but for its mark.
std::vector<uint8_t> NetworkLayout(int index_count) {
  std::vector<uint8_t> s(lo::NetworkLayoutSize(index_count, 250), 0);
  lo::PutU16(s.data() + lo::kSideMark, lo::kNetworkMark);
  return s;
}

// A page entry carrying count items of key_length bytes for the given index, with page number 2
// written after the items.
std::vector<uint8_t> PageEntry(uint16_t count, uint16_t index, int key_length) {
  std::vector<uint8_t> e(lo::JPageEntrySize(count, key_length), 0);
  lo::PutU16(e.data() + lo::kJPageCount, count);
  lo::PutU16(e.data() + lo::kJPageIndex, index);
  lo::PutI32(e.data() + lo::JPageNumberOffset(count, key_length), 2);
  return e;
}

class CheckerSideFile : public ::testing::TestWithParam<SideCase> {};

TEST_P(CheckerSideFile, IsClassified) {
  // The table is the sound two-level tree, so only the side file decides the outcome.
  const SideCase& c = GetParam();
  ScratchDir dir;
  TableBuilder b(32, {{2, false}});
  b.SetRecordCount(63);
  b.TwoLevelTree(1);
  b.Write(dir.Table());
  WriteBytes(dir.File("T.DIA"), c.bytes);
  CheckResult r = IsamCheckTable(dir.Table());
  if (c.expected == nullptr) {
    EXPECT_TRUE(r.Clean()) << r.open_detail << Joined(r.problems);
  } else {
    EXPECT_TRUE(Mentions(r, c.expected)) << Joined(r.problems);
  }
}

// A single zero byte is a plain side file; after it, journal entries follow, and each whole entry
// is counted while a partial trailing entry is not. The entry code 63 is refused, and index 4 does
// not exist in a table with one index.
const SideCase kSideCases[] = {
    {"Plain", {0}, nullptr},
    {"NetworkLayout", NetworkLayout(1), nullptr},
    {"OneHeaderEntry", Concat({{0}, HeaderEntry(1)}), "unreplayed journal of 1 entries"},
    {"PageAndHeaderEntries", Concat({{0}, PageEntry(3, 1, 2), HeaderEntry(0)}),
     "unreplayed journal of 2 entries"},
    {"PartialLastEntryIgnored", Concat({{0}, HeaderEntry(1), Prefix(HeaderEntry(1), 10)}),
     "unreplayed journal of 1 entries"},
    {"BadEntryCode", Concat({{0}, {0x3F, 0x00, 0, 0}}), "has code 63, which the replay refuses"},
    {"PageEntryOfMissingIndex", Concat({{0}, PageEntry(3, 4, 2)}), "names index 4"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CheckerSideFile, ::testing::ValuesIn(kSideCases),
                         [](const ::testing::TestParamInfo<SideCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CheckerSideFile, NetworkLayoutWithPartialSlot) {
  ScratchDir dir;
  // Seven indexes: 2-byte station slots.
  TableBuilder b(
      32, {{1, false}, {1, false}, {1, false}, {1, false}, {1, false}, {1, false}, {1, false}});
  b.Write(dir.Table());
  // The sound layout for seven indexes is clean; one extra byte leaves a size that is not the
  // header plus whole slots.
  std::vector<uint8_t> side = NetworkLayout(7);
  WriteBytes(dir.File("T.DIA"), side);
  EXPECT_TRUE(IsamCheckTable(dir.Table()).Clean());
  side.push_back(0);
  WriteBytes(dir.File("T.DIA"), side);
  CheckResult r = IsamCheckTable(dir.Table());
  EXPECT_TRUE(Mentions(r, "not 3 bytes plus whole station slots of 2 bytes")) << Joined(r.problems);
}

// ---- tables that cannot be examined --------------------------------------------------

struct OpenCase {
  const char* name;
  std::function<void(const ScratchDir&)> make;
  int code;
};

// Two indexes, a full tree in the first and an empty second one, so patches can reach either
// header.
void WriteSound(const ScratchDir& dir) {
  TableBuilder b(32, {{2, false}, {4, false}});
  b.SetRecordCount(63);
  b.TwoLevelTree(1);
  b.Write(dir.Table());
}

// Overwrites four bytes at offset and writes the rest back unchanged.
void PatchFile(const std::string& path, size_t offset, int32_t value) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  lo::PutI32(bytes.data() + offset, value);
  WriteBytes(path, bytes);
}

class CheckerOpen : public ::testing::TestWithParam<OpenCase> {};

// A table that cannot be examined gives the engine's code with a detail line and is never Clean,
// whatever its problem list holds.
TEST_P(CheckerOpen, GivesTheEngineCode) {
  ScratchDir dir;
  GetParam().make(dir);
  CheckResult r = IsamCheckTable(dir.Table());
  EXPECT_EQ(r.open_code, GetParam().code) << r.open_detail;
  EXPECT_FALSE(r.open_detail.empty());
  EXPECT_FALSE(r.Clean());
}

// NoDataFile writes nothing; NoIndexFile leaves a data header naming two indexes with no index
// file beside it; ShortDataHeader writes only three bytes.
const OpenCase kOpenCases[] = {
    {"NoDataFile", [](const ScratchDir&) {}, kIsamFileNotFound},
    {"NoIndexFile",
     [](const ScratchDir& d) {
       WriteSound(d);
       fs::remove(d.File("T.IX"));
     },
     kIsamNeedsRebuild},
    {"ShortDataHeader",
     [](const ScratchDir& d) {
       WriteBytes(d.File("T.DAT"), {1, 2, 3});
     },
     kIsamShortRead},
    {"ElevenIndexes",
     [](const ScratchDir& d) {
       WriteSound(d);
       PatchFile(d.File("T.DAT"), lo::kDataIndexCount, 11);
     },
     kIsamHeaderTooManyIndexes},
    {"PageSizeNotWhole",
     [](const ScratchDir& d) {
       WriteSound(d);
       // Patches the page size stored in index 2's header, at base PageSize(2) in slot 0; the next
       // case patches index 1's, at base 0.
       PatchFile(d.File("T.IX"), lo::PageSize(2) + lo::kIxPageSize, 2425);
     },
     kIsamPageSizeNotWhole},
    {"PageSizeOfKeyZero",
     [](const ScratchDir& d) {
       WriteSound(d);
       PatchFile(d.File("T.IX"), lo::kIxPageSize, 564);
     },
     kIsamPageSizeKeyRange},
    {"IndexFileTooShort",
     [](const ScratchDir& d) {
       WriteSound(d);
       // Twenty bytes cannot hold the index headers slot.
       WriteBytes(d.File("T.IX"), std::vector<uint8_t>(20, 0));
     },
     kIsamShortRead},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CheckerOpen, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- damaged input never crashes or loops ------------------------------------------------

TEST(CheckerRobustness, RandomDamageEndsWithAnAnswer) {
  // The starting table need not be clean: the trees name records 1..63 while the sections layout
  // has 5 records. Only bounds are asserted, so each round passes if the check returns with a list
  // within the cap, and a crash or an endless walk fails the test.
  ScratchDir dir;
  TableBuilder b(kVarL, {{2, false}, {3, true}});
  SoundSections(b);
  b.TwoLevelTree(1);
  b.TwoLevelTree(2);
  b.ChainFreePages(1, {4});
  b.Write(dir.Table());
  const std::vector<uint8_t> data = ReadBytes(dir.File("T.DAT"));
  const std::vector<uint8_t> index = ReadBytes(dir.File("T.IX"));
  std::mt19937 random(20261212);
  CheckOptions options;
  options.variable_records = true;
  options.max_problems = 50;
  for (int round = 0; round < 250; ++round) {
    std::vector<uint8_t> d = data;
    std::vector<uint8_t> x = index;
    // One round in three damages the data file, the others the index file.
    std::vector<uint8_t>& target = round % 3 == 0 ? d : x;
    int hits = 1 + static_cast<int>(random() % 6);
    for (int h = 0; h < hits; ++h) {
      size_t at = random() % target.size();
      // Small numbers hit the counts and links that matter most.
      target[at] = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 8);
    }
    // Every 17th round also truncates the index file to a random length, so reads past its end are
    // exercised.
    if (round % 17 == 0) x.resize(random() % x.size());
    WriteBytes(dir.File("T.DAT"), d);
    WriteBytes(dir.File("T.IX"), x);
    CheckResult r = IsamCheckTable(dir.Table(), options);
    // The cap allows max_problems lines plus the one line saying the list was cut.
    EXPECT_LE(r.problems.size(), options.max_problems + 1);
  }
}

// Reversing the leaf's 31 items puts each key after a larger one, giving far more than five
// problems.
TEST(CheckerRobustness, ProblemListIsCut) {
  ScratchDir dir;
  TableBuilder b(32, {{2, false}});
  b.SetRecordCount(63);
  b.TwoLevelTree(1);
  b.SetUsedPages(1, 3);
  Page p = LeafOf(1, 31);
  std::reverse(p.items.begin(), p.items.end());
  b.PutPage(1, 2, p);
  b.Write(dir.Table());
  CheckOptions options;
  options.max_problems = 5;
  CheckResult r = IsamCheckTable(dir.Table(), options);
  // Five listed problems and then the cut line.
  ASSERT_EQ(r.problems.size(), 6u);
  EXPECT_NE(r.problems.back().find("more problems not listed"), std::string::npos);
}

// ---- raw walks used by dump tools ---------------------------------------------------------

TEST(CheckerWalk, EntriesInKeyOrderAndTreePages) {
  // Free page 4 is in use but not in the tree, so the tree pages are just 1, 2 and 3, and the
  // entries come back as records 1..63 in key order.
  ScratchDir dir;
  TableBuilder b(32, {{2, false}});
  b.SetRecordCount(63);
  b.TwoLevelTree(1);
  b.ChainFreePages(1, {4});
  b.Write(dir.Table());
  RawTable t;
  ASSERT_EQ(t.Open(dir.Table()), 0) << t.detail();
  std::vector<int32_t> records;
  EXPECT_TRUE(WalkIndexEntries(
      t, 1, [&](const RawItem& item, int32_t) { records.push_back(item.record); }));
  std::vector<int32_t> expected(63);
  for (int i = 0; i < 63; ++i) expected[i] = i + 1;
  EXPECT_EQ(records, expected);
  EXPECT_EQ(IndexTreePages(t, 1), (std::vector<int32_t>{1, 2, 3}));
  // HexOfKey writes each byte as two hex digits, and an empty key as "-".
  EXPECT_EQ(HexOfKey(std::string("\x01\xAB", 2)), "01AB");
  EXPECT_EQ(HexOfKey(""), "-");
}

// ---- tables built by the engine are clean ---------------------------------------------------

class EngineTables : public ::testing::Test {
 protected:
  // Each test starts the engine and allocates the section buffer, and TearDown frees them in the
  // reverse order.
  void SetUp() override {
    ASSERT_GE(IsamStartup(0, 3072), 8);
    ASSERT_TRUE(IsamAllocSectionBuffer(512));
  }
  void TearDown() override {
    IsamFreeSectionBuffer();
    IsamShutdown();
  }
};

// Random adds and deletes of keys in three indexes (one with duplicates, keys of
// varying length), enough to split, rotate, borrow, merge and shrink the trees.
TEST_F(EngineTables, KeyedTableStaysClean) {
  ScratchDir dir;
  // Index 1 has 4-byte keys without duplicates, index 2 keys of up to 7 bytes and index 3 one-byte
  // keys, both with duplicates; key3 has only three values, so index 3 repeats heavily.
  IsamKeyDescs keys{};
  keys[0] = {4, 0};
  keys[1] = {7, 1};
  keys[2] = {1, 1};
  IsamCreateTable(dir.Table(), 24, 3, keys);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
  IsamFile* table = nullptr;
  IsamOpenTable(&table, dir.Table(), false, false, false, false);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;

  std::mt19937 random(7);
  std::map<int32_t, std::string> live;  // record -> key of index 1
  std::vector<uint8_t> record(24, 0);
  auto key1 = [](int32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  };
  auto key2 = [](int32_t n) { return std::string(1 + n % 7, static_cast<char>('a' + n % 5)); };
  auto key3 = [](int32_t n) { return std::string(1, static_cast<char>(n % 3)); };
  for (int step = 0; step < 6000; ++step) {
    // Adds always while fewer than 200 records live, then 70 percent of steps for the first 4000
    // and 20 percent after, so the trees first grow and then shrink.
    bool add = live.size() < 200 || random() % 100 < (step < 4000 ? 70 : 20);
    if (add) {
      int32_t rec = 0;
      IsamAddRecord(table, &rec, record);
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      // The number is redrawn until its key1 is unused, since index 1 refuses duplicates.
      int32_t n = static_cast<int32_t>(random() % 1000000);
      while (std::any_of(live.begin(), live.end(),
                         [&](const auto& e) { return e.second == key1(n); })) {
        n = static_cast<int32_t>(random() % 1000000);
      }
      IsamAddKey(table, 1, rec, key1(n));
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      IsamAddKey(table, 2, rec, key2(n));
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      IsamAddKey(table, 3, rec, key3(n));
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      live[rec] = key1(n);
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      int32_t rec = it->first;
      const std::string& k = it->second;
      // The number is read back from the stored 4-byte key so key2 and key3 are rebuilt exactly as
      // added; each delete needs both key and record.
      int32_t n = static_cast<int32_t>(
          (static_cast<uint8_t>(k[0]) << 24) | (static_cast<uint8_t>(k[1]) << 16) |
          (static_cast<uint8_t>(k[2]) << 8) | static_cast<uint8_t>(k[3]));
      IsamDeleteKey(table, 1, rec, key1(n));
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      IsamDeleteKey(table, 2, rec, key2(n));
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      IsamDeleteKey(table, 3, rec, key3(n));
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      IsamDeleteRecord(table, rec);
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      live.erase(it);
    }
  }
  // The checker reads the files raw, so the table is closed first to leave them whole on disk.
  IsamCloseTable(&table);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;

  CheckResult r = IsamCheckTable(dir.Table());
  EXPECT_TRUE(r.Clean()) << r.open_detail << Joined(r.problems);

  // The raw walk sees exactly the live entries, in key order.
  RawTable t;
  ASSERT_EQ(t.Open(dir.Table()), 0) << t.detail();
  std::vector<std::pair<std::string, int32_t>> walked;
  EXPECT_TRUE(WalkIndexEntries(
      t, 1, [&](const RawItem& item, int32_t) { walked.emplace_back(item.key, item.record); }));
  std::vector<std::pair<std::string, int32_t>> expected;
  // live holds record to key; reordered as (key, record) and sorted, it gives the order the walk
  // must produce.
  for (const auto& [rec, k] : live) expected.emplace_back(k, rec);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(t.indexes()[0].entry_count, static_cast<int32_t>(live.size()));
}

// Another station reads the files as soon as the write lock is released: they
// must be whole then, with the table still open.
TEST(EngineSharedTables, FilesAreCleanWheneverTheWriteLockIsReleased) {
  // The table is opened with its last flag set and stays open through every round; the check runs
  // right after each IsamUnlock.
  IsamStation = 4;
  ASSERT_GE(IsamStartup(2, 3072), 8) << IsamStatus.IsamError;
  ScratchDir dir;
  IsamKeyDescs keys{};
  keys[0] = {6, 1};
  IsamCreateTable(dir.Table(), 21, 1, keys);
  IsamFile* table = nullptr;
  IsamOpenTable(&table, dir.Table(), false, false, false, true);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
  std::mt19937 random(3);
  std::set<std::pair<std::string, int32_t>> live;
  std::vector<uint8_t> record(21, 0);
  for (int round = 0; round < 12; ++round) {
    IsamLockWrite(table);
    ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
    for (int i = 0; i < 150; ++i) {
      // Two rounds of three add 150 records; every third round deletes 150 random live entries
      // instead, falling back to adds when none remain.
      if (round % 3 != 2 || live.empty()) {
        int32_t rec = 0;
        IsamAddRecord(table, &rec, record);
        ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
        // Up to six copies of one of four letters give many repeated keys, so the index is created
        // with duplicates and live stores (key, record) pairs.
        std::string key(1 + random() % 6, static_cast<char>('a' + random() % 4));
        IsamAddKey(table, 1, rec, key);
        ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
        live.insert({key, rec});
      } else {
        auto it = live.begin();
        std::advance(it, random() % live.size());
        IsamDeleteKey(table, 1, it->second, it->first);
        ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
        IsamDeleteRecord(table, it->second);
        ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
        live.erase(it);
      }
    }
    IsamUnlock(table);
    ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
    CheckResult r = IsamCheckTable(dir.Table());
    EXPECT_TRUE(r.Clean()) << "round " << round << ": " << r.open_detail << Joined(r.problems);
  }
  IsamCloseTable(&table);
  IsamShutdown();
}

// Record length 64 with values up to 399 bytes, so most values span several sections; half the
// steps add, three in ten update a random value and two in ten delete one.
TEST_F(EngineTables, VariableLengthTableStaysClean) {
  ScratchDir dir;
  IsamKeyDescs keys{};
  keys[0] = {2, 0};
  IsamCreateTable(dir.Table(), 64, 1, keys);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
  IsamFile* table = nullptr;
  IsamOpenTable(&table, dir.Table(), false, false, false, false);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
  std::mt19937 random(11);
  std::vector<int32_t> values;
  for (int step = 0; step < 600; ++step) {
    std::vector<uint8_t> value(random() % 400);
    for (uint8_t& byte : value) byte = static_cast<uint8_t>(random());
    int choice = static_cast<int>(random() % 10);
    if (values.empty() || choice < 5) {
      int32_t rec = 0;
      IsamAddVarRecord(table, &rec, value);
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      values.push_back(rec);
    } else if (choice < 8) {
      IsamUpdateVarRecord(table, values[random() % values.size()], value);
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
    } else {
      size_t at = random() % values.size();
      IsamDeleteVarRecord(table, values[at]);
      ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
      values.erase(values.begin() + static_cast<long>(at));
    }
  }
  // Closed before the raw check, which then examines the section chains because variable_records
  // is set.
  IsamCloseTable(&table);
  ASSERT_TRUE(IsamStatus.IsamOK) << IsamStatus.IsamError;
  CheckOptions options;
  options.variable_records = true;
  CheckResult r = IsamCheckTable(dir.Table(), options);
  EXPECT_TRUE(r.Clean()) << r.open_detail << Joined(r.problems);
}

}  // namespace
}  // namespace isam
