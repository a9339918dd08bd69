// mkboard: writes a sample WildCat board into a directory, to try the suite on.
//
//   mkboard DIR [--version TEXT] [--network KIND] [--auto-node] [--no-bases]
//
// DIR is created when missing.  The board has six conference records (one
// empty), message bases with a status record for four of them, three
// security levels and NODEINFO.DAT; --auto-node also turns automatic node
// selection on and writes AUTONODE.DAT.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "tools/boardgen/boardgen.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: mkboard DIR [--version TEXT] [--network KIND] [--auto-node] [--no-bases]\n"
    "  --version TEXT   version text of MAKEWILD.DAT (default 3.5; 3.0 for a 3.0 board)\n"
    "  --network KIND   network kind (default 0, a single-user board)\n"
    "  --auto-node      automatic node selection, with AUTONODE.DAT\n"
    "  --no-bases       no message bases\n";

int Usage() {
  std::fputs(kUsage.data(), stderr);
  return 255;
}

// The host path of dir as the suite's programs will see it.
std::string AbsoluteHostPath(const std::string& dir) {
  std::string host;
  if (platform::CurrentEnv().HostPath(dir, &host) != 0 || host.empty()) return dir;
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  boardgen::BoardSpec spec = boardgen::SampleBoard();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--version") {
      const char* v = value();
      if (!v) return Usage();
      spec.version = v;
    } else if (arg == "--network") {
      const char* v = value();
      char* end = nullptr;
      long kind = v ? std::strtol(v, &end, 10) : -1;
      if (!v || *end != '\0' || kind < 0 || kind > 255) return Usage();
      spec.network_kind = static_cast<uint8_t>(kind);
    } else if (arg == "--auto-node") {
      spec.auto_node = true;
      spec.write_autonode = true;
    } else if (arg == "--no-bases") {
      for (boardgen::Conference& c : spec.conferences) c.highest.reset();
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      return Usage();
    }
  }
  if (dir.empty()) return Usage();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir = AbsoluteHostPath(dir);

  std::string error;
  if (!boardgen::WriteBoard(dir, spec, &error)) {
    std::fprintf(stderr, "mkboard: %s\n", error.c_str());
    return 1;
  }
  std::printf("Sample board (WildCat %s) written to %s\n", spec.version.c_str(), dir.c_str());
  std::printf("Conferences:\n");
  for (const boardgen::Conference& c : spec.conferences) {
    std::printf("  %3u  %-30s %-8s", c.position, c.name.c_str(), c.message_dir.c_str());
    if (c.highest) {
      std::printf(" base, highest message %u\n", *c.highest);
    } else {
      std::printf(" no base\n");
    }
  }
  std::printf("Try:  WCHOME=%s mxrconf CONF.TXT\n", dir.c_str());
  return 0;
}
