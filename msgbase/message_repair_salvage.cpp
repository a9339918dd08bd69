/*
 * Turns the raw bytes of a message with a damaged section chain into a header and text, and
 * appends them to a file as interchange blocks. SalvageOf decodes the header from the value read
 * along the chain, falling back to the first section's bytes when the chain gave less than a
 * header; the text is cut to the header's TextLength and its closing ^Z is dropped. AppendSalvage
 * puts that ^Z back, renders all messages into memory first, then opens or creates the file, seeks
 * to its end, writes and commits, so earlier salvage stays in place.
 */
#include "msgbase/message_repair_salvage.h"

#include <algorithm>

#include "common/board.h"
#include "isam/maintenance.h"
#include "msgbase/interchange_io.h"
#include "msgbase/interchange_writer.h"
#include "msgbase/message_base_files.h"
#include "platform/env.h"

namespace corvale {

bool SalvagedMessage::Empty() const {
  return header.MsgNumber == 0 && header.FromName.empty() && header.ToName.empty() &&
         header.Subject.empty() && text.empty();
}

SalvagedMessage SalvageOf(std::span<const uint8_t> first_section, std::span<const uint8_t> read) {
  std::span<const uint8_t> value = read;
  if (value.size() < msghdr::kSize) {
    // The fallback takes no more of first_section than one section can hold of a message value.
    const int32_t capacity = isam::SectionCapacity(kMessageRecordLength, true);
    value =
        first_section.first(std::min<size_t>(first_section.size(), static_cast<size_t>(capacity)));
  }
  SalvagedMessage m;
  if (value.size() < msghdr::kSize) return m;  // not a record of a message base
  m.header = DecodeMessageHeader(value);
  const std::span<const uint8_t> text = value.subspan(msghdr::kSize);
  // A TextLength larger than what was read yields only the bytes actually read.
  m.text.assign(text.begin(), text.begin() + std::min<size_t>(text.size(), m.header.TextLength));
  if (!m.text.empty() && m.text.back() == kTextEnd) m.text.pop_back();
  return m;
}

int AppendSalvage(std::string_view file, const std::vector<SalvagedMessage>& messages) {
  MemoryByteSink sink;
  InterchangeWriter writer(sink);
  for (const SalvagedMessage& m : messages) {
    // The writer leaves out a text's last byte, the closing ^Z it expects.
    std::vector<uint8_t> text = m.text;
    text.push_back(kTextEnd);
    writer.WriteMessage(m.header, text);
  }
  writer.Flush();
  const std::string& bytes = sink.bytes();
  if (bytes.empty()) return platform::kDosOk;  // a write of nothing would cut the file

  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  // Creation is tried only when the file is missing, so any other open error is returned as it is.
  int result = env.Open(file, platform::Access::kReadWrite, &handle);
  if (result == platform::kDosFileNotFound) result = env.CreateNew(file, &handle);
  if (result != platform::kDosOk) return result;
  uint32_t size = 0;
  result = env.SeekEnd(handle, &size);
  if (result == platform::kDosOk) {
    result = WriteExact(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  if (result == platform::kDosOk) result = env.Commit(handle);
  const int closed = env.Close(handle);
  // The first failure among seek, write and commit is returned; the close result counts only when
  // all of them succeeded.
  return result != platform::kDosOk ? result : closed;
}

}  // namespace corvale
