// DOS path parsing and drive mapping, without touching the file system.
//
// A DOS path names a place on a drive: a drive letter and the components below
// the drive's root.  The host side only supplies the drive table (which host
// directory each letter stands for) and the current directory; the lookup of
// the components on disk (with case folding) is HostEnv's business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Host directories of the drives.  A root is an absolute host path without a
// trailing slash, except the host root itself, which is "/".  A drive may have
// more than one root (the mapping as written and the same directory with its
// symbolic links resolved); the first is the one used to build host paths.
class DriveTable {
 public:
  // Maps drive (a letter of either case) to host_dir, an absolute host path;
  // it is normalised (repeated slashes, "." and ".." removed).  Relative or
  // empty host_dir leaves the drive unmapped.
  void Map(char drive, std::string_view host_dir);
  // Adds another host spelling of an already mapped drive (used only to
  // recognise host paths, never to build them).
  void AddAlias(char drive, std::string_view host_dir);
  bool IsMapped(char drive) const;
  // The host directory of drive; empty when unmapped.
  const std::string& Root(char drive) const;

  // The drive whose root is the longest prefix (at a component boundary) of
  // the absolute host path, and the components that follow it, normalised.
  // "\" separates components as "/" does.  False when no drive covers the path.
  bool Locate(std::string_view host_path, char* drive, std::vector<std::string>* components) const;
  // The length of the root that Locate would pick; 0 when no drive covers the path.
  size_t CoveringRootLength(std::string_view host_path) const;

 private:
  static int Slot(char drive);
  // Normalised host path (see Locate) and the slot and length of its root; slot -1 for none.
  std::string BestRoot(std::string_view host_path, int* slot, size_t* length) const;
  std::vector<std::string> roots_[26];
};

// A path resolved to a drive and the components below its root, "." and ".."
// already applied (".." at the root stays at the root).
struct DosLocation {
  char drive = 0;  // upper-case letter
  std::vector<std::string> components;
};

// Where the process stands: the current drive and its components.  drive is 0
// when the host's current directory lies on no drive.
struct CurrentDirectory {
  char drive = 0;
  std::vector<std::string> components;
};

// Resolves a DOS path (or a host-form name: one that begins with "/" is an
// absolute host path; "/" elsewhere counts as "\").  Returns 0, or
// kDosPathNotFound (3) for an unmapped drive, a host path outside every drive,
// a relative path when the current directory is on no drive, or an empty name.
// The drive's current directory is the process's when it is the current
// drive, else its root (DOS keeps one per drive; the host has only one).
int ResolveDosPath(std::string_view path, const DriveTable& drives, const CurrentDirectory& cwd,
                   DosLocation* out);

// Why path gives kDosPathNotFound when the drive mapping is the cause: an
// unmapped drive (naming its MXRDRIVE_ variable), a host path outside every
// drive, or a name taken from a current directory that lies on no drive.
// Empty when the mapping is not the cause.
std::string DriveMappingTrouble(std::string_view path, const DriveTable& drives,
                                const CurrentDirectory& cwd);

// "X:\A\B" for a location ("X:\" for the root).
std::string FormatDosPath(const DosLocation& location);

// Splits a path on "\" and "/", dropping empty components.
std::vector<std::string> SplitComponents(std::string_view path);

// Applies "." and ".." to components in place; ".." at the top is dropped.
void NormalizeComponents(std::vector<std::string>* components);

// ASCII-only case-insensitive equality, as DOS compares names.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform
