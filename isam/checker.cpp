// Structural checker: reads a table's files raw and lists broken invariants.
#include <algorithm>
#include <utility>

#include "isam/isam.h"
#include "isam/maintenance.h"
#include "platform/env.h"

namespace isam {
namespace {

namespace lo = layout;

// Problem lines, cut at a maximum.
class Problems {
 public:
  // Keeps at most max lines. Later reports only set cut_, so the caller learns that some were
  // dropped.
  explicit Problems(size_t max) : max_(max) {}
  template <typename... Parts>
  void Add(const Parts&... parts) {
    if (lines_.size() < max_) {
      lines_.push_back(Cat(parts...));
    } else {
      cut_ = true;
    }
  }
  // Moves the lines out, so it is meant to be called once, at the end.
  std::vector<std::string> Take() {
    if (cut_) lines_.push_back(Cat("more problems not listed (stopped after ", max_, ")"));
    return std::move(lines_);
  }

 private:
  size_t max_;
  bool cut_ = false;
  std::vector<std::string> lines_;
};

// A short list of numbers for a problem line: "3, 8, 9 and 4 more".
std::string FewNumbers(const std::vector<int32_t>& numbers) {
  // Example: ten numbers show the first eight followed by " and 2 more".
  constexpr size_t kShown = 8;
  std::string text;
  for (size_t i = 0; i < numbers.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  if (numbers.size() > kShown) text += Cat(" and ", numbers.size() - kShown, " more");
  return text;
}

// Entry order of an index: key bytes unsigned, a prefix first, then (with
// duplicates) the record number.
int CompareKeys(std::string_view a, std::string_view b) {
  // Example: "ab" sorts before "abc" because a prefix comes first, and byte 0x80 sorts after 'z'
  // because bytes compare unsigned. The record tie-break for duplicates is done in Entry.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

std::string EntryText(std::string_view key, int32_t record) {
  return Cat("(key ", HexOfKey(key), ", record ", record, ")");
}

// Highest page of index k whose page area lies wholly inside the index file.
int32_t LastPageInFile(const RawTable& t, const IndexHeader& h) {
  // By this formula, page p occupies page_size bytes from base + p * slot_size. Example: base 100,
  // page size 200, slot 256, file 1000: room 700 gives page 2, which ends at 812; page 3 would end
  // at 1068. A zero slot size returns 0 instead of dividing.
  if (t.slot_size() <= 0) return 0;
  int64_t room = static_cast<int64_t>(t.index_file_size()) - h.base - h.page_size;
  if (room < 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(room / t.slot_size(), INT32_MAX));
}

// The free-page chain and the tree of one index, visited once each.  Reports
// through `out` when given; dump-style callers walk silently.
class IndexWalker {
 public:
  // limit_ is the smaller of the pages in use (never below 0) and the pages that fit in the file.
  // state_ is indexed 1..limit_, and slot 0 is unused.
  IndexWalker(RawTable& table, int k, Problems* out)
      : t_(table), k_(k), h_(table.indexes()[k - 1]), out_(out), pre_(Cat("index ", k, ": ")) {
    limit_ = std::min<int32_t>(std::max<int32_t>(h_.used, 0), LastPageInFile(t_, h_));
    state_.assign(static_cast<size_t>(limit_) + 1, kUnseen);
  }

  // Called for each entry in tree order, which is ascending order when the tree is sound.
  std::function<void(const RawItem&, int32_t)> on_entry;

  // Walks the free-page chain; true when it ended properly.
  bool WalkFreeChain() {
    // Pages collected before a broken link are still marked free. walk.from names the page holding
    // the bad link, with 0 meaning the header.
    const FreeChainWalk walk = isam::WalkFreeChain(
        h_.free_head, h_.used, limit_,
        [this](int32_t page, int32_t* next) { return t_.ReadPageLink(k_, page, next); });
    for (int32_t page : walk.slots) state_[page] = kFree;
    const std::string where =
        walk.from == 0 ? std::string("the header") : Cat("free page ", walk.from);
    switch (walk.end) {
      case FreeChainWalk::End::kOutside:
        Report("free-page chain: link ", walk.at, " in ", where, " is outside pages 1..", h_.used);
        return false;
      case FreeChainWalk::End::kBeyondFile:
        Report("free-page chain: page ", walk.at, " (linked from ", where,
               ") lies beyond the end of the index file");
        return false;
      case FreeChainWalk::End::kLoop:
        Report("free-page chain loops: page ", walk.at, " is linked again from ", where);
        return false;
      case FreeChainWalk::End::kUnreadable:
        Report("free-page chain: the link of page ", walk.at, " cannot be read");
        return false;
      case FreeChainWalk::End::kWhole:
        break;
    }
    const int64_t pages = static_cast<int64_t>(walk.slots.size());
    // The count is compared only for a chain that ended properly.
    if (pages != h_.free_count) {
      Report("free-page count is ", h_.free_count, " but the free-page chain holds ", pages,
             " pages");
    }
    return true;
  }

  // Walks the tree in key order from the root.
  void WalkTree() {
    if (h_.root == 0) {
      if (h_.entry_count != 0) {
        Report("the index is empty (root 0) but its entry count is ", h_.entry_count);
      }
      return;
    }
    Visit(h_.root, 1, 0);
    // A damaged walk stops at broken branches and would undercount, so the count is compared only
    // after a full walk.
    if (!damaged_ && entries_ != h_.entry_count) {
      Report("entry count is ", h_.entry_count, " but the tree holds ", entries_, " entries");
    }
  }

  // Pages in use that are neither in the tree nor on the free chain.
  void ReportLostPages() {
    // Meaningful only when both walks completed; CheckIndex guards this. Otherwise unreached pages
    // need not be lost.
    std::vector<int32_t> lost;
    for (int32_t p = 1; p <= limit_; ++p) {
      if (state_[p] == kUnseen) lost.push_back(p);
    }
    if (!lost.empty()) {
      Report(lost.size(), " page(s) in use are neither in the tree nor on the free-page chain: ",
             FewNumbers(lost));
    }
  }

  bool damaged() const { return damaged_; }
  // Pages the tree walk reached, including any that could not be read, since they are marked
  // before reading.
  std::vector<int32_t> TreePages() const {
    std::vector<int32_t> pages;
    for (int32_t p = 1; p <= limit_; ++p) {
      if (state_[p] == kTree) pages.push_back(p);
    }
    return pages;
  }

 private:
  enum : uint8_t { kUnseen, kFree, kTree };

  template <typename... Parts>
  void Report(const Parts&... parts) {
    if (out_ != nullptr) out_->Add(pre_, parts...);
  }

  // In-order depth-first walk: the left subtree, then each item followed by its child subtree, so
  // Entry sees entries in ascending order. Each fatal finding sets damaged_ and abandons that
  // branch only.
  void Visit(int32_t page, int depth, int32_t from) {
    std::string where = from == 0 ? std::string("the header") : Cat("page ", from);
    if (page < 1 || page > h_.used) {
      Report(from == 0 ? "root page " : "child page ", page, " in ", where, " is outside pages 1..",
             h_.used);
      damaged_ = true;
      return;
    }
    if (page > limit_) {
      Report("page ", page, " (reached from ", where, ") lies beyond the end of the index file");
      damaged_ = true;
      return;
    }
    // A second visit means a cycle or a page with two parents. Stopping here also keeps the
    // recursion finite.
    if (state_[page] == kTree) {
      Report("page ", page, " is reached twice (again from ", where, ")");
      damaged_ = true;
      return;
    }
    // Needs WalkFreeChain to have run first, so that free pages are already marked.
    if (state_[page] == kFree) {
      Report("page ", page, " is on the free-page chain but is reached from ", where);
      damaged_ = true;
      return;
    }
    // Limits the recursion depth, whatever the links say.
    if (depth > lo::kMaxTreeDepth) {
      Report("the tree is deeper than ", lo::kMaxTreeDepth, " levels at page ", page);
      damaged_ = true;
      return;
    }
    // Marked before reading, so an unreadable page is not also reported as lost.
    state_[page] = kTree;
    RawPage p;
    std::string why;
    if (!t_.ReadPage(k_, page, &p, &why)) {
      Report(why);
      damaged_ = true;
      return;
    }
    if (p.count > lo::kPageCapacity) {
      Report("page ", page, " holds ", p.count, " items (at most ", lo::kPageCapacity, ")");
      damaged_ = true;
      return;
    }
    // These shortfalls are reported without setting damaged_, so the walk and the entry count go
    // on.
    if (depth == 1 && p.count == 0) Report("root page ", page, " holds no items");
    if (depth > 1 && p.count < lo::kPageMinItems) {
      Report("page ", page, " holds ", p.count, " items (at least ", lo::kPageMinItems,
             " below the root)");
    }
    for (size_t i = 0; i < p.items.size(); ++i) {
      if (p.items[i].key_length > h_.key_length) {
        Report("page ", page, " item ", i + 1, " has a key of ", int{p.items[i].key_length},
               " bytes (key length ", h_.key_length, ")");
      }
    }
    // left == 0 marks a leaf. Every leaf must sit at the depth of the first leaf found.
    bool leaf = p.left == 0;
    if (leaf) {
      if (leaf_depth_ == 0) {
        leaf_depth_ = depth;
      } else if (depth != leaf_depth_) {
        Report("leaf page ", page, " is at depth ", depth, " but other leaves are at depth ",
               leaf_depth_);
      }
    } else {
      Visit(p.left, depth + 1, page);
    }
    for (size_t i = 0; i < p.items.size(); ++i) {
      const RawItem& item = p.items[i];
      Entry(item, page, static_cast<int>(i) + 1);
      if (leaf) {
        // A child link in a leaf is reported but not followed.
        if (item.child != 0) {
          Report("leaf page ", page, " item ", i + 1, " has child page ", item.child);
        }
      } else if (item.child == 0) {
        Report("inner page ", page, " item ", i + 1, " has no child page");
        damaged_ = true;
      } else {
        Visit(item.child, depth + 1, page);
      }
    }
  }

  // Each entry must come after the previously visited one: a larger key, or with duplicates the
  // same key and a larger record. The previous entry is replaced even when out of order, so each
  // entry is judged against its neighbour in the walk.
  void Entry(const RawItem& item, int32_t page, int index) {
    ++entries_;
    if (have_prev_) {
      int order = CompareKeys(prev_key_, item.key);
      bool ascending =
          order < 0 || (order == 0 && h_.duplicates != 0 && prev_record_ < item.record);
      if (!ascending) {
        Report("page ", page, " item ", index, ": entry ", EntryText(item.key, item.record),
               order == 0 && h_.duplicates == 0 ? " repeats the key of " : " does not follow ",
               EntryText(prev_key_, prev_record_), " on page ", prev_page_);
      }
    }
    have_prev_ = true;
    prev_key_ = item.key;
    prev_record_ = item.record;
    prev_page_ = page;
    if (on_entry) on_entry(item, page);
  }

  RawTable& t_;
  int k_;
  const IndexHeader& h_;
  Problems* out_;
  std::string pre_;
  int32_t limit_ = 0;
  std::vector<uint8_t> state_;
  int leaf_depth_ = 0;
  int64_t entries_ = 0;
  bool damaged_ = false;
  bool have_prev_ = false;
  std::string prev_key_;
  int32_t prev_record_ = 0;
  int32_t prev_page_ = 0;
};

// What the data file says of its records, for the index entries to be
// checked against: records 1..used, less those on the deleted-record chain
// (known only when the chain could be walked to its end).
struct LiveRecords {
  // Records in use according to the data header, even when the file holds fewer.
  int32_t used = 0;
  std::vector<uint8_t> deleted;  // by record number, up to the records in the file
  // True only when the deleted-record chain was walked to its end; otherwise deleted may be
  // incomplete.
  bool deleted_known = false;
};

// Checks the header fields and walks the free-page chain and then the tree. With live given, it
// also checks that each entry names a live record. Lost pages are reported only after both walks
// completed.
void CheckIndex(RawTable& t, int k, const LiveRecords* live, Problems& out) {
  const IndexHeader& h = t.indexes()[k - 1];
  std::string pre = Cat("index ", k, ": ");
  if (h.used < 0) out.Add(pre, "pages in use is negative (", h.used, ")");
  if (h.free_count < 0) out.Add(pre, "free-page count is negative (", h.free_count, ")");
  if (h.entry_count < 0) out.Add(pre, "entry count is negative (", h.entry_count, ")");
  if (h.duplicates > 1) {
    out.Add(pre, "duplicates flag is ", int{h.duplicates}, " (0 or 1 expected)");
  }
  int32_t last = LastPageInFile(t, h);
  if (h.used > last) {
    out.Add(pre, h.used, " pages in use but the index file holds pages up to ", last, " only");
  }
  IndexWalker walker(t, k, &out);
  // An entry must name a live record: the engine reads whatever it names.
  if (live != nullptr) {
    // The size check is needed because deleted covers only records present in the file.
    walker.on_entry = [&](const RawItem& item, int32_t page) {
      const std::string entry = Cat("entry ", EntryText(item.key, item.record), " on page ", page);
      if (item.record < 1 || item.record > live->used) {
        out.Add(pre, entry, " names a record outside records 1..", live->used);
      } else if (live->deleted_known && static_cast<size_t>(item.record) < live->deleted.size() &&
                 live->deleted[static_cast<size_t>(item.record)] != 0) {
        out.Add(pre, entry, " names a deleted record");
      }
    };
  }
  bool chain_ok = walker.WalkFreeChain();
  walker.WalkTree();
  if (chain_ok && !walker.damaged()) walker.ReportLostPages();
}

// Variable-length records: every live record is a first section or a
// continuation; chains are checked from the first sections.
void CheckSections(RawTable& t, const std::vector<uint8_t>& deleted, int32_t limit, Problems& out) {
  // Decodes every record's section header, checks that each continuation is linked from exactly
  // one section, follows each chain from its first section to check lengths, and reports
  // continuations that no chain reaches.
  const int32_t L = t.data().record_length;
  const int32_t used = t.data().used;
  const std::string pre = "records: ";
  if (L > lo::kVarMaxRecordLength) {
    out.Add(pre, "record length ", L, " is too long for variable-length records");
    return;
  }
  const size_t count = static_cast<size_t>(limit) + 1;
  std::vector<Section> sections(count);
  // Read the live records in pieces of about 64 KiB.
  const int32_t per_piece = std::max<int32_t>(1, 65536 / L);
  std::vector<uint8_t> piece;
  for (int32_t first = 1; first <= limit; first += per_piece) {
    int32_t n = std::min(per_piece, limit - first + 1);
    piece.resize(static_cast<size_t>(n) * L);
    if (!t.ReadData(static_cast<int64_t>(first) * L, piece.data(),
                    static_cast<uint32_t>(piece.size()))) {
      out.Add(pre, "records ", first, "..", first + n - 1, " cannot be read");
      return;
    }
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* rec = piece.data() + static_cast<size_t>(i) * L;
      sections[static_cast<size_t>(first + i)] = DecodeSection(rec, L);
    }
  }

  // Links: each continuation is named by exactly one section.
  std::vector<int32_t> named_by(count, 0);
  std::vector<uint8_t> linked(count, 0);  // the record's next field is a usable link
  for (int32_t r = 1; r <= limit; ++r) {
    int32_t n = sections[r].next;
    // Deleted records and the last section of a chain have no link to check.
    if (deleted[r] || n == 0) continue;
    // Only a link that passes every test fills named_by and linked, so the chain walk below
    // follows only usable links.
    if (n < 1 || n > used) {
      out.Add(pre, "record ", r, " links to section ", n, ", outside records 1..", used);
    } else if (n > limit) {
      out.Add(pre, "record ", r, " links to section ", n, " beyond the end of the data file");
    } else if (deleted[n]) {
      out.Add(pre, "record ", r, " links to section ", n, ", a deleted record");
    } else if (!sections[n].Continuation()) {
      out.Add(pre, "record ", r, " links to section ", n,
              ", which lacks the continuation mark (byte 0 is ", int{sections[n].mark}, ")");
    } else if (named_by[n] != 0) {
      out.Add(pre, "section ", n, " is linked from records ", named_by[n], " and ", r);
    } else {
      named_by[n] = r;
      linked[r] = 1;
    }
  }

  // Chains from every first section (a live record no section links to).
  const int32_t first_payload = SectionCapacity(L, true);
  const int32_t cont_payload = SectionCapacity(L, false);
  std::vector<uint8_t> reached(count, 0);
  for (int32_t r = 1; r <= limit; ++r) {
    // A first section is a live record that no section links to.
    if (deleted[r] || named_by[r] != 0) continue;
    if (sections[r].length > first_payload) {
      out.Add(pre, "first section ", r, " says it holds ", sections[r].length, " bytes (at most ",
              first_payload, ")");
    } else if (linked[r] && sections[r].length != first_payload) {
      out.Add(pre, "first section ", r, " holds ", sections[r].length,
              " bytes but has continuation sections (", first_payload, " expected)");
    }
    int64_t total = sections[r].length;
    bool too_long = false;
    int32_t s = linked[r] ? sections[r].next : 0;
    // reached makes each continuation be followed at most once.
    while (s != 0 && !reached[s]) {
      reached[s] = 1;
      bool more = linked[s] != 0;
      if (sections[s].length < 1 || sections[s].length > cont_payload) {
        out.Add(pre, "continuation section ", s, " of record ", r, " says it holds ",
                sections[s].length, " bytes (1..", cont_payload, ")");
      } else if (more && sections[s].length != cont_payload) {
        out.Add(pre, "continuation section ", s, " of record ", r, " holds ", sections[s].length,
                " bytes but is not the last (", cont_payload, " expected)");
      }
      total += sections[s].length;
      // too_long limits this report to one per record.
      if (total > lo::kVarMaxValue && !too_long) {
        out.Add(pre, "the value at record ", r, " is longer than ", lo::kVarMaxValue, " bytes");
        too_long = true;
      }
      s = more ? sections[s].next : 0;
    }
  }
  // Linked sections no first section leads to hang in a loop of sections.
  std::vector<int32_t> looping;
  for (int32_t r = 1; r <= limit; ++r) {
    if (named_by[r] != 0 && !reached[r]) looping.push_back(r);
  }
  if (!looping.empty()) {
    out.Add(pre, looping.size(),
            " continuation section(s) form a loop that no first section leads to: ",
            FewNumbers(looping));
  }
}

// Checks the data header and walks the deleted-record chain. If variable_records is set, it also
// checks the sections. It returns what the index check needs: after an early return, deleted is
// empty and deleted_known is false, so entries are checked against the record range only.
LiveRecords CheckData(RawTable& t, const CheckOptions& options, Problems& out) {
  const DataHeader& d = t.data();
  LiveRecords live;
  live.used = d.used;
  const std::string pre = "data: ";
  if (d.update_flag != 0) {
    out.Add(pre,
            "update flag is set: the table was not closed properly "
            "(its indexes must be rebuilt before the engine opens it)");
  }
  if (d.used < 0) out.Add(pre, "records in use is negative (", d.used, ")");
  if (d.deleted_count < 0) out.Add(pre, "deleted count is negative (", d.deleted_count, ")");
  if (d.record_length < lo::kMinRecordLength) {
    out.Add(pre, "record length ", d.record_length, " is below ", lo::kMinRecordLength);
    return live;
  }
  // The data file's first record is the header, hence the minus one.
  int64_t in_file = t.DataRecordsInFile() - 1;
  if (in_file < 0) {
    out.Add(pre, "the data file (", t.data_file_size(),
            " bytes) is shorter than its header record (", d.record_length, " bytes)");
    in_file = 0;
  }
  if (d.used > in_file) {
    out.Add(pre, d.used, " records in use but the data file holds ", in_file, " only");
  }
  // Records both in use and present in the file, and never below 0. Only these are read or marked.
  const int32_t limit =
      static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(d.used, in_file)));

  std::vector<uint8_t> deleted(static_cast<size_t>(limit) + 1, 0);
  const FreeChainWalk walk =
      WalkFreeChain(d.first_free, d.used, limit,
                    [&t](int32_t r, int32_t* next) { return t.ReadRecordLink(r, next); });
  for (int32_t r : walk.slots) deleted[static_cast<size_t>(r)] = 1;
  const std::string where =
      walk.from == 0 ? std::string("the header") : Cat("deleted record ", walk.from);
  switch (walk.end) {
    case FreeChainWalk::End::kOutside:
      out.Add(pre, "deleted-record chain: link ", walk.at, " in ", where, " is outside records 1..",
              d.used);
      break;
    case FreeChainWalk::End::kBeyondFile:
      out.Add(pre, "deleted-record chain: record ", walk.at, " (linked from ", where,
              ") lies beyond the end of the data file");
      break;
    case FreeChainWalk::End::kLoop:
      out.Add(pre, "deleted-record chain loops: record ", walk.at, " is linked again from ", where);
      break;
    case FreeChainWalk::End::kUnreadable:
      out.Add(pre, "deleted-record chain: the link of record ", walk.at, " cannot be read");
      break;
    case FreeChainWalk::End::kWhole:
      break;
  }
  const bool chain_ok = walk.end == FreeChainWalk::End::kWhole;
  const int64_t records = static_cast<int64_t>(walk.slots.size());
  // Like the free-page count, this is compared only for a whole chain.
  if (chain_ok && records != d.deleted_count) {
    out.Add(pre, "deleted count is ", d.deleted_count, " but the deleted-record chain holds ",
            records, " records");
  }
  if (options.variable_records) CheckSections(t, deleted, limit, out);
  live.deleted = std::move(deleted);
  live.deleted_known = chain_ok;
  return live;
}

// The side file: absent, plain, network layout, or a journal left by an
// interrupted update.
void CheckSideFile(const RawTable& t, Problems& out) {
  // A missing file or path means there is no side file, which is not a problem.
  const std::string pre = "side file: ";
  platform::Env& env = platform::CurrentEnv();
  int handle = -1;
  int dos = env.Open(t.side_name(), platform::Access::kReadOnly, &handle);
  if (dos == platform::kDosFileNotFound || dos == platform::kDosPathNotFound) return;
  if (dos != platform::kDosOk) {
    out.Add(pre, t.side_name(), " cannot be opened (", DosResultText(dos), ")");
    return;
  }
  uint32_t size = 0;
  if (env.SeekEnd(handle, &size) != platform::kDosOk) {
    out.Add(pre, t.side_name(), ": its size cannot be read");
    env.Close(handle);
    return;
  }
  const int index_count = t.data().index_count;
  uint8_t head[2];
  // Files of 3 bytes or more are read for the network mark at kSideMark. A file with the mark must
  // be kStationArea bytes plus whole station slots, whose size depends on the index count.
  if (size >= 3 && ReadFileAt(handle, size, lo::kSideMark, head, 2) &&
      lo::GetU16(head) == lo::kNetworkMark) {
    int d = lo::StationSlotSize(index_count);
    if ((size - lo::kStationArea) % static_cast<uint32_t>(d) != 0) {
      out.Add(pre, "network layout of ", size, " bytes is not 3 bytes plus whole station slots of ",
              d, " bytes");
    }
    env.Close(handle);
    return;
  }
  // Journal: entries from offset 1 until the mark 2000 or the end of the file;
  // an entry cut short by the end is ignored, as the replay does.
  int64_t pos = 1;
  int entries = 0;
  // A code from 1 to kPageCapacity starts a page entry, whose size depends on that code and on the
  // named index's key length. kJHeaderCode starts a fixed-size header entry. Any other code stops
  // the scan.
  while (pos + 2 <= size) {
    uint8_t code_bytes[2];
    if (!ReadFileAt(handle, size, pos, code_bytes, 2)) break;
    uint16_t code = lo::GetU16(code_bytes);
    if (code == lo::kNetworkMark) break;
    if (code >= 1 && code <= lo::kPageCapacity) {
      uint8_t index_bytes[2];
      if (!ReadFileAt(handle, size, pos + lo::kJPageIndex, index_bytes, 2)) break;
      int k = lo::GetU16(index_bytes);
      // k is checked against both the header's index count and the parsed indexes before
      // indexes()[k - 1] is read.
      if (k < 1 || k > index_count || static_cast<size_t>(k) > t.indexes().size()) {
        out.Add(pre, "journal page entry at offset ", pos, " names index ", k, " (the table has ",
                index_count, ")");
        break;
      }
      int64_t entry_size =
          static_cast<int64_t>(lo::JPageEntrySize(code, t.indexes()[k - 1].key_length));
      if (pos + entry_size > size) break;
      ++entries;
      pos += entry_size;
    } else if (code == lo::kJHeaderCode) {
      if (pos + static_cast<int64_t>(lo::kJHeaderEntrySize) > size) break;
      uint8_t file_bytes[2];
      if (!ReadFileAt(handle, size, pos + lo::kJHeaderFile, file_bytes, 2)) break;
      int f = lo::GetU16(file_bytes);
      // File numbers from 0 up to the index count are accepted.
      if (f > index_count) {
        out.Add(pre, "journal header entry at offset ", pos, " names file ", f, " (the table has ",
                index_count, " indexes)");
        break;
      }
      ++entries;
      pos += lo::kJHeaderEntrySize;
    } else {
      out.Add(pre, "journal entry at offset ", pos, " has code ", code,
              ", which the replay refuses (the engine's open fails with ", kIsamReplayFailed, ")");
      break;
    }
  }
  // Only complete entries are counted, so a journal cut short before its first whole entry is not
  // reported.
  if (entries > 0) {
    out.Add(pre, "holds an unreplayed journal of ", entries,
            " entries: an update was interrupted and the engine's next open undoes it");
  }
  env.Close(handle);
}

}  // namespace

// ---- walks -----------------------------------------------------------------------------

bool WalkIndexEntries(RawTable& table, int k,
                      const std::function<void(const RawItem&, int32_t page)>& visit) {
  // Reports nothing. It visits entries in tree order and returns true only when both the free
  // chain and the tree were walked without damage.
  if (k < 1 || static_cast<size_t>(k) > table.indexes().size()) return false;
  IndexWalker walker(table, k, nullptr);
  walker.on_entry = visit;
  bool chain_ok = walker.WalkFreeChain();
  walker.WalkTree();
  return chain_ok && !walker.damaged();
}

std::vector<int32_t> IndexTreePages(RawTable& table, int k) {
  if (k < 1 || static_cast<size_t>(k) > table.indexes().size()) return {};
  IndexWalker walker(table, k, nullptr);
  // The free chain is walked first so that a tree link to a free page is refused, not listed as a
  // tree page.
  walker.WalkFreeChain();
  walker.WalkTree();
  return walker.TreePages();
}

// ---- the check -------------------------------------------------------------------------

CheckResult IsamCheckTable(std::string_view name, const CheckOptions& options) {
  // An open failure returns only the open code and detail, with no problems. The data is checked
  // first because index entries are checked against its live records. max_problems caps the list.
  CheckResult result;
  RawTable table;
  result.open_code = table.Open(name);
  if (result.open_code != 0) {
    result.open_detail = table.detail();
    return result;
  }
  Problems out(options.max_problems);
  const LiveRecords live = CheckData(table, options, out);
  for (int k = 1; k <= static_cast<int>(table.indexes().size()); ++k) {
    CheckIndex(table, k, options.entries_name_records ? &live : nullptr, out);
  }
  CheckSideFile(table, out);
  result.problems = out.Take();
  return result;
}

}  // namespace isam
