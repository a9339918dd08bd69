/*
 * Locates the source tree and executables on the host for tests that need them.
 */
#include "tests/support/host_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace testsupport {

std::string SourceDir() {
  const char* dir = std::getenv("CORVALE_SOURCE");
  // An empty CORVALE_SOURCE counts as unset.
  if (dir != nullptr && *dir != '\0') return dir;
  // This file lies in tests/support of the tree.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current directory. The first executable match wins.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace testsupport
