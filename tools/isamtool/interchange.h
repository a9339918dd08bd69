// isamtool interchange: a dry run of an import for mail-program authors.  The
// file is read as mxrpost reads it (the same reader, texts split at the
// same line limit) without a board, and each block is reported: what it
// would be stored as, or why it is invalid.
#pragma once

#include <string_view>
#include <vector>

namespace isamtool {

// args: FILE [--lines N].  Exit 0 every block valid, 1 a block invalid,
// 2 the file cannot be read, 3 usage.
int Interchange(const std::vector<std::string_view>& args);

}  // namespace isamtool
