/*
 * Tests table creation, opening, flushing and closing, and engine start-up. They check the header
 * fields a new table gets on disk, and the file names built from a table name. They also check
 * that a flush leaves the same bytes as a close, and what an open does with a side file. Further
 * cases cover buffer counts taken from the notional heap and the refusal of stale handles.
 */
#include "isam/maintenance.h"
#include "isam/test_support.h"

namespace isam::testing {
namespace {

using namespace layout;

class TableTest : public EngineTest {};

// Record length 40 with two keys. The data file is only its 40-byte header record. The index file
// is one page per index: 1184 bytes for key length 10, then 688 for key length 2. The second
// header starts at 1184 and has duplicates set.
TEST_F(TableTest, CreateWritesHeadersAndOpenCloseRoundTrip) {
  IsamCreateTable(Name("T"), 40, 2, Keys({{10, 0}, {2, 1}}));
  ASSERT_ISAM_OK();
  std::vector<uint8_t> dat = ReadFileBytes(Name("T.DAT"));
  ASSERT_EQ(dat.size(), 40u);
  // The empty free chain (kNoLink) is stored as -1.
  EXPECT_EQ(GetI32(&dat[kDataFirstFree]), -1);
  EXPECT_EQ(GetI32(&dat[kDataDeletedCount]), 0);
  EXPECT_EQ(GetI32(&dat[kDataUsed]), 0);
  EXPECT_EQ(GetI32(&dat[kDataRecordLength]), 40);
  EXPECT_EQ(GetI32(&dat[kDataIndexCount]), 2);
  EXPECT_EQ(dat[kDataUpdateFlag], 0);
  std::vector<uint8_t> ix = ReadFileBytes(Name("T.IX"));
  ASSERT_EQ(ix.size(), static_cast<size_t>(PageSize(10) + PageSize(2)));
  EXPECT_EQ(GetI32(&ix[kIxPageSize]), 1184);
  EXPECT_EQ(GetI32(&ix[1184 + kIxPageSize]), 688);
  EXPECT_EQ(ix[1184 + kIxDuplicates], 1);
  // Create deletes any old side file and makes no new one.
  EXPECT_FALSE(FileExists(Name("T.DIA")));

  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("T"), false, false, false, false);
  ASSERT_ISAM_OK();
  EXPECT_TRUE(IsamTableIsOpen(t));
  EXPECT_EQ(IsamKeyCount(t, 2), 0);
  IsamCloseTable(&t);
  ASSERT_ISAM_OK();
  // A successful close sets the caller's handle to null.
  EXPECT_EQ(t, nullptr);
}

// A ";" splits the name: the data and side files take the first part, and the index file takes the
// second. A third part is ignored. An extension on the last component is replaced, and surrounding
// blanks are trimmed.
TEST(TableNamesTest, DataIndexAndSideFileNames) {
  struct {
    const char* name;
    const char* data;
    const char* index;
    const char* side;
  } cases[] = {
      {"A", "A.DAT", "A.IX", "A.DIA"},
      {"A;B", "A.DAT", "B.IX", "A.DIA"},
      {"A;B;C", "A.DAT", "B.IX", "A.DIA"},
      {"A.X", "A.DAT", "A.IX", "A.DIA"},
      {"C:\\DIR.X\\A", "C:\\DIR.X\\A.DAT", "C:\\DIR.X\\A.IX", "C:\\DIR.X\\A.DIA"},
      {" MSG5 ", "MSG5.DAT", "MSG5.IX", "MSG5.DIA"},
      {"C:\\D\\A;B", "C:\\D\\A.DAT", "B.IX", "C:\\D\\A.DIA"},
      {"A;C:\\D\\B", "A.DAT", "C:\\D\\B.IX", "A.DIA"},
      // Host paths: the extension belongs to the last component only, and
      // blanks and ";" in directory names stay.
      {"/tmp/tmp.4enV/board/USERS/ALLUSERS", "/tmp/tmp.4enV/board/USERS/ALLUSERS.DAT",
       "/tmp/tmp.4enV/board/USERS/ALLUSERS.IX", "/tmp/tmp.4enV/board/USERS/ALLUSERS.DIA"},
      {"C:\\T\\b sp\\A", "C:\\T\\b sp\\A.DAT", "C:\\T\\b sp\\A.IX", "C:\\T\\b sp\\A.DIA"},
      {"C:\\T\\b;1\\USERS\\A", "C:\\T\\b;1\\USERS\\A.DAT", "C:\\T\\b;1\\USERS\\A.IX",
       "C:\\T\\b;1\\USERS\\A.DIA"},
  };
  for (const auto& c : cases) {
    TableFileNames n = TableFileNamesOf(c.name);
    EXPECT_EQ(n.data, c.data) << c.name;
    EXPECT_EQ(n.index, c.index) << c.name;
    EXPECT_EQ(n.side, c.side) << c.name;
  }
  // No length cut: a long host path keeps every character.
  const std::string long_name = "/" + std::string(150, 'd') + "/ALLUSERS";
  EXPECT_EQ(TableFileNamesOf(long_name).data, long_name + ".DAT");
}

// A flush writes what a close writes and leaves the table open; the next
// update marks the data file as updating again, as after a reopen.
class TableFlushTest : public TableFixture {};

// After 300 adds, the data header is marked as updating. The flush writes the flag back as 0, and
// the close that follows changes no byte of either file. After a reopen, an add, a flush and a
// second add, the flag on disk is 1 again.
TEST_F(TableFlushTest, WritesWhatACloseWritesAndTheNextUpdateSetsTheFlag) {
  IsamCreateTable(Name("F"), 40, 1, Keys({{10, 0}}));
  ASSERT_ISAM_OK();
  auto add = [&](int i) {
    std::vector<uint8_t> record(40, static_cast<uint8_t>(i));
    int32_t r = 0;
    IsamAddRecord(t_, &r, record);
    IsamAddKey(t_, 1, r, "key" + std::to_string(1000 + i));
    ASSERT_ISAM_OK();
  };
  OpenTable("F");
  for (int i = 0; i < 300; ++i) add(i);
  EXPECT_EQ(ReadFileBytes(Name("F.DAT"))[kDataUpdateFlag], 1);
  IsamFlushTable(t_);
  ASSERT_ISAM_OK();
  const std::vector<uint8_t> flushed_dat = ReadFileBytes(Name("F.DAT"));
  const std::vector<uint8_t> flushed_ix = ReadFileBytes(Name("F.IX"));
  EXPECT_EQ(flushed_dat[kDataUpdateFlag], 0);
  IsamCloseTable(&t_);
  ASSERT_ISAM_OK();
  EXPECT_EQ(ReadFileBytes(Name("F.DAT")), flushed_dat);
  EXPECT_EQ(ReadFileBytes(Name("F.IX")), flushed_ix);

  OpenTable("F");
  add(300);
  IsamFlushTable(t_);
  add(301);
  EXPECT_EQ(ReadFileBytes(Name("F.DAT"))[kDataUpdateFlag], 1);
  IsamCloseTable(&t_);
  ASSERT_ISAM_OK();
  EXPECT_EQ(ReadFileBytes(Name("F.DAT"))[kDataUpdateFlag], 0);
  // The table checks clean after updates that span a flush and a close.
  EXPECT_TRUE(IsamCheckTable(Name("F")).Clean());
}

// With index count 0, no index file is made or opened. Asking for the key count of index 1 fails
// with 10164.
TEST_F(TableTest, TableWithoutIndexesHasNoIndexFile) {
  IsamCreateTable(Name("N"), 21, 0, Keys({}));
  ASSERT_ISAM_OK();
  EXPECT_FALSE(FileExists(Name("N.IX")));
  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("N"), false, false, false, false);
  EXPECT_ISAM_OK();
  IsamKeyCount(t, 1);
  EXPECT_ISAM_ERROR(10164);
  IsamCloseTable(&t);
}

// A key length of 0 fails in CreateIndexFile after both files exist, and the setup deletes both of
// them again.
TEST_F(TableTest, FailedCreateLeavesNoFiles) {
  IsamCreateTable(Name("F"), 40, 2, Keys({{10, 0}, {0, 0}}));
  EXPECT_ISAM_ERROR(10055);
  EXPECT_FALSE(FileExists(Name("F.DAT")));
  EXPECT_FALSE(FileExists(Name("F.IX")));
  IsamCreateTable(Name("F"), 20, 11, Keys({}));
  EXPECT_ISAM_ERROR(10050);  // all checks made; the last failing one reports
}

// Key length 30 gives a 2424-byte page, and open's CheckPageSize accepts it.
TEST_F(TableTest, PageSizeOfKeyLength30IsAccepted) {
  IsamCreateTable(Name("K"), 40, 1, Keys({{30, 0}}));
  std::vector<uint8_t> ix = ReadFileBytes(Name("K.IX"));
  EXPECT_EQ(GetI32(&ix[kIxPageSize]), 2424);
  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("K"), false, false, false, false);
  EXPECT_ISAM_OK();
  IsamCloseTable(&t);
}

// A leftover one-byte side file is classed as plain. A read-only open closes it and leaves it in
// place. A read-write unshared open does not keep a side file, so it deletes it.
TEST_F(TableTest, LeftoverPlainSideFileIsDeletedUnlessReadOnly) {
  IsamCreateTable(Name("S"), 40, 0, Keys({}));
  WriteFileBytes(Name("S.DIA"), {0});
  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("S"), true, false, false, false);
  EXPECT_ISAM_OK();
  IsamCloseTable(&t);
  EXPECT_TRUE(FileExists(Name("S.DIA")));
  IsamOpenTable(&t, Name("S"), false, false, false, false);
  EXPECT_ISAM_OK();
  EXPECT_FALSE(FileExists(Name("S.DIA")));
  IsamCloseTable(&t);
}

// The shared open creates the side file, Classify calls it plain, and NetworkLayout writes the
// layout: 5 bytes, with mark 2000 at offset 1. On the next shared open, the size and mark match,
// so it is classed as ready and left unchanged.
TEST_F(TableTest, SharedOpenCreatesTheSideFileInNetworkLayout) {
  IsamCreateTable(Name("S"), 40, 7, Keys({{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}));
  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("S"), false, false, false, true);
  ASSERT_ISAM_OK();
  std::vector<uint8_t> dia = ReadFileBytes(Name("S.DIA"));
  // Seven indexes need two bytes per station slot; one station on a
  // single-user engine.
  ASSERT_EQ(dia.size(), 5u);
  EXPECT_EQ(GetU16(&dia[1]), 2000);
  IsamCloseTable(&t);
  // The next shared open finds it ready and leaves it as it is.
  IsamOpenTable(&t, Name("S"), false, false, false, true);
  EXPECT_ISAM_OK();
  EXPECT_EQ(ReadFileBytes(Name("S.DIA")), dia);
  IsamCloseTable(&t);
}

// A second IsamStartup gets 0 buffers and error 10450. The running engine and its open table are
// not affected.
TEST_F(TableTest, StartupTwiceLeavesTheFirstOneRunning) {
  IsamCreateTable(Name("T"), 40, 0, Keys({}));
  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("T"), false, false, false, false);
  EXPECT_EQ(IsamStartup(0, 3072), 0);
  EXPECT_ISAM_ERROR(10450);
  EXPECT_TRUE(IsamTableIsOpen(t));
  IsamCloseTable(&t);
  EXPECT_ISAM_OK();
}

// (100000 - 3072) / 2461 = 39 buffers. Shutdown gives back every byte. A reserve larger than the
// whole heap still yields 8 buffers.
TEST_F(TableTest, BufferCountComesFromTheNotionalHeap) {
  IsamShutdown();
  platform::HeapReset(100000);
  // Every buffer costs 2461 bytes; the reserve stays free.
  EXPECT_EQ(IsamStartup(0, 3072), (100000 - 3072) / 2461);
  EXPECT_GE(platform::HeapAvailable(), 3072);
  IsamShutdown();
  EXPECT_EQ(platform::HeapAvailable(), 100000);
  EXPECT_EQ(IsamStartup(0, 0x40000000 + 3072), 8);
}

// After close, the old pointer is stale. IsamTableIsOpen, a second close and a null handle each
// set 10445.
TEST_F(TableTest, ClosedHandleIsRefused) {
  IsamCreateTable(Name("T"), 40, 0, Keys({}));
  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("T"), false, false, false, false);
  IsamFile* stale = t;
  IsamCloseTable(&t);
  EXPECT_FALSE(IsamTableIsOpen(stale));
  EXPECT_ISAM_ERROR(10445);
  IsamCloseTable(&stale);
  EXPECT_ISAM_ERROR(10445);
  IsamTableIsOpen(nullptr);
  EXPECT_ISAM_ERROR(10445);
}

}  // namespace
}  // namespace isam::testing
