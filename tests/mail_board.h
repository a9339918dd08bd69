// A board for the export and marking tests: conferences 0 and 1 with empty
// message bases, 2 without a base, the sample users, and the programs run
// in the board's directory, each bounded in time.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/day_number.h"
#include "msgbase/message_header.h"
#include "tests/base_contents.h"
#include "tests/conference_records.h"
#include "tests/support/run_program.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace boardtest {

// Seconds any one program run may take before it is stopped (exit code 124).
inline constexpr int kRunLimitSeconds = 120;

// A message as the board stores it: text lines end in CR, the text in ^Z.
inline boardgen::SampleMessage Message(std::string to, std::string text = "Hello.\r\x1A",
                                       uint16_t flags = 0) {
  boardgen::SampleMessage m;
  m.header.ToName = std::move(to);
  m.header.FromName = "BOB WALLACE";
  m.header.Subject = "Greetings";
  m.header.DateWritten = corvale::DayNumber(1994, 1, 15);
  m.header.TimeWritten = 12 * 3600 + 30 * 60;
  m.header.MsgFlags = flags;
  m.text = std::move(text);
  return m;
}

class MailBoardTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeBoard(); }

  void MakeBoard(uint8_t network_kind = 0) {
    boardgen::BoardSpec spec;
    spec.network_kind = network_kind;
    for (uint32_t position : {0u, 1u, 2u}) {
      spec.conferences.push_back(Conf(position, "Conference " + std::to_string(position), "MSGS\\",
                                      position < 2 ? std::optional<uint16_t>(0) : std::nullopt));
    }
    spec.levels = {{"NORMAL", {0, 1, 2}}};
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(dir_.path(), spec, &error)) << error;
    ASSERT_EQ(usergen::WriteUserBase(dir_.File("USERS/ALLUSERS"), usergen::SampleUsers()), 0);
  }

  std::string Base(int conference) const {
    return dir_.File("MSGS/MSG00" + std::to_string(conference));
  }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Stores messages after the base's highest number (setting their numbers).
  void Add(int conference, std::vector<boardgen::SampleMessage> messages) {
    std::string error;
    ASSERT_TRUE(boardgen::AddMessages(Base(conference), true, &messages, &error)) << error;
  }
  // A new base holding just messages, numbered from 1.
  void Fill(int conference, const std::vector<boardgen::SampleMessage>& messages) {
    for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((Base(conference) + ext).c_str());
    std::string error;
    ASSERT_TRUE(boardgen::WriteMessageBase(Base(conference), 0, true, &error)) << error;
    Add(conference, messages);
  }

  testsupport::RunOptions Options(
      const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    testsupport::RunOptions options;
    options.working_dir = dir_.path();
    options.set_env = {{"WCHOME", dir_.path()}, {"MXRLOG", "1"}, {"WCNODEID", "1"}};
    for (const auto& [name, value] : env) {
      std::erase_if(options.set_env, [&](const auto& e) { return e.first == name; });
      options.set_env.emplace_back(name, value);
    }
    return options;
  }

  testsupport::RunResult Run(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> bounded = {std::to_string(kRunLimitSeconds),
                                        testsupport::ProgramPath(program)};
    bounded.insert(bounded.end(), args.begin(), args.end());
    return testsupport::Run("/usr/bin/timeout", bounded, Options(env));
  }

  std::string Log() const { return testsupport::ReadFile(dir_.File("MXR.LOG")); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  void ExpectClean(int conference) const {
    EXPECT_EQ(BaseProblems(Base(conference)), "") << "conference " << conference;
  }

  testsupport::TempDir dir_;
};

}  // namespace boardtest
