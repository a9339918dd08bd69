/*
 * Implements the host side of path mapping. It builds the drive table from the MXRDRIVE_
 * variables, locates the host's current directory on a drive, walks DOS components to on-disk
 * names with case folding, and turns errno values into DOS result codes. ResolvedHostPath and
 * ParentStepFollowsLink decide whether a host path is matched by its text or by where its symbolic
 * links lead. Nothing is cached between calls, so every lookup sees the filesystem and environment
 * as they are then.
 */
#include "platform/host_lookup.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/env.h"

namespace platform {
namespace {

std::string HostCwd() {
  char buffer[PATH_MAX];
  // An unreadable current directory, such as one removed or longer than PATH_MAX, gives "", which
  // callers treat as unknown.
  if (getcwd(buffer, sizeof buffer) == nullptr) return "";
  return buffer;
}

std::string RealPathOf(const std::string& path) {
  // With a null buffer realpath returns malloc'd memory, hence the free. Any missing part of the
  // path gives "".
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out(real);
  free(real);
  return out;
}

std::string Join(const std::string& dir, const std::string& name) {
  // Avoids a doubled slash at the root: Join("/", "a") is "/a".
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// The first entry of dir (in byte order) equal to name ignoring case; empty
// when there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  // The DirCloser closes the stream on every return.
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) return "";
  std::string best;
  while (const dirent* entry = readdir(d.get())) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (!EqualsIgnoreCase(candidate, name)) continue;
    // readdir order is unspecified, so the smallest match is kept by comparison. For the name
    // "abc" with "abc", "Abc" and "ABC" on disk, this gives "ABC".
    if (best.empty() || candidate < best) best = std::string(candidate);
  }
  return best;
}

// host_path with its symbolic links resolved as far as it exists: the real
// path of its longest existing leading part, then the rest as written.
std::string ResolvedHostPath(std::string_view host_path) {
  std::vector<std::string> parts = SplitComponents(host_path);
  // Tries the longest prefix first. For /a/b/c with c missing, realpath of /a/b/c fails, /a/b
  // resolves, and c is appended as written. If no prefix resolves, the path comes back unchanged.
  for (size_t keep = parts.size(); keep > 0; --keep) {
    std::string prefix;
    for (size_t i = 0; i < keep; ++i) prefix += "/" + parts[i];
    std::string real = RealPathOf(prefix);
    if (real.empty()) continue;
    for (size_t i = keep; i < parts.size(); ++i) real = Join(real, parts[i]);
    return real;
  }
  return std::string(host_path);
}

}  // namespace

std::string HostPathForDrives(const DriveTable& drives, std::string_view host_path) {
  std::string resolved = ResolvedHostPath(host_path);
  // After a linked "..", the text names a different parent from the kernel's, so only the resolved
  // path is right.
  if (ParentStepFollowsLink(host_path)) return resolved;
  // Otherwise the resolved spelling is used only when it lies under a longer covering root. A link
  // beside X:'s directory with C: at "/" thus maps to X:.
  if (drives.CoveringRootLength(resolved) > drives.CoveringRootLength(host_path)) return resolved;
  return std::string(host_path);
}

bool ParentStepFollowsLink(std::string_view host_path) {
  std::vector<std::string> parts = SplitComponents(host_path);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] != "..") continue;
    std::string prefix;
    for (size_t j = 0; j < i; ++j) prefix += "/" + parts[j];
    // A ".." at the start has an empty prefix, which stands for "/".
    std::string real = RealPathOf(prefix.empty() ? "/" : prefix);
    std::vector<std::string> text(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i));
    NormalizeComponents(&text);
    std::string written;
    for (const auto& t : text) written += "/" + t;
    if (written.empty()) written = "/";
    // The prefix resolves to something other than its normalized text, so a link lies in it. A
    // prefix that does not exist gives "" and is not counted.
    if (!real.empty() && real != written) return true;
  }
  return false;
}

DriveTable DriveTableFromEnvironment() {
  DriveTable drives;
  std::string cwd;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // An empty value counts as unset. C: defaults to "/", and every other unset letter is skipped.
    std::string name = "MXRDRIVE_";
    name += letter;
    const char* value = getenv(name.c_str());
    std::string dir;
    if (value != nullptr && value[0] != '\0') {
      dir = value;
      if (dir[0] != '/') {
        // A relative mapping is taken from the current directory.
        if (cwd.empty()) cwd = HostCwd();
        if (cwd.empty()) continue;
        dir = Join(cwd, dir);
      }
    } else if (letter == 'C') {
      dir = "/";
    } else {
      continue;
    }
    drives.Map(letter, dir);
    // The resolved spelling of the root is added as an alias, so a host current directory reached
    // through a link is still located.
    std::string real = RealPathOf(drives.Root(letter));
    if (!real.empty()) drives.AddAlias(letter, real);
  }
  return drives;
}

CurrentDirectory CurrentDirectoryOf(const DriveTable& drives, std::string* host_cwd) {
  CurrentDirectory cwd;
  *host_cwd = HostCwd();
  // host_cwd is always written. The drive is 0 with no components when no drive covers it.
  if (!host_cwd->empty() && !drives.Locate(*host_cwd, &cwd.drive, &cwd.components)) {
    cwd.drive = 0;
    cwd.components.clear();
  }
  return cwd;
}

int LookupComponents(const std::string& root, const std::vector<std::string>& components,
                     std::string* host_path, std::vector<std::string>* on_disk) {
  // Most names are written as they are on disk: one stat settles them.
  std::string exact = root;
  for (const auto& c : components) exact = Join(exact, c);
  struct stat st;
  // stat follows links, so the fast path fails for a dangling link and falls through to the
  // component walk.
  if (stat(exact.c_str(), &st) == 0) {
    *host_path = exact;
    if (on_disk != nullptr) *on_disk = components;
    return kDosOk;
  }

  std::string path = root;
  std::vector<std::string> found;
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string name = components[i];
    std::string candidate = Join(path, name);
    bool exists = stat(candidate.c_str(), &st) == 0;
    if (!exists) {
      // ENOTDIR means an earlier component is not a directory.
      if (errno == ENOTDIR) return kDosPathNotFound;
      // Other failures, such as EACCES, keep their own DOS code; ENOENT was already ruled out
      // here.
      if (errno != ENOENT) return DosResultOfErrno(errno, kDosPathNotFound);
      std::string other = FindIgnoringCase(path, name);
      if (!other.empty()) {
        name = other;
        candidate = Join(path, name);
        exists = stat(candidate.c_str(), &st) == 0;
        // A dangling link found by name: a missing file, or a missing directory.
        if (!exists && !last) return kDosPathNotFound;
      } else if (!last) {
        return kDosPathNotFound;
      }
    }
    // An existing file where a directory is needed makes the rest of the path unreachable.
    if (exists && !last && !S_ISDIR(st.st_mode)) return kDosPathNotFound;
    found.push_back(name);
    path = candidate;
  }
  *host_path = path;
  if (on_disk != nullptr) *on_disk = std::move(found);
  return kDosOk;
}

int DosResultOfErrno(int error, int not_found) {
  // Lock calls failing with EAGAIN or ENOLCK map to a lock violation.
  switch (error) {
    case 0:
      return kDosOk;
    case ENOENT:
      return not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case EEXIST:
      return kDosFileExists;
    case EXDEV:
      return kDosNotSameDevice;
    case EAGAIN:
    case ENOLCK:
      return kDosLockViolation;
    case EIO:
      return kDosGeneralFailure;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDosNotReady;
    default:
      // EACCES, EPERM, EISDIR, EROFS, ETXTBSY, ENOSPC and anything else the
      // host refuses: DOS says access denied.
      return kDosAccessDenied;
  }
}

}  // namespace platform
