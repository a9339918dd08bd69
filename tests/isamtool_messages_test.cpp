// isamtool's message commands on bases from the board builder: check
// --messages and the readable listing, clean and damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/day_number.h"
#include "msgbase/message_header.h"
#include "tests/support/run_program.h"
#include "tools/boardgen/boardgen.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Passed to /usr/bin/timeout as its duration, so a hung isamtool run is stopped after this many
// seconds instead of stalling the suite.
constexpr const char* kTimeLimit = "60";  // seconds any one run may take

// Every run goes through timeout with the temp directory as working directory, so bare names such
// as "MSG001" resolve there; when the limit is hit the exit code seen is timeout's, not the
// tool's.
RunResult Tool(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.working_dir = dir.path();
  std::vector<std::string> command = {kTimeLimit, testsupport::ProgramPath("isamtool")};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::Run("/usr/bin/timeout", command, options);
}

// Date and time are fixed so the listing can be compared exactly: 23*3600 + 59*60 + 58 seconds
// prints as 23:59:58. Each text gets "\r\x1a" appended, and each \r shows up as a line break in
// the listing.
boardgen::SampleMessage Message(const std::string& from, const std::string& to,
                                const std::string& subject, uint16_t flags,
                                const std::string& text) {
  boardgen::SampleMessage m;
  m.header.FromName = from;
  m.header.ToName = to;
  m.header.Subject = subject;
  m.header.MsgFlags = flags;
  m.header.DateWritten = corvale::DayNumber(1999, 12, 31);
  m.header.TimeWritten = 23 * 3600 + 59 * 60 + 58;
  m.text = text + "\r\x1a";
  return m;
}

class IsamToolMessagesTest : public ::testing::Test {
 protected:
  // MSG001 with highest 10 before four messages: 11 to John Doe, 12 to all
  // and long, 13 received, 14 deleted.
  void BuildBase(bool is_35) {
    std::string error;
    // Starting the highest number at 10 makes AddMessages number the four messages 11 to 14, which
    // the check on the last one confirms.
    ASSERT_TRUE(boardgen::WriteMessageBase(Base(), 10, is_35, &error)) << error;
    std::vector<boardgen::SampleMessage> messages = {
        Message("Sysop", "John Doe", "Welcome", corvale::MsgToUser | corvale::MsgPrivate,
                "Hello John,\rsee you."),
        Message("John Doe", "ALL", "Long one", 0, std::string(1500, 'L')),
        Message("Jane Roe", "Sysop", "Thanks", corvale::MsgToUser | corvale::MsgReceived, "ok"),
        Message("Jane Roe", "ALL", "Gone", corvale::MsgDeleted, "old"),
    };
    ASSERT_TRUE(boardgen::AddMessages(Base(), is_35, &messages, &error)) << error;
    EXPECT_EQ(messages[3].header.MsgNumber, 14);
  }
  std::string Base() const { return dir_.File("MSG001"); }

  TempDir dir_;
};

TEST_F(IsamToolMessagesTest, BuiltBasesCheckClean) {
  // Both formats are built in turn.
  for (bool is_35 : {true, false}) {
    BuildBase(is_35);
    RunResult r = Tool(dir_, {"check", "--messages", "MSG001"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, "");
    r = Tool(dir_, {"check", "--var", "MSG001"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    // Removing the data and index files lets the next pass build its base from nothing rather than
    // onto the previous one.
    for (const char* ext : {".DAT", ".IX"}) std::remove((Base() + ext).c_str());
  }
}

TEST_F(IsamToolMessagesTest, ListingShowsTheMessagesInRange) {
  BuildBase(true);
  RunResult r = Tool(dir_, {"messages", "MSG001", "11", "11"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text,
            "Message 11  flags PRIVATE TOUSER\n"
            "From:    Sysop\n"
            "To:      John Doe\n"
            "Subject: Welcome\n"
            "Written: 12/31/1999 23:59:58\n"
            "\n"
            "Hello John,\n"
            "see you.\n"
            "\n");
  // With only a start number the listing runs from there to the end: 11 is absent, and deleted 14
  // is still listed.
  r = Tool(dir_, {"messages", "MSG001", "13"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_text.find("Message 11"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("Message 13  flags TOUSER RECEIVED\n"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("Message 14  flags DELETED\n"), std::string::npos);
  // Without a range every message is listed, and the 1500-byte text appears whole on a single
  // line.
  r = Tool(dir_, {"messages", "MSG001"});
  EXPECT_NE(r.stdout_text.find(std::string(1500, 'L') + "\n"), std::string::npos);
}

TEST_F(IsamToolMessagesTest, DamageIsReportedWithTheMessageNumber) {
  BuildBase(true);
  // Message 11 lies in record 2: its TextLength (offset 193) one too large.
  std::string dat = testsupport::ReadFile(Base() + ".DAT");
  // Records are 512 bytes, so record 2 starts at 1024. Message 11's stored text is "Hello
  // John,\rsee you." (20 bytes) plus "\r\x1a", 22 bytes, so bumping the byte turns TextLength 22
  // into 23.
  dat[2 * 512 + corvale::msghdr::kTextLength] += 1;
  testsupport::WriteFile(Base() + ".DAT", dat);
  RunResult r = Tool(dir_, {"check", "--messages", "MSG001"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stdout_text.find("message 11 (record 2) - TextLength 23 but 22 text bytes stored"),
            std::string::npos)
      << r.stdout_text;
  // The damaged length does not stop the listing, which still exits 0 and shows the text.
  r = Tool(dir_, {"messages", "MSG001", "11", "11"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.stdout_text.find("see you.\n"), std::string::npos) << r.stdout_text;
}

TEST_F(IsamToolMessagesTest, MissingBaseAndBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // A missing base exits 2 and malformed arguments exit 3; 65536 is one past the largest 16-bit
  // value.
  const Case cases[] = {
      {{"check", "--messages", "NONE"}, 2},
      {{"messages", "NONE"}, 2},
      {{"messages"}, 3},
      {{"messages", "MSG001", "x"}, 3},
      {{"messages", "MSG001", "1", "65536"}, 3},
      {{"check", "--messages"}, 3},
  };
  for (const Case& c : cases) {
    RunResult r = Tool(dir_, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.size() << " " << r.stdout_text;
  }
}

}  // namespace
