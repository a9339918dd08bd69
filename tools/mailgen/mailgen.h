// Interchange files of made-up but realistic mail, as a mail-network program
// would hand them to the importer: blocks of eleven header lines, the text
// and the end line (0xFF CR LF), lines ending in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mailgen {

struct MailBlock {
  std::string to = "ALL";
  std::string from = "SYSOP";
  std::string subject = "Hello";
  uint16_t number = 1;            // line 4: the number the message had where it came from
  uint16_t carried = 0;           // line 5
  std::string date = "01/15/94";  // MM/DD/YY
  std::string time = "12:30";     // HH:MM
  bool is_private = false;
  bool received = false;
  std::vector<std::string> lines;  // text lines, without line ends
};

// One block in interchange form.
std::string BlockText(const MailBlock& block);
// Blocks one after another.
std::string InterchangeText(const std::vector<MailBlock>& blocks);

struct MailMix {
  uint32_t count = 12;
  uint32_t seed = 1;
  uint32_t min_text = 200;  // bytes of text, before line ends
  uint32_t max_text = 3000;
  uint32_t max_columns = 70;
  std::vector<std::string> extra_names;  // added to the pool of about 24 names
};

// count messages: texts of min_text..max_text bytes in lines of at most
// max_columns, senders and addressees from a pool of names (about one in
// six to ALL), subjects of 20 to 60 characters, dates in the 1990s.  The same
// seed gives the same mail.
std::vector<MailBlock> RealisticMail(const MailMix& mix);

// Writes text to host_path through the platform layer.  Returns 0 or the DOS result.
int WriteFile(std::string_view path, std::string_view text);

}  // namespace mailgen
