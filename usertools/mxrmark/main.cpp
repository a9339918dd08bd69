// MXRMARK: records that a user has received the personal mail numbered
// Start# to Stop# of one conference: each such message gets MsgReceived and
// leaves the unreceived index (index 5).
//
//   MXRMARK ConfNumber Start# Stop# User Name
//
// The walk runs under the read lock, raised to the write lock for each
// marking; under the write lock the entry is looked up again and marked only
// when it is still there (another station may have marked it meanwhile).
// Each marking is one unit of work (the message written anew with its flag,
// its keys moved, the old record released): a failure or a kill leaves the
// message either unmarked and keyed or marked and out of the index.
#include <cstdint>
#include <optional>
#include <string>

#include "common/board.h"
#include "common/conference_dir.h"
#include "common/engine_error.h"
#include "common/frame.h"
#include "common/keys.h"
#include "common/node_identity.h"
#include "common/program_arguments.h"
#include "common/text_utils.h"
#include "msgbase/message_base.h"
#include "msgbase/message_cursor.h"
#include "msgbase/received_mark.h"

namespace {

using namespace corvale;

constexpr size_t kUserNameLength = 25;

std::optional<MessageBase> g_base;  // the exit handler's engine stop closes it

[[noreturn]] void EngineFailure(int code) { FatalError(kEngineErrorText, code); }

// The words from argument 4 on, joined by single blanks, cut to 25
// characters, letters raised, blanks added up to 25.
std::string UserNameArgument() {
  std::string name;
  for (int i = 4; i <= ArgumentCount(); ++i) {
    if (i > 4) name += ' ';
    name += Argument(i);
  }
  if (name.size() > kUserNameLength) name.resize(kUserNameLength);
  name = UpperCaseText(name);
  name.resize(kUserNameLength, ' ');
  return name;
}

// The user name as a found key is compared with it.  Bytes beyond ASCII
// (accented letters) are taken as packing sees them, a blank, so such users
// can have mail marked; every ASCII character stays as typed.
std::string NameAsKeyed(std::string name) {
  for (char& c : name) {
    if (static_cast<uint8_t>(c) >= 0x80) c = ' ';
  }
  return name;
}

int MarkReceivedMail() {
  const uint16_t n = Require(ConferenceArgument());
  const uint16_t first = Require(NumberArgument(2, UINT16_MAX));
  const uint16_t last = Require(NumberArgument(3, UINT16_MAX));
  const std::string user_name = UserNameArgument();
  const std::string packed_name = PackNameKey(user_name);
  const std::string user_as_keyed = NameAsKeyed(user_name);

  Require(LocateBoard());
  const ConferenceSettings settings = Require(LookupConference(n));
  Require(SelectNodeId());
  MessageBase& base = g_base.emplace(settings.message_dir, n, Board().is_35);
  // Each marking is one unit of the engine's journal: a kill leaves no
  // update flag and never a flag apart from its key.
  base.UseUnitsOfWork();
  Require(base.Open());
  Require(base.LockForReading());

  // A marked entry leaves the index; one that does not describe its message
  // stays, and the cursor goes on behind it.
  MessageCursor cursor = MessageCursor::Unreceived(base, packed_name, first);
  while (Require(cursor.Next())) {
    if (UnpackNameKey(cursor.name_part()) != user_as_keyed || cursor.number() > last) break;
    // The read lock is raised to the write lock; when the conversion is
    // refused the wrapper gives the read lock up before it waits (two stations
    // converting at once would otherwise wait for each other without end), so
    // the marking looks its entry up again under the write lock.
    static_cast<void>(Require(base.LockForUpdate()));
    int code = 0;
    const ReceivedMark mark = MarkReceived(base, cursor.key(), &code);
    if (mark == ReceivedMark::kFailed) EngineFailure(code);
    Require(base.LockForReading());
  }
  base.Unlock();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { RunProgram(ProgramId::kMxrMark, argc, argv, MarkReceivedMail); }
