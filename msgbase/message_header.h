// The header every message of a conference's base starts with: 247 bytes in
// the first section of the message's record chain, followed by the text.
//
// The board writes these headers too, so reserved bytes and flag bits the
// suite does not interpret are carried unchanged when a header is read and
// written back (`raw` keeps them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvale {

namespace msghdr {
inline constexpr size_t kSize = 247;
inline constexpr size_t kReserved0 = 0;  // 4 bytes; not all zero: a bad message
inline constexpr size_t kMsgNumber = 4;  // u16
inline constexpr size_t kFromName = 6;   // counted string, capacity 36
inline constexpr size_t kToName = 54;    // counted string, capacity 36
inline constexpr size_t kNameCapacity = 36;
inline constexpr size_t kSubject = 102;  // counted string, capacity 72
inline constexpr size_t kSubjectCapacity = 72;
inline constexpr size_t kDateWritten = 175;      // u16 day number
inline constexpr size_t kTimeWritten = 177;      // u32 seconds after midnight
inline constexpr size_t kDateReceived = 181;     // u16
inline constexpr size_t kTimeReceived = 183;     // u32
inline constexpr size_t kMsgFlags = 187;         // u16
inline constexpr size_t kReferenceNumber = 189;  // u16
inline constexpr size_t kCarriedNumber = 191;    // u16
inline constexpr size_t kTextLength = 193;       // u16
inline constexpr size_t kOriginTag = 239;        // 4 characters
}  // namespace msghdr

// Texts of the base: lines end in a single CR; a complete text ends CR ^Z.
inline constexpr uint8_t kTextCR = 0x0D;
inline constexpr uint8_t kTextEnd = 0x1A;
// The importer keeps TextLength at or below this, the record at 247 + it.
inline constexpr size_t kMaxTextLength = 12001;
inline constexpr size_t kMaxMessageLength = msghdr::kSize + kMaxTextLength;

// MsgFlags bits.
inline constexpr uint16_t MsgPrivate = 0x0001;
inline constexpr uint16_t MsgToUser = 0x0002;
inline constexpr uint16_t MsgReceived = 0x0004;
inline constexpr uint16_t MsgKeep = 0x0080;
inline constexpr uint16_t MsgDeleted = 0x0200;

struct MessageHeader {
  uint16_t MsgNumber = 0;
  std::string FromName;
  std::string ToName;
  std::string Subject;
  uint16_t DateWritten = 0;
  uint32_t TimeWritten = 0;
  uint16_t DateReceived = 0;
  uint32_t TimeReceived = 0;
  uint16_t MsgFlags = 0;
  uint16_t ReferenceNumber = 0;
  uint16_t CarriedNumber = 0;
  uint16_t TextLength = 0;
  std::array<char, 4> OriginTag{};
  // The 247 bytes the header was decoded from (zero for a new message): the
  // reserved bytes are written back from here.
  std::array<uint8_t, msghdr::kSize> raw{};

  // True when the first four bytes are not all zero.
  bool ReservedStartSet() const;
};

// Decodes the first 247 bytes of bytes (which must hold at least that many).
// Counted-string counts above a field's capacity are cut to the capacity.
MessageHeader DecodeMessageHeader(std::span<const uint8_t> bytes);
// Writes header into the first 247 bytes of out: raw first, then every field.
void EncodeMessageHeader(const MessageHeader& header, std::span<uint8_t> out);

}  // namespace corvale
