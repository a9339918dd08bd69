/*
 * Maps DOS-style paths onto host directories. DriveTable keeps, for each of 26 letters, a list of
 * normalised absolute host roots: the one Map sets comes first, then any added aliases.
 * ResolveDosPath turns a DOS path, or a host path under some root, into a drive letter and a
 * normalised list of components, using the current directory for relative names. FormatDosPath
 * writes such a location back as "X:\a\b", and DriveMappingTrouble gives the reason a path could
 * not be mapped.
 */
#include "platform/dos_path.h"

#include "platform/env.h"

namespace platform {
namespace {

// Only ASCII letters change; every other byte passes through.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Normalised absolute host path: "/" or "/a/b".
std::string NormalizeHostDir(std::string_view dir) {
  // Only '/' separates parts here, and empty parts from repeated slashes are dropped.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string_view::npos) j = dir.size();
    if (j > i) parts.emplace_back(dir.substr(i, j - i));
    i = j + 1;
  }
  // A ".." at the top is dropped, so "/a/../.." normalises to "/".
  NormalizeComponents(&parts);
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

}  // namespace

int DriveTable::Slot(char drive) {
  if (!IsLetter(drive)) return -1;
  // 'a' and 'A' both map to slot 0; anything that is not a letter gives -1.
  return Upper(drive) - 'A';
}

void DriveTable::Map(char drive, std::string_view host_dir) {
  int slot = Slot(drive);
  if (slot < 0) return;
  // Mapping clears the drive's old root and its aliases first, so an empty or relative host_dir
  // leaves the drive unmapped.
  roots_[slot].clear();
  if (host_dir.empty() || host_dir[0] != '/') return;
  roots_[slot].push_back(NormalizeHostDir(host_dir));
}

void DriveTable::AddAlias(char drive, std::string_view host_dir) {
  int slot = Slot(drive);
  // An alias needs a drive that is already mapped, and a root equal to one already listed after
  // normalising is not added again.
  if (slot < 0 || roots_[slot].empty()) return;
  if (host_dir.empty() || host_dir[0] != '/') return;
  std::string root = NormalizeHostDir(host_dir);
  for (const auto& r : roots_[slot]) {
    if (r == root) return;
  }
  roots_[slot].push_back(std::move(root));
}

bool DriveTable::IsMapped(char drive) const {
  int slot = Slot(drive);
  return slot >= 0 && !roots_[slot].empty();
}

const std::string& DriveTable::Root(char drive) const {
  // Returning a static empty string keeps the reference valid for a drive that is not mapped.
  static const std::string kNone;
  int slot = Slot(drive);
  if (slot < 0 || roots_[slot].empty()) return kNone;
  return roots_[slot][0];
}

std::string DriveTable::BestRoot(std::string_view host_path, int* slot, size_t* length) const {
  *slot = -1;
  *length = 0;
  // A relative or empty host path matches no root, and the result is an empty string.
  if (host_path.empty() || host_path[0] != '/') return "";
  std::vector<std::string> parts = SplitComponents(host_path);
  NormalizeComponents(&parts);
  std::string path;
  for (const auto& p : parts) {
    path += '/';
    path += p;
  }
  // A path that normalises to no parts, such as "/..", becomes "/".
  if (path.empty()) path.push_back('/');
  int best = -1;
  size_t best_len = 0;
  for (int s = 0; s < 26; ++s) {
    for (const auto& root : roots_[s]) {
      bool covers;
      if (root == "/") {
        covers = true;
      } else {
        // The match must end at a component boundary. Root "/data" covers "/data" and "/data/x"
        // but not "/database".
        covers = path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
                 (path.size() == root.size() || path[root.size()] == '/');
      }
      // Longest root wins; among equal roots the first letter.
      if (covers && (best < 0 || root.size() > best_len)) {
        // Only a strictly longer root replaces the best, so ties keep the earliest slot and,
        // within a slot, the earliest root.
        best = s;
        best_len = root.size();
      }
    }
  }
  *slot = best;
  *length = best < 0 ? 0 : best_len;
  // The caller gets the normalised path back, and Locate cuts the root from it.
  return path;
}

size_t DriveTable::CoveringRootLength(std::string_view host_path) const {
  int slot;
  size_t length;
  BestRoot(host_path, &slot, &length);
  return length;
}

bool DriveTable::Locate(std::string_view host_path, char* drive,
                        std::vector<std::string>* components) const {
  int best;
  size_t best_len;
  std::string path = BestRoot(host_path, &best, &best_len);
  if (best < 0) return false;
  *drive = static_cast<char>('A' + best);
  // A root of length 1 can only be "/", which is kept whole. Otherwise the root is cut off: root
  // "/srv/x" with path "/srv/x/a/b" leaves "/a/b", which gives components {a, b}.
  std::string_view rest = std::string_view(path).substr(best_len == 1 ? 0 : best_len);
  *components = SplitComponents(rest);
  return true;
}

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The pass at i == size emits the last part when the path has no separator at its end.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

void NormalizeComponents(std::vector<std::string>* components) {
  std::vector<std::string> out;
  out.reserve(components->size());
  for (auto& c : *components) {
    if (c == ".") continue;
    if (c == "..") {
      // A ".." with nothing before it is dropped, so no path rises above its root.
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
  }
  *components = std::move(out);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

int ResolveDosPath(std::string_view path, const DriveTable& drives, const CurrentDirectory& cwd,
                   DosLocation* out) {
  out->drive = 0;
  out->components.clear();
  // An empty path resolves to nothing.
  if (path.empty()) return kDosPathNotFound;

  // A host-form absolute name.
  if (path[0] == '/') {
    char drive = 0;
    std::vector<std::string> parts;
    if (!drives.Locate(path, &drive, &parts)) return kDosPathNotFound;
    out->drive = drive;
    out->components = std::move(parts);
    return kDosOk;
  }

  char drive = cwd.drive;
  bool explicit_drive = false;
  // Only a letter followed by a colon counts as a drive prefix; the prefix is removed before the
  // rest is split.
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) {
    drive = Upper(path[0]);
    explicit_drive = true;
    path.remove_prefix(2);
  }
  // A relative name while no current drive is set fails here, as does any drive that is not
  // mapped.
  if (drive == 0 || !drives.IsMapped(drive)) return kDosPathNotFound;

  bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
  std::vector<std::string> parts;
  // Only a relative path on the current drive starts from the current directory. "D:x" with the
  // current directory on C: starts at the root of D:.
  if (!rooted && (!explicit_drive || drive == cwd.drive)) parts = cwd.components;
  for (auto& c : SplitComponents(path)) parts.push_back(std::move(c));
  // Normalising after the join lets ".." climb out of the current directory, but never above the
  // drive root.
  NormalizeComponents(&parts);
  out->drive = drive;
  out->components = std::move(parts);
  return kDosOk;
}

std::string DriveMappingTrouble(std::string_view path, const DriveTable& drives,
                                const CurrentDirectory& cwd) {
  if (path.empty()) return "";
  if (path[0] == '/') {
    // For a host-form path, the only trouble reported is that no root covers it.
    if (drives.CoveringRootLength(path) == 0) return "it lies outside the mapped drives";
    return "";
  }
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) {
    const char drive = Upper(path[0]);
    if (drives.IsMapped(drive)) return "";
    return std::string("drive ") + drive + ": is not mapped (set MXRDRIVE_" + drive + ")";
  }
  // An empty result means none of these checks found a mapping problem.
  if (cwd.drive == 0) return "the current directory lies outside the mapped drives";
  return "";
}

std::string FormatDosPath(const DosLocation& location) {
  std::string out;
  out += location.drive;
  out += ':';
  // A location with no components is the drive root, "X:\".
  if (location.components.empty()) return out + "\\";
  for (const auto& c : location.components) {
    out += '\\';
    out += c;
  }
  return out;
}

}  // namespace platform
