/*
 * Checks how DOS and host-form names resolve against a fixed drive table and a current directory
 * of D:\WORK\SUB, expecting either a formatted location or kDosPathNotFound. It also checks the
 * phrases that name a mapping cause, DriveTable's mapping rules, and the split, normalise and
 * case-fold helpers. In the table, D's root is a prefix of E's, so host-form names exercise the
 * choice of the longest covering root.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include "platform/env.h"

namespace platform {
namespace {

// C is mapped to the host root, so it covers any absolute host path that no longer root claims.
// 'd' is given in lower case with doubled and trailing slashes, which normalise to "/srv/bbs/d". E
// lies inside D, and its alias shows that a second spelling is recognised.
DriveTable TestDrives() {
  DriveTable drives;
  drives.Map('C', "/");
  drives.Map('d', "/srv/bbs//d/");
  drives.Map('E', "/srv/bbs/d/e");
  drives.AddAlias('E', "/real/e");
  return drives;
}

struct ResolveCase {
  const char* path;
  const char* expected;  // formatted location, or nullptr for kDosPathNotFound
};
// Lets gtest label each parameterised case by its path in test names and failure output.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

// Relative names continue from WORK\SUB on D, and a name beginning with "\" starts at D's root.
TEST_P(ResolveTest, ResolvesAgainstCurrentDirectoryD_Work) {
  CurrentDirectory cwd;
  cwd.drive = 'D';
  cwd.components = {"WORK", "SUB"};
  DosLocation location;
  int result = ResolveDosPath(GetParam().path, TestDrives(), cwd, &location);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(result, kDosPathNotFound) << GetParam().path;
  } else {
    // ASSERT stops the test before FormatDosPath reads a location that a failed resolve did not
    // fill.
    ASSERT_EQ(result, kDosOk) << GetParam().path;
    EXPECT_EQ(FormatDosPath(location), GetParam().expected) << GetParam().path;
  }
}

// "/srv/bbs/dx/f" goes to C because "/srv/bbs/d" is a prefix only by characters, not at a
// component boundary. "..\..\..\..\x" climbs past the root and stays at D:\. "C:a" starts at C's
// root because C is not the current drive.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveTest,
    ::testing::Values(
        ResolveCase{"C:\\a\\b", "C:\\a\\b"}, ResolveCase{"c:/a/b", "C:\\a\\b"},
        ResolveCase{"C:\\", "C:\\"}, ResolveCase{"\\x\\y", "D:\\x\\y"},
        ResolveCase{"a\\b", "D:\\WORK\\SUB\\a\\b"}, ResolveCase{"a/b", "D:\\WORK\\SUB\\a\\b"},
        ResolveCase{"D:a", "D:\\WORK\\SUB\\a"}, ResolveCase{"C:a", "C:\\a"},
        ResolveCase{"d:", "D:\\WORK\\SUB"}, ResolveCase{"..\\x", "D:\\WORK\\x"},
        ResolveCase{"..\\..\\..\\..\\x", "D:\\x"}, ResolveCase{"C:\\..\\..", "C:\\"},
        ResolveCase{".\\a\\.\\b\\", "D:\\WORK\\SUB\\a\\b"}, ResolveCase{"C:\\a\\\\b", "C:\\a\\b"},
        // Host-form names: the longest drive root that covers them.
        ResolveCase{"/home/bbs/out.txt", "C:\\home\\bbs\\out.txt"},
        ResolveCase{"/srv/bbs/d/MSG001.DAT", "D:\\MSG001.DAT"}, ResolveCase{"/srv/bbs/d", "D:\\"},
        ResolveCase{"/srv/bbs/dx/f", "C:\\srv\\bbs\\dx\\f"}, ResolveCase{"/srv/bbs/d/e/f", "E:\\f"},
        ResolveCase{"/real/e/g/h", "E:\\g\\h"}, ResolveCase{"/srv/bbs/d/../d/e/./f", "E:\\f"},
        // "\\" separates in host-form names too, also right after a drive's root.
        ResolveCase{"/srv/bbs/d\\MSG001.DAT", "D:\\MSG001.DAT"},
        ResolveCase{"/srv/bbs\\d\\e\\f", "E:\\f"},
        // Unmapped drives and empty names.
        ResolveCase{"Q:\\a", nullptr}, ResolveCase{"q:a", nullptr}, ResolveCase{"", nullptr}));

// Only D is mapped, and no root is "/", so "/etc/passwd" lies on no drive. An absolute host name
// does not need the empty current directory.
TEST(ResolveTest, HostPathOutsideEveryDriveIsPathNotFound) {
  DriveTable drives;
  drives.Map('D', "/srv/d");
  DosLocation location;
  EXPECT_EQ(ResolveDosPath("/etc/passwd", drives, CurrentDirectory{}, &location), kDosPathNotFound);
  EXPECT_EQ(ResolveDosPath("/srv/d/x", drives, CurrentDirectory{}, &location), kDosOk);
  EXPECT_EQ(FormatDosPath(location), "D:\\x");
}

// A name beginning with "\" still needs a current drive, so it fails like a plain relative name.
TEST(ResolveTest, RelativeNameWithoutCurrentDriveIsPathNotFound) {
  DosLocation location;
  EXPECT_EQ(ResolveDosPath("a\\b", TestDrives(), CurrentDirectory{}, &location), kDosPathNotFound);
  EXPECT_EQ(ResolveDosPath("\\a", TestDrives(), CurrentDirectory{}, &location), kDosPathNotFound);
}

// An empty phrase is expected whenever the mapping is not the cause: a mapped drive, a covered
// host path, or a relative name while the current directory is on a drive.
TEST(DriveMappingTroubleTest, NamesTheCause) {
  CurrentDirectory on_d;
  on_d.drive = 'D';
  const struct {
    const char* path;
    bool cwd_on_a_drive;
    const char* trouble;
  } cases[] = {
      {"Q:\\MSGS\\", true, "drive Q: is not mapped (set MXRDRIVE_Q)"},
      {"q:x", true, "drive Q: is not mapped (set MXRDRIVE_Q)"},
      {"D:\\MSGS\\", true, ""},
      {"/srv/bbs/d/x", true, ""},
      {"a\\b", true, ""},
      {"a\\b", false, "the current directory lies outside the mapped drives"},
      {"\\a", false, "the current directory lies outside the mapped drives"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        DriveMappingTrouble(c.path, TestDrives(), c.cwd_on_a_drive ? on_d : CurrentDirectory{}),
        c.trouble)
        << c.path;
  }
  DriveTable only_d;
  only_d.Map('D', "/srv/d");
  EXPECT_EQ(DriveMappingTrouble("/etc/x", only_d, on_d), "it lies outside the mapped drives");
  // A host path equal to a root is covered, so no trouble is reported.
  EXPECT_EQ(DriveMappingTrouble("/srv/d", only_d, on_d), "");
}

// A rejected Map leaves the drive unmapped. An accepted one stores the normalised root:
// "/a/./b/../c/" becomes "/a/c". '1' is not a drive letter, and an unmapped drive's Root is empty.
TEST(DriveTableTest, MappingRules) {
  DriveTable drives;
  drives.Map('x', "relative/dir");
  EXPECT_FALSE(drives.IsMapped('X'));
  drives.Map('X', "");
  EXPECT_FALSE(drives.IsMapped('X'));
  drives.Map('x', "/a/./b/../c/");
  EXPECT_TRUE(drives.IsMapped('X'));
  EXPECT_EQ(drives.Root('X'), "/a/c");
  EXPECT_FALSE(drives.IsMapped('1'));
  EXPECT_EQ(drives.Root('Y'), "");
}

TEST(DosPathTest, SplitNormalizeAndCompare) {
  EXPECT_EQ(SplitComponents("\\a//b\\\\c\\"), (std::vector<std::string>{"a", "b", "c"}));
  std::vector<std::string> parts = {"..", "a", ".", "b", "..", "c"};
  NormalizeComponents(&parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(EqualsIgnoreCase("Msg001.Dat", "MSG001.DAT"));
  EXPECT_FALSE(EqualsIgnoreCase("MSG001.DAT", "MSG001.DA"));
  // Only ASCII letters fold.
  EXPECT_FALSE(EqualsIgnoreCase("\xC4", "\xE4"));
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));
}

}  // namespace
}  // namespace platform
