// Interchange blocks as bytes, for tests: the header lines of a plain valid
// block, any of which a case may replace, then the text and the end line.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvale::testing {

struct BlockLines {
  // Lines 1 to 10, then what stands before the text (normally "TEXT:").
  std::array<std::string, 10> header = {"JOHN SMITH", "SUE",   "Hello",  "1", "0",
                                        "01/05/94",   "12:30", "PUBLIC", "N", "Y"};
  std::string before_text = "TEXT:\r\n";
  std::string text = "hello\r\n";  // input lines, each ending CR LF
  std::string end = "\xFF\r\n";
};

inline std::string BlockBytes(const BlockLines& block) {
  std::string bytes;
  for (const std::string& line : block.header) bytes += line + "\r\n";
  return bytes + block.before_text + block.text + block.end;
}

// A block with the given text lines (CR LF added to each).
inline std::string BlockWithText(std::string_view text, std::string_view subject = "Hello") {
  BlockLines block;
  block.header[2] = subject;
  block.text = text;
  return BlockBytes(block);
}

// count lines of line, each ending CR LF.
inline std::string Lines(int count, std::string_view line) {
  std::string text;
  for (int i = 0; i < count; ++i) (text += line) += "\r\n";
  return text;
}

}  // namespace corvale::testing
