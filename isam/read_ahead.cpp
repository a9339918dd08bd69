/*
 * Passes the read-ahead window size to the platform layer for the table's data file handle.
 */
#include "isam/read_ahead.h"

#include "isam/table.h"
#include "platform/env.h"

void IsamReadAhead(IsamFile* table, uint32_t bytes) {
  // With an invalid handle or a closed data file, the hint does nothing.
  if (!isam::ValidHandle(table) || !table->data.IsOpen()) return;
  platform::CurrentEnv().SetReadAhead(table->data.handle, bytes);
}
