// Reading a table's data file ahead, for a caller that reads its records in
// about the order they were stored (the export walks a message base by
// number, and messages are stored in that order).
#pragma once

#include <cstdint>

struct IsamFile;

// From now on until the table is closed, reads of its data file that go
// onward through it may be served from a window of up to bytes bytes read at
// once (0: none).  The window never outlives a lock or unlock, write, open or
// close (platform::Env::SetReadAhead), so it serves only what a read under
// the same lock would find.  A hint: it leaves IsamStatus alone and does
// nothing for a table that is not open.
void IsamReadAhead(IsamFile* table, uint32_t bytes);
