// Every error code a public operation can reach, one case each, with the
// failure class callers see.
#include <array>
#include <functional>
#include <string>

#include "isam/engine.h"
#include "isam/test_support.h"
#include "platform/fault_env.h"

namespace isam::testing {
namespace {

using platform::EnvOp;
using platform::Fault;
using namespace layout;

// Set-up for the cases: a table "T" (record length 24, one unique 2-byte index)
// with one record and key, open as t.
struct Context {
  // The test's own directory; Name places a table's base name in it, and the engine adds the
  // extensions such as .DAT and .IX.
  std::string dir;
  IsamFile* t = nullptr;
  platform::FaultEnv* env = nullptr;
  std::string Name(const std::string& base) const { return dir + "/" + base; }
};

// One parameter: run makes the failing call on the set-up context, after which IsamError must
// equal code and IsamFailureClass must return failure_class.
struct ErrorCase {
  const char* name;
  int16_t code;
  int failure_class;
  std::function<void(Context&)> run;
};

// Patches bytes of a file in place; the file must already reach offset plus the patch's size,
// since nothing grows it. Cases close the table first, so the next open reads the patch.
void Rewrite(const std::string& path, size_t offset, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> data = ReadFileBytes(path);
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<long>(offset));
  WriteFileBytes(path, data);
}

// The four bytes PutI32 writes for v, for patching 32-bit header fields.
std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  PutI32(b.data(), v);
  return b;
}

// Closes and opens T again with every open flag false, as SetUp does.
void Reopen(Context& c) {
  IsamCloseTable(&c.t);
  IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
}

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Each case starts from SetUp's state: T open, holding record 1 with key "k1" in its unique index.
const ErrorCase kCases[] = {
    {"CreatePathNotFound", 9900, 1,
     [](Context& c) { IsamCreateTable(c.Name("NO/T"), 24, 0, Keys({})); }},
    {"OpenFileNotFound", 9903, 1,
     [](Context& c) {
       IsamFile* t = nullptr;
       IsamOpenTable(&t, c.Name("NONE"), false, false, false, false);
     }},
    {"TooManyOpenFiles", 9901, 4,
     [](Context& c) {
       // Only the data file's open fails; the code lies outside every listed class, so it is class
       // 4.
       c.env->Inject(Fault::Fail(EnvOp::kOpen, platform::kDosTooManyOpenFiles).OnPath("T.DAT"));
       IsamFile* t = nullptr;
       IsamOpenTable(&t, c.Name("T"), false, false, false, false);
     }},
    {"InvalidHandle", 9904, 4,
     [](Context& c) {
       c.env->Inject(Fault::Fail(EnvOp::kRead, platform::kDosInvalidHandle).OnPath("T.DAT"));
       std::array<uint8_t, 24> rec{};
       IsamReadRecord(c.t, 1, rec);
     }},
    {"InvalidAccess", 9908, 4,
     [](Context& c) {
       c.env->Inject(Fault::Fail(EnvOp::kOpen, platform::kDosInvalidAccess).OnPath("T.DAT"));
       IsamFile* t = nullptr;
       IsamOpenTable(&t, c.Name("T"), false, false, false, false);
     }},
    {"TooFewBuffers", 10000, 4,
     [](Context&) {
       // Starting needs the engine stopped; the heap budget is then set too small for the buffers
       // the start asks for.
       IsamShutdown();
       platform::HeapReset(8 * 2461 + 3000);
       IsamStartup(0, 3072);
     }},
    {"IndexFileMissing", 10010, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // The host environment removes the file for real, past any fault injection.
       platform::HostEnv().Delete(c.Name("T.IX"));
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"UpdateFlagSet", 10010, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // A set update flag at open also reports 10010, the code of a missing index file.
       Rewrite(c.Name("T.DAT"), kDataUpdateFlag, {1});
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"RecordTooShort", 10020, 4, [](Context& c) { IsamCreateTable(c.Name("S"), 20, 0, Keys({})); }},
    {"NoMemoryForFileDescs", 10030, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // Leaves kTableDescCost + kFileDescCost + 1: the table descriptor fits, but T's two file
       // descriptors (data and index) need 154 and only 78 remain.
       platform::HeapTake(platform::HeapAvailable() - kTableDescCost - kFileDescCost - 1);
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"TooManyIndexes", 10050, 4,
     [](Context& c) { IsamCreateTable(c.Name("S"), 24, 11, Keys({})); }},
    {"BadKeyLength", 10055, 4,
     [](Context& c) {
       IsamCreateTable(c.Name("S"), 24, 1, Keys({{31, 0}}));
     }},
    {"HeaderTooManyIndexes", 10060, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // An index count of 11 in the data header is refused at open, as create refuses 11 indexes
       // with 10050.
       Rewrite(c.Name("T.DAT"), kDataIndexCount, {11});
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"ShortRead", 10070, 4,
     [](Context& c) {
       std::array<uint8_t, 24> rec{};
       // Record 9 lies beyond the file's single record, so the read comes back short with no DOS
       // error.
       IsamReadRecord(c.t, 9, rec);
     }},
    {"ShortWrite", 10075, 4,
     [](Context& c) {
       // With 10 bytes of disk left, the record's append is written only in part.
       c.env->SetDiskSpace(10);
       std::array<uint8_t, 24> rec{};
       int32_t n = 0;
       IsamAddRecord(c.t, &n, rec);
     }},
    {"NoMemoryForCreate", 10090, 4,
     [](Context& c) {
       // Leaves kTableDescCost - 1, one unit short of the table descriptor.
       platform::HeapTake(platform::HeapAvailable() - kTableDescCost + 1);
       IsamCreateTable(c.Name("S"), 24, 0, Keys({}));
     }},
    {"NoMemoryForOpen", 10100, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // The same shortage at open gives 10100 instead of create's 10090.
       platform::HeapTake(platform::HeapAvailable() - kTableDescCost + 1);
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"DriveNotReady", 10110, 2,
     [](Context& c) {
       // No path: the fault hits the next read of any file; this result lands in class 2.
       c.env->Inject(Fault::Fail(EnvOp::kRead, platform::kDosNotReady));
       std::array<uint8_t, 24> rec{};
       IsamReadRecord(c.t, 1, rec);
     }},
    {"PageSizeKeyRange", 10120, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // The index header's page size is patched; the two cases trip separate page-size checks.
       Rewrite(c.Name("T.IX"), kIxPageSize, I32(564));
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"PageSizeNotWhole", 10121, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       Rewrite(c.Name("T.IX"), kIxPageSize, I32(2425));
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"KeyTooLong", 10125, 4, [](Context& c) { IsamAddKey(c.t, 1, 1, "abc"); }},
    {"WriteRecordZero", 10130, 4,
     [](Context& c) {
       std::array<uint8_t, 24> rec{};
       IsamWriteRecord(c.t, 0, rec);
     }},
    {"DeleteRecordZero", 10135, 4, [](Context& c) { IsamDeleteRecord(c.t, 0); }},
    {"DosFailure", 10140, 4,
     [](Context& c) {
       // A general failure maps to 10140, and its DOS result stays in IsamDosError.
       c.env->Inject(Fault::Fail(EnvOp::kRead, platform::kDosGeneralFailure).OnPath("T.DAT"));
       std::array<uint8_t, 24> rec{};
       IsamReadRecord(c.t, 1, rec);
     }},
    {"CloseFailed", 10160, 4,
     [](Context& c) {
       // Only the index file's close fails; the close of the table reports 10160.
       c.env->Inject(Fault::Fail(EnvOp::kClose, platform::kDosGeneralFailure).OnPath("T.IX"));
       IsamCloseTable(&c.t);
     }},
    {"BadKeyNumber", 10164, 4, [](Context& c) { IsamKeyCount(c.t, 2); }},
    {"FindNotFound", 10200, 1,
     [](Context& c) {
       // A missing key fails each search-style call with its own code in 10200..10299, class 1.
       int32_t r = 0;
       IsamFindKey(c.t, 1, &r, "zz");
     }},
    {"SearchNotFound", 10210, 1,
     [](Context& c) {
       int32_t r = 0;
       std::string k = "zz";
       IsamSearchKey(c.t, 1, &r, &k);
     }},
    {"DeleteKeyNotFound", 10220, 1, [](Context& c) { IsamDeleteKey(c.t, 1, 1, "zz"); }},
    {"KeyExists", 10230, 1, [](Context& c) { IsamAddKey(c.t, 1, 2, "k1"); }},
    {"EndOfIndex", 10250, 1,
     [](Context& c) {
       int32_t r = 0;
       std::string k = "k1";
       // "k1" is the only key, so the step after it runs off the end.
       IsamSearchKey(c.t, 1, &r, &k);
       IsamNextKey(c.t, 1, &r, &k);
     }},
    {"NoSmallerKey", 10260, 1,
     [](Context& c) {
       int32_t r = 0;
       std::string k = "a";
       // "a" sorts below every key, so there is no smaller neighbour; a direction of 0 is refused
       // with 10270 in the next case.
       IsamNearKey(c.t, 1, &r, &k, -1);
     }},
    {"NearDirectionZero", 10270, 1,
     [](Context& c) {
       int32_t r = 0;
       std::string k = "a";
       IsamNearKey(c.t, 1, &r, &k, 0);
     }},
    {"BadNetKind", 10310, 4,
     [](Context&) {
       IsamShutdown();
       // A network kind of 3 is refused at start-up.
       IsamStartup(3, 3072);
     }},
    {"NoWriteLock", 10398, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // With the open's last flag set, adding a key without first taking the write lock is
       // refused with 10398.
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, true);
       IsamAddKey(c.t, 1, 5, "k5");
     }},
    {"SideFileMissingReadOnlyShared", 10440, 4,
     [](Context& c) {
       IsamFile* t = nullptr;
       // Opened with the first and last flags set, into a local pointer, while c.t stays open.
       IsamOpenTable(&t, c.Name("T"), true, false, false, true);
     }},
    {"SideFilePlainNoLocking", 10440, 4,
     [](Context& c) {
       // A one-byte side file is written before opening with the second flag set.
       WriteFileBytes(c.Name("T.DIA"), {0});
       IsamFile* t = nullptr;
       IsamOpenTable(&t, c.Name("T"), false, true, false, false);
     }},
    {"StaleHandle", 10445, 4,
     [](Context& c) {
       // Keeps the descriptor's address: the close sets c.t to null, and a call through the old
       // pointer is refused with 10445.
       IsamFile* stale = c.t;
       IsamCloseTable(&c.t);
       IsamKeyCount(stale, 1);
     }},
    {"AlreadyStarted", 10450, 4, [](Context&) { IsamStartup(0, 3072); }},
    {"NotStarted", 10455, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       IsamShutdown();
       IsamShutdown();
     }},
    {"TreeDamaged", 10500, 4,
     [](Context& c) {
       Reopen(c);
       IsamCloseTable(&c.t);
       // The page in the slot after slot 0 gets an item count of 63, one more than the 62 items
       // that fill a page before a split.
       Rewrite(c.Name("T.IX"), PageSize(2) + kPageCount, {63, 0});
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
       int32_t r = 0;
       IsamFindKey(c.t, 1, &r, "k1");
     }},
    {"ChildOutsideFile", 10501, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // The root's leftmost child becomes page 9, beyond the pages the file holds; the descent
       // for "a" reaches it.
       Rewrite(c.Name("T.IX"), PageSize(2) + kPageLeftChild, I32(9));
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
       int32_t r = 0;
       IsamFindKey(c.t, 1, &r, "a");
     }},
    {"RootOutsideFile", 10503, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // A root of 3 lies beyond the file and is caught at open, with the same code as the
       // impossible header below.
       Rewrite(c.Name("T.IX"), kIxRoot, I32(3));
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"LoopingTree", 10502, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // The root's leftmost child is the root itself.
       Rewrite(c.Name("T.IX"), PageSize(2) + kPageLeftChild, I32(1));
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
       int32_t r = 0;
       IsamFindKey(c.t, 1, &r, "a");
     }},
    {"ImpossibleHeader", 10503, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       Rewrite(c.Name("T.DAT"), kDataDeletedCount, I32(-5));
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"BadRecordNumber", 10505, 4, [](Context& c) { IsamDeleteRecord(c.t, 7); }},
    {"BufferTooSmall", 10506, 4,
     [](Context& c) {
       std::array<uint8_t, 4> small{};
       IsamReadRecord(c.t, 1, small);
     }},
    {"AddRecordUndone", 10001, 3,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // The third open flag turns on save mode; the failed data write undoes the add, and the
       // undone codes 10001..10004 form class 3.
       IsamOpenTable(&c.t, c.Name("T"), false, false, true, false);
       c.env->Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("T.DAT"));
       std::array<uint8_t, 24> rec{};
       int32_t n = 0;
       IsamAddRecord(c.t, &n, rec);
     }},
    {"DeleteRecordUndone", 10002, 3,
     [](Context& c) {
       IsamCloseTable(&c.t);
       IsamOpenTable(&c.t, c.Name("T"), false, false, true, false);
       c.env->Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("T.DAT"));
       IsamDeleteRecord(c.t, 1);
     }},
    {"AddKeyUndone", 10003, 3,
     [](Context& c) {
       IsamCloseTable(&c.t);
       IsamOpenTable(&c.t, c.Name("T"), false, false, true, false);
       // Here the index file's write fails, so the key update is undone.
       c.env->Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("T.IX"));
       IsamAddKey(c.t, 1, 1, "k2");
     }},
    {"DeleteKeyUndone", 10004, 3,
     [](Context& c) {
       IsamCloseTable(&c.t);
       IsamOpenTable(&c.t, c.Name("T"), false, false, true, false);
       c.env->Inject(Fault::Fail(EnvOp::kWrite, platform::kDosGeneralFailure).OnPath("T.IX"));
       IsamDeleteKey(c.t, 1, 1, "k1");
     }},
    {"ReplayBadEntryCode", 10180, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // A journal waiting in the side file with an entry code the replay does not know; the
       // replay runs at open.
       WriteFileBytes(c.Name("T.DIA"), {0, 0xE7, 0x03});  // code 999
       IsamOpenTable(&c.t, c.Name("T"), false, false, false, false);
     }},
    {"ReplayReadOnly", 10430, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       // A read-only open meets a journal that needs a replay.
       WriteFileBytes(c.Name("T.DIA"), {0, 0xE8, 0x03, 0});  // a partial header entry
       IsamOpenTable(&c.t, c.Name("T"), true, false, false, false);
     }},
    {"JournalWithNoLocking", 10440, 4,
     [](Context& c) {
       IsamCloseTable(&c.t);
       WriteFileBytes(c.Name("T.DIA"), {0, 0xE8, 0x03, 0});
       // The same journal, opened with the second and last flags set, is refused with 10440.
       IsamOpenTable(&c.t, c.Name("T"), false, true, false, true);
     }},
};

// Installs a FaultEnv so that injected faults reach the DOS primitives.
class ErrorCodeTest : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    platform::SetEnv(&env_);
    c_.dir = dir_;
    c_.env = &env_;
    IsamCreateTable(c_.Name("T"), 24, 1, Keys({{2, 0}}));
    IsamOpenTable(&c_.t, c_.Name("T"), false, false, false, false);
    std::array<uint8_t, 24> rec{};
    int32_t n = 0;
    IsamAddRecord(c_.t, &n, rec);
    IsamAddKey(c_.t, 1, n, "k1");
    ASSERT_ISAM_OK();
    // Closing and reopening leaves T's bytes on disk, so Rewrite patches what the next open reads.
    IsamCloseTable(&c_.t);  // everything on disk
    IsamOpenTable(&c_.t, c_.Name("T"), false, false, false, false);
    ASSERT_ISAM_OK();
  }
  void TearDown() override {
    // Faults and the disk limit go first so that the close and restart below do not meet them.
    env_.ClearFaults();
    env_.ClearDiskSpace();
    IsamStatus = IsamStatusRecord{};
    // A case may have closed c.t or opened it anew; it is closed only while still open.
    if (c_.t != nullptr && IsamTableIsOpen(c_.t)) IsamCloseTable(&c_.t);
    platform::SetEnv(nullptr);
    // Some cases stop the engine or change its budget: start it afresh.
    IsamShutdown();
    // The budget goes back to 600000 before the start, undoing the cases that took heap.
    platform::HeapReset(600000);
    IsamStartup(0, 3072);
    EngineTest::TearDown();
  }

  platform::FaultEnv env_;
  Context c_;
};

TEST_P(ErrorCodeTest, ReportsItsCodeAndClass) {
  GetParam().run(c_);
  EXPECT_FALSE(IsamStatus.IsamOK);
  EXPECT_EQ(IsamStatus.IsamError, GetParam().code) << StatusText();
  EXPECT_EQ(IsamFailureClass(), GetParam().failure_class);
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorCodeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           return std::string(info.param.name);
                         });

// Boundaries of the ranges: 10200 and 10299 fall in class 1, 10300 just past them in class 4, and
// 10010 just past 10001..10009 in class 4.
TEST(FailureClassTest, RangesOfTheClasses) {
  struct {
    int16_t code;
    int failure_class;
  } cases[] = {{0, 0},     {9900, 1},  {9903, 1},  {10200, 1}, {10299, 1},
               {10300, 4}, {10410, 1}, {10110, 2}, {10330, 2}, {10399, 2},
               {10001, 3}, {10009, 3}, {10010, 4}, {10140, 4}, {10500, 4}};
  for (const auto& c : cases) {
    IsamStatus.IsamError = c.code;
    EXPECT_EQ(IsamFailureClass(), c.failure_class) << c.code;
  }
  IsamStatus = IsamStatusRecord{};
}

}  // namespace
}  // namespace isam::testing
