/*
 * Finds the board's configuration file, either under WCHOME or in the current directory and then
 * along the saved search path. It reads that file's single record and keeps the decoded facts in a
 * file-level BoardFacts, which Board() exposes for the rest of the run. LocateBoard must run
 * before ResolveBoardDir, because directory texts are resolved against the home directory it
 * stores. The node counter update opens NODEINFO.DAT with retries, locks record 0, rewrites its
 * counters through ApplyNodeCounters and unlocks; its caller sees a failure only as a soft status.
 */
#include "common/board.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/frame.h"
#include "common/text_file.h"
#include "common/text_utils.h"
#include "platform/env.h"

namespace corvale {

namespace {

// Shared by every function here; located stays false until LocateBoard finishes or a test replaces
// the whole value.
BoardFacts g_board;

bool EndsWithSeparator(std::string_view text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

// A host path ("/...") is shown with the host's "/" throughout, however it
// was joined ("\" and "/" both separate its components).
std::string InOneStyle(std::string name) {
  if (!name.empty() && name[0] == '/') std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// A name the drive mapping cannot place is a configuration error: say so
// instead of reporting a missing file or base.
Status CheckDriveMapping(int result, std::string_view name) {
  // Only success or "path not found" can come from an unmapped drive; any other result is left for
  // the caller's own status check. ResolveBoardDir passes 0, so every resolved directory is
  // checked.
  if (result != platform::kDosPathNotFound && result != 0) return {};
  const std::string trouble = platform::CurrentEnv().DriveTrouble(name);
  if (trouble.empty()) return {};
  return Failure::Fatal("Path not found for " + std::string(name) + ": " + trouble + ".",
                        platform::kDosPathNotFound);
}

}  // namespace

const BoardFacts& Board() { return g_board; }

void SetBoardForTesting(const BoardFacts& facts) { g_board = facts; }

// ---- paths ----------------------------------------------------------------------

bool ResolveDirAgainst(std::string_view dir, std::string_view home, std::string* resolved) {
  std::string result;
  if (dir.empty()) {
    result = home;
  } else {
    size_t colon = dir.find(':');
    // The only place for a colon is right after a drive letter.
    if (colon != std::string_view::npos && colon != 1) return false;
    char home_drive = home.empty() ? '\0' : home[0];
    // With home "C:\WC": "C:" gives "C:\WC", "D:" stays "D:", "C:\MSG" stays as is, "C:MSG" gives
    // "C:\WC\MSG", and "D:MSG" stays "D:MSG".
    if (colon == 1) {
      if (dir.size() == 2) {
        result = dir[0] == home_drive ? std::string(home) : std::string(dir);
      } else if (dir[2] == '\\') {
        result = dir;
      } else if (dir[0] == home_drive) {
        result = std::string(home) + "\\" + std::string(dir.substr(2));
      } else {
        result = dir;
      }
    } else if (dir[0] == '\\') {
      // A rooted directory takes the home's drive: "\MSG" with home "C:\WC" gives "C:\MSG".
      result = std::string(home.substr(0, 2)) + std::string(dir);
    } else {
      // A relative directory lies under home: "MSG" gives "C:\WC\MSG".
      result = std::string(home) + "\\" + std::string(dir);
    }
  }
  *resolved = std::move(result);
  return true;
}

Result<std::string> ResolveBoardDir(std::string_view dir) {
  std::string resolved;
  if (!ResolveDirAgainst(dir, g_board.home_dir, &resolved)) {
    return Failure::Fatal("Invalid path  -  " + std::string(dir), 255);
  }
  CORVALE_RETURN_IF_FAILED(CheckDriveMapping(0, resolved));
  return resolved;
}

std::string JoinBoardPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // "C:\WC" + "NODEINFO.DAT" gives "C:\WC\NODEINFO.DAT" and "C:" + "X" gives "C:X"; an empty dir
  // yields the name alone.
  if (!path.empty() && path.back() != '\\' && path.back() != ':') path.push_back('\\');
  path.append(name);
  return path;
}

std::vector<std::string> SearchPathDirectories(std::string_view path) {
  // Any ";" or "\" marks a DOS list; otherwise ":" separates entries, as in a host PATH.
  bool dos_list =
      path.find(';') != std::string_view::npos || path.find('\\') != std::string_view::npos;
  char separator = dos_list ? ';' : ':';
  std::vector<std::string> dirs;
  size_t start = 0;
  // Using "<=" takes the entry after the last separator: "A;B" yields "A\" and "B\". A trailing
  // separator makes start equal size, which adds nothing because the entry is empty.
  while (start <= path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string_view::npos) end = path.size();
    std::string entry(path.substr(start, end - start));
    if (!entry.empty()) {
      // A host entry such as "/usr/bin" also gets "\"; FindAlongSearchPath turns it into "/"
      // through InOneStyle.
      if (entry.back() != ':' && !EndsWithSeparator(entry)) entry.push_back('\\');
      dirs.push_back(std::move(entry));
    }
    start = end + 1;
  }
  return dirs;
}

std::optional<std::string> FindAlongSearchPath(std::string_view name) {
  // The name as given is tried first, relative to the current directory.
  if (FileExists(name)) return std::string(name);
  for (const std::string& dir : SearchPathDirectories(SavedSearchPath())) {
    std::string candidate = InOneStyle(dir + std::string(name));
    if (FileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

// ---- record files ------------------------------------------------------------------

int ReadExact(int handle, void* buffer, uint32_t count) {
  uint32_t done = 0;
  int result = platform::CurrentEnv().Read(handle, buffer, count, &done);
  if (result != 0) return TextReadResult(result);
  // A short transfer without a host error is reported as reading past the end.
  return done < count ? kDosReadPastEnd : 0;
}

int WriteExact(int handle, const void* buffer, uint32_t count) {
  uint32_t done = 0;
  int result = platform::CurrentEnv().Write(handle, buffer, count, &done);
  if (result != 0) return TextWriteResult(result);
  return done < count ? kDosWriteFailed : 0;
}

// ---- LocateBoard ---------------------------------------------------------------------

Status LocateBoard() {
  platform::Env& env = platform::CurrentEnv();
  std::string wchome;
  env.GetEnv("WCHOME", &wchome);

  std::string config_name;
  if (!wchome.empty()) {
    config_name = wchome;
    // Reports name the file in the style WCHOME is written in: a host path
    // with the host's "/", a DOS path with "\".
    const bool host_style = wchome[0] == '/' || (wchome.find('/') != std::string::npos &&
                                                 wchome.find('\\') == std::string::npos);
    // WCHOME "/srv/wc" gives "/srv/wc/MAKEWILD.DAT"; "C:\WC" gives "C:\WC\MAKEWILD.DAT".
    if (!EndsWithSeparator(config_name)) config_name.push_back(host_style ? '/' : '\\');
    config_name = InOneStyle(config_name + std::string(kBoardConfigName));
  } else {
    std::optional<std::string> found = FindAlongSearchPath(kBoardConfigName);
    if (!found) return Failure::Fatal("MAKEWILD.DAT file not found.", 2);
    config_name = *found;
  }

  std::string full_path;
  const int full_path_result = env.FullPath(config_name, &full_path);
  // The drive check comes before the generic status so that an unmapped drive is reported by its
  // cause, not as a missing file.
  CORVALE_RETURN_IF_FAILED(CheckDriveMapping(full_path_result, config_name));
  CORVALE_RETURN_IF_FAILED(DosStatus(full_path_result, config_name));

  std::string home = DirectoryOf(full_path);
  // "C:\WC\" becomes "C:\WC", and the root "C:\" becomes "C:", which JoinBoardPath joins without a
  // backslash.
  if (!home.empty() && home.back() == '\\') home.pop_back();

  std::array<uint8_t, makewild::kRecordSize> record{};
  int handle = -1;
  CORVALE_RETURN_IF_FAILED(
      DosStatus(env.Open(full_path, platform::Access::kReadOnly, &handle), full_path));
  int read_result = ReadExact(handle, record.data(), makewild::kRecordSize);
  if (read_result != 0) {
    // The handle is closed before the read failure is returned; the close result is not checked on
    // this path.
    env.Close(handle);
    CORVALE_RETURN_IF_FAILED(DosStatus(read_result, full_path));
  }
  CORVALE_RETURN_IF_FAILED(DosStatus(env.Close(handle), full_path));

  BoardConfig config = DecodeBoardConfig(record.data());
  BoardFacts facts;
  facts.config_path = full_path;
  facts.home_dir = home;
  facts.auto_node = (config.flags & makewild::kAutoNodeFlag) != 0;
  uint8_t v = config.version_byte;
  // Only the third character of the version text decides: "0" or "." selects the older layouts,
  // "5" to "9" the 3.5 layouts, and anything else is fatal.
  if (v == '0' || v == '.') {
    facts.is_35 = false;
  } else if (v >= '5' && v <= '9') {
    facts.is_35 = true;
  } else {
    return Failure::Fatal(
        "WildCat version " + config.version_text + " is not supported at this time.", 255);
  }
  facts.network_kind = config.network_kind;
  g_board = facts;  // ResolveBoardDir needs the home directory from here on
  const Result<std::string> user_dir = ResolveBoardDir(config.user_dir);
  CORVALE_RETURN_IF_FAILED(user_dir);
  g_board.user_dir = user_dir.value();
  const Result<std::string> node_info_dir = ResolveBoardDir(config.node_info_dir);
  CORVALE_RETURN_IF_FAILED(node_info_dir);
  g_board.node_info_file = JoinBoardPath(node_info_dir.value(), kNodeInfoName);
  // This is set only after both directories resolve. An earlier failure leaves g_board holding the
  // home facts with located still false.
  g_board.located = true;
  return {};
}

// ---- node counters -------------------------------------------------------------------

void ApplyNodeCounters(uint8_t* record, uint16_t imported, uint16_t deleted) {
  // The stored u32 is read as a signed count and widened, so adding and subtracting up to 65535
  // cannot overflow before the clamp. For example, 2147483640 + 100 gives 2147483647.
  int64_t messages = static_cast<int32_t>(GetU32(record + nodeinfo::kMessageCounter));
  messages += imported;
  messages -= deleted;
  messages = std::clamp<int64_t>(messages, std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max());
  PutU32(record + nodeinfo::kMessageCounter, static_cast<uint32_t>(messages));

  // Saturates instead of wrapping: 65500 + 100 stores 65535.
  uint32_t added = GetU16(record + nodeinfo::kAddedCounter);
  added = std::min<uint32_t>(added + imported, 0xFFFF);
  PutU16(record + nodeinfo::kAddedCounter, static_cast<uint16_t>(added));
}

int AddToNodeCounters(std::string_view file, uint16_t imported, uint16_t deleted) {
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  int result = 0;
  // After the last failed attempt, result holds that attempt's error and is returned below.
  for (int attempt = 1; attempt <= kNodeInfoAttempts; ++attempt) {
    result = env.Open(file, platform::Access::kReadWrite, &handle);
    if (result == 0) break;
    // Another node holds the file: give it time.  Other failures are retried at once.
    if (result == platform::kDosAccessDenied && attempt < kNodeInfoAttempts) {
      env.SleepMs(kNodeInfoWaitMs + env.Random(kNodeInfoWaitRandomMs));
    }
  }
  if (result != 0) return result;

  // Two imports ending at the same moment must not lose each other's counts:
  // the read, change and write of record 0 happen under its region lock.
  for (int attempt = 1; attempt <= kNodeInfoAttempts; ++attempt) {
    result = env.LockRegion(handle, 0, nodeinfo::kRecordSize);
    // Only a lock violation is retried; success or any other error ends the loop at once.
    if (result != platform::kDosLockViolation) break;
    if (attempt < kNodeInfoAttempts)
      env.SleepMs(kNodeInfoWaitMs + env.Random(kNodeInfoWaitRandomMs));
  }
  if (result != 0) {
    env.Close(handle);
    return result;
  }
  std::array<uint8_t, nodeinfo::kRecordSize> record{};
  // Each step runs only if every earlier one succeeded, and the second seek makes the write
  // replace the bytes just read.
  result = env.Seek(handle, 0);
  if (result == 0) result = ReadExact(handle, record.data(), nodeinfo::kRecordSize);
  if (result == 0) {
    ApplyNodeCounters(record.data(), imported, deleted);
    result = env.Seek(handle, 0);
  }
  if (result == 0) result = WriteExact(handle, record.data(), nodeinfo::kRecordSize);
  // Once the lock is held, unlocking is always tried, even after a failed read or write. Its
  // result counts only when nothing earlier failed.
  const int unlocked = env.UnlockRegion(handle, 0, nodeinfo::kRecordSize);
  if (result == 0) result = unlocked;
  if (result != 0) {
    env.Close(handle);
    return result;
  }
  return env.Close(handle);
}

Status UpdateNodeCounters(uint16_t imported, uint16_t deleted) {
  // With nothing to add, the file is never opened, so a board whose counters cannot be reached
  // reports nothing.
  if (imported == 0 && deleted == 0) return {};
  int result = AddToNodeCounters(g_board.node_info_file, imported, deleted);
  if (result == 0) return {};
  return Failure::Soft(0, {},
                       {"Error " + std::to_string(result) +
                        ": Unable to update the message counter in NODEINFO.DAT"});
}

}  // namespace corvale
