// The engine on damaged table files: open, then key, record and
// variable-length operations as the input asks, then the structural check.
// Any outcome is fine but a crash, a hang or a read outside a buffer.
//
// Input: the damage (damaged_files.h), a flags byte (bit 0 save mode; bit 1
// units of work of eight operations each, in save mode; bit 2 the last unit
// committed, else undone by the close), then operations, 1 byte each and
// their arguments, up to 64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/damaged_files.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "platform/process.h"

namespace corvale::fuzz {
namespace {

constexpr int32_t kRecordLength = 64;
constexpr int kRecords = 200;

std::string Key1(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}
std::string Key2(uint32_t n) { return "K" + std::to_string(n % 97) + "-----"; }

// The sound table: fixed records keyed in two indexes (the second with
// duplicates), and variable-length values of one to several sections.
const TableFiles& SoundTable() {
  static const TableFiles files = [] {
    const std::string name = ScratchPath("SOUND");
    IsamKeyDescs keys{};
    keys[0] = {4, 0};
    keys[1] = {8, 1};
    IsamCreateTable(name, kRecordLength, 2, keys);
    IsamFile* table = nullptr;
    IsamOpenTable(&table, name, false, false, false, false);
    std::vector<uint8_t> record(kRecordLength, 'r');
    for (int i = 1; i <= kRecords; ++i) {
      int32_t n = 0;
      IsamAddRecord(table, &n, record);
      IsamAddKey(table, 1, n, Key1(static_cast<uint32_t>(i)));
      IsamAddKey(table, 2, n, Key2(static_cast<uint32_t>(i)));
      if (i % 3 == 0) {
        std::vector<uint8_t> value(static_cast<size_t>(i * 7 % 400), static_cast<uint8_t>(i));
        IsamAddVarRecord(table, &n, value);
      }
      if (i % 11 == 0) IsamDeleteRecord(table, n);
    }
    IsamCloseTable(&table);
    if (!IsamStatus.IsamOK) Broken("cannot build the sound table");
    return ReadTableFiles("SOUND");
  }();
  return files;
}

void Start() {
  static bool started = [] {
    platform::HeapReset(600000);
    if (IsamStartup(0, 3072) == 0 || !IsamAllocSectionBuffer(kRecordLength)) {
      Broken("cannot start the engine");
    }
    return true;
  }();
  (void)started;
}

void RunOperations(IsamFile* table, FuzzInput& input, bool units) {
  std::vector<uint8_t> record(kRecordLength, 'x');
  std::vector<uint8_t> value;
  std::string key;
  int32_t n = 0;
  for (int i = 0; i < 64 && !input.empty(); ++i) {
    if (units && i % 8 == 0) {
      if (i > 0) IsamCommitUnit(table);
      IsamBeginUnit(table);
    }
    const uint8_t op = input.U8();
    const int k = 1 + (op >> 7);
    switch (op % 14) {
      case 0:
        IsamFindKey(table, k, &n, Key1(input.U16()));
        break;
      case 1:
        key = Key2(input.U8());
        IsamSearchKey(table, k, &n, &key);
        break;
      case 2:
        IsamNextKey(table, k, &n, &key);
        break;
      case 3:
        IsamNearKey(table, k, &n, &key, static_cast<int16_t>(input.U8() % 3) - 1);
        break;
      case 4:
        IsamAddRecord(table, &n, record);
        if (IsamStatus.IsamOK) IsamAddKey(table, 1, n, Key1(input.U16() + 1000u));
        if (IsamStatus.IsamOK) IsamAddKey(table, 2, n, Key2(n));
        break;
      case 5: {
        const int32_t at = input.U16();
        const std::string gone = k == 1 ? Key1(input.U16()) : Key2(input.U8());
        IsamDeleteKey(table, k, at, gone);
        break;
      }
      case 6:
        IsamDeleteRecord(table, input.U16());
        break;
      case 7:
        IsamReadRecord(table, input.U16(), record);
        break;
      case 8:
        IsamWriteRecord(table, input.U16(), record);
        break;
      case 9:
        IsamReadVarRecordAll(table, input.U16(), &value);
        break;
      case 10: {
        value.assign(input.U16() % 2000, 'v');
        IsamAddVarRecord(table, &n, value);
        break;
      }
      case 11:
        IsamDeleteVarRecord(table, input.U16());
        break;
      case 12: {
        const int32_t at = input.U16();
        value.assign(input.U16() % 2000, 'u');
        IsamUpdateVarRecord(table, at, value);
        break;
      }
      default: {
        uint16_t length = static_cast<uint16_t>(input.U8());
        std::vector<uint8_t> part(length);
        IsamReadVarRecord(table, input.U16(), part, &length);
        if (length > part.size()) Broken("a variable-length read delivered past the buffer");
        break;
      }
    }
  }
}

}  // namespace
}  // namespace corvale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvale::fuzz;
  Start();
  FuzzInput input(data, size);
  WriteDamagedTable(SoundTable(), input, "T");
  const uint8_t flags = input.U8();
  const bool save_mode = (flags & 1) != 0;
  const bool units = save_mode && (flags & 2) != 0;
  const std::string name = ScratchPath("T");
  IsamFile* table = nullptr;
  IsamStatus = IsamStatusRecord{};
  IsamOpenTable(&table, name, false, false, save_mode, false);
  if (table != nullptr && IsamStatus.IsamOK) {
    RunOperations(table, input, units);
    if (units && (flags & 4) != 0) IsamCommitUnit(table);
    IsamCloseTable(&table);
  }
  isam::CheckOptions options;
  isam::IsamCheckTable(name, options);
  IsamStatus = IsamStatusRecord{};
  return 0;
}
