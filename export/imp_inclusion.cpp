#include "export/imp_inclusion.h"

#include "common/board.h"
#include "common/frame.h"
#include "common/table_retry.h"
#include "msgbase/interchange_io.h"
#include "platform/env.h"

namespace corvale {

int ImpInclusion::Include(std::string_view rest, InterchangeWriter& writer, bool* included) {
  *included = false;
  const std::optional<std::string> name = InclusionFileName(rest);
  if (!name) return 0;
  const std::string path = JoinBoardPath(message_dir_, *name);
  uint16_t attributes = 0;
  // Any entry of that name counts, as the board's own lookup allows every
  // attribute; a directory then fails at the open below.
  if (platform::CurrentEnv().GetAttributes(path, &attributes) != 0) return 0;

  WriteCheckedLogEntry({"  Text file " + *name + " was exported as part of a message."});
  EnvByteFile file;
  CheckDosResult(file.OpenReadOnly(path), *name);
  int source_result = 0;
  const int result = writer.CopyFrom(file, &source_result);
  if (result != 0) return result;
  CheckDosResult(source_result, *name);
  CheckDosResult(file.Close(), *name);
  CountUp(kImpFilesExported);
  *included = true;
  return 0;
}

}  // namespace corvale
