// isamtool: maintenance and test driver for the keyed-file engine's tables.
//
//   isamtool check [--var] NAME        structural check; exit 0 clean, 1 problems,
//                                      2 the table cannot be opened
//   isamtool check --messages NAME     the same for a message base, then every
//                                      message keyed, whole and counted
//   isamtool check --board [WCHOME]    every message base and the user database of
//                                      the board, read-only under read locks;
//                                      exit 0 clean, 1 problems, 2 board unreadable
//   isamtool repair [--apply] [--v30 | --v35] NAME
//                                      a message base's repair: a dry run, or with
//                                      --apply done; exit 0 nothing left to fix,
//                                      1 found (dry run) or left unfixed, 2 no base,
//                                      3 index 4's form unknown (no board, no
//                                      intact index, no --v30/--v35),
//                                      4 another station holds a lock
//   isamtool autonode [--free N] [WCHOME]
//                                      the board's AUTONODE.DAT: every node's state,
//                                      or node N freed; exit 0, 2 unreadable
//   isamtool messages NAME [FIRST [LAST]]
//                                      the messages numbered FIRST..LAST, readable
//   isamtool user NAME USER NAME...    a user's per-conference flags and pointers
//   isamtool dump [--pages] NAME       headers, entries in key order, pages
//   isamtool apply [--net KIND] [--station N] NAME
//                                      engine operations from standard input
//   isamtool interchange FILE [--lines N]
//                                      an interchange file read as mxrpost reads
//                                      it, without a board: one line per block;
//                                      exit 0 all valid, 1 a block invalid,
//                                      2 the file cannot be read
//   isamtool --help | --version
//
// Exit code 3 for a usage error.
// NAME is a table name as the engine takes it ("DIR\BASE", "DATA;INDEX"; host
// paths beginning with "/" are accepted).
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/board.h"
#include "common/frame.h"
#include "common/keys.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "msgbase/board_check.h"
#include "msgbase/message_check.h"
#include "msgbase/message_listing.h"
#include "msgbase/message_repair.h"
#include "msgbase/raw_messages.h"
#include "platform/process.h"
#include "tools/isamtool/apply.h"
#include "tools/isamtool/autonode.h"
#include "tools/isamtool/board_version.h"
#include "tools/isamtool/interchange.h"
#include "tools/isamtool/text.h"
#include "tools/isamtool/user.h"

namespace isamtool {
namespace {

// kExitUsage is shared by every command and by main. kExitInUse is returned only by repair.
constexpr int kExitUsage = 3;
constexpr int kExitInUse = 4;
constexpr int32_t kRepairReserve = 60000;  // heap left beside the engine's page buffers

// Prints one line per command form. Help adds the --help and --version form after these lines.
void Usage() {
  platform::ConsoleLine("usage: isamtool check [--var | --messages] NAME");
  platform::ConsoleLine("       isamtool check --board [WCHOME]");
  platform::ConsoleLine("       isamtool repair [--apply] [--v30 | --v35] NAME");
  platform::ConsoleLine("       isamtool autonode [--free N] [WCHOME]");
  platform::ConsoleLine("       isamtool messages NAME [FIRST [LAST]]");
  platform::ConsoleLine("       isamtool user NAME USER NAME...");
  platform::ConsoleLine("       isamtool dump [--pages] NAME");
  platform::ConsoleLine("       isamtool apply [--net KIND] [--station N] NAME");
  platform::ConsoleLine("       isamtool interchange FILE [--lines N]");
}

// --help: the usage, what the arguments are, the environment and exit codes.
void Help() {
  Usage();
  platform::ConsoleWrite(
      "       isamtool --help | --version\n"
      "  NAME            table name: DIR\\BASE or DATA;INDEX, or a host path from /\n"
      "  check --var     also checks variable-length record chains\n"
      "  check --messages  a message base: every message keyed, whole and counted\n"
      "  check --board   every message base and the user database of the board found\n"
      "                  through WCHOME (or the argument), the current directory, PATH;\n"
      "                  also a base whose index 4 does not match the board's version\n"
      "  repair          lists what is wrong with a message base (a dry run)\n"
      "  repair --apply  fixes it: the index rebuilt, loose records freed, the status\n"
      "                  and header made true; a message whose chain of sections is\n"
      "                  damaged is saved (header and the text up to the damage) to\n"
      "                  NAME.SAL, an interchange file for mxrpost, and its records freed\n"
      "  repair --v30 | --v35  the board's version, which decides index 4's form\n"
      "                  (reference or subject index); without it the board found as\n"
      "                  the programs find it, else an intact index file, decides\n"
      "  autonode        the board's AUTONODE.DAT: each node free, taken or outside\n"
      "                  the pool\n"
      "  autonode --free N  gives node N back (a run killed with kill -9 keeps its\n"
      "                  node taken); only when no program runs as node N\n"
      "  messages FIRST LAST  the messages numbered FIRST..LAST, readable\n"
      "  user USER NAME  a user's per-conference flags and last-read pointers\n"
      "  dump --pages    also lists every index page\n"
      "  apply --net K   network kind of the engine (0 single user, 2 region locks)\n"
      "  apply --station N  station number on network kind 2\n"
      "  interchange FILE  reads an interchange file as mxrpost would, without a board,\n"
      "                  and prints per block: number in the file, byte offset, sender,\n"
      "                  addressee, subject, date, text bytes stored and parts after\n"
      "                  splitting, or why the block is invalid\n"
      "  interchange --lines N  the line limit texts are split at (0 to 150, default 150)\n"
      "Environment:\n"
      "  WCHOME          the board's home directory (check --board, repair, autonode)\n"
      "  PATH            searched for MAKEWILD.DAT when WCHOME is not set\n"
      "  MXRDRIVE_<X>    host directory of drive X: (C: is / unless set)\n"
      "  MXRHEAP         memory budget of the engine (default 600000 bytes)\n"
      "Exit codes: check 0 clean, 1 problems found, 2 table cannot be opened;\n"
      "check --board 0 clean, 1 problems, 2 board cannot be read;\n"
      "repair 0 nothing (left) to fix, 1 found (dry run) or left unfixed, 2 no base,\n"
      "3 index 4's form unknown, 4 another station holds a lock;\n"
      "autonode 0, 2 board or AUTONODE.DAT cannot be read or written;\n"
      "messages 0, 1 damaged index, 2 base cannot be opened; user 0, 1 no such user,\n"
      "2 table cannot be opened;\n"
      "dump 0, 2 table cannot be opened; apply 0, 2 engine cannot be started;\n"
      "interchange 0 every block valid, 1 a block invalid, 2 file cannot be read;\n"
      "3 usage error.\n");
}

// Shorthand for the many numbers joined into console lines below.
std::string Num(int64_t v) { return std::to_string(v); }

// Takes the option at args[*i] (moving *i past a value it uses); false for an
// argument that is not one of the command's options.
using OptionReader = std::function<bool(const std::vector<std::string_view>& args, size_t* i)>;

// A command's arguments: its options, and one NAME among them.  False, after
// the usage, for an unknown option, a second NAME or none.
bool ParseArgs(const std::vector<std::string_view>& args, const OptionReader& option,
               std::string* name) {
  // At each position the command's option reader is tried first. Otherwise the first argument that
  // is not empty and does not start with '-' becomes NAME. Anything else fails, including a second
  // NAME, an empty argument or "-".
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // The option reader has already moved i past any value it consumed, and the loop's ++i then
    // steps past the option itself. For example, with "--net 2 T", the reader moves i from 0 to 1,
    // the loop makes it 2, and T becomes NAME.
    if (option(args, &i)) continue;
    if (name->empty() && !a.empty() && a[0] != '-') {
      *name = std::string(a);
    } else {
      Usage();
      return false;
    }
  }
  if (name->empty()) {
    Usage();
    return false;
  }
  return true;
}

// An OptionReader for a single flag.
OptionReader Flag(std::string_view flag, bool* set) {
  // The lambda keeps the view, not a copy, so the flag's characters must outlive the reader; every
  // caller here passes a literal. A repeated flag simply sets the bool again.
  return [flag, set](const std::vector<std::string_view>& args, size_t* i) {
    if (args[*i] != flag) return false;
    *set = true;
    return true;
  };
}

int CheckMessages(const std::string& name) {
  // Opens and checks the base in one call. A base that cannot be opened gives exit 2, and any
  // problem at all gives exit 1.
  corvale::MessageCheckResult r = corvale::CheckMessageBase(name);
  if (!r.opened) {
    platform::ConsoleLine("cannot open table " + name + ": engine code " + Num(r.engine_error) +
                          ": " + r.open_detail);
    return 2;
  }
  for (const corvale::MessageProblem& p : r.problems) {
    std::string where;
    // The prefix is built only from non-zero fields. For example, number 7 with record 0 prints
    // "message 7 - text", and with both zero only the text is printed.
    if (p.number != 0) where += "message " + Num(p.number) + " ";
    if (p.record != 0) where += "(record " + Num(p.record) + ") ";
    platform::ConsoleLine(where.empty() ? p.text : where + "- " + p.text);
  }
  return r.problems.empty() ? 0 : 1;
}

std::string Verdict(const corvale::TableVerdict& v) {
  // Produces, for example, "LABEL NAME: clean, 12 messages, numbers 1 to 12, status highest 12,
  // data ... bytes, index ... bytes". An unreadable table stops at its detail.
  std::string line = v.label + " " + v.name + ": ";
  if (!v.checked) return line + "CANNOT BE READ: " + v.detail;
  line += v.Clean() ? "clean" : "PROBLEMS (" + Num(static_cast<int64_t>(v.problems.size())) + ")";
  if (v.message_base) {
    line += ", " + Num(v.messages) + " messages";
    if (v.messages != 0) line += ", numbers " + Num(v.lowest) + " to " + Num(v.highest);
    line += ", status highest " + Num(v.status_highest);
  }
  return line + ", data " + Num(v.data_size) + " bytes, index " + Num(v.index_size) + " bytes";
}

int CheckBoard(const std::vector<std::string_view>& args) {
  // At most one argument, the board's home directory, is allowed.
  if (args.size() > 1) {
    Usage();
    return kExitUsage;
  }
  // Whatever stops the board from being found or read ends the run with 2.
  corvale::StartMaintenanceTool(2);
  // Setting WCHOME before LocateBoard makes the argument take the place of any WCHOME in the
  // environment.
  if (!args.empty()) platform::SetEnvironmentVariable("WCHOME", args[0]);
  corvale::Require(corvale::LocateBoard());
  platform::ConsoleLine("board " + corvale::Board().home_dir);
  int unclean = 0;
  int unread = 0;
  const std::vector<corvale::TableVerdict> verdicts = corvale::Require(corvale::CheckBoardTables());
  for (const corvale::TableVerdict& v : verdicts) {
    platform::ConsoleLine(Verdict(v));
    for (const std::string& p : v.problems) platform::ConsoleLine("  " + p);
    if (!v.checked)
      ++unread;
    else if (!v.Clean())
      ++unclean;
  }
  // A table counts as clean only if it was checked and was not unclean. For example, 10 tables
  // with 2 unclean and 1 unread give 7 clean.
  const int64_t clean = static_cast<int64_t>(verdicts.size()) - unclean - unread;
  platform::ConsoleLine(Num(static_cast<int64_t>(verdicts.size())) + " tables: " + Num(clean) +
                        " clean, " + Num(unclean) + " with problems, " + Num(unread) +
                        " unreadable");
  // Unreadable tables make the exit 1 here, not 2; exit 2 is left to a board that cannot be found
  // or read at all.
  return unclean + unread == 0 ? 0 : 1;
}

// The conference number of a base named ...MSGnnn, for the advice to the
// sysop; "CONFERENCE" when the name does not say.
std::string ConferenceOf(std::string_view base) {
  // A stem counts only if it is six characters: "MSG" or "msg" followed by three characters that
  // ParseNumber reads within 0..999. For example, "C:\WC\MSG123" gives "123", while "Msg123" gives
  // "CONFERENCE".
  const size_t last = base.find_last_of("\\/:");
  std::string_view stem = last == std::string_view::npos ? base : base.substr(last + 1);
  if (stem.size() == 6 && (stem.substr(0, 3) == "MSG" || stem.substr(0, 3) == "msg")) {
    int64_t n = 0;
    if (ParseNumber(stem.substr(3), 0, 999, &n)) return Num(n);
  }
  return "CONFERENCE";
}

int Repair(const std::vector<std::string_view>& args) {
  corvale::RepairOptions options;
  bool v30 = false;
  bool v35 = false;
  std::string name;
  // Each Flag returns false when the argument does not match, so || tries the next flag. The first
  // match sets its bool and stops.
  auto option = [&](const std::vector<std::string_view>& a, size_t* i) {
    return Flag("--apply", &options.apply)(a, i) || Flag("--v30", &v30)(a, i) ||
           Flag("--v35", &v35)(a, i);
  };
  if (!ParseArgs(args, option, &name)) return kExitUsage;
  // --v30 and --v35 contradict each other, so giving both is a usage error.
  if (v30 && v35) {
    Usage();
    return kExitUsage;
  }
  // Index 4's form follows the board's version: as given, else the board's
  // own, else (in the repair) an intact index file's.
  std::string board_line;
  if (v30 || v35) {
    // Setting board_is_35 here marks the version as known, so the repair never falls back to the
    // board or to an index file.
    options.board_is_35 = v35;
    options.board_source = v35 ? "--v35" : "--v30";
    board_line = std::string("board version ") + (v35 ? "3.5" : "3.0") + " as given";
  } else {
    // The frame's search path must be saved before FindBoardVersion. Code 2 is given to
    // StartMaintenanceTool, as in check --board.
    corvale::StartMaintenanceTool(2);
    const BoardVersion board = FindBoardVersion();
    // An unset is_35 is passed on as is and board_source stays empty, so the repair decides the
    // form itself and may end in kFormUnknown.
    options.board_is_35 = board.is_35;
    if (board.is_35) {
      options.board_source = board.config;
      board_line = std::string("board version ") + (*board.is_35 ? "3.5" : "3.0") + " (" +
                   board.config + ")";
    } else {
      board_line = "board version unknown: " + board.detail;
    }
  }
  // Either a zero return from IsamStartup or IsamOK being false counts as failure. Both give exit
  // 2, the same code as a base that cannot be read.
  if (IsamStartup(0, kRepairReserve) == 0 || !IsamStatus.IsamOK) {
    platform::ConsoleLine("the engine could not be started: code " + Num(IsamStatus.IsamError));
    return 2;
  }
  const corvale::RepairReport r = corvale::RepairMessageBase(name, options);
  // The engine is shut down straight after the repair, so every exit path below runs with it
  // stopped.
  IsamShutdown();
  using corvale::RepairOutcome;
  // An unreadable base and a base in use return before the board line is printed. Every other
  // outcome prints the full report below.
  switch (r.outcome) {
    case RepairOutcome::kUnreadable:
      platform::ConsoleLine("cannot read message base " + name + ": " + r.detail);
      return 2;
    case RepairOutcome::kInUse:
      platform::ConsoleLine("not repaired: " + r.detail);
      return kExitInUse;
    default:
      break;
  }
  platform::ConsoleLine(board_line);
  // With the form unknown, the message count is not shown.
  if (r.outcome != RepairOutcome::kFormUnknown) {
    platform::ConsoleLine(name + ": " + Num(r.messages) + " messages in the data file");
  }
  for (const std::string& line : r.found) platform::ConsoleLine("found: " + line);
  for (const std::string& line : r.done) platform::ConsoleLine("done: " + line);
  for (const std::string& line : r.left) platform::ConsoleLine("left: " + line);
  if (r.outcome == RepairOutcome::kFormUnknown) {
    platform::ConsoleLine("not repaired: " + r.detail + ".");
    platform::ConsoleLine(
        "Give the board's version: --v30 for a WildCat 3.0 board, --v35 for a 3.5 board "
        "(or set WCHOME to the board's home directory).");
    // Index 4's form unknown returns 3, the same value as a usage error, because the remedy is to
    // give --v30 or --v35.
    return kExitUsage;
  }
  // The import advice is printed whenever the repair wrote a salvage file, before the final
  // outcome line.
  if (!r.salvage_file.empty()) {
    platform::ConsoleLine("The damaged messages' copies are in " + r.salvage_file +
                          ": import them with mxrpost " + ConferenceOf(name) + " " +
                          r.salvage_file + ", then remove the file.");
  }
  switch (r.outcome) {
    case RepairOutcome::kNothingToFix:
      platform::ConsoleLine("nothing to fix");
      return 0;
    case RepairOutcome::kFound:
      platform::ConsoleLine("dry run: nothing changed; repair with --apply (copy the files first)");
      return 1;
    case RepairOutcome::kFixed:
      platform::ConsoleLine("repaired");
      return 0;
    // Any outcome not handled above, that is repairs left unfinished, gives exit 1.
    default:
      platform::ConsoleLine("not everything could be fixed");
      return 1;
  }
}

int Check(const std::vector<std::string_view>& args) {
  // --board is recognised only as the first argument, and the rest go to CheckBoard. Placed later,
  // it reaches ParseArgs as an unknown option and gives a usage error.
  if (!args.empty() && args[0] == "--board") return CheckBoard({args.begin() + 1, args.end()});
  isam::CheckOptions options;
  bool messages = false;
  std::string name;
  auto option = [&](const std::vector<std::string_view>& a, size_t* i) {
    return Flag("--var", &options.variable_records)(a, i) || Flag("--messages", &messages)(a, i);
  };
  if (!ParseArgs(args, option, &name)) return kExitUsage;
  // A message base is checked by CheckMessages alone; the generic table check below is not run for
  // it.
  if (messages) return CheckMessages(name);
  isam::CheckResult r = isam::IsamCheckTable(name, options);
  // A non-zero open code means the table could not be opened, which gives exit 2. Otherwise the
  // exit depends only on whether any problem lines were produced.
  if (r.open_code != 0) {
    platform::ConsoleLine("cannot open table " + name + ": engine code " + Num(r.open_code) + ": " +
                          r.open_detail);
    return 2;
  }
  for (const std::string& line : r.problems) platform::ConsoleLine(line);
  return r.problems.empty() ? 0 : 1;
}

// Lists every page of index k's tree. A page that cannot be read is reported, and listing goes on
// with the next page.
void DumpPages(isam::RawTable& t, int k) {
  for (int32_t n : isam::IndexTreePages(t, k)) {
    isam::RawPage page;
    std::string why;
    if (!t.ReadPage(k, n, &page, &why)) {
      platform::ConsoleLine("page " + Num(n) + " unreadable: " + why);
      continue;
    }
    platform::ConsoleLine("page " + Num(n) + " count " + Num(page.count) + " left " +
                          Num(page.left));
    for (const isam::RawItem& item : page.items) {
      // Each item is printed as its record, its child page and its key in hex.
      platform::ConsoleLine(Num(item.record) + " " + Num(item.child) + " " + Hex(item.key));
    }
  }
}

int Dump(const std::vector<std::string_view>& args) {
  bool pages = false;
  std::string name;
  if (!ParseArgs(args, Flag("--pages", &pages), &name)) return kExitUsage;
  isam::RawTable t;
  int code = t.Open(name);
  if (code != 0) {
    platform::ConsoleLine("cannot open table " + name + ": engine code " + Num(code) + ": " +
                          t.detail());
    return 2;
  }
  const isam::DataHeader& d = t.data();
  platform::ConsoleLine("data reclen " + Num(d.record_length) + " used " + Num(d.used) +
                        " firstfree " + Num(d.first_free) + " deleted " + Num(d.deleted_count) +
                        " indexes " + Num(d.index_count) + " update " + Num(d.update_flag));
  // Index numbers start at 1 for the engine and in the output, while the headers vector starts at
  // 0, hence k - 1.
  for (int k = 1; k <= static_cast<int>(t.indexes().size()); ++k) {
    const isam::IndexHeader& h = t.indexes()[k - 1];
    platform::ConsoleLine("index " + Num(k) + " keylen " + Num(h.key_length) + " dups " +
                          Num(h.duplicates) + " pagesize " + Num(h.page_size) + " used " +
                          Num(h.used) + " root " + Num(h.root) + " freehead " + Num(h.free_head) +
                          " freecount " + Num(h.free_count) + " entries " + Num(h.entry_count));
    // The walk returns false when the index is damaged. Entries printed before it stopped stay in
    // the output, and the dump still exits 0.
    bool whole = isam::WalkIndexEntries(t, k, [](const isam::RawItem& item, int32_t) {
      platform::ConsoleLine(Hex(item.key) + " " + Num(item.record));
    });
    if (!whole) platform::ConsoleLine("(index " + Num(k) + " is damaged; see isamtool check)");
    if (pages) DumpPages(t, k);
  }
  return 0;
}

int Messages(const std::vector<std::string_view>& args) {
  // Messages parses its own arguments, because FIRST and LAST are positional. NAME must come first
  // and must not look like an option.
  if (args.empty() || args.size() > 3 || args[0].empty() || args[0][0] == '-') {
    Usage();
    return kExitUsage;
  }
  int64_t first = 0;
  // The defaults 0..65535 cover every number that can be given, so leaving out FIRST and LAST
  // lists every message.
  int64_t last = 65535;
  if ((args.size() > 1 && !ParseNumber(args[1], 0, 65535, &first)) ||
      (args.size() > 2 && !ParseNumber(args[2], 0, 65535, &last))) {
    Usage();
    return kExitUsage;
  }
  const std::string name(args[0]);
  isam::RawTable t;
  int code = t.Open(name);
  // A table with no index, or with a record length other than 512, is not taken as a message base.
  // It is reported through the same open-failure path with its own code.
  if (code == 0 && (t.indexes().empty() || t.data().record_length != 512)) code = 10010;
  if (code != 0) {
    platform::ConsoleLine("cannot open message base " + name + ": engine code " + Num(code) + ": " +
                          t.detail());
    return 2;
  }
  corvale::RawMessageReader reader(t);
  // Index 1 is walked in key order and each key is turned into a message number. Only numbers from
  // FIRST to LAST are read, so the output is in number order.
  bool whole = isam::WalkIndexEntries(t, 1, [&](const isam::RawItem& item, int32_t) {
    const int64_t number = corvale::KeyToWord(item.key);
    if (number < first || number > last) return;
    corvale::StoredMessage m;
    std::string why;
    // A message that cannot be read gets its reason and a blank line, and the walk goes on with
    // the next entry.
    if (!reader.ReadMessage(item.record, &m, &why)) {
      platform::ConsoleLine("Message " + Num(number) + " (record " + Num(item.record) +
                            "): " + why);
      platform::ConsoleLine("");
      return;
    }
    std::string text = corvale::FormatMessage(m);
    // FormatMessage's final newline is dropped, because ConsoleLine ends the line itself.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    platform::ConsoleLine(text);
  });
  // A damaged number index gives exit 1, even after every message it could reach has been printed.
  if (!whole) {
    platform::ConsoleLine("(the number index is damaged; see isamtool check --messages)");
    return 1;
  }
  return 0;
}

int Apply(const std::vector<std::string_view>& args) {
  ApplyOptions options;
  std::string name;
  // --net takes 0..255 and --station takes 1..65535. The value is consumed with ++*i only when it
  // parses; otherwise the option is left to ParseArgs, which gives a usage error.
  auto option = [&options](const std::vector<std::string_view>& a, size_t* i) {
    int64_t v = 0;
    if (a[*i] == "--net" && *i + 1 < a.size() && ParseNumber(a[*i + 1], 0, 255, &v)) {
      options.net_kind = static_cast<int>(v);
    } else if (a[*i] == "--station" && *i + 1 < a.size() && ParseNumber(a[*i + 1], 1, 65535, &v)) {
      options.station = static_cast<int>(v);
    } else {
      return false;
    }
    ++*i;
    return true;
  };
  if (!ParseArgs(args, option, &name)) return kExitUsage;
  // The engine operations are read from standard input until RunApply stops, and its result
  // becomes the exit code.
  return RunApply(name, options, std::cin);
}

}  // namespace
}  // namespace isamtool

int main(int argc, char** argv) {
  // args leaves out the program's name, so args[0] is the command.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // --help and --version count only when given alone. For example, "isamtool --help x" is
  // dispatched as the unknown command "--help" and prints the usage.
  if (args.size() == 1 && args[0] == "--help") {
    isamtool::Help();
    platform::ExitProcess(0);
  }
  if (args.size() == 1 && args[0] == "--version") {
    platform::ConsoleLine("isamtool (Corvale) v2.5");
    platform::ExitProcess(0);
  }
  if (args.empty()) {
    isamtool::Usage();
    // With no arguments at all, the usage is printed and main returns 3.
    return isamtool::kExitUsage;
  }
  std::string_view command = args[0];
  args.erase(args.begin());
  // The code stays at the usage value unless one of the known commands runs.
  int code = isamtool::kExitUsage;
  if (command == "check") {
    code = isamtool::Check(args);
  } else if (command == "dump") {
    code = isamtool::Dump(args);
  } else if (command == "messages") {
    code = isamtool::Messages(args);
  } else if (command == "user") {
    code = isamtool::User(args);
  } else if (command == "repair") {
    code = isamtool::Repair(args);
  } else if (command == "apply") {
    code = isamtool::Apply(args);
  } else if (command == "autonode") {
    code = isamtool::AutoNode(args);
  } else if (command == "interchange") {
    code = isamtool::Interchange(args);
  } else {
    isamtool::Usage();
  }
  // Every command's exit code goes out through ExitProcess, the same way as --help and --version.
  platform::ExitProcess(code);
}
