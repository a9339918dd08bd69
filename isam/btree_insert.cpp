// Index insertion: an overflowing page passes items to a sibling before it splits.
#include <vector>

#include "isam/btree.h"
#include "isam/free_chain.h"
#include "isam/table.h"

namespace isam {
namespace {

using namespace layout;

struct Insertion {
  IsamFile* table;
  int k;
  bool duplicates;
  SearchEntry entry;
  Item pending;
  bool has_pending = true;
  bool exists = false;
  JournalSet journal;
};

// The items of full page p with the pending item placed after item h (63 items).
std::vector<Item> WithPending(const Page& p, int h, const Item& pending) {
  std::vector<Item> seq(p.items, p.items + p.count);
  seq.insert(seq.begin() + h, pending);
  return seq;
}

// A new page of the index; the header entry is journalled with its allocation.
Buffer* NewTreePage(Insertion& ins) {
  FileDesc& d = ins.table->desc[static_cast<size_t>(ins.k)];
  Buffer* b = NewPage(ins.table, ins.k);
  if (b == nullptr) return nullptr;
  // A page new in a unit of work needs no before-image: undoing the unit
  // gives it back to the file.
  if (ins.table->unit.open) ins.table->unit.pages.Insert(static_cast<uint16_t>(ins.k), b->page);
  if (!JournalHeaderOnce(ins.table, ins.k, &ins.journal, d.reused ? d.free_head : kJNoChainChange))
    return nullptr;
  return b;
}

// Full page p at position j of parent q passes one item to a sibling that has
// room: false (no error) when neither chosen sibling has room.
bool Rotate(Insertion& ins, int32_t p, int32_t q, int j, int h, bool* rotated) {
  *rotated = false;
  Buffer* bq = FetchTreePage(ins.table, ins.k, q);
  if (bq == nullptr) return false;
  if (j > bq->image.count) {
    Fail(kIsamDamagedPage);
    return false;
  }
  bool right = j < bq->image.count;
  int32_t s =
      right ? bq->image.at(j + 1).child : (j == 1 ? bq->image.left : bq->image.at(j - 1).child);
  if (s == 0 || s == p || s == q) {
    Fail(kIsamBadPointer);
    return false;
  }
  Buffer* bs = FetchTreePage(ins.table, ins.k, s);
  if (bs == nullptr) return false;
  if (bs->image.count >= kPageCapacity) return true;
  Buffer* bp = FetchTreePage(ins.table, ins.k, p);
  if (bp == nullptr) return false;
  bq = FetchTreePage(ins.table, ins.k, q);
  if (bq == nullptr) return false;
  if (!JournalPageOnce(ins.table, &ins.journal, bq) ||
      !JournalPageOnce(ins.table, &ins.journal, bs))
    return false;
  Page& pp = bp->image;
  Page& sp = bs->image;
  Page& qp = bq->image;
  int n = sp.count;
  int keep = (n + 63 + 1) / 2;  // the overflowing page keeps ceil((n + 63) / 2)
  int give = (n + 63) / 2;
  std::vector<Item> full = WithPending(pp, h, ins.pending);
  std::vector<Item> seq;
  if (right) {
    Item sep = qp.at(j + 1);
    sep.child = sp.left;
    seq = full;
    seq.push_back(sep);
    seq.insert(seq.end(), sp.items, sp.items + sp.count);
    qp.at(j + 1) = Distribute(seq, keep, &pp, &sp, s);
  } else {
    Item sep = qp.at(j);
    sep.child = pp.left;
    seq.assign(sp.items, sp.items + sp.count);
    seq.push_back(sep);
    seq.insert(seq.end(), full.begin(), full.end());
    qp.at(j) = Distribute(seq, give, &sp, &pp, p);
  }
  MarkDirty(bq);
  MarkDirty(bp);
  MarkDirty(bs);
  *rotated = true;
  return true;
}

// Places the pending item after item h of page p (position j of parent q, q = 0
// for the root): in place, by rotation, or by a split that leaves a new pending
// item for the parent.
bool Place(Insertion& ins, int32_t p, int32_t q, int j, int h) {
  Buffer* bp = FetchTreePage(ins.table, ins.k, p);
  if (bp == nullptr) return false;
  if (h > bp->image.count) {
    Fail(kIsamDamagedPage);
    return false;
  }
  if (!JournalPageOnce(ins.table, &ins.journal, bp)) return false;
  Page& pp = bp->image;
  if (pp.count < kPageCapacity) {
    for (int i = pp.count; i > h; --i) pp.items[i] = pp.items[i - 1];
    pp.items[h] = ins.pending;
    pp.count += 1;
    ins.has_pending = false;
    MarkDirty(bp);
    return true;
  }
  if (q != 0) {
    bool rotated = false;
    if (!Rotate(ins, p, q, j, h, &rotated)) return false;
    if (rotated) {
      ins.has_pending = false;
      return true;
    }
  }
  Buffer* br = NewTreePage(ins);
  if (br == nullptr) return false;
  bp = FetchTreePage(ins.table, ins.k, p);
  if (bp == nullptr) return false;
  std::vector<Item> seq = WithPending(bp->image, h, ins.pending);
  ins.pending = Distribute(seq, kPageMinItems, &bp->image, &br->image, br->page);
  MarkDirty(bp);
  MarkDirty(br);
  return true;
}

bool Descend(Insertion& ins, int32_t p, int32_t q, int j, int level) {
  if (p == 0) {
    ins.pending = ItemOf(ins.entry, 0);
    ins.has_pending = true;
    return true;
  }
  if (level > kMaxTreeDepth) {
    Fail(kIsamTreeTooDeep);
    return false;
  }
  Buffer* b = FetchTreePage(ins.table, ins.k, p);
  if (b == nullptr) return false;
  PageSearch s = SearchPage(b->image, ins.entry, ins.duplicates);
  if (s.found) {
    ins.has_pending = false;
    ins.exists = true;
    return true;
  }
  int32_t child = s.hi == 0 ? b->image.left : b->image.at(s.hi).child;
  if (!Descend(ins, child, p, s.hi, level + 1)) return false;
  if (!ins.has_pending) return true;
  return Place(ins, p, q, j, s.hi);
}

}  // namespace
}  // namespace isam

using namespace isam;

void IsamAddKey(IsamFile* table, int key_nr, int32_t record, std::string_view key) {
  if (!EntryCheck(table, kOptIndex | kOptUpdate, key_nr)) {
    ExitCheck(table);
    return;
  }
  FileDesc& d = table->desc[static_cast<size_t>(key_nr)];
  if (key.size() > static_cast<size_t>(kMaxKeyLength)) key = key.substr(0, kMaxKeyLength);
  if (key.size() > d.key_length) {
    Fail(kIsamKeyTooLong);
    ExitCheck(table);
    return;
  }
  if (BeginUpdate(table)) {
    Insertion ins{table, key_nr, d.duplicates, MakeEntry(key, record), Item{}, true, false, {}};
    HeaderImage(table, key_nr, 0, ins.journal.header_image);
    d.position_valid = false;
    if (Descend(ins, d.root, 0, 0, 1) && ins.has_pending) {
      Buffer* root = NewTreePage(ins);
      if (root != nullptr) {
        root->image.count = 1;
        root->image.left = d.root;
        root->image.at(1) = ins.pending;
        MarkDirty(root);
        d.root = root->page;
        d.header_dirty = true;
      }
    }
    FinishKeyUpdate(table, key_nr, &ins.journal, !ins.exists, +1, kIsamAddKeyUndone);
    if (!Ok() && IsamStatus.IsamError == 0) Fail(kIsamKeyExists);
  }
  ExitCheck(table);
}
