// Where the tests find the source tree and the host's own tools.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The source tree: env CORVALE_SOURCE, else the tree these tests were built from.
std::string SourceDir();

// The path of an executable program found along PATH; "" when there is none.
std::string FindOnPath(std::string_view program);

}  // namespace testsupport
