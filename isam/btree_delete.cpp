// Index deletion: an underflowing page borrows from or merges with a sibling.
#include <vector>

#include "isam/btree.h"
#include "isam/free_chain.h"
#include "isam/table.h"

namespace isam {
namespace {

using namespace layout;

struct Deletion {
  IsamFile* table;
  int k;
  bool duplicates;
  SearchEntry entry;
  bool found = true;
  JournalSet journal;
};

// Child g of page p at position j holds too few items: borrow from a sibling,
// or merge with it when both fit one page.  *underflow tells whether p is short now.
bool FixUnderflow(Deletion& del, int32_t p, int32_t g, int j, bool* underflow) {
  Buffer* bp = FetchTreePage(del.table, del.k, p);
  if (bp == nullptr) return false;
  if (j > bp->image.count) {
    Fail(kIsamDamagedPage);
    return false;
  }
  bool right = j < bp->image.count;
  int32_t s =
      right ? bp->image.at(j + 1).child : (j == 1 ? bp->image.left : bp->image.at(j - 1).child);
  if (s == 0 || s == g || s == p) {
    Fail(kIsamBadPointer);
    return false;
  }
  // g may be empty now; fetch it without the empty-page refusal.
  Buffer* bg = FetchPage(del.table, del.k, g);
  if (bg == nullptr) return false;
  Buffer* bs = FetchTreePage(del.table, del.k, s);
  if (bs == nullptr) return false;
  bp = FetchTreePage(del.table, del.k, p);
  if (bp == nullptr) return false;
  if (!JournalPageOnce(del.table, &del.journal, bp) ||
      !JournalPageOnce(del.table, &del.journal, bg) ||
      !JournalPageOnce(del.table, &del.journal, bs))
    return false;
  Page& pp = bp->image;
  Page& gp = bg->image;
  Page& sp = bs->image;
  // Both pairs are handled as (left page, separator, right page).
  Page& lp = right ? gp : sp;
  Page& rp = right ? sp : gp;
  Buffer* br = right ? bs : bg;
  Buffer* bl = right ? bg : bs;
  int sep_index = right ? j + 1 : j;
  Item sep = pp.at(sep_index);
  sep.child = rp.left;
  std::vector<Item> seq(lp.items, lp.items + lp.count);
  seq.push_back(sep);
  seq.insert(seq.end(), rp.items, rp.items + rp.count);
  if (seq.size() <= static_cast<size_t>(kPageCapacity)) {
    // Merge into the left page; the separator leaves the parent.
    lp.count = static_cast<uint16_t>(seq.size());
    for (size_t i = 0; i < seq.size(); ++i) lp.items[i] = seq[i];
    for (int i = sep_index; i < pp.count; ++i) pp.items[i - 1] = pp.items[i];
    pp.count -= 1;
    MarkDirty(bl);
    MarkDirty(bp);
    if (!FreePage(br)) return false;
    *underflow = pp.count <= kPageMinItems - 1;
    return true;
  }
  int shift = (sp.count - gp.count) / 2;  // items g gains
  int left_count = right ? gp.count + shift : sp.count - shift;
  pp.at(sep_index) = Distribute(seq, left_count, &lp, &rp, right ? s : g);
  MarkDirty(bg);
  MarkDirty(bs);
  MarkDirty(bp);
  *underflow = false;
  return true;
}

// Replaces item m of page p by the greatest entry of subtree t.
bool Predecessor(Deletion& del, int32_t t, int32_t p, int m, int level, bool* underflow) {
  if (level > kMaxTreeDepth) {
    Fail(kIsamTreeTooDeep);
    return false;
  }
  Buffer* bt = FetchTreePage(del.table, del.k, t);
  if (bt == nullptr) return false;
  int32_t c = bt->image.at(bt->image.count).child;
  if (c != 0) {
    if (!Predecessor(del, c, p, m, level + 1, underflow)) return false;
    if (*underflow) {
      bt = FetchTreePage(del.table, del.k, t);
      if (bt == nullptr) return false;
      return FixUnderflow(del, t, c, bt->image.count, underflow);
    }
    return true;
  }
  Buffer* bp = FetchTreePage(del.table, del.k, p);
  if (bp == nullptr) return false;
  bt = FetchTreePage(del.table, del.k, t);
  if (bt == nullptr) return false;
  if (m > bp->image.count) {
    Fail(kIsamDamagedPage);
    return false;
  }
  if (!JournalPageOnce(del.table, &del.journal, bp) ||
      !JournalPageOnce(del.table, &del.journal, bt))
    return false;
  Item& target = bp->image.at(m);
  int32_t keep_child = target.child;
  target = bt->image.at(bt->image.count);
  target.child = keep_child;
  bt->image.count -= 1;
  *underflow = bt->image.count <= kPageMinItems - 1;
  MarkDirty(bp);
  MarkDirty(bt);
  return true;
}

bool Descend(Deletion& del, int32_t p, int level, bool* underflow) {
  if (p == 0) {
    del.found = false;
    *underflow = false;
    return true;
  }
  if (level > kMaxTreeDepth) {
    Fail(kIsamTreeTooDeep);
    return false;
  }
  Buffer* b = FetchTreePage(del.table, del.k, p);
  if (b == nullptr) return false;
  // The search loop alone: on a hit at item m, hi is m - 1, so g is the subtree
  // left of item m, where its predecessor lies.
  PageSearch s = SearchPage(b->image, del.entry, del.duplicates);
  int hi = s.hi;
  int32_t g = hi == 0 ? b->image.left : b->image.at(hi).child;
  if (s.found) {
    if (g == 0) {
      if (!JournalPageOnce(del.table, &del.journal, b)) return false;
      Page& pp = b->image;
      for (int i = s.mid; i < pp.count; ++i) pp.items[i - 1] = pp.items[i];
      pp.count -= 1;
      *underflow = pp.count <= kPageMinItems - 1;
      MarkDirty(b);
      return true;
    }
    if (!Predecessor(del, g, p, s.mid, level + 1, underflow)) return false;
  } else {
    if (!Descend(del, g, level + 1, underflow)) return false;
  }
  if (*underflow) return FixUnderflow(del, p, g, hi, underflow);
  return true;
}

}  // namespace
}  // namespace isam

using namespace isam;

void IsamDeleteKey(IsamFile* table, int key_nr, int32_t record, std::string_view key) {
  if (!EntryCheck(table, kOptIndex | kOptUpdate, key_nr)) {
    ExitCheck(table);
    return;
  }
  FileDesc& d = table->desc[static_cast<size_t>(key_nr)];
  if (BeginUpdate(table)) {
    Deletion del{table, key_nr, d.duplicates, MakeEntry(key, record), true, {}};
    HeaderImage(table, key_nr, 0, del.journal.header_image);
    if (JournalHeaderOnce(table, key_nr, &del.journal, kJNoChainChange)) {
      d.position_valid = false;
      bool underflow = false;
      if (Descend(del, d.root, 1, &underflow) && underflow) {
        Buffer* root = FetchPage(table, key_nr, d.root);
        if (root != nullptr && root->image.count == 0 &&
            JournalPageOnce(table, &del.journal, root)) {
          int32_t new_root = root->image.left;
          if (FreePage(root)) {
            d.root = new_root;
            d.header_dirty = true;
          }
        }
      }
    }
    FinishKeyUpdate(table, key_nr, &del.journal, del.found, -1, kIsamDeleteKeyUndone);
    if (!Ok() && IsamStatus.IsamError == 0) Fail(kIsamDeleteKeyNotFound);
  }
  ExitCheck(table);
}
