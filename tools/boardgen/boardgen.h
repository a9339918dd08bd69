// The sample-board builder: writes a complete, valid board into a directory.
//
// Every file is written through the layouts the programs read with
// (common/board_layout.h) and its tables through the engine with the
// programs' schemas (msgbase/message_schema.h, the user database of usergen),
// so a board made here is exactly what the programs expect.  Directory texts are
// stored as given; where a file has to be placed on the host for such a text,
// relative texts (and the empty text) are taken below the board directory,
// and any other text needs the host directory given explicitly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/board_layout.h"
#include "msgbase/message_header.h"

namespace boardgen {

// A message for a sample base.  MsgNumber and TextLength are given when it
// is stored; the text is stored as given (a complete text ends CR ^Z).
struct SampleMessage {
  corvale::MessageHeader header;
  std::string text;
};

struct Conference {
  uint32_t position = 0;    // record of CONFDESC.DAT
  std::string name;         // empty: the record defines no conference
  std::string message_dir;  // directory text as stored
  uint8_t max_lines = 99;
  uint8_t flags = 0;                    // 0x80: addressees by the second name index
  std::optional<uint16_t> number;       // the number field; default: the position
  uint16_t message_limit = 0;           // 0: no limit
  std::optional<uint16_t> highest;      // set: a message base whose status holds it
  std::string base_host_dir;            // host directory of the base; see above
  std::vector<SampleMessage> messages;  // stored after highest (needs highest set)
};

struct SecurityLevel {
  std::string name;
  std::vector<uint32_t> conferences;  // positions with access
};

struct BoardSpec {
  std::string version = "3.5";  // the byte at offset 3 decides (3.0, 3.5, 3.1, ...)
  uint8_t network_kind = 0;
  bool auto_node = false;    // flag bit 22 of MAKEWILD.DAT
  uint32_t extra_flags = 0;  // other bits of the flag word
  std::string user_dir = "USERS\\";
  std::string node_dir = "NODES\\";
  std::string user_host_dir;  // see above; default from user_dir
  std::string node_host_dir;  // see above; default from node_dir

  std::vector<Conference> conferences;
  uint32_t conference_records = 0;  // 0: one past the last position used

  std::vector<SecurityLevel> levels;  // records 1.. of SECLEVEL.DAT

  int32_t message_counter = 0;  // NODEINFO.DAT record 0
  uint16_t added_counter = 0;
  uint32_t node_info_records = 1;

  bool write_autonode = false;
  std::array<uint8_t, corvale::autonode::kRecordSize> autonode = MakeFreshAutoNode();

  static std::array<uint8_t, corvale::autonode::kRecordSize> MakeFreshAutoNode() {
    std::array<uint8_t, corvale::autonode::kRecordSize> bytes;
    bytes.fill(corvale::autonode::kNewState);
    return bytes;
  }
};

// The board mkboard writes by default: a 3.5 board with six conference
// records (one of them empty), four of them with message bases, three
// security levels, a NODEINFO.DAT.
BoardSpec SampleBoard();

// True when the version text makes a 3.5 board (third character 5 to 9).
bool IsVersion35(const std::string& version);

// The whole board into host_dir (created when missing).  False, with a reason
// in *error, when a file cannot be written or a directory has no host place.
bool WriteBoard(const std::string& host_dir, const BoardSpec& spec, std::string* error);

// The file images, for tests that write or damage them themselves.
std::vector<uint8_t> BoardConfigBytes(const BoardSpec& spec);
std::vector<uint8_t> ConferenceDirectoryBytes(const BoardSpec& spec);
std::vector<uint8_t> SecurityLevelBytes(const BoardSpec& spec);
std::vector<uint8_t> NodeInfoBytes(const BoardSpec& spec);

// An empty message base created through the engine with the message base's
// schema (msgbase/message_schema.h): host_base + ".DAT" and ".IX", its status
// record holding highest as its highest number.
bool WriteMessageBase(const std::string& host_base, uint16_t highest, bool is_35,
                      std::string* error);
// Stores messages into the base at host_base as an import leaves them:
// numbered on from its HighestNumber, keyed in every index their headers
// require, the status record true.  Sets each header's MsgNumber and
// TextLength.  Leaves no section buffer allocated.
bool AddMessages(const std::string& host_base, bool is_35, std::vector<SampleMessage>* messages,
                 std::string* error);

// Host directory for a directory text of the board: the board directory for
// an empty text, the board directory + the text for a relative one; nullopt
// for a text with a drive or a leading backslash.
std::optional<std::string> HostDirOf(const std::string& board_dir, const std::string& dir_text);

// Writes bytes into a host file, creating the directories above it.
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
bool MakeHostDirs(const std::string& path, std::string* error);

}  // namespace boardgen
