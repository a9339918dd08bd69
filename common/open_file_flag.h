// The open flags of a program's files: while a file's flag is set, the exit
// handler closes it, however the run ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvale {

// The open flag of one of the program's files.  While set, the exit handler
// closes the file through `close` (clearing the flag first).  When the run
// would otherwise end with 0, a failed close is reported through
// CheckDosResult under the file's name; after an error it is ignored.
// Destroying the flag clears it.  Flags are closed last-set first.
class OpenFileFlag {
 public:
  OpenFileFlag() = default;
  ~OpenFileFlag();
  OpenFileFlag(const OpenFileFlag&) = delete;
  OpenFileFlag& operator=(const OpenFileFlag&) = delete;

  void Set(std::string_view name, std::function<int()> close);
  void Clear();
  bool IsSet() const { return set_; }
  const std::string& name() const { return name_; }

 private:
  friend struct OpenFlagList;
  bool set_ = false;
  std::string name_;
  std::function<int()> close_;
  OpenFileFlag* prev_ = nullptr;
  OpenFileFlag* next_ = nullptr;
};

// For the exit handler: takes the most recently set flag off, giving its
// file's name and closer.  False when no flag is set.
bool TakeLastOpenFile(std::string* name, std::function<int()>* close);

}  // namespace corvale
