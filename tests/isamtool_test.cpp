// isamtool against real tables: build with apply, dump, check, damage, check again.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "isam/layout.h"
#include "tests/support/run_program.h"

namespace {

namespace lo = isam::layout;
using testsupport::Run;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Splits text at each '\n' with std::getline, so a trailing newline adds no empty last line and an
// empty text gives no lines; a '\r' before the newline would stay in the line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Writes the low 24 bits of n as six uppercase hex digits, high byte first: 49 is 0x000031 and
// gives "000031", and 700 (the largest key, 100 * 7) gives "0002BC".
std::string Hex3(int n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int shift : {16, 8, 0}) {
    int b = (n >> shift) & 0xFF;
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Runs isamtool in dir (the table is named relative to it).
RunResult Tool(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& input = "") {
  RunOptions options;
  // Table names such as "T" are resolved in the temporary directory, so each fixture works on its
  // own files.
  options.working_dir = dir.path();
  options.stdin_text = input;
  return Run("isamtool", args, options);
}

class IsamToolTest : public ::testing::Test {
 protected:
  // A table T with 100 records, index 1 (3-byte keys) over record numbers in
  // shuffled order, index 2 (1-byte keys, duplicates) over record number mod 4.
  void BuildTable() {
    // Record numbers 1..100 are shuffled with a fixed seed so that keys go into the tree out of
    // order, yet every run builds the same table.
    std::vector<int> order(100);
    for (int i = 0; i < 100; ++i) order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    // The dump test below expects index 1 with key length 3 and no duplicates, and index 2 ("1d")
    // with key length 1 that allows duplicates.
    std::string script = "create 32 3 1d\nopen\n";
    // Records are added in number order, so addrec answers "ok 1" through "ok 100".
    for (int i = 1; i <= 100; ++i) script += "addrec " + Hex3(i) + "\n";
    for (int n : order) {
      // The key is 7n, which rises with n, so key order equals record order. That is what the dump
      // test checks against Hex3(i * 7).
      script += "addkey 1 " + std::to_string(n) + " " + Hex3(n * 7) + "\n";
      // The one-byte key is "00" to "03", so each value is shared by 25 records.
      script += "addkey 2 " + std::to_string(n) + " 0" + std::to_string(n % 4) + "\n";
    }
    // Hex3(49) is the key of record 7, since 49 = 7 * 7, so findkey answers "ok 7".
    script += "keycount 1\nfindkey 1 " + Hex3(49) + "\nclose\n";
    RunResult r = Tool(dir_, {"apply", "T"}, script);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    std::vector<std::string> lines = Lines(r.stdout_text);
    // One answer per script line: create and open, 100 addrec, 200 addkey, then keycount, findkey
    // and close.
    ASSERT_EQ(lines.size(), 2u + 100u + 200u + 3u) << r.stdout_text;
    EXPECT_EQ(lines[2], "ok 1");
    EXPECT_EQ(lines[101], "ok 100");
    for (size_t i = 102; i < 302; ++i) EXPECT_EQ(lines[i], "ok") << "line " << i;
    EXPECT_EQ(lines[302], "ok 100");
    EXPECT_EQ(lines[303], "ok 7");
    EXPECT_EQ(lines[304], "ok");
  }

  TempDir dir_;
};

TEST_F(IsamToolTest, BuiltTableDumpsInKeyOrderAndChecksClean) {
  BuildTable();
  RunResult dump = Tool(dir_, {"dump", "T"});
  ASSERT_EQ(dump.exit_code, 0) << dump.stdout_text;
  std::vector<std::string> lines = Lines(dump.stdout_text);
  ASSERT_FALSE(lines.empty());
  // firstfree -1 and deleted 0 hold because no record was ever deleted.
  EXPECT_EQ(lines[0], "data reclen 32 used 100 firstfree -1 deleted 0 indexes 2 update 0");
  ASSERT_GE(lines.size(), 1u + 1u + 100u + 1u + 100u);
  // Only the start of the header is compared. Whatever follows "dups 0 " is left unchecked.
  EXPECT_EQ(lines[1].rfind("index 1 keylen 3 dups 0 ", 0), 0u) << lines[1];
  for (int i = 1; i <= 100; ++i) {
    EXPECT_EQ(lines[1 + i], Hex3(i * 7) + " " + std::to_string(i));
  }
  EXPECT_EQ(lines[102].rfind("index 2 keylen 1 dups 1 ", 0), 0u) << lines[102];
  // Records that share a key are listed in record-number order: key 00 starts with record 4, and
  // key 03 ends with record 99 at lines[202].
  EXPECT_EQ(lines[103], "00 4");  // key 00: records 4, 8, ... in record order
  EXPECT_EQ(lines[202], "03 99");

  RunResult check = Tool(dir_, {"check", "T"});
  EXPECT_EQ(check.exit_code, 0) << check.stdout_text;
  // A clean table gives exit code 0 and no output at all.
  EXPECT_EQ(check.stdout_text, "");
}

TEST_F(IsamToolTest, DumpWithPagesShowsTheTree) {
  BuildTable();
  RunResult dump = Tool(dir_, {"dump", "--pages", "T"});
  ASSERT_EQ(dump.exit_code, 0) << dump.stdout_text;
  std::vector<std::string> lines = Lines(dump.stdout_text);
  // 100 entries do not fit one page: a root over at least two leaves.
  int pages = 0;
  int items = 0;
  bool in_index_1 = false;
  for (const std::string& l : lines) {
    // Each "index " header sets the flag anew, so the lines of index 2 that follow are skipped.
    if (l.rfind("index ", 0) == 0) in_index_1 = l.rfind("index 1 ", 0) == 0;
    if (!in_index_1) continue;
    if (l.rfind("page ", 0) == 0) {
      ++pages;
      EXPECT_NE(l.find(" count "), std::string::npos);
      EXPECT_NE(l.find(" left "), std::string::npos);
    } else if (pages > 0) {
      ++items;
    }
  }
  // At least three pages: one root plus two leaves.
  EXPECT_GE(pages, 3);
  EXPECT_EQ(items, 100);
}

TEST_F(IsamToolTest, DamagedPageIsReported) {
  BuildTable();
  // Overwrite the item count of index 1's root page.
  std::string ix = testsupport::ReadFile(dir_.File("T.IX"));
  ASSERT_GE(ix.size(), lo::kIndexHeaderSize);
  auto* header = reinterpret_cast<const uint8_t*>(ix.data());
  // The root's page number comes from the index file's header.
  int32_t root = lo::GetI32(header + lo::kIxRoot);
  // The test places page root at root * slot, where slot is the sum of the page sizes for key
  // lengths 3 and 1.
  int32_t slot = lo::PageSize(3) + lo::PageSize(1);
  size_t at = static_cast<size_t>(root) * slot + lo::kPageCount;
  ASSERT_LT(at + 1, ix.size());
  // The two count bytes are set to 70 and 0. The check is then expected to report 70 items, more
  // than a page holds.
  ix[at] = 70;
  ix[at + 1] = 0;
  testsupport::WriteFile(dir_.File("T.IX"), ix);

  RunResult check = Tool(dir_, {"check", "T"});
  // Exit code 1 means the table opened but problems were found. Exit code 2, tested below, means
  // it could not be opened.
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.stdout_text.find("index 1: page " + std::to_string(root) + " holds 70 items"),
            std::string::npos)
      << check.stdout_text;
  // Dump still ends, and says the index is damaged.
  RunResult dump = Tool(dir_, {"dump", "--pages", "T"});
  // dump keeps exit code 0 on a damaged index and marks the damage in its output instead.
  EXPECT_EQ(dump.exit_code, 0);
  EXPECT_NE(dump.stdout_text.find("(index 1 is damaged"), std::string::npos);
}

TEST_F(IsamToolTest, UnopenableTableExitsTwoWithTheEngineCode) {
  RunResult missing = Tool(dir_, {"check", "NOSUCH"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.stdout_text.find("engine code 9903"), std::string::npos) << missing.stdout_text;

  BuildTable();
  // An empty index file removes its header. Opening then fails with a different engine code than a
  // missing table.
  testsupport::WriteFile(dir_.File("T.IX"), "");  // header gone
  RunResult shortix = Tool(dir_, {"check", "T"});
  EXPECT_EQ(shortix.exit_code, 2);
  EXPECT_NE(shortix.stdout_text.find("engine code 10070"), std::string::npos)
      << shortix.stdout_text;
}

TEST_F(IsamToolTest, ApplyAnswersEveryLine) {
  // Each line with an operation gets exactly one answer. Blank lines and "#" lines get none, so 22
  // script lines give 20 answers. Engine failures come back as "err" plus the engine code, and the
  // tool's own parsing failures as a message with the usage.
  const std::string script =
      "create 30 2\n"
      "readrec 1\n"  // no table open
      "open\n"
      "addrec 0A0B\n"
      "readrec 1\n"
      "addkey 1 1 0A0B\n"
      "addkey 1 2 0A0B\n"    // exists
      "addkey 1 2 0A0B0C\n"  // longer than the key length
      "findkey 1 FFFF\n"
      "searchkey 1 00\n"
      "nearkey 1 0 FFFF -1\n"
      "nearkey 1 0 0A0C 0\n"
      "keycount 3\n"
      "addrec " +
      std::string(62, '7') +
      "\n"  // 31 bytes
      "frobnicate 1\n"
      "findkey 1\n"
      "addkey 1 x 00\n"
      "readvar 1 99999\n"
      "\n"
      "# comments answer nothing\n"
      "open\n"
      "sleep 1\n";
  // The run still exits 0 even though many lines fail, and even without a close.
  RunResult r = Tool(dir_, {"apply", "T"}, script);
  EXPECT_EQ(r.exit_code, 0);
  // readrec gives the whole 30-byte record: the 2 stored bytes, then 28 zero bytes, which are 56
  // hex zeros.
  std::vector<std::string> expected = {
      "ok",
      "err no table is open (usage: readrec N)",
      "ok",
      "ok 1",
      "ok 0A0B" + std::string(56, '0'),
      "ok",
      "err 10230",
      "err 10125",
      "err 10200",
      "ok 1 0A0B",
      "ok 1 0A0B",
      "err 10270",
      "err 10164",
      "err record of 31 bytes for record length 30 (usage: addrec HEX)",
      "err unknown operation \"frobnicate\"",
      "err usage: findkey I HEX",
      "err bad record number \"x\" (usage: addkey I N HEX)",
      "err bad capacity \"99999\" (usage: readvar N [CAP])",
      "err a table is already open (usage: open [shared] [save] [readonly] [nolock])",
      "ok",
  };
  EXPECT_EQ(Lines(r.stdout_text), expected) << r.stdout_text;
}

TEST_F(IsamToolTest, VariableLengthRecordsRoundTrip) {
  // value is used only for its length. Byte i of the hex text is i * 13 mod 256, so a 1500-byte
  // value is stored through apply.
  std::string value(1500, '\0');
  std::string hex;
  for (size_t i = 0; i < value.size(); ++i) {
    static const char kDigits[] = "0123456789ABCDEF";
    int b = static_cast<int>(i * 13 % 256);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  // "readvar 3 2" limits the read to 2 bytes, the first 4 hex digits. After "updvar 3 -" the
  // record reads back as "-".
  std::string script = "create 512\nopen\naddvar " + hex + "\naddvar 01\nreadvar 3\nreadvar 3 2\n" +
                       "updvar 3 -\nreadvar 3\ndelvar 4\nclose\n";
  RunResult r = Tool(dir_, {"apply", "T"}, script);
  std::vector<std::string> lines = Lines(r.stdout_text);
  std::vector<std::string> expected = {
      "ok", "ok", "ok 3", "ok 4", "ok " + hex, "ok " + hex.substr(0, 4), "ok", "ok -", "ok", "ok"};
  EXPECT_EQ(lines, expected) << r.stdout_text;
  // With --var the check also covers the variable-length records.
  RunResult check = Tool(dir_, {"check", "--var", "T"});
  EXPECT_EQ(check.exit_code, 0) << check.stdout_text;
}

TEST_F(IsamToolTest, StationsShareATableThroughRegionLocks) {
  // Network kind 2 with two station numbers. Each run is its own process that opens the table
  // shared.
  RunResult first = Tool(dir_, {"apply", "--net", "2", "--station", "3", "T"},
                         "create 32 2\nopen shared\nlockwrite\naddrec 01\naddkey 1 1 0001\n"
                         "unlock\nclose\n");
  EXPECT_EQ(Lines(first.stdout_text),
            (std::vector<std::string>{"ok", "ok", "ok", "ok 1", "ok", "ok", "ok"}));
  RunResult second = Tool(dir_, {"apply", "--net", "2", "--station", "5", "T"},
                          "open shared\nkeycount 1\naddkey 1 2 0002\nlockwrite\n"
                          "addrec 02\naddkey 1 2 0002\nunlock\nclose\n");
  // Under shared open, keycount works without a lock, but addkey without lockwrite is refused with
  // 10398. After lockwrite the same addkey succeeds.
  EXPECT_EQ(Lines(second.stdout_text),
            (std::vector<std::string>{"ok", "ok 1", "err 10398", "ok", "ok 2", "ok", "ok", "ok"}));
  RunResult third = Tool(dir_, {"apply", "--net", "2", "--station", "3", "T"},
                         "open shared\nlockread\nkeycount 1\nsearchkey 1 0002\nclose\n");
  EXPECT_EQ(Lines(third.stdout_text),
            (std::vector<std::string>{"ok", "ok", "ok 2", "ok 2 0002", "ok"}));
  // The side file now holds the network layout, which the check accepts.
  RunResult check = Tool(dir_, {"check", "T"});
  EXPECT_EQ(check.exit_code, 0) << check.stdout_text;
}

// Misuse through the engine's own operations: keys naming records that are
// not live pass the engine, so the check must find them; a second delete of
// the chain's head is refused.
TEST_F(IsamToolTest, CheckFindsKeysOfRecordsThatAreNotLive) {
  // Each case gets a fresh TempDir, so one case's bad key cannot show up in another's check.
  const struct {
    const char* name;
    std::string script;
    std::string problem;
  } cases[] = {
      {"beyond", "addkey 1 99 00000A\n", "record 99) on page 1 names a record outside records"},
      {"zero", "addkey 1 0 00000A\n", "record 0) on page 1 names a record outside records 1..2"},
      {"negative", "addkey 1 -5 00000A\n", "record -5) on page 1 names a record outside records"},
      {"deleted", "delrec 2\naddkey 1 2 00000A\n", "record 2) on page 1 names a deleted record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // apply must exit 0: the engine itself accepts keys that name records that are not live.
    const RunResult made = Tool(dir, {"apply", "T"},
                                "create 32 3\nopen\naddrec 01\naddrec 02\n" + c.script + "close\n");
    EXPECT_EQ(made.exit_code, 0) << made.stdout_text;
    const RunResult check = Tool(dir, {"check", "T"});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_NE(check.stdout_text.find(c.problem), std::string::npos) << check.stdout_text;
  }
}

TEST_F(IsamToolTest, SecondDeleteOfTheChainsHeadIsRefused) {
  const RunResult r =
      Tool(dir_, {"apply", "T"}, "create 32 3\nopen\naddrec 01\ndelrec 1\ndelrec 1\nclose\n");
  EXPECT_EQ(Lines(r.stdout_text),
            (std::vector<std::string>{"ok", "ok", "ok 1", "ok", "err 10505", "ok"}));
  const RunResult check = Tool(dir_, {"check", "T"});
  EXPECT_EQ(check.exit_code, 0) << check.stdout_text;
  // Record 1 is reused from the free chain before a new record 2 is appended.
  const RunResult reopened = Tool(dir_, {"apply", "T"}, "open\naddrec 01\naddrec 02\nclose\n");
  EXPECT_EQ(Lines(reopened.stdout_text), (std::vector<std::string>{"ok", "ok 1", "ok 2", "ok"}));
}

TEST_F(IsamToolTest, UnknownNetworkKindFailsToStart) {
  // An unknown network kind fails at start with exit code 2, answering err 10310 before the open.
  RunResult r = Tool(dir_, {"apply", "--net", "7", "T"}, "open\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.stdout_text.find("err 10310"), std::string::npos) << r.stdout_text;
}

}  // namespace
