// A sample board in a temporary directory and the programs run against it.
//
// Layout under the temporary directory: x/ is drive X: (MXRDRIVE_X), y/ is
// drive Y:, the board lies in x/WC (X:\WC), and the programs run in work/,
// which lies on drive C: (the host root), so X: and Y: are not the current
// drive.  WCHOME is X:\WC unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/conference_records.h"
#include "tests/support/run_program.h"
#include "tools/boardgen/boardgen.h"

namespace boardtest {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

class BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeDir(XDir());
    testsupport::MakeDir(YDir());
    testsupport::MakeDir(BoardDir());
    testsupport::MakeDir(WorkDir());
  }

  std::string XDir() const { return dir_.File("x"); }
  std::string YDir() const { return dir_.File("y"); }
  std::string BoardDir() const { return XDir() + "/WC"; }
  std::string WorkDir() const { return dir_.File("work"); }
  std::string WorkFile(const std::string& name) const { return WorkDir() + "/" + name; }
  std::string BoardFile(const std::string& name) const { return BoardDir() + "/" + name; }

  void MakeBoard(const boardgen::BoardSpec& spec) {
    std::string error;
    ASSERT_TRUE(boardgen::WriteBoard(BoardDir(), spec, &error)) << error;
  }
  void MakeBase(const std::string& host_dir, uint16_t conference, uint16_t highest) {
    std::string error;
    ASSERT_TRUE(
        boardgen::WriteMessageBase(host_dir + "/MSG" + Digits(conference), highest, true, &error))
        << error;
  }
  static std::string Digits(uint16_t n) {
    std::string s = std::to_string(n);
    return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
  }

  // Runs program in WorkDir() with the drives mapped and WCHOME = X:\WC;
  // env entries are added (or replace those), unset names are removed.
  testsupport::RunResult RunProgram(
      const std::string& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env = {},
      const std::vector<std::string>& unset = {}) {
    testsupport::RunOptions options;
    options.working_dir = working_dir_.empty() ? WorkDir() : working_dir_;
    options.set_env = {{"MXRDRIVE_X", XDir()}, {"MXRDRIVE_Y", YDir()}, {"WCHOME", "X:\\WC"}};
    for (const auto& [name, value] : env) {
      bool replaced = false;
      for (auto& entry : options.set_env) {
        if (entry.first == name) {
          entry.second = value;
          replaced = true;
        }
      }
      if (!replaced) options.set_env.emplace_back(name, value);
    }
    for (const std::string& name : unset) {
      std::erase_if(options.set_env, [&](const auto& entry) { return entry.first == name; });
      options.unset_env.push_back(name);
    }
    return testsupport::Run(program, args, options);
  }

  std::vector<std::string> Lines(const std::string& host_file) const {
    return testsupport::SplitCrLfLines(testsupport::ReadFile(host_file));
  }
  std::string Log() const { return testsupport::ReadFile(WorkFile("MXR.LOG")); }

  // "\nError" + code in 6 + ":  " + text + "\n": a fatal error on the screen.
  static std::string ErrorScreen(int code, const std::string& text) {
    std::string number = std::to_string(code);
    return "\nError " + std::string(6 - number.size(), ' ') + number + ":  " + text + "\n";
  }

  testsupport::TempDir dir_;
  std::string working_dir_;  // empty: WorkDir()
};

}  // namespace boardtest
