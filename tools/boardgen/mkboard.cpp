// mkboard: writes a sample WildCat board into a directory, to try the suite on.
//
//   mkboard DIR [--version TEXT] [--network KIND] [--auto-node] [--no-bases] [--no-users]
//               [--force]
//
// DIR is created when missing; a DIR that already holds MAKEWILD.DAT is left
// alone unless --force is given.  Exit code 0 when every part of the board
// was written, 1 when one could not be, 255 for a usage error.
//
// The board has six conference records (one empty), message bases with a
// status record for four of them, three security levels, NODEINFO.DAT and the
// user database ALLUSERS with four users in the board's user directory;
// --auto-node also turns automatic node selection on and writes AUTONODE.DAT.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "tools/boardgen/boardgen.h"
#include "tools/usergen/usergen.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: mkboard DIR [--version TEXT] [--network KIND] [--auto-node] [--no-bases]\n"
    "                   [--no-users] [--force]\n"
    "       mkboard --help | --version\n"
    "  DIR              host directory of the board (DOS form D:\\WC with MXRDRIVE_D)\n"
    "  --version TEXT   version text of MAKEWILD.DAT (default 3.5; 3.0 for a 3.0 board)\n"
    "  --network KIND   network kind (default 0, a single-user board)\n"
    "  --auto-node      automatic node selection, with AUTONODE.DAT\n"
    "  --no-bases       no message bases\n"
    "  --no-users       no user database (ALLUSERS)\n"
    "  --force          write over a board that DIR already holds\n"
    "Environment:\n"
    "  MXRDRIVE_<X>     host directory of drive X: (C: is / unless set)\n"
    "Exit code: 0 board written, 1 a part of it could not be written (or DIR already\n"
    "holds a board), 255 usage error.\n";
constexpr std::string_view kVersion = "mkboard (Corvale) v2.5\n";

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

// Joins conference positions as "0, 3, 5".
std::string PositionList(const std::vector<uint32_t>& positions) {
  std::string text;
  for (uint32_t p : positions) text += (text.empty() ? "" : ", ") + std::to_string(p);
  return text;
}

// The host file of the user database: ALLUSERS in the board's user directory,
// the directory text of MAKEWILD.DAT taken below the board as the programs
// resolve it.
bool UserBaseHostName(const std::string& dir, const boardgen::BoardSpec& spec, std::string* name,
                      std::string* error) {
  std::string user_dir = spec.user_host_dir;
  if (user_dir.empty()) {
    std::optional<std::string> below = boardgen::HostDirOf(dir, spec.user_dir);
    if (!below) {
      *error = "user directory " + spec.user_dir + " needs its host directory given";
      return false;
    }
    user_dir = *below;
  }
  *name = user_dir + "/ALLUSERS";
  return true;
}

// True when dir holds MAKEWILD.DAT (in any letter case).
bool HoldsABoard(const std::string& dir) {
  uint16_t attributes = 0;
  return platform::CurrentEnv().GetAttributes(dir + "/MAKEWILD.DAT", &attributes) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version alone answer without touching any file.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs(kVersion.data(), stdout);
    return 0;
  }
  std::string dir;
  boardgen::BoardSpec spec = boardgen::SampleBoard();
  bool with_users = true;
  bool force = false;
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
    } else if (arg == "--no-users") {
      with_users = false;
    } else if (arg == "--force") {
      force = true;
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
  // A board that is in use would lose its users' pointers and its messages.
  if (!force && HoldsABoard(dir)) {
    std::fprintf(stderr,
                 "mkboard: %s already holds a board (MAKEWILD.DAT); --force writes over it\n",
                 dir.c_str());
    return 1;
  }

  std::string error;
  if (!boardgen::WriteBoard(dir, spec, &error)) {
    std::fprintf(stderr, "mkboard: %s\n", error.c_str());
    return 1;
  }
  const std::vector<usergen::SampleUser> users =
      with_users ? usergen::SampleUsers() : std::vector<usergen::SampleUser>{};
  std::string user_base;
  if (with_users) {
    if (!UserBaseHostName(dir, spec, &user_base, &error)) {
      std::fprintf(stderr, "mkboard: %s\n", error.c_str());
      return 1;
    }
    const int code = usergen::WriteUserBase(user_base, users);
    if (code != 0) {
      std::fprintf(stderr, "mkboard: cannot write the user database %s: engine code %d\n",
                   user_base.c_str(), code);
      return 1;
    }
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
  std::printf("Security levels (conference positions open to them):\n");
  for (const boardgen::SecurityLevel& level : spec.levels) {
    std::printf("  %-10s %s\n", level.name.c_str(), PositionList(level.conferences).c_str());
  }
  if (with_users) {
    std::printf("Users (in %s):\n", user_base.c_str());
    for (const usergen::SampleUser& user : users) {
      std::string line = "  " + user.name;
      line.resize(std::max<size_t>(line.size() + 1, 20), ' ');
      line += user.level;
      if (!user.access.empty() || !user.second_name.empty()) {
        line.resize(std::max<size_t>(line.size() + 1, 31), ' ');
      }
      if (!user.access.empty()) line += "own access to " + PositionList(user.access);
      if (!user.second_name.empty()) {
        line += std::string(user.access.empty() ? "" : ", ") + "also known as " + user.second_name;
      }
      std::printf("%s\n", line.c_str());
    }
  } else {
    std::printf("Users: none (--no-users)\n");
  }
  std::printf("Try:  WCHOME=%s mxrconf CONF.TXT\n", dir.c_str());
  return 0;
}
