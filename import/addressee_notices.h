// Telling addressees that mail waits: the mail-waiting bit of the user's flag
// word for the conference, in the board's user database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvale {

// Opens the user database unless an earlier call left it open (a failure is
// logged and nobody is told; on a networked board it stays open, and the
// engine's stop closes it) and, under
// its write lock, taken once for the whole step, sets the bit for every
// addressee key (PackNameKey(ReverseName(ToName), 19)) whose user has it
// clear.  Holding the lock across lookup, read and write means a busy table
// cannot silently lose a notice and another node's change to the same user
// cannot be overwritten between our read and our write.  Empty keys and
// repeats of a key are passed over.  index: the conference's user name index
// (1 or 4); position: the conference's place in CONFDESC.DAT.  Returns the
// number of user records written.
int NotifyAddressees(const std::vector<std::string>& keys, int index, uint32_t position);

}  // namespace corvale
