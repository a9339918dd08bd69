/*
 * Tests the host-backed Env against a scratch directory mapped as drive X:, checking how DOS-style
 * names reach host files regardless of case and separator, and how relative, host-form and
 * symbolically linked names map back to drive paths. The file operations are checked too: opening,
 * creating, renaming, region locks, reads and writes, and the DOS result codes each failure
 * yields. Every fixture test starts from the same tree, because SetUp clears two drive variables
 * and creates Sub/Data.Txt. The last test needs no drive and checks the environment, clock, random
 * numbers and the current Env.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "platform/testing/scratch_drive.h"

namespace platform {
namespace {

// A temporary directory mapped as drive X: (the working directory is restored
// afterwards), with Sub/Data.Txt in it.
class HostEnvTest : public ::testing::Test {
 protected:
  // MXRDRIVE_C and MXRDRIVE_Q are cleared so a mapping in the caller's environment cannot move C:
  // or make Q: exist; the missing-drive checks rely on Q: being unmapped.
  void SetUp() override {
    unsetenv("MXRDRIVE_C");
    unsetenv("MXRDRIVE_Q");
    ASSERT_EQ(mkdir(drive_.Host("Sub").c_str(), 0777), 0);
    drive_.WriteFile("Sub/Data.Txt", "hello");
  }

  // Clearing MXRDRIVE_C here undoes the setenv in HostFormNamesMapToTheCoveringDrive, so later
  // tests see C: at its default again.
  void TearDown() override { unsetenv("MXRDRIVE_C"); }

  // lstat checks the exact, case-sensitive host spelling and counts a symbolic link itself, unlike
  // the Env's case-folding lookups.
  bool HostExists(const std::string& relative) {
    struct stat st;
    return lstat(drive_.Host(relative).c_str(), &st) == 0;
  }

  platform::testing::ScratchDrive drive_{'X'};
  // The process-wide host Env; the last test checks that CurrentEnv() returns this same object.
  Env& env_ = HostEnv();
};

// The four spellings differ in case, in separator and in "." and ".." steps. For the last one, sub
// then "." then ".." returns to the root, and SUB then data.TXT lands on the file. Each must give
// the on-disk host path and a full name in on-disk case with backslashes.
TEST_F(HostEnvTest, ExistingNamesAreFoundInAnyCaseWithEitherSeparator) {
  for (const char* name : {"X:\\SUB\\DATA.TXT", "x:/sub/data.txt", "X:\\Sub/Data.Txt",
                           "X:\\sub\\.\\..\\SUB\\data.TXT"}) {
    std::string host;
    ASSERT_EQ(env_.HostPath(name, &host), kDosOk) << name;
    EXPECT_EQ(host, drive_.Host("Sub/Data.Txt")) << name;
    std::string full;
    ASSERT_EQ(env_.FullPath(name, &full), kDosOk) << name;
    EXPECT_EQ(full, "X:\\Sub\\Data.Txt") << name;
  }
  int handle = -1;
  // The 8-byte buffer is larger than the 5-byte file, so done reports the real count read.
  ASSERT_EQ(env_.Open("x:\\SUB\\DATA.TXT", Access::kReadOnly, &handle), kDosOk);
  char buffer[8];
  uint32_t done = 0;
  EXPECT_EQ(env_.Read(handle, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(std::string(buffer, done), "hello");
  EXPECT_EQ(env_.Close(handle), kDosOk);
}

// The three names differ only in case, so this needs a case-sensitive host filesystem. An exact
// match wins ("abc"); otherwise the first match in byte order wins. Uppercase sorts before
// lowercase, so "ABC" comes before "Abc" and "abc".
TEST_F(HostEnvTest, ExactNameFirstThenFirstInByteOrder) {
  drive_.WriteFile("abc", "lower");
  drive_.WriteFile("ABC", "upper");
  drive_.WriteFile("Abc", "mixed");
  std::string host;
  ASSERT_EQ(env_.HostPath("X:\\abc", &host), kDosOk);
  EXPECT_EQ(host, drive_.Host("abc"));
  ASSERT_EQ(env_.HostPath("X:\\aBC", &host), kDosOk);
  EXPECT_EQ(host, drive_.Host("ABC"));
}

// Existing directory components take their on-disk case (SUB becomes Sub), while a new last
// component keeps the case it was written in.
TEST_F(HostEnvTest, NewNamesKeepTheirCaseAndExistingOnesAreReused) {
  int handle = -1;
  ASSERT_EQ(env_.Create("X:\\SUB\\NewFile.Dat", &handle), kDosOk);
  EXPECT_EQ(env_.Close(handle), kDosOk);
  EXPECT_TRUE(HostExists("Sub/NewFile.Dat"));
  std::string full;
  ASSERT_EQ(env_.FullPath("X:\\sub\\Missing.Txt", &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub\\Missing.Txt");

  // Create in another case truncates the existing file, as DOS would.
  ASSERT_EQ(env_.Create("X:\\SUB\\DATA.TXT", &handle), kDosOk);
  EXPECT_EQ(env_.Close(handle), kDosOk);
  // No second file was made beside Sub/Data.Txt, and its contents are now empty.
  EXPECT_FALSE(HostExists("Sub/DATA.TXT"));
  EXPECT_EQ(drive_.ReadFile("Sub/Data.Txt"), "");
  // CreateNew finds the existing file through case folding and refuses it.
  EXPECT_EQ(env_.CreateNew("X:\\sub\\data.txt", &handle), kDosFileExists);

  ASSERT_EQ(env_.MakeDirectory("X:\\sub\\NewDir"), kDosOk);
  EXPECT_TRUE(HostExists("Sub/NewDir"));
  // An existing directory named again in another case gives access denied, not file exists.
  EXPECT_EQ(env_.MakeDirectory("X:\\SUB\\NEWDIR"), kDosAccessDenied);
}

// Only a missing last component gives file not found. A missing directory, a file used as a
// directory or an unmapped drive gives path not found.
TEST_F(HostEnvTest, MissingFilesDirectoriesAndDrives) {
  int handle = -1;
  uint16_t attributes = 0;
  std::string host;
  EXPECT_EQ(env_.Open("X:\\Sub\\none.dat", Access::kReadOnly, &handle), kDosFileNotFound);
  EXPECT_EQ(env_.GetAttributes("X:\\Sub\\none.dat", &attributes), kDosFileNotFound);
  EXPECT_EQ(env_.Delete("X:\\Sub\\none.dat"), kDosFileNotFound);
  EXPECT_EQ(env_.Open("X:\\NoDir\\none.dat", Access::kReadOnly, &handle), kDosPathNotFound);
  EXPECT_EQ(env_.Create("X:\\NoDir\\none.dat", &handle), kDosPathNotFound);
  EXPECT_EQ(env_.HostPath("X:\\NoDir\\none.dat", &host), kDosPathNotFound);
  EXPECT_EQ(env_.MakeDirectory("X:\\NoDir\\Deeper"), kDosPathNotFound);
  // A file used as a directory is a missing directory.
  EXPECT_EQ(env_.Open("X:\\Sub\\Data.Txt\\x", Access::kReadOnly, &handle), kDosPathNotFound);
  EXPECT_EQ(env_.Open("Q:\\a.dat", Access::kReadOnly, &handle), kDosPathNotFound);
  EXPECT_EQ(env_.Create("Q:\\a.dat", &handle), kDosPathNotFound);
}

// After chdir the Env takes its current drive and directory from the host, here X:\Sub.
// "X:DATA.TXT" is relative to X:'s current directory and "\\" names its root. In "..\\..\\..\\sub"
// the first ".." reaches the root, the others stay there, and sub gives X:\Sub.
TEST_F(HostEnvTest, RelativeNamesFollowTheHostCurrentDirectory) {
  ASSERT_EQ(chdir(drive_.Host("Sub").c_str()), 0);
  std::string full;
  ASSERT_EQ(env_.FullPath("data.txt", &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub\\Data.Txt");
  ASSERT_EQ(env_.FullPath("X:DATA.TXT", &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub\\Data.Txt");
  ASSERT_EQ(env_.FullPath("\\", &full), kDosOk);
  EXPECT_EQ(full, "X:\\");
  ASSERT_EQ(env_.FullPath("..\\..\\..\\sub", &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub");
  int handle = -1;
  ASSERT_EQ(env_.Open("DATA.TXT", Access::kReadOnly, &handle), kDosOk);
  EXPECT_EQ(env_.Close(handle), kDosOk);
}

TEST_F(HostEnvTest, HostFormNamesMapToTheCoveringDrive) {
  std::string full;
  // A host-form absolute name maps to the drive whose root covers it, in on-disk case.
  ASSERT_EQ(env_.FullPath(drive_.Host("SUB/data.txt"), &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub\\Data.Txt");
  // With C: mapped into the temporary directory, /etc lies on no drive.
  setenv("MXRDRIVE_C", drive_.Host("Sub").c_str(), 1);
  int handle = -1;
  // With C: no longer "/", /etc lies under no drive, so it is a missing path.
  EXPECT_EQ(env_.Open("/etc/hostname", Access::kReadOnly, &handle), kDosPathNotFound);
  ASSERT_EQ(env_.FullPath(drive_.Host("Sub/Data.Txt"), &full), kDosOk);
  // Sub now lies under both X: and C:, and the deeper root, C: at Sub, wins.
  EXPECT_EQ(full, "C:\\Data.Txt");
}

// The first check runs with C: at "/". The link's text lies only under C:, but its target lies
// under X:'s deeper root, so the name is matched by where it leads.
TEST_F(HostEnvTest, SymbolicLinksCountWhereTheyLead) {
  // A link outside the drive into it: the name belongs to X:, not to C:.
  std::string root = drive_.Host("");
  // Host("") ends with a separator. Removing it makes the link a sibling of the drive directory
  // rather than an entry inside it.
  root.pop_back();
  const std::string link = root + "-link";
  ASSERT_EQ(symlink(drive_.Host("Sub").c_str(), link.c_str()), 0);
  std::string full;
  EXPECT_EQ(env_.FullPath(link + "/data.txt", &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub\\Data.Txt");
  // ".." after a link is the parent of its target; without a link it stays textual.
  ASSERT_EQ(mkdir(drive_.Host("Sub/Deep").c_str(), 0777), 0);
  ASSERT_EQ(symlink(drive_.Host("Sub/Deep").c_str(), drive_.Host("Lk").c_str()), 0);
  ASSERT_EQ(chdir(drive_.Host("").c_str()), 0);
  // Lk leads to Sub/Deep, so "Lk/.." is Sub as the kernel counts it. The text alone would give
  // X:\data.txt.
  EXPECT_EQ(env_.FullPath("Lk/../data.txt", &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub\\Data.Txt");
  // With no link, the textual ".." from Sub/Deep gives the same Sub.
  EXPECT_EQ(env_.FullPath("Sub/Deep/../data.txt", &full), kDosOk);
  EXPECT_EQ(full, "X:\\Sub\\Data.Txt");
  // The link sits outside the drive directory, so it is removed here.
  unlink(link.c_str());
}

// Rename fails with access denied when the target exists, even under another case, and both files
// keep their contents. A source named in another case is found, and a rename can move a file into
// another directory.
TEST_F(HostEnvTest, RenameNeverReplaces) {
  drive_.WriteFile("a.dat", "A");
  drive_.WriteFile("b.dat", "B");
  EXPECT_EQ(env_.Rename("X:\\a.dat", "X:\\b.dat"), kDosAccessDenied);
  EXPECT_EQ(env_.Rename("X:\\a.dat", "X:\\B.DAT"), kDosAccessDenied);
  EXPECT_EQ(drive_.ReadFile("a.dat"), "A");
  EXPECT_EQ(drive_.ReadFile("b.dat"), "B");
  EXPECT_EQ(env_.Rename("X:\\A.DAT", "X:\\Sub\\C.Dat"), kDosOk);
  EXPECT_FALSE(HostExists("a.dat"));
  EXPECT_EQ(drive_.ReadFile("Sub/C.Dat"), "A");
  EXPECT_EQ(env_.Rename("X:\\a.dat", "X:\\d.dat"), kDosFileNotFound);
  EXPECT_EQ(env_.Rename("X:\\b.dat", "X:\\NoDir\\d.dat"), kDosPathNotFound);
}

// Locks belong to each open. Region 10..14 (offset 10, length 5) blocks offset 14 for other opens
// but not offset 15. Plain POSIX record locks would be dropped when any descriptor of the file
// closes; here closing third keeps first's lock.
TEST_F(HostEnvTest, RegionLocksConflictBetweenOpensAndSurviveOtherCloses) {
  int first = -1, second = -1, third = -1, reader = -1;
  ASSERT_EQ(env_.Open("X:\\Sub\\Data.Txt", Access::kReadWrite, &first), kDosOk);
  ASSERT_EQ(env_.Open("X:\\Sub\\Data.Txt", Access::kReadWrite, &second), kDosOk);
  ASSERT_EQ(env_.Open("X:\\Sub\\Data.Txt", Access::kReadOnly, &reader), kDosOk);
  ASSERT_EQ(env_.LockRegion(first, 10, 5), kDosOk);
  EXPECT_EQ(env_.LockRegion(second, 14, 1), kDosLockViolation);
  EXPECT_EQ(env_.LockRegion(reader, 10, 1), kDosLockViolation);
  EXPECT_EQ(env_.LockRegion(second, 15, 1), kDosOk);
  // Closing another descriptor of the same file keeps the first lock.
  ASSERT_EQ(env_.Open("X:\\Sub\\Data.Txt", Access::kReadWrite, &third), kDosOk);
  EXPECT_EQ(env_.Close(third), kDosOk);
  EXPECT_EQ(env_.LockRegion(second, 12, 1), kDosLockViolation);
  EXPECT_EQ(env_.UnlockRegion(first, 10, 5), kDosOk);
  EXPECT_EQ(env_.LockRegion(second, 12, 1), kDosOk);
  // A read-only open takes locks too, and they exclude writers.
  EXPECT_EQ(env_.LockRegion(reader, 20, 2), kDosOk);
  EXPECT_EQ(env_.LockRegion(first, 21, 1), kDosLockViolation);
  // Closing a descriptor drops its own locks.
  EXPECT_EQ(env_.Close(reader), kDosOk);
  EXPECT_EQ(env_.LockRegion(first, 21, 1), kDosOk);
  EXPECT_EQ(env_.Close(first), kDosOk);
  EXPECT_EQ(env_.Close(second), kDosOk);
}

// A zero-byte write at offset 40 truncates the 100-byte file to 40, as SeekEnd then reports.
TEST_F(HostEnvTest, ReadsAndWritesWithShortCountsAndTruncation) {
  int handle = -1;
  ASSERT_EQ(env_.Create("X:\\t.dat", &handle), kDosOk);
  std::string data(100, 'z');
  uint32_t done = 0;
  ASSERT_EQ(env_.Write(handle, data.data(), 100, &done), kDosOk);
  EXPECT_EQ(done, 100u);
  ASSERT_EQ(env_.Seek(handle, 40), kDosOk);
  ASSERT_EQ(env_.Write(handle, data.data(), 0, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  uint32_t size = 0;
  ASSERT_EQ(env_.SeekEnd(handle, &size), kDosOk);
  EXPECT_EQ(size, 40u);
  ASSERT_EQ(env_.Commit(handle), kDosOk);

  char buffer[64];
  ASSERT_EQ(env_.Seek(handle, 30), kDosOk);
  // From offset 30 of 40 bytes only 10 are read. Reading at the end, or after seeking past it to
  // 1000, returns 0 bytes with no error.
  ASSERT_EQ(env_.Read(handle, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(done, 10u);
  ASSERT_EQ(env_.Read(handle, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(env_.Seek(handle, 1000), kDosOk);
  ASSERT_EQ(env_.Read(handle, buffer, sizeof buffer, &done), kDosOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(env_.Close(handle), kDosOk);
}

TEST_F(HostEnvTest, HandlesDirectoriesAndAccessAreChecked) {
  int handle = -1;
  // Directories cannot be opened for reading or writing, created over or deleted.
  EXPECT_EQ(env_.Open("X:\\SUB", Access::kReadOnly, &handle), kDosAccessDenied);
  EXPECT_EQ(env_.Open("X:\\SUB", Access::kReadWrite, &handle), kDosAccessDenied);
  EXPECT_EQ(env_.Create("X:\\SUB", &handle), kDosAccessDenied);
  EXPECT_EQ(env_.Delete("X:\\SUB"), kDosAccessDenied);

  uint16_t attributes = 0;
  ASSERT_EQ(env_.GetAttributes("X:\\sub", &attributes), kDosOk);
  EXPECT_EQ(attributes & kAttrDirectory, kAttrDirectory);
  ASSERT_EQ(env_.GetAttributes("X:\\sub\\data.txt", &attributes), kDosOk);
  EXPECT_EQ(attributes & kAttrDirectory, 0);
  EXPECT_EQ(attributes & kAttrDevice, 0);
  // A FIFO reports exactly the device attribute and nothing else.
  ASSERT_EQ(mkfifo(drive_.Host("Sub/Pipe").c_str(), 0666), 0);
  ASSERT_EQ(env_.GetAttributes("X:\\sub\\pipe", &attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrDevice);

  ASSERT_EQ(env_.Open("X:\\SUB\\DATA.TXT", Access::kReadOnly, &handle), kDosOk);
  // done starts at 7 to show the refused write sets it to 0. The zero-length write is also
  // refused, so the read-only handle cannot truncate the file.
  uint32_t done = 7;
  EXPECT_EQ(env_.Write(handle, "x", 1, &done), kDosAccessDenied);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(env_.Write(handle, "x", 0, &done), kDosAccessDenied);
  EXPECT_EQ(drive_.ReadFile("Sub/Data.Txt"), "hello");
  EXPECT_EQ(env_.Close(handle), kDosOk);

  // Handles the Env did not give out (or gave back) are refused.
  char buffer[4];
  // After its Close the handle is unknown. 1 is never given out here, and -1 is no handle at all.
  EXPECT_EQ(env_.Close(handle), kDosInvalidHandle);
  EXPECT_EQ(env_.Read(handle, buffer, 4, &done), kDosInvalidHandle);
  EXPECT_EQ(env_.Seek(1, 0), kDosInvalidHandle);
  EXPECT_EQ(env_.LockRegion(-1, 0, 1), kDosInvalidHandle);

  // Delete finds the file in any case and removes the on-disk name.
  EXPECT_EQ(env_.Delete("x:\\sub\\DATA.txt"), kDosOk);
  EXPECT_FALSE(HostExists("Sub/Data.Txt"));
}

// Setting and clearing the variable shows GetEnv reads the live process environment. Random(0) is
// 0, and Random(n) always stays below n.
TEST(HostProcessEnvTest, EnvironmentClockAndRandom) {
  Env& env = HostEnv();
  setenv("CORVALE_TEST_VARIABLE", "value 1", 1);
  std::string value;
  ASSERT_TRUE(env.GetEnv("CORVALE_TEST_VARIABLE", &value));
  EXPECT_EQ(value, "value 1");
  unsetenv("CORVALE_TEST_VARIABLE");
  EXPECT_FALSE(env.GetEnv("CORVALE_TEST_VARIABLE", &value));

  LocalTime now = env.Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.hundredths >= 0 && now.hundredths <= 99);

  EXPECT_EQ(env.Random(0), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_LT(env.Random(200), 200u);
  EXPECT_EQ(&CurrentEnv(), &env);
}

}  // namespace
}  // namespace platform
