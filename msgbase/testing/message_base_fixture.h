// For unit tests of a conference's base: a base MSG007 on a scratch drive X:
// with the engine started over a FaultEnv, messages stored and keyed as the
// import does, and the check run over the base once it is closed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/engine_session.h"
#include "msgbase/message_base.h"
#include "msgbase/message_check.h"
#include "msgbase/message_schema.h"
#include "platform/fault_env.h"
#include "platform/testing/scratch_drive.h"

namespace corvale::testing {

inline MessageHeader Header(std::string from, std::string to, std::string subject,
                            uint16_t flags = 0) {
  MessageHeader h;
  h.FromName = std::move(from);
  h.ToName = std::move(to);
  h.Subject = std::move(subject);
  h.MsgFlags = flags;
  h.DateWritten = 35000;
  h.TimeWritten = 3600 + 60 + 1;
  return h;
}

// A complete text: lines, then CR ^Z.
inline std::vector<uint8_t> Text(std::string lines) {
  lines += "\r\x1a";
  return std::vector<uint8_t>(lines.begin(), lines.end());
}

inline std::string ProblemText(const MessageCheckResult& r) {
  std::string text;
  for (const MessageProblem& p : r.problems) {
    text += std::to_string(p.number) + ": " + p.text + "\n";
  }
  return text;
}

class MessageBaseFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.emplace(&env_).started()); }
  void TearDown() override {
    base_.Close();
    env_.ClearFaults();
    session_.reset();
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(drive_.Host(name)); }

  void CreateAndOpen() {
    EXPECT_TRUE(base_.Create(1).ok());
    EXPECT_TRUE(base_.Open().ok());
  }
  // Stores under the lock, keys at once.
  int32_t Store(MessageHeader h, const std::vector<uint8_t>& text) {
    int32_t record = base_.StoreMessage(&h, text).value();
    EXPECT_TRUE(base_.LockForUpdate().ok());
    KeyResults results = base_.AddKeys(record, MessageKeysOf(h, base_.board_is_35()));
    base_.Unlock();
    EXPECT_TRUE(results.AllDone());
    return record;
  }
  // Closes the base and checks it.
  MessageCheckResult CloseAndCheck() {
    base_.Close();
    return CheckMessageBase(drive_.Host("MSG007"));
  }

  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  platform::FaultEnv env_;
  std::optional<EngineSession> session_;
  MessageBase base_{"X:", 7, true};
};

}  // namespace corvale::testing
