// Parameterised tests whose cases carry a `name`: GoogleTest prints the case
// by that name instead of dumping its bytes.  Bring it into the cases'
// namespace with `using platform::testing::PrintTo;`.
#pragma once

#include <ostream>

namespace platform::testing {

template <typename Case>
requires requires(const Case& c, std::ostream& os) { os << c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace platform::testing
