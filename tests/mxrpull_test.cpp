// mxrpull as a mail program runs it: conferences of sample boards exported
// into interchange files, byte for byte, in plain and network mode.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "msgbase/marker_file.h"
#include "msgbase/message_base_files.h"
#include "platform/little_endian.h"
#include "tests/mail_board.h"
#include "tests/support/child_run.h"
#include "tools/mailgen/mailgen.h"

namespace {

using boardgen::SampleMessage;
using boardtest::Message;
using corvale::MsgDeleted;
using corvale::MsgPrivate;
using corvale::MsgReceived;
using corvale::MsgToUser;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

// Every exported block ends with a 0xFF byte and a CR LF. BlockLines splits on this three-byte
// marker.
constexpr char kEndLine[] = "\xFF\r\n";

// The eleven header lines of a block as the export writes them.
std::string HeaderLines(const std::string& to, const std::string& from, const std::string& subject,
                        int number, int carried, const std::string& date, const std::string& time,
                        bool is_private, bool received) {
  // Builds the lines in export order: to, from, subject, number, carried number, date, time,
  // PRIVATE or PUBLIC, received Y or N, a fixed Y, and TEXT:. Each line ends with CR LF, and the
  // text lines follow.
  return to + "\r\n" + from + "\r\n" + subject + "\r\n" + std::to_string(number) + "\r\n" +
         std::to_string(carried) + "\r\n" + date + "\r\n" + time + "\r\n" +
         (is_private ? "PRIVATE" : "PUBLIC") + "\r\n" + (received ? "Y" : "N") +
         "\r\nY\r\nTEXT:\r\n";
}

// The header values are the ones the export produces for a default Message, so a plain block needs
// only its number, text and addressee.
std::string PlainBlock(int number, const std::string& text_lines, const std::string& to = "ALL") {
  return HeaderLines(to, "BOB WALLACE", "Greetings", number, 0, "01/15/94", "12:30", false, false) +
         text_lines + kEndLine;
}

// Sets the four-byte origin tag that network mode checks. Only the first four characters of the
// literal are copied, not its closing NUL.
SampleMessage Tagged(const std::string& to, const char tag[4], uint16_t flags = 0) {
  SampleMessage m = Message(to, "From far away.\r\x1A", flags);
  std::copy(tag, tag + 4, m.header.OriginTag.begin());
  return m;
}

// A marker file with every entry unset but conference 0's.
std::string MarkerBytes(uint16_t export_mark, uint16_t import_mark) {
  // Writes four zero bytes, then 4000 bytes of 0xFF. Conference 0's entry at offset 4 is
  // overwritten with the export mark and then the import mark, each low byte first. For example,
  // an export_mark of 13 puts 0x0D and 0x00 at offsets 4 and 5.
  std::string bytes(4, '\0');
  bytes += std::string(4000, '\xFF');
  bytes[4] = static_cast<char>(export_mark & 0xFF);
  bytes[5] = static_cast<char>(export_mark >> 8);
  bytes[6] = static_cast<char>(import_mark & 0xFF);
  bytes[7] = static_cast<char>(import_mark >> 8);
  return bytes;
}

// Run, File, Fill, Base, Log, LogHas, MakeBoard, Options and ExpectClean come from MailBoardTest.
class MxrpullTest : public boardtest::MailBoardTest {
 protected:
  RunResult Pull(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return Run("mxrpull", args, env);
  }
  std::string Output(const std::string& name = "OUT.TXT") const { return ReadFile(File(name)); }
  // Reads conference 0's entry of the network's marker file from the offsets MarkerBytes writes.
  // Fewer than eight bytes, as with an empty read, gives a default MarkEntry.
  corvale::MarkEntry Marks(char network = '0') const {
    const std::string bytes = ReadFile(File(corvale::MarkerFileName(network)));
    if (bytes.size() < 8) return {};
    auto word = [&](size_t at) {
      return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                   static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    return {word(4), word(6)};
  }
  // Line `line` (from 0) of every block of an export.
  std::vector<std::string> BlockLines(const std::string& output, size_t line) const {
    std::vector<std::string> values;
    size_t at = 0;
    while (at < output.size()) {
      const size_t end = output.find(kEndLine, at);
      if (end == std::string::npos) break;
      const auto lines = testsupport::SplitCrLfLines(output.substr(at, end - at));
      if (lines.size() > line) values.push_back(lines[line]);
      // Three is the length of kEndLine.
      at = end + 3;
    }
    return values;
  }
  // Numbers of the blocks of an export, from their fourth lines.
  std::vector<int> Numbers(const std::string& output) const {
    std::vector<int> numbers;
    // std::stoi throws on a line that is not a number, which ends the test with an exception.
    for (const std::string& number : BlockLines(output, 3)) numbers.push_back(std::stoi(number));
    return numbers;
  }
  // Inclusive at both ends; empty when first is past last.
  std::vector<int> Range(int first, int last) const {
    std::vector<int> r;
    for (int i = first; i <= last; ++i) r.push_back(i);
    return r;
  }
  // Twelve plain messages, numbered 1 to 12.
  void TwelveMessages() { Fill(0, std::vector<SampleMessage>(12, Message("ALL"))); }
};

TEST_F(MxrpullTest, BlocksAreWrittenByteForByte) {
  SampleMessage full =
      Message("MARY JONES", "Hello   \rSecond line\r\x1A", MsgPrivate | MsgReceived | MsgToUser);
  // The export cuts the subject to 25 characters: "A subject that runs on pa".
  full.header.Subject = "A subject that runs on past the field";
  full.header.CarriedNumber = 77;
  // 9:05:59 is exported as 09:05, because the seconds are dropped.
  full.header.TimeWritten = 9 * 3600 + 5 * 60 + 59;
  // Empty to, from and subject come out as BLANK. The 0xFF byte is written as a NUL, so it cannot
  // form an end marker. Neither ^Z byte reaches the output, and the text gets a closing CR LF.
  SampleMessage future = Message("",
                                 "A\xFF"
                                 "B\x1A"
                                 "C\x1A");
  // A 2005 date shows its year as 105, counted from 1900.
  future.header.DateWritten = corvale::DayNumber(2005, 1, 15);
  future.header.FromName = "";
  future.header.Subject = "";
  SampleMessage empty = Message("ALL", "\x1A");
  // Deleted messages are left out, so the block numbers run 1, 2, 4, 5 and four are counted.
  SampleMessage deleted = Message("ALL", "Gone.\r\x1A", MsgDeleted);
  SampleMessage unended = Message("ALL", "no line end");  // no ^Z either: last byte dropped
  Fill(0, {full, future, deleted, empty, unended});

  const RunResult r = Pull({"0", "0", "OUT.TXT"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  const std::string expected =
      HeaderLines("MARY JONES", "BOB WALLACE", "A subject that runs on pa", 1, 77, "01/15/94",
                  "09:05", true, true) +
      "Hello\r\nSecond line\r\n" + kEndLine +
      HeaderLines("BLANK", "BLANK", "BLANK", 2, 0, "01/15/105", "12:30", false, false) +
      std::string("A\0BC\r\n", 6) + kEndLine + PlainBlock(4, "\r\n") +
      PlainBlock(5, "no line en\r\n");
  // ShowControls makes control bytes readable in a failure message.
  EXPECT_EQ(testsupport::ShowControls(Output()), testsupport::ShowControls(expected));
  EXPECT_TRUE(LogHas("Messages Exported:       4")) << Log();
  // Plain mode creates no marker file.
  EXPECT_FALSE(testsupport::PathExists(File("MXRNET0.DAT")));
}

TEST_F(MxrpullTest, StartNumberAndMarks) {
  TwelveMessages();
  constexpr uint16_t kUnset = corvale::marks::kNotSet;
  struct Case {
    std::string what;
    std::string start;
    bool network;
    corvale::MarkEntry before;
    std::vector<int> exported;
    corvale::MarkEntry after;
  };
  // In network mode, a start above the higher set mark is pulled back to that mark. Start 11 with
  // marks 3 and 6 exports from 6, and start 8 with an unset import mark exports from 4. A start at
  // or below that mark is kept, so start 2 exports from 2. Once messages go out, the export mark
  // becomes 13, one past the highest, and the import mark is kept.
  const std::vector<Case> cases = {
      {"plain from 5", "5", false, {}, Range(5, 12), {}},
      {"nothing new", "13", true, {20, 5}, {}, {20, 5}},
      {"beyond the highest", "40", true, {50, 60}, {}, {13, 60}},
      {"beyond, marks behind", "40", true, {9, 9}, Range(9, 12), {13, 9}},
      {"import mark higher", "11", true, {3, 6}, Range(6, 12), {13, 6}},
      // A start at the export mark is taken as given: the import mark beyond
      // it does not move the start past messages the network never got.
      {"start equal to the export mark, import mark higher",
       "5",
       true,
       {5, 9},
       Range(5, 12),
       {13, 9}},
      {"export mark not below", "2", true, {3, 6}, Range(2, 12), {13, 6}},
      {"fresh file moves nothing", "7", true, {kUnset, kUnset}, Range(7, 12), {13, kUnset}},
      {"import mark unset", "8", true, {4, kUnset}, Range(4, 12), {13, kUnset}},
      {"from the mark, import mark unset", "65535", true, {4, kUnset}, Range(4, 12), {13, kUnset}},
      {"start 0", "0", true, {kUnset, kUnset}, Range(1, 12), {13, kUnset}},
      {"start 65536 is 0", "65536", false, {}, Range(1, 12), {}},
      {"negative start", "-65535", false, {}, Range(1, 12), {}},
  };
  // In cases that export nothing, start 40 lowers an export mark of 50 to 13, while start 13
  // leaves a mark of 20 as it was. Plain mode takes the start as 16 bits, so 65536 acts as 0 and
  // -65535 as 1, and both export from message 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the marker file before every case lets the plain cases show that none is created,
    // which the last check tests.
    std::remove(File("MXRNET0.DAT").c_str());
    if (c.network)
      WriteFile(File("MXRNET0.DAT"), MarkerBytes(c.before.export_mark, c.before.import_mark));
    std::vector<std::string> args = {"0", c.start, "OUT.TXT"};
    if (c.network) args.push_back("/NETWORK");
    const RunResult r = Pull(args);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Numbers(Output()), c.exported);
    if (c.network) {
      EXPECT_EQ(Marks(), c.after);
    }
    EXPECT_EQ(testsupport::PathExists(File("MXRNET0.DAT")), c.network);
  }
}

// The status record read at the start says 10 while the number index holds
// 11 and 12 too: as when they are stored between the export's status read
// and its walk.  What the walk sent is behind the new mark, whatever the
// status said; the mark never goes below one past the status's number.
TEST_F(MxrpullTest, MarkGoesPastMessagesStoredAfterTheStatusWasRead) {
  // Lowers the status record's highest number from 12 to 10 by writing its low byte; the high byte
  // is already 0. The status record starts one message record length into the data file. An ASSERT
  // inside the lambda ends only the lambda.
  auto lag_status = [this] {
    std::string data = ReadFile(Base(0) + ".DAT");
    const size_t highest = corvale::kMessageRecordLength + corvale::status_record::kHighestNumber;
    ASSERT_EQ(platform::GetU16(reinterpret_cast<const uint8_t*>(data.data()) + highest), 12);
    data[highest] = 10;
    WriteFile(Base(0) + ".DAT", data);
  };
  struct Case {
    std::string what;
    std::vector<SampleMessage> messages;
    std::string start;
    corvale::MarkEntry before;
    std::vector<int> exported;
    corvale::MarkEntry after;
  };
  std::vector<SampleMessage> twelve(12, Message("ALL"));
  std::vector<SampleMessage> own_last(10, Message("ALL"));
  // Messages 11 and 12 carry network 0's own tag, so a network-0 export skips them.
  own_last.push_back(Tagged("ALL", "MXR0"));
  own_last.push_back(Tagged("ALL", "MXR0"));
  // Start 5 sends 5 to 12 and sets the export mark to 13, past the status's 10. With own_last,
  // start 9 sends 9 and 10 and skips 11 and 12, and the mark becomes 11, one past the status's
  // number. Start 11 sends nothing and leaves both marks.
  const std::vector<Case> cases = {
      {"start equal to the export mark", twelve, "5", {5, 3}, Range(5, 12), {13, 3}},
      {"start equal to the export mark, import mark higher",
       twelve,
       "8",
       {8, 9},
       Range(8, 12),
       {13, 9}},
      {"start one past the status: nothing new", twelve, "11", {11, 3}, {}, {11, 3}},
      {"only this network's own beyond the status", own_last, "9", {9, 3}, {9, 10}, {11, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // lag_status runs after Fill each time, so the lowered number is the one the export reads.
    Fill(0, c.messages);
    lag_status();
    WriteFile(File("MXRNET0.DAT"), MarkerBytes(c.before.export_mark, c.before.import_mark));
    const RunResult r = Pull({"0", c.start, "OUT.TXT", "/NETWORK"});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Numbers(Output()), c.exported);
    EXPECT_EQ(Marks(), c.after);
  }
}

TEST_F(MxrpullTest, EmptyBaseAndMissingBaseGiveAnEmptyFile) {
  // Conferences 1 and 2 are the empty base and the missing base. Both must give an empty file, and
  // the old contents show that the output is truncated.
  for (const char* conference : {"1", "2"}) {
    SCOPED_TRACE(conference);
    WriteFile(File("OUT.TXT"), "old contents");
    const RunResult r = Pull({conference, "0", "OUT.TXT", "/NETWORK"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Output(), "");
    // Marks reads only conference 0's entry, so this checks that exporting another conference
    // leaves that entry as it was created.
    EXPECT_EQ(Marks(), corvale::MarkEntry{});  // created, untouched
  }
}

TEST_F(MxrpullTest, NetworkModeLeavesOutTheNetworksOwnImports) {
  // Messages 2 and 3 carry network 0's tag, and 3 is deleted. Message 4 carries network 7's tag.
  // Message 5 is a deleted plain message.
  Fill(0, {Message("ALL"), Tagged("ALL", "MXR0"), Tagged("ALL", "MXR0", MsgDeleted),
           Tagged("ALL", "MXR7"), Message("ALL", "x\r\x1A", MsgDeleted), Message("ALL")});
  struct Case {
    std::string what;
    std::vector<std::string> extra;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<int> exported;
    std::string skipped;
  };
  // Network 0 skips 2 and 3, counting the deleted one too, and exports 1, 4 and 6. Network 7,
  // chosen through MXRNET "7x", skips only 4. The lower-case switch is not recognised, so that run
  // and the plain run skip nothing and never send the deleted 3 and 5. An extra argument after
  // /NETWORK is ignored.
  const std::vector<Case> cases = {
      {"network 0", {"/NETWORK"}, {}, {1, 4, 6}, "Network Imports Skipped: 2"},
      {"network 7",
       {"/NETWORK", "extra"},
       {{"MXRNET", "7x"}},
       {1, 2, 6},
       "Network Imports Skipped: 1"},
      {"small letters", {"/network"}, {}, {1, 2, 4, 6}, "Network Imports Skipped: 0"},
      {"plain", {}, {}, {1, 2, 4, 6}, "Network Imports Skipped: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh log, because LogHas would also find lines from earlier runs.
    std::remove(File("MXR.LOG").c_str());
    std::vector<std::string> args = {"0", "1", "OUT.TXT"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Pull(args, c.env);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(Numbers(Output()), c.exported);
    EXPECT_TRUE(LogHas(c.skipped)) << Log();
    EXPECT_TRUE(LogHas("Messages Exported:       " + std::to_string(c.exported.size()))) << Log();
  }
  // The MXRNET value "7x" led to network 7's marker file.
  EXPECT_TRUE(testsupport::PathExists(File("MXRNET7.DAT")));
}

TEST_F(MxrpullTest, BadMessagesAreLoggedAndSkipped) {
  SampleMessage reserved = Message("ALL");
  // A non-zero byte at offset 2 of the raw header makes message 1 invalid.
  reserved.header.raw[2] = 1;
  SampleMessage long_name = Message(std::string(26, 'X'));
  SampleMessage beyond = Message("ALL");
  beyond.header.Subject = "TEXTLENGTH";
  Fill(0, {reserved, Message("ALL"), long_name, Message(std::string(25, 'Y')), beyond,
           Message("ALL")});
  // TextLength of message 5 set past its stored bytes.
  std::string data = ReadFile(Base(0) + ".DAT");
  const size_t subject = data.find("TEXTLENGTH");
  ASSERT_NE(subject, std::string::npos);
  // find gives the subject's characters, which begin one byte after the field offset kSubject, so
  // this steps back to the start of the header.
  const size_t header = subject - corvale::msghdr::kSubject - 1;
  data[header + corvale::msghdr::kTextLength] = static_cast<char>(0x88);
  // The bytes 0x88 and 0x13, low byte first, make 0x1388, far past the bytes stored.
  data[header + corvale::msghdr::kTextLength + 1] = 0x13;  // 5000
  WriteFile(Base(0) + ".DAT", data);

  // Both modes must skip and report the same messages.
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "network" : "plain");
    std::remove(File("MXR.LOG").c_str());
    std::vector<std::string> args = {"0", "1", "OUT.TXT"};
    if (network) args.push_back("/NETWORK");
    const RunResult r = Pull(args);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
    // The long addressee is no fault: it goes out cut to 25 characters.
    EXPECT_EQ(Numbers(Output()), (std::vector<int>{2, 3, 4, 6}));
    EXPECT_NE(Output().find(PlainBlock(3, "Hello.\r\n", std::string(25, 'X'))), std::string::npos);
    const std::string log = Log();
    const std::string report = "  Invalid mesage detected in conference 0 during export.\r\n";
    // Counts the reports so that each of the two bad messages is logged exactly once.
    size_t reports = 0;
    for (size_t at = log.find(report); at != std::string::npos; at = log.find(report, at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, 2u) << log;
    EXPECT_TRUE(LogHas("Bad Messages Skipped:    2")) << log;
  }
}

TEST_F(MxrpullTest, ImpFilesArePulledIn) {
  // MSGS/NEWS.IMP is the only news file the cases may reach. The copies in MSGS/SUB and in the
  // board directory hold other text, so reaching one of them would show in the output.
  WriteFile(File("MSGS/NEWS.IMP"), "News of the day\r\nNo line end");
  WriteFile(File("MSGS/A B.IMP"), "starred\r\n");
  testsupport::MakeDir(File("MSGS/SUB"));
  WriteFile(File("MSGS/SUB/NEWS.IMP"), "outside");
  WriteFile(File("NEWS.IMP"), "parent");
  struct Case {
    std::string text;      // stored text
    std::string exported;  // its lines in the block
    int included;
  };
  // A line starting with << names an .IMP file in MSGS, matched without regard to case. Any
  // extension given is replaced and text after the name is ignored. The line is replaced by the
  // file's bytes as they are, so "No line end" runs into "After". Names with a directory or drive,
  // an empty name, or << not at the line start leave the line as text.
  const std::vector<Case> cases = {
      {"Before\r<<news\rAfter\r\x1A", "Before\r\nNews of the day\r\nNo line endAfter\r\n", 1},
      {"<<NEWS.TXT and more\r\x1A", "News of the day\r\nNo line end\r\n", 1},
      {"<<a*b.txt\r\x1A", "starred\r\n", 1},
      {"<<NOFILE\r\x1A", "<<NOFILE\r\n", 0},
      {"<<SUB/NEWS\r\x1A", "<<SUB/NEWS\r\n", 0},
      {"<<SUB\\NEWS\r\x1A", "<<SUB\\NEWS\r\n", 0},
      {"<<..\\NEWS\r\x1A", "<<..\\NEWS\r\n", 0},
      {"<<C:NEWS\r\x1A", "<<C:NEWS\r\n", 0},
      {"Text << NEWS\r <<NEWS\r\x1A", "Text << NEWS\r\n <<NEWS\r\n", 0},
      {"<<\r\x1A", "<<\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::ShowControls(c.text));
    std::remove(File("MXR.LOG").c_str());
    Fill(0, {Message("ALL", c.text)});
    const RunResult r = Pull({"0", "0", "OUT.TXT"});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(testsupport::ShowControls(Output()),
              testsupport::ShowControls(PlainBlock(1, c.exported)));
    EXPECT_TRUE(LogHas("*.IMP Files Exported:    " + std::to_string(c.included))) << Log();
    EXPECT_EQ(LogHas(" was exported as part of a message."), c.included == 1) << Log();
  }
  // The log names the file that "<<a*b" found.
  Fill(0, {Message("ALL", "<<a*b\r\x1A")});
  ASSERT_EQ(Pull({"0", "0", "OUT.TXT"}).exit_code, 0);
  EXPECT_TRUE(LogHas("  Text file A B.IMP was exported as part of a message.")) << Log();
}

TEST_F(MxrpullTest, LargeImpFileIsCopiedWhole) {
  std::string big;
  // Builds just over 3 MiB of numbered CR LF lines.
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "Line " + std::to_string(i) + "\r\n";
  WriteFile(File("MSGS/BIG.IMP"), big);
  Fill(0, {Message("ALL", "<<BIG\r\x1A"), Message("ALL", "After.\r\x1A")});
  const RunResult r = Pull({"0", "0", "OUT.TXT"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
  // Uses EXPECT_TRUE rather than EXPECT_EQ so that a failure does not print both multi-megabyte
  // strings.
  EXPECT_TRUE(Output() == PlainBlock(1, big) + PlainBlock(2, "After.\r\n"));
}

TEST_F(MxrpullTest, ImpThatIsADirectoryEndsTheRunNamingIt) {
  // Creates a directory named DIR.IMP in MSGS, which message 2 includes.
  testsupport::MakeDir(File("MSGS/DIR.IMP"));
  Fill(0, {Message("ALL", "First.\r\x1A"), Message("ALL", "<<DIR\r\x1A")});
  const RunResult r = Pull({"0", "0", "OUT.TXT", "/NETWORK"});
  EXPECT_EQ(r.exit_code, 5) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("DIR.IMP"), std::string::npos) << r.stdout_text;
  // What was buffered still reaches the file; the marks stay.
  EXPECT_EQ(Numbers(Output()), std::vector<int>{1});
  EXPECT_EQ(Marks(), corvale::MarkEntry{});
}

TEST_F(MxrpullTest, OutputThatCannotBeWrittenKeepsTheMarks) {
  TwelveMessages();
  // Writes to /dev/full fail for lack of space. The run must end with an error that names the
  // output, and the marks must stay unchanged.
  const RunResult r = Pull({"0", "0", "/dev/full", "/NETWORK"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.stdout_text.find("/dev/full"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(Marks(), corvale::MarkEntry{});
}

TEST_F(MxrpullTest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // Conference numbers 1000 and -1 are refused. The start must be a number with nothing after it
  // and must not be empty, although StartNumberAndMarks shows that values beyond 16 bits are
  // accepted.
  const std::vector<Case> cases = {
      {{"0", "1"}, "There are less than 3 command line parameters"},
      {{"1000", "1", "OUT.TXT"}, "Command line parameter #1 is invalid"},
      {{"-1", "1", "OUT.TXT"}, "Command line parameter #1 is invalid"},
      {{"x", "1", "OUT.TXT"}, "Command line parameter #1 is invalid"},
      {{"0", "1x", "OUT.TXT"}, "Command line parameter #2 is invalid"},
      {{"0", "", "OUT.TXT"}, "Command line parameter #2 is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RunResult r = Pull(c.args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.stdout_text.find(c.text), std::string::npos) << r.stdout_text;
  }
  // With no arguments the usage line is printed; its exit code is not checked.
  const RunResult usage = Pull({});
  EXPECT_NE(usage.stdout_text.find("Usage:  MXRPULL   ConfNumber   StartNumber   FileName"),
            std::string::npos);
}

TEST_F(MxrpullTest, DamagedIndexEndsTheRunAndKeepsTheMarks) {
  // 600 messages make the index larger than 20000 bytes, so damaging its second half still lets
  // the walk export some messages first.
  Fill(0, std::vector<SampleMessage>(600, Message("ALL", std::string(40, 'x') + "\r\x1A")));
  std::string index = ReadFile(Base(0) + ".IX");
  ASSERT_GT(index.size(), 20000u);
  std::fill(index.begin() + static_cast<long>(index.size() / 2), index.end(), '\xFF');
  WriteFile(Base(0) + ".IX", index);
  const RunResult r = Pull({"0", "0", "OUT.TXT", "/NETWORK"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.stdout_text.find(":  BTree Isam Error\n"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(Marks(), corvale::MarkEntry{});
  // The walk failed part way: what was exported before is in the file, in
  // whole blocks.
  const std::string output = Output();
  const std::vector<int> numbers = Numbers(output);
  EXPECT_GT(numbers.size(), 0u);
  EXPECT_LT(numbers.size(), 600u);
  // The exported numbers must run from 1 with no gaps.
  EXPECT_EQ(numbers, Range(1, static_cast<int>(numbers.size())));
  EXPECT_TRUE(output.ends_with(kEndLine));
}

TEST_F(MxrpullTest, RoundTripIntoAnotherConference) {
  mailgen::MailMix mix;
  mix.count = 40;
  std::vector<mailgen::MailBlock> blocks = mailgen::RealisticMail(mix);
  // Block 0 tests the private flag. Block 1 tests the received flag and a named addressee.
  blocks[0].is_private = true;
  blocks[1].received = true;
  blocks[1].to = "MARY ANN JONES";
  WriteFile(File("IN.TXT"), mailgen::InterchangeText(blocks));
  // Posts into conference 0, exports from message 1, and posts that export into conference 1. The
  // two bases must then match in every header field compared and in the text.
  ASSERT_EQ(Run("mxrpost", {"0", "IN.TXT"}).exit_code, 0);
  ASSERT_EQ(Pull({"0", "1", "OUT.TXT"}).exit_code, 0);
  ASSERT_EQ(Run("mxrpost", {"1", "OUT.TXT"}).exit_code, 0);
  const boardtest::BaseContents first = boardtest::ReadBase(Base(0));
  const boardtest::BaseContents second = boardtest::ReadBase(Base(1));
  ASSERT_GE(first.messages.size(), 40u);
  ASSERT_EQ(first.messages.size(), second.messages.size());
  for (size_t i = 0; i < first.messages.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& a = first.messages[i].header;
    const auto& b = second.messages[i].header;
    EXPECT_EQ(a.ToName, b.ToName);
    EXPECT_EQ(a.FromName, b.FromName);
    EXPECT_EQ(a.Subject, b.Subject);
    EXPECT_EQ(a.MsgFlags, b.MsgFlags);
    EXPECT_EQ(a.DateWritten, b.DateWritten);
    EXPECT_EQ(a.TimeWritten, b.TimeWritten);
    EXPECT_EQ(first.TextOf(i), second.TextOf(i));
  }
  EXPECT_TRUE(first.messages[0].header.MsgFlags & MsgPrivate);
  EXPECT_TRUE(first.messages[1].header.MsgFlags & MsgReceived);
  // Base 1, written by the second post, must pass the fixture's cleanliness check.
  ExpectClean(1);
}

// Another node marks mail received while the export has given up its lock to
// write: what the export reads after it takes the lock again is read anew,
// whatever it had read ahead of the file before.
TEST_F(MxrpullTest, MessagesChangedWhileTheLockIsGivenUpAreReadAnew) {
  MakeBoard(2);
  // Sixty unreceived messages go to MARY ANN JONES. Message 3 includes NEWS.IMP, so the export
  // writes, and pauses, early in its walk.
  std::vector<SampleMessage> messages(60, Message("MARY ANN JONES", "For you.\r\x1A", MsgToUser));
  messages[2].text = "<<NEWS\r\x1A";
  Fill(0, messages);
  WriteFile(File("MSGS/NEWS.IMP"), "News.\r\n");
  // The export stops itself at its first write, the one the inclusion in
  // message 3 makes, with its lock given up.
  testsupport::RunningProgram pull("faultpull", {"0", "1", "OUT.TXT"},
                                   Options({{"FAULTRUN_PAUSE_WRITE", "OUT.TXT"}}));
  ASSERT_TRUE(pull.WaitUntilStopped());
  // Node 2 runs mxrmark for MARY ANN JONES on conference 0 while the export is stopped.
  const RunResult mark =
      Run("mxrmark", {"0", "1", "65535", "Mary", "Ann", "Jones"}, {{"WCNODEID", "2"}});
  ASSERT_EQ(mark.exit_code, 0) << mark.stdout_text;
  // SIGCONT resumes the stopped export.
  pull.Signal(SIGCONT);
  const RunResult r = pull.Wait();
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  std::vector<std::string> received(3, "N");
  received.resize(60, "Y");
  EXPECT_EQ(BlockLines(Output(), 8), received);
  EXPECT_EQ(Numbers(Output()), Range(1, 60));
}

// Exports run while another node imports into the same conference and a
// third marks mail there: every export is well formed and the base clean.
TEST_F(MxrpullTest, ExportsWhileOtherNodesImportAndMark) {
  MakeBoard(2);
  std::vector<SampleMessage> start;
  // Odd messages go to MARY ANN JONES with MsgToUser; even ones go to ALL.
  for (int i = 0; i < 100; ++i) {
    start.push_back(Message(i % 2 ? "MARY ANN JONES" : "ALL",
                            "Message " + std::to_string(i) + "\r\x1A", i % 2 ? MsgToUser : 0));
  }
  Fill(0, start);
  std::vector<mailgen::MailBlock> blocks;
  // 300 blocks, each with a 300-character line, give node 2 a long import to run during the
  // exports.
  for (int i = 0; i < 300; ++i) {
    mailgen::MailBlock b;
    b.to = i % 2 ? "MARY ANN JONES" : "ALL";
    b.lines = {"Imported " + std::to_string(i), std::string(300, 'z')};
    blocks.push_back(b);
  }
  WriteFile(File("IN.TXT"), mailgen::InterchangeText(blocks));

  // Each child runs one program under its own WCNODEID.
  auto spawn = [this](const std::string& program, std::vector<std::string> args,
                      const std::string& node) {
    return testsupport::ChildRun::Of([&] { return Run(program, args, {{"WCNODEID", node}}); });
  };
  std::vector<testsupport::ChildRun> others;
  others.push_back(spawn("mxrpost", {"0", "IN.TXT"}, "2"));
  others.push_back(spawn("mxrmark", {"0", "1", "65535", "Mary", "Ann", "Jones"}, "3"));
  others.push_back(spawn("mxrpull", {"0", "1", "OTHER.TXT"}, "4"));
  // Four exports run on this node while the others work. Each must be whole: numbers from 1 with
  // no gaps, at least the first 100, and an end marker last.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const RunResult r = Pull({"0", "1", "OUT.TXT"});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text;
    const std::string output = Output();
    const std::vector<int> numbers = Numbers(output);
    ASSERT_GE(numbers.size(), 100u);
    EXPECT_EQ(numbers, Range(1, static_cast<int>(numbers.size())));
    EXPECT_TRUE(output.ends_with(kEndLine));
  }
  for (testsupport::ChildRun& other : others) EXPECT_TRUE(other.Succeeded());
  EXPECT_GE(Numbers(Output("OTHER.TXT")).size(), 100u);
  ExpectClean(0);
  // With the others done, conference 0 holds 100 + 300 = 400 messages, and the export must give
  // every one of them.
  ASSERT_EQ(Pull({"0", "1", "OUT.TXT"}).exit_code, 0);
  EXPECT_EQ(Numbers(Output()), Range(1, 400));
}

}  // namespace
