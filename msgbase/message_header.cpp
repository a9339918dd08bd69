/*
 * Converts a message header between its 247 bytes at fixed offsets and MessageHeader's fields.
 * Decoding keeps a copy of all 247 bytes in raw. Encoding writes raw first and then lays every
 * field over it, so bytes no field covers survive a read followed by a write.
 */
#include "msgbase/message_header.h"

#include <algorithm>

#include "common/board_layout.h"

namespace corvale {

bool MessageHeader::ReservedStartSet() const {
  // Looks at bytes 0 to 3 only, the reserved start of the header.
  return std::any_of(raw.begin() + msghdr::kReserved0, raw.begin() + msghdr::kReserved0 + 4,
                     [](uint8_t b) { return b != 0; });
}

MessageHeader DecodeMessageHeader(std::span<const uint8_t> bytes) {
  MessageHeader h;
  // Reads exactly kSize bytes, so the caller must supply at least that many; the fields below are
  // decoded from this copy.
  std::copy_n(bytes.begin(), msghdr::kSize, h.raw.begin());
  const uint8_t* p = h.raw.data();
  h.MsgNumber = GetU16(p + msghdr::kMsgNumber);
  h.FromName = LoadCountedString(p + msghdr::kFromName, msghdr::kNameCapacity);
  h.ToName = LoadCountedString(p + msghdr::kToName, msghdr::kNameCapacity);
  h.Subject = LoadCountedString(p + msghdr::kSubject, msghdr::kSubjectCapacity);
  h.DateWritten = GetU16(p + msghdr::kDateWritten);
  h.TimeWritten = GetU32(p + msghdr::kTimeWritten);
  h.DateReceived = GetU16(p + msghdr::kDateReceived);
  h.TimeReceived = GetU32(p + msghdr::kTimeReceived);
  h.MsgFlags = GetU16(p + msghdr::kMsgFlags);
  h.ReferenceNumber = GetU16(p + msghdr::kReferenceNumber);
  h.CarriedNumber = GetU16(p + msghdr::kCarriedNumber);
  h.TextLength = GetU16(p + msghdr::kTextLength);
  // The origin tag is four raw characters with no count, copied as they are.
  std::copy_n(p + msghdr::kOriginTag, 4, reinterpret_cast<uint8_t*>(h.OriginTag.data()));
  return h;
}

void EncodeMessageHeader(const MessageHeader& h, std::span<uint8_t> out) {
  uint8_t* p = out.data();
  // Writing raw first keeps the reserved bytes; a header built from scratch has them all zero.
  std::copy(h.raw.begin(), h.raw.end(), p);
  PutU16(p + msghdr::kMsgNumber, h.MsgNumber);
  StoreCountedString(p + msghdr::kFromName, msghdr::kNameCapacity, h.FromName);
  StoreCountedString(p + msghdr::kToName, msghdr::kNameCapacity, h.ToName);
  StoreCountedString(p + msghdr::kSubject, msghdr::kSubjectCapacity, h.Subject);
  PutU16(p + msghdr::kDateWritten, h.DateWritten);
  PutU32(p + msghdr::kTimeWritten, h.TimeWritten);
  PutU16(p + msghdr::kDateReceived, h.DateReceived);
  PutU32(p + msghdr::kTimeReceived, h.TimeReceived);
  PutU16(p + msghdr::kMsgFlags, h.MsgFlags);
  PutU16(p + msghdr::kReferenceNumber, h.ReferenceNumber);
  PutU16(p + msghdr::kCarriedNumber, h.CarriedNumber);
  // TextLength is written as given; nothing here compares it with the text actually stored.
  PutU16(p + msghdr::kTextLength, h.TextLength);
  std::copy_n(reinterpret_cast<const uint8_t*>(h.OriginTag.data()), 4, p + msghdr::kOriginTag);
}

}  // namespace corvale
