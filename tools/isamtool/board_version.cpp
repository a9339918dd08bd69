/*
 * Finds the board's configuration file the way the programs find it and reads the board's version
 * from it. Failures are written to detail and never end the run. WCHOME is tried first, joined to
 * the configuration name with a separator that fits its style; without WCHOME, the search path is
 * used. One record is read and decoded. A version byte of '0' or '.' means 3.0, '5' to '9' means
 * 3.5, and any other byte leaves is_35 unset.
 */
#include "tools/isamtool/board_version.h"

#include <array>

#include "common/board.h"
#include "common/board_layout.h"
#include "common/frame.h"
#include "platform/env.h"

namespace isamtool {

BoardVersion FindBoardVersion() {
  using namespace corvale;
  platform::Env& env = platform::CurrentEnv();
  BoardVersion found;
  std::string wchome;
  env.GetEnv("WCHOME", &wchome);
  std::string name;
  if (!wchome.empty()) {
    // Named as LocateBoard names it: a host path with the host's separator.
    const bool host_style = wchome[0] == '/' || (wchome.find('/') != std::string::npos &&
                                                 wchome.find('\\') == std::string::npos);
    const char separator = host_style ? '/' : '\\';
    name = wchome;
    if (name.back() != '\\' && name.back() != '/') name.push_back(separator);
    name.append(kBoardConfigName);
  } else if (std::optional<std::string> on_path = FindAlongSearchPath(kBoardConfigName)) {
    name = *on_path;
  } else {
    found.detail = "no MAKEWILD.DAT in the current directory or on PATH, and WCHOME is not set";
    return found;
  }
  found.config = name;
  std::string full;
  // If FullPath fails, the name as built stays in config, so messages still say which file was
  // looked for.
  if (env.FullPath(name, &full) == platform::kDosOk) found.config = full;

  std::array<uint8_t, makewild::kRecordSize> record{};
  int handle = -1;
  int result = env.Open(found.config, platform::Access::kReadOnly, &handle);
  if (result == platform::kDosOk) {
    result = ReadExact(handle, record.data(), makewild::kRecordSize);
    // The handle is closed whatever ReadExact returned, and the read's result then goes through
    // the same check as the open's.
    env.Close(handle);
  }
  if (result != platform::kDosOk) {
    found.detail =
        DosResultMessage(result, found.config)
            .value_or(found.config + " cannot be read (result " + std::to_string(result) + ")");
    return found;
  }
  const BoardConfig config = DecodeBoardConfig(record.data());
  const uint8_t v = config.version_byte;
  if (v == '0' || v == '.') {
    found.is_35 = false;
  } else if (v >= '5' && v <= '9') {
    found.is_35 = true;
  } else {
    found.detail = "the board's version " + config.version_text + " (" + found.config +
                   ") is not one the suite knows";
  }
  return found;
}

}  // namespace isamtool
