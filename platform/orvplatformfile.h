// The Linux file layer under the storage engine: opening with share modes,
// positioned reads and writes, durable flushes and renames, file times,
// directory listing and byte-range locks with per-handle ownership.
//
// Design notes (a table file opened by two sessions of one process while
// another process holds it too):
// 1. PlatformFileOpen opens the file by its UTF-8 name, refuses a folder,
//    and then takes a flock share lock without waiting: exclusive keeps
//    every other opener out, in this process or another; shared fails
//    while someone holds the file exclusively. A create empties an existing
//    file only after the share lock is granted, so that a refused create
//    never destroys a file someone else holds, and a new name is made
//    durable by syncing its folder.
// 2. The handle is entered in the in-process lock table. Reads and writes
//    are positioned (pread/pwrite, resumed after interruptions) and never
//    move a shared file pointer, so sessions can share one handle.
// 3. PlatformFileLock first looks, under the lock table's mutex, for any
//    range of the same file (device and inode) that overlaps, through
//    whichever handle; only then does it take an open-file-description lock
//    (F_OFD_SETLK), which holds other processes off. Within the process
//    every lock is exclusive; toward other processes a read-only handle
//    holds a shared lock, since Linux grants no exclusive lock on it.
// 4. PlatformFileUnlock releases only a range locked with exactly that
//    offset and length through that handle. Closing a handle drops its
//    ranges from the table and, with the descriptor, from the system. The
//    table keeps a handle's neighbouring one-byte locks (a transaction's
//    rows) as one run entry, cut where bytes are released; each byte is
//    still its own lock, so a range over several of them is never released
//    as one.
// 5. A failed system call raises EORVPlatformFileError (or
//    EORVPlatformError) with the system's text; the file layer above turns
//    it into its own coded error. A lock call that fails for another reason
//    than a conflict raises the file-manager error (600) directly, never a
//    False.
// 6. The lock table (TLockTable in orvplatformfile.cpp) is one process-wide
//    object that is never freed, since handles may be closed during
//    shutdown; its mutex guards all of it. Ranges of one file never
//    overlap, whichever handles hold them, and each range is held by its
//    handle as a system lock of that handle's type over exactly that range.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/orvtype.h"
#include "platform/orvplatformclock.h"
#include "platform/orvplatformos.h"

namespace orv {

// A file descriptor; InvalidFileHandle when no file is open.
using TORVFileHandle = int32_t;
constexpr TORVFileHandle InvalidFileHandle = -1;

// An operating-system call on a file failed. The message is the system's text
// for the error (or the file layer's own wording for a refused share mode).
class EORVPlatformFileError : public EORVPlatformError {
 public:
  using EORVPlatformError::EORVPlatformError;
};

// How a file is opened. Exclusive keeps every other opener, in this process or
// another, from opening the file while the handle lives; every other open is
// shared, and a shared open fails while someone holds the file exclusively.
struct TORVPlatformOpenMode {
  bool ReadOnly = false;
  bool Exclusive = false;
  // Create the file, or empty an existing one once its share mode is granted.
  bool Create = false;
  // A created file's folder is flushed, so that its entry survives a crash;
  // a temporary file, which nothing recovers after one, skips it.
  bool SyncFolder = true;
  // A file the create makes gets mode 0600 instead of 0666 (both less the
  // umask); an existing file keeps its mode.
  bool Private = false;
};

// A point in time as the file system keeps it (UTC). Valid is false when the
// file system does not record it.
struct TORVPlatformFileTime {
  bool Valid = false;
  int64_t Seconds = 0;
  int32_t Nanoseconds = 0;
};

// A file time in the process's local time zone, with the zone rules of
// that date. False when Time is not valid or cannot be converted.
bool PlatformFileTimeToLocal(const TORVPlatformFileTime& Time, TORVClockFields& Local);

struct TORVPlatformFileInfo {
  bool Exists = false;
  bool IsDirectory = false;
  // No write permission for anyone: the Linux form of a read-only attribute.
  bool ReadOnly = false;
  int64_t Size = 0;
  TORVPlatformFileTime Created;
  TORVPlatformFileTime Modified;
};

// Raises EORVPlatformFileError on failure. A create is made durable by
// syncing the folder that holds the new name.
TORVFileHandle PlatformFileOpen(const TORVString& FileName, const TORVPlatformOpenMode& Mode);
// Closes the handle and drops every byte-range lock it held; Handle is
// InvalidFileHandle afterwards even when the close fails (which raises).
void PlatformFileClose(TORVFileHandle& Handle);

// Reads up to Count bytes at Offset, stopping early only at the end of the
// file; -1 when the system reports a failure. Interrupted calls are resumed.
int32_t PlatformFileRead(TORVFileHandle Handle, int64_t Offset, int32_t Count, uint8_t* Buffer);
// Writes Count bytes at Offset; Count, or -1 when the system reports a failure.
int32_t PlatformFileWrite(TORVFileHandle Handle, int64_t Offset, int32_t Count,
                          const uint8_t* Buffer);
// As PlatformFileWrite, and the bytes written (with what reading them back
// needs) are on the disk when it returns, while the file's other changes
// stay where they are: the sync of one range. Counted as a sync.
int32_t PlatformFileWriteThrough(TORVFileHandle Handle, int64_t Offset, int32_t Count, const uint8_t* Buffer);

int64_t PlatformFileSize(TORVFileHandle Handle);
// Truncates or extends (with zeros) the file to Size bytes.
void PlatformSetFileSize(TORVFileHandle Handle, int64_t Size);
// Forces the file's data, and the size needed to read it back, to the disk.
void PlatformFileFlush(TORVFileHandle Handle);
// How many times this process forced a file to the disk: what tests and
// benchmarks count a commit's syncs by.
uint64_t PlatformFileSyncCount();

// A read-only view of the file's first Length bytes, shared with the
// file's writes through any handle; nil when the system refuses one.
// Touching the view beyond the file's end raises SIGBUS: callers read only
// bytes the file is known to hold. The view outlives the handle until
// PlatformFileUnmap.
const uint8_t* PlatformFileMap(TORVFileHandle Handle, int64_t Length);
void PlatformFileUnmap(const uint8_t* View, int64_t Length);
// True when Count bytes of a view equal Expected. A page of the view that
// lies wholly past the file's end (another program cut the file) answers
// False instead of raising SIGBUS.
bool PlatformViewHolds(const uint8_t* View, const uint8_t* Expected, int32_t Count);
// Copies Count bytes of a view to Buffer; False, in the same case, when a
// page of them lies wholly past the file's end.
bool PlatformViewRead(const uint8_t* View, uint8_t* Buffer, int32_t Count);

// What tells an open file apart from any other and from itself after a
// change: its device and inode, its size and the time of its last change
// (set by every write, size change, rename or link change, and by no
// program at will), with the time the answer was taken. A name found
// naming the file goes on naming it while device, inode, link count and
// change time stay: a rename over it, an unlink or a rename of it changes
// the link count or the change time.
struct TORVPlatformFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Links = 0;
  // The type and permission bits: a change of them within the change
  // time's tick still shows.
  uint32_t Mode = 0;
  int64_t Size = 0;
  TORVPlatformFileTime Changed;
  TORVPlatformFileTime Taken;
};
// False when the system cannot tell (the descriptor cannot be examined).
bool PlatformFileIdentity(TORVFileHandle Handle, TORVPlatformFileIdentity& Identity);
TORVPlatformFileTime PlatformFileCreated(TORVFileHandle Handle);
TORVPlatformFileTime PlatformFileModified(TORVFileHandle Handle);

// Takes a lock on Length bytes from Offset without waiting. False when any
// part of the range is locked through another handle (of this or another
// process) or through this handle already. Ranges may lie far beyond the end
// of the file. A negative offset or a length below 1 raises
// EORVPlatformFileError; any other failure of the system's lock call raises
// ORV_FILE_MANAGER_ERROR with the system's text, never a False.
//
// Within this process every lock is exclusive, whatever the handles' access.
// Toward other processes a handle open for writing holds an exclusive lock; a
// read-only handle, which Linux allows no exclusive lock, holds a shared one:
// that still keeps every handle open for writing off the range and is refused
// where another process holds a lock through such a handle, but a read-only
// handle of another process may lock the same range at the same time.
bool PlatformFileLock(TORVFileHandle Handle, int64_t Offset, int64_t Length);
// How PlatformFileLockWait ended.
enum TORVFileLockWait : uint8_t {
  fwTaken,      // the lock is held
  fwBusy,       // a lock of this process still held part of the range at Until
  fwElsewhere,  // another process holds part of it: it cannot wake this one
};
// PlatformFileLock that waits for the locks of this process: while one of
// them holds part of the range, the caller sleeps until a release of this
// process (an unlock, or the close of a descriptor that held a lock) leaves
// its whole range free, or until Until. Waiters of one range are woken one
// at a time in arrival order; a lock that comes free meanwhile goes to
// whoever asks first. Failures raise as those of PlatformFileLock do.
TORVFileLockWait PlatformFileLockWait(TORVFileHandle Handle, int64_t Offset, int64_t Length,
                                      std::chrono::steady_clock::time_point Until);
// Releases the lock this handle took with exactly this offset and length;
// False when there is none. Other locks of the handle are untouched. Failures
// raise as those of PlatformFileLock do.
bool PlatformFileUnlock(TORVFileHandle Handle, int64_t Offset, int64_t Length);
// Releases the one-byte locks this handle took at each of Offsets, with one
// system call for each stretch of them that no other lock of the file lies
// between; False when any of them is not such a lock of the handle (the
// others are still released). Failures raise as those of PlatformFileLock do.
bool PlatformFileUnlockBytes(TORVFileHandle Handle, const std::vector<int64_t>& Offsets);

// Information about a name; Exists is false when it names nothing.
TORVPlatformFileInfo PlatformGetFileInfo(const TORVString& FileName);

// Renames a file; fails when NewFileName already exists. Both folders are
// synced so that the rename survives a power cut.
void PlatformFileRename(const TORVString& FileName, const TORVString& NewFileName);
void PlatformFileDelete(const TORVString& FileName);
// Gives FileName the name NewFileName in one step, replacing a file of that
// name: whoever opens NewFileName afterwards sees the old or the new file
// whole, also after a power cut (both folders are synced). Handles already
// open on the replaced file keep reading it.
void PlatformFileReplace(const TORVString& FileName, const TORVString& NewFileName);
// True when FileName still names the file that Handle has open; false when
// the name is gone or now names another file.
bool PlatformFileNameMatchesHandle(TORVFileHandle Handle, const TORVString& FileName);
// The share mode PlatformFileOpen takes, taken again on a handle that gave
// it back: False when another open refuses it, where the open would raise
// its sharing violation; other failures raise.
bool PlatformFileShare(TORVFileHandle Handle, bool Exclusive);
// Gives back the share mode of a handle that stays open: other processes
// open the file as if this handle were closed (its byte-range locks apart).
void PlatformFileUnshare(TORVFileHandle Handle);
// True when the handle holds a byte-range lock.
bool PlatformFileHoldsLocks(TORVFileHandle Handle);

bool PlatformCreateDirectory(const TORVString& Path);
bool PlatformRemoveDirectory(const TORVString& Path);
bool PlatformDirectoryExists(const TORVString& Path);
// True for a regular file itself: a symbolic link is never followed.
bool PlatformIsRegularFile(const TORVString& FileName);

// The names (without folder) of the entries that are not folders in the folder
// of Mask and match its last component, sorted by name. "*" matches any run of
// characters, "?" any one; letters match without regard to case.
std::vector<TORVString> PlatformListFiles(const TORVString& Mask);
bool PlatformMatchFileMask(const TORVString& Name, const TORVString& Mask);

// Raises the soft limit of open files to the hard limit; the engine keeps a
// handle for every open table file.
void PlatformRaiseOpenFileLimit();

}  // namespace orv
