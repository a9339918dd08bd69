/*
 * Tests RepairMessageBase on a real message base in a scratch drive X:, with a running engine
 * session. The fixture stores six messages in MSG007. Each case then damages the files directly,
 * either as raw bytes or through the engine's low-level calls, and closes the base. It checks that
 * a dry run reports the damage without touching the files, and that an applied repair leaves a
 * base CheckMessageBase calls clean, with the expected numbers keyed and nothing left for a second
 * repair. Parameterised suites cover the general damage kinds and broken section chains; single
 * tests cover index 4's form, locks, an unfinished journal and a missing data file.
 */
#include "msgbase/message_repair.h"

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/board.h"
#include "common/keys.h"
#include "common/node_identity.h"
#include "common/testing/engine_session.h"
#include "isam/isam.h"
#include "isam/maintenance.h"
#include "msgbase/interchange_writer.h"
#include "msgbase/message_base.h"
#include "msgbase/message_check.h"
#include "msgbase/message_schema.h"
#include "platform/testing/scratch_drive.h"

namespace corvale {
namespace {

isam::DataHeader DataHeaderOf(const std::string& dat) {
  return isam::DecodeDataHeader(reinterpret_cast<const uint8_t*>(dat.data()));
}

void PutDataHeader(std::string* dat, const isam::DataHeader& header) {
  isam::EncodeDataHeader(header, reinterpret_cast<uint8_t*>(dat->data()));
}

// Record r lies at byte r*512; record 0 holds the data header and record 1 the status record, as
// the offsets used by Poke and DataHeaderOf show.
isam::Section SectionOf(const std::string& dat, int32_t record) {
  return isam::DecodeSection(
      reinterpret_cast<const uint8_t*>(dat.data()) + static_cast<size_t>(record) * 512, 512);
}

// Fixed sender, subject and date let the salvage test spell out the exact interchange block it
// expects.
MessageHeader Header(std::string to, uint16_t flags = 0) {
  MessageHeader h;
  h.FromName = "Bob Wallace";
  h.ToName = std::move(to);
  h.Subject = "Greetings";
  h.MsgFlags = flags;
  h.DateWritten = 35000;
  return h;
}

// The result is length+2 bytes: Text(1500) is 1502 bytes, which is the "of 1502 text bytes" the
// salvage report names.
std::vector<uint8_t> Text(size_t length) {
  std::vector<uint8_t> text(length, 'x');
  text.push_back('\r');
  text.push_back(0x1A);
  return text;
}

class MessageRepairTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The host's own Env: the repair works on the files as they are.
    ASSERT_TRUE(session_.emplace(nullptr).started());
    EXPECT_TRUE(base_.Create(1).ok());
    EXPECT_TRUE(base_.Open().ok());
    // Messages 1 to 6: to all, to a user, a long one of three sections, one
    // marked deleted.
    Store(Header("ALL"), Text(20));
    Store(Header("Mary Jones", MsgToUser), Text(30));
    Store(Header("ALL"), Text(1200));
    Store(Header("ALL", MsgDeleted), Text(10));
    Store(Header("Mary Jones", MsgToUser | MsgReceived), Text(40));
    Store(Header("ALL"), Text(50));
    // Brings the status record in step with the six messages, so any later mismatch comes from the
    // damage alone.
    EXPECT_TRUE(base_.ResyncStatus().ok());
  }
  void TearDown() override {
    base_.Close();
    session_.reset();
  }

  // Stores a message and returns its first record; keyed=false leaves it in no index, which is the
  // "stored but not keyed" damage the repair must find.
  int32_t Store(MessageHeader h, const std::vector<uint8_t>& text, bool keyed = true) {
    const int32_t record = base_.StoreMessage(&h, text).value();
    if (keyed) {
      EXPECT_TRUE(base_.LockForUpdate().ok());
      // Keys are made in the 3.5 form, so the index file SetUp leaves has index 4 with key length
      // 21.
      EXPECT_TRUE(base_.AddKeys(record, MessageKeysOf(h, true)).AllDone());
      base_.Unlock();
    }
    return record;
  }

  std::string Read(const std::string& name) { return drive_.ReadFile(name); }
  void Write(const std::string& name, const std::string& bytes) { drive_.WriteFile(name, bytes); }
  // Writes bytes into MSG007.DAT at a byte offset by rewriting the whole file; the base must be
  // closed.
  void Poke(size_t offset, std::initializer_list<uint8_t> bytes) {
    std::string data = Read("MSG007.DAT");
    for (uint8_t b : bytes) data[offset++] = static_cast<char>(b);
    Write("MSG007.DAT", data);
  }
  // Leaves the data header as a killed update would, with all other header fields unchanged.
  void SetUpdateFlag() {
    std::string dat = Read("MSG007.DAT");
    isam::DataHeader header = DataHeaderOf(dat);
    header.update_flag = 1;
    PutDataHeader(&dat, header);
    Write("MSG007.DAT", dat);
  }
  // Changes the length and next fields of the section at record.
  void EditSection(int32_t record, const std::function<void(isam::Section&)>& edit) {
    std::string dat = Read("MSG007.DAT");
    uint8_t* bytes = reinterpret_cast<uint8_t*>(dat.data()) + static_cast<size_t>(record) * 512;
    isam::Section section = isam::DecodeSection(bytes, 512);
    edit(section);
    // Only the length and next fields are written back, so any other change edit makes to the
    // section is lost.
    isam::SetSectionFields(bytes, 512, section.length, section.next);
    Write("MSG007.DAT", dat);
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(drive_.Host(name)); }

  // Numbers in the number index, in order.
  std::vector<uint16_t> KeyedNumbers() {
    std::vector<uint16_t> numbers;
    MessageBase base("X:", 7, true);
    EXPECT_TRUE(base.Open().ok());
    int32_t record = 0;
    std::string key = WordToKey(0);
    // Searching from the key of number 0 starts the walk at the lowest number; the loop ends once
    // the engine reports no further key.
    IsamSearchKey(base.table(), 1, &record, &key);
    while (IsamStatus.IsamOK) {
      numbers.push_back(KeyToWord(key));
      IsamNextKey(base.table(), 1, &record, &key);
    }
    base.Close();
    return numbers;
  }

  // A board_is_35 of nullopt leaves index 4's form to an intact index file.
  RepairReport Repair(bool apply, std::optional<bool> board_is_35 = std::nullopt) {
    RepairOptions options;
    options.apply = apply;
    options.board_is_35 = board_is_35;
    return RepairMessageBase("X:MSG007", options);
  }
  int32_t IndexFourKeyLength() {
    isam::RawTable table;
    EXPECT_EQ(table.Open("X:MSG007"), 0);
    // indexes() is zero-based while index numbers start at 1. The key length is 21 on a 3.5 board
    // and 4 on a 3.0 board.
    return table.indexes().at(msgindex::kSubject - 1).key_length;
  }

  // Declared first, so it is destroyed last, after base_ and the session that use its files.
  platform::testing::ScratchDrive drive_{'X', platform::testing::ScratchCwd::kEnter};
  std::optional<testing::EngineSession> session_;
  MessageBase base_{"X:", 7, true};
};

// Joins report lines with newlines so a test can search them and print them on failure.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct DamageCase {
  const char* name;
  std::function<void(MessageRepairTest*)> damage;
  std::vector<uint16_t> keyed;  // the number index after the repair
  bool index_rebuilt;
  const char* found;                               // a piece of what the dry run reports
  std::optional<bool> board_is_35 = std::nullopt;  // the board's version, when known
};

class MessageRepairCaseTest : public MessageRepairTest,
                              public ::testing::WithParamInterface<DamageCase> {};

// A run killed part way: the dry run lists it and changes nothing; the repair
// leaves a base that opens, checks clean and has every stored message keyed.
TEST_P(MessageRepairCaseTest, DryRunListsAndRepairRestores) {
  const DamageCase& c = GetParam();
  c.damage(this);
  base_.Close();
  const std::string dat = Read("MSG007.DAT");
  // An empty string marks a missing index file; the comparisons of the index are then skipped.
  const std::string ix = Exists("MSG007.IX") ? Read("MSG007.IX") : "";

  const RepairReport dry = Repair(false, c.board_is_35);
  EXPECT_EQ(dry.outcome, RepairOutcome::kFound) << Lines(dry.left);
  EXPECT_NE(Lines(dry.found).find(c.found), std::string::npos) << Lines(dry.found);
  EXPECT_TRUE(dry.done.empty());
  EXPECT_EQ(Read("MSG007.DAT"), dat);
  if (!ix.empty()) {
    EXPECT_EQ(Read("MSG007.IX"), ix);
  }

  const RepairReport fix = Repair(true, c.board_is_35);
  EXPECT_EQ(fix.outcome, RepairOutcome::kFixed) << Lines(fix.left);
  EXPECT_TRUE(CheckMessageBase("X:MSG007").Clean());
  EXPECT_EQ(KeyedNumbers(), c.keyed);
  // A backup NAME.IXB exists only when the index was rebuilt and there was an old file to keep;
  // IndexFileMissing rebuilds with no backup.
  EXPECT_EQ(Exists("MSG007.IXB"), c.index_rebuilt && !ix.empty());
  // MSG007R is the private name the rebuild works under; none of these cases has a damaged chain,
  // so no salvage file is made.
  EXPECT_FALSE(Exists("MSG007R.DAT"));
  EXPECT_FALSE(Exists("MSG007R.IX"));
  EXPECT_FALSE(Exists("MSG007.SAL"));
  // No form is given here, so this passes only if the repaired index file now tells index 4's
  // form.
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
}

const std::vector<uint16_t> kAll = {1, 2, 3, 4, 5, 6};
const std::vector<uint16_t> kSeven = {1, 2, 3, 4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Damage, MessageRepairCaseTest,
    ::testing::Values(
        DamageCase{"StoredNotKeyed",
                   [](MessageRepairTest* t) { t->Store(Header("ALL"), Text(60), false); }, kSeven,
                   true, "message(s) stored but not keyed in every index: 7"},
        DamageCase{"UpdateFlagLeftSet",
                   [](MessageRepairTest* t) {
                     t->Store(Header("ALL"), Text(60), false);
                     // The base is closed first so the flag written straight into the file is what
                     // the repair reads.
                     t->base_.Close();
                     t->SetUpdateFlag();
                   },
                   kSeven, true, "update flag set"},
        DamageCase{"IndexFileMissing",
                   [](MessageRepairTest* t) {
                     t->base_.Close();
                     // With no index file the form cannot be read from one, so the case supplies
                     // true; without it the repair would refuse with kFormUnknown.
                     std::filesystem::remove(t->drive_.Host("MSG007.IX"));
                   },
                   kAll, true, "index file unusable", true},
        DamageCase{"KeyNamingNoMessage",
                   [](MessageRepairTest* t) {
                     EXPECT_TRUE(t->base_.LockForUpdate().ok());
                     // Adds to index 1 a key for number 9 that names record 2, where no message 9
                     // is stored.
                     IsamAddKey(t->base_.table(), 1, 2, WordToKey(9));
                     t->base_.Unlock();
                   },
                   kAll, true, "points at record 2"},
        DamageCase{"StatusOutOfStep",
                   [](MessageRepairTest* t) {
                     t->base_.Close();
                     // Writes ActiveCount 40 as two bytes; the messages give 5 because message 4
                     // is marked deleted. Only the status record changes, so no index is rebuilt.
                     t->Poke(512 + status_record::kActiveCount, {40, 0});
                   },
                   kAll, false, "status ActiveCount 40, the messages give 5"},
        // A store killed before its first section was written: the
        // continuation sections lie beyond the header's count of records.
        DamageCase{"ContinuationsOfAnUnfinishedStore",
                   [](MessageRepairTest* t) {
                     t->base_.Close();
                     const std::string before = t->Read("MSG007.DAT");
                     EXPECT_TRUE(t->base_.Open().ok());
                     // A 1502-byte text takes four records: the first section and three
                     // continuations.
                     t->Store(Header("ALL"), Text(1500), false);
                     t->base_.Close();
                     std::string after = t->Read("MSG007.DAT");
                     // Dropping the last record removes the first section, leaving the
                     // continuations unnamed by any message.
                     after.resize(after.size() - 512);  // the first section, written last
                     // The header taken from before the store counts fewer records than the file
                     // now holds, so the continuations lie beyond its count.
                     isam::DataHeader header = DataHeaderOf(before);
                     header.update_flag = 1;
                     PutDataHeader(&after, header);
                     t->Write("MSG007.DAT", after);
                   },
                   kAll, true, "record(s) no message names"},
        // A message removed, then a store killed after it took the freed
        // records: the header on disk still names them as free.
        DamageCase{
            "StaleHeaderAfterFreedRecordsWereTaken",
            [](MessageRepairTest* t) {
              int32_t record = 0;
              // Finds the first record of message 3, the three-section message, so that its
              // removal frees three records.
              IsamFindKey(t->base_.table(), 1, &record, WordToKey(3));
              StoredMessage m;
              ASSERT_EQ(t->base_.ReadMessage(record, &m, true), MessageRead::kOk);
              const RemovalEntry entry{record, m.header.MsgFlags, MessageKeysOf(m.header, true)};
              EXPECT_TRUE(t->base_.LockForUpdate().ok());
              ASSERT_EQ(t->base_.RemoveMessages({&entry, 1}).value(), 1);
              t->base_.Unlock();
              EXPECT_TRUE(t->base_.ResyncStatus().ok());
              t->base_.Close();
              isam::DataHeader header = DataHeaderOf(t->Read("MSG007.DAT"));
              EXPECT_TRUE(t->base_.Open().ok());
              t->Store(Header("ALL"), Text(1200), false);
              t->base_.Close();
              std::string after = t->Read("MSG007.DAT");
              // Two header records plus the eight records of messages 1 to 6 make 10. Removing
              // message 3 frees 3 records and the new 1202-byte store takes them back, so the file
              // stays at 10 records.
              ASSERT_EQ(after.size(), 10u * 512) << "the store reused the freed records";
              // The old header still lists those records as free, while message 7 now uses them;
              // the repair rebuilds the free chain and keys message 7.
              header.update_flag = 1;
              PutDataHeader(&after, header);
              t->Write("MSG007.DAT", after);
            },
            {1, 2, 4, 5, 6, 7},
            true,
            "the chain is made again"},
        // A record counted in use that was never written: nothing to save.
        DamageCase{"RecordOfZeros",
                   [](MessageRepairTest* t) {
                     t->base_.Close();
                     std::string dat = t->Read("MSG007.DAT");
                     dat.append(512, '\0');
                     isam::DataHeader header = DataHeaderOf(dat);
                     // Counts the zero record as used; the repair reports it holds nothing of a
                     // message and saves no copy of it.
                     header.used += 1;
                     PutDataHeader(&dat, header);
                     t->Write("MSG007.DAT", dat);
                   },
                   kAll, false, "holds nothing of a message"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage to the chain of message 7 (first section at record first, its
// continuations at cont[0], cont[1], ...; message 6's first section at six).
struct ChainDamage {
  const char* name;
  std::function<void(MessageRepairTest*, int32_t first, const std::vector<int32_t>& cont,
                     int32_t six)>
      damage;
  // The repair must state this on the same found line that names message 7.
  const char* why;    // how the repair names the damage
  size_t text_saved;  // text bytes of message 7 that can be read
};

class DamagedChainTest : public MessageRepairTest,
                         public ::testing::WithParamInterface<ChainDamage> {
 public:
  // Follows next links from record's section until a link of 0, returning every continuation
  // record in order.
  std::vector<int32_t> ContinuationsOf(int32_t record) {
    std::vector<int32_t> chain;
    const std::string dat = Read("MSG007.DAT");
    for (int32_t r = SectionOf(dat, record).next; r != 0; r = SectionOf(dat, r).next) {
      chain.push_back(r);
    }
    return chain;
  }
  int32_t DeletedCount() {
    const std::string dat = Read("MSG007.DAT");
    return DataHeaderOf(dat).deleted_count;
  }
};

// The text bytes message 7's first section carries; each continuation read adds 505, as the
// LinkBeyondTheFile and LinkLoopsBack cases count.
constexpr size_t kFirstSectionText = 512 - 6 - msghdr::kSize;

// What can be read of message 7 is saved to MSG007.SAL as an interchange
// block, its records go back on the free chain, and the base checks clean;
// message 6, whatever the damage names, stays whole and keyed.
TEST_P(DamagedChainTest, MessageIsSavedAndItsRecordsReleased) {
  const ChainDamage& c = GetParam();
  // Message 7 is keyed and 1502 bytes long, so the repair must remove its keys as well as release
  // its records.
  const int32_t first = Store(Header("Mary Jones", MsgToUser), Text(1500));
  base_.Close();
  const std::vector<int32_t> cont = ContinuationsOf(first);
  ASSERT_EQ(cont.size(), 3u);
  int32_t six = 0;
  {
    MessageBase base("X:", 7, true);
    EXPECT_TRUE(base.Open().ok());
    // A separate base is opened because base_ is closed; it finds message 6's first record so the
    // test can check that record stays unchanged.
    IsamFindKey(base.table(), 1, &six, WordToKey(6));
    base.Close();
  }
  const std::string six_before = Read("MSG007.DAT").substr(static_cast<size_t>(six) * 512, 512);
  c.damage(this, first, cont, six);
  const std::string dat = Read("MSG007.DAT");
  const int32_t deleted = DeletedCount();

  const RepairReport dry = Repair(false);
  EXPECT_EQ(dry.outcome, RepairOutcome::kFound) << Lines(dry.left);
  const std::string found = Lines(dry.found);
  // The found line must name message 7 with its first record, and the damage's wording must appear
  // on that same line.
  const size_t named = found.find("message 7 (record " + std::to_string(first) + "): ");
  ASSERT_NE(named, std::string::npos) << found;
  EXPECT_NE(found.substr(named, found.find('\n', named) - named).find(c.why), std::string::npos)
      << found;
  EXPECT_EQ(Read("MSG007.DAT"), dat);
  EXPECT_FALSE(Exists("MSG007.SAL"));

  const RepairReport fix = Repair(true);
  EXPECT_EQ(fix.outcome, RepairOutcome::kFixed) << Lines(fix.found) << Lines(fix.left);
  EXPECT_EQ(fix.salvage_file, "X:MSG007.SAL");
  EXPECT_NE(Lines(fix.done).find("message 7: its header and " + std::to_string(c.text_saved) +
                                 " of 1502 text bytes appended to X:MSG007.SAL"),
            std::string::npos)
      << Lines(fix.done);
  // The block ends after text_saved x's: damage cuts the text before the closing CR and ^Z that
  // Text adds.
  EXPECT_EQ(Read("MSG007.SAL"), "Mary Jones\r\nBob Wallace\r\nGreetings\r\n7\r\n0\r\n" +
                                    InterchangeDate(35000) +
                                    "\r\n00:00\r\nPUBLIC\r\nN\r\nY\r\n"
                                    "TEXT:\r\n" +
                                    std::string(c.text_saved, 'x') + "\r\n\xFF\r\n");
  EXPECT_TRUE(CheckMessageBase("X:MSG007").Clean()) << Lines(fix.done);
  EXPECT_EQ(KeyedNumbers(), kAll);
  EXPECT_EQ(Read("MSG007.DAT").substr(static_cast<size_t>(six) * 512, 512), six_before);
  // Message 7's four records on the free chain, or those the damage left it.
  EXPECT_GT(DeletedCount(), deleted);
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
  // A second salvage is added to the file, never put in its place.
  const std::string saved = Read("MSG007.SAL");
  EXPECT_TRUE(base_.Open().ok());
  const int32_t again = Store(Header("Mary Jones", MsgToUser), Text(1500));
  base_.Close();
  Poke(static_cast<size_t>(ContinuationsOf(again).front()) * 512, {0x60});
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kFixed);
  EXPECT_EQ(Read("MSG007.SAL").substr(0, saved.size()), saved);
  EXPECT_GT(Read("MSG007.SAL").size(), saved.size());
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DamagedChainTest,
    ::testing::Values(
        ChainDamage{"ContinuationLosesItsMark",
                    [](MessageRepairTest* t, int32_t, const std::vector<int32_t>& cont, int32_t) {
                      // Only the first section's text can be read: the chain breaks at the first
                      // continuation.
                      t->Poke(static_cast<size_t>(cont[0]) * 512, {0x60});
                    },
                    "is damaged", kFirstSectionText},
        ChainDamage{"LinkBeyondTheFile",
                    [](MessageRepairTest* t, int32_t, const std::vector<int32_t>& cont, int32_t) {
                      // The first continuation is read, then its link points past the end of the
                      // file: one 505-byte step beyond the first section.
                      t->EditSection(cont[0], [](isam::Section& s) { s.next = 1000000; });
                    },
                    "outside the file", kFirstSectionText + 505},
        ChainDamage{"LinkLoopsBack",
                    [](MessageRepairTest* t, int32_t, const std::vector<int32_t>& cont, int32_t) {
                      // The second continuation links back to the first, so two continuations are
                      // read before the loop is found.
                      t->EditSection(cont[1], [&](isam::Section& s) { s.next = cont[0]; });
                    },
                    "already in the chain", kFirstSectionText + 2 * 505},
        ChainDamage{"FirstSectionLengthDamaged",
                    [](MessageRepairTest* t, int32_t first, const std::vector<int32_t>&, int32_t) {
                      // A first-section length too large to be real means no whole header is read
                      // along the chain, so SalvageOf falls back to the first section's bytes as
                      // they lie.
                      t->EditSection(first, [](isam::Section& s) { s.length = 0x7FFF; });
                    },
                    "is damaged", kFirstSectionText},
        ChainDamage{
            "LinkIntoAnotherMessage",
            [](MessageRepairTest* t, int32_t first, const std::vector<int32_t>&, int32_t six) {
              // The repair must see that record six belongs to message 6 and leave it whole, which
              // the six_before comparison checks.
              t->EditSection(first, [&](isam::Section& s) { s.next = six; });
            },
            "is damaged", kFirstSectionText}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy that cannot be written keeps the message's records where they are.
TEST_F(MessageRepairTest, DamagedMessageThatCannotBeSavedStaysInPlace) {
  // Stored unkeyed, so after the repair kAll still holds whether or not message 7 is released.
  const int32_t record = Store(Header("ALL"), Text(1500), false);
  base_.Close();
  const std::string dat = Read("MSG007.DAT");
  const int32_t next = SectionOf(dat, record).next;
  Poke(static_cast<size_t>(next) * 512, {0x60});
  // A directory with the salvage file's name makes AppendSalvage fail, so the message's records
  // must stay as they were.
  std::filesystem::create_directory(drive_.Host("MSG007.SAL"));
  const std::string damaged = Read("MSG007.DAT");
  const RepairReport fix = Repair(true);
  EXPECT_EQ(fix.outcome, RepairOutcome::kLeftUnfixed);
  EXPECT_NE(Lines(fix.left).find("message 7 could not be saved to X:MSG007.SAL"), std::string::npos)
      << Lines(fix.left);
  EXPECT_TRUE(fix.salvage_file.empty());
  EXPECT_EQ(KeyedNumbers(), kAll);
  const std::string after = Read("MSG007.DAT");
  for (int32_t r : {record, next}) {
    EXPECT_EQ(after.substr(static_cast<size_t>(r) * 512, 512),
              damaged.substr(static_cast<size_t>(r) * 512, 512));
  }
}

// Index 4's form: the board's version when known (an index of the other form
// is rebuilt), else an intact index file's; with neither the repair refuses.
TEST_F(MessageRepairTest, IndexFormFollowsTheBoard) {
  base_.Close();
  // SetUp built index 4 in the 3.5 form, so a 3.5 board finds nothing to fix.
  EXPECT_EQ(Repair(true, true).outcome, RepairOutcome::kNothingToFix);

  // A 3.0 board makes the 3.5-form index the wrong form, so the index is rebuilt with a key length
  // of 4.
  const RepairReport fix = Repair(true, false);
  EXPECT_EQ(fix.outcome, RepairOutcome::kFixed) << Lines(fix.left);
  EXPECT_NE(Lines(fix.found).find("index 4 is the subject index of a 3.5 board (key length 21), "
                                  "but the board is version 3.0"),
            std::string::npos)
      << Lines(fix.found);
  EXPECT_EQ(IndexFourKeyLength(), 4);
  const MessageCheckResult check = CheckMessageBase("X:MSG007");
  EXPECT_TRUE(check.Clean());
  EXPECT_FALSE(check.board_is_35);
  // The intact index now tells the form.
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
  EXPECT_EQ(IndexFourKeyLength(), 4);

  // With no index file and no form given, the repair must refuse before it writes anything,
  // leaving the data file unchanged and no index created.
  std::filesystem::remove(drive_.Host("MSG007.IX"));
  const std::string dat = Read("MSG007.DAT");
  const RepairReport refused = Repair(true);
  EXPECT_EQ(refused.outcome, RepairOutcome::kFormUnknown);
  EXPECT_NE(refused.detail.find("index 4's form"), std::string::npos) << refused.detail;
  EXPECT_EQ(Read("MSG007.DAT"), dat);
  EXPECT_FALSE(Exists("MSG007.IX"));
  EXPECT_EQ(Repair(true, false).outcome, RepairOutcome::kFixed);
  EXPECT_EQ(IndexFourKeyLength(), 4);
  EXPECT_TRUE(CheckMessageBase("X:MSG007").Clean());
}

TEST_F(MessageRepairTest, CleanBaseNeedsNothing) {
  base_.Close();
  EXPECT_EQ(Repair(false).outcome, RepairOutcome::kNothingToFix) << Lines(Repair(false).found);
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
  EXPECT_FALSE(Exists("MSG007.IXB"));
}

TEST_F(MessageRepairTest, RefusedWhileAnotherStationHoldsALock) {
  base_.Close();
  SetUpdateFlag();
  // A one-byte side file is made so that a lock can be taken on it in this process, standing in
  // for another station.
  Write("MSG007.DIA", std::string(1, '\0'));
  const std::string dat = Read("MSG007.DAT");
  {
    isam::SideFileLock reader;
    ASSERT_EQ(reader.Acquire(drive_.Host("MSG007.DIA"), kMessageIndexCount, false), 0);
    const RepairReport r = Repair(true);
    EXPECT_EQ(r.outcome, RepairOutcome::kInUse);
    EXPECT_NE(r.detail.find("another station holds a lock"), std::string::npos) << r.detail;
    EXPECT_EQ(Read("MSG007.DAT"), dat);
  }
  // Once the lock is released at the end of the scope, the repair clears the update flag and
  // succeeds.
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kFixed);
}

// A process killed inside a unit of work leaves its journal in the side
// file: the dry run says so and changes nothing; the repair undoes the unit
// first, then finds the base as it was before it.
TEST_F(MessageRepairTest, JournalOfAnUnfinishedUnitIsReplayedFirst) {
  base_.Close();
  const std::string before = Read("MSG007.DAT");
  IsamFile* table = nullptr;
  // Opened in save mode so the unit's changes are journalled in the side file MSG007.DIA.
  IsamOpenTable(&table, "X:MSG007", false, false, /*save_mode=*/true, false);
  ASSERT_TRUE(IsamStatus.IsamOK);
  IsamBeginUnit(table);
  // A batch large enough that some of it reached the files before the kill.
  for (uint16_t number = 7; number < 57; ++number) {
    MessageHeader h = Header("Mary Jones", MsgToUser);
    h.MsgNumber = number;
    std::vector<uint8_t> value(msghdr::kSize);
    EncodeMessageHeader(h, value);
    const std::vector<uint8_t> text = Text(1500);
    value.insert(value.end(), text.begin(), text.end());
    int32_t record = 0;
    IsamAddVarRecord(table, &record, value);
    const MessageKeySet keys = MessageKeysOf(h, true);
    for (int k = 1; k <= kMessageIndexCount; ++k) {
      if (keys.Has(k)) IsamAddKey(table, k, record, keys.key[k]);
    }
    ASSERT_TRUE(IsamStatus.IsamOK);
  }
  // The files as the killed process leaves them.
  const std::string dat = Read("MSG007.DAT");
  const std::string ix = Read("MSG007.IX");
  const std::string dia = Read("MSG007.DIA");
  IsamCloseTable(&table);
  Write("MSG007.DAT", dat);
  Write("MSG007.IX", ix);
  Write("MSG007.DIA", dia);

  const RepairReport dry = Repair(false);
  EXPECT_EQ(dry.outcome, RepairOutcome::kFound);
  EXPECT_NE(Lines(dry.found).find("journal of an update that did not finish"), std::string::npos)
      << Lines(dry.found);
  EXPECT_EQ(Read("MSG007.DIA"), dia);

  const RepairReport fix = Repair(true);
  EXPECT_EQ(fix.outcome, RepairOutcome::kFixed) << Lines(fix.found) << Lines(fix.left);
  EXPECT_NE(Lines(fix.done).find("journal replayed"), std::string::npos) << Lines(fix.done);
  EXPECT_EQ(KeyedNumbers(), kAll);
  EXPECT_TRUE(CheckMessageBase("X:MSG007").Clean());
  // Undoing the unit restores the data file's first bytes as they were; the file may still be
  // longer than before.
  EXPECT_EQ(Read("MSG007.DAT").substr(0, before.size()), before.substr(0, before.size()));
  EXPECT_EQ(Repair(true).outcome, RepairOutcome::kNothingToFix);
}

TEST_F(MessageRepairTest, NoDataFileCannotBeRead) {
  // MSG008 was never created, so there is no data file to read.
  EXPECT_EQ(RepairMessageBase("X:MSG008", {}).outcome, RepairOutcome::kUnreadable);
}

}  // namespace
}  // namespace corvale
