// isamtool user: one user's per-conference state, read straight from the
// user database without the engine (so it never waits for or takes a lock).
#pragma once

#include <string_view>
#include <vector>

namespace isamtool {

// args: NAME (the ALLUSERS table) and the user's name as one or more words.
// Exit 0 found, 1 no such user, 2 the table cannot be read, 3 usage.
int User(const std::vector<std::string_view>& args);

}  // namespace isamtool
