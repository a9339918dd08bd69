/*
 * Makes one temporary directory per process on the first ScratchDir call and removes it, with its
 * contents, when the process exits through the destructor of a function-local static. ScratchPath
 * joins a name to that directory, and the write, read and remove helpers all go through it. A
 * failure to make the directory or to write a file aborts through Broken; reads and removes report
 * nothing.
 */
#include "fuzz/scratch.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_input.h"

namespace corvale::fuzz {
namespace {

struct Dir {
  Dir() {
    // Memory-backed when the host has it: the engine commits its files, and
    // a commit to a disk costs more than the rest of a run.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    // mkdtemp rewrites the trailing six X's in place, so afterwards pattern holds the directory it
    // made.
    std::string pattern = (base / "corvale_fuzz_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Broken("cannot make the scratch directory");
    path = pattern;
  }
  ~Dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

// abort runs no static destructors, so a run that ends here leaves its scratch directory behind.
void Broken(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::fflush(stderr);
  abort();
}

const std::string& ScratchDir() {
  // Built on the first call and destroyed at normal exit, which is when the directory is removed.
  static Dir dir;
  return dir.path;
}

std::string ScratchPath(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

void WriteScratchFile(std::string_view name, std::span<const uint8_t> bytes) {
  std::ofstream out(ScratchPath(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a file that failed to open is caught here too.
  if (!out) Broken("cannot write a scratch file");
}

std::vector<uint8_t> ReadScratchFile(std::string_view name) {
  std::ifstream in(ScratchPath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RemoveScratchFile(std::string_view name) {
  std::error_code ignored;
  std::filesystem::remove(ScratchPath(name), ignored);
}

}  // namespace corvale::fuzz
