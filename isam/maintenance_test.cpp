/*
 * Tests the maintenance codecs and chain walks on inputs built in memory instead of files. The
 * walk callbacks read their links from a map, so each damage case is one table row: where the walk
 * must stop, which link it stopped at, which slot held that link and what it visited. The codec
 * tests cover four things: round trips of random header images, the index-count byte, page sizes
 * against 6 + 62 * (K + 9), and sections written then read back.
 */
#include "isam/maintenance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/testing/case_name.h"

namespace isam {
namespace {

using platform::testing::PrintTo;

// ---- chain walks over damaged chains ----------------------------------------------------

// Links by slot; a slot missing from the map cannot be read.
using Links = std::map<int32_t, int32_t>;

// One chain, sound or damaged: head and links are the chain as stored, used and in_file bound it,
// and end, at, from and slots are what the walk must report.
struct FreeChainCase {
  const char* name;
  int32_t head;
  Links links;
  int32_t used;
  int32_t in_file;
  FreeChainWalk::End end;
  int32_t at;
  int32_t from;
  std::vector<int32_t> slots;
};

class FreeChainWalkTest : public ::testing::TestWithParam<FreeChainCase> {};

TEST_P(FreeChainWalkTest, EndsWithTheDamageNamed) {
  const FreeChainCase& c = GetParam();
  // Counts read_link calls; since no slot may be read twice, a walk reads at most in_file slots,
  // which the last expectation checks.
  int reads = 0;
  const FreeChainWalk walk =
      WalkFreeChain(c.head, c.used, c.in_file, [&](int32_t slot, int32_t* next) {
        // A walk that does not end is cut here, and fails below.
        if (++reads > 100) return false;
        auto link = c.links.find(slot);
        if (link == c.links.end()) return false;
        *next = link->second;
        return true;
      });
  EXPECT_EQ(walk.end, c.end);
  EXPECT_EQ(walk.at, c.at);
  EXPECT_EQ(walk.from, c.from);
  EXPECT_EQ(walk.slots, c.slots);
  EXPECT_LE(reads, c.in_file) << "no slot is read twice";
}

// LoopsBack, traced: from head 1 the walk reads 1→2, 2→3 and 3→1, and 1 is already visited, so it
// ends kLoop at link 1, held by slot 3, with slots {1, 2, 3}. In Unreadable, slot 3 joins slots
// before its own link fails to read, so at is 3 and from is 1. HeadOutside gives from 0 for a bad
// head in the header.
const FreeChainCase kFreeChainCases[] = {
    {"Empty", kNoLink, {}, 5, 5, FreeChainWalk::End::kWhole, kNoLink, 0, {}},
    {"Whole", 4, {{4, 2}, {2, kNoLink}}, 5, 5, FreeChainWalk::End::kWhole, kNoLink, 2, {4, 2}},
    {"HeadOutside", 6, {}, 5, 9, FreeChainWalk::End::kOutside, 6, 0, {}},
    {"LinkZero", 3, {{3, 0}}, 5, 5, FreeChainWalk::End::kOutside, 0, 3, {3}},
    {"LinkNegative", 3, {{3, -7}}, 5, 5, FreeChainWalk::End::kOutside, -7, 3, {3}},
    {"BeyondFile", 2, {{2, 5}}, 5, 4, FreeChainWalk::End::kBeyondFile, 5, 2, {2}},
    {"LoopsToItself", 2, {{2, 2}}, 5, 5, FreeChainWalk::End::kLoop, 2, 2, {2}},
    {"LoopsBack", 1, {{1, 2}, {2, 3}, {3, 1}}, 5, 5, FreeChainWalk::End::kLoop, 1, 3, {1, 2, 3}},
    {"Unreadable", 1, {{1, 3}}, 5, 5, FreeChainWalk::End::kUnreadable, 3, 1, {1, 3}},
};

// The case name becomes the test's name, so a failing row is named in the report.
INSTANTIATE_TEST_SUITE_P(Chains, FreeChainWalkTest, ::testing::ValuesIn(kFreeChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// stepped is every record handed to the step, in order, including one the step refuses.
struct SectionChainCase {
  const char* name;
  int32_t first;
  Links links;  // next field by record; a record missing from it is refused by the step
  int32_t used;
  int32_t max_sections;
  SectionWalk::End end;
  int32_t at;
  std::vector<int32_t> stepped;
};

class SectionChainWalkTest : public ::testing::TestWithParam<SectionChainCase> {};

TEST_P(SectionChainWalkTest, EndsWithTheDamageNamed) {
  const SectionChainCase& c = GetParam();
  std::vector<int32_t> stepped;
  const SectionWalk walk =
      WalkSectionChain(c.first, c.used, c.max_sections, [&](int32_t record, int32_t* next) {
        stepped.push_back(record);
        if (stepped.size() > 100) return false;  // a walk that does not end fails below
        auto link = c.links.find(record);
        if (link == c.links.end()) return false;
        *next = link->second;
        return true;
      });
  EXPECT_EQ(walk.end, c.end);
  EXPECT_EQ(walk.at, c.at);
  EXPECT_EQ(stepped, c.stepped);
}

// TooManySections: with max_sections 3 the fourth record, 4, is refused before the step sees it,
// so stepped is {1, 2, 3} and at is 4. UnlimitedSections shows that 0 lifts the bound. In
// StepRefuses, record 4 passes the range check and the step refuses it, so it is both stepped and
// at.
const SectionChainCase kSectionChainCases[] = {
    {"OneSection", 3, {{3, 0}}, 5, 4, SectionWalk::End::kWhole, 3, {3}},
    {"Whole", 5, {{5, 4}, {4, 2}, {2, 0}}, 5, 4, SectionWalk::End::kWhole, 2, {5, 4, 2}},
    {"LinkOutside", 5, {{5, 9}}, 5, 4, SectionWalk::End::kOutside, 9, {5}},
    {"LinkNegative", 5, {{5, -1}}, 5, 4, SectionWalk::End::kOutside, -1, {5}},
    {"Loop", 5, {{5, 4}, {4, 5}}, 5, 0, SectionWalk::End::kRepeated, 5, {5, 4}},
    {"TooManySections",
     1,
     {{1, 2}, {2, 3}, {3, 4}, {4, 0}},
     5,
     3,
     SectionWalk::End::kTooLong,
     4,
     {1, 2, 3}},
    {"UnlimitedSections",
     1,
     {{1, 2}, {2, 3}, {3, 4}, {4, 0}},
     5,
     0,
     SectionWalk::End::kWhole,
     4,
     {1, 2, 3, 4}},
    {"StepRefuses", 5, {{5, 4}}, 5, 4, SectionWalk::End::kStopped, 4, {5, 4}},
};

INSTANTIATE_TEST_SUITE_P(Chains, SectionChainWalkTest, ::testing::ValuesIn(kSectionChainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- codecs ------------------------------------------------------------------------------

// Every byte of a header is one field's: decoding and encoding any image
// gives it back unchanged, so a rewrite keeps what it does not change.
TEST(HeaderCodec, AnyImageSurvivesDecodeAndEncode) {
  // A fixed seed, so every run checks the same 200 images and a failure can be replayed.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    uint8_t data[kDataHeaderBytes];
    uint8_t index[kIndexHeaderBytes];
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : index) b = static_cast<uint8_t>(rng());
    uint8_t data_again[kDataHeaderBytes] = {};
    uint8_t index_again[kIndexHeaderBytes] = {};
    EncodeDataHeader(DecodeDataHeader(data), data_again);
    EncodeIndexHeader(DecodeIndexHeader(index), index_again);
    // ASSERT stops at the first image that changes; as strings, the differing bytes show in the
    // message.
    ASSERT_EQ(std::string(data, data + sizeof data),
              std::string(data_again, data_again + sizeof data_again));
    ASSERT_EQ(std::string(index, index + sizeof index),
              std::string(index_again, index_again + sizeof index_again));
  }
}

TEST(HeaderCodec, IndexCountIsTheLowByteOfItsField) {
  uint8_t image[kDataHeaderBytes] = {};
  DataHeader header;
  // The upper bytes are nonzero: the count must ignore them, yet the field must come back whole so
  // a rewrite keeps them.
  header.index_count_field = 0x01020306;
  EncodeDataHeader(header, image);
  EXPECT_EQ(DecodeDataHeader(image).index_count, 6);
  EXPECT_EQ(DecodeDataHeader(image).index_count_field, 0x01020306);
}

struct PageSizeCase {
  const char* name;
  int32_t page_size;
  int code;
  int key_length;
};

class PageSizeTest : public ::testing::TestWithParam<PageSizeCase> {};

TEST_P(PageSizeTest, GivesTheKeyLengthOrTheOpenCode) {
  IndexHeader header;
  header.page_size = GetParam().page_size;
  EXPECT_EQ(CheckPageSize(&header), GetParam().code);
  EXPECT_EQ(header.key_length, GetParam().key_length);
}

// From 6 + 62 * (K + 9): 626 gives K 1 and 2424 gives K 30, the ends of the range. 564 gives K 0
// and 2486 gives K 31, both refused yet with key_length set. 2425 is 1 over a whole size, so
// key_length keeps its default 0. 6 gives K -9.
const PageSizeCase kPageSizeCases[] = {
    {"Shortest", 626, 0, 1},
    {"Longest", 2424, 0, 30},
    {"KeyLengthZero", 564, kIsamPageSizeKeyRange, 0},
    {"KeyLengthAboveThirty", 2486, kIsamPageSizeKeyRange, 31},
    {"NotWhole", 2425, kIsamPageSizeNotWhole, 0},
    {"NoItems", 6, kIsamPageSizeKeyRange, -9},
};

INSTANTIATE_TEST_SUITE_P(Sizes, PageSizeTest, ::testing::ValuesIn(kPageSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A first section and a continuation as the engine writes them read back
// with their lengths, links and payloads; a continuation carries the mark.
TEST(SectionCodec, SectionsReadBackAsWritten) {
  constexpr int32_t kLength = 64;
  // Sized to the first section's capacity, all one byte, so each pass compares a prefix of it.
  const std::string text(SectionCapacity(kLength, true), 'x');
  for (bool first : {true, false}) {
    uint8_t record[kLength];
    const int32_t count = SectionCapacity(kLength, first);
    EncodeSection(record, kLength, first, reinterpret_cast<const uint8_t*>(text.data()), count, 77);
    const Section s = DecodeSection(record, kLength);
    EXPECT_EQ(s.length, count);
    EXPECT_EQ(s.next, 77);
    EXPECT_EQ(s.Continuation(), !first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(SectionBytes(record, first)), count),
              text.substr(0, static_cast<size_t>(count)));
  }
}

}  // namespace
}  // namespace isam
