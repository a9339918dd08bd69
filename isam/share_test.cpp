// Shared access between stations on the region-lock network (kind 2).
//
// Several stations are played by one process: each has its own open of the
// table (region locks conflict between opens), and IsamStation is switched to
// the station's number before each of its calls.  The fault Env's clock makes
// the lock retries instant and records every wait.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "isam/engine.h"
#include "isam/maintenance.h"
#include "isam/share.h"
#include "isam/test_support.h"
#include "platform/fault_env.h"

namespace isam::testing {
namespace {

using platform::EnvOp;
using platform::Fault;
using namespace layout;

constexpr int kIndexes = 6;

std::string KeyOf(int n) { return "K" + std::to_string(1000 + n); }

class ShareTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    IsamShutdown();
    IsamStation = 1;
    ASSERT_GT(IsamStartup(2, 3072), 0);
    ASSERT_ISAM_OK();
    platform::SetEnv(&env_);
  }
  void TearDown() override {
    env_.ClearFaults();
    for (auto& [station, t] : tables_) {
      if (t == nullptr) continue;
      IsamStation = station;
      IsamCloseTable(&t);
    }
    IsamShutdown();
    IsamStation = 0;
    IsamStartup(0, 3072);
    EngineTest::TearDown();
  }

  void Create(int indexes = kIndexes) {
    IsamKeyDescs keys{};
    for (int k = 0; k < indexes; ++k) keys[static_cast<size_t>(k)] = {5, 0};
    IsamCreateTable(Name("S"), 32, static_cast<uint16_t>(indexes), keys);
    ASSERT_ISAM_OK();
  }
  // The open of station s (opened on first use).
  IsamFile* At(uint16_t s, bool save_mode = false) {
    IsamStation = s;
    IsamFile*& t = tables_[s];
    if (t == nullptr) {
      IsamOpenTable(&t, Name("S"), false, false, save_mode, true);
      EXPECT_ISAM_OK();
      IsamStation = s;
    }
    return t;
  }
  void Close(uint16_t s) {
    IsamStation = s;
    IsamCloseTable(&tables_[s]);
  }
  // Adds record and key n on index k under station s's write lock.
  void AddUnderLock(uint16_t s, int k, int n) {
    IsamFile* t = At(s);
    IsamLockWrite(t);
    ASSERT_ISAM_OK();
    std::array<uint8_t, 32> rec{};
    int32_t r = 0;
    IsamAddRecord(t, &r, rec);
    ASSERT_ISAM_OK();
    IsamAddKey(t, k, r, KeyOf(n));
    ASSERT_ISAM_OK();
    IsamUnlock(t);
    ASSERT_ISAM_OK();
  }
  std::vector<uint8_t> Slot(uint16_t s) {
    std::vector<uint8_t> dia = ReadFileBytes(Name("S.DIA"));
    int d = StationSlotSize(kIndexes);
    size_t at = kStationArea + static_cast<size_t>(s) * d;
    if (dia.size() < at + d) return {};
    return std::vector<uint8_t>(dia.begin() + static_cast<long>(at),
                                dia.begin() + static_cast<long>(at + d));
  }

  platform::FaultEnv env_;
  std::map<uint16_t, IsamFile*> tables_;
};

TEST(NetworkKindTest, KindsThatCannotBePrepared) {
  IsamShutdown();
  struct {
    uint8_t kind;
    uint16_t station;
    bool starts;
  } cases[] = {{1, 5, false}, {2, 0, false},  {2, 251, false},
               {3, 5, false}, {2, 250, true}, {0, 9, true}};
  for (const auto& c : cases) {
    platform::HeapReset(600000);
    IsamStation = c.station;
    int32_t buffers = IsamStartup(c.kind, 3072);
    EXPECT_EQ(IsamStatus.IsamOK, c.starts) << int(c.kind) << " " << c.station;
    if (c.starts) {
      EXPECT_GT(buffers, 0);
      EXPECT_EQ(IsamMaxStation, c.kind == 2 ? 250 : 0);
      IsamShutdown();
    } else {
      EXPECT_EQ(IsamStatus.IsamError, 10310);
    }
  }
  IsamStation = 0;
}

TEST_F(ShareTest, SideFileSizeFollowsTheIndexCount) {
  for (int indexes : {6, 7}) {
    Create(indexes);
    At(1);
    std::vector<uint8_t> dia = ReadFileBytes(Name("S.DIA"));
    int d = indexes == 6 ? 1 : 2;
    EXPECT_EQ(dia.size(), 3u + 251u * d) << indexes;
    EXPECT_EQ(GetU16(&dia[kSideMark]), kNetworkMark);
    Close(1);
  }
}

TEST_F(ShareTest, ReadersShareAndKeepTheWriterOut) {
  Create();
  IsamLockRead(At(1));
  ASSERT_ISAM_OK();
  IsamLockRead(At(2));
  ASSERT_ISAM_OK();
  EXPECT_TRUE(IsamHasReadLock(At(1)));
  EXPECT_TRUE(IsamHasReadLock(At(2)));
  IsamFile* writer = At(3);
  env_.ResetCounts();
  IsamLockWrite(writer);
  EXPECT_ISAM_ERROR(10330);
  EXPECT_EQ(IsamFailureClass(), 2);
  EXPECT_EQ(env_.Sleeps(), std::vector<uint32_t>(21, 30));
  EXPECT_FALSE(IsamHasWriteLock(writer));
  // The refused writer gave the gate back: another station can still open.
  At(4);
  IsamUnlock(At(1));
  IsamLockWrite(At(3));
  EXPECT_ISAM_ERROR(10330);
  IsamUnlock(At(2));
  IsamLockWrite(At(3));
  EXPECT_ISAM_OK();
  // Now the writer keeps every reader and the next opener out.
  IsamLockRead(At(1));
  EXPECT_ISAM_ERROR(10332);
  int32_t r = 0;
  IsamFindKey(At(2), 1, &r, "x");
  EXPECT_ISAM_ERROR(10399);
  IsamStation = 6;
  IsamFile* late = nullptr;
  IsamOpenTable(&late, Name("S"), false, false, false, true);
  EXPECT_ISAM_ERROR(10355);
  IsamUnlock(At(3));
  EXPECT_ISAM_OK();
  IsamLockRead(At(1));
  EXPECT_ISAM_OK();
}

// Two stations that find no side file at the same moment both go to create
// it.  The later one must neither truncate the layout the first one already
// locks on nor, when its open then fails, delete that file: the stations
// after it would lock a new file and share nothing with the first.
TEST_F(ShareTest, OpenThatMissedTheSideFileLeavesItToTheStationsUsingIt) {
  Create();
  At(1);
  IsamLockWrite(At(3));
  ASSERT_ISAM_OK();
  const std::vector<uint8_t> dia = ReadFileBytes(Name("S.DIA"));
  ASSERT_GT(dia.size(), 1u);
  // Station 6 looked before station 3 had made the side file.
  env_.Inject(Fault::Fail(EnvOp::kOpen, platform::kDosFileNotFound).OnPath("S.DIA").Times(1));
  IsamStation = 6;
  IsamFile* late = nullptr;
  IsamOpenTable(&late, Name("S"), false, false, false, true);
  EXPECT_ISAM_ERROR(10355);  // the writer holds the gate
  EXPECT_EQ(ReadFileBytes(Name("S.DIA")), dia);
  // The writer's locks still keep the next station out.
  IsamLockRead(At(1));
  EXPECT_ISAM_ERROR(10332);
  IsamUnlock(At(3));
  ASSERT_ISAM_OK();
  IsamLockRead(At(1));
  EXPECT_ISAM_OK();
}

TEST_F(ShareTest, WriterMarksOtherStationsAndTheyRefresh) {
  Create();
  AddUnderLock(3, 2, 1);
  AddUnderLock(3, 1, 1);
  // Station 5 caches the pages of both indexes.
  IsamFile* reader = At(5);
  int32_t r = 0;
  IsamLockRead(reader);
  IsamFindKey(reader, 1, &r, KeyOf(1));
  ASSERT_ISAM_OK();
  IsamFindKey(reader, 2, &r, KeyOf(1));
  ASSERT_ISAM_OK();
  IsamUnlock(reader);
  ASSERT_EQ(Slot(5), std::vector<uint8_t>{0});

  // Station 3 adds a key to index 2 only.
  IsamFile* writer = At(3);
  IsamLockWrite(writer);
  IsamAddKey(writer, 2, 1, KeyOf(2));
  IsamUnlock(writer);
  ASSERT_ISAM_OK();
  // Bits 2 and 7 (the summary, index count + 1); the data header is as it was.
  EXPECT_EQ(Slot(5), std::vector<uint8_t>{(1 << 2) | (1 << 7)});
  EXPECT_EQ(Slot(3), std::vector<uint8_t>{0});

  env_.ResetCounts();
  IsamLockRead(At(5));
  ASSERT_ISAM_OK();
  EXPECT_EQ(Slot(5), std::vector<uint8_t>{0});
  // Index 1's page is still cached; index 2's was dropped and is read again.
  int reads = env_.Calls(EnvOp::kRead);
  IsamFindKey(reader, 1, &r, KeyOf(1));
  EXPECT_ISAM_OK();
  EXPECT_EQ(env_.Calls(EnvOp::kRead), reads);
  IsamFindKey(reader, 2, &r, KeyOf(2));
  EXPECT_ISAM_OK();
  EXPECT_GT(env_.Calls(EnvOp::kRead), reads);
  EXPECT_EQ(IsamKeyCount(reader, 2), 2);
  IsamUnlock(reader);

  // A record add changes the data header: bit 0 as well.
  AddUnderLock(3, 1, 2);
  EXPECT_EQ(Slot(5), std::vector<uint8_t>{(1 << 0) | (1 << 1) | (1 << 7)});
}

TEST_F(ShareTest, LockConversionsKeepOthersOut) {
  Create();
  At(2);  // opened before the gate is taken
  IsamFile* t = At(1);
  IsamLockRead(t);
  IsamLockWrite(t);
  ASSERT_ISAM_OK();
  EXPECT_TRUE(IsamHasWriteLock(t));
  EXPECT_FALSE(IsamHasReadLock(t));
  IsamLockRead(At(2));
  EXPECT_ISAM_ERROR(10332);
  std::array<uint8_t, 32> rec{};
  int32_t r = 0;
  IsamAddRecord(At(1), &r, rec);
  IsamAddKey(At(1), 1, r, KeyOf(7));
  // Converting back publishes the change and lets readers in, not writers.
  IsamLockRead(At(1));
  ASSERT_ISAM_OK();
  EXPECT_TRUE(IsamHasReadLock(t));
  EXPECT_EQ(ReadFileBytes(Name("S.DAT"))[kDataUpdateFlag], 0);
  IsamLockRead(At(2));
  EXPECT_ISAM_OK();
  IsamFindKey(At(2), 1, &r, KeyOf(7));
  EXPECT_ISAM_OK();
  IsamLockWrite(At(1));
  EXPECT_ISAM_ERROR(10330);
  EXPECT_TRUE(IsamHasReadLock(At(1)));
  IsamUnlock(At(2));
  IsamLockWrite(At(1));
  EXPECT_ISAM_OK();
  // A conversion refused at the area leaves the read lock held.
  IsamLockRead(At(1));
  IsamLockRead(At(2));
  ASSERT_ISAM_OK();
  IsamLockWrite(At(2));
  EXPECT_ISAM_ERROR(10330);
  EXPECT_TRUE(IsamHasReadLock(At(2)));
  IsamLockWrite(At(1));
  EXPECT_ISAM_ERROR(10330);
  IsamUnlock(At(2));
  IsamLockWrite(At(1));
  EXPECT_ISAM_OK();
}

TEST_F(ShareTest, RefusedUnlocksAreReported) {
  Create();
  AddUnderLock(1, 1, 1);
  IsamFile* t = At(2);
  int32_t r = 0;
  env_.Inject(Fault::Fail(EnvOp::kUnlock, platform::kDosLockViolation));
  IsamFindKey(t, 1, &r, KeyOf(1));
  EXPECT_ISAM_ERROR(10341);
  IsamLockRead(t);
  EXPECT_ISAM_OK();
  env_.Inject(Fault::Fail(EnvOp::kUnlock, platform::kDosLockViolation));
  IsamUnlock(t);
  EXPECT_ISAM_ERROR(10340);
  EXPECT_FALSE(IsamHasReadLock(t));
  IsamLockWrite(t);
  EXPECT_ISAM_OK();
  env_.Inject(Fault::Fail(EnvOp::kUnlock, platform::kDosLockViolation));
  IsamUnlock(t);
  EXPECT_ISAM_ERROR(10340);
  EXPECT_FALSE(IsamHasWriteLock(t));
}

TEST_F(ShareTest, FailedRefreshReloadsEverythingNextTime) {
  Create();
  AddUnderLock(1, 1, 1);
  IsamFile* reader = At(2);
  int32_t r = 0;
  IsamFindKey(reader, 1, &r, KeyOf(1));
  ASSERT_ISAM_OK();
  AddUnderLock(1, 2, 2);
  // The header read of the refresh fails: the lock is not taken.
  env_.Inject(Fault::Fail(EnvOp::kRead, platform::kDosGeneralFailure).OnPath("S.IX"));
  IsamStation = 2;
  IsamLockRead(reader);
  EXPECT_FALSE(IsamStatus.IsamOK);
  EXPECT_FALSE(IsamHasReadLock(reader));
  // Station 2's slot was cleared before the failure; the refill flag makes the
  // next lock reload every header and drop every cached page anyway.
  EXPECT_EQ(Slot(2), std::vector<uint8_t>{0});
  env_.ResetCounts();
  IsamLockRead(reader);
  ASSERT_ISAM_OK();
  EXPECT_EQ(IsamKeyCount(reader, 2), 1);
  int reads = env_.Calls(EnvOp::kRead);
  IsamFindKey(reader, 1, &r, KeyOf(1));
  EXPECT_ISAM_OK();
  EXPECT_GT(env_.Calls(EnvOp::kRead), reads);
  // The other station can still take the write lock: no slot stayed locked.
  IsamUnlock(reader);
  IsamLockWrite(At(1));
  EXPECT_ISAM_OK();
}

TEST_F(ShareTest, CloseReleasesTheLock) {
  Create();
  IsamLockWrite(At(1));
  ASSERT_ISAM_OK();
  Close(1);
  EXPECT_ISAM_OK();
  IsamLockWrite(At(2));
  EXPECT_ISAM_OK();
}

TEST_F(ShareTest, SaveModeWriterTurnsTheLayoutIntoAJournalAndBack) {
  Create();
  AddUnderLock(2, 1, 1);
  IsamFile* t = At(1, /*save_mode=*/true);
  IsamLockWrite(t);
  ASSERT_ISAM_OK();
  EXPECT_EQ(ReadFileBytes(Name("S.DIA")).size(), 1u);
  std::array<uint8_t, 32> rec{};
  int32_t r = 0;
  IsamAddRecord(t, &r, rec);
  IsamAddKey(t, 3, r, KeyOf(3));
  ASSERT_ISAM_OK();
  EXPECT_EQ(ReadFileBytes(Name("S.DIA")).size(), 1u);
  // Meanwhile another station finds no layout and waits on gate and area.
  IsamLockRead(At(2));
  EXPECT_ISAM_ERROR(10332);
  IsamUnlock(At(1));
  ASSERT_ISAM_OK();
  // Every other station is told that everything changed.
  EXPECT_EQ(Slot(2), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(Slot(1), std::vector<uint8_t>{0});
  IsamLockRead(At(2));
  ASSERT_ISAM_OK();
  IsamFindKey(At(2), 3, &r, KeyOf(3));
  EXPECT_ISAM_OK();
  EXPECT_EQ(IsamKeyCount(At(2), 1), 1);
}

TEST_F(ShareTest, JournalLeftByACrashedWriterIsReplayedAtTheNextLock) {
  Create();
  AddUnderLock(1, 1, 1);
  // A save-mode writer dies in the middle of adding a key: its journal holds
  // the index header as it was, the header on disk already counts the key.
  std::vector<uint8_t> ix = ReadFileBytes(Name("S.IX"));
  std::vector<uint8_t> entry(kJHeaderEntrySize, 0);
  PutU16(&entry[kJHeaderCodeOff], kJHeaderCode);
  PutU16(&entry[kJHeaderFile], 1);
  std::copy(ix.begin(), ix.begin() + kIndexHeaderSize, entry.begin() + kJHeaderImage);
  PutI32(&entry[kJHeaderChain], kJNoChainChange);
  std::vector<uint8_t> dia{0};
  dia.insert(dia.end(), entry.begin(), entry.end());
  PutI32(&ix[kIxEntryCount], 99);
  WriteFileBytes(Name("S.IX"), ix);
  WriteFileBytes(Name("S.DIA"), dia);
  IsamFile* t = At(2);
  EXPECT_EQ(IsamKeyCount(t, 1), 1);
  EXPECT_ISAM_OK();
  EXPECT_EQ(GetI32(&ReadFileBytes(Name("S.IX"))[kIxEntryCount]), 1);
  std::vector<uint8_t> after = ReadFileBytes(Name("S.DIA"));
  ASSERT_EQ(after.size(), 3u + 251u);
  EXPECT_EQ(GetU16(&after[kSideMark]), kNetworkMark);
  // Station 1 reloads everything at its next lock.
  EXPECT_EQ(Slot(1), std::vector<uint8_t>{0xFF});
  IsamLockRead(At(1));
  EXPECT_ISAM_OK();
  EXPECT_EQ(Slot(1), std::vector<uint8_t>{0});
}

// Each station counts the journals it replayed: at a lock that found one,
// and at its open.
TEST_F(ShareTest, ReplayCountIsPerStation) {
  Create();
  AddUnderLock(1, 1, 1);
  EXPECT_EQ(IsamReplayCount(At(1)), 0);
  // A journal left by a save-mode writer that died: the index header as it was.
  const std::vector<uint8_t> ix = ReadFileBytes(Name("S.IX"));
  std::vector<uint8_t> dia(1 + kJHeaderEntrySize, 0);
  PutU16(&dia[1 + kJHeaderCodeOff], kJHeaderCode);
  PutU16(&dia[1 + kJHeaderFile], 1);
  std::copy(ix.begin(), ix.begin() + kIndexHeaderSize, dia.begin() + 1 + kJHeaderImage);
  PutI32(&dia[1 + kJHeaderChain], kJNoChainChange);
  WriteFileBytes(Name("S.DIA"), dia);
  IsamLockRead(At(1));
  ASSERT_ISAM_OK();
  EXPECT_EQ(IsamReplayCount(At(1)), 1);
  IsamUnlock(At(1));
  // A lock that finds the network layout replays nothing.
  IsamLockRead(At(1));
  IsamUnlock(At(1));
  EXPECT_EQ(IsamReplayCount(At(1)), 1);
  WriteFileBytes(Name("S.DIA"), dia);
  EXPECT_EQ(IsamReplayCount(At(2)), 1);
  EXPECT_ISAM_OK();
  EXPECT_EQ(IsamReplayCount(At(1)), 1);
}

TEST_F(ShareTest, OpenWaitsForTheAreaBeforeReplayingAJournal) {
  Create();
  AddUnderLock(1, 1, 1);
  IsamLockRead(At(1));
  ASSERT_ISAM_OK();
  // A journal whose only entry was cut short by a crash.
  WriteFileBytes(Name("S.DIA"), {0, 0xE8, 0x03});
  // Station 1 still holds its slot: the opener waits for the area in vain.
  IsamStation = 2;
  IsamFile* t = nullptr;
  env_.ResetCounts();
  IsamOpenTable(&t, Name("S"), false, false, false, true);
  EXPECT_ISAM_ERROR(10355);
  EXPECT_EQ(env_.Sleeps().size(), 21u);
  IsamUnlock(At(1));
  IsamStation = 2;
  IsamOpenTable(&t, Name("S"), false, false, false, true);
  EXPECT_ISAM_OK();
  tables_[2] = t;
  EXPECT_EQ(ReadFileBytes(Name("S.DIA")).size(), 3u + 251u);
  EXPECT_EQ(IsamKeyCount(At(2), 1), 1);
}

TEST_F(ShareTest, NoLockingOpenTakesNoLocks) {
  Create();
  At(1);
  IsamStation = 2;
  IsamFile* t = nullptr;
  IsamOpenTable(&t, Name("S"), false, true, false, true);
  ASSERT_ISAM_OK();
  tables_[2] = t;
  env_.ResetCounts();
  IsamLockWrite(t);
  EXPECT_ISAM_OK();
  EXPECT_FALSE(IsamHasWriteLock(t));
  EXPECT_EQ(IsamKeyCount(t, 1), 0);
  EXPECT_EQ(env_.Calls(EnvOp::kLock), 0);
  // It does not keep the others out either.
  IsamLockWrite(At(1));
  EXPECT_ISAM_OK();
}

TEST_F(ShareTest, SingleUserSharedTableLocksNothing) {
  Create();
  IsamShutdown();
  tables_.clear();
  IsamStartup(0, 3072);
  IsamFile* a = nullptr;
  IsamFile* b = nullptr;
  IsamOpenTable(&a, Name("S"), false, false, false, true);
  IsamOpenTable(&b, Name("S"), false, false, false, true);
  IsamLockWrite(a);
  IsamLockWrite(b);
  EXPECT_ISAM_OK();
  EXPECT_TRUE(IsamHasWriteLock(a));
  EXPECT_EQ(env_.Calls(EnvOp::kLock), 0);
  IsamCloseTable(&a);
  IsamCloseTable(&b);
  EXPECT_ISAM_OK();
  IsamShutdown();
  IsamStation = 1;
  IsamStartup(2, 3072);
}

}  // namespace
}  // namespace isam::testing
