// The host half of path mapping: the drive table from the environment, the
// current directory, and the case-insensitive walk of components on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

namespace platform {

// Drives from MXRDRIVE_<letter> (C: is "/" unless mapped otherwise).  Each
// mapping whose directory resolves differently through symbolic links also
// gets that spelling as an alias, so the host's current directory is found.
DriveTable DriveTableFromEnvironment();

// The host's current directory as a drive and components (drive 0 when no
// drive covers it); host_cwd receives it as the host reports it ("" when it
// cannot be read).
CurrentDirectory CurrentDirectoryOf(const DriveTable& drives, std::string* host_cwd);

// The spelling of an absolute host path to match against the drives.  The
// drives are known by their resolved directories too, so a name through a
// symbolic link is matched by where it leads when that lies on a more
// specific drive than its text; a ".." after a link always counts as the
// kernel counts it (the parent of the link's target).
std::string HostPathForDrives(const DriveTable& drives, std::string_view host_path);

// True when a ".." of the absolute host path follows a symbolic link, so that
// the kernel's parent differs from the one the text names.
bool ParentStepFollowsLink(std::string_view host_path);

// Walks components below the host directory root: each one is taken as
// written when it exists, otherwise as the first entry of its directory (in
// byte order) that equals it ignoring ASCII case.  A missing last component
// keeps the case it is written in.  host_path receives the host path and
// on_disk (when not null) the components as found.  Returns 0, or
// kDosPathNotFound when a directory component is missing or not a directory.
int LookupComponents(const std::string& root, const std::vector<std::string>& components,
                     std::string* host_path, std::vector<std::string>* on_disk);

// The DOS result for a failed host call.  not_found is the result for ENOENT
// (2 for a file, 3 for a directory).
int DosResultOfErrno(int error, int not_found);

}  // namespace platform
