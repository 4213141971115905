/*
 * Stores log events as fixed-size records in one circular file and reads them back from the oldest
 * to the newest. An event turns itself into a record and back through a memory stream, while the
 * manager places whole records in the file and keeps the next record number in the file's header.
 * Writing goes through LogEvents, which locks the log, rereads the header, writes each record
 * followed by the header, unlocks and then syncs. Reading needs BeginRead, then First and repeated
 * Next, then EndRead. Both paths depend on FNextEventNumber, which other sessions can move, so it
 * is refreshed from the header under a lock.
 */
#include "storage/orvlogmgr.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "storage/orvfunc.h"

namespace orv {

namespace {

// Category, function and error codes, the description's count, time stamp,
// version, build, the five other counts, thread and session IDs, the
// address's count and the encrypted flag.
constexpr int32_t FixedRecordBytes = 69;

// Character set 1 takes two bytes a character and the others one. The constructor shifts this by
// 9, so a record is 1024 or 512 bytes.
int32_t CharacterSize(int32_t CharacterSet) { return CharacterSet == 1 ? 2 : 1; }

// The minimum is taken in size_t, so a very long text is limited before the cast to 32 bits.
int32_t Cut(const TORVString& Value, int32_t Limit) {
  return static_cast<int32_t>(std::min<size_t>(Value.size(), static_cast<size_t>(Limit)));
}

// A text cut to Count characters; an empty text writes just its count.
void WriteText(TORVMemoryStream& Stream, const TORVString& Value, int32_t Count) {
  // Load reads the same form for both branches: a four-byte count, then that many characters.
  if (Count <= 0) {
    Stream.WriteInteger(0);
  } else {
    Stream.WriteString(Value, Count);
  }
}

}  // namespace

// ------------------------------------------------------------ TORVLogEvent

TORVLogEvent::TORVLogEvent(TORVLogManager* LogManagerToUse) : FLogManager(LogManagerToUse) {}

// FLogManager is not copied: the target keeps its own manager, and with it the record size used by
// Save and Load.
void TORVLogEvent::Assign(const TORVLogEvent& FromEvent) {
  FCategory = FromEvent.FCategory;
  FFunctionCode = FromEvent.FFunctionCode;
  FErrorCode = FromEvent.FErrorCode;
  FDescription = FromEvent.FDescription;
  FDateTime = FromEvent.FDateTime;
  FVersion = FromEvent.FVersion;
  FBuild = FromEvent.FBuild;
  FProductType = FromEvent.FProductType;
  FUserName = FromEvent.FUserName;
  FProcessName = FromEvent.FProcessName;
  FThreadID = FromEvent.FThreadID;
  FSessionID = FromEvent.FSessionID;
  FSessionName = FromEvent.FSessionName;
  FSessionDescription = FromEvent.FSessionDescription;
  FAddress = FromEvent.FAddress;
  FEncrypted = FromEvent.FEncrypted;
}

// The manager takes no part in the comparison. Texts are compared at full length, so an event
// whose text was cut by Save differs from the one loaded back.
bool TORVLogEvent::Compare(const TORVLogEvent& EventToCompare) const {
  const TORVLogEvent& Other = EventToCompare;
  return FCategory == Other.FCategory && FFunctionCode == Other.FFunctionCode && FErrorCode == Other.FErrorCode &&
         SameString(FDescription, Other.FDescription) && FDateTime == Other.FDateTime &&
         FVersion == Other.FVersion && FBuild == Other.FBuild && SameString(FProductType, Other.FProductType) &&
         SameString(FUserName, Other.FUserName) && SameString(FProcessName, Other.FProcessName) &&
         FThreadID == Other.FThreadID && FSessionID == Other.FSessionID &&
         SameString(FSessionName, Other.FSessionName) &&
         SameString(FSessionDescription, Other.FSessionDescription) && SameString(FAddress, Other.FAddress) &&
         FEncrypted == Other.FEncrypted;
}

void TORVLogEvent::Save(TORVMemoryStream& Stream) const {
  // The record size comes from the manager but the character size from the stream, so both must
  // use the same character set. The manager creates its own streams with its set.
  const int32_t RecordSize = FLogManager->GetRecordSize();
  const int32_t CharSize = CharacterSize(Stream.GetCharacterSet());
  const int32_t Start = static_cast<int32_t>(Stream.GetPosition());
  const int32_t ProductType = Cut(FProductType, MaxProductTypeLength);
  const int32_t UserName = Cut(FUserName, MaxUserNameLength);
  const int32_t ProcessName = Cut(FProcessName, MaxProcessNameLength);
  const int32_t SessionName = Cut(FSessionName, MaxSessionNameLength);
  const int32_t SessionDescription = Cut(FSessionDescription, MaxSessionDescriptionLength);
  const int32_t Address = Cut(FAddress, MaxAddressLength);
  // In the ANSI character set the limits add up to more than a record: the
  // description gets what the other fields leave.
  const int32_t Room = (RecordSize - FixedRecordBytes) / CharSize -
                       (ProductType + UserName + ProcessName + SessionName + SessionDescription + Address);
  // With one-byte characters and the other texts at their limits (176 in all), 512 - 69 - 176
  // leaves 267 characters, fewer than the limit of 300. With two-byte characters, 955 / 2 - 176
  // leaves 301, so the full 300 fit.
  const int32_t Description = std::min(Cut(FDescription, MaxDescriptionLength), Room);

  // The order and widths here must match Load field by field, and FixedRecordBytes must be
  // adjusted with any field added or removed.
  Stream.WriteInteger(FCategory);
  Stream.WriteInteger(FFunctionCode);
  Stream.WriteInteger(FErrorCode);
  WriteText(Stream, FDescription, Description);
  Stream.WriteLargeInt(FDateTime);
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FBuild);
  WriteText(Stream, FProductType, ProductType);
  WriteText(Stream, FUserName, UserName);
  WriteText(Stream, FProcessName, ProcessName);
  Stream.WriteInteger(FThreadID);
  Stream.WriteInteger(FSessionID);
  WriteText(Stream, FSessionName, SessionName);
  WriteText(Stream, FSessionDescription, SessionDescription);
  WriteText(Stream, FAddress, Address);
  Stream.WriteBoolean(FEncrypted);
  const int32_t Used = static_cast<int32_t>(Stream.GetPosition()) - Start;
  // This fires if a field is added without being counted in FixedRecordBytes, before an oversized
  // record can reach the file and overlap its neighbour.
  if (Used > RecordSize) throw std::logic_error("a log record outgrew its size");
  // The stream must cover the whole record, since WriteEvent copies FRecordSize bytes from its
  // memory however short the texts are.
  if (Stream.GetSize() < Start + RecordSize) Stream.SetSize(Start + RecordSize);
  if (Used < RecordSize) Stream.Clear(RecordSize - Used);
}

void TORVLogEvent::Load(TORVMemoryStream& Stream) {
  const int32_t RecordSize = FLogManager->GetRecordSize();
  const int32_t CharSize = CharacterSize(Stream.GetCharacterSet());
  const int64_t Start = Stream.GetPosition();
  const int64_t End = Start + RecordSize;
  // ReadEvents hands over whole records, so running past the end means a misuse by the caller and
  // not a damaged file, hence the logic error.
  if (End > Stream.GetSize()) throw std::logic_error("a log record is read past the end of its block");
  // A text's count is checked against its limit and the record's end
  // before any character is read.
  auto ReadText = [&](TORVString& Value, int32_t Limit) {
    int32_t Count = Stream.ReadInteger();
    // The count is widened to 64 bits before the multiplication. The negative and limit tests come
    // first, so a damaged count is rejected whatever its value. Fields loaded before the failure
    // keep their new values.
    if (Count < 0 || Count > Limit || Stream.GetPosition() + static_cast<int64_t>(Count) * CharSize > End)
      RaiseError(ORV_CORRUPT_ERROR, {FLogManager->GetLog()->GetTypeName(), FLogManager->GetLog()->GetName(),
                                     FormatString(u"A text of %s characters is longer than its field",
                                                  {IntToString(Count)})});
    // ReadString reads the count itself, so the position goes back over the four bytes just
    // examined.
    Stream.Seek(-4, orCurrent);
    Value.clear();
    Stream.ReadString(Value);
  };
  FCategory = Stream.ReadInteger();
  FFunctionCode = Stream.ReadInteger();
  FErrorCode = Stream.ReadInteger();
  ReadText(FDescription, MaxDescriptionLength);
  FDateTime = Stream.ReadLargeInt();
  FVersion = Stream.ReadCurrency();
  FBuild = Stream.ReadInteger();
  ReadText(FProductType, MaxProductTypeLength);
  ReadText(FUserName, MaxUserNameLength);
  ReadText(FProcessName, MaxProcessNameLength);
  FThreadID = Stream.ReadInteger();
  FSessionID = Stream.ReadInteger();
  ReadText(FSessionName, MaxSessionNameLength);
  ReadText(FSessionDescription, MaxSessionDescriptionLength);
  ReadText(FAddress, MaxAddressLength);
  FEncrypted = Stream.ReadBoolean();
  // Skips the padding that Save left, so that the next Load starts on a record boundary.
  Stream.SetPosition(End);
}

TORVString TORVLogEvent::GetCategoryName() const {
  switch (FCategory) {
    case 0:
      return u"Information";
    case 1:
      return u"Warning";
    case 2:
      return u"Error";
    default:
      return TORVString();
  }
}

TORVString TORVLogEvent::GetFunctionName() const { return GetFunctionNameForCode(FFunctionCode); }

// ---------------------------------------------------------- TORVLogManager

TORVLogManager::TORVLogManager(TORVLockableConfigObject* LogToManage, TORVLockManager* LockManagerToUse,
                               TORVFileManager* FileManagerToUse)
    : FCharacterSet(LockManagerToUse->GetConfigObject()->GetConfigCharacterSet()),
      FRecordSize(CharacterSize(FCharacterSet) << 9),
      FLog(LogToManage),
      FLockManager(LockManagerToUse),
      FFileManager(FileManagerToUse),
      FHeaderStream(std::make_unique<TORVMemoryStream>(FCharacterSet)),
      FReadStream(std::make_unique<TORVMemoryStream>(FCharacterSet)),
      FWriteStream(std::make_unique<TORVMemoryStream>(FCharacterSet)) {
  // ReadHeader and WriteHeader use this stream's memory directly, so it needs its four bytes from
  // the start.
  FHeaderStream->SetSize(HeaderSize);
  // The read stream gets its block at its first read (ReadEvents empties it
  // first): a session that only writes events never zeroes 32K for it.
  FWriteStream->SetCapacity(FRecordSize);
}

TORVLogManager::~TORVLogManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; owners that must know call Close first.
  }
}

TORVString TORVLogManager::GetFullFileName() { return FFileName; }

void TORVLogManager::UpdateError() {
  RaiseError(ORV_UPDATE_ERROR, {FLog->GetTypeName(), FLog->GetName(), ORV_FILE_READ_ONLY_MSG});
}

void TORVLogManager::CorruptError(const TORVString& Msg) {
  RaiseError(ORV_CORRUPT_ERROR, {FLog->GetTypeName(), FLog->GetName(), Msg});
}

void TORVLogManager::InternalOpen() {
  TORVString Name = GetFullFileName();
  if (FFileManager->FileExists(Name, TORVFileOptions())) {
    FFileStream = FFileManager->OpenFile(Name, TORVFileOptions());
    if (GetKeepFileWhenIdle()) FFileStream->KeepHandleWhenIdle();
    // A file that could be opened only for reading makes the log itself read-only, and BeginUpdate
    // then refuses to write.
    if (FFileStream->GetOptions().Contains(foReadOnly)) FLog->SetReadOnly(true);
  } else {
    // The new file is left empty, without a header. ReadHeader accepts a size of zero, and the
    // first logged event writes the header.
    FFileStream = FFileManager->CreateFile(Name, TORVFileOptions{foPrivate});
  }
}

void TORVLogManager::InternalClose() {
  // The member is emptied before the close, so a failing Close leaves no half-closed stream behind
  // in FFileStream.
  std::unique_ptr<TORVFileStream> Stream = std::move(FFileStream);
  if (Stream) Stream->Close();
}

void TORVLogManager::Open() {
  if (FOpened) return;
  InternalOpen();
  FOpened = true;
}

void TORVLogManager::Close() {
  if (!FOpened) return;
  // The state is reset before the file is closed: if InternalClose throws, the manager already
  // counts as closed and a second Close returns at once.
  FOpened = false;
  FUpdating = false;
  FReadLockCounter = 0;
  InternalClose();
}

void TORVLogManager::Drop() {
  // The file is closed before it is deleted by name; on a manager that is not open, Close does
  // nothing.
  Close();
  FFileManager->DeleteFile(GetFullFileName());
}

int32_t TORVLogManager::RecordsInFile() { return RecordsInFile(FFileStream->GetSize()); }

int32_t TORVLogManager::RecordsInFile(int64_t Size) const {
  if (Size <= HeaderSize) return 0;
  // The division drops an incomplete record at the end: with 512-byte records, a size of 1640
  // gives 1636 / 512 = 3. The cap leaves room for the next record number, one higher, in 32 bits.
  return static_cast<int32_t>(std::min<int64_t>((Size - HeaderSize) / FRecordSize, INT32_MAX - 1));
}

void TORVLogManager::ReadHeader() {
  int64_t Size = FFileStream->GetSize();
  // An empty file has no header yet, so FNextEventNumber keeps its value, which is 1 in a new
  // manager.
  if (Size == 0) return;
  FFileStream->SetPosition(0);
  if (FFileStream->Read(FHeaderStream->GetMemory(), HeaderSize) != HeaderSize)
    CorruptError(u"The file is shorter than its header");
  FHeaderStream->SetPosition(0);
  int32_t Number = FHeaderStream->ReadInteger();
  // The next record is at most one past the last one in the file.
  // Size still holds: every caller holds a lock that keeps writers off.
  if (Number < 1 || Number - 1 > RecordsInFile(Size))
    CorruptError(FormatString(u"The next event number %s lies outside the file", {IntToString(Number)}));
  FNextEventNumber = Number;
}

void TORVLogManager::WriteHeader() {
  FHeaderStream->SetPosition(0);
  FHeaderStream->WriteInteger(FNextEventNumber);
  FFileStream->SetPosition(0);
  if (FFileStream->Write(FHeaderStream->GetMemory(), HeaderSize) != HeaderSize)
    FFileManager->FileError(FormatString(u"Cannot write to the file %s", {FFileStream->GetFileName()}));
}

void TORVLogManager::WriteEvent() {
  int32_t Number = FNextEventNumber;
  // Record Number ends at this offset. With the default maximum of 16777216 and 512-byte records,
  // record 32767 ends at 16776708 and fits, but 32768 would end at 16777220, so writing returns to
  // record 1.
  if (HeaderSize + static_cast<int64_t>(Number) * FRecordSize > FMaximumFileSize) {
    // Cuts off whatever lies beyond the newest record, as can happen after the maximum was
    // lowered. Otherwise readers would take those leftovers for part of the current round.
    FFileStream->SetSize(HeaderSize + static_cast<int64_t>(Number - 1) * FRecordSize);
    Number = 1;
  }
  FFileStream->SetPosition(HeaderSize + static_cast<int64_t>(Number - 1) * FRecordSize);
  if (FFileStream->Write(FWriteStream->GetMemory(), FRecordSize) != FRecordSize)
    FFileManager->FileError(FormatString(u"Cannot write to the file %s", {FFileStream->GetFileName()}));
  // Changes the number in memory only; LogEvents calls WriteHeader next to store it.
  FNextEventNumber = Number + 1;
  if (FLogEventsChanged) FLogEventsChanged(FLog);
}

void TORVLogManager::BeginUpdate() {
  if (FLog->GetReadOnly()) UpdateError();
  if (FUpdating) return;
  FLockManager->LockObject(FLog, ltTransaction);
  try {
    // Other sessions may have written since the last call, so the number is reread once the
    // transaction lock keeps them out.
    ReadHeader();
  } catch (...) {
    FLockManager->UnlockAfterFailure(FLog, ltTransaction);
    throw;
  }
  FUpdating = true;
}

void TORVLogManager::CancelUpdate() {
  if (!FUpdating) return;
  // Cleared before the unlock, so that a failing unlock is not tried a second time.
  FUpdating = false;
  FLockManager->UnlockObject(FLog, ltTransaction);
}

void TORVLogManager::LogEvent(const TORVLogEvent& Event) {
  const TORVLogEvent* const Events[] = {&Event};
  LogEvents(Events);
}

void TORVLogManager::LogEvents(std::span<const TORVLogEvent* const> Events) {
  // Stays outside the try block because BeginUpdate releases its own lock when it fails.
  BeginUpdate();
  size_t Written = 0;
  try {
    TORVObjectLock Write(*FLockManager, FLog, ltWrite);
    for (const TORVLogEvent* Event : Events) {
      // The record goes into room of its size, kept from one event to the
      // next: emptied to nothing, the stream was reallocated at each of the
      // doublings that grew it back to a record.
      FWriteStream->Rewind();
      FWriteStream->SetCapacity(std::max(FWriteStream->GetCapacity(), GetRecordSize()));
      Event->Save(*FWriteStream);
      // The header follows each record, so that a later record's failure
      // leaves the earlier ones in the log.
      WriteEvent();
      WriteHeader();
      ++Written;
    }
    // The write lock goes before the transaction lock that was taken first. On an exception,
    // Write's scope likewise ends before the handler calls CancelUpdate.
    Write.Release();
    // Cleared first, so that if the unlock throws, CancelUpdate in the handler finds nothing to
    // release.
    FUpdating = false;
    FLockManager->UnlockObject(FLog, ltTransaction);
  } catch (...) {
    try {
      CancelUpdate();
      // Events written before the failure are kept, so they still need their sync; with none
      // written there is nothing to make durable.
      if (Written > 0) FFileStream->Flush();
    } catch (const EORVBaseException&) {
      // The failed write is the one reported.
    }
    throw;
  }
  // Each event is durable before this returns, but the sync waits under no
  // lock of the log: sessions logging at once write their events one after
  // another and then share a sync of the file, and events logged together
  // share one.
  FFileStream->Flush();
}

bool TORVLogManager::CheckForChanges() {
  int32_t Old = FNextEventNumber;
  // ReadHeader needs a lock that holds writers off. BeginRead has the read lock here, and a direct
  // caller must hold one too.
  ReadHeader();
  if (FNextEventNumber == Old) return false;
  if (FLogEventsChanged) FLogEventsChanged(FLog);
  return true;
}

void TORVLogManager::BeginRead() {
  if (FLockManager->LockObject(FLog, ltRead)) {
    try {
      CheckForChanges();
    } catch (...) {
      // In a nested call the lock still belongs to the outer BeginRead, so it is released only
      // when no read is counted.
      if (FReadLockCounter == 0) FLockManager->UnlockAfterFailure(FLog, ltRead);
      throw;
    }
  }
  ++FReadLockCounter;
}

void TORVLogManager::EndRead() {
  if (FReadLockCounter == 0) return;
  // Nested reads share one lock, which the last EndRead releases; a call without a matching
  // BeginRead returns above.
  if (--FReadLockCounter == 0) FLockManager->UnlockObject(FLog, ltRead);
}

bool TORVLogManager::ReadEvents() {
  // With the stream empty, a Next after the last event comes back here and gets false again
  // instead of reloading old records.
  FReadStream->SetSize(0);
  const int32_t Records = RecordsInFile();
  // One record less than the block could hold: 63 records of 512 bytes or 31 of 1024.
  const int32_t BlockRecords = (ReadBlockSize - FRecordSize) / FRecordSize;
  for (;;) {
    // Records from the read position to the end of the file.
    int32_t Count = Records - (FNextEventReadNumber - 1);
    // The walk has two legs: from the next write position to the file's end, then from record 1 up
    // to the newest. With five records and next number 3, it reads 3, 4, 5 and then 1, 2. Before
    // any wrap, next number 6 leaves the first leg empty and the second reads 1 to 5. An empty
    // file gives zero on both legs and ends with false.
    if (FLoopedOnce) {
      Count = std::min(Count, FNextEventNumber - FNextEventReadNumber);
      if (Count <= 0) return false;
    } else if (Count <= 0) {
      FLoopedOnce = true;
      FNextEventReadNumber = 1;
      continue;
    }
    Count = std::min(Count, BlockRecords);
    const int32_t Bytes = Count * FRecordSize;
    FReadStream->SetSize(Bytes);
    FFileStream->SetPosition(HeaderSize + static_cast<int64_t>(FNextEventReadNumber - 1) * FRecordSize);
    int32_t Got = FFileStream->Read(FReadStream->GetMemory(), Bytes);
    if (Got < 0) FFileManager->FileError(FormatString(u"Cannot read the file %s", {FFileStream->GetFileName()}));
    // A short read keeps just its whole records, and the read number advances by those alone.
    Count = Got / FRecordSize;
    if (Count == 0) return false;
    FReadStream->SetSize(Count * FRecordSize);
    FReadStream->SetPosition(0);
    FNextEventReadNumber += Count;
    return true;
  }
}

bool TORVLogManager::First(TORVLogEvent& Event) {
  FLoopedOnce = false;
  // The slot to be written next holds the oldest record once the file has wrapped. The number is
  // as fresh as the last header read, so BeginRead comes before this.
  FNextEventReadNumber = FNextEventNumber;
  if (!ReadEvents()) return false;
  Event.Load(*FReadStream);
  return true;
}

bool TORVLogManager::Next(TORVLogEvent& Event) {
  // The file is read again only after every record of the block in memory has been loaded.
  if (FReadStream->GetPosition() >= FReadStream->GetSize() && !ReadEvents()) return false;
  Event.Load(*FReadStream);
  return true;
}

}  // namespace orv
