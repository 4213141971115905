#include "storage/orvosfilemgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "core/orvdatetime.h"
#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvfilepath.h"
#include "core/orvnodecache.h"
#include "platform/orvplatformlog.h"

namespace orv {

// ------------------------------------------------ operating-system functions

bool OSCreateDirectory(const TORVString& Path) { return PlatformCreateDirectory(Path); }

bool OSRemoveDirectory(const TORVString& Path) { return PlatformRemoveDirectory(Path); }

bool OSDirectoryExists(const TORVString& Path) { return PlatformDirectoryExists(Path); }

void OSGetFileNames(const TORVString& Mask, bool IncludeExtensions, TORVStringsList& FileNames) {
  for (const TORVString& Name : PlatformListFiles(Mask))
    FileNames.Add(IncludeExtensions ? Name : ExtractFileRoot(Name, TORVString()));
}

bool OSFileExists(const TORVString& FileName) { return PlatformGetFileInfo(FileName).Exists; }

int64_t OSGetFileCreation(const TORVString& FileName) {
  TORVPlatformFileInfo Info = PlatformGetFileInfo(FileName);
  return Info.Exists && !Info.IsDirectory ? OSFileTimeToTimeStamp(Info.Created) : 0;
}

int64_t OSGetFileModification(const TORVString& FileName) {
  TORVPlatformFileInfo Info = PlatformGetFileInfo(FileName);
  return Info.Exists && !Info.IsDirectory ? OSFileTimeToTimeStamp(Info.Modified) : 0;
}

int64_t OSGetFileSize(const TORVString& FileName) {
  TORVPlatformFileInfo Info = PlatformGetFileInfo(FileName);
  return Info.Exists && !Info.IsDirectory ? Info.Size : 0;
}

int32_t OSGetFileAttr(const TORVString& FileName) {
  TORVPlatformFileInfo Info = PlatformGetFileInfo(FileName);
  return Info.Exists && !Info.IsDirectory && Info.ReadOnly ? 1 : 0;
}

void OSFileRename(const TORVString& FileName, const TORVString& NewFileName) {
  PlatformFileRename(FileName, NewFileName);
}

void OSFileReplace(const TORVString& FileName, const TORVString& NewFileName) {
  PlatformFileReplace(FileName, NewFileName);
}

void OSFileDelete(const TORVString& FileName) { PlatformFileDelete(FileName); }

int64_t OSFileTimeToTimeStamp(const TORVPlatformFileTime& FileTime) {
  TORVClockFields Local;
  if (!PlatformFileTimeToLocal(FileTime, Local)) return 0;
  TORVParsedTimeStamp Parsed;
  Parsed.ParsedDate = TORVParsedDate{Local.Year, Local.Month, Local.Day};
  Parsed.ParsedTime = TORVParsedTime{Local.Hour, Local.Minute, Local.Second, Local.MSecond};
  int64_t Result = 0;
  return MakeTimeStamp(Parsed, Result, false) ? Result : 0;
}

TORVFileHandle OSFileOpen(const TORVString& FileName, const TORVFileOptions& Options) {
  // The hidden attribute has no Linux meaning, and unbuffered I/O would
  // need aligned buffers that callers do not promise, so those options are
  // not passed on. A temporary file is deleted by its manager and nothing
  // recovers it after a crash: its creation does not flush its folder.
  TORVPlatformOpenMode Mode;
  Mode.ReadOnly = Options.Contains(foReadOnly);
  Mode.Exclusive = Options.Contains(foExclusive);
  Mode.Create = Options.Contains(foCreate);
  Mode.SyncFolder = !Options.Contains(foTemporary);
  Mode.Private = Options.Contains(foPrivate);
  return PlatformFileOpen(FileName, Mode);
}

int64_t OSFileCreated(TORVFileHandle Handle) {
  return Handle == InvalidFileHandle ? 0 : OSFileTimeToTimeStamp(PlatformFileCreated(Handle));
}

int64_t OSFileModified(TORVFileHandle Handle) {
  return Handle == InvalidFileHandle ? 0 : OSFileTimeToTimeStamp(PlatformFileModified(Handle));
}

void OSFileClose(TORVFileHandle& Handle) { PlatformFileClose(Handle); }

void OSFileFlush(TORVFileHandle Handle) { PlatformFileFlush(Handle); }

int32_t OSFileRead(TORVFileHandle Handle, int64_t Offset, int32_t Count, uint8_t* Buffer) {
  return PlatformFileRead(Handle, Offset, Count, Buffer);
}

int32_t OSFileWriteThrough(TORVFileHandle Handle, int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  return PlatformFileWriteThrough(Handle, Offset, Count, Buffer);
}

int32_t OSFileWrite(TORVFileHandle Handle, int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  return PlatformFileWrite(Handle, Offset, Count, Buffer);
}

int64_t OSFileSize(TORVFileHandle Handle) { return PlatformFileSize(Handle); }

void OSSetFileSize(TORVFileHandle Handle, int64_t Size) { PlatformSetFileSize(Handle, Size); }

bool OSFileLock(TORVFileHandle Handle, int64_t Offset, int64_t LockLength) {
  return PlatformFileLock(Handle, Offset, LockLength);
}

bool OSFileUnlock(TORVFileHandle Handle, int64_t Offset, int64_t LockLength) {
  return PlatformFileUnlock(Handle, Offset, LockLength);
}

bool OSFileUnlockBytes(TORVFileHandle Handle, const std::vector<int64_t>& Offsets) {
  return PlatformFileUnlockBytes(Handle, Offsets);
}

// -------------------------------------------------------------- TORVOSFile

TORVOSFile::TORVOSFile(TORVFileManager* Owner, const TORVString& AFileName, const TORVFileOptions& AOptions)
    : TORVFile(Owner, AFileName, AOptions) {}

TORVOSFile::~TORVOSFile() {
  DropView();
  try {
    OSFileClose(FHandle);
  } catch (...) {
    // The descriptor is released whatever close reports.
  }
}

bool TORVOSFile::HandleOpen() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FHandle != InvalidFileHandle;
}

bool TORVOSFile::HeldInMemory() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FHeldInMemory;
}

void TORVOSFile::SetOwnHandle(TORVFileHandle Handle) {
  // A handle opened by name may hold another file than the last one.
  NoteChange();
  std::unique_lock<std::shared_mutex> Changing(FHandleUse);
  FHandle = Handle;
  FKeyKnown = false;
}

void TORVOSFile::CloseOwnHandle() {
  std::unique_lock<std::shared_mutex> Changing(FHandleUse);
  FKeyKnown = false;
  OSFileClose(FHandle);
}

template <typename TVisit>
void TORVOSFile::VisitHeld(int64_t Offset, int64_t Count, TVisit&& Visit) {
  while (Count > 0) {
    const size_t Index = static_cast<size_t>(Offset / HeldChunkBytes);
    const int64_t At = Offset % HeldChunkBytes;
    const int64_t Part = std::min(Count, HeldChunkBytes - At);
    THeldChunk* Chunk = Index < FHeld.size() && FHeld[Index].Bytes != nullptr ? &FHeld[Index] : nullptr;
    Visit(Chunk, Index, At, Part);
    Offset += Part;
    Count -= Part;
  }
}

namespace {

// How many of Part bytes from At a chunk filled up to Filled stores.
size_t StoredPart(int32_t Filled, int64_t At, int64_t Part) {
  return static_cast<size_t>(std::clamp<int64_t>(Filled - At, 0, Part));
}

}  // namespace

namespace {

struct THeldBlock {
  alignas(16) uint8_t Bytes[4096];
};
// A thread keeps at most one held file's worth of freed chunks.
using THeldChunkCache = TORVThreadNodeCache<THeldBlock, 64>;

}  // namespace

uint8_t* TORVOSFile::NewHeldChunk() {
  static_assert(sizeof(THeldBlock) == HeldChunkBytes && 64 * HeldChunkBytes == HeldBytesLimit);
  return static_cast<THeldBlock*>(THeldChunkCache::New(sizeof(THeldBlock)))->Bytes;
}

void TORVOSFile::FreeHeldChunk(uint8_t* Chunk) noexcept { THeldChunkCache::Delete(Chunk, sizeof(THeldBlock)); }

void TORVOSFile::WriteHeld(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  const size_t Chunks = static_cast<size_t>((Offset + Count + HeldChunkBytes - 1) / HeldChunkBytes);
  if (Chunks > FHeld.size()) {
    // A table file's first write puts its header down and its first buffers
    // follow at once: the list starts with room for a few chunks instead
    // of growing one by one.
    if (Chunks > FHeld.capacity()) FHeld.reserve(std::max({Chunks, FHeld.capacity() * 2, MinHeldChunks}));
    FHeld.resize(Chunks);
  }
  VisitHeld(Offset, Count, [&](THeldChunk* Chunk, size_t Index, int64_t At, int64_t Part) {
    if (Chunk == nullptr) {
      Chunk = &FHeld[Index];
      Chunk->Bytes.reset(NewHeldChunk());
      Chunk->Filled = 0;
    }
    uint8_t* Bytes = Chunk->Bytes.get();
    if (At > Chunk->Filled) std::memset(Bytes + Chunk->Filled, 0, static_cast<size_t>(At - Chunk->Filled));
    std::memcpy(Bytes + At, Buffer, static_cast<size_t>(Part));
    Chunk->Filled = static_cast<int32_t>(std::max<int64_t>(Chunk->Filled, At + Part));
    Buffer += Part;
  });
  FHeldSize = std::max(FHeldSize, Offset + Count);
}

void TORVOSFile::ReadHeld(int64_t Offset, int64_t Count, uint8_t* Buffer) {
  VisitHeld(Offset, Count, [&](const THeldChunk* Chunk, size_t, int64_t At, int64_t Part) {
    const size_t Stored = Chunk != nullptr ? StoredPart(Chunk->Filled, At, Part) : 0;
    if (Stored > 0) std::memcpy(Buffer, Chunk->Bytes.get() + At, Stored);
    if (Stored < static_cast<size_t>(Part)) std::memset(Buffer + Stored, 0, static_cast<size_t>(Part) - Stored);
    Buffer += Part;
  });
}

bool TORVOSFile::HeldEquals(int64_t Offset, int32_t Count, const uint8_t* Expected) {
  bool Same = true;
  VisitHeld(Offset, Count, [&](const THeldChunk* Chunk, size_t, int64_t At, int64_t Part) {
    if (!Same) return;
    const size_t Stored = Chunk != nullptr ? StoredPart(Chunk->Filled, At, Part) : 0;
    Same = Stored == 0 || std::memcmp(Chunk->Bytes.get() + At, Expected, Stored) == 0;
    for (size_t Index = Stored; Index < static_cast<size_t>(Part) && Same; ++Index) Same = Expected[Index] == 0;
    Expected += Part;
  });
  return Same;
}

void TORVOSFile::SetHeldSize(int64_t Size) {
  if (Size < FHeldSize) {
    // The cut bytes read as zeros if the file grows again.
    const size_t Kept = static_cast<size_t>((Size + HeldChunkBytes - 1) / HeldChunkBytes);
    if (FHeld.size() > Kept) FHeld.resize(Kept);
    const int64_t At = Size % HeldChunkBytes;
    if (At != 0 && Kept > 0) FHeld[Kept - 1].Filled = std::min(FHeld[Kept - 1].Filled, static_cast<int32_t>(At));
  }
  FHeldSize = Size;
}

void TORVOSFile::FreeHeld() {
  FHeld.clear();
  FHeld.shrink_to_fit();
  FHeldSize = 0;
}

bool TORVOSFile::Spill() {
  CreateHandle();
  const int64_t Size = FHeldSize;
  // A failed write keeps the bytes held and leaves no half-written file.
  auto Undo = [&] {
    try {
      CloseOwnHandle();
      OSFileDelete(FFileName);
    } catch (...) {
      // The failed write is what the caller learns of.
    }
    SetOwnHandle(InvalidFileHandle);
  };
  try {
    std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
    ReadHeld(0, Size, Bytes.data());
    if (Size > 0 && OSFileWrite(FHandle, 0, static_cast<int32_t>(Size), Bytes.data()) != Size) {
      Undo();
      return false;
    }
  } catch (...) {
    Undo();
    throw;
  }
  FHeldInMemory = false;
  FreeHeld();
  FKnownSize = Size;
  return true;
}

TORVFileOptions TORVOSFile::OpenOptions() {
  TORVFileOptions Options = FFileOptions;
  if (Options.Contains(foLockable) && FFileManager->GetExclusiveFileAccess()) Options.Include(foExclusive);
  return Options;
}

bool TORVOSFile::CreateHandle() {
  // An idle handle may hold a file another process replaced since: the
  // create goes by the name.
  CloseIdle();
  DropView();
  if (FHandle != InvalidFileHandle) {
    // The handle outlived its last stream (a lockable file under exclusive
    // access); creating the file again still empties it.
    try {
      OSSetFileSize(FHandle, 0);
    } catch (const EORVBaseException& E) {
      CreateError(FFileName, E.Message());
    }
    return true;
  }
  TORVFileOptions Options = OpenOptions();
  Options.Include(foCreate);
  try {
    SetOwnHandle(OSFileOpen(FFileName, Options));
  } catch (const EORVBaseException& E) {
    CreateError(FFileName, E.Message());
  }
  return false;
}

void TORVOSFile::OpenHandle() {
  if (FUseCount != 0 || FHandle != InvalidFileHandle) return;
  FAskedOptions = FFileOptions;
  FOpenedAttrReadOnly = OSGetFileAttr(FFileName) == 1;
  FOpenedFellBack = false;
  if (FOpenedAttrReadOnly) FFileOptions.Include(foReadOnly);
  TORVFileOptions Options = OpenOptions();
  try {
    SetOwnHandle(OSFileOpen(FFileName, Options));
    FOpenedOptions = FFileOptions;
    return;
  } catch (const EORVBaseException& E) {
    if (Options.Contains(foReadOnly)) OpenError(FFileName, E.Message());
  }
  FOpenedFellBack = true;
  // No write access: the file is used read-only, which the caller sees in the
  // stream's options.
  FFileOptions.Include(foReadOnly);
  Options.Include(foReadOnly);
  try {
    SetOwnHandle(OSFileOpen(FFileName, Options));
  } catch (const EORVBaseException& E) {
    OpenError(FFileName, E.Message());
  }
}

void TORVOSFile::CloseHandleByRule(bool ForceClose) {
  if (FUseCount != 0 || FHandle == InvalidFileHandle) return;
  if (ForceClose || !FFileOptions.Contains(foLockable) || !FFileManager->GetExclusiveFileAccess()) {
    if (!ForceClose && GoIdle()) return;
    FIdle = false;
    DropView();
    CloseOwnHandle();
  }
}

void TORVOSFile::KeepHandleWhenIdle() {
  // A table asks at every opening and the flag never clears: atomic, so
  // that asking needs no file section.
  if (!FKeepWhenIdle.load(std::memory_order_relaxed)) FKeepWhenIdle.store(true);
}

bool TORVOSFile::GetIdle() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FIdle;
}

bool TORVOSFile::IdleFileUnlinked() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  TORVPlatformFileIdentity Stamp;
  return FIdle && PlatformFileIdentity(FHandle, Stamp) && Stamp.Links == 0;
}

bool TORVOSFile::GoIdle() {
  // A byte-range lock still held goes with the handle's close, as before.
  if (!FKeepWhenIdle.load(std::memory_order_relaxed) || FHeldInMemory || FOpenedFellBack || FFileOptions.Contains(foTemporary) ||
      FFileManager->GetExclusiveFileAccess() ||
      (FAskedSystemLocks.load(std::memory_order_relaxed) && PlatformFileHoldsLocks(FHandle)))
    return false;
  try {
    PlatformFileUnshare(FHandle);
  } catch (const EORVBaseException&) {
    return false;
  }
  FIdle = true;
  return true;
}

bool TORVOSFile::IdleHandleNamed() {
  // The stamp is taken before the name is looked up, so that a change
  // made after the lookup shows in the next stamp (see ReopenIfReplaced).
  TORVPlatformFileIdentity Stamp;
  if (!PlatformFileIdentity(FHandle, Stamp) || !Stamp.Changed.Valid || Stamp.Links == 0) return false;
  FTakenStamp = Stamp;
  if (SameAsNamed(Stamp)) return true;
  FNamedStampKnown = false;
  // The attribute an open looks at is the handle's file's own once the
  // name names that file.
  if (((Stamp.Mode & 0222) == 0) != FOpenedAttrReadOnly || !PlatformFileNameMatchesHandle(FHandle, FFileName))
    return false;
  FNamedStamp = Stamp;
  FNamedStampKnown = true;
  return true;
}

bool TORVOSFile::SameAsNamed(const TORVPlatformFileIdentity& Stamp) const {
  return FNamedStampKnown && Stamp.Changed.Valid && Stamp.Links > 0 && Stamp.Device == FNamedStamp.Device &&
         Stamp.Inode == FNamedStamp.Inode && Stamp.Links == FNamedStamp.Links && Stamp.Mode == FNamedStamp.Mode &&
         Stamp.Changed.Seconds == FNamedStamp.Changed.Seconds &&
         Stamp.Changed.Nanoseconds == FNamedStamp.Changed.Nanoseconds;
}

bool TORVOSFile::KnownToExist() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FHeldInMemory) return true;
  if (!FIdle || !FNamedStampKnown) return false;
  TORVPlatformFileIdentity Stamp;
  return PlatformFileIdentity(FHandle, Stamp) && SameAsNamed(Stamp);
}

bool TORVOSFile::NameGone() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return GetUseCount() == 0 && !FHeldInMemory && !OSFileExists(GetFileName());
}

bool TORVOSFile::ConfirmIdle(const TORVFileOptions& AOptions) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  ForgetTakenStamp();
  if (!FIdle || FHeldInMemory || AOptions != FAskedOptions) return false;
  try {
    FIdleConfirmed = IdleHandleNamed();
  } catch (const EORVBaseException&) {
    // The open then looks again and meets the failure as it does.
  }
  return FIdleConfirmed;
}

void TORVOSFile::ResumeIdle() {
  const bool Confirmed = FIdleConfirmed;
  ForgetTakenStamp();
  if (!FIdle) return;
  FIdle = false;
  bool Taken = false;
  try {
    Taken = FFileOptions == FAskedOptions && (Confirmed || IdleHandleNamed()) &&
            PlatformFileShare(FHandle, OpenOptions().Contains(foExclusive));
  } catch (const EORVBaseException&) {
    // The open by name meets the same failure and reports it as it does.
  }
  if (Taken) {
    FFileOptions = FOpenedOptions;
    FTakenStampFresh = true;
    FTakenSizeFresh = true;
    return;
  }
  DropView();
  try {
    CloseOwnHandle();
  } catch (...) {
    // The descriptor is released whatever close reports; the open follows.
  }
}

void TORVOSFile::CloseIdle() {
  if (!FIdle) return;
  FIdle = false;
  DropView();
  try {
    CloseOwnHandle();
  } catch (...) {
    // The descriptor is released whatever close reports.
  }
}

std::unique_ptr<TORVFileStream> TORVOSFile::CreateNew() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  CloseIdle();
  if (FFileOptions.Contains(foTemporary) && FHandle == InvalidFileHandle) {
    DropView();
    FreeHeld();
    FHeldInMemory = true;
    FLocksInProcess = true;
    FHeldCreated = CurrentTimeStamp(false);
  } else {
    CreateHandle();
  }
  return TORVFile::CreateNew();
}

std::unique_ptr<TORVFileStream> TORVOSFile::Open() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (!FHeldInMemory) {
    ResumeIdle();
    OpenHandle();
  }
  return TORVFile::Open();
}

void TORVOSFile::Close(bool ForceClose) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  TORVFile::Close(ForceClose);
  CloseHandleByRule(ForceClose);
}

void TORVOSFile::Rename(const TORVString& NewFileName) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  FIdle = false;
  DropView();
  if (FHeldInMemory) {
    TORVFile::Rename(NewFileName);
    return;
  }
  try {
    CloseOwnHandle();
    OSFileRename(FFileName, NewFileName);
  } catch (const EORVBaseException& E) {
    RenameError(FFileName, NewFileName, E.Message());
  }
  TORVFile::Rename(NewFileName);
}

void TORVOSFile::Delete() {
  NoteChange();
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  FIdle = false;
  DropView();
  if (FHeldInMemory) {
    FHeldInMemory = false;
    FreeHeld();
    return;
  }
  try {
    CloseOwnHandle();
    OSFileDelete(FFileName);
  } catch (const EORVBaseException& E) {
    DeleteError(FFileName, E.Message());
  }
}

int32_t TORVOSFile::Read(int64_t Offset, int32_t Count, uint8_t* Buffer) {
  std::unique_lock<TORVCriticalSection> Guard(FFileSection);
  if (FHeldInMemory) {
    if (Offset < 0 || Count < 0) return -1;
    // As a positioned read of a file: what lies before its end.
    const int32_t Available =
        Offset >= FHeldSize ? 0 : static_cast<int32_t>(std::min<int64_t>(Count, FHeldSize - Offset));
    if (Available > 0) ReadHeld(Offset, Available, Buffer);
    return Available;
  }
  if (FHandle == InvalidFileHandle) return -1;
  if (std::exchange(FTakenSizeFresh, false) && FHeadView != nullptr && Count > 0 && Offset >= 0 &&
      Offset + Count <= std::min(HeadViewLength, FTakenStamp.Size) &&
      PlatformViewRead(FHeadView + Offset, Buffer, Count))
    return Count;
  if (ReadFromView(Offset, Count, Buffer)) return Count;
  // The read itself needs the descriptor only: sessions reading other
  // pages of the file do not queue behind it.
  Guard.unlock();
  std::shared_lock<std::shared_mutex> Using(FHandleUse);
  if (FHandle == InvalidFileHandle) return -1;
  return OSFileRead(FHandle, Offset, Count, Buffer);
}

int32_t TORVOSFile::Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  NoteChange();
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  ForgetTakenStamp();
  if (FHeldInMemory) {
    if (Offset < 0 || Count < 0) return -1;
    const int64_t End = Offset + Count;
    if (End <= HeldBytesLimit) {
      WriteHeld(Offset, Count, Buffer);
      return Count;
    }
    if (!Spill()) return -1;
  }
  if (FHandle == InvalidFileHandle) return -1;
  const int32_t Written = OSFileWrite(FHandle, Offset, Count, Buffer);
  if (Written > 0) NoteWritten(Offset + Written);
  return Written;
}

bool TORVOSFile::GetWritesThrough() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return !FHeldInMemory && FHandle != InvalidFileHandle;
}

int32_t TORVOSFile::WriteThrough(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  NoteChange();
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  ForgetTakenStamp();
  if (FHeldInMemory || FHandle == InvalidFileHandle) return -1;
  const int32_t Written = OSFileWriteThrough(FHandle, Offset, Count, Buffer);
  if (Written > 0) NoteWritten(Offset + Written);
  return Written;
}

bool TORVOSFile::ReadFromView(int64_t Offset, int32_t Count, uint8_t* Buffer) {
  if (!FFileOptions.Contains(foTemporary) || Count <= 0 || Offset < 0) return false;
  if (FKnownSize < 0) FKnownSize = OSFileSize(FHandle);
  const int64_t End = Offset + Count;
  if (End > FKnownSize) return false;
  if (End > FViewLength) {
    // The view grows ahead of the file, so that a result read while it is
    // written maps again only now and then; bytes past the file's end are
    // never touched.
    constexpr int64_t Step = int64_t{1} << 20;
    const int64_t Length = (std::max(FKnownSize, FViewLength * 2) + Step - 1) / Step * Step;
    PlatformFileUnmap(FView, FViewLength);
    FViewLength = 0;
    FView = PlatformFileMap(FHandle, Length);
    if (FView == nullptr) return false;
    FViewLength = Length;
  }
  std::memcpy(Buffer, FView + Offset, static_cast<size_t>(Count));
  return true;
}

bool TORVOSFile::HoldsBytes(int64_t Offset, int32_t Count, const uint8_t* Expected) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FHeldInMemory)
    return Count > 0 && Offset >= 0 && Offset + Count <= FHeldSize && HeldEquals(Offset, Count, Expected);
  if (FHandle == InvalidFileHandle || Count <= 0 || Offset < 0 || Offset + Count > HeadViewLength) return false;
  if (FHeadView == nullptr) {
    // Mapping and unmapping cost more than a few reads on some kernels
    // (a virtual machine's page-table flush): a file opened for one short
    // statement reads, and only one asked again and again gets a view.
    if (++FHeadViewAsks < HeadViewAsksBeforeMapping) return false;
    if (OSFileSize(FHandle) < Offset + Count) return false;
    FHeadView = PlatformFileMap(FHandle, HeadViewLength);
    if (FHeadView == nullptr) return false;
  }
  return PlatformViewHolds(FHeadView + Offset, Expected, Count);
}

bool TORVOSFile::GetFileKey(uint64_t& Device, uint64_t& Inode) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (!FKeyKnown) {
    // A file that caches in the process or holds its bytes in memory
    // answers as GetIdentity does, and is asked again each time.
    TORVFileIdentity Identity;
    if (!GetIdentity(Identity)) return false;
    FKeyDevice = Identity.Device;
    FKeyInode = Identity.Inode;
    FKeyKnown = true;
  }
  Device = FKeyDevice;
  Inode = FKeyInode;
  return true;
}

bool TORVOSFile::GetIdentity(TORVFileIdentity& Identity) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FHeldInMemory) return false;
  TORVPlatformFileIdentity Found;
  if (std::exchange(FTakenStampFresh, false)) {
    Found = FTakenStamp;
  } else if (!PlatformFileIdentity(FHandle, Found)) {
    return false;
  }
  if (!Found.Changed.Valid || !Found.Taken.Valid) return false;
  auto Nanoseconds = [](const TORVPlatformFileTime& Time) {
    return Time.Seconds * 1'000'000'000 + Time.Nanoseconds;
  };
  Identity.Device = Found.Device;
  Identity.Inode = Found.Inode;
  Identity.Size = Found.Size;
  Identity.Changed = Nanoseconds(Found.Changed);
  Identity.Taken = Nanoseconds(Found.Taken);
  return true;
}

void TORVOSFile::NoteWritten(int64_t End) {
  if (FKnownSize >= 0 && End > FKnownSize) FKnownSize = End;
}

void TORVOSFile::DropView() {
  FNamedStampKnown = false;
  ForgetTakenStamp();
  PlatformFileUnmap(FHeadView, HeadViewLength);
  FHeadView = nullptr;
  FHeadViewAsks = 0;
  PlatformFileUnmap(FView, FViewLength);
  FView = nullptr;
  FViewLength = 0;
  FKnownSize = -1;
}

int64_t TORVOSFile::GetFileSize() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FHeldInMemory) return FHeldSize;
  return OSFileSize(FHandle);
}

void TORVOSFile::SetFileSize(int64_t Value) {
  NoteChange();
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  ForgetTakenStamp();
  if (FHeldInMemory && Value >= 0 && Value <= HeldBytesLimit) {
    SetHeldSize(Value);
    return;
  }
  if (FHeldInMemory && !Spill()) CreateError(FFileName, u"the held contents could not be written");
  // Unknown until the next read asks: a failed change leaves it open.
  FKnownSize = -1;
  // A file cut below the head view's page would fault when compared.
  PlatformFileUnmap(FHeadView, HeadViewLength);
  FHeadView = nullptr;
  OSSetFileSize(FHandle, Value);
}

int64_t TORVOSFile::GetFileCreated() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FHeldInMemory) return FHeldCreated;
  return OSFileCreated(FHandle);
}

int64_t TORVOSFile::GetFileModified() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  // Not kept per write: nothing but this process reads a held file.
  if (FHeldInMemory) return FHeldCreated;
  return OSFileModified(FHandle);
}

void TORVOSFile::Flush(bool /*CheckAge*/) {
  // Every write before this call precedes any flush numbered above Begun.
  const uint64_t Needed = FFlushesBegun + 1;
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FHandle == InvalidFileHandle || FFlushesDone >= Needed) return;
  const uint64_t Mine = ++FFlushesBegun;
  OSFileFlush(FHandle);
  FFlushesDone = Mine;
}

// The system's byte-range locks need the descriptor only, not the file's
// section: every session of the process locks through the one lock file,
// and its waits and wakes would otherwise queue behind each other's
// system calls.
bool TORVOSFile::Lock(int64_t Offset, int64_t LockLength) {
  if (FFileManager->GetExclusiveFileAccess() || FLocksInProcess) return TORVFile::Lock(Offset, LockLength);
  std::shared_lock<std::shared_mutex> Using(FHandleUse);
  if (FHandle == InvalidFileHandle) return false;
  FAskedSystemLocks.store(true, std::memory_order_relaxed);
  return OSFileLock(FHandle, Offset, LockLength);
}

TORVFileLockWait TORVOSFile::LockWaiting(int64_t Offset, int64_t LockLength,
                                         std::chrono::steady_clock::time_point Until) {
  if (FFileManager->GetExclusiveFileAccess() || FLocksInProcess) return TORVFile::LockWaiting(Offset, LockLength, Until);
  TORVFileHandle Handle;
  {
    // The file's section is not held while the caller sleeps: the holder
    // it waits for needs it to give the lock back.
    std::lock_guard<TORVCriticalSection> Guard(FFileSection);
    if (FHandle == InvalidFileHandle) return fwElsewhere;
    FAskedSystemLocks.store(true, std::memory_order_relaxed);
    Handle = FHandle;
  }
  return PlatformFileLockWait(Handle, Offset, LockLength, Until);
}

bool TORVOSFile::Unlock(int64_t Offset, int64_t LockLength) {
  if (FFileManager->GetExclusiveFileAccess() || FLocksInProcess) return TORVFile::Unlock(Offset, LockLength);
  std::shared_lock<std::shared_mutex> Using(FHandleUse);
  return FHandle != InvalidFileHandle && OSFileUnlock(FHandle, Offset, LockLength);
}

bool TORVOSFile::UnlockBytes(const std::vector<int64_t>& Offsets) {
  if (FFileManager->GetExclusiveFileAccess() || FLocksInProcess) return TORVFile::UnlockBytes(Offsets);
  std::shared_lock<std::shared_mutex> Using(FHandleUse);
  return FHandle != InvalidFileHandle && OSFileUnlockBytes(FHandle, Offsets);
}

void TORVOSFile::ReopenHandle() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FHandle == InvalidFileHandle) return;
  DropView();
  try {
    CloseOwnHandle();
    SetOwnHandle(OSFileOpen(FFileName, OpenOptions()));
  } catch (const EORVBaseException& E) {
    OpenError(FFileName, E.Message());
  }
}

bool TORVOSFile::ReopenIfReplaced() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FIdle) {
    // Nobody reads through it: the next open goes by the name.
    CloseIdle();
    return true;
  }
  if (FHandle == InvalidFileHandle) return false;
  try {
    // The stamp is taken before the name is looked up, so that a change
    // made after the lookup shows in the next stamp.
    // A handle the system cannot examine only loses the shortcut.
    TORVPlatformFileIdentity Stamp;
    const bool Stamped = PlatformFileIdentity(FHandle, Stamp) && Stamp.Changed.Valid;
    if (Stamped && SameAsNamed(Stamp)) return false;
    FNamedStampKnown = false;
    if (PlatformFileNameMatchesHandle(FHandle, FFileName)) {
      FNamedStamp = Stamp;
      FNamedStampKnown = Stamped;
      return false;
    }
    if (!OSFileExists(FFileName)) return false;
  } catch (const EORVBaseException& E) {
    OpenError(FFileName, E.Message());
  }
  ReopenHandle();
  return true;
}

// ------------------------------------------------------- TORVOSFileManager

TORVOSFileManager::TORVOSFileManager() {
  static std::once_flag Raised;
  std::call_once(Raised, PlatformRaiseOpenFileLimit);
}

bool TORVOSFileManager::GetVirtualOnly() { return false; }

bool TORVOSFileManager::GetCaseInsensitive() { return true; }

std::unique_ptr<TORVFile> TORVOSFileManager::CreateFileObject(const TORVString& FileName,
                                                               const TORVFileOptions& AOptions) {
  return std::make_unique<TORVOSFile>(this, FileName, AOptions);
}

void TORVOSFileManager::GetFileNames(const TORVString& Mask, bool IncludeExtensions, TORVStringsList& FileNames) {
  OSGetFileNames(Mask, IncludeExtensions, FileNames);
}

bool TORVOSFileManager::FindHeldFile(const TORVString& Value, int64_t& Size) {
  TORVReadLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  if (!FindFile(Value, IndexPos)) return false;
  auto* File = dynamic_cast<TORVOSFile*>(FFiles[static_cast<size_t>(IndexPos)].get());
  if (File == nullptr || !File->HeldInMemory()) return false;
  // Asked while the list is locked: the file may go as soon as it is not.
  Size = File->GetFileSize();
  return true;
}

bool TORVOSFileManager::FileExists(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  {
    TORVReadLocked Guard(FFilesLock);
    int32_t IndexPos = 0;
    // A table's file is looked for before each opening: an idle one
    // answers from its handle, without a walk of the path.
    if (FindFile(Value, IndexPos) && FFiles[static_cast<size_t>(IndexPos)]->KnownToExist()) return true;
  }
  return OSFileExists(Value);
}

int64_t TORVOSFileManager::FileCreation(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  return OSGetFileCreation(Value);
}

int64_t TORVOSFileManager::FileModification(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  return OSGetFileModification(Value);
}

int64_t TORVOSFileManager::FileSize(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  if (int64_t Size = 0; FindHeldFile(Value, Size)) return Size;
  return OSGetFileSize(Value);
}

bool TORVOSFileManager::PathExists(const TORVString& Value) { return OSDirectoryExists(Value); }

bool TORVOSFileManager::CreatePath(const TORVString& Value) {
  if (Value.empty()) return true;
  TORVString Path = ExcludeTrailingBackslash(Value);
  if (Path.empty() || OSDirectoryExists(Path)) return true;
  TORVString Parent = ExtractFilePath(Path);
  // A name without a folder part is a folder of the working directory.
  if (Parent != Path && !CreatePath(Parent)) return false;
  // Another thread may have made it meanwhile.
  return OSCreateDirectory(Path) || OSDirectoryExists(Path);
}

bool TORVOSFileManager::DeletePath(const TORVString& Value) {
  if (Value.empty()) return true;
  return OSRemoveDirectory(ExcludeTrailingBackslash(Value));
}

void TORVOSFileManager::ReplaceFile(const TORVString& Value, const TORVString& NewFileName) {
  TORVWriteLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  if (FindFile(Value, IndexPos)) {
    if (FFiles[static_cast<size_t>(IndexPos)]->GetUseCount() > 0) AccessError(Value);
    // Freeing the file object closes a handle kept open for it.
    RemoveFile(IndexPos);
  }
  try {
    OSFileReplace(Value, NewFileName);
  } catch (const EORVBaseException& E) {
    RenameError(Value, NewFileName, E.Message());
  }
  // Streams of this process open on the old file go on with the new one.
  if (FindFile(NewFileName, IndexPos)) FFiles[static_cast<size_t>(IndexPos)]->ReopenIfReplaced();
}

// ------------------------------------------------- TORVOSFileBufferManager

TORVOSFileBufferManager::TORVOSFileBufferManager(TORVBufferedOSFile* OSFile) : FOSFile(OSFile) {}

void TORVOSFileBufferManager::GetFileName(TORVString& Name) { Name = FOSFile->GetFileName(); }

int64_t TORVOSFileBufferManager::GetFileSize() { return FOSFile->InternalGetFileSize(); }

int32_t TORVOSFileBufferManager::FileRead(int64_t Offset, int32_t Count, uint8_t* Buffer) {
  return FOSFile->InternalRead(Offset, Count, Buffer);
}

int32_t TORVOSFileBufferManager::FileWrite(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  return FOSFile->InternalWrite(Offset, Count, Buffer);
}

int32_t TORVOSFileBufferManager::GetBufferSize() {
  return FOSFile->GetFileManager()->GetFileBufferBlockSize(FOSFile->GetFileName());
}

int64_t TORVOSFileBufferManager::GetMaxBufferSize() {
  return FOSFile->GetFileManager()->GetMaximumFileBufferSize(FOSFile->GetFileName());
}

int32_t TORVOSFileBufferManager::GetBufferFlushAge() {
  return FOSFile->GetFileManager()->GetFileBufferFlushAge(FOSFile->GetFileName());
}

bool TORVOSFileBufferManager::GetBufferFlushDisk() {
  return FOSFile->GetFileManager()->GetFileBufferFlushDisk(FOSFile->GetFileName());
}

// ------------------------------------------------------ TORVBufferedOSFile

TORVBufferedOSFile::TORVBufferedOSFile(TORVFileManager* Owner, const TORVString& AFileName,
                                       const TORVFileOptions& AOptions)
    : TORVOSFile(Owner, AFileName, AOptions), FBufferManager(std::make_unique<TORVOSFileBufferManager>(this)) {}

TORVBufferedOSFile::~TORVBufferedOSFile() = default;

int64_t TORVBufferedOSFile::InternalGetFileSize() { return TORVOSFile::GetFileSize(); }

int32_t TORVBufferedOSFile::InternalRead(int64_t Offset, int32_t Count, uint8_t* Buffer) {
  return TORVOSFile::Read(Offset, Count, Buffer);
}

int32_t TORVBufferedOSFile::InternalWrite(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  return TORVOSFile::Write(Offset, Count, Buffer);
}

int64_t TORVBufferedOSFile::CurrentFlushTime() { return CurrentTimeStamp(false); }

std::unique_ptr<TORVFileStream> TORVBufferedOSFile::CreateNew() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  CreateHandle();
  // A file created anew starts with an empty cache, also when its handle
  // stayed open.
  FBufferManager->Reset();
  std::unique_ptr<TORVFileStream> Stream = TORVFile::CreateNew();
  FBufferManager->Initialize();
  return Stream;
}

std::unique_ptr<TORVFileStream> TORVBufferedOSFile::Open() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  std::unique_ptr<TORVFileStream> Stream = TORVOSFile::Open();
  FBufferManager->Initialize();
  return Stream;
}

void TORVBufferedOSFile::Close(bool ForceClose) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  TORVFile::Close(ForceClose);
  if (FUseCount != 0) return;
  std::exception_ptr Failure;
  if (FHandle != InvalidFileHandle && FBufferManager->GetInitialized()) {
    try {
      FBufferManager->Flush();
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  try {
    CloseHandleByRule(ForceClose);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (FHandle == InvalidFileHandle) FBufferManager->Reset();
  if (Failure) std::rethrow_exception(Failure);
}

int32_t TORVBufferedOSFile::Read(int64_t Offset, int32_t Count, uint8_t* Buffer) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (!FBufferManager->GetInitialized()) return -1;
  return FBufferManager->Read(Offset, Count, Buffer);
}

int32_t TORVBufferedOSFile::Write(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  NoteChange();
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (!FBufferManager->GetInitialized() || FFileOptions.Contains(foReadOnly)) return -1;
  return FBufferManager->Write(Offset, Count, Buffer);
}

int64_t TORVBufferedOSFile::GetFileSize() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (!FBufferManager->GetInitialized()) return TORVOSFile::GetFileSize();
  return FBufferManager->GetLogicalFileSize();
}

void TORVBufferedOSFile::SetFileSize(int64_t Value) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (!FBufferManager->GetInitialized()) {
    TORVOSFile::SetFileSize(Value);
    return;
  }
  FBufferManager->Flush();
  TORVOSFile::SetFileSize(Value);
  FBufferManager->UpdateFileSize();
}

int32_t TORVBufferedOSFile::GetFileFlushAge() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FBufferManager->GetFlushAge();
}

bool TORVBufferedOSFile::GetFileFlushDisk() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FBufferManager->GetFlushDisk();
}

void TORVBufferedOSFile::GetIOStatistics(TORVIOStatistics& Statistics) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  FBufferManager->GetStatistics(Statistics);
  if (!FBufferManager->GetInitialized()) Statistics.FileName = FFileName;
}

void TORVBufferedOSFile::Flush(bool CheckAge) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (!FBufferManager->GetInitialized() || FHandle == InvalidFileHandle) return;
  int64_t Now = CurrentFlushTime();
  if (CheckAge) {
    // Whole seconds since the last flush, halves to even.
    int64_t Elapsed = Now - FFlushed;
    int64_t Seconds = Elapsed / 1000;
    int64_t Rest = Elapsed % 1000;
    if (Rest < 0) {
      Rest += 1000;
      --Seconds;
    }
    if (Rest > 500 || (Rest == 500 && (Seconds & 1) != 0)) ++Seconds;
    if (Seconds < FBufferManager->GetFlushAge()) return;
  }
  if (FBufferManager->Flush() && FBufferManager->GetFlushDisk()) TORVOSFile::Flush(CheckAge);
  FFlushed = Now;
}

void TORVBufferedOSFile::WriteBack() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FBufferManager->GetInitialized() && FHandle != InvalidFileHandle) FBufferManager->Flush();
}

void TORVBufferedOSFile::Sync() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  if (FBufferManager->GetInitialized() && FHandle != InvalidFileHandle) FBufferManager->Flush();
  TORVOSFile::Flush(false);
}

void TORVBufferedOSFile::ReopenHandle() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  bool WasInitialized = FBufferManager->GetInitialized();
  FBufferManager->Reset();
  TORVOSFile::ReopenHandle();
  if (WasInitialized) FBufferManager->Initialize();
}

// ----------------------------------------------- TORVBufferedOSFileManager

TORVBufferedOSFileManager::TORVBufferedOSFileManager() : FFlushTimer(std::make_unique<TORVThreadTimer>()) {}

TORVBufferedOSFileManager::~TORVBufferedOSFileManager() {
  try {
    Reset();
  } catch (...) {
    // Owners that must know of a failed final write call Reset themselves.
  }
  FFlushTimer.reset();
}

int32_t TORVBufferedOSFileManager::GetFileBufferFlushInterval() { return 60; }

std::unique_ptr<TORVFile> TORVBufferedOSFileManager::CreateFileObject(const TORVString& FileName,
                                                                       const TORVFileOptions& AOptions) {
  return std::make_unique<TORVBufferedOSFile>(this, FileName, AOptions);
}

int32_t TORVBufferedOSFileManager::GetFileBufferBlockSize(const TORVString& FileName) {
  return TORVOSFileManager::GetFileBufferBlockSize(FileName);
}

int64_t TORVBufferedOSFileManager::GetMaximumFileBufferSize(const TORVString& FileName) {
  return TORVOSFileManager::GetMaximumFileBufferSize(FileName);
}

void TORVBufferedOSFileManager::Initialize() {
  TORVOSFileManager::Initialize();
  FFlushInterval = GetFileBufferFlushInterval();
  FFlushTimer->SetOnTimer([this](TORVBaseObject*) { FlushTimerTimer(); });
  FFlushTimer->SetInterval(static_cast<uint32_t>(FFlushInterval) * 1000u);
  FFlushTimer->SetEnabled(true);
}

void TORVBufferedOSFileManager::Reset() {
  FFlushTimer->SetEnabled(false);
  std::exception_ptr Failure;
  try {
    FlushFiles(false);
  } catch (...) {
    Failure = std::current_exception();
  }
  TORVOSFileManager::Reset();
  if (Failure) std::rethrow_exception(Failure);
}

void TORVBufferedOSFileManager::ReportFlushError(const TORVString& Text) {
  if (FOnFlushError) {
    FOnFlushError(Text);
  } else {
    PlatformLogFallback(Text);
  }
}

void TORVBufferedOSFileManager::FlushTimerTimer() {
  // One failing file must neither stop the others nor the timer.
  TORVReadLocked Guard(FFilesLock);
  for (auto& File : FFiles) {
    try {
      File->Flush(true);
    } catch (const std::exception& E) {
      try {
        ReportFlushError(Utf8ToString(E.what()));
      } catch (...) {
      }
    }
  }
}

}  // namespace orv
