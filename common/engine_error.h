// The text a run ends with when an engine step fails: FatalError shows the
// engine's code beside it ("Error  10330:  BTree Isam Error").
#pragma once

#include <string_view>

namespace corvale {

inline constexpr std::string_view kEngineErrorText = "BTree Isam Error";

}  // namespace corvale
