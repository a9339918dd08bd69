/*
 * Renders a stored message as readable text: a header block of the set fields, a blank line, then
 * the text with its control bytes made visible. Flag words list known bits by name and any
 * leftover bits in hex.
 */
#include "msgbase/message_listing.h"

#include <cstdio>

#include "common/day_number.h"

namespace corvale {
namespace {

struct FlagName {
  uint16_t bit;
  const char* name;
};
// Names are emitted in this table's order, whatever order the bits have in the value.
constexpr FlagName kFlagNames[] = {
    {MsgPrivate, "PRIVATE"}, {MsgToUser, "TOUSER"},   {MsgReceived, "RECEIVED"},
    {MsgKeep, "KEEP"},       {MsgDeleted, "DELETED"},
};

// M/D/YYYY H:MM:SS; "-" for day 0.
std::string DateTimeText(uint16_t day, uint32_t seconds) {
  // Only when both parts are zero; day 0 with nonzero seconds is still formatted as a date.
  if (day == 0 && seconds == 0) return "-";
  DayDate date = DateOfDayNumber(day);
  char text[48];
  // Seconds are split into hours, minutes and seconds: 3725 gives 1:02:05.
  std::snprintf(text, sizeof text, "%d/%d/%d %u:%02u:%02u", date.month, date.day,
                date.years_since_1900 + 1900, seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace

// For example, 0x0006 gives "TOUSER RECEIVED", 0x0401 gives "PRIVATE 0x0400", and 0 gives "-".
std::string DescribeMsgFlags(uint16_t flags) {
  std::string text;
  uint16_t rest = flags;
  for (const FlagName& f : kFlagNames) {
    if ((flags & f.bit) == 0) continue;
    text += text.empty() ? "" : " ";
    text += f.name;
    // rest ends up holding only the bits no table entry names.
    rest = static_cast<uint16_t>(rest & ~f.bit);
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", rest);
    text += text.empty() ? "" : " ";
    text += hex;
  }
  return text.empty() ? "-" : text;
}

std::string FormatMessage(const StoredMessage& message) {
  const MessageHeader& h = message.header;
  std::string out;
  out +=
      "Message " + std::to_string(h.MsgNumber) + "  flags " + DescribeMsgFlags(h.MsgFlags) + "\n";
  out += "From:    " + h.FromName + "\n";
  out += "To:      " + h.ToName + "\n";
  out += "Subject: " + h.Subject + "\n";
  out += "Written: " + DateTimeText(h.DateWritten, h.TimeWritten) + "\n";
  // The Received line appears only if either received field is nonzero.
  if (h.DateReceived != 0 || h.TimeReceived != 0) {
    out += "Received: " + DateTimeText(h.DateReceived, h.TimeReceived) + "\n";
  }
  if (h.ReferenceNumber != 0) out += "Reference: " + std::to_string(h.ReferenceNumber) + "\n";
  // The origin line appears when any of the four characters is nonzero.
  if (h.OriginTag != std::array<char, 4>{}) {
    out += "Origin:  " + std::string(h.OriginTag.data(), h.OriginTag.size()) + "\n";
  }
  out += "\n";
  std::span<const uint8_t> text = message.Text();
  bool line_open = false;
  for (uint8_t c : text) {
    // CR ends a line, ^Z is dropped, and any other control byte is shown as a caret and a letter,
    // so 0x01 prints as ^A.
    if (c == kTextCR) {
      out += "\n";
      line_open = false;
    } else if (c == kTextEnd) {
      continue;
    } else if (c < 0x20) {
      out += '^';
      out += static_cast<char>(c + 0x40);
      line_open = true;
    } else {
      out += static_cast<char>(c);
      line_open = true;
    }
  }
  // Closes a last line that lacked its CR, so the output always ends with a newline and then one
  // blank line.
  if (line_open) out += "\n";
  out += "\n";
  return out;
}

}  // namespace corvale
