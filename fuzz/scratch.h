// The files a harness puts its input in: one directory per process, made on
// first use and removed when the process ends.  Names are host paths.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::fuzz {

// The directory, without a trailing separator.
const std::string& ScratchDir();
// Host path of a file in it.
std::string ScratchPath(std::string_view name);
// Creates (or empties) the file and writes bytes into it.
void WriteScratchFile(std::string_view name, std::span<const uint8_t> bytes);
std::vector<uint8_t> ReadScratchFile(std::string_view name);
void RemoveScratchFile(std::string_view name);

}  // namespace corvale::fuzz
