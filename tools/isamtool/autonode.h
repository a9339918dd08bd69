// isamtool autonode: the board's table of automatically assigned node
// numbers, AUTONODE.DAT, shown and mended.  A run that was killed (kill -9,
// a power cut) never gives its node number back, and once every pool node
// is taken no program can start on the board.
#pragma once

#include <string_view>
#include <vector>

namespace isamtool {

// args: [--free N] [WCHOME].  Lists every node's state, or frees node N (its
// "taken" bit cleared, its place in the pool kept).  Exit 0 done, 2 the board
// or the table cannot be read or written, 3 usage.
int AutoNode(const std::vector<std::string_view>& args);

}  // namespace isamtool
