// The numeric edge cases of the index pages: split, rotation, borrow, merge,
// page sizes on disk, key order and the position after updates.
#include <climits>
#include <string>

#include "isam/test_support.h"
#include "platform/fault_env.h"

namespace isam::testing {
namespace {

using namespace layout;

// A 2-byte big-endian number key, so that keys sort numerically.
class BtreeEdgeTest : public TableFixture {
 protected:
  // Records the key length because the raw header and page readers need it to find offsets in the
  // index file; the flag byte beside the length marks whether duplicate keys are allowed.
  void Create(int key_length, bool duplicates) {
    key_lengths_ = {key_length};
    IsamCreateTable(
        Name("E"), 30, 1,
        Keys({{static_cast<uint8_t>(key_length), duplicates ? uint8_t{1} : uint8_t{0}}}));
    ASSERT_ISAM_OK();
    Open();
  }
  void Open() { OpenTable("E"); }
  // The record number is the key's own value, so tests can check key order through record numbers.
  void Add(int n) {
    IsamAddKey(t_, 1, n, NumberKey(n));
    ASSERT_ISAM_OK() << n;
  }
  void Del(int n) {
    IsamDeleteKey(t_, 1, n, NumberKey(n));
    ASSERT_ISAM_OK() << n;
  }
  // Closes the table and returns the index file's bytes.
  std::vector<uint8_t> CloseAndRead() {
    // Closing writes the dirty pages and header, so the bytes read afterwards show what is on
    // disk.
    IsamCloseTable(&t_);
    EXPECT_ISAM_OK();
    return ReadFileBytes(Name("E.IX"));
  }
  int32_t Header(const std::vector<uint8_t>& ix, size_t offset) {
    return IndexHeaderField(ix, key_lengths_, 1, offset);
  }
  RawPage Page(const std::vector<uint8_t>& ix, int32_t n) {
    return ReadRawPage(ix, key_lengths_, 1, n);
  }

  // The tree after 63 ascending keys 10, 20, .. 630: root [320], left leaf
  // 10..310 (31 items), right leaf 330..630 (31 items).
  void TwoLeaves() {
    Create(2, false);
    for (int i = 1; i <= 63; ++i) Add(10 * i);
  }
  // Item counts of the root's children, left to right.
  std::vector<int> LeafCounts(const std::vector<uint8_t>& ix) {
    // Looks only one level below the root, so it fits the two-level trees these tests build.
    RawPage root = Page(ix, Header(ix, kIxRoot));
    std::vector<int> counts{Page(ix, root.left).count};
    for (int32_t c : root.children) counts.push_back(Page(ix, c).count);
    return counts;
  }

  std::vector<int> key_lengths_;
};

// A page holds 62 items. The 63rd key splits the page into 31 items, 1 separator and 31 items, so
// key 32 goes up into a new root.
TEST_F(BtreeEdgeTest, SixtyTwoKeysFillTheRootAndTheSixtyThirdSplitsIt) {
  Create(2, false);
  for (int i = 1; i <= 62; ++i) Add(i);
  std::vector<uint8_t> ix = CloseAndRead();
  EXPECT_EQ(Header(ix, kIxUsed), 1);
  EXPECT_EQ(Page(ix, Header(ix, kIxRoot)).count, 62);

  Open();
  Add(63);
  ix = CloseAndRead();
  RawPage root = Page(ix, Header(ix, kIxRoot));
  ASSERT_EQ(root.count, 1);
  EXPECT_EQ(root.records[0], 32);
  EXPECT_EQ(Page(ix, root.left).count, 31);
  EXPECT_EQ(Page(ix, root.children[0]).count, 31);
  EXPECT_EQ(Page(ix, root.children[0]).keys.front(), NumberKey(33));
  EXPECT_EQ(Header(ix, kIxEntryCount), 63);
}

TEST_F(BtreeEdgeTest, FullLastLeafRotatesIntoItsLeftSibling) {
  TwoLeaves();
  // Adding 15, 25, .., 95 lands in the left leaf and brings it from 31 to 40 items.
  for (int i = 0; i < 9; ++i) Add(15 + 10 * i);    // left leaf: 40
  for (int i = 0; i < 31; ++i) Add(335 + 10 * i);  // right leaf: 62
  std::vector<uint8_t> ix = CloseAndRead();
  EXPECT_EQ(LeafCounts(ix), (std::vector<int>{40, 62}));
  Open();
  Add(637);  // 40 + 62 + 1 + separator = 104: 51 left, 1 up, 52 right
  ix = CloseAndRead();
  EXPECT_EQ(LeafCounts(ix), (std::vector<int>{51, 52}));
  // The same three pages are still in use, so the full leaf passed items to its sibling instead of
  // splitting.
  EXPECT_EQ(Header(ix, kIxUsed), 3);  // no split
  Open();
  // The in-order sequence is intact.
  std::string key;
  int32_t record = 0;
  int32_t previous = 0;
  int count = 0;
  // Record numbers equal the key values, so a walk in key order must see them rise with no gap or
  // repeat.
  for (IsamSearchKey(t_, 1, &record, &key); IsamStatus.IsamOK; IsamNextKey(t_, 1, &record, &key)) {
    EXPECT_GT(record, previous);
    previous = record;
    ++count;
  }
  EXPECT_EQ(count, 104);
}

TEST_F(BtreeEdgeTest, FullLeafWithRightSiblingRotatesRight) {
  TwoLeaves();
  for (int i = 0; i < 31; ++i) Add(15 + 10 * i);  // left leaf: 62
  Add(5);  // 62 + 1 + separator + 31 = 95: the full leaf keeps ceil(94 / 2), 47 go right
  std::vector<uint8_t> ix = CloseAndRead();
  EXPECT_EQ(LeafCounts(ix), (std::vector<int>{47, 47}));
}

TEST_F(BtreeEdgeTest, DeletionBorrowsFromTheRightSibling) {
  TwoLeaves();
  for (int i = 0; i < 9; ++i) Add(335 + 10 * i);  // right leaf: 40
  // Deleting 10 leaves 30 items, which counts as an underflow. The pool is 30 + separator + 40 =
  // 71: 35 items go left, 1 goes up and 35 go right.
  Del(10);                                        // left leaf 30: borrows (40 - 30) / 2 = 5
  std::vector<uint8_t> ix = CloseAndRead();
  EXPECT_EQ(LeafCounts(ix), (std::vector<int>{35, 35}));
}

// The emptied leaf has no right sibling, so it borrows from its left one. Shift (40 - 30) / 2 = 5
// leaves 35 items on the left.
TEST_F(BtreeEdgeTest, DeletionBorrowsFromTheLeftSibling) {
  TwoLeaves();
  for (int i = 0; i < 9; ++i) Add(15 + 10 * i);  // left leaf: 40
  Del(630);
  std::vector<uint8_t> ix = CloseAndRead();
  EXPECT_EQ(LeafCounts(ix), (std::vector<int>{35, 35}));
}

TEST_F(BtreeEdgeTest, DeletionMergesTwoLeavesOf31AndTheRootGoes) {
  TwoLeaves();
  // 62 items fill the capacity exactly, so the two leaves merge. The root is left with no items
  // and gives way to its leftmost child, page 1.
  Del(10);  // 30 + separator + 31 = 62 in one leaf; the empty root is freed
  std::vector<uint8_t> ix = CloseAndRead();
  int32_t root = Header(ix, kIxRoot);
  EXPECT_EQ(root, 1);
  EXPECT_EQ(Page(ix, root).count, 62);
  // A leftmost child of 0 means the surviving root is a leaf.
  EXPECT_EQ(Page(ix, root).left, 0);
  EXPECT_EQ(Header(ix, kIxFreeCount), 2);
  EXPECT_EQ(Header(ix, kIxFreeHead), 3);  // the old root, then the right leaf
  // Page n starts at n * PageSize. A free page's first four bytes hold the next free page, so page
  // 3 points to page 2.
  EXPECT_EQ(GetI32(ix.data() + 3 * PageSize(2)), 2);
  // -1 ends the free chain.
  EXPECT_EQ(GetI32(ix.data() + 2 * PageSize(2)), -1);
  // A split reuses the free pages before the file grows.
  Open();
  Add(1000);
  ix = CloseAndRead();
  // The split needs a new leaf and a new root and takes both free pages, so the file does not grow
  // beyond 3 pages.
  EXPECT_EQ(Header(ix, kIxUsed), 3);
  EXPECT_EQ(Header(ix, kIxFreeCount), 0);
}

TEST_F(BtreeEdgeTest, DeletingFromTheLastLeafMergesIntoTheLeftOne) {
  TwoLeaves();
  Del(630);
  std::vector<uint8_t> ix = CloseAndRead();
  int32_t root = Header(ix, kIxRoot);
  EXPECT_EQ(Page(ix, root).count, 62);
  EXPECT_EQ(Page(ix, root).keys.back(), NumberKey(620));
}

TEST_F(BtreeEdgeTest, DeletingAnInnerEntryTakesItsPredecessor) {
  TwoLeaves();
  // Removing 310 leaves the left leaf with 30 items. It then merges with the right leaf: 30 + 310
  // + 31 = 62.
  Del(320);  // the root's only item: replaced by 310, then the left leaf merges
  std::vector<uint8_t> ix = CloseAndRead();
  RawPage root = Page(ix, Header(ix, kIxRoot));
  EXPECT_EQ(root.count, 62);
  EXPECT_EQ(root.keys[30], NumberKey(310));
  EXPECT_EQ(root.keys[31], NumberKey(330));
}

TEST_F(BtreeEdgeTest, DeletingTheOnlyEntryEmptiesTheIndex) {
  Create(2, false);
  Add(7);
  Del(7);
  std::vector<uint8_t> ix = CloseAndRead();
  // Root 0 means the index has no pages, since an empty index has no root.
  EXPECT_EQ(Header(ix, kIxRoot), 0);
  EXPECT_EQ(Header(ix, kIxEntryCount), 0);
}

TEST_F(BtreeEdgeTest, PagesAreWrittenPackedAndOnlyTheirUsedPart) {
  platform::FaultEnv env;
  platform::SetEnv(&env);
  Create(10, false);
  for (int i = 1; i <= 3; ++i) {
    IsamAddKey(t_, 1, 100 + i, std::string("K") + char('0' + i));
    ASSERT_ISAM_OK();
  }
  env.ResetCounts();
  std::vector<uint8_t> ix = CloseAndRead();
  // A page is written as its 6-byte head (count and leftmost child) plus 19 bytes per used item: 4
  // for the record, 4 for the child, 1 for the length and 10 key slot bytes. Unused slots are not
  // written.
  EXPECT_EQ(env.WriteSizes().front(), 63u);  // 6 + 3 * (10 + 9)
  // What is written: count, leftmost child, then record, child, length, K key bytes.
  const uint8_t* p = ix.data() + PageSize(10);
  EXPECT_EQ(GetU16(p), 3);
  EXPECT_EQ(GetI32(p + 2), 0);
  // Offset 6 + 19 is the second item, which holds K2 with record 102.
  EXPECT_EQ(GetI32(p + 6 + 19), 102);
  EXPECT_EQ(GetI32(p + 6 + 19 + 4), 0);
  EXPECT_EQ(p[6 + 19 + 8], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 6 + 19 + 9), 2), "K2");

  Open();
  for (int i = 4; i <= 62; ++i) {
    IsamAddKey(t_, 1, 100 + i, std::string("K") + char(i / 10 + '0') + char(i % 10 + '0'));
    ASSERT_ISAM_OK();
  }
  env.ResetCounts();
  CloseAndRead();
  // A full page: 6 + 62 * 19 = 1184.
  EXPECT_EQ(env.WriteSizes().front(), 1184u);
}

TEST_F(BtreeEdgeTest, KeyOrderIsUnsignedBytesWithPrefixesFirst) {
  Create(5, false);
  for (const char* k : {"ABC", "AB", "z", "\x80"}) {
    IsamAddKey(t_, 1, 1, k);
    ASSERT_ISAM_OK();
  }
  std::vector<std::string> order;
  std::string key;
  int32_t record = 0;
  for (IsamSearchKey(t_, 1, &record, &key); IsamStatus.IsamOK; IsamNextKey(t_, 1, &record, &key))
    order.push_back(key);
  // The prefix AB sorts before ABC. 0x80 sorts after 'z' because bytes compare as unsigned.
  EXPECT_EQ(order, (std::vector<std::string>{"AB", "ABC", "z", "\x80"}));
}

TEST_F(BtreeEdgeTest, DuplicatesAreOrderedByRecordNumber) {
  Create(5, true);
  IsamAddKey(t_, 1, 9, "S");
  IsamAddKey(t_, 1, 4, "S");
  int32_t record = 0;
  // Record 4 is found first although it was added second: entries with equal keys sort by record
  // number.
  IsamFindKey(t_, 1, &record, "S");
  EXPECT_ISAM_OK();
  EXPECT_EQ(record, 4);
  std::string key = "S";
  record = 5;
  // With direction 1, the search from (S, 5) finds the next entry above it; with -1 it finds the
  // one below.
  IsamNearKey(t_, 1, &record, &key, 1);
  EXPECT_ISAM_OK();
  EXPECT_EQ(record, 9);
  key = "S";
  record = 5;
  IsamNearKey(t_, 1, &record, &key, -1);
  EXPECT_ISAM_OK();
  EXPECT_EQ(record, 4);
  // The same key with the same record number is refused even in a duplicates index.
  IsamAddKey(t_, 1, 9, "S");
  EXPECT_ISAM_ERROR(10230);
}

TEST_F(BtreeEdgeTest, DuplicateOrderHoldsAcrossTheWholeRecordRange) {
  // Record numbers are compared directly: a subtraction would overflow here.
  Create(5, true);
  for (int32_t r : {2000000000, -2000000000, INT32_MAX, INT32_MIN, 0}) {
    IsamAddKey(t_, 1, r, "S");
    ASSERT_ISAM_OK();
  }
  std::vector<int32_t> records;
  std::string key = "S";
  // Starting from INT32_MIN with direction 1 includes the entry that equals it.
  int32_t record = INT32_MIN;
  for (IsamNearKey(t_, 1, &record, &key, 1); IsamStatus.IsamOK; IsamNextKey(t_, 1, &record, &key))
    records.push_back(record);
  EXPECT_EQ(records, (std::vector<int32_t>{INT32_MIN, -2000000000, 0, 2000000000, INT32_MAX}));
}

TEST_F(BtreeEdgeTest, SearchAndNextAtTheEnds) {
  Create(5, false);
  std::string key = "A";
  int32_t record = 0;
  IsamSearchKey(t_, 1, &record, &key);
  // Searching an empty index and searching past the last key both report 10210.
  EXPECT_ISAM_ERROR(10210);
  IsamAddKey(t_, 1, 1, "A");
  IsamAddKey(t_, 1, 2, "B");
  key = "C";
  IsamSearchKey(t_, 1, &record, &key);
  EXPECT_ISAM_ERROR(10210);
  key = "A";
  IsamSearchKey(t_, 1, &record, &key);
  IsamNextKey(t_, 1, &record, &key);
  EXPECT_EQ(key, "B");
  IsamNextKey(t_, 1, &record, &key);
  EXPECT_ISAM_ERROR(10250);
  // After 10250 at the end, the next step starts again at the first entry.
  IsamNextKey(t_, 1, &record, &key);
  EXPECT_ISAM_OK();
  EXPECT_EQ(key, "A");
  key = "0";
  record = 0;
  IsamNearKey(t_, 1, &record, &key, -1);
  EXPECT_ISAM_ERROR(10260);
  // Direction -1 before the first key and direction 0 on a missing key report different codes.
  IsamNearKey(t_, 1, &record, &key, 0);
  EXPECT_ISAM_ERROR(10270);
}

TEST_F(BtreeEdgeTest, NextAfterAnUpdateRefindsTheCallersEntry) {
  Create(2, false);
  for (int i = 1; i <= 200; ++i) Add(i);
  std::string key = NumberKey(50);
  int32_t record = 0;
  IsamSearchKey(t_, 1, &record, &key);
  ASSERT_EQ(record, 50);
  // The update clears the saved path. The next step re-finds the caller's key and record and moves
  // on from there.
  Add(1000);  // the position is lost; the next step re-finds 50
  IsamNextKey(t_, 1, &record, &key);
  EXPECT_EQ(record, 51);
  Del(51);  // the current entry is gone: the step continues after it
  IsamNextKey(t_, 1, &record, &key);
  EXPECT_EQ(record, 52);
}

TEST_F(BtreeEdgeTest, KeyLengthLimits) {
  Create(30, false);
  std::string long_key(31, 'x');
  IsamAddKey(t_, 1, 1, long_key);  // cut to 30 and accepted
  EXPECT_ISAM_OK();
  int32_t record = 0;
  IsamFindKey(t_, 1, &record, std::string(30, 'x'));
  EXPECT_ISAM_OK();
  // The second Create reuses the name E, so the first table is closed first.
  IsamCloseTable(&t_);
  Create(2, false);
  IsamAddKey(t_, 1, 1, "abc");
  // The same one-byte excess on a 2-byte key is refused rather than cut.
  EXPECT_ISAM_ERROR(10125);
}

}  // namespace
}  // namespace isam::testing
