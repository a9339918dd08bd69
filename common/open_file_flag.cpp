/*
 * Keeps every set OpenFileFlag in an intrusive doubly linked list headed by the most recently set
 * flag, so the exit handler, through TakeLastOpenFile, closes files last-set first. Set links a
 * flag at the head, Clear and the destructor unlink it, and TakeLast hands out the head's name and
 * closer before clearing it.
 */
#include "common/open_file_flag.h"

#include <utility>

namespace corvale {

struct OpenFlagList {
  // Never destroyed: the exit handler may run while static objects are being
  // torn down.
  static OpenFileFlag*& Last() {
    static OpenFileFlag** last = new OpenFileFlag*(nullptr);
    return *last;
  }
  static void Link(OpenFileFlag* flag) {
    OpenFileFlag*& last = Last();
    flag->prev_ = nullptr;
    flag->next_ = last;
    if (last != nullptr) last->prev_ = flag;
    last = flag;
  }
  static void Unlink(OpenFileFlag* flag) {
    OpenFileFlag*& last = Last();
    if (flag->prev_ != nullptr) flag->prev_->next_ = flag->next_;
    if (flag->next_ != nullptr) flag->next_->prev_ = flag->prev_;
    if (last == flag) last = flag->next_;
    flag->prev_ = flag->next_ = nullptr;
  }
  static bool TakeLast(std::string* name, std::function<int()>* close) {
    OpenFileFlag* flag = Last();
    if (flag == nullptr) return false;
    *name = flag->name_;
    *close = std::move(flag->close_);
    flag->Clear();
    return true;
  }
};

OpenFileFlag::~OpenFileFlag() { Clear(); }

void OpenFileFlag::Set(std::string_view name, std::function<int()> close) {
  // Re-setting a flag that is already set unlinks it first, so it is never in the list twice and
  // becomes the newest.
  if (set_) OpenFlagList::Unlink(this);
  name_ = std::string(name);
  close_ = std::move(close);
  set_ = true;
  OpenFlagList::Link(this);
}

void OpenFileFlag::Clear() {
  if (!set_) return;
  OpenFlagList::Unlink(this);
  set_ = false;
  close_ = nullptr;
}

bool TakeLastOpenFile(std::string* name, std::function<int()>* close) {
  return OpenFlagList::TakeLast(name, close);
}

}  // namespace corvale
