// The host Env: DOS file services over POSIX.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <unordered_map>

#include "platform/dos_path.h"
#include "platform/env.h"
#include "platform/host_lookup.h"
#include "platform/read_window.h"

namespace platform {
namespace {

class PosixEnv final : public Env {
 public:
  int HostPath(std::string_view dos_path, std::string* host_path) override {
    return Resolve(dos_path, host_path, nullptr);
  }

  int FullPath(std::string_view dos_path, std::string* full_path) override {
    std::string host;
    DosLocation location;
    int result = Resolve(dos_path, &host, &location);
    if (result != kDosOk) return result;
    *full_path = FormatDosPath(location);
    return kDosOk;
  }

  std::string DriveTrouble(std::string_view dos_path) override {
    DriveTable drives = DriveTableFromEnvironment();
    std::string host_cwd;
    CurrentDirectory cwd = CurrentDirectoryOf(drives, &host_cwd);
    std::string name = HostForm(dos_path, host_cwd, drives);
    return DriveMappingTrouble(name, drives, cwd);
  }

  int Open(std::string_view path, Access access, int* handle) override {
    window_.Drop();
    std::string host;
    int result = Resolve(path, &host, nullptr);
    if (result != kDosOk) return result;
    // Region locks need a descriptor open for writing (OFD write locks), so a
    // read-only open still asks for read/write where the host allows it;
    // writes through it are refused here.
    bool host_writable = true;
    int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && access == Access::kReadOnly &&
        (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY ||
         errno == EISDIR)) {
      host_writable = false;
      fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return DosResultOfErrno(errno, kDosFileNotFound);
    return Register(fd, access == Access::kReadWrite, host_writable, handle);
  }

  int Create(std::string_view path, int* handle) override {
    return CreateWith(path, O_TRUNC, handle);
  }

  int CreateNew(std::string_view path, int* handle) override {
    return CreateWith(path, O_EXCL, handle);
  }

  int Close(int handle) override {
    window_.Drop();
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    handles_.erase(it);
    window_.Forget(handle);
    // The descriptor is gone whatever close reports (EINTR included).
    if (close(handle) != 0 && errno == EIO) return kDosGeneralFailure;
    return kDosOk;
  }

  int Read(int handle, void* buffer, uint32_t count, uint32_t* done) override {
    *done = 0;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    HandleInfo& info = it->second;
    const int error = info.read_ahead != 0 ? window_.Read(handle, info.read_ahead, info.position,
                                                          buffer, count, done)
                                           : PreadFully(handle, info.position, buffer, count, done);
    info.position += *done;
    return error == 0 ? kDosOk : DosResultOfErrno(error, kDosFileNotFound);
  }

  int Write(int handle, const void* buffer, uint32_t count, uint32_t* done) override {
    window_.Drop();
    *done = 0;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    if (!it->second.writable) return kDosAccessDenied;
    if (count == 0) {
      if (ftruncate(handle, static_cast<off_t>(it->second.position)) != 0) {
        return DosResultOfErrno(errno, kDosFileNotFound);
      }
      return kDosOk;
    }
    const char* in = static_cast<const char*>(buffer);
    int result = kDosOk;
    while (*done < count) {
      ssize_t n = pwrite(handle, in + *done, count - *done,
                         static_cast<off_t>(it->second.position + *done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // A full disk is a short count, as DOS reports it.
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
        result = DosResultOfErrno(errno, kDosFileNotFound);
        break;
      }
      if (n == 0) break;
      *done += static_cast<uint32_t>(n);
    }
    it->second.position += *done;
    return result;
  }

  int Seek(int handle, uint32_t position) override {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    it->second.position = position;
    return kDosOk;
  }

  int SeekEnd(int handle, uint32_t* size) override {
    *size = 0;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    struct stat st;
    if (fstat(handle, &st) != 0) return DosResultOfErrno(errno, kDosFileNotFound);
    // DOS sizes are 32 bits; a larger file cannot be one of the board's.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return kDosAccessDenied;
    *size = static_cast<uint32_t>(st.st_size);
    it->second.position = *size;
    return kDosOk;
  }

  int Commit(int handle) override {
    window_.Drop();
    if (handles_.find(handle) == handles_.end()) return kDosInvalidHandle;
    // A commit promises the data and the length on disk: fdatasync gives both
    // and leaves the modification time to the ordinary writeback.
    if (fdatasync(handle) != 0 && errno != EINVAL && errno != EROFS) {
      return DosResultOfErrno(errno, kDosFileNotFound);
    }
    return kDosOk;
  }

  int Delete(std::string_view path) override {
    window_.Drop();
    std::string host;
    int result = Resolve(path, &host, nullptr);
    if (result != kDosOk) return result;
    if (unlink(host.c_str()) != 0) return DosResultOfErrno(errno, kDosFileNotFound);
    return kDosOk;
  }

  int Rename(std::string_view from, std::string_view to) override {
    window_.Drop();
    std::string host_from, host_to;
    int result = Resolve(from, &host_from, nullptr);
    if (result != kDosOk) return result;
    result = Resolve(to, &host_to, nullptr);
    if (result != kDosOk) return result;
    if (renameat2(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), RENAME_NOREPLACE) == 0) {
      return kDosOk;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return RenameResult(errno);
    // The file system cannot refuse a replacement itself.
    struct stat st;
    if (stat(host_from.c_str(), &st) != 0) return RenameResult(errno);
    if (!S_ISDIR(st.st_mode)) {
      if (link(host_from.c_str(), host_to.c_str()) == 0) {
        unlink(host_from.c_str());
        return kDosOk;
      }
      if (errno == EEXIST) return kDosAccessDenied;
    }
    // No hard links either: check, then rename (a narrow race remains).
    if (lstat(host_to.c_str(), &st) == 0) return kDosAccessDenied;
    if (rename(host_from.c_str(), host_to.c_str()) != 0) return RenameResult(errno);
    return kDosOk;
  }

  int GetAttributes(std::string_view path, uint16_t* attributes) override {
    *attributes = 0;
    std::string host;
    int result = Resolve(path, &host, nullptr);
    if (result != kDosOk) return result;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return DosResultOfErrno(errno, kDosFileNotFound);
    if (S_ISDIR(st.st_mode)) {
      *attributes = kAttrDirectory;
    } else if (!S_ISREG(st.st_mode)) {
      *attributes = kAttrDevice;
    } else {
      *attributes = kAttrArchive;
      if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) *attributes |= kAttrReadOnly;
    }
    return kDosOk;
  }

  int MakeDirectory(std::string_view path) override {
    std::string host;
    int result = Resolve(path, &host, nullptr);
    if (result != kDosOk) return result;
    if (mkdir(host.c_str(), 0777) != 0) {
      if (errno == EEXIST) return kDosAccessDenied;
      return DosResultOfErrno(errno, kDosPathNotFound);
    }
    return kDosOk;
  }

  int LockRegion(int handle, uint32_t offset, uint32_t length) override {
    return SetLock(handle, offset, length, true);
  }

  int UnlockRegion(int handle, uint32_t offset, uint32_t length) override {
    return SetLock(handle, offset, length, false);
  }

  int SetReadAhead(int handle, uint32_t bytes) override {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    it->second.read_ahead = bytes;
    return kDosOk;
  }

  bool GetEnv(std::string_view name, std::string* value) override {
    const char* v = getenv(std::string(name).c_str());
    if (v == nullptr) return false;
    *value = v;
    return true;
  }

  LocalTime Now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t seconds = ts.tv_sec;
    struct tm tm;
    localtime_r(&seconds, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // no leap second on DOS
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
  }

  void SleepMs(uint32_t milliseconds) override {
    struct timespec left;
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  uint32_t Random(uint32_t range) override {
    if (range == 0) return 0;
    if (!seeded_) {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      uint64_t seed = static_cast<uint64_t>(ts.tv_sec) * 1000003u ^
                      static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20);
      random_.seed(static_cast<std::mt19937::result_type>(seed ^ (seed >> 32)));
      seeded_ = true;
    }
    return static_cast<uint32_t>(random_() % range);
  }

 private:
  struct HandleInfo {
    bool writable;       // opened for writing by the suite
    bool host_writable;  // the descriptor itself allows writing
    // The file position is kept here and every transfer names it (pread,
    // pwrite): the engine seeks before nearly every read and write, and a
    // seek then costs no system call.
    uint64_t position = 0;
    uint32_t read_ahead = 0;  // the window its onward reads may be served from
  };

  static bool IsRelative(std::string_view path) {
    return !path.empty() && path[0] != '/' && path[0] != '\\' &&
           !(path.size() >= 2 && path[1] == ':');
  }

  // The name to resolve: a host-form absolute name as it matches the drives
  // (see HostPathForDrives), and a relative name whose ".." follows a link
  // taken from the host's current directory, so that the ".." is the kernel's.
  // Without links ".." keeps the DOS rule (at a drive's root it stays there).
  static std::string HostForm(std::string_view path, const std::string& host_cwd,
                              const DriveTable& drives) {
    if (!path.empty() && path[0] == '/') return HostPathForDrives(drives, path);
    if (IsRelative(path) && !host_cwd.empty()) {
      const std::string host_form = host_cwd + "/" + std::string(path);
      if (ParentStepFollowsLink(host_form)) return HostPathForDrives(drives, host_form);
    }
    return std::string(path);
  }

  // Resolves a DOS path to its host path; location (when not null) receives
  // the drive and the components in their on-disk case.
  int Resolve(std::string_view dos_path, std::string* host, DosLocation* location) {
    DriveTable drives = DriveTableFromEnvironment();
    std::string host_cwd;
    CurrentDirectory cwd = CurrentDirectoryOf(drives, &host_cwd);
    const std::string name = HostForm(dos_path, host_cwd, drives);
    std::string_view path = name;
    if (IsRelative(dos_path) && cwd.drive == 0 && !host_cwd.empty()) {
      // The current directory lies on no drive: a relative name is still a
      // name in it, though it has no DOS full path.
      if (location != nullptr) return kDosPathNotFound;
      std::vector<std::string> parts;
      if (IsRelative(path)) parts = SplitComponents(host_cwd);
      for (auto& c : SplitComponents(path)) parts.push_back(std::move(c));
      NormalizeComponents(&parts);
      return LookupComponents("/", parts, host, nullptr);
    }
    DosLocation resolved;
    int result = ResolveDosPath(path, drives, cwd, &resolved);
    if (result != kDosOk) return result;
    std::vector<std::string> on_disk;
    result = LookupComponents(drives.Root(resolved.drive), resolved.components, host, &on_disk);
    if (result != kDosOk) return result;
    if (location != nullptr) {
      location->drive = resolved.drive;
      location->components = std::move(on_disk);
    }
    return kDosOk;
  }

  int CreateWith(std::string_view path, int extra_flag, int* handle) {
    window_.Drop();
    std::string host;
    int result = Resolve(path, &host, nullptr);
    if (result != kDosOk) return result;
    int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | extra_flag, 0666);
    if (fd < 0) return DosResultOfErrno(errno, kDosPathNotFound);
    return Register(fd, true, true, handle);
  }

  int Register(int fd, bool writable, bool host_writable, int* handle) {
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      // A directory is not a file to DOS.
      close(fd);
      return kDosAccessDenied;
    }
    handles_[fd] = HandleInfo{writable, host_writable, 0, 0};
    *handle = fd;
    return kDosOk;
  }

  static int RenameResult(int error) {
    if (error == EEXIST || error == ENOTEMPTY) return kDosAccessDenied;
    return DosResultOfErrno(error, kDosFileNotFound);
  }

  int SetLock(int handle, uint32_t offset, uint32_t length, bool lock) {
    window_.Drop();
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    // A length of 0 would mean "to the end of the file" to the host.
    if (length == 0) return kDosOk;
    struct flock fl = {};
    // A descriptor the host only lets us read can take only a shared lock; it
    // still conflicts with every exclusive lock of a writer.
    fl.l_type = lock ? (it->second.host_writable ? F_WRLCK : F_RDLCK) : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    if (fcntl(handle, F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES || errno == ENOLCK) return kDosLockViolation;
      return DosResultOfErrno(errno, kDosFileNotFound);
    }
    return kDosOk;
  }

  std::unordered_map<int, HandleInfo> handles_;
  ReadWindow window_;
  std::mt19937 random_;
  bool seeded_ = false;
};

}  // namespace

Env& HostEnv() {
  static PosixEnv* env = new PosixEnv();  // never destroyed: exit handlers may still use it
  return *env;
}

}  // namespace platform
