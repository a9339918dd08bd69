// The per-program facts table of the tool frame.
#include "common/frame.h"

namespace corvale {

namespace {

// Banner text shared by five entries: MXRPOST, MXRMARK, MXRPTRS, MXRTOP and MXRCONF. MXRPULL and
// MXRIDENT spell out their own banner lines. MXRIDENT's differs from this one only by lacking the
// "v" before the number, so a change here does not reach it.
constexpr std::string_view kWildCatBanner = "WildCat 3.0/3.5 Corvale v2.5";

// Each program's entry sits at the position equal to its ProgramId value, because FactsOf indexes
// the array by that value; the test also checks that each entry's id matches its position, so a
// new program's entry must go in at its enum place. An empty view ({}) marks a text the program
// lacks. MXRSYNC and MXRDROP need no arguments, so they have no banner or usage line and keep
// their usage in help_usage instead. Whenever minimum_memory is above zero, memory_shortage_text
// is the name followed by " requires ". Only the first counter_count labels are set, each exactly
// 25 characters including trailing blanks.
const ProgramFacts kFacts[kProgramCount] = {
    {.id = ProgramId::kMxrPost,
     .name = "MXRPOST",
     .label = "MXRPOST v2.5",
     .replaces_ctrl_c = true,
     .replaces_ctrl_break = true,
     .detail_log_switch = true,
     .locates_board = true,
     .default_shared_open = true,
     .minimum_memory = 56000,
     .memory_shortage_text = "MXRPOST requires ",
     .arguments_required = 2,
     .too_few_arguments_text = "There are less than 2 command line parameters",
     .empty_line_before_banner = false,
     .banner_line = kWildCatBanner,
     .usage_line = "Command Format:  MXRPOST   ConfNumber   FileName",
     .counter_count = 3,
     .counter_labels = {"Messages Imported:       ", "Messages Deleted:        ",
                        "Messages Split           "},
     .help_usage = {},
     .help_arguments =
         "  ConfNumber    conference to import into\n"
         "  FileName      interchange file to import\n"
         "  RenumberFile  (optional, with /NETWORK) gets the number shift when local\n"
         "                messages were written during the exchange\n"
         "  /NETWORK      (optional) network import: tags the messages, keeps the marks\n",
     .help_environment = "  WCNODEID      node number on a networked board\n"
                         "  MAXLINES      line limit of imported texts (10 to 150)\n"
                         "  MXRNET        network whose marker file MXRNETn.DAT is used\n"
                         "  MXRLOG        any value: start and end sections in MXR.LOG\n"
                         "  MXRPOST_UNITS  0: store without the engine's journal (a kill can then\n"
                         "                leave the base for a repair)\n"
                         "  MXRHEAP       memory budget (default 600000 bytes)\n",
     .has_exit_handler = true},
    {.id = ProgramId::kMxrMark,
     .name = "MXRMARK",
     .label = "MXRTICK v2.5",
     .replaces_ctrl_c = true,
     .replaces_ctrl_break = true,
     .detail_log_switch = false,
     .locates_board = true,
     .default_shared_open = true,
     .minimum_memory = 23000,
     .memory_shortage_text = "MXRMARK requires ",
     .arguments_required = 4,
     .too_few_arguments_text = "There are less than 4 command line parameters",
     .empty_line_before_banner = false,
     .banner_line = kWildCatBanner,
     .usage_line = "Usage:  MXRMARK   ConfNumber   Start#   Stop#   User Name",
     .counter_count = 0,
     .counter_labels = {},
     .help_usage = {},
     .help_arguments = "  ConfNumber    conference of the messages\n"
                       "  Start# Stop#  first and last message number to mark\n"
                       "  User Name     the user whose personal mail is marked received\n",
     .help_environment = "  WCNODEID      node number on a networked board\n"
                         "  MXRHEAP       memory budget (default 600000 bytes)\n",
     .has_exit_handler = true},
    {.id = ProgramId::kMxrPull,
     .name = "MXRPULL",
     .label = "MXRPULL v2.5",
     .replaces_ctrl_c = true,
     .replaces_ctrl_break = true,
     .detail_log_switch = true,
     .locates_board = true,
     .default_shared_open = false,
     .minimum_memory = 56000,
     .memory_shortage_text = "MXRPULL requires ",
     .arguments_required = 3,
     .too_few_arguments_text = "There are less than 3 command line parameters",
     .empty_line_before_banner = false,
     .banner_line = "Corvale v2.5 for WildCat BBSs",
     .usage_line = "Usage:  MXRPULL   ConfNumber   StartNumber   FileName",
     .counter_count = 4,
     .counter_labels = {"Messages Exported:       ", "*.IMP Files Exported:    ",
                        "Network Imports Skipped: ", "Bad Messages Skipped:    "},
     .help_usage = {},
     .help_arguments = "  ConfNumber    conference to export\n"
                       "  StartNumber   first message number to export\n"
                       "  FileName      interchange file to write\n"
                       "  /NETWORK      (optional) network export: leaves out this network's own\n"
                       "                imports, starts at the marks, moves the export mark\n",
     .help_environment = "  WCNODEID      node number on a networked board\n"
                         "  MXRNET        network whose marker file MXRNETn.DAT is used\n"
                         "  MXRLOG        any value: start and end sections in MXR.LOG\n"
                         "  MXRHEAP       memory budget (default 600000 bytes)\n",
     .has_exit_handler = true},
    {.id = ProgramId::kMxrPtrs,
     .name = "MXRPTRS",
     .label = "MXRPTRS v2.5",
     .replaces_ctrl_c = true,
     .replaces_ctrl_break = true,
     .detail_log_switch = false,
     .locates_board = true,
     .default_shared_open = true,
     .minimum_memory = 23000,
     .memory_shortage_text = "MXRPTRS requires ",
     .arguments_required = 3,
     .too_few_arguments_text = "There are less than 3 command line parameters",
     .empty_line_before_banner = false,
     .banner_line = kWildCatBanner,
     .usage_line = "Usage:  MXRPTRS   [READ or WRITE]   FileName   User Name",
     .counter_count = 0,
     .counter_labels = {},
     .help_usage = {},
     .help_arguments =
         "  READ          writes the user's last-read pointers, one line per conference\n"
         "  WRITE         stores the pointers of the file (-1 leaves one as it is)\n"
         "  FileName      the pointer file\n"
         "  User Name     the user, in any letter case\n",
     .help_environment = "  WCNODEID      node number on a networked board\n"
                         "  MXRHEAP       memory budget (default 600000 bytes)\n",
     .has_exit_handler = true},
    {.id = ProgramId::kMxrSync,
     .name = "MXRSYNC",
     .label = "MXRSYNC v2.5",
     .replaces_ctrl_c = true,
     .replaces_ctrl_break = true,
     .detail_log_switch = false,
     .locates_board = true,
     .default_shared_open = true,
     .minimum_memory = 0,
     .memory_shortage_text = {},
     .arguments_required = 0,
     .too_few_arguments_text = {},
     .empty_line_before_banner = false,
     .banner_line = {},
     .usage_line = {},
     .counter_count = 0,
     .counter_labels = {},
     .help_usage = "Usage:  MXRSYNC",
     .help_arguments = "  (none)        rebuilds the network marker file from the message bases\n",
     .help_environment = "  MXRNET        network whose marker file MXRNETn.DAT is rebuilt\n",
     .has_exit_handler = true},
    {.id = ProgramId::kMxrTop,
     .name = "MXRTOP",
     .label = "MXRTOP v2.5",
     .replaces_ctrl_c = false,
     .replaces_ctrl_break = false,
     .detail_log_switch = false,
     .locates_board = true,
     .default_shared_open = false,
     .minimum_memory = 0,
     .memory_shortage_text = {},
     .arguments_required = 2,
     .too_few_arguments_text = "There are less than 2 command line parameters",
     .empty_line_before_banner = true,
     .banner_line = kWildCatBanner,
     .usage_line = "Usage:  MXRTOP   ConfNumber   FileName",
     .counter_count = 0,
     .counter_labels = {},
     .help_usage = {},
     .help_arguments = "  ConfNumber    the conference\n"
                       "  FileName      file that receives its highest message number\n",
     .help_environment = {},
     .has_exit_handler = true},
    {.id = ProgramId::kMxrConf,
     .name = "MXRCONF",
     .label = "MXRCONF v2.5",
     .replaces_ctrl_c = false,
     .replaces_ctrl_break = true,
     .detail_log_switch = false,
     .locates_board = true,
     .default_shared_open = true,
     .minimum_memory = 0,
     .memory_shortage_text = {},
     .arguments_required = 1,
     .too_few_arguments_text = "Missing the required command line parameter",
     .empty_line_before_banner = false,
     .banner_line = kWildCatBanner,
     .usage_line = "Usage:  MXRCONF   FileName",
     .counter_count = 0,
     .counter_labels = {},
     .help_usage = {},
     .help_arguments = "  FileName      file that receives the list of conferences\n",
     .help_environment = {},
     .has_exit_handler = true},
    {.id = ProgramId::kMxrDrop,
     .name = "MXRDROP",
     .label = "MXRDROP v2.5",
     .replaces_ctrl_c = false,
     .replaces_ctrl_break = false,
     .detail_log_switch = false,
     .locates_board = false,
     .default_shared_open = false,
     .minimum_memory = 0,
     .memory_shortage_text = {},
     .arguments_required = 0,
     .too_few_arguments_text = {},
     .empty_line_before_banner = false,
     .banner_line = {},
     .usage_line = {},
     .counter_count = 0,
     .counter_labels = {},
     .help_usage = "Usage:  MXRDROP",
     .help_arguments = "  (none)        turns DOOR.SYS of the current directory into MXRDROP.TXT\n",
     .help_environment = "  MXRDRIVE_<X>  host directory of drive X: (C: is / unless set)\n",
     .has_exit_handler = true},
    {.id = ProgramId::kMxrIdent,
     .name = "MXRIDENT",
     .label = "MXRIDENT v2.5",
     .replaces_ctrl_c = false,
     .replaces_ctrl_break = false,
     .detail_log_switch = false,
     .locates_board = false,
     .default_shared_open = false,
     .minimum_memory = 0,
     .memory_shortage_text = {},
     .arguments_required = 1,
     .too_few_arguments_text = {},  // usage lines only, exit code 0
     .empty_line_before_banner = false,
     .banner_line = "WildCat 3.0/3.5 Corvale 2.5",
     .usage_line = "Usage:  MXRIDENT  FileName",
     .counter_count = 0,
     .counter_labels = {},
     .help_usage = {},
     .help_arguments = "  FileName      file that receives the suite's two-line identity\n",
     .help_environment = "  MXRDRIVE_<X>  host directory of drive X: (C: is / unless set)\n",
     .has_exit_handler = false},
};

}  // namespace

// The table has static storage and its string views point at literals, so the returned reference
// and the texts it holds stay valid for the whole run.
const ProgramFacts &FactsOf(ProgramId id) {
  // The enum's integer value is the table position. A value cast from an arbitrary int may fall
  // outside 0 to kProgramCount - 1.
  const int index = static_cast<int>(id);
  // A negative id, or one at or past kProgramCount, gets the last entry instead of reading outside
  // the array. With the nine entries here, static_cast<ProgramId>(9) and
  // static_cast<ProgramId>(-1) both return the MXRIDENT facts, whose has_exit_handler is false.
  if (index < 0 || index >= kProgramCount) return kFacts[kProgramCount - 1];
  return kFacts[index];
}

}  // namespace corvale
