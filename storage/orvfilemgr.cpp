/*
 * Keeps a registry of file objects sorted by name and hands out streams that read and write
 * through them. Creating or opening a name looks it up in FFiles, makes the TORVFile when the name
 * is new, and counts one user for the stream returned. A stream passes its I/O to the file, or to
 * a capture while one is attached, and its Close returns to the manager's CloseFile, which keeps
 * the file registered, queues it as idle or drops it. Locks nest in one order: FFilesLock, then a
 * file's FFileSection, then its FLockSection. Initialize must run before lookups, which depend on
 * the answers it stores.
 */
#include "storage/orvfilemgr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "base/orverror.h"
#include "core/orvcollation.h"
#include "core/orvfilepath.h"
#include "core/orvnodecache.h"
#include "platform/orvplatformos.h"
#include "storage/orvjournal.h"

namespace orv {

namespace {

// Growth steps for a file's lock table and for the registry: capacity is reserved ahead, so single
// inserts seldom have to move the whole array.
constexpr int32_t LocksExpandCount = 1024;
constexpr int32_t FilesExpandCount = 128;

// Grows a vector's capacity to the next multiple of Step before it holds Needed.
template <typename T>
void GrowCapacity(std::vector<T>& Items, size_t Needed, int32_t Step) {
  if (Needed <= Items.capacity()) return;
  Items.reserve(static_cast<size_t>(BlockOffset(static_cast<int32_t>(Needed), Step)));
}

// Denominator must not be 0; both callers return before this for an empty count. For 2 / 3 the
// quotient in hundredths is 66.67, rounded to 67, and times 100 gives the scaled value 6,700,
// which is 0.67.
TORVCurrency RoundedQuotient(int64_t Numerator, int64_t Denominator) {
  // Two decimals, halves away from zero, as a Currency (scaled by 10,000).
  long double Hundredths = std::roundl(static_cast<long double>(Numerator) * 100.0L /
                                       static_cast<long double>(Denominator));
  return TORVCurrency::FromScaled(static_cast<int64_t>(Hundredths) * 100);
}

void AddStatistics(TORVIOStatistics& Sum, const TORVIOStatistics& Item) {
  Sum.MaxBuffers += Item.MaxBuffers;
  Sum.Hits += Item.Hits;
  Sum.Misses += Item.Misses;
  Sum.Reads += Item.Reads;
  Sum.BytesRead += Item.BytesRead;
  Sum.Writes += Item.Writes;
  Sum.BytesWritten += Item.BytesWritten;
  Sum.AllocatedBuffers += Item.AllocatedBuffers;
  Sum.DirtyBuffers += Item.DirtyBuffers;
  Sum.Flushes += Item.Flushes;
  // The ratio and averages are worked out again from the sums, since adding or averaging the
  // items' own ratios would weigh a quiet file like a busy one. One file with 1 hit and another
  // with 99 misses give 1 / 100 = 0.01, not 0.50.
  Sum.HitRatio = CalculateHitRatio(Sum.Hits, Sum.Misses);
  Sum.AvgRead = CalculateAverage(Sum.Reads, Sum.BytesRead);
  Sum.AvgWrite = CalculateAverage(Sum.Writes, Sum.BytesWritten);
}

// Source of file serials, shared by all managers in the process. An object's address may be used
// again after it is freed, but its serial is not, so the serial tells two files at one address
// apart.
std::atomic<uint64_t> NextFileSerial{1};

// Negative values are ruled out first, because the casts to size_t would turn them into huge
// numbers; the sum is then made in size_t rather than in 32 bits. A count of 0 at the very end is
// valid: offset 8, count 0 fits a buffer of 8 bytes, while count 1 does not.
bool BufferRangeValid(const TORVBytes& Buffer, int32_t BufferOffset, int32_t Count) {
  return BufferOffset >= 0 && Count >= 0 &&
         static_cast<size_t>(BufferOffset) + static_cast<size_t>(Count) <= Buffer.size();
}

}  // namespace

// Bit n stands for the option whose enum value is n, so an option of value 2 adds 4 to the byte.
// Renumbering the enum changes what a byte means, and the loop relies on foReadOnly and foLockable
// being the first and last values.
uint8_t FileOptionsToByte(const TORVFileOptions& Options) {
  uint8_t Result = 0;
  for (uint8_t Bit = foReadOnly; Bit <= foLockable; ++Bit)
    if (Options.Contains(static_cast<TORVFileOption>(Bit))) Result |= static_cast<uint8_t>(1u << Bit);
  return Result;
}

// Reverses FileOptionsToByte; bits above foLockable are dropped without an error.
TORVFileOptions ByteToFileOptions(uint8_t Value) {
  TORVFileOptions Result;
  for (uint8_t Bit = foReadOnly; Bit <= foLockable; ++Bit)
    if (Value & (1u << Bit)) Result.Include(static_cast<TORVFileOption>(Bit));
  return Result;
}

// ---------------------------------------------------------------- TORVFile

TORVFile::TORVFile(TORVFileManager* Owner, const TORVString& AFileName, const TORVFileOptions& AOptions)
    : FFileManager(Owner),
      FSerial(NextFileSerial.fetch_add(1)),
      FFileOptions(AOptions), FFileName(AFileName), FRowLocks(false, false, 0) {}

TORVFile::~TORVFile() = default;

// Device and Inode keep the caller's values when the file has no identity to give, so they may be
// used only after a true result.
bool TORVFile::GetFileKey(uint64_t& Device, uint64_t& Inode) {
  TORVFileIdentity Identity;
  if (!GetIdentity(Identity)) return false;
  Device = Identity.Device;
  Inode = Identity.Inode;
  return true;
}

// Wipes whatever the caller passed in, then fills in the name alone; the counters stay at their
// defaults for a file that keeps none.
void TORVFile::GetIOStatistics(TORVIOStatistics& Statistics) {
  Statistics = TORVIOStatistics();
  Statistics.FileName = GetFileName();
}

int64_t TORVFile::GetFileFlushed() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FFlushed;
}

void TORVFile::SetFileFlushed(int64_t Value) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  FFlushed = Value;
}

int32_t TORVFile::GetFileFlushAge() { return 120; }

bool TORVFile::GetFileFlushDisk() { return false; }

// The use count goes up before the stream exists and is taken back if making the stream fails.
// Without that the file would count as used for good, and creating, renaming or deleting it would
// be refused. The section is held throughout, which lets the stream's constructor read the file's
// options directly.
std::unique_ptr<TORVFileStream> TORVFile::AddUser() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  ++FUseCount;
  try {
    return FFileManager->CreateFileStream(this);
  } catch (...) {
    --FUseCount;
    throw;
  }
}

std::unique_ptr<TORVFileStream> TORVFile::CreateNew() {
  NoteChange();
  return AddUser();
}

std::unique_ptr<TORVFileStream> TORVFile::Open() { return AddUser(); }

// ForceClose drops all users at once, otherwise one leaves. The count never stays below 0, and the
// locks are freed only when the last user is gone, since the tables are shared by all streams of
// the file.
void TORVFile::Close(bool ForceClose) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  FUseCount = ForceClose ? 0 : FUseCount - 1;
  if (FUseCount <= 0) {
    FUseCount = 0;
    FreeLocks();
  }
}

void TORVFile::FreeLocks() {
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  if (FFileManager->GetExclusiveFileAccess()) {
    // The row locks and read/write locks belong to exclusive access, where this process alone
    // keeps them. Setting the count back to 0 also lets the next user declare a new one, as
    // ExclusiveSetReadWriteLockCount accepts a count only while it is 0.
    FReadWriteLocks.clear();
    FReadWriteLockCount = 0;
    FRowLocks.ClearBits();
  }
  FLocks.clear();
  // Comes after the table is emptied, because a waiter is woken only if its range is found free.
  // The range 0 to INT64_MAX reaches every waiter.
  WakeLockWaiters(0, INT64_MAX);
}

// Changes the object's name but not its place in the registry, which is sorted by name. The
// manager has to take the file out and insert it again, as RenameFile and ReplaceFile do.
void TORVFile::Rename(const TORVString& NewFileName) {
  NoteChange();
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  FFileName = NewFileName;
}

void TORVFile::Delete() {}

void TORVFile::Flush(bool /*CheckAge*/) {}

// ReplaceFile calls this when the target name is already registered. The throw comes before the
// source leaves the registry, so a refused replacement keeps both files.
void TORVFile::TakeContents(TORVFile& /*Source*/) {
  throw std::logic_error("this kind of file cannot take another file's contents");
}

bool TORVFile::ReopenIfReplaced() { return false; }

void TORVFile::Sync() { Flush(false); }

void TORVFile::WriteBack() {}

int32_t TORVFile::WriteThrough(int64_t /*Offset*/, int32_t /*Count*/, const uint8_t* /*Buffer*/) {
  throw std::logic_error("file: a write through on a file that syncs only whole");
}

// A range outside Buffer gives -1 before the file is asked for anything; the stream's Advance
// leaves its position alone on such a result.
int32_t TORVFile::Read(int64_t Offset, int32_t Count, TORVBytes& Buffer, int32_t BufferOffset) {
  if (!BufferRangeValid(Buffer, BufferOffset, Count)) return -1;
  return Read(Offset, Count, Buffer.data() + BufferOffset);
}

int32_t TORVFile::Write(int64_t Offset, int32_t Count, const TORVBytes& Buffer, int32_t BufferOffset) {
  if (!BufferRangeValid(Buffer, BufferOffset, Count)) return -1;
  return Write(Offset, Count, Buffer.data() + BufferOffset);
}

// False does not say that the bytes differ, only that this kind of file cannot confirm them; a
// caller then has to read and compare for itself.
bool TORVFile::HoldsBytes(int64_t /*Offset*/, int32_t /*Count*/, const uint8_t* /*Expected*/) { return false; }

// Finds the first lock that begins at or after Offset, or the end. A lock that begins earlier but
// still covers Offset is the one before the result, so callers must look at std::prev too. The
// caller holds FLockSection, and FLocks must stay sorted by begin offset.
std::vector<TORVFileLock>::iterator TORVFile::FindLock(int64_t Offset) {
  return std::lower_bound(FLocks.begin(), FLocks.end(), Offset,
                          [](const TORVFileLock& Lock, int64_t Value) { return CompareLocks(Lock, Value) < 0; });
}

bool TORVFile::Lock(int64_t Offset, int64_t LockLength) {
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  return LockInTable(Offset, LockLength);
}

// Takes the range only if it touches no lock held, which keeps FLocks sorted and free of overlaps;
// checking the two neighbours is therefore enough. No owner is recorded, so a range already held
// is refused even to its holder. The caller holds FLockSection.
bool TORVFile::LockInTable(int64_t Offset, int64_t LockLength) {
  // A range of no bytes, or one that runs past the largest offset, locks nothing.
  if (Offset < 0 || LockLength < 1 || LockLength - 1 > INT64_MAX - Offset) return false;
  // Both ends are inclusive. With 100 to 199 held, a request at 50 for 50 bytes ends at 99 and is
  // taken, one for 51 bytes ends at 100 and is refused, and one at 150 is refused because the lock
  // before it ends at 199.
  int64_t End = Offset + LockLength - 1;
  auto Pos = FindLock(Offset);
  if (Pos != FLocks.end() && Pos->FBeginOffset == Offset) return false;
  if (Pos != FLocks.begin() && std::prev(Pos)->FEndOffset >= Offset) return false;
  if (Pos != FLocks.end() && End >= Pos->FBeginOffset) return false;
  // Kept as an index because growing the vector may move its storage and make Pos invalid.
  size_t Index = static_cast<size_t>(Pos - FLocks.begin());
  GrowCapacity(FLocks, FLocks.size() + 1, LocksExpandCount);
  FLocks.insert(FLocks.begin() + static_cast<std::ptrdiff_t>(Index), TORVFileLock{Offset, End, LockLength});
  return true;
}

// Wakes waiters touching First to Last, but only those whose whole range is now free. A waiter for
// 0 to 99 blocked by locks on 0 to 9 and 50 to 59 sleeps on when the first goes, since the next
// lock still begins at 50. Waking grants nothing: the waiter tries LockInTable again itself. The
// caller holds FLockSection.
void TORVFile::WakeLockWaiters(int64_t First, int64_t Last) {
  if (FLockWaiters.Empty()) return;
  FLockWaiters.WakeFor(First, Last, [&](const TORVRangeWaiters::TWaiter& Waiter) {
    auto Pos = FindLock(Waiter.First);
    if (Pos != FLocks.begin() && std::prev(Pos)->FEndOffset >= Waiter.First) return false;
    return Pos == FLocks.end() || Pos->FBeginOffset > Waiter.Last;
  });
}

// Tries once before anything else, so a free range is taken even when Until has already passed.
// Guard is handed to Sleep because an unlock needs the same section to remove the lock being
// waited for.
TORVFileLockWait TORVFile::LockWaiting(int64_t Offset, int64_t LockLength,
                                       std::chrono::steady_clock::time_point Until) {
  std::unique_lock<TORVCriticalSection> Guard(FLockSection);
  if (LockInTable(Offset, LockLength)) return fwTaken;
  // LockInTable refuses an invalid range just as it refuses a held one. Without this test such a
  // request would sleep until the deadline for a lock it can never get.
  if (Offset < 0 || LockLength < 1 || LockLength - 1 > INT64_MAX - Offset) return fwBusy;
  TORVRangeWaiters::TWaiter Waiter;
  Waiter.First = Offset;
  Waiter.Last = Offset + LockLength - 1;
  FLockWaiters.Add(Waiter);
  bool Taken = false;
  // The table is tried after every sleep, including one ended by the deadline, so a range freed at
  // the last moment is still taken. Another caller may get in first after a wake, and then the
  // wait goes on.
  while (!Taken && std::chrono::steady_clock::now() < Until) {
    FLockWaiters.Sleep(Guard, Waiter, Until);
    Taken = LockInTable(Offset, LockLength);
  }
  // Waiter lives on this call's stack, so it has to leave the list before the return.
  FLockWaiters.Remove(Waiter);
  return Taken ? fwTaken : fwBusy;
}

// The lock is found by its begin offset alone and removed whole; the length given is ignored. An
// offset inside a held range but not at its start gives false and changes nothing.
bool TORVFile::Unlock(int64_t Offset, int64_t /*LockLength*/) {
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  auto Pos = FindLock(Offset);
  if (Pos == FLocks.end() || Pos->FBeginOffset != Offset) return false;
  // Read before the erase, which invalidates Pos; the wake below needs the full range that came
  // free.
  const int64_t End = Pos->FEndOffset;
  FLocks.erase(Pos);
  WakeLockWaiters(Offset, End);
  return true;
}

bool TORVFile::UnlockBytes(const std::vector<int64_t>& Offsets) {
  bool Result = true;
  // Goes on after an offset that was not locked, so one false result does not keep the remaining
  // locks held. The length of 1 is only a filler, as Unlock does not use it.
  for (const int64_t Offset : Offsets)
    if (!Unlock(Offset, 1)) Result = false;
  return Result;
}

int32_t TORVFile::ExclusiveIncSessionCount() {
  std::lock_guard<TORVCriticalSection> Guard(FSessionSection);
  return ++FSessionCount;
}

void TORVFile::ExclusiveDecSessionCount() {
  std::lock_guard<TORVCriticalSection> Guard(FSessionSection);
  if (FSessionCount > 0) --FSessionCount;
}

// The first positive count stands for all users of the file; later ones are ignored until the last
// close sets it back to 0.
void TORVFile::ExclusiveSetReadWriteLockCount(int32_t Count) {
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  if (FReadWriteLockCount == 0 && Count > 0) FReadWriteLockCount = Count;
}

TORVReadWriteLock* TORVFile::ExclusiveLockAt(int32_t LockIndex) {
  // The waits happen outside the lock section; the lock objects themselves
  // live until the last user closes the file.
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  if (LockIndex < 0 || LockIndex >= FReadWriteLockCount) return nullptr;
  auto& Slot = FReadWriteLocks[LockIndex];
  // Made at first use, so a large count costs no lock objects for indexes nobody asks for.
  if (!Slot) Slot = std::make_unique<TORVReadWriteLock>();
  return Slot.get();
}

// False covers both an index outside the declared count and a wait that ran out, here and in
// ExclusiveWriteLock.
bool TORVFile::ExclusiveReadLock(int32_t LockIndex, uint32_t WaitTimeout) {
  TORVReadWriteLock* Lock = ExclusiveLockAt(LockIndex);
  return Lock != nullptr && Lock->EnterRead(WaitTimeout);
}

bool TORVFile::ExclusiveReadUnlock(int32_t LockIndex) {
  TORVReadWriteLock* Lock = ExclusiveLockAt(LockIndex);
  return Lock != nullptr && Lock->LeaveRead();
}

bool TORVFile::ExclusiveWriteLock(int32_t LockIndex, uint32_t WaitTimeout) {
  TORVReadWriteLock* Lock = ExclusiveLockAt(LockIndex);
  return Lock != nullptr && Lock->EnterWrite(WaitTimeout);
}

bool TORVFile::ExclusiveWriteUnlock(int32_t LockIndex) {
  TORVReadWriteLock* Lock = ExclusiveLockAt(LockIndex);
  return Lock != nullptr && Lock->LeaveWrite();
}

// Row numbers start at 1, and the call never waits. One bit per row records that it is locked but
// not by whom, so callers must unlock only the rows they locked.
bool TORVFile::ExclusiveLockRow(int32_t RowNumber) {
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  if (RowNumber <= 0 || FRowLocks.BitSet(RowNumber)) return false;
  FRowLocks.SetBit(RowNumber);
  return true;
}

bool TORVFile::ExclusiveUnlockRow(int32_t RowNumber) {
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  if (RowNumber <= 0 || !FRowLocks.BitSet(RowNumber)) return false;
  FRowLocks.ClearBit(RowNumber, false);
  return true;
}

// Returns a copy made under the section, because Rename can change the name while another thread
// is asking.
TORVString TORVFile::GetFileName() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FFileName;
}

TORVFileOptions TORVFile::GetFileOptions() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FFileOptions;
}

void TORVFile::SetFileOptions(const TORVFileOptions& Value) {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  FFileOptions = Value;
}

int32_t TORVFile::GetUseCount() {
  std::lock_guard<TORVCriticalSection> Guard(FFileSection);
  return FUseCount;
}

int32_t TORVFile::GetNumLocks() {
  std::lock_guard<TORVCriticalSection> Guard(FLockSection);
  return static_cast<int32_t>(FLocks.size());
}

void TORVFile::CreateError(const TORVString& FileName, const TORVString& OSError) {
  FFileManager->CreateError(FileName, OSError);
}

void TORVFile::OpenError(const TORVString& FileName, const TORVString& OSError) {
  FFileManager->OpenError(FileName, OSError);
}

void TORVFile::AccessError(const TORVString& FileName) { FFileManager->AccessError(FileName); }

void TORVFile::RenameError(const TORVString& FileName, const TORVString& NewFileName,
                           const TORVString& OSError) {
  FFileManager->RenameError(FileName, NewFileName, OSError);
}

void TORVFile::DeleteError(const TORVString& FileName, const TORVString& OSError) {
  FFileManager->DeleteError(FileName, OSError);
}

// ---------------------------------------------------------- TORVFileStream

using TStreamCache = TORVThreadNodeCache<TORVFileStream, 64>;

void* TORVFileStream::operator new(std::size_t Size) { return TStreamCache::New(Size); }

void TORVFileStream::operator delete(void* Block, std::size_t Size) noexcept { TStreamCache::Delete(Block, Size); }

// The serial and reset count are noted so that closing can tell whether the file still stands. An
// open holds FFilesLock around this, so no Reset can slip in between. FFileManager must stay
// declared ahead of FResetCount, whose initializer uses it.
TORVFileStream::TORVFileStream(TORVFile* FileToUse)
    : FFileObject(FileToUse),
      FFileManager(FileToUse->GetFileManager()),
      FFileSerial(FileToUse->GetSerial()), FResetCount(FFileManager->GetResetCount()),
      // Made by AddUser, which holds the file's section.
      FOptions(FileToUse->FFileOptions) {}

TORVFileStream::~TORVFileStream() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; callers that must know call Close first.
  }
}

// The journal is told first, while the capture is still attached. FClosed is set before CloseFile
// runs, so a close that throws is not tried again by the destructor and the user is not counted
// off twice.
void TORVFileStream::Close() {
  if (FJournal != nullptr) FJournal->StreamClosing(*this);
  FCapture = nullptr;
  FJournal = nullptr;
  if (FClosed) return;
  FClosed = true;
  FLeftIdle = FFileManager->CloseFile(FFileObject, FFileSerial, FResetCount);
}

int64_t TORVFileStream::GetPosition() const { return FPosition; }

void TORVFileStream::SetPosition(int64_t Value) { Seek(Value, orBeginning); }

// While a capture is attached its size is the one that counts, so seeks from the end follow writes
// the file has not received.
int64_t TORVFileStream::GetSize() const {
  return FCapture != nullptr ? FCapture->GetSize() : FFileObject->GetFileSize();
}

void TORVFileStream::SetSize(int64_t NewSize) {
  if (FCapture != nullptr)
    FCapture->SetSize(NewSize);
  else
    FFileObject->SetFileSize(NewSize);
  // Cutting the stream short pulls the position back to the new end; growing it leaves the
  // position where it was.
  if (FPosition > NewSize) FPosition = NewSize;
}

// The result is not checked against the size: the position may lie past the end, or below 0. From
// the end the offset is added, so -10 in a stream of 100 bytes gives 90.
int64_t TORVFileStream::Seek(int64_t Offset, TORVStreamOrigin Origin) {
  switch (Origin) {
    case orBeginning:
      FPosition = Offset;
      break;
    case orCurrent:
      FPosition += Offset;
      break;
    case orEnd:
      FPosition = GetSize() + Offset;
      break;
  }
  return FPosition;
}

// Moves by what was really transferred, so a short read advances only that far. 0 and -1 leave the
// position alone, and the value is passed on for the caller to judge.
int32_t TORVFileStream::Advance(int32_t Moved) {
  if (Moved > 0) FPosition += Moved;
  return Moved;
}

bool TORVFileStream::HoldsBytes(int64_t Offset, int32_t Count, const uint8_t* Expected) {
  // A capture that holds no write yet reads as the file does: a
  // transaction's start attaches every file of its tables before each
  // checks its header.
  return (FCapture == nullptr || !FCapture->GetChanged()) && FFileObject->HoldsBytes(Offset, Count, Expected);
}

// The capture takes a bare pointer, so the range has to be checked here; on the other path the
// file's own Read makes the same check.
int32_t TORVFileStream::Read(TORVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (FCapture != nullptr) {
    if (!BufferRangeValid(Buffer, Offset, Count)) return -1;
    return Advance(FCapture->Read(FPosition, Count, Buffer.data() + Offset));
  }
  return Advance(FFileObject->Read(FPosition, Count, Buffer, Offset));
}

int32_t TORVFileStream::Read(uint8_t* Buffer, int32_t Count) {
  if (FCapture != nullptr) return Advance(FCapture->Read(FPosition, Count, Buffer));
  return Advance(FFileObject->Read(FPosition, Count, Buffer));
}

int32_t TORVFileStream::Write(const TORVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (FCapture != nullptr) {
    if (!BufferRangeValid(Buffer, Offset, Count)) return -1;
    return Advance(FCapture->Write(FPosition, Count, Buffer.data() + Offset));
  }
  return Advance(FFileObject->Write(FPosition, Count, Buffer, Offset));
}

int32_t TORVFileStream::Write(const uint8_t* Buffer, int32_t Count) {
  if (FCapture != nullptr) return Advance(FCapture->Write(FPosition, Count, Buffer));
  return Advance(FFileObject->Write(FPosition, Count, Buffer));
}

// A held commit syncs its files once, at its end.
void TORVFileStream::Flush() {
  if (FCapture == nullptr) FFileObject->Flush(false);
}

void TORVFileStream::Sync() {
  if (FCapture == nullptr) FFileObject->Sync();
}

// Goes to the file even while a capture is attached: writes can be held back, but a lock has to be
// seen by the file's other users at once.
bool TORVFileStream::LockRegion(int64_t Offset, int64_t LockLength) {
  return FFileObject->Lock(Offset, LockLength);
}

bool TORVFileStream::UnlockRegion(int64_t Offset, int64_t LockLength) {
  return FFileObject->Unlock(Offset, LockLength);
}

// --------------------------------------------------------- TORVFileManager

TORVFileManager::TORVFileManager() { FFiles.reserve(512); }

TORVFileManager::~TORVFileManager() {
  // Subclasses reset first; what is left is freed without flushing.
  FFiles.clear();
}

// With this and GetVirtualOnly both true, CloseFile leaves an unused file registered unless it is
// temporary, so the name can be opened again after its last stream has closed.
bool TORVFileManager::GetExclusiveFileAccess() { return true; }
bool TORVFileManager::GetVirtualOnly() { return true; }
TORVString TORVFileManager::GetBootID() { return PlatformBootID(); }
bool TORVFileManager::GetCaseInsensitive() { return true; }
int64_t TORVFileManager::GetMaximumLockedFileSize() { return 2000000000; }
int64_t TORVFileManager::GetMaximumFileSize() { return 2000000000; }
int32_t TORVFileManager::GetFileBufferBlockSize(const TORVString& /*FileName*/) { return 4096; }
int64_t TORVFileManager::GetMaximumFileBufferSize(const TORVString& /*FileName*/) { return 8388608; }
int32_t TORVFileManager::GetFileBufferFlushAge(const TORVString& /*FileName*/) { return 120; }
bool TORVFileManager::GetFileBufferFlushDisk(const TORVString& /*FileName*/) { return false; }

std::unique_ptr<TORVFileStream> TORVFileManager::CreateFileStream(TORVFile* FileToUse) {
  return std::make_unique<TORVFileStream>(FileToUse);
}

// The callers of the error methods count on them not returning: after AccessError, CreateFile
// would go straight on to reuse a file that is still in use. An override must raise as well.
void TORVFileManager::FileError(const TORVString& Msg) {
  RaiseError(ORV_FILE_MANAGER_ERROR, {Msg});
}

void TORVFileManager::CreateError(const TORVString& FileName, const TORVString& OSError) {
  FileError(FormatString(u"Cannot create file %s (OS Error: %s)", {FileName, OSError}));
}

void TORVFileManager::OpenError(const TORVString& FileName, const TORVString& OSError) {
  FileError(FormatString(u"Cannot open file %s (OS Error: %s)", {FileName, OSError}));
}

void TORVFileManager::AccessError(const TORVString& FileName) {
  FileError(FormatString(u"Access denied to the file %s", {FileName}));
}

void TORVFileManager::NotFoundError(const TORVString& FileName) {
  FileError(FormatString(u"File %s not found", {FileName}));
}

void TORVFileManager::RenameError(const TORVString& FileName, const TORVString& NewFileName,
                                  const TORVString& OSError) {
  FileError(FormatString(u"Cannot rename the file %s to %s (OS Error: %s)", {FileName, NewFileName, OSError}));
}

void TORVFileManager::DeleteError(const TORVString& FileName, const TORVString& OSError) {
  FileError(FormatString(u"Cannot delete the file %s (OS Error: %s)", {FileName, OSError}));
}

// Stores the answers of the virtual getters. A constructor of this class would get only its own
// versions of them, so this has to be called once the object is complete. FCaseInsensitive must
// not change while files are registered, since their order depends on it.
void TORVFileManager::Initialize() {
  FExclusiveFileAccess = GetExclusiveFileAccess();
  FVirtualOnly = GetVirtualOnly();
  FCaseInsensitive = GetCaseInsensitive();
  FMaximumLockedFileSize = GetMaximumLockedFileSize();
  FMaximumFileSize = GetMaximumFileSize();
}

// Frees every file, including those that streams still point to. Raising the reset count is what
// makes the later Close of such a stream leave its pointer alone. Relaxed order is enough, as
// CloseFile compares the count under this same lock.
void TORVFileManager::Reset() {
  TORVWriteLocked Guard(FFilesLock);
  // File destructors never throw; the count is 0 afterwards in any case.
  FIdleFirst = nullptr;
  FIdleLast = nullptr;
  FIdleCount = 0;
  FResetCount.fetch_add(1, std::memory_order_relaxed);
  while (!FFiles.empty()) FFiles.pop_back();
}

// CheckInvariants tests the registry's order with this, while FindFile searches with
// CompareStringsOrdinalFrom; the two must agree on the order.
int32_t TORVFileManager::CompareWithFile(TORVFile* File, const TORVString& Name) const {
  return FCaseInsensitive ? CompareFileNames(File, Name) : CompareFileNamesSensitive(File, Name);
}

bool TORVFileManager::MaskMatches(const TORVString& Name, const TORVString& Mask) const {
  return MatchString(Name, Mask, u'\0', !FCaseInsensitive);
}

// Picks the hint slot for a name from its length and its last 8 units, or all of them when it is
// shorter. Names that share a slot, or that differ in letter case and land in two, cost only a
// missed hint, never a wrong result.
size_t TORVFileManager::FoundSlotOf(const TORVString& Value) {
  // Names in one folder differ at their ends: the table's name and the
  // file's extension. Each unit is spread over the whole word before the
  // next comes in: a sum by 31 left one configuration's three files, whose
  // extensions differ by a few letters, in one slot of 16.
  uint64_t Hash = Value.size();
  const size_t Tail = std::min<size_t>(Value.size(), 8);
  for (size_t Index = Value.size() - Tail; Index < Value.size(); ++Index)
    Hash = (Hash ^ Value[Index]) * 0x9E3779B97F4A7C15ULL;
  // Uses the upper half of the word: the low bits of a product depend only on the low bits of its
  // factors and would spread the names less well.
  return static_cast<size_t>(Hash >> 32) % FoundSlotCount;
}

// On true, IndexPos is the file's place; on false, it is where the name must be inserted to keep
// the order. The position holds only until the registry changes, so the caller keeps FFilesLock
// from the search to the use.
bool TORVFileManager::FindFile(const TORVString& Value, int32_t& IndexPos) {
  ORV_ASSERT(FFilesLock.IsEntered());
  // Readers share the lock and may store hints at the same time, hence the atomics. A hint is only
  // a guess that inserts and removals can make stale; it is checked against the size and the name
  // before it is used, so relaxed order suffices.
  std::atomic<int32_t>& Slot = FFoundAt[FoundSlotOf(Value)];
  const int32_t Hint = Slot.load(std::memory_order_relaxed);
  if (Hint >= 0 && static_cast<size_t>(Hint) < FFiles.size()) {
    // The same units are the same name under either comparison, and the
    // registry holds each name once.
    const TORVString& Registered = FFiles[static_cast<size_t>(Hint)]->GetRegisteredName();
    if (Registered.size() == Value.size() &&
        std::memcmp(Registered.data(), Value.data(), Value.size() * sizeof(char16_t)) == 0) {
      IndexPos = Hint;
      return true;
    }
  }
  int32_t Lo = 0;
  int32_t Hi = static_cast<int32_t>(FFiles.size()) - 1;
  // Registered names share their folder: each probe compares only from
  // where the names bounding the range may differ from the one sought. The
  // last and first names bound the range first, since a new name (a
  // temporary table's, numbered upwards) often sorts past all others.
  int32_t LoKnown = 0;
  int32_t HiKnown = 0;
  // Known goes in as the number of leading units that need no comparing and is kept for the bound
  // this probe sets. A match is remembered in the slot for the next search.
  auto Probe = [&](int32_t At, int32_t& Known) {
    const int32_t Compared = CompareStringsOrdinalFrom(FFiles[static_cast<size_t>(At)]->GetRegisteredName(), Value,
                                                       FCaseInsensitive, Known);
    if (Compared == 0) {
      IndexPos = At;
      Slot.store(At, std::memory_order_relaxed);
    }
    return Compared;
  };
  // An empty registry starts with Hi at -1, which skips both probes and the loop and leaves
  // IndexPos at 0.
  if (Hi >= 0) {
    const int32_t Last = Probe(Hi, HiKnown);
    if (Last == 0) return true;
    if (Last < 0) {
      IndexPos = Hi + 1;
      return false;
    }
    --Hi;
  }
  if (Lo <= Hi) {
    const int32_t First = Probe(Lo, LoKnown);
    if (First == 0) return true;
    if (First > 0) {
      IndexPos = Lo;
      return false;
    }
    ++Lo;
  }
  while (Lo <= Hi) {
    const int32_t Mid = Lo + (Hi - Lo) / 2;
    // In sorted order, a name between two others shares with the sought one at least the shorter
    // of their two common beginnings. If the lower bound agrees for 12 units and the upper for 9,
    // the first 9 can be skipped.
    int32_t Known = std::min(LoKnown, HiKnown);
    const int32_t Compared = Probe(Mid, Known);
    if (Compared == 0) return true;
    if (Compared < 0) {
      Lo = Mid + 1;
      LoKnown = Known;
    } else {
      Hi = Mid - 1;
      HiKnown = Known;
    }
  }
  // Names before Lo sort below Value and those from Lo on sort above it. Seeking d among a, c, e,
  // g: g and a bound the range, c moves Lo to 2, e moves Hi to 1, and 2 is the place before e.
  IndexPos = Lo;
  return false;
}

int32_t TORVFileManager::GetNumFiles() {
  TORVReadLocked Guard(FFilesLock);
  return static_cast<int32_t>(FFiles.size());
}

void TORVFileManager::CheckInvariants() {
  TORVReadLocked Guard(FFilesLock);
  std::set<uint64_t> Serials;
  for (size_t I = 0; I < FFiles.size(); ++I) {
    TORVFile* File = FFiles[I].get();
    ORV_ASSERT(File != nullptr);
    ORV_ASSERT(File->GetFileManager() == this);
    ORV_ASSERT(Serials.insert(File->GetSerial()).second);
    // Strictly less, so this proves both that the names are sorted and that none occurs twice;
    // FindFile needs both.
    if (I > 0) ORV_ASSERT(CompareWithFile(FFiles[I - 1].get(), File->GetFileName()) < 0);
  }
  // The idle queue links registered files only, each once, both ways.
  size_t Queued = 0;
  for (TORVFile* File = FIdleFirst; File != nullptr; File = File->FIdleNext) {
    ORV_ASSERT(File->FIdleQueued);
    ORV_ASSERT(File->FIdlePrev == nullptr ? File == FIdleFirst : File->FIdlePrev->FIdleNext == File);
    ORV_ASSERT(File->FIdleNext != nullptr || File == FIdleLast);
    int32_t IndexPos = 0;
    ORV_ASSERT(FindFile(File->GetRegisteredName(), IndexPos) && FFiles[static_cast<size_t>(IndexPos)].get() == File);
    ORV_ASSERT(++Queued <= FFiles.size());
  }
  ORV_ASSERT(Queued == FIdleCount);
  ORV_ASSERT(FIdleCount <= MaxIdleFiles);
  ORV_ASSERT(static_cast<size_t>(std::count_if(FFiles.begin(), FFiles.end(), [](const auto& File) {
               return File->FIdleQueued;
             })) == FIdleCount);
}

// IndexPos must come from FindFile under the same write lock, or the registry loses its order.
void TORVFileManager::InsertFile(int32_t IndexPos, std::unique_ptr<TORVFile> FileObject) {
  ORV_ASSERT(FFilesLock.IsEntered());
  GrowCapacity(FFiles, FFiles.size() + 1, FilesExpandCount);
  FFiles.insert(FFiles.begin() + IndexPos, std::move(FileObject));
}

// Hands ownership to the caller, and dropping the result frees the file. It leaves the idle queue
// first, which would otherwise keep a pointer to freed memory. Positions after IndexPos move down
// by one, so ones found earlier must be looked up again.
std::unique_ptr<TORVFile> TORVFileManager::RemoveFile(int32_t IndexPos) {
  ORV_ASSERT(FFilesLock.IsEntered());
  std::unique_ptr<TORVFile> Result = std::move(FFiles[static_cast<size_t>(IndexPos)]);
  Unqueue(Result.get());
  FFiles.erase(FFiles.begin() + IndexPos);
  return Result;
}

// A registered name with no users has its object reused with the new options, while one in use is
// refused. Unqueue comes before the reuse, so that a file with a user is not dropped as the oldest
// idle one.
std::unique_ptr<TORVFileStream> TORVFileManager::CreateFile(const TORVString& Value,
                                                            const TORVFileOptions& AOptions) {
  TORVWriteLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  if (FindFile(Value, IndexPos)) {
    TORVFile* File = FFiles[static_cast<size_t>(IndexPos)].get();
    if (File->GetUseCount() > 0) AccessError(Value);
    File->SetFileOptions(AOptions);
    Unqueue(File);
    return File->CreateNew();
  }
  std::unique_ptr<TORVFile> File = CreateFileObject(Value, AOptions);
  // The stream is made before the file is registered, so a failure here frees the object and
  // leaves the registry as it was. IndexPos still holds, as the write lock has not been released
  // since the search.
  std::unique_ptr<TORVFileStream> Stream = File->CreateNew();
  InsertFile(IndexPos, std::move(File));
  return Stream;
}

std::unique_ptr<TORVFileStream> TORVFileManager::OpenFile(const TORVString& Value,
                                                          const TORVFileOptions& AOptions) {
  TORVWriteLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  if (FindFile(Value, IndexPos)) {
    TORVFile* File = FFiles[static_cast<size_t>(IndexPos)].get();
    // One hold of the file's section over the checks and the open: the
    // calls inside enter it again, which costs less than a fresh entry each.
    std::unique_lock<TORVCriticalSection> FileGuard(File->FFileSection);
    // Exclusive use works both ways: a file opened exclusively admits nobody else, and an
    // exclusive request is refused while anybody uses the file.
    if (File->FUseCount > 0 && (File->FFileOptions.Contains(foExclusive) || AOptions.Contains(foExclusive)))
      AccessError(Value);
    return OpenFound(IndexPos, File, FileGuard, AOptions);
  }
  // A virtual-only manager has no files outside its registry, so an unknown name cannot exist.
  if (FVirtualOnly) NotFoundError(Value);
  std::unique_ptr<TORVFile> File = CreateFileObject(Value, AOptions);
  std::unique_ptr<TORVFileStream> Stream = File->Open();
  InsertFile(IndexPos, std::move(File));
  return Stream;
}

std::unique_ptr<TORVFileStream> TORVFileManager::OpenFound(int32_t IndexPos, TORVFile* File,
                                                           std::unique_lock<TORVCriticalSection>& FileGuard,
                                                           const TORVFileOptions& AOptions) {
  // Only the first user sets the options; later streams share those the file was opened with.
  if (File->FUseCount <= 0) File->FFileOptions = AOptions;
  // Noted before the open, which may end the idle state, so that the failure path knows whether
  // the file had a place in the queue to go back to.
  const bool WasIdle = File->GetIdleHeld();
  Unqueue(File);
  try {
    return File->Open();
  } catch (...) {
    // A file that was idle and still is goes back in the idle queue; one
    // that no longer is, is left as a failed open of an unregistered one
    // leaves the registry.
    const bool Requeue = WasIdle && File->FUseCount == 0;
    const bool StillIdle = Requeue && File->GetIdleHeld();
    // Released before the registry is touched: RemoveFile frees the file, and its section must not
    // be unlocked after it is gone.
    FileGuard.unlock();
    if (Requeue) {
      if (StillIdle)
        NoteIdle(File);
      else
        RemoveFile(IndexPos);
    }
    throw;
  }
}

// Gives nullptr rather than an error for a name that is unknown, in use, no longer idle or not
// confirmed for these options. Nothing has been changed in the registry then, and the caller can
// go on to an ordinary open.
std::unique_ptr<TORVFileStream> TORVFileManager::OpenIdleFile(const TORVString& Value,
                                                              const TORVFileOptions& AOptions) {
  TORVWriteLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  if (!FindFile(Value, IndexPos)) return nullptr;
  TORVFile* File = FFiles[static_cast<size_t>(IndexPos)].get();
  std::unique_lock<TORVCriticalSection> FileGuard(File->FFileSection);
  if (File->FUseCount > 0 || !File->GetIdleHeld() || !File->ConfirmIdle(AOptions)) return nullptr;
  return OpenFound(IndexPos, File, FileGuard, AOptions);
}

// The result says whether the file went into the idle queue. The reset count has to be compared
// before FileObject is followed at all, since after a Reset the pointer leads to freed memory.
bool TORVFileManager::CloseFile(TORVFile* FileObject, uint64_t FileSerial, uint64_t ResetCount) {
  TORVWriteLocked Guard(FFilesLock);
  // A file freed by Reset is not touched, even when a new file of the same
  // name took its place; before any reset the stream's file stands, since
  // every other way out of the registry needs a file no stream uses, so
  // only its leaving the registry needs to know where it is.
  if (ResetCount != GetResetCount()) return false;
  ORV_ASSERT(FileObject->GetSerial() == FileSerial);
  // The first exception is kept and thrown at the end, so that a failed close still leaves the
  // registry and the idle queue settled.
  std::exception_ptr Failure;
  bool Temporary = false;
  bool Unused = false;
  bool Idle = false;
  {
    // One hold of the file's section over the close and the looks after
    // it: the calls inside enter it again, which costs less than a fresh
    // entry each.
    std::lock_guard<TORVCriticalSection> FileGuard(FileObject->FFileSection);
    if (FileObject->FUseCount > 0) {
      try {
        FileObject->Close(false);
      } catch (...) {
        Failure = std::current_exception();
      }
    }
    Temporary = FileObject->FFileOptions.Contains(foTemporary);
    // A temporary file goes in every mode. Others go only when the manager is neither virtual nor
    // exclusive, since in those modes the registered object must outlast its streams. The file's
    // section is left before either branch below, as RemoveFile may free the file.
    Unused = FileObject->FUseCount == 0 && (Temporary || (!FVirtualOnly && !FExclusiveFileAccess));
    Idle = Unused && !Temporary && FileObject->GetIdleHeld();
  }
  if (Idle) {
    NoteIdle(FileObject);
  } else if (Unused) {
    int32_t IndexPos = 0;
    const bool Found = FindFile(FileObject->GetRegisteredName(), IndexPos) &&
                       FFiles[static_cast<size_t>(IndexPos)].get() == FileObject;
    ORV_ASSERT(Found);
    // The name is free in the registry before Delete runs, while Removed keeps the object alive
    // until it is done.
    std::unique_ptr<TORVFile> Removed = Found ? RemoveFile(IndexPos) : nullptr;
    if (Temporary && Removed) {
      try {
        Removed->Delete();
      } catch (...) {
        if (!Failure) Failure = std::current_exception();
      }
    }
  }
  if (Failure) std::rethrow_exception(Failure);
  return Idle;
}

// Puts the file at the tail of the queue, so the head is always the one idle longest. The caller
// must hold the write lock.
void TORVFileManager::NoteIdle(TORVFile* File) {
  ORV_ASSERT(FFilesLock.IsEntered());
  // A file already queued moves to the tail instead of being linked twice.
  Unqueue(File);
  File->FIdlePrev = FIdleLast;
  File->FIdleNext = nullptr;
  File->FIdleQueued = true;
  (FIdleLast != nullptr ? FIdleLast->FIdleNext : FIdleFirst) = File;
  FIdleLast = File;
  ++FIdleCount;
  while (FIdleCount > MaxIdleFiles) {
    TORVFile* Oldest = FIdleFirst;
    // Unlinked before the checks, so that every round lowers the count; the continue below would
    // otherwise loop on the same file.
    Unqueue(Oldest);
    // A file renamed, deleted or made again since went idle no more: it
    // stays registered as any closed file does.
    if (Oldest->GetUseCount() != 0 || !Oldest->GetIdle()) continue;
    int32_t IndexPos = 0;
    if (FindFile(Oldest->GetRegisteredName(), IndexPos) && FFiles[static_cast<size_t>(IndexPos)].get() == Oldest)
      RemoveFile(IndexPos);
  }
  FreeUnlinkedIdleFiles();
}

// Does nothing for a file that is not queued, so callers need not ask first. Where there is no
// neighbour on one side, FIdleFirst or FIdleLast itself is moved.
void TORVFileManager::Unqueue(TORVFile* File) {
  ORV_ASSERT(FFilesLock.IsEntered());
  if (!File->FIdleQueued) return;
  (File->FIdlePrev != nullptr ? File->FIdlePrev->FIdleNext : FIdleFirst) = File->FIdleNext;
  (File->FIdleNext != nullptr ? File->FIdleNext->FIdlePrev : FIdleLast) = File->FIdlePrev;
  File->FIdlePrev = nullptr;
  File->FIdleNext = nullptr;
  File->FIdleQueued = false;
  --FIdleCount;
}

// Looks through the whole registry, so it runs at most once per IdleSweepMilliseconds, on the back
// of files going idle rather than from a timer.
void TORVFileManager::FreeUnlinkedIdleFiles() {
  ORV_ASSERT(FFilesLock.IsEntered());
  const auto Now = std::chrono::steady_clock::now();
  // A zero time means no sweep has run yet. Without that test, a clock that has itself counted
  // less than the interval would hold back the first one.
  if (FIdleSweepTime.time_since_epoch().count() != 0 &&
      Now - FIdleSweepTime < std::chrono::milliseconds(IdleSweepMilliseconds))
    return;
  FIdleSweepTime = Now;
  // Runs from the end because a removal shifts only later positions, which have been seen already.
  // After index 3 of 5 is removed, the old 4 sits at 3 and the loop goes on with 2.
  for (size_t Index = FFiles.size(); Index-- > 0;) {
    TORVFile* File = FFiles[Index].get();
    if (File->GetUseCount() == 0 && File->IdleFileUnlinked()) RemoveFile(static_cast<int32_t>(Index));
  }
}

void TORVFileManager::RenameFile(const TORVString& Value, const TORVString& NewFileName) {
  TORVWriteLocked Guard(FFilesLock);
  int32_t NewPos = 0;
  if (FindFile(NewFileName, NewPos)) {
    // A closed file whose name another process deleted (or renamed another
    // file over, for an idle one) holds the name only in this registry: it
    // goes, and the rename takes the name.
    TORVFile* Target = FFiles[static_cast<size_t>(NewPos)].get();
    if (Target->GetUseCount() > 0 || !(Target->NameGone() || Target->IdleFileUnlinked())) AccessError(NewFileName);
    RemoveFile(NewPos);
  }
  // Searched only now, since removing the target above may have moved the source down by one.
  int32_t IndexPos = 0;
  if (FindFile(Value, IndexPos)) {
    TORVFile* File = FFiles[static_cast<size_t>(IndexPos)].get();
    if (File->GetUseCount() > 0) AccessError(Value);
    // A rename that throws leaves the file registered in its old place. Once it succeeds, the
    // object stands out of order until it is moved, which the write lock keeps out of sight.
    File->Rename(NewFileName);
    std::unique_ptr<TORVFile> Moved = RemoveFile(IndexPos);
    // Only the position matters here; the new name is known to be absent, and the removal may have
    // shifted where it belongs.
    FindFile(NewFileName, NewPos);
    InsertFile(NewPos, std::move(Moved));
    return;
  }
  if (FVirtualOnly) NotFoundError(Value);
  // A file that is not registered is renamed through an object made for this call alone, which is
  // never added to the registry.
  std::unique_ptr<TORVFile> Temporary = CreateFileObject(Value, TORVFileOptions());
  Temporary->Rename(NewFileName);
}

// The source must be registered and closed, but the target may be in use: its object stays and
// takes over the source's contents, so streams open on it keep a valid pointer.
void TORVFileManager::ReplaceFile(const TORVString& Value, const TORVString& NewFileName) {
  TORVWriteLocked Guard(FFilesLock);
  int32_t SourcePos = 0;
  if (!FindFile(Value, SourcePos)) NotFoundError(Value);
  if (FFiles[static_cast<size_t>(SourcePos)]->GetUseCount() > 0) AccessError(Value);
  int32_t TargetPos = 0;
  if (FindFile(NewFileName, TargetPos)) {
    FFiles[static_cast<size_t>(TargetPos)]->TakeContents(*FFiles[static_cast<size_t>(SourcePos)]);
    // SourcePos is still right, as nothing has been inserted or removed since the search. The
    // source goes only after the contents were taken.
    RemoveFile(SourcePos);
    return;
  }
  std::unique_ptr<TORVFile> Moved = RemoveFile(SourcePos);
  Moved->Rename(NewFileName);
  // Searched again because the removal may have moved the place: with the source at 2, an earlier
  // answer of 5 is now 4.
  FindFile(NewFileName, TargetPos);
  InsertFile(TargetPos, std::move(Moved));
}

void TORVFileManager::DeleteFile(const TORVString& Value) {
  TORVWriteLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  if (FindFile(Value, IndexPos)) {
    TORVFile* File = FFiles[static_cast<size_t>(IndexPos)].get();
    if (File->GetUseCount() > 0) AccessError(Value);
    // Comes before the removal, so a file whose deletion throws stays registered.
    File->Delete();
    RemoveFile(IndexPos);
    return;
  }
  if (FVirtualOnly) NotFoundError(Value);
  std::unique_ptr<TORVFile> Temporary = CreateFileObject(Value, TORVFileOptions());
  Temporary->Delete();
}

// The read lock keeps every file in the registry during the walk. Opens and closes take the write
// lock, so they wait until all files are flushed.
void TORVFileManager::FlushFiles(bool CheckAge) {
  TORVReadLocked Guard(FFilesLock);
  for (auto& File : FFiles) File->Flush(CheckAge);
}

// Knows only the registry, as do the three queries that follow.
bool TORVFileManager::FileExists(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  TORVReadLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  return FindFile(Value, IndexPos);
}

int64_t TORVFileManager::FileCreation(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  TORVReadLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  return FindFile(Value, IndexPos) ? FFiles[static_cast<size_t>(IndexPos)]->GetFileCreated() : 0;
}

int64_t TORVFileManager::FileModification(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  TORVReadLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  return FindFile(Value, IndexPos) ? FFiles[static_cast<size_t>(IndexPos)]->GetFileModified() : 0;
}

// 0 stands for a name that is not registered as well as for an empty file; FileExists tells them
// apart.
int64_t TORVFileManager::FileSize(const TORVString& Value, const TORVFileOptions& /*AOptions*/) {
  TORVReadLocked Guard(FFilesLock);
  int32_t IndexPos = 0;
  return FindFile(Value, IndexPos) ? FFiles[static_cast<size_t>(IndexPos)]->GetFileSize() : 0;
}

// There are no folders here, so each path counts as present and every request to make or remove
// one succeeds.
bool TORVFileManager::PathExists(const TORVString& /*Value*/) { return true; }
bool TORVFileManager::CreatePath(const TORVString& /*Value*/) { return true; }
bool TORVFileManager::DeletePath(const TORVString& /*Value*/) { return true; }

// The mask is matched against the full name, and the folder is cut off afterwards. Names are
// appended in registry order to whatever FileNames already holds.
void TORVFileManager::GetFileNames(const TORVString& Mask, bool IncludeExtensions, TORVStringsList& FileNames) {
  TORVReadLocked Guard(FFilesLock);
  for (auto& File : FFiles) {
    TORVString Name = File->GetFileName();
    if (!MaskMatches(Name, Mask)) continue;
    Name = ExtractFileName(Name);
    if (!IncludeExtensions) Name = ExtractFileRoot(Name, TORVString());
    FileNames.Add(Name);
  }
}

void TORVFileManager::GetAllFileIOStatistics(TORVIOStatisticsArray& Statistics) {
  TORVReadLocked Guard(FFilesLock);
  Statistics.clear();
  Statistics.reserve(FFiles.size());
  for (auto& File : FFiles) {
    // An idle file stands for a closed one.
    if (File->GetIdle()) continue;
    TORVIOStatistics Item;
    File->GetIOStatistics(Item);
    Statistics.push_back(std::move(Item));
  }
}

// Sums all matching files into one item that carries the mask as its name. When nothing matches,
// the counters stay at their defaults.
void TORVFileManager::GetFileIOStatistics(const TORVString& Mask, TORVIOStatistics& Statistics) {
  TORVReadLocked Guard(FFilesLock);
  Statistics = TORVIOStatistics();
  Statistics.FileName = Mask;
  for (auto& File : FFiles) {
    if (File->GetIdle() || !MaskMatches(File->GetFileName(), Mask)) continue;
    TORVIOStatistics Item;
    File->GetIOStatistics(Item);
    AddStatistics(Statistics, Item);
  }
}

// ------------------------------------------------------------ comparisons and statistics

int32_t CompareFileNames(TORVFile* File, const TORVString& Name) {
  return CompareString(File->GetRegisteredName(), Name);
}

int32_t CompareFileNamesSensitive(TORVFile* File, const TORVString& Name) {
  return CompareStringSensitive(File->GetRegisteredName(), Name);
}

// Orders locks by begin offset alone, which is enough because held locks never overlap. It
// compares instead of subtracting, since a 64-bit difference may not fit the result.
int32_t CompareLocks(const TORVFileLock& Lock, int64_t Offset) {
  return Lock.FBeginOffset < Offset ? -1 : (Lock.FBeginOffset > Offset ? 1 : 0);
}

// A fraction, not a percentage: 3 hits and 1 miss give 0.75. With no accesses at all the ratio is
// 0, which avoids a division by zero.
TORVCurrency CalculateHitRatio(int64_t Hits, int64_t Misses) {
  int64_t Total = Hits + Misses;
  if (Total <= 0) return TORVCurrency();
  return RoundedQuotient(Hits, Total);
}

// The count comes first and the total second: 4 reads of 10 bytes together give 2.50. A count of 0
// gives 0.
TORVCurrency CalculateAverage(int64_t Count, int64_t Total) {
  if (Count <= 0) return TORVCurrency();
  return RoundedQuotient(Total, Count);
}

// ------------------------------------------------------- records beside files

TORVString NameInFolder(const TORVString& Folder, const TORVString& FullName) {
  // Folder must end with its separator, since FullNameInFolder joins the two parts without adding
  // one: under "data/", "data/a.x" becomes "a.x" and back again. A name outside the folder, or
  // equal to it, is kept whole. Letter case counts in the comparison.
  if (FullName.size() > Folder.size() && FullName.compare(0, Folder.size(), Folder) == 0)
    return FullName.substr(Folder.size());
  return FullName;
}

TORVString FullNameInFolder(const TORVString& Folder, const TORVString& StoredName) {
  if (!IsRelativePath(StoredName)) return StoredName;
  return Folder + StoredName;
}

// A nullptr result means that the file is absent and Create was false; failures to open or create
// are raised by the manager instead.
std::unique_ptr<TORVFileStream> OpenOrCreateFile(TORVFileManager& Files, const TORVString& FileName, bool Create) {
  if (Files.FileExists(FileName, TORVFileOptions())) return Files.OpenFile(FileName, TORVFileOptions());
  if (Create) return Files.CreateFile(FileName, TORVFileOptions());
  return nullptr;
}

}  // namespace orv
