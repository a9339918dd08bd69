// nodetest: poses as a program of the suite (MXRSYNC's frame facts: an exit
// handler, no arguments required) and runs the steps given on its command
// line, so that the program tests can reach node selection, the engine's
// start and stop, the table retries and the user database in a real process.
//
//   nodetest STEP...
//
// Steps, in order:
//   fake-clock           the rest of the run uses a test Env: waits return at
//                        once (their number and total are reported at exit)
//   refuse-locks TEXT    (after fake-clock) every region lock on a path
//                        containing TEXT is refused
//   locate               LocateBoard
//   select               SelectNodeId; prints "node N"
//   autonode MODE        AutoNodeTable(MODE), MODE 0, 1 or 2; prints "node N"
//   show-autonode        prints "autonode" and the first four bytes of
//                        AUTONODE.DAT in decimal
//   open NAME            OpenTableWithRetry(NAME); prints "opened"
//   userbase log|fatal   OpenUserBase; prints "userbase open" or "userbase not open"
//   lock write|read      LockTableForUpdate or LockTableForReading ("ALLUSERS: ",
//                        the user database or, without one, the table of "open");
//                        prints "locked" (write: "locked, read lock given up" when
//                        a read lock held was released while waiting)
//   unlock               IsamUnlock of that table; prints "unlocked"
//   find INDEX NAME      prints "found R", "not found" or "failed CODE"
//   mark INDEX POS NAME  MarkMailWaiting; prints marked, already set, not found
//                        or read failed
//   hold MS              a real wait of MS milliseconds; prints "held"
//   touch PATH           creates the host file PATH (to signal another process)
//   await PATH           waits (really, up to 20 s) until the host file PATH exists
//   end CODE             EndProgram(CODE)
// The exit handler's completion work prints
//   "exit: node N auto T waits W slept MS"
// before the engine is stopped and an automatic node given back.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/board.h"
#include "common/frame.h"
#include "common/node_identity.h"
#include "common/table_retry.h"
#include "common/user_base.h"
#include "isam/isam.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/process.h"

namespace {

using namespace corvale;

std::unique_ptr<platform::FaultEnv> g_fake;
IsamFile* g_table = nullptr;
IsamFile* g_users = nullptr;

int Number(const std::string& text) { return std::atoi(text.c_str()); }

IsamFile* LockTarget() { return g_users != nullptr ? g_users : g_table; }

void Say(const std::string& text) { platform::ConsoleLine(text); }

std::string MarkText(MarkMailResult result) {
  switch (result) {
    case MarkMailResult::kMarked:
      return "marked";
    case MarkMailResult::kAlreadySet:
      return "already set";
    case MarkMailResult::kNotFound:
      return "not found";
    case MarkMailResult::kReadFailed:
      return "read failed";
  }
  return "?";
}

int Run(const std::vector<std::string>& args) {
  SetCompletionWork([] {
    std::string line =
        "exit: node " + std::to_string(NodeNumber()) + " auto " + (AutoNodeTaken() ? "1" : "0");
    if (g_fake) {
      line += " waits " + std::to_string(g_fake->Sleeps().size()) + " slept " +
              std::to_string(g_fake->SleptMs());
    }
    Say(line);
  });
  RegisterEngineTable(&g_table);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& verb = args[i];
    auto param = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        Say("nodetest: " + verb + " needs a parameter");
        platform::ExitProcess(254);
      }
      return args[++i];
    };
    if (verb == "fake-clock") {
      g_fake = std::make_unique<platform::FaultEnv>();
      platform::SetEnv(g_fake.get());
    } else if (verb == "refuse-locks") {
      const std::string text = param();
      if (g_fake) g_fake->RefuseLocks(text);
    } else if (verb == "locate") {
      Require(LocateBoard());
    } else if (verb == "select") {
      Require(SelectNodeId());
      Say("node " + std::to_string(NodeNumber()));
    } else if (verb == "autonode") {
      Require(AutoNodeTable(static_cast<AutoNodeMode>(Number(param()))));
      Say("node " + std::to_string(NodeNumber()));
    } else if (verb == "show-autonode") {
      platform::Env& env = platform::CurrentEnv();
      int handle = -1;
      uint8_t bytes[4] = {};
      std::string line = "autonode";
      if (env.Open(AutoNodePath(), platform::Access::kReadOnly, &handle) == 0) {
        uint32_t done = 0;
        env.Read(handle, bytes, sizeof bytes, &done);
        env.Close(handle);
        for (uint32_t k = 0; k < done; ++k) line += " " + std::to_string(bytes[k]);
      }
      Say(line);
    } else if (verb == "open") {
      Require(OpenTableWithRetry(&g_table, param()));
      Say("opened");
    } else if (verb == "userbase") {
      const bool fatal = param() == "fatal";
      const std::optional<UserBaseRefusal> refusal = Require(OpenUserBase(&g_users));
      if (refusal && fatal) EndRun(refusal->AsFailure());
      if (refusal) {
        WriteCheckedLogEntry({refusal->LogLine()});
        CloseLog();
      }
      Say(refusal ? "userbase not open" : "userbase open");
    } else if (verb == "lock") {
      const bool read = param() == "read";
      if (read) {
        Require(LockTableForReading(kUserBaseLabel, LockTarget()));
        Say("locked");
      } else {
        const bool given_up = Require(LockTableForUpdate(kUserBaseLabel, LockTarget())) ==
                              LockContinuity::kReadLockGivenUp;
        Say(given_up ? "locked, read lock given up" : "locked");
      }
    } else if (verb == "unlock") {
      IsamUnlock(LockTarget());
      Say("unlocked");
    } else if (verb == "find") {
      const int index = Number(param());
      int32_t record = 0;
      switch (FindUser(g_users, index, param(), &record)) {
        case FindUserResult::kFound:
          Say("found " + std::to_string(record));
          break;
        case FindUserResult::kNotFound:
          Say("not found");
          break;
        case FindUserResult::kFailed:
          Say("failed " + std::to_string(IsamStatus.IsamError));
          break;
      }
    } else if (verb == "mark") {
      const int index = Number(param());
      const auto position = static_cast<uint32_t>(Number(param()));
      static_cast<void>(Require(LockTableForUpdate(kUserBaseLabel, g_users)));
      Say(MarkText(Require(MarkMailWaiting(g_users, index, param(), position))));
      IsamUnlock(g_users);
    } else if (verb == "hold") {
      platform::HostEnv().SleepMs(static_cast<uint32_t>(Number(param())));
      Say("held");
    } else if (verb == "touch") {
      int handle = -1;
      const std::string path = param();
      if (platform::HostEnv().Create(path, &handle) == 0) platform::HostEnv().Close(handle);
    } else if (verb == "await") {
      const std::string path = param();
      uint16_t attributes = 0;
      for (int waited = 0; waited < 20000; waited += 10) {
        if (platform::HostEnv().GetAttributes(path, &attributes) == 0) break;
        platform::HostEnv().SleepMs(10);
      }
    } else if (verb == "end") {
      EndProgram(Number(param()));
    } else {
      Say("nodetest: unknown step " + verb);
      platform::ExitProcess(254);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  char* frame_args[] = {argv[0]};
  corvale::RunProgram(corvale::ProgramId::kMxrSync, 1, frame_args, [&] { return Run(args); });
}
