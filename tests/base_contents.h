// What a message base holds, read back through the engine for the program
// tests: the status record and every message along the number index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "msgbase/message_base.h"
#include "msgbase/message_check.h"

namespace boardtest {

struct BaseContents {
  int error = 0;  // the engine's code when the base could not be read
  corvale::MessageStatusRecord status;
  std::vector<corvale::StoredMessage> messages;  // in number order
  std::vector<uint16_t> Numbers() const {
    std::vector<uint16_t> numbers;
    for (const auto& m : messages) numbers.push_back(m.header.MsgNumber);
    return numbers;
  }
  std::string TextOf(size_t i) const {
    auto text = messages[i].Text();
    return std::string(text.begin(), text.end());
  }
};

// Reads the base host_base (no extension) with a single-user engine of its own.
inline BaseContents ReadBase(const std::string& host_base) {
  BaseContents contents;
  IsamStartup(0, 3072);
  IsamAllocSectionBuffer(static_cast<uint16_t>(corvale::kMessageRecordLength));
  IsamFile* table = nullptr;
  IsamOpenTable(&table, host_base, false, false, false, false);
  if (!IsamStatus.IsamOK) {
    contents.error = IsamStatus.IsamError;
  } else {
    IsamReadRecord(table, static_cast<int32_t>(corvale::kStatusRecordNumber),
                   contents.status.bytes);
    int32_t record = 0;
    std::string key;
    while (true) {
      IsamNextKey(table, corvale::msgindex::kNumber, &record, &key);
      if (!IsamStatus.IsamOK) break;
      corvale::StoredMessage message;
      if (corvale::ReadStoredMessage(table, record, &message) != corvale::MessageRead::kOk) {
        contents.error = -1;
        break;
      }
      contents.messages.push_back(std::move(message));
    }
    IsamCloseTable(&table);
  }
  IsamFreeSectionBuffer();
  IsamShutdown();
  return contents;
}

// The consistency check's problems as one text ("" when clean).
inline std::string BaseProblems(const std::string& host_base) {
  const corvale::MessageCheckResult result = corvale::CheckMessageBase(host_base);
  if (!result.opened) return "cannot open: " + std::to_string(result.engine_error);
  std::string text;
  for (const auto& p : result.problems) text += std::to_string(p.number) + ": " + p.text + "\n";
  return text;
}

}  // namespace boardtest
