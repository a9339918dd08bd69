// Pulling prepared text files (*.IMP) into an export: a message line
// "<<NAME" is replaced by the bytes of NAME.IMP from the conference's
// message directory.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/interchange_writer.h"

namespace corvale {

class ImpInclusion : public InclusionHandler {
 public:
  explicit ImpInclusion(std::string_view message_dir) : message_dir_(message_dir) {}

  // A name that is no plain file name of the directory, or a file that is
  // not there, leaves the line to be written as text.  A found file is
  // logged, copied whole and counted; its open, read and close failures end
  // the run through CheckDosResult naming it.
  int Include(std::string_view rest, InterchangeWriter& writer, bool* included) override;

 private:
  std::string message_dir_;
};

}  // namespace corvale
