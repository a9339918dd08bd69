// MXRIDENT: writes the two-line identity file named by its first argument.
#include <string>

#include "common/frame.h"
#include "common/text_file.h"

namespace {

int WriteIdentity() {
  const std::string name(corvale::Argument(1));
  corvale::TextWriter file;
  corvale::CheckDosResult(file.Create(name), name);
  corvale::CheckDosResult(file.WriteLine("2"), name);
  corvale::CheckDosResult(file.WriteLine("Corvale for WC 3 -- Aldenbrook"), name);
  // The lines reach the disk only here: a full disk must not pass as success.
  corvale::CheckDosResult(file.Close(), name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvale::RunProgram(corvale::ProgramId::kMxrIdent, argc, argv, WriteIdentity);
}
