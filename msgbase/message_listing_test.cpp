/*
 * Checks that FormatMessage lists the header fields, names the set flags and shows leftover flag
 * bits in hex, and writes the text with each CR as a line end.
 */
#include "msgbase/message_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "common/day_number.h"
#include "msgbase/message_base.h"
#include "msgbase/testing/message_base_fixture.h"

namespace corvale {
namespace {

using testing::Header;

TEST(MessageListingTest, ReadableForm) {
  StoredMessage m;
  m.header = Header("John Doe", "ALL", "Hi", MsgPrivate | MsgKeep | 0x8000);
  m.header.MsgNumber = 12;
  m.header.DateWritten = DayNumber(1996, 3, 15);
  // The \x01 is expected as "^A" at the end of the second line, and the closing \x1a does not
  // appear at all.
  std::string text = "one\rtwo\x01\r\x1a";
  m.header.TextLength = static_cast<uint16_t>(text.size());
  m.bytes.assign(msghdr::kSize, 0);
  m.bytes.insert(m.bytes.end(), text.begin(), text.end());
  EXPECT_EQ(FormatMessage(m),
            "Message 12  flags PRIVATE KEEP 0x8000\n"
            "From:    John Doe\n"
            "To:      ALL\n"
            "Subject: Hi\n"
            "Written: 3/15/1996 1:01:01\n"
            "\n"
            "one\n"
            "two^A\n"
            "\n");
}

}  // namespace
}  // namespace corvale
