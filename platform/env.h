// The one seam between the suite and the host.
//
// Everything the programs and the engine need from the operating system (files,
// region locks, paths, environment, clock, waits, random numbers) goes through an
// Env.  The host implementation maps DOS-form paths onto the Linux file system and
// host errors onto DOS results; tests install their own Env (see fault_env.h) to
// inject disk-full, I/O errors, refused locks and a clock that does not sleep.
//
// Every file operation returns a DOS result: 0 for success, otherwise one of the
// DosResult codes below.  Reads and writes that transfer fewer bytes than asked
// (end of file, full disk) are not errors: they return 0 and a short count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// DOS results as the programs and the engine expect them.
enum DosResult : int {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosInvalidAccess = 12,
  kDosNotSameDevice = 17,  // rename across drives
  kDosNoMoreFiles = 18,
  kDosNotReady = 21,        // device went away (ENXIO, ENODEV, ENOMEDIUM)
  kDosGeneralFailure = 31,  // device I/O failure (EIO): a critical error
  kDosLockViolation = 33,   // a region lock refused by another open
  kDosFileExists = 80,
};

enum class Access { kReadOnly, kReadWrite };

// File attribute bits as DOS reports them.
enum : uint16_t {
  kAttrReadOnly = 0x01,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrDevice = 0x40,  // neither a regular file nor a directory: a device, pipe or socket
};

struct LocalTime {
  int year = 1980;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // ---- paths -------------------------------------------------------------
  // Host path of a DOS path (or of a host-form name, see DESIGN notes).
  // Existing components are found case-insensitively; a missing last
  // component keeps the case it is written in.
  virtual int HostPath(std::string_view dos_path, std::string* host_path) = 0;
  // Full DOS path: upper-case drive letter, components in their on-disk case,
  // backslash separators.
  virtual int FullPath(std::string_view dos_path, std::string* full_path) = 0;
  // Why dos_path gives kDosPathNotFound when the drive mapping is the cause (a
  // drive without MXRDRIVE_<letter>, a name or current directory outside every
  // mapped drive), as a phrase for a message; empty when it is not.
  virtual std::string DriveTrouble(std::string_view dos_path) {
    (void)dos_path;
    return "";
  }

  // ---- files (deny-none sharing throughout) ------------------------------
  virtual int Open(std::string_view path, Access access, int* handle) = 0;
  // Creates the file or truncates an existing one; opened read/write.
  virtual int Create(std::string_view path, int* handle) = 0;
  // Creates the file only when it does not exist (kDosFileExists otherwise).
  virtual int CreateNew(std::string_view path, int* handle) = 0;
  virtual int Close(int handle) = 0;
  virtual int Read(int handle, void* buffer, uint32_t count, uint32_t* done) = 0;
  // A write of 0 bytes truncates the file at the current position.
  virtual int Write(int handle, const void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual int Seek(int handle, uint32_t position) = 0;
  // Moves to the end of the file and reports its size.
  virtual int SeekEnd(int handle, uint32_t* size) = 0;
  // Data and length reach the disk before this returns.
  virtual int Commit(int handle) = 0;
  virtual int Delete(std::string_view path) = 0;
  // Never replaces an existing file (kDosAccessDenied then, as DOS does).
  virtual int Rename(std::string_view from, std::string_view to) = 0;
  virtual int GetAttributes(std::string_view path, uint16_t* attributes) = 0;
  virtual int MakeDirectory(std::string_view path) = 0;

  // Region locks: never block; a lock held through another open, even in this
  // process, is refused with kDosLockViolation.
  virtual int LockRegion(int handle, uint32_t offset, uint32_t length) = 0;
  virtual int UnlockRegion(int handle, uint32_t offset, uint32_t length) = 0;

  // Lets reads of handle that go onward through the file be served from a
  // window of up to bytes bytes read ahead (0: none, as after the open).  The
  // window is dropped at every lock or unlock, write, open, create, close,
  // commit, delete or rename, of any file: it never serves bytes read before
  // such a call, so what it serves is what a read under the same lock would
  // have found.  An Env may ignore it.
  virtual int SetReadAhead(int handle, uint32_t bytes) {
    (void)handle;
    (void)bytes;
    return kDosOk;
  }

  // ---- process -----------------------------------------------------------
  // False when the variable is not set.
  virtual bool GetEnv(std::string_view name, std::string* value) = 0;
  virtual LocalTime Now() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
  // Pseudo-random number in 0..range-1 (0 when range is 0).
  virtual uint32_t Random(uint32_t range) = 0;
};

// The Env in use: the host one unless a test installed another.
Env& CurrentEnv();
// Installs env (not owned) as the current Env; nullptr restores the host Env.
void SetEnv(Env* env);
// The host implementation.
Env& HostEnv();

// Milliseconds since midnight of the current Env's clock.
uint32_t MillisecondsSinceMidnight();

}  // namespace platform
