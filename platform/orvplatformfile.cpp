#include "platform/orvplatformfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/orvplatformos.h"
#include "platform/orvplatformrangewait.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"

namespace orv {

namespace {

[[noreturn]] void RaiseError(int Error) {
  throw EORVPlatformFileError(Error, PlatformErrorMessage(Error));
}

[[noreturn]] void RaiseLastFileError() { RaiseError(errno); }

[[noreturn]] void RaiseSharingViolation() {
  throw EORVPlatformFileError(EWOULDBLOCK,
                              u"The file is being used by another process");
}

std::string FolderOf(const std::string& Name) {
  std::string::size_type Slash = Name.rfind('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Name.substr(0, Slash);
}

// Makes a new, renamed or removed name in Folder durable. File systems that
// cannot sync a folder (EINVAL) keep names durable by other means.
void SyncFolder(const std::string& Folder) {
  int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) RaiseLastFileError();
  int Result = ::fsync(Fd);
  int Error = errno;
  ::close(Fd);
  if (Result != 0 && Error != EINVAL && Error != EROFS) RaiseError(Error);
}

TORVPlatformFileTime FromStatxTime(const struct statx_timestamp& Time) {
  TORVPlatformFileTime Result;
  Result.Valid = true;
  Result.Seconds = Time.tv_sec;
  Result.Nanoseconds = static_cast<int32_t>(Time.tv_nsec);
  return Result;
}

// Byte-range locks. Open-file-description locks keep other handles and other
// processes off a range, but on one handle they merge touching ranges and an
// unlock splits whatever it covers. The table below keeps the exact ranges each
// handle locked, so that a handle cannot lock a range twice and an unlock
// releases only a range that was locked as such. The table, not the system,
// is what keeps handles of this process apart, so it treats every lock as
// exclusive whatever the handle's access.
struct TFileKey {
  dev_t Device;
  ino_t Inode;
  bool operator<(const TFileKey& Other) const {
    return Device != Other.Device ? Device < Other.Device : Inode < Other.Inode;
  }
};

// Where an entry's system lock stands. The system call that takes or gives
// back a range runs outside the table's Section, so that sessions locking
// other ranges of the same lock file do not queue behind it; meanwhile the
// entry stays in the table, marked, and holds off every other thread of the
// process as a held range does.
enum class TRangeState : uint8_t { Held, Taking, Giving };

// An entry of Length 1 in state Held is a run of one-byte locks, one for
// each byte from its first to End, each taken and given back on its own: a
// transaction locks its rows one after another, and a run of neighbours
// keeps the table one entry long where a node per row made every lock an
// allocation and a rebalanced tree. An entry of any other Length, or being
// taken or given back, is that one range, and its End is its first byte
// plus Length - 1.
struct TRangeLock {
  int Handle;
  int64_t End;     // last locked byte
  int64_t Length;
  TRangeState State = TRangeState::Held;
};

// The nodes of the range trees: blocks of one size from chunks, freed blocks
// on a list. A transaction takes a range per row and gives them all back at
// its commit, and from the heap, fragmented by such runs, every node cost a
// walk of its free bins. When no range is left the chunks go back to the
// heap but the first. Guarded by the table's Section, as the trees it
// serves.
class TRangeNodePool {
 public:
  TRangeNodePool() = default;
  TRangeNodePool(const TRangeNodePool&) = delete;
  TRangeNodePool& operator=(const TRangeNodePool&) = delete;

  void* Take(std::size_t Size) {
    if (FBlockSize == 0) FBlockSize = Size;
    if (Size != FBlockSize) return ::operator new(Size);
    ++FLive;
    if (FFree != nullptr) {
      void* Block = FFree;
      FFree = *static_cast<void**>(Block);
      return Block;
    }
    if (FUsed == BlocksPerChunk) {
      const std::size_t Units = (FBlockSize * BlocksPerChunk + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
      FChunks.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(Units));
      FUsed = 0;
    }
    return reinterpret_cast<char*>(FChunks.back().get()) + FBlockSize * FUsed++;
  }

  void Give(void* Block, std::size_t Size) {
    if (Size != FBlockSize) {
      ::operator delete(Block);
      return;
    }
    *static_cast<void**>(Block) = FFree;
    FFree = Block;
    if (--FLive > 0 || FChunks.empty()) return;
    FChunks.resize(1);
    FFree = nullptr;
    FUsed = 0;
  }

 private:
  static constexpr std::size_t BlocksPerChunk = 256;
  // Blocks lie at multiples of the node size, which the node's alignment
  // divides, in storage aligned for any type.
  std::vector<std::unique_ptr<std::max_align_t[]>> FChunks;
  void* FFree = nullptr;
  std::size_t FBlockSize = 0;
  std::size_t FUsed = BlocksPerChunk;
  std::size_t FLive = 0;
};

TRangeNodePool& RangeNodePool();

template <typename T>
struct TRangeNodeAllocator {
  using value_type = T;
  TRangeNodeAllocator() = default;
  template <typename U>
  TRangeNodeAllocator(const TRangeNodeAllocator<U>&) {}
  T* allocate(std::size_t Count) {
    if (Count != 1) return static_cast<T*>(::operator new(Count * sizeof(T)));
    return static_cast<T*>(RangeNodePool().Take(sizeof(T)));
  }
  void deallocate(T* Block, std::size_t Count) {
    if (Count != 1)
      ::operator delete(Block);
    else
      RangeNodePool().Give(Block, sizeof(T));
  }
  template <typename U>
  bool operator==(const TRangeNodeAllocator<U>&) const {
    return true;
  }
};

using TRangeMap = std::map<int64_t, TRangeLock, std::less<int64_t>, TRangeNodeAllocator<std::pair<const int64_t, TRangeLock>>>;

// The locked ranges of all handles of one file by first byte, how many
// registered handles name the file, and the threads of this process that
// wait for its ranges (each through a registered handle, which keeps the
// entry).
struct TFileLocks {
  TRangeMap Ranges;
  int32_t Handles = 0;
  TORVRangeWaiters Waiters;
};
using TFileLocksMap = std::map<TFileKey, TFileLocks>;

// What the lock routines need of an open handle.
struct THandleLock {
  TFileKey Key;
  // The system lock the handle takes toward other processes: F_WRLCK, or
  // F_RDLCK on a descriptor open for reading only, where Linux refuses a
  // write lock.
  short Type;
  // The file's entry, so that a lock or unlock finds its ranges without a
  // second search by file; set when the handle is registered.
  TFileLocksMap::iterator File{};
};

// Guarded by Section: every field. Invariants: ranges of one file never
// overlap, whichever handles hold them; each range in state Held is held by
// its handle as an open-file-description lock of that handle's Type over
// exactly that range (a run over each of its bytes); a range being taken or
// given back is the one thread's that marked it, which alone changes or
// erases it once its system call returned (a handle closed meanwhile leaves
// it with Handle -1). Runs may touch one another; the table is the same set
// of locks however its runs are cut. A file's entry
// lives while a registered handle names it (its Handles counts them) or it
// holds a range, and a registered handle's File is its key's entry.
// LastHandle is nil or the entry of LastFd in Handles: a transaction locks
// and unlocks its rows through one handle, and the entry, which a rehash
// leaves in place, answers those calls without hashing the descriptor.
struct TLockTable {
  std::mutex Section;
  std::unordered_map<int, THandleLock> Handles;
  TFileLocksMap Files;
  TRangeNodePool Nodes;
  int LastFd = -1;
  THandleLock* LastHandle = nullptr;
};

TLockTable& LockTable() {
  static TLockTable* Table = new TLockTable;  // lives as long as any handle may
  return *Table;
}

TRangeNodePool& RangeNodePool() { return LockTable().Nodes; }

// Whether a lock of this process holds part of [First, Last].
bool HeldInProcess(const TRangeMap& Ranges, int64_t First, int64_t Last) {
  auto Next = Ranges.upper_bound(Last);
  return Next != Ranges.begin() && std::prev(Next)->second.End >= First;
}

// Under Section, after a release of [First, Last] of File: the waiters
// that can now take what they want wake, one for each range.
void WakeWaiters(TFileLocks& File, int64_t First, int64_t Last) {
  if (File.Waiters.Empty()) return;
  File.Waiters.WakeFor(First, Last, [&](const TORVRangeWaiters::TWaiter& Waiter) {
    return !HeldInProcess(File.Ranges, Waiter.First, Waiter.Last);
  });
}

// False with errno set when the descriptor cannot be examined.
bool ReadHandleLock(int Fd, THandleLock& Result) {
  struct stat Info;
  if (::fstat(Fd, &Info) != 0) return false;
  int Flags = ::fcntl(Fd, F_GETFL);
  if (Flags < 0) return false;
  Result.Key = TFileKey{Info.st_dev, Info.st_ino};
  Result.Type = (Flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  return true;
}

// A file entry that no registered handle names any more and that holds no
// range goes.
void ReleaseFileEntry(TLockTable& Table, TFileLocksMap::iterator File) {
  if (--File->second.Handles <= 0 && File->second.Ranges.empty() && File->second.Waiters.Empty())
    Table.Files.erase(File);
}

// Registers Entry for Fd under Section, in place of what a descriptor of
// the same number left registered.
THandleLock& AddHandle(TLockTable& Table, int Fd, THandleLock Entry) {
  Entry.File = Table.Files.try_emplace(Entry.Key).first;
  ++Entry.File->second.Handles;
  auto [Found, Added] = Table.Handles.try_emplace(Fd, Entry);
  if (!Added) {
    ReleaseFileEntry(Table, Found->second.File);
    Found->second = Entry;
  }
  Table.LastFd = Fd;
  Table.LastHandle = &Found->second;
  return Found->second;
}

// Info is the descriptor's own fstat and Access the mode it was opened
// with: both are what ReadHandleLock would ask the system for again.
void RegisterHandle(int Fd, const struct stat& Info, int Access) {
  THandleLock Entry;
  Entry.Key = TFileKey{Info.st_dev, Info.st_ino};
  Entry.Type = Access == O_RDONLY ? F_RDLCK : F_WRLCK;
  TLockTable& Table = LockTable();
  std::lock_guard<std::mutex> Guard(Table.Section);
  AddHandle(Table, Fd, Entry);
}

bool RegisteredFileKey(int Fd, TFileKey& Key) {
  TLockTable& Table = LockTable();
  std::lock_guard<std::mutex> Guard(Table.Section);
  auto Found = Table.Handles.find(Fd);
  if (Found == Table.Handles.end()) return false;
  Key = Found->second.Key;
  return true;
}

void UnregisterHandle(int Fd) {
  TLockTable& Table = LockTable();
  std::lock_guard<std::mutex> Guard(Table.Section);
  auto Found = Table.Handles.find(Fd);
  if (Found == Table.Handles.end()) return;
  const auto File = Found->second.File;
  // Closing a descriptor drops its locks, as the system does; a range in a
  // system call is its caller's to take out.
  for (auto& Entry : File->second.Ranges)
    if (Entry.second.Handle == Fd && Entry.second.State != TRangeState::Held) Entry.second.Handle = -1;
  if (std::erase_if(File->second.Ranges, [Fd](const auto& Entry) { return Entry.second.Handle == Fd; }) > 0)
    WakeWaiters(File->second, 0, std::numeric_limits<int64_t>::max());
  if (Table.LastHandle == &Found->second) {
    Table.LastFd = -1;
    Table.LastHandle = nullptr;
  }
  Table.Handles.erase(Found);
  ReleaseFileEntry(Table, File);
}

void CheckRange(int64_t Offset, int64_t Length) {
  if (Offset < 0 || Length < 1 || Length - 1 > std::numeric_limits<int64_t>::max() - Offset)
    RaiseError(EINVAL);
}

// The name a descriptor was opened under, for messages.
TORVString HandleName(int Fd) {
  char Name[4096];
  std::string Link = "/proc/self/fd/" + std::to_string(Fd);
  ssize_t Length = ::readlink(Link.c_str(), Name, sizeof Name);
  if (Length <= 0 || static_cast<size_t>(Length) >= sizeof Name)
    return Utf8ToString("descriptor " + std::to_string(Fd));
  return Utf8ToString(std::string(Name, static_cast<size_t>(Length)));
}

// A lock call failed for another reason than a conflict: the file layer's
// error, as for every other failed file operation a session can meet.
[[noreturn]] void RaiseLockError(int Fd, short Type, int64_t Offset, int64_t Length, int Error) {
  TORVString Detail = FormatString(
      Type == F_UNLCK ? u"Cannot unlock %s bytes at %s of the file %s (OS Error: %s)"
                      : u"Cannot lock %s bytes at %s of the file %s (OS Error: %s)",
      {Utf8ToString(std::to_string(Length)), Utf8ToString(std::to_string(Offset)), HandleName(Fd),
       PlatformErrorMessage(Error)});
  throw MakeError(ORV_FILE_MANAGER_ERROR, {Detail});
}

// Type, Offset and Length only word the error when the handle is unusable.
const THandleLock& HandleLockOf(TLockTable& Table, int Fd, short Type, int64_t Offset, int64_t Length) {
  if (Fd == Table.LastFd && Table.LastHandle != nullptr) return *Table.LastHandle;
  auto Found = Table.Handles.find(Fd);
  if (Found != Table.Handles.end()) {
    Table.LastFd = Fd;
    Table.LastHandle = &Found->second;
    return Found->second;
  }
  THandleLock Entry;
  if (!ReadHandleLock(Fd, Entry)) RaiseLockError(Fd, Type, Offset, Length, errno);
  return AddHandle(Table, Fd, Entry);
}

bool IsRunOf(const TRangeLock& Lock, int Handle) {
  return Lock.Length == 1 && Lock.Handle == Handle && Lock.State == TRangeState::Held;
}

// The run of Handle's that holds the one-byte lock at Offset, or the end.
TRangeMap::iterator RunHolding(TRangeMap& Ranges, int Handle, int64_t Offset) {
  auto Found = Ranges.upper_bound(Offset);
  if (Found == Ranges.begin()) return Ranges.end();
  --Found;
  return IsRunOf(Found->second, Handle) && Found->second.End >= Offset ? Found : Ranges.end();
}

// Takes the bytes From .. To out of the runs First .. Last: From lies in
// First, To in Last, and every byte between them that the runs cover goes.
// What First holds before From and Last after To stays, Last's rest under
// its node moved to its new first byte rather than a new node.
void DropRunBytes(TRangeMap& Ranges, TRangeMap::iterator First, TRangeMap::iterator Last, int64_t From, int64_t To) {
  const int64_t LastEnd = Last->second.End;
  const auto After = std::next(Last);
  if (First->first < From) {
    First->second.End = From - 1;
    if (First == Last) {
      if (To < LastEnd) Ranges.emplace_hint(After, To + 1, TRangeLock{Last->second.Handle, LastEnd, 1});
      return;
    }
    ++First;
  }
  if (To >= LastEnd) {
    Ranges.erase(First, After);
    return;
  }
  Ranges.erase(First, Last);
  auto Node = Ranges.extract(Last);
  Node.key() = To + 1;
  Ranges.insert(After, std::move(Node));
}

// F_OFD_SETLK on one range: true when done, false when another holder
// refuses; any other failure raises.
bool SetRangeLock(int Fd, short Type, int64_t Offset, int64_t Length) {
  struct flock Lock = {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = Offset;
  Lock.l_len = Length;
  for (;;) {
    if (::fcntl(Fd, F_OFD_SETLK, &Lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    RaiseLockError(Fd, Type, Offset, Length, errno);
  }
}

char32_t FoldCase(char32_t Char) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(Char), U_FOLD_CASE_DEFAULT)); }

std::u32string ToFoldedCodePoints(const TORVString& Text) {
  std::u32string Result;
  Result.reserve(Text.size());
  int32_t Length = static_cast<int32_t>(Text.size());
  for (int32_t Pos = 0; Pos < Length;) {
    UChar32 Char;
    U16_NEXT(Text.data(), Pos, Length, Char);
    Result.push_back(FoldCase(static_cast<char32_t>(Char)));
  }
  return Result;
}

}  // namespace

TORVFileHandle PlatformFileOpen(const TORVString& FileName, const TORVPlatformOpenMode& Mode) {
  std::string Name = StringToUtf8(FileName);
  // Truncation waits until the share mode is granted, so that a refused
  // create never empties a file that someone else holds.
  int Access = Mode.ReadOnly && !Mode.Create ? O_RDONLY : O_RDWR;
  bool Created = false;
  int Fd;
  for (;;) {
    if (Mode.Create) {
      Fd = ::open(Name.c_str(), Access | O_CREAT | O_EXCL | O_CLOEXEC, Mode.Private ? 0600 : 0666);
      if (Fd >= 0) {
        Created = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EEXIST) RaiseLastFileError();
    }
    Fd = ::open(Name.c_str(), Access | O_CLOEXEC);
    if (Fd >= 0) break;
    if (errno == EINTR) continue;
    // The existing file went away between the two opens: create it after all.
    if (Mode.Create && errno == ENOENT) continue;
    RaiseLastFileError();
  }
  try {
    struct stat Info;
    if (::fstat(Fd, &Info) != 0) RaiseLastFileError();
    if (S_ISDIR(Info.st_mode)) RaiseError(EISDIR);
    while (::flock(Fd, (Mode.Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) RaiseSharingViolation();
      RaiseLastFileError();
    }
    if (Mode.Create && !Created) {
      while (::ftruncate(Fd, 0) != 0) {
        if (errno != EINTR) RaiseLastFileError();
      }
    }
    if (Created && Mode.SyncFolder) SyncFolder(FolderOf(Name));
    RegisterHandle(Fd, Info, Access);
  } catch (...) {
    ::close(Fd);
    throw;
  }
  return Fd;
}

void PlatformFileClose(TORVFileHandle& Handle) {
  if (Handle == InvalidFileHandle) return;
  int Fd = Handle;
  Handle = InvalidFileHandle;
  UnregisterHandle(Fd);
  // A close interrupted by a signal has still released the descriptor on
  // Linux; retrying could close a descriptor another thread just opened.
  if (::close(Fd) != 0 && errno != EINTR) RaiseLastFileError();
}

int32_t PlatformFileRead(TORVFileHandle Handle, int64_t Offset, int32_t Count, uint8_t* Buffer) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) return -1;
  int32_t Done = 0;
  while (Done < Count) {
    ssize_t Result = ::pread(Handle, Buffer + Done, static_cast<size_t>(Count - Done), Offset + Done);
    if (Result < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (Result == 0) break;
    Done += static_cast<int32_t>(Result);
  }
  return Done;
}

const uint8_t* PlatformFileMap(TORVFileHandle Handle, int64_t Length) {
  if (Handle == InvalidFileHandle || Length <= 0) return nullptr;
  void* View = ::mmap(nullptr, static_cast<size_t>(Length), PROT_READ, MAP_SHARED, Handle, 0);
  return View == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(View);
}

namespace {

// Where a view comparison on this thread resumes when a page of its view
// lies past the file's end; nil outside one. Volatile: the compiler sees
// the set and the clear around the comparison as one dead store otherwise.
thread_local sigjmp_buf* volatile GViewProbe = nullptr;
struct sigaction GPreviousBusAction;

void OnViewBus(int Signal, siginfo_t* Info, void* Context) {
  if (sigjmp_buf* Probe = GViewProbe; Probe != nullptr) siglongjmp(*Probe, 1);
  // Not a comparison's fault: whatever handled it before does.
  if ((GPreviousBusAction.sa_flags & SA_SIGINFO) != 0 && GPreviousBusAction.sa_sigaction != nullptr) {
    GPreviousBusAction.sa_sigaction(Signal, Info, Context);
    return;
  }
  if (GPreviousBusAction.sa_handler != SIG_DFL && GPreviousBusAction.sa_handler != SIG_IGN &&
      GPreviousBusAction.sa_handler != nullptr) {
    GPreviousBusAction.sa_handler(Signal);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

bool InstallViewBusHandler() {
  struct sigaction Action {};
  Action.sa_sigaction = OnViewBus;
  ::sigemptyset(&Action.sa_mask);
  // Not blocked while it runs: the jump out of it restores no signal mask,
  // which would cost a system call at every comparison.
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  return ::sigaction(SIGBUS, &Action, &GPreviousBusAction) == 0;
}

// Walk(Bytes) over Count bytes of a view, answering what Walk answers, or
// False when a page of them lies wholly past the file's end.
template <typename TWalk>
bool WalkView(const uint8_t* View, int32_t Count, TWalk Walk) {
  static const bool Installed = InstallViewBusHandler();
  if (!Installed || View == nullptr || Count <= 0) return false;
  sigjmp_buf Probe;
  if (sigsetjmp(Probe, 0) != 0) {
    GViewProbe = nullptr;
    return false;
  }
  GViewProbe = &Probe;
  const bool Result = Walk(static_cast<const volatile uint8_t*>(View));
  GViewProbe = nullptr;
  return Result;
}

}  // namespace

bool PlatformViewHolds(const uint8_t* View, const uint8_t* Expected, int32_t Count) {
  // A cursor asks before most of its steps whether its table's header is
  // as it left it: one block comparison instead of a volatile read per
  // byte. The fences keep its reads between the probe's set and clear.
  return WalkView(View, Count, [&](const volatile uint8_t* Bytes) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool Same = std::memcmp(const_cast<const uint8_t*>(Bytes), Expected, static_cast<size_t>(Count)) == 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return Same;
  });
}

bool PlatformViewRead(const uint8_t* View, uint8_t* Buffer, int32_t Count) {
  // A table's header is read through the view at each opening: one block
  // copy, fenced as the comparison above is, instead of a volatile read per
  // byte. A fault midway leaves part of Buffer written, which the caller
  // reads again from the file.
  return WalkView(View, Count, [&](const volatile uint8_t* Bytes) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(Buffer, const_cast<const uint8_t*>(Bytes), static_cast<size_t>(Count));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
  });
}

void PlatformFileUnmap(const uint8_t* View, int64_t Length) {
  if (View != nullptr && Length > 0) ::munmap(const_cast<uint8_t*>(View), static_cast<size_t>(Length));
}

namespace {

std::atomic<uint64_t> SyncCount{0};

// Count bytes at Offset through Put, one system call's write answering as
// pwrite does, again after an interruption and for the rest of a short
// write: Count, or -1.
template <typename TPut>
int32_t WriteWhole(int64_t Offset, int32_t Count, const uint8_t* Buffer, TPut&& Put) {
  int32_t Done = 0;
  while (Done < Count) {
    const ssize_t Result = Put(Buffer + Done, static_cast<size_t>(Count - Done), Offset + Done);
    if (Result < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (Result == 0) return -1;
    Done += static_cast<int32_t>(Result);
  }
  return Done;
}

}  // namespace

int32_t PlatformFileWrite(TORVFileHandle Handle, int64_t Offset, int32_t Count,
                          const uint8_t* Buffer) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) return -1;
  return WriteWhole(Offset, Count, Buffer, [Handle](const uint8_t* From, size_t Size, int64_t At) {
    return ::pwrite(Handle, From, Size, At);
  });
}

int32_t PlatformFileWriteThrough(TORVFileHandle Handle, int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) return -1;
  SyncCount.fetch_add(1, std::memory_order_relaxed);
  // Each call's bytes are synced before it returns, so a short one leaves
  // only its rest to the next.
  return WriteWhole(Offset, Count, Buffer, [Handle](const uint8_t* From, size_t Size, int64_t At) {
    iovec Piece{const_cast<uint8_t*>(From), Size};
    return ::pwritev2(Handle, &Piece, 1, At, RWF_DSYNC);
  });
}

int64_t PlatformFileSize(TORVFileHandle Handle) {
  struct stat Info;
  if (::fstat(Handle, &Info) != 0) RaiseLastFileError();
  return Info.st_size;
}

void PlatformSetFileSize(TORVFileHandle Handle, int64_t Size) {
  if (Size < 0) RaiseError(EINVAL);
  while (::ftruncate(Handle, Size) != 0) {
    if (errno != EINTR) RaiseLastFileError();
  }
}

uint64_t PlatformFileSyncCount() { return SyncCount.load(std::memory_order_relaxed); }

void PlatformFileFlush(TORVFileHandle Handle) {
  SyncCount.fetch_add(1, std::memory_order_relaxed);
  while (::fdatasync(Handle) != 0) {
    if (errno != EINTR) RaiseLastFileError();
  }
}

TORVPlatformFileTime PlatformFileCreated(TORVFileHandle Handle) {
  struct statx Info;
  if (::statx(Handle, "", AT_EMPTY_PATH, STATX_BTIME, &Info) != 0 || !(Info.stx_mask & STATX_BTIME))
    return {};
  return FromStatxTime(Info.stx_btime);
}

bool PlatformFileIdentity(TORVFileHandle Handle, TORVPlatformFileIdentity& Identity) {
  struct stat Info;
  if (Handle == InvalidFileHandle || ::fstat(Handle, &Info) != 0) return false;
  struct timespec Now;
  if (::clock_gettime(CLOCK_REALTIME, &Now) != 0) return false;
  Identity.Device = static_cast<uint64_t>(Info.st_dev);
  Identity.Inode = static_cast<uint64_t>(Info.st_ino);
  Identity.Links = static_cast<uint64_t>(Info.st_nlink);
  Identity.Mode = static_cast<uint32_t>(Info.st_mode);
  Identity.Size = static_cast<int64_t>(Info.st_size);
  Identity.Changed = {true, static_cast<int64_t>(Info.st_ctim.tv_sec), static_cast<int32_t>(Info.st_ctim.tv_nsec)};
  Identity.Taken = {true, static_cast<int64_t>(Now.tv_sec), static_cast<int32_t>(Now.tv_nsec)};
  return true;
}

TORVPlatformFileTime PlatformFileModified(TORVFileHandle Handle) {
  struct statx Info;
  if (::statx(Handle, "", AT_EMPTY_PATH, STATX_MTIME, &Info) != 0 || !(Info.stx_mask & STATX_MTIME))
    return {};
  return FromStatxTime(Info.stx_mtime);
}

namespace {

enum class TLockTry : uint8_t { Taken, HeldHere, HeldElsewhere };

// After a range marked at Entry left the table's hands: the file's entry
// goes when nothing names it any more.
void DropMarkedRange(TLockTable& Table, TFileLocksMap::iterator File, TRangeMap::iterator Entry) {
  const int64_t First = Entry->first;
  const int64_t Last = Entry->second.End;
  File->second.Ranges.erase(Entry);
  if (File->second.Handles <= 0 && File->second.Ranges.empty() && File->second.Waiters.Empty()) {
    Table.Files.erase(File);
    return;
  }
  WakeWaiters(File->second, First, Last);
}

// Guard holds Section, and holds it again on return; Entry is Handle's
// registration. The system call runs with Section let go, the range marked
// as being taken meanwhile.
TLockTry TryRangeLock(std::unique_lock<std::mutex>& Guard, TLockTable& Table, const THandleLock& Entry, int Handle,
                      int64_t Offset, int64_t Length) {
  int64_t End = Offset + (Length - 1);
  const TFileLocksMap::iterator File = Entry.File;
  const short Type = Entry.Type;
  TRangeMap& Ranges = File->second.Ranges;
  // Ranges never overlap, so the last one starting at or before End is the
  // only one that can reach into [Offset, End]. A transaction's rows come
  // after every range held: the last range answers without a walk down
  // the tree.
  auto Next = Ranges.end();
  auto Prior = Ranges.end();
  if (!Ranges.empty()) {
    Prior = std::prev(Next);
    if (Prior->first > End) {
      Next = Ranges.upper_bound(End);
      Prior = Next != Ranges.begin() ? std::prev(Next) : Ranges.end();
    }
  }
  if (Prior != Ranges.end() && Prior->second.End >= Offset) return TLockTry::HeldHere;
  const auto Marked = Ranges.emplace_hint(Next, Offset, TRangeLock{Handle, End, Length, TRangeState::Taking});
  bool Taken = false;
  Guard.unlock();
  try {
    Taken = SetRangeLock(Handle, Type, Offset, Length);
  } catch (...) {
    Guard.lock();
    DropMarkedRange(Table, File, Marked);
    throw;
  }
  Guard.lock();
  // Only this thread takes the marked range out, so Marked still names it;
  // a close of the handle meanwhile took the lock with it.
  if (!Taken || Marked->second.Handle != Handle) {
    DropMarkedRange(Table, File, Marked);
    return TLockTry::HeldElsewhere;
  }
  Marked->second.State = TRangeState::Held;
  if (Length != 1) return TLockTry::Taken;
  // A byte next to a run of the handle joins it. Its neighbours are found
  // from the byte's own node: a second search from the root would walk a
  // tree of every row lock that the system call just pushed out of the
  // cache.
  const auto After = std::next(Marked);
  const auto Before = Marked != Ranges.begin() ? std::prev(Marked) : Ranges.end();
  const bool JoinsPrior = Before != Ranges.end() && IsRunOf(Before->second, Handle) && Before->second.End + 1 == Offset;
  const bool JoinsNext = After != Ranges.end() && IsRunOf(After->second, Handle) && After->first - 1 == Offset;
  if (JoinsPrior) {
    Before->second.End = JoinsNext ? After->second.End : Offset;
    Ranges.erase(Marked);
    if (JoinsNext) Ranges.erase(After);
  } else if (JoinsNext) {
    Marked->second.End = After->second.End;
    Ranges.erase(After);
  }
  return TLockTry::Taken;
}

}  // namespace

bool PlatformFileLock(TORVFileHandle Handle, int64_t Offset, int64_t Length) {
  CheckRange(Offset, Length);
  TLockTable& Table = LockTable();
  std::unique_lock<std::mutex> Guard(Table.Section);
  return TryRangeLock(Guard, Table, HandleLockOf(Table, Handle, F_WRLCK, Offset, Length), Handle, Offset, Length) ==
         TLockTry::Taken;
}

TORVFileLockWait PlatformFileLockWait(TORVFileHandle Handle, int64_t Offset, int64_t Length,
                                      std::chrono::steady_clock::time_point Until) {
  CheckRange(Offset, Length);
  TLockTable& Table = LockTable();
  std::unique_lock<std::mutex> Guard(Table.Section);
  const auto FileEntry = HandleLockOf(Table, Handle, F_WRLCK, Offset, Length).File;
  TFileLocks& File = FileEntry->second;
  TORVRangeWaiters::TWaiter Waiter;
  Waiter.First = Offset;
  Waiter.Last = Offset + (Length - 1);
  bool Listed = false;
  // A waiter that leaves while the range is free for it, as one woken and
  // then refused by another process, hands its wake on to the next. The
  // listed waiter kept the file's entry; the last to leave a file that no
  // handle names any more takes the entry with it.
  auto Leave = [&](TORVFileLockWait Result) {
    if (!Listed) return Result;
    Listed = false;
    File.Waiters.Remove(Waiter);
    if (File.Handles <= 0 && File.Ranges.empty() && File.Waiters.Empty()) {
      Table.Files.erase(FileEntry);
      return Result;
    }
    if (Result != fwTaken && !HeldInProcess(File.Ranges, Waiter.First, Waiter.Last))
      WakeWaiters(File, Waiter.First, Waiter.Last);
    return Result;
  };
  try {
    for (;;) {
      // A descriptor closed while this waited may carry another file's
      // number by now: the caller asks its file again.
      if (Listed) {
        const auto Registered = Table.Handles.find(Handle);
        if (Registered == Table.Handles.end() || Registered->second.File != FileEntry) return Leave(fwBusy);
      }
      const TLockTry Tried =
          TryRangeLock(Guard, Table, HandleLockOf(Table, Handle, F_WRLCK, Offset, Length), Handle, Offset, Length);
      if (Tried == TLockTry::Taken) return Leave(fwTaken);
      if (Tried == TLockTry::HeldElsewhere) return Leave(fwElsewhere);
      if (std::chrono::steady_clock::now() >= Until) return Leave(fwBusy);
      if (!Listed) {
        File.Waiters.Add(Waiter);
        Listed = true;
      }
      File.Waiters.Sleep(Guard, Waiter, Until);
    }
  } catch (...) {
    Leave(fwBusy);
    throw;
  }
}

bool PlatformFileUnlock(TORVFileHandle Handle, int64_t Offset, int64_t Length) {
  CheckRange(Offset, Length);
  TLockTable& Table = LockTable();
  std::unique_lock<std::mutex> Guard(Table.Section);
  // The handle's registration keeps its file's entry, emptied or not.
  const TFileLocksMap::iterator File = HandleLockOf(Table, Handle, F_UNLCK, Offset, Length).File;
  TRangeMap& Ranges = File->second.Ranges;
  TRangeMap::iterator Marked;
  if (Length == 1) {
    const auto Found = RunHolding(Ranges, Handle, Offset);
    if (Found == Ranges.end()) return false;
    // A cursor's step locks one byte with no neighbour of its handle's and
    // gives it back: a run of that one byte is marked whole, without the
    // split that a byte inside a longer run needs.
    if (Found->first == Offset && Found->second.End == Offset) {
      Marked = Found;
    } else {
      DropRunBytes(Ranges, Found, Found, Offset, Offset);
      Marked = Ranges.emplace(Offset, TRangeLock{Handle, Offset, 1}).first;
    }
  } else {
    Marked = Ranges.find(Offset);
    if (Marked == Ranges.end() || Marked->second.Handle != Handle || Marked->second.Length != Length ||
        Marked->second.State != TRangeState::Held)
      return false;
  }
  // The range stays in the table until the system has let it go, so that
  // no thread of the process meets the system's lock of it.
  Marked->second.State = TRangeState::Giving;
  Guard.unlock();
  try {
    SetRangeLock(Handle, F_UNLCK, Offset, Length);
  } catch (...) {
    Guard.lock();
    if (Marked->second.Handle == Handle)
      Marked->second.State = TRangeState::Held;
    else
      DropMarkedRange(Table, File, Marked);
    throw;
  }
  Guard.lock();
  DropMarkedRange(Table, File, Marked);
  return true;
}

bool PlatformFileUnlockBytes(TORVFileHandle Handle, const std::vector<int64_t>& Offsets) {
  for (const int64_t Offset : Offsets) CheckRange(Offset, 1);
  if (Offsets.empty()) return true;
  TLockTable& Table = LockTable();
  std::lock_guard<std::mutex> Guard(Table.Section);
  TFileLocks& File = HandleLockOf(Table, Handle, F_UNLCK, Offsets.front(), 1).File->second;
  TRangeMap& Ranges = File.Ranges;
  bool Result = true;
  for (size_t Index = 0; Index < Offsets.size();) {
    const auto First = RunHolding(Ranges, Handle, Offsets[Index]);
    if (First == Ranges.end()) {
      Result = false;
      ++Index;
      continue;
    }
    // The bytes that follow one another in the table as in the list: the
    // next byte of the same run, or past a run's end the first byte of the
    // next entry when that is a run of the handle's. The table keeps every
    // lock of the process apart, so no other lock of this open file
    // description lies between them for one unlock over their span to
    // release.
    auto Last = First;
    int64_t Through = Offsets[Index];
    size_t End = Index + 1;
    for (; End < Offsets.size(); ++End) {
      if (Through < Last->second.End) {
        if (Offsets[End] != Through + 1) break;
      } else {
        const auto Next = std::next(Last);
        if (Next == Ranges.end() || Next->first != Offsets[End] || !IsRunOf(Next->second, Handle)) break;
        Last = Next;
      }
      Through = Offsets[End];
    }
    SetRangeLock(Handle, F_UNLCK, Offsets[Index], Through - Offsets[Index] + 1);
    DropRunBytes(Ranges, First, Last, Offsets[Index], Through);
    WakeWaiters(File, Offsets[Index], Through);
    Index = End;
  }
  return Result;
}

bool PlatformFileTimeToLocal(const TORVPlatformFileTime& Time, TORVClockFields& Local) {
  Local = TORVClockFields();
  return Time.Valid && SplitClockTime(Time.Seconds, Time.Nanoseconds, false, Local);
}

TORVPlatformFileInfo PlatformGetFileInfo(const TORVString& FileName) {
  TORVPlatformFileInfo Result;
  std::string Name = StringToUtf8(FileName);
  struct statx Info;
  if (Name.empty() ||
      ::statx(AT_FDCWD, Name.c_str(), 0, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BTIME | STATX_MTIME,
              &Info) != 0)
    return Result;
  Result.Exists = true;
  Result.IsDirectory = S_ISDIR(Info.stx_mode);
  Result.ReadOnly = (Info.stx_mode & 0222) == 0;
  Result.Size = static_cast<int64_t>(Info.stx_size);
  if (Info.stx_mask & STATX_BTIME) Result.Created = FromStatxTime(Info.stx_btime);
  if (Info.stx_mask & STATX_MTIME) Result.Modified = FromStatxTime(Info.stx_mtime);
  return Result;
}

void PlatformFileRename(const TORVString& FileName, const TORVString& NewFileName) {
  std::string From = StringToUtf8(FileName);
  std::string To = StringToUtf8(NewFileName);
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) RaiseLastFileError();
    // File systems without the no-replace flag: a hard link refuses an
    // existing target just as atomically.
    if (::link(From.c_str(), To.c_str()) != 0) RaiseLastFileError();
    if (::unlink(From.c_str()) != 0) {
      int Error = errno;
      ::unlink(To.c_str());
      RaiseError(Error);
    }
  }
  SyncFolder(FolderOf(To));
  if (FolderOf(From) != FolderOf(To)) SyncFolder(FolderOf(From));
}

void PlatformFileReplace(const TORVString& FileName, const TORVString& NewFileName) {
  std::string From = StringToUtf8(FileName);
  std::string To = StringToUtf8(NewFileName);
  if (::rename(From.c_str(), To.c_str()) != 0) RaiseLastFileError();
  SyncFolder(FolderOf(To));
  if (FolderOf(From) != FolderOf(To)) SyncFolder(FolderOf(From));
}

bool PlatformFileNameMatchesHandle(TORVFileHandle Handle, const TORVString& FileName) {
  // A descriptor keeps its file for life: the one registered at its open
  // needs no fstat at every check.
  TFileKey Open{};
  if (!RegisteredFileKey(Handle, Open)) {
    struct stat Info;
    if (::fstat(Handle, &Info) != 0) RaiseLastFileError();
    Open = TFileKey{Info.st_dev, Info.st_ino};
  }
  struct stat Named;
  std::string Name = StringToUtf8(FileName);
  if (::stat(Name.c_str(), &Named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    RaiseLastFileError();
  }
  return Open.Device == Named.st_dev && Open.Inode == Named.st_ino;
}

bool PlatformFileShare(TORVFileHandle Handle, bool Exclusive) {
  while (::flock(Handle, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    RaiseLastFileError();
  }
  return true;
}

void PlatformFileUnshare(TORVFileHandle Handle) {
  while (::flock(Handle, LOCK_UN) != 0) {
    if (errno != EINTR) RaiseLastFileError();
  }
}

bool PlatformFileHoldsLocks(TORVFileHandle Handle) {
  TLockTable& Table = LockTable();
  std::lock_guard<std::mutex> Guard(Table.Section);
  auto Found = Table.Handles.find(Handle);
  if (Found == Table.Handles.end()) return false;
  for (const auto& Entry : Found->second.File->second.Ranges)
    if (Entry.second.Handle == Handle) return true;
  return false;
}

void PlatformFileDelete(const TORVString& FileName) {
  std::string Name = StringToUtf8(FileName);
  if (::unlink(Name.c_str()) != 0) RaiseLastFileError();
}

bool PlatformCreateDirectory(const TORVString& Path) {
  std::string Name = StringToUtf8(Path);
  return !Name.empty() && ::mkdir(Name.c_str(), 0777) == 0;
}

bool PlatformRemoveDirectory(const TORVString& Path) {
  std::string Name = StringToUtf8(Path);
  return !Name.empty() && ::rmdir(Name.c_str()) == 0;
}

bool PlatformDirectoryExists(const TORVString& Path) {
  std::string Name = StringToUtf8(Path);
  struct stat Info;
  return !Name.empty() && ::stat(Name.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

bool PlatformIsRegularFile(const TORVString& FileName) {
  std::string Name = StringToUtf8(FileName);
  struct stat Info;
  return !Name.empty() && ::lstat(Name.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

namespace {

// A mask as MatchFolded takes it: folded code points.
std::u32string FoldedMask(const TORVString& Mask) {
  std::u32string Pattern = ToFoldedCodePoints(Mask);
  if (Pattern == U"*.*") Pattern.resize(1);  // the customary "every file" mask: "*"
  return Pattern;
}

bool MatchFolded(const std::u32string& Value, const std::u32string& Pattern) {
  size_t V = 0, P = 0;
  size_t StarP = std::u32string::npos, StarV = 0;
  while (V < Value.size()) {
    if (P < Pattern.size() && (Pattern[P] == U'?' || (Pattern[P] != U'*' && Pattern[P] == Value[V]))) {
      ++V;
      ++P;
    } else if (P < Pattern.size() && Pattern[P] == U'*') {
      StarP = P++;
      StarV = V;
    } else if (StarP != std::u32string::npos) {
      P = StarP + 1;
      V = ++StarV;
    } else {
      return false;
    }
  }
  while (P < Pattern.size() && Pattern[P] == U'*') ++P;
  return P == Pattern.size() && !Pattern.empty();
}

}  // namespace

bool PlatformMatchFileMask(const TORVString& Name, const TORVString& Mask) {
  return MatchFolded(ToFoldedCodePoints(Name), FoldedMask(Mask));
}

std::vector<TORVString> PlatformListFiles(const TORVString& Mask) {
  std::vector<TORVString> Result;
  std::string Full = StringToUtf8(Mask);
  std::string::size_type Slash = Full.rfind('/');
  std::string Folder = FolderOf(Full);
  // Folded once for the whole folder.
  std::u32string Pattern = FoldedMask(Utf8ToString(Slash == std::string::npos ? Full : Full.substr(Slash + 1)));
  if (Pattern.empty()) return Result;
  DIR* Dir = ::opendir(Folder.c_str());
  if (Dir == nullptr) return Result;
  int DirFd = ::dirfd(Dir);
  for (;;) {
    errno = 0;
    struct dirent* Entry = ::readdir(Dir);
    if (Entry == nullptr) break;
    std::string EntryName = Entry->d_name;
    if (EntryName == "." || EntryName == "..") continue;
    bool IsDirectory = Entry->d_type == DT_DIR;
    if (Entry->d_type == DT_UNKNOWN || Entry->d_type == DT_LNK) {
      struct stat Info;
      IsDirectory = ::fstatat(DirFd, Entry->d_name, &Info, 0) == 0 && S_ISDIR(Info.st_mode);
    }
    if (IsDirectory) continue;
    TORVString Name = Utf8ToString(EntryName);
    if (MatchFolded(ToFoldedCodePoints(Name), Pattern)) Result.push_back(std::move(Name));
  }
  ::closedir(Dir);
  std::sort(Result.begin(), Result.end());
  return Result;
}

void PlatformRaiseOpenFileLimit() {
  struct rlimit Limit;
  if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur >= Limit.rlim_max) return;
  Limit.rlim_cur = Limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &Limit);
}

}  // namespace orv
