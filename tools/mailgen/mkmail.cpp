// mkmail: writes an interchange file of made-up mail, to feed the importer.
//
//   mkmail FILE [COUNT] [--seed N] [--min BYTES] [--max BYTES] [--to NAME]...
//
// COUNT messages (default 12) with texts of --min..--max bytes (default
// 200..3000) in lines of at most 70 columns; --to adds a name to the pool of
// senders and addressees.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/mailgen/mailgen.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: mkmail FILE [COUNT] [--seed N] [--min BYTES] [--max BYTES] [--to NAME]...\n"
    "       mkmail --help | --version\n"
    "  writes COUNT (default 12) made-up messages as an interchange file\n";
constexpr std::string_view kVersion = "mkmail (Corvale) v2.5\n";

bool ParseCount(const char* text, uint32_t* value) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > 10000000) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs(kVersion.data(), stdout);
    return 0;
  }
  std::string file;
  mailgen::MailMix mix;
  bool count_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (arg == "--seed" && value) {
      ok = ParseCount(value, &mix.seed), ++i;
    } else if (arg == "--min" && value) {
      ok = ParseCount(value, &mix.min_text), ++i;
    } else if (arg == "--max" && value) {
      ok = ParseCount(value, &mix.max_text), ++i;
    } else if (arg == "--to" && value) {
      mix.extra_names.emplace_back(value), ++i;
    } else if (file.empty() && !arg.starts_with("--")) {
      file = arg;
    } else if (!count_seen && !arg.starts_with("--")) {
      ok = ParseCount(argv[i], &mix.count), count_seen = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(kUsage.data(), stderr);
      return 255;
    }
  }
  if (file.empty() || mix.min_text > mix.max_text) {
    std::fputs(kUsage.data(), stderr);
    return 255;
  }
  const int result =
      mailgen::WriteFile(file, mailgen::InterchangeText(mailgen::RealisticMail(mix)));
  if (result != 0) {
    std::fprintf(stderr, "mkmail: cannot write %s (DOS result %d)\n", file.c_str(), result);
    return result;
  }
  return 0;
}
