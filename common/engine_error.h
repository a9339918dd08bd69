// The text a run ends with when an engine step fails: the error line shows
// the engine's code beside it ("Error  10330:  BTree Isam Error").
#pragma once

#include <string>
#include <string_view>

#include "common/failure.h"

namespace corvale {

inline constexpr std::string_view kEngineErrorText = "BTree Isam Error";

// The failure of an engine step that failed with code.
inline Failure EngineError(int code) { return Failure::Fatal(std::string(kEngineErrorText), code); }

}  // namespace corvale
