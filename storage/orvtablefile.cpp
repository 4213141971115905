// The table file's header and life: the buffer's stream, the file's name
// and folder, creating, opening, closing, renaming and dropping it, the
// header's reads, checks and writes with the Writing flag, the write
// protocol that puts the cache's changed buffers down between two headers,
// and verification of the header. The buffer cache and the writes of its
// buffers are in orvtablefilecache.cpp.
#include "storage/orvtablefile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvtable.h"
#include "core/orvfilepath.h"
#include "core/orvkeyvalues.h"
#include "core/orvliteral.h"
#include "core/orvmath.h"
#include "core/orvsessionmgr.h"
#include "core/orvstrings.h"
#include "core/orvvalue.h"
#include "storage/orvenginesettings.h"
#include "storage/orvjournal.h"
#include "storage/orvosfilemgr.h"
#include "storage/orvpageimage.h"
#include "storage/orvtablefileowner.h"
#include "storage/orvundo.h"

namespace orv {

namespace {

size_t LongestExtension(const TORVEngineManagerSettings& Settings) {
  return std::max({Settings.GetRowExtension().size(), Settings.GetIndexExtension().size(),
                   Settings.GetBlobExtension().size(), Settings.GetPublishExtension().size()});
}

constexpr int32_t EncryptedFlagOffset = 24;
constexpr int32_t CharacterSetOffset = 20;
constexpr int32_t WritingFlagOffset = TORVTableFileManager::CommonHeaderSize - 1;
constexpr int32_t UpdateCounterOffset = 41;
constexpr char16_t RepairRequiredNote[] = u" - a repair is required";

}  // namespace

// ------------------------------------------------------- TORVTableFileBuffer

TORVTableFileBuffer::TORVTableFileBuffer(TORVTableFileManager* Owner, bool ZeroBytes)
    : FTableFileManager(Owner),
      FOwnStream(Owner->GetSettings().GetCharacterSet()) {
  FBufferStream->SetZeroFill(ZeroBytes);
  if (ZeroBytes) FBufferStream->SetSize(Owner->GetBufferStreamSize());
}

TORVTableFileBuffer::TORVTableFileBuffer(TORVTableFileManager* Owner, uint8_t* Bytes, int32_t Size, bool ZeroBytes)
    : FTableFileManager(Owner),
      FOwnStream(Owner->GetSettings().GetCharacterSet()) {
  FBufferStream->SetMemory(Bytes, Size);
  if (ZeroBytes && Size > 0) std::memset(Bytes, 0, static_cast<size_t>(Size));
}

void TORVTableFileBuffer::ReadBufferStream(TORVMemoryStream& Stream) {
  NoteAllBytesWritten();
  const int32_t Size = FTableFileManager->GetBufferSize();
  FBufferStream->SetPosition(0);
  Stream.MoveTo(*FBufferStream, Size);
  Stream.Seek(Size, orCurrent);
}

void TORVTableFileBuffer::WriteBufferStream(TORVMemoryStream& Stream) {
  FOwnStream.TORVMemoryStream::SetPosition(0);
  Stream.Write(FOwnStream.GetMemory(), FTableFileManager->GetBufferSize());
}

void TORVTableFileBuffer::Assign(const TORVTableFileBuffer& FromBuffer) {
  AssignBase(FromBuffer, FromBuffer.FBufferStream->GetSize());
}

void TORVTableFileBuffer::AssignBase(const TORVTableFileBuffer& FromBuffer, int64_t Bytes) {
  FModified = FromBuffer.FModified;
  FNumber = FromBuffer.FNumber;
  FNextNumber = FromBuffer.FNextNumber;
  const int64_t Size =
      std::max<int64_t>(std::min({Bytes, FBufferStream->GetSize(), FromBuffer.FBufferStream->GetSize()}), 0);
  std::copy_n(FromBuffer.FBufferStream->GetMemory(), Size, FBufferStream->GetMemory());
  NoteWrittenBytes(static_cast<int32_t>(Size));
}

bool TORVTableFileBuffer::Compare(const TORVTableFileBuffer& BufferToCompare) const {
  return FNumber == BufferToCompare.FNumber && FNextNumber == BufferToCompare.FNextNumber;
}

void TORVTableFileBuffer::Read(TORVMemoryStream& Stream) {
  if (FUseCount > 0 || FModified || FReadFlag) {
    Stream.Seek(FTableFileManager->GetBufferSize(), orCurrent);
    FReadFlag = false;
    return;
  }
  ReadBufferStream(Stream);
  FBufferStream->SetPosition(0);
  FLoadFlag = false;
}

void TORVTableFileBuffer::ReadAt(TORVMemoryStream& Stream, int32_t Offset, int32_t Size) {
  if (FUseCount > 0 || FModified || FReadFlag) {
    FReadFlag = false;
    return;
  }
  // A slice outside either stream takes the checked road, which raises.
  if (Offset < 0 || Size < 0 || static_cast<int64_t>(Offset) + Size > Stream.GetSize() ||
      Size > FBufferStream->GetSize()) {
    Stream.SetPosition(Offset);
    Read(Stream);
    return;
  }
  std::memcpy(FBufferStream->GetMemory(), Stream.GetMemory() + Offset, static_cast<size_t>(Size));
  NoteAllBytesWritten();
  FBufferStream->SetPosition(0);
  FLoadFlag = false;
}

void TORVTableFileBuffer::Write(TORVMemoryStream& Stream) {
  // The buffer's own stream is a plain memory stream: its position moves
  // without a virtual call, once per appended row.
  FOwnStream.TORVMemoryStream::SetPosition(0);
  Save(FOwnStream);
  WriteBufferStream(Stream);
  FWriteFlag = false;
}

void TORVTableFileBuffer::Save(TORVMemoryStream& Stream) {
  Stream.WriteInteger(FNextNumber);
  FModified = false;
}

void TORVTableFileBuffer::Load(TORVMemoryStream& Stream) {
  FNextNumber = Stream.ReadInteger();
  FModified = false;
}

void TORVTableFileBuffer::Initialize() {
  FNextNumber = 0;
  FReadFlag = false;
  FLoadFlag = true;
  FModified = false;
}

void TORVTableFileBuffer::RecycleBase() {
  FModified = false;
  FUseCount = 0;
  FWriteFlag = false;
  FReadFlag = false;
  FLoadFlag = true;
  FNumber = 0;
  FNextNumber = 0;
  FNextBuffer = nullptr;
  FPrevBuffer = nullptr;
  FDetached = false;
  FPassing = false;
  FBufferStream->SetPosition(0);
}

void TORVTableFileBuffer::ClearBytes() {
  int64_t Size = FBufferStream->GetSize();
  if (FTracksWrittenBytes) {
    if constexpr (ORV_ASSERTIONS_ACTIVE) {
      const uint8_t* Bytes = FBufferStream->GetMemory();
      for (int64_t At = std::min<int64_t>(FWrittenBytes, Size); At < Size; ++At) ORV_ASSERT(Bytes[At] == 0);
    }
    Size = std::min<int64_t>(Size, FWrittenBytes);
    FWrittenBytes = 0;
  }
  if (Size > 0) std::memset(FBufferStream->GetMemory(), 0, static_cast<size_t>(Size));
}

void TORVTableFileBuffer::CheckLoad() {
  if (FLoadFlag) return;
  FBufferStream->SetPosition(0);
  Load(*FBufferStream);
  FLoadFlag = true;
}

void TORVTableFileBuffer::SetNextNumber(int32_t Value) {
  if (Value == FNextNumber) return;
  FNextNumber = Value;
  FModified = true;
}

// ------------------------------------------------------ TORVTableFileManager

TORVTableFileManager::TORVTableFileManager(TORVTableFileOwner* Owner)
    : FTableManager(Owner),
      FHeaderStream(Owner->GetSessionSettings().GetCharacterSet()),
      FReadStream(Owner->GetSessionSettings().GetCharacterSet()),
      FWriteStream(Owner->GetSessionSettings().GetCharacterSet()) {
  TORVEngineManagerSettings& Settings = GetSettings();
  // The first SettleFileName appends the extension in place: room for the
  // longest of them now spares a second string for every table opened.
  const TORVString& InternalName = GetTable()->GetInternalName();
  FFileName.reserve(InternalName.size() + LongestExtension(Settings));
  FFileName.assign(InternalName);
  FCharacterSet = Settings.GetCharacterSet();
  FSignatureDigest.Assign(Settings.GetSignatureDigest());
  FPasswordDigest.Assign(Settings.GetEncryptionPasswordDigest());
  // Runs are only appended to it and read back up to its size: the room
  // reserved for a write's runs needs no zeros first.
  FWriteStream.SetZeroFill(false);
  // A read takes only the whole buffers the file gave: the bytes a short
  // read left alone are never dealt, so zeroing the room first is wasted.
  FReadStream.SetZeroFill(false);
}

TORVTableFileManager::~TORVTableFileManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; owners that must know call Close first.
  }
  FBuffersToWrite.clear();
  FBuffers.Clear();
  FDetachedBuffers.clear();
  FSpareBuffers.clear();
}

TORVBaseTable* TORVTableFileManager::GetTable() const { return FTableManager->GetTable(); }

TORVEngineManagerSettings& TORVTableFileManager::GetSettings() const { return FTableManager->GetSessionSettings(); }

bool TORVTableFileManager::IsTemporary() const {
  return GetTable()->GetTemporary() || GetTable()->GetTemporaryForSession();
}

TORVString TORVTableFileManager::PathAnd(std::u16string_view Name) { return PathAnd(Name, DatabaseFolder()); }

const TORVString* TORVTableFileManager::DatabaseFolder() {
  TORVBaseTable* Table = GetTable();
  if (FTableManager->GetInInformationSchema() || IsTemporaryPath(Table) ||
      FTableManager->GetFileManager()->GetVirtualOnly())
    return nullptr;
  return &FTableManager->GetDatabaseFullPath();
}

bool TORVTableFileManager::IsTemporaryPath(TORVBaseTable* Table) {
  return Table->GetTemporary() ||
         (Table->GetTemporaryForSession() && (Table->GetTemporaryMaintenance() || !Table->GetMaintenance()));
}

TORVString TORVTableFileManager::PathAnd(std::u16string_view Name, const TORVString* Folder) {
  if (Folder != nullptr) return JoinFileName(*Folder, Name);
  TORVSessionManager& Session = FTableManager->GetSessionManager();
  TORVFileManager* Files = FTableManager->GetFileManager();
  auto Join = [Name](std::initializer_list<TORVString> Parts) {
    TORVString Result;
    for (const TORVString& Part : Parts) Result = IncludeTrailingBackslash(Result + Part);
    Result.append(Name);
    return Result;
  };
  // A table on disk needs neither the session's handle nor the database's
  // name: they are made where read.
  auto Handle = [this] { return IntToString(FTableManager->GetSessionHandle()); };
  auto Database = [this] { return FTableManager->GetDatabaseName(); };
  if (FTableManager->GetInInformationSchema())
    return Join({Session.GetProcessName(), Handle(), Session.GetName(), Database(), u"Information"});
  if (IsTemporaryPath(GetTable())) {
    if (Files->GetVirtualOnly()) return Join({Session.GetProcessName(), Database(), u"Temporary"});
    return JoinFileName(GetSettings().GetTempTablesPath(), Name);
  }
  // Not in the database's folder: its files are only in memory.
  if (FTableManager->GetDatabaseSessionIsolation())
    return Join({Session.GetProcessName(), Handle(), Session.GetName(), Database()});
  return JoinFileName(Database(), Name);
}

const TORVString& TORVTableFileManager::GetKeptFullFileName(const TORVString* Folder) {
  // Every input of the name is compared, not trusted to a signal: another
  // session may move the database or the table may take another name or
  // extension between two openings.
  if (Folder == nullptr) {
    FKeptNameKnown = false;
    FKeptFullName = PathAnd(FFileName, nullptr);
    return FKeptFullName;
  }
  if (!FKeptNameKnown || !SameUnits(*Folder, FKeptNameFolder) || !SameUnits(FFileName, FKeptNameFile)) {
    FKeptNameKnown = false;
    FKeptFullName = JoinFileName(*Folder, FFileName);
    FKeptNameFolder = *Folder;
    FKeptNameFile = FFileName;
    FKeptNameKnown = true;
  }
  return FKeptFullName;
}

TORVString TORVTableFileManager::GetFullBackupCopyFileName() {
  return GetFullFileName() + GetSettings().GetCopyExtension();
}

bool TORVTableFileManager::GetFileExists() { return GetFileExistsNamed(GetFullFileName()); }

bool TORVTableFileManager::GetFileExistsNamed(const TORVString& FullFileName) {
  if (GetTable()->GetTemporary()) return false;
  return FTableManager->GetFileManager()->FileExists(FullFileName, {});
}

void TORVTableFileManager::SetNextFreeNumber(int32_t Value) {
  if (Value == FNextFreeNumber) return;
  FNextFreeNumber = Value;
  FModified = true;
}

void TORVTableFileManager::CorruptError(const TORVString& Msg) {
  RaiseError(ORV_CORRUPT_ERROR, {GetTable()->GetTypeName(), GetTable()->GetName(), Msg});
}

void TORVTableFileManager::FullError() {
  RaiseError(ORV_FULL_ERROR, {GetTable()->GetTypeName(), GetTable()->GetName(), GetFullFileName()});
}

void TORVTableFileManager::CheckMaxBuffers() { CheckMaxFileSize(GetSizeWithNextBuffer()); }

int64_t TORVTableFileManager::GetSizeWithNextBuffer() {
  return static_cast<int64_t>(GetAvailableHeaderSize()) +
         static_cast<int64_t>(FNextNumber) * static_cast<int64_t>(GetBufferSize());
}

void TORVTableFileManager::CheckMaxFileSize(int64_t Size) {
  if (FNextNumber == std::numeric_limits<int32_t>::max() ||
      Size > FTableManager->GetFileManager()->GetMaximumFileSize())
    FullError();
}

int64_t TORVTableFileManager::GetBuffersOnFile() {
  const int64_t Size = FSizeAtOpen >= 0 ? FSizeAtOpen : FFileStream->GetSize();
  return (Size - GetAvailableHeaderSize()) / GetBufferSize();
}

int32_t TORVTableFileManager::GetStoredLastNumber() {
  const int32_t LastNumber = GetLastNumber();
  if (!FFileStream || LastNumber <= 0) return LastNumber;
  int64_t Stored = GetBuffersOnFile();
  if (Stored >= LastNumber) return LastNumber;
  // Buffers made since the last write live only in the cache.
  FBuffers.ForEach([&Stored](int32_t Number, const TORVTableFileBuffer&) { Stored = std::max<int64_t>(Stored, Number); });
  return static_cast<int32_t>(std::clamp<int64_t>(Stored, 0, LastNumber));
}

void TORVTableFileManager::IncNextNumber() {
  if (FNextNumber == std::numeric_limits<int32_t>::max()) FullError();
  ++FNextNumber;
  FModified = true;
}

void TORVTableFileManager::IncUpdateCounter() {
  if (FModified || !FBuffersToWrite.empty()) WrapIncInteger(FUpdateCounter, 1);
}

void TORVTableFileManager::CopyHeader(TORVTableFileManager& /*Source*/) {}

// ---------------------------------------------------------------- lifecycle

void TORVTableFileManager::SetWriteBehavior() {
  FWriteBehavior = GetTable()->GetLockState().Contains(lsExclusiveLocked) ? wbWhenFull : wbNormal;
}

void TORVTableFileManager::InitializeBuffers() {
  ClearStatistics();
  FMaxBufferCount = std::max(CalculateMaxBufferCount(), 1);
  FMaxReadAheadBufferCount = std::max(CalculateMaxReadAheadBufferCount(), 1);
  // Kept across a reopen, as far as the cache may hold them; GetNewBuffer
  // drops them when the row layout changed their size.
  const int32_t Room = std::max(FMaxBufferCount - FBufferCount, 0);
  if (static_cast<int32_t>(FSpareBuffers.size()) > Room) FSpareBuffers.resize(static_cast<size_t>(Room));
  // The map's spare pages take at most as much memory as the cache's
  // buffers may.
  const int64_t CacheBytes = static_cast<int64_t>(FMaxBufferCount) * std::max(GetBufferStreamSize(), 1);
  FBuffers.SetSparePageLimit(static_cast<size_t>(
      std::max<int64_t>(CacheBytes / static_cast<int64_t>(TORVBufferMap<TORVTableFileBuffer>::PageBytes), 1)));
}

void TORVTableFileManager::ClearStatistics() {
  FHits = 0;
  FMisses = 0;
  FReads = 0;
  FBytesRead = 0;
  FWrites = 0;
  FBytesWritten = 0;
}

void TORVTableFileManager::SettleFileName() {
  // An open file keeps the name it was opened under (OpenNamed initializes
  // after the stream is made): the extension is not even asked for then.
  if (FFileStream) return;
  const TORVString& Extension = GetFileExtension();
  if (Extension == FFileExtension) return;
  if (FFileExtension.empty())
    AppendFileExtInPlace(FFileName, Extension);
  else
    FFileName = EnsureFileExt(FFileName, FFileExtension, Extension);
  FFileExtension = Extension;
}

void TORVTableFileManager::Initialize() {
  ForgetDiskHeader();
  SettleFileName();
  TORVBaseTable* Table = GetTable();
  TORVEngineManagerSettings& Settings = GetSettings();
  FCheckSum = Table->GetCheckSum();
  FSignatureDigest.Assign(Settings.GetSignatureDigest());
  FEncrypted = Table->GetEncrypted();
  FPasswordDigest.Assign(Settings.GetEncryptionPasswordDigest());
  if (FEncrypted) {
    FHeaderStream.InitEncryption(FPasswordDigest);
    FReadStream.InitEncryption(FPasswordDigest);
    FWriteStream.InitEncryption(FPasswordDigest);
  }
  FNextNumber = 1;
  FNextFreeNumber = 0;
  FDiskNextNumber = 1;
  FEmptied = false;
  SetWriteBehavior();
  InitializeBuffers();
}

void TORVTableFileManager::Open() {
  if (FFileStream) return;
  OpenNamed(GetFullFileName());
}

void TORVTableFileManager::OpenNamed(const TORVString& FullFileName) {
  if (FFileStream) return;
  FFileStream = FTableManager->GetFileManager()->OpenFile(FullFileName, OpeningOptions());
  StartOpened();
}

bool TORVTableFileManager::OpenIdleNamed(const TORVString& FullFileName) {
  if (FFileStream) return true;
  FFileStream = FTableManager->GetFileManager()->OpenIdleFile(FullFileName, OpeningOptions());
  if (!FFileStream) return false;
  StartOpened();
  return true;
}

TORVFileOptions TORVTableFileManager::OpeningOptions() {
  TORVFileOptions Options{foLockable};
  if (GetTable()->GetReadOnly()) Options.Include(foReadOnly);
  return Options;
}

void TORVTableFileManager::StartOpened() {
  TORVBaseTable* Table = GetTable();
  // A table is opened again and again, each time checked for changes.
  if (!IsTemporary()) FFileStream->KeepHandleWhenIdle();
  if (!Table->GetReadOnly() && FFileStream->GetOptions().Contains(foReadOnly)) Table->SetReadOnly(true);
  try {
    {
      const TORVValueGuard<bool> HeaderReadFollows(FHeaderReadFollows, true);
      Initialize();
    }
    FWriteFailed = false;
    FWriteLost = false;
    FWritingHeld = false;
    FHeaderRebuilt = false;
    TakeIdentity();
    Read(true);
    FSizeAtOpen = -1;
    ServeKeptCache();
  } catch (...) {
    FSizeAtOpen = -1;
    FKept = false;
    FreeBuffers(false);
    CloseStream();
    throw;
  }
}

void TORVTableFileManager::TakeIdentity() {
  FIdentityKnown = false;
  FSizeAtOpen = -1;
  if (FEncrypted || IsTemporary()) return;
  FIdentityKnown = FFileStream->GetFileObject()->GetIdentity(FIdentity);
  // Open reads the header under the table's read lock, which keeps
  // writers off until it is done: the size stands for its check.
  if (FIdentityKnown) FSizeAtOpen = FIdentity.Size;
}

bool TORVTableFileManager::CanKeepCache() const {
  return FIdentityKnown && FIdentity.Settled() && FDiskHeaderKnown && !HasChanges() && FHeldCount == 0 &&
         FDetachedBuffers.empty() && !FWriteFailed && !FWriting && !FWritingHeld && !FHoldWriting && !FEncrypted &&
         FDiskNextNumber == FNextNumber && FBufferCount > 0 && FFixedFindings == 0 && !IsTemporary();
}

void TORVTableFileManager::ServeKeptCache() {
  FKeptServed = 0;
  if (FBufferCount == 0) {
    FKept = false;
    return;
  }
  const bool Valid = FKept && FIdentityKnown && FDiskHeaderKnown && FKeptIdentity.Same(FIdentity) &&
                     FKeptHeader == FDiskHeader && !HasChanges() && FDiskNextNumber == FNextNumber;
  FKept = false;
  if (!Valid) {
    FreeBuffers(false);
    return;
  }
  // A smaller cache than the last opening's keeps its most recent buffers.
  if (FBufferCount > FMaxBufferCount) AdjustBuffers(false);
  FKeptServed = FBufferCount;
  // Spares adopted before take no more room than the cache leaves.
  const int32_t Room = std::max(FMaxBufferCount - FBufferCount, 0);
  if (static_cast<int32_t>(FSpareBuffers.size()) > Room) FSpareBuffers.resize(static_cast<size_t>(Room));
}

void TORVTableFileManager::CreateAndOpen() { CreateAndOpenNamed(GetFullFileName()); }

void TORVTableFileManager::CreateAndOpenNamed(const TORVString& FullFileName) {
  TORVBaseTable* Table = GetTable();
  if (!Table->GetTemporary() && GetFileExistsNamed(FullFileName)) {
    OpenNamed(FullFileName);
    return;
  }
  TORVFileOptions Options{foLockable};
  if (IsTemporary()) Options.Include(foExclusive);
  if (Table->GetTemporary()) Options.Include(foTemporary);
  TORVFileManager* Files = FTableManager->GetFileManager();
  // A file made inside a restructuring (a working copy's) goes again if
  // the change is undone.
  if (TORVChangeRecord* Record = FTableManager->GetChangeRecord()) Record->Keep(FullFileName, TORVString(), false);
  FKept = false;
  FreeBuffers(false);
  FFileStream = Files->CreateFile(FullFileName, Options);
  try {
    if (!Files->GetVirtualOnly() && !IsTemporary() && !Table->GetSuppressCreateWarning())
      FTableManager->LogEvent(
          LogCategoryWarning, fcOpenTable, 0,
          FormatString(u"The table file %s was not present on disk and was automatically created", {FullFileName}));
    Initialize();
    FWriteFailed = false;
    FWriteLost = false;
    FWritingHeld = false;
    FModified = true;
    Write(!IsTemporary());
  } catch (...) {
    CloseStream();
    throw;
  }
}

void TORVTableFileManager::CloseStream() {
  FKept = FFileStream && CanKeepCache();
  if (FKept) {
    FKeptIdentity = FIdentity;
    FKeptHeader = FDiskHeader;
  }
  FIdentityKnown = false;
  ForgetDiskHeader();
  std::unique_ptr<TORVFileStream> Stream = std::move(FFileStream);
  if (!FKept) FreeBuffers(false);
  FLeftIdle = false;
  if (Stream) {
    Stream->Close();
    FLeftIdle = Stream->GetLeftIdle();
  }
}

void TORVTableFileManager::Close() {
  if (!FFileStream) {
    FreeBuffers(false);
    return;
  }
  try {
    if (FWriteBehavior == wbWhenFull) Write(false);
    // The table's other files were flagged before their own last writes.
    ReleaseWritingFlag();
  } catch (...) {
    try {
      CloseStream();
    } catch (...) {
      // The failed write is the error to report.
    }
    throw;
  }
  CloseStream();
}

void TORVTableFileManager::Reopen() {
  CheckForChanges();
  SetWriteBehavior();
}

void TORVTableFileManager::Rename(const TORVString& NewName) {
  Initialize();
  if (GetFileExists())
    FTableManager->GetFileManager()->RenameFile(GetFullFileName(), GetPath() + NewName + FFileExtension);
}

void TORVTableFileManager::Drop() {
  Initialize();
  if (GetFileExists()) FTableManager->GetFileManager()->DeleteFile(GetFullFileName());
}

void TORVTableFileManager::Empty() {
  FreeBuffers(false);
  const TORVFileWriteBehavior Behavior = FWriteBehavior;
  Initialize();
  FWriteBehavior = Behavior;
  FEmptied = true;
  FModified = true;
}

void TORVTableFileManager::StartWriting() {
  if (FWriteBehavior == wbNormal) CheckForChanges();
}

void TORVTableFileManager::StartTransaction() {
  if (FWriteBehavior == wbNever) return;
  if (FWriteBehavior == wbWhenFull)
    Write(false);
  else
    CheckForChanges();
  FWriteBehavior = wbNever;
}

void TORVTableFileManager::Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  Write(FlushAfterCommit);
  if (AdjustBuffersAfterCommit) AdjustBuffers(false);
  SetWriteBehavior();
}

void TORVTableFileManager::Rollback() {
  CancelWrite();
  SetWriteBehavior();
}

void TORVTableFileManager::CancelWrite() {
  // The changes go before the header is read: a header that reports an
  // interrupted write raises, and changes left behind would be written by
  // the next change beside the torn ones and clear the flag.
  FreeBuffers(true);
  // An Empty that is taken back must not cut the file at the next write.
  FEmptied = false;
  Read(false);
  // A clear flag on disk means no buffer of the failed write reached the
  // file: it is whole as its header says.
  if (!FWriting) {
    FWriteFailed = false;
    FWriteLost = false;
  }
}

void TORVTableFileManager::DropWrite() {
  FreeBuffers(false);
  CancelWrite();
}

void TORVTableFileManager::DropCache() {
  FreeBuffers(false);
  FEmptied = false;
  FModified = false;
  Read(false);
}

bool TORVTableFileManager::CheckForChanges() {
  // Unsaved changes mean that this session holds the table for writing, so
  // no other session can have changed the file; reading the header again
  // would throw the changes away (the numbering of buffers already made
  // among them).
  if (FModified || !FBuffersToWrite.empty()) return false;
  // A cursor checks before every step: most find the header as they left
  // it, and learn so without reading it.
  if (DiskHeaderUnchanged()) return false;
  const int32_t Counter = FUpdateCounter;
  const int32_t NextNumber = FNextNumber;
  const uint64_t Anchor = FHistoryAnchor;
  Read(false);
  if (Counter == FUpdateCounter) return false;
  if (!DropWrittenBuffers(Counter, Anchor, NextNumber)) FreeBuffers(false);
  return true;
}

// ------------------------------------------------------------------- header

bool TORVTableFileManager::DiskHeaderUnchanged() {
  if (!FDiskHeaderKnown || !FFileStream || FDiskNextNumber != FNextNumber) return false;
  const int32_t Size = GetActualHeaderSize();
  return static_cast<int32_t>(FDiskHeader.size()) == Size && FFileStream->HoldsBytes(0, Size, FDiskHeader.data());
}

void TORVTableFileManager::Read(bool Validate) {
  ForgetDiskHeader();
  const int32_t Size = GetActualHeaderSize();
  FHeaderStream.SetSize(Size);
  FFileStream->SetPosition(0);
  if (FFileStream->Read(FHeaderStream.GetMemory(), Size) != Size) {
    if (!GetTable()->GetObjectState().Contains(osInRepair))
      CorruptError(FormatString(u"Error reading header from disk%s", {RepairRequiredNote}));
    // A file cut inside its header (a kill while it was made) holds no
    // buffer: the repair starts it anew from the catalog.
    RebuildHeader();
    return;
  }
  const uint8_t* Raw = FHeaderStream.GetMemory();
  FDiskHeader.assign(Raw, Raw + Size);
  FHeaderStream.SetPosition(CharacterSetOffset);
  const int32_t StoredCharacterSet = FHeaderStream.ReadInteger();
  FHeaderStoredEncrypted = Raw[EncryptedFlagOffset] != 0;
  FHeaderStoredPlain = !FHeaderStoredEncrypted && (StoredCharacterSet == CharacterSetAnsi ||
                                                   StoredCharacterSet == CharacterSetUnicode);
  if (GetTable()->GetEncrypted()) {
    FHeaderStream.InitEncryption(GetSettings().GetEncryptionPasswordDigest());
    FHeaderStream.SetPosition(0);
    FHeaderStream.Decrypt(Size);
  }
  FHeaderStream.SetPosition(0);
  ReadHeader();
  // The cache stands for this header from here on (a caller that finds
  // the counter moved drops what changed first).
  FHistoryAnchor = TORVWriteHistory::NoAnchor;
  if (!IsTemporary() && (FFileStream->GetCapture() == nullptr || !FFileStream->GetCapture()->GetChanged()))
    FHistoryAnchor = FFileStream->GetFileObject()->GetWriteHistory().AnchorAt(FUpdateCounter);
  FDiskNextNumber = FNextNumber;
  FModified = false;
  if (Validate) ValidateHeader();
  if (!GetTable()->GetObjectState().Contains(osInRepair)) {
    if (FWriting && !FAskedJournal) {
      const TORVValueGuard<bool> Asked(FAskedJournal, true);
      if (FTableManager->RecoverInterruptedWrite()) {
        Read(Validate);
        return;
      }
    }
    if (FWriting) FTableManager->WriteFlagError();
    // Numbers the buffer arithmetic relies on; a repair sets them right.
    if (FNextNumber < 1 || FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber)
      CorruptError(FormatString(u"Invalid %s numbers in header (%s, %s)",
                                {GetBufferName(), IntToString(FNextNumber), IntToString(FNextFreeNumber)}));
    // A complete write puts its buffers down before the header that counts
    // them, so a count beyond the file is damage; taken as it stands, the
    // next change would write far past the file's end.
    if (Validate && GetLastNumber() > 0 && GetLastNumber() > GetBuffersOnFile())
      CorruptError(FormatString(u"Invalid total %s count in header (%s) for a file that holds %s%s",
                                {GetBufferName(), IntToString(GetLastNumber()), IntToString(GetBuffersOnFile()),
                                 RepairRequiredNote}));
    FDiskHeaderKnown = true;
  }
}

void TORVTableFileManager::RebuildHeader() {
  Initialize();
  FHeaderRebuilt = true;
  FWriting = true;
  FWriteFailed = true;
  FModified = true;
}

void TORVTableFileManager::ReadHeader() {
  TORVMemoryStream& Stream = FHeaderStream;
  FCheckSum = Stream.ReadLongWord();
  FSignatureDigest.Load(Stream);
  FCharacterSet = Stream.ReadInteger();
  FEncrypted = Stream.ReadBoolean();
  FPasswordDigest.Load(Stream);
  FUpdateCounter = Stream.ReadInteger();
  FNextFreeNumber = Stream.ReadInteger();
  FNextNumber = Stream.ReadInteger();
  FWriting = Stream.ReadBoolean();
}

void TORVTableFileManager::ValidateHeader() {
  static constexpr char16_t EncryptionMismatch[] =
      u"The encryption status does not match the encryption status in the configuration or catalog";
  TORVBaseTable* Table = GetTable();
  TORVEngineManagerSettings& Settings = GetSettings();
  if (Table->GetEncrypted()) {
    // A plain header deciphers to noise, which would read as a wrong
    // password: the stored bytes tell the two apart.
    if (FHeaderStoredPlain) FTableManager->ValidateError(EncryptionMismatch);
    if (!FEncrypted || !FPasswordDigest.Compare(Settings.GetEncryptionPasswordDigest()))
      FTableManager->ValidateError(
          u"The encryption password does not match the default or current engine encryption password, which may be "
          u"caused by the character set not matching the character set in use by the engine");
  } else if (FHeaderStoredEncrypted) {
    FTableManager->ValidateError(EncryptionMismatch);
  }
  if (FCharacterSet != Settings.GetCharacterSet())
    FTableManager->ValidateError(u"The character set does not match the character set in use by the engine");
  if (!Settings.ValidateSignature(FSignatureDigest))
    FTableManager->ValidateError(u"The signature does not match the default or current engine signature");
  if (!Table->GetObjectState().Contains(osUpdatingCheckSum) && FCheckSum != Table->GetCheckSum())
    FTableManager->ValidateError(u"The internal structure does not match the structure in the catalog");
}

void TORVTableFileManager::WriteHeader(bool IncUpdateCounter) {
  TORVBaseTable* Table = GetTable();
  FCheckSum = Table->GetCheckSum();
  FEncrypted = Table->GetEncrypted();
  if (IncUpdateCounter) WrapIncInteger(FUpdateCounter, 1);
  TORVMemoryStream& Stream = FHeaderStream;
  Stream.WriteTORVLongWord(FCheckSum);
  FSignatureDigest.Save(Stream);
  Stream.WriteInteger(FCharacterSet);
  Stream.WriteBoolean(FEncrypted);
  FPasswordDigest.Save(Stream);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FNextFreeNumber);
  Stream.WriteInteger(FNextNumber);
  Stream.WriteBoolean(FWriting);
}

void TORVTableFileManager::SaveHeader(bool IncUpdateCounter) {
  const int32_t Size = GetActualHeaderSize();
  FHeaderStream.SetSize(Size);
  FHeaderStream.SetPosition(0);
  WriteHeader(IncUpdateCounter);
  if (FHeaderStream.GetPosition() < Size) FHeaderStream.Clear(Size - static_cast<int32_t>(FHeaderStream.GetPosition()));
  FHeaderStream.SetSize(Size);
}

void TORVTableFileManager::PutHeader() {
  const int32_t Size = GetActualHeaderSize();
  if (GetTable()->GetEncrypted()) {
    FHeaderStream.InitEncryption(FPasswordDigest);
    FHeaderStream.SetPosition(0);
    FHeaderStream.Encrypt(Size);
  }
  PutHeaderBytes();
}

void TORVTableFileManager::PutHeaderBytes() {
  ForgetDiskHeader();
  const int32_t Size = GetActualHeaderSize();
  FFileStream->SetPosition(0);
  if (FFileStream->Write(FHeaderStream.GetMemory(), Size) != Size) CorruptError(u"Error flushing header to disk");
}

void TORVTableFileManager::RaiseWritingFlag() {
  if ((!FModified && FBuffersToWrite.empty() && !FEmptied) || IsTemporary()) return;
  BeforeUncapturedWrite();
  try {
    FWriting = true;
    PutWritingHeader();
    WriteBarrier();
  } catch (...) {
    FWriteFailed = true;
    throw;
  }
}

uint8_t TORVTableFileManager::SetWritingByte(uint8_t* Header, uint8_t Value) {
  const int32_t Size = GetActualHeaderSize();
  FHeaderStream.SetSize(Size);
  std::memcpy(FHeaderStream.GetMemory(), Header, static_cast<size_t>(Size));
  const bool Encrypted = GetTable()->GetEncrypted();
  if (Encrypted) {
    FHeaderStream.InitEncryption(FPasswordDigest);
    FHeaderStream.SetPosition(0);
    FHeaderStream.Decrypt(Size);
  }
  const uint8_t Was = FHeaderStream.GetMemory()[WritingFlagOffset];
  FHeaderStream.GetMemory()[WritingFlagOffset] = Value;
  if (Encrypted) {
    FHeaderStream.SetPosition(0);
    FHeaderStream.Encrypt(Size);
  }
  std::memcpy(Header, FHeaderStream.GetMemory(), static_cast<size_t>(Size));
  return Was;
}

void TORVTableFileManager::PutWritingFlag(bool Value) { PutWritingByte(Value ? 1 : 0); }

void TORVTableFileManager::ReleaseWritingFlag() {
  if (!FWritingHeld || FHoldWriting) return;
  FWritingHeld = false;
  if (FWriteFailed || !FFileStream) return;
  try {
    BeforeUncapturedWrite();
    KnowWrittenHeader(PutWritingByte(0));
  } catch (...) {
    FWriteFailed = true;
    throw;
  }
}

TORVBytes TORVTableFileManager::PutWritingByte(uint8_t Value) {
  ForgetDiskHeader();
  const int32_t Size = GetActualHeaderSize();
  if (FFileStream->GetSize() < Size) return {};
  TORVBytes Header(static_cast<size_t>(Size));
  FFileStream->SetPosition(0);
  if (FFileStream->Read(Header.data(), Size) != Size) CorruptError(u"Error reading header from disk");
  SetWritingByte(Header.data(), Value);
  FFileStream->SetPosition(0);
  if (FFileStream->Write(Header.data(), Size) != Size) CorruptError(u"Error flushing header to disk");
  FFileStream->Flush();
  return Header;
}

void TORVTableFileManager::KnowWrittenHeader(TORVBytes&& Header) {
  // The header this session just put down clear over a complete write
  // describes its cache as it stands: the next check for changes compares
  // it with the file's head instead of reading it back, and a change of
  // any other session or process raised its counter and shows.
  if (Header.empty() || FModified || !FBuffersToWrite.empty() || FEmptied || FWriting || FWriteFailed || FWriteLost || IsTemporary())
    return;
  FDiskHeader = std::move(Header);
  FDiskNextNumber = FNextNumber;
  FDiskHeaderKnown = true;
}

void TORVTableFileManager::PutWritingHeader() {
  // The header as it stands on disk with only the Writing byte set: a write
  // torn inside it leaves either the old header or one that says Writing,
  // never new counters or a new free-chain head beside a clear flag.
  const int32_t Size = GetActualHeaderSize();
  FHeaderStream.SetSize(Size);
  // The header this session last read or wrote, still the file's as its
  // head shows, is not read again.
  const bool Known = FDiskHeaderKnown && static_cast<int32_t>(FDiskHeader.size()) == Size &&
                     FFileStream->HoldsBytes(0, Size, FDiskHeader.data());
  ForgetDiskHeader();
  if (Known) {
    std::memcpy(FHeaderStream.GetMemory(), FDiskHeader.data(), static_cast<size_t>(Size));
  } else {
    FFileStream->SetPosition(0);
    if (FFileStream->Read(FHeaderStream.GetMemory(), Size) != Size) {
      // A file being made has no header to keep yet.
      SaveHeader(false);
      PutHeader();
      return;
    }
  }
  const bool Encrypted = GetTable()->GetEncrypted();
  if (Encrypted) {
    FHeaderStream.InitEncryption(FPasswordDigest);
    FHeaderStream.SetPosition(0);
    FHeaderStream.Decrypt(Size);
  }
  FCounterOnDisk = ReadPageInt(FHeaderStream.GetMemory() + UpdateCounterOffset);
  FCounterOnDiskKnown = true;
  FHeaderStream.GetMemory()[WritingFlagOffset] = 1;
  if (Encrypted) {
    FHeaderStream.SetPosition(0);
    FHeaderStream.Encrypt(Size);
  }
  PutHeaderBytes();
}

void TORVTableFileManager::WriteBarrier() {
  // Only a file that caches writes in this process could reorder the steps
  // (its block cache writes sorted by position); a disk file written through
  // keeps their order for a crash of the process.
  if (dynamic_cast<TORVBufferedOSFile*>(FFileStream->GetFileObject()) != nullptr) FFileStream->Flush();
}

void TORVTableFileManager::BeforeUncapturedWrite() {
  if (!IsTemporary() && FFileStream && FFileStream->GetCapture() == nullptr) FTableManager->BeforeUnjournaledWrite();
}

bool TORVTableFileManager::Write(bool Flush) {
  if (!FModified && FBuffersToWrite.empty() && !FEmptied) return false;
  BeforeUncapturedWrite();
  ForgetDiskHeader();
  const bool Temporary = IsTemporary();
  bool Result = false;
  FCounterOnDiskKnown = false;
  FHistoryAnchor = TORVWriteHistory::NoAnchor;
  try {
    if (!Temporary) {
      FWriting = true;
      PutWritingHeader();
      WriteBarrier();
    }
    Result = WriteBuffers();
    if (!Temporary) WriteBarrier();
    // A failed write kept every buffer it had listed, so this one put them
    // all down again: the file is whole once its header says so.
    FWriteFailed = FWriteLost;
    const bool Hold = FHoldWriting && !Temporary && !FWriteLost;
    FWriting = FWriteLost || Hold;
    SaveHeader(true);
    PutHeader();
    // The commit's readers in this process learn which buffers it wrote
    // once the journal has put it down (orvwritehistory.h).
    if (FCounterOnDiskKnown)
      if (TORVWriteCapture* Capture = FFileStream->GetCapture()) {
        Capture->NoteCounters(FCounterOnDisk, FUpdateCounter);
        FHistoryAnchor = TORVWriteHistory::OwnCommit;
      }
    FWriting = FWriteLost;
    FWritingHeld = Hold;
    if (Flush && !Temporary) FFileStream->Flush();
  } catch (...) {
    // Until a write completes the header on disk may still say Writing, so
    // the next write puts the header down again even with no buffer left.
    if (!Temporary) FWriteFailed = true;
    FModified = true;
    throw;
  }
  FModified = false;
  if (!FWritingHeld) {
    const uint8_t* Written = FHeaderStream.GetMemory();
    KnowWrittenHeader(TORVBytes(Written, Written + GetActualHeaderSize()));
  }
  return Result;
}

// ------------------------------------------------------------- verification

bool TORVTableFileManager::Verify(bool& FoundErrors, bool RepairErrors) {
  FVerifyKinds.clear();
  bool Result = false;
  try {
    // The header is checked against the file's size, so buffers still
    // waiting to be written go to disk first; an interrupted write is left
    // as it is for the check to find.
    if (!FWriting && !FWriteFailed && !FBuffersToWrite.empty()) Write(false);
    Result = VerifyHeader(FoundErrors, RepairErrors);
    if (Result) Result = VerifyBuffers(FoundErrors, RepairErrors);
  } catch (...) {
    try {
      LogSuppressedVerifyMessages(RepairErrors);
    } catch (...) {
      // The failure of the check is the error to report.
    }
    throw;
  }
  LogSuppressedVerifyMessages(RepairErrors);
  return Result;
}

void TORVTableFileManager::LogSuppressedVerifyMessages(bool RepairErrors) {
  std::map<TORVString, TVerifyKind> Kinds = std::move(FVerifyKinds);
  FVerifyKinds.clear();
  for (const auto& Entry : Kinds) {
    const TVerifyKind& Kind = Entry.second;
    if (Kind.Count <= MaxVerifyMessagesPerKind) continue;
    WriteVerifyMessage(FormatString(u"%s further errors like: %s",
                                    {IntToString(Kind.Count - MaxVerifyMessagesPerKind), Kind.FirstSuppressed}),
                       Kind.Object, RepairErrors);
  }
}

bool TORVTableFileManager::VerifyBuffers(bool& /*FoundErrors*/, bool /*RepairErrors*/) { return true; }

bool TORVTableFileManager::VerifyHeader(bool& FoundErrors, bool RepairErrors) {
  auto Found = [&](const TORVString& Message) {
    FoundErrors = true;
    LogVerifyMessage(Message, nullptr, RepairErrors);
  };
  if (FWriting || FWriteFailed) {
    Found(u"Write interrupted");
    if (RepairErrors) {
      FWriting = false;
      FWriteFailed = false;
      FWriteLost = false;
      FModified = true;
    }
  }
  const int32_t AvailableHeaderSize = GetAvailableHeaderSize();
  const int32_t BufferSize = GetBufferSize();
  const int64_t FileSize = FFileStream->GetSize();
  auto CheckFree = [&](bool Valid) {
    if (Valid) return;
    Found(FormatString(u"Invalid free %s list pointer (%s)", {GetBufferName(), IntToString(FNextFreeNumber)}));
    if (RepairErrors) SetNextFreeNumber(0);
  };
  if (FileSize <= AvailableHeaderSize) {
    if (FNextNumber != 1) {
      Found(FormatString(u"Invalid total %s count (%s)",
                         {GetBufferName(), IntToString(static_cast<int64_t>(FNextNumber) - 1)}));
      if (RepairErrors) {
        FNextNumber = 1;
        DropBuffersFrom(FNextNumber);
        FModified = true;
      }
    }
    CheckFree(FNextFreeNumber == 0);
  } else {
    const int64_t Buffers = (FileSize - AvailableHeaderSize) / BufferSize;
    if ((FileSize - AvailableHeaderSize) % BufferSize != 0) {
      Found(FormatString(u"Invalid %s boundary detected", {GetBufferName()}));
      if (RepairErrors) FFileStream->SetSize(AvailableHeaderSize + Buffers * BufferSize);
    }
    if (Buffers + 1 != FNextNumber) {
      Found(FormatString(u"Invalid total %s count (%s)",
                         {GetBufferName(), IntToString(static_cast<int64_t>(FNextNumber) - 1)}));
      if (RepairErrors) {
        FNextNumber = static_cast<int32_t>(std::min<int64_t>(Buffers + 1, std::numeric_limits<int32_t>::max()));
        DropBuffersFrom(FNextNumber);
        FModified = true;
      }
    }
    CheckFree(FNextFreeNumber >= 0 && FNextFreeNumber < FNextNumber);
  }
  return true;
}

void TORVTableFileManager::LogVerifyMessage(const TORVString& Message, TORVConfigObject* Obj, bool RepairErrors) {
  // A damaged file may hold the same fault in millions of buffers: each
  // kind (the message without its numbers) is logged a bounded number of
  // times, and the rest are counted for one closing line.
  if (RepairErrors) ++FFixedFindings;
  TORVString Key = Obj != nullptr ? Obj->GetName() + u'\n' : TORVString();
  for (char16_t Char : Message)
    if (Char < u'0' || Char > u'9') Key += Char;
  TVerifyKind& Kind = FVerifyKinds[Key];
  ++Kind.Count;
  if (Kind.Count > MaxVerifyMessagesPerKind) {
    if (Kind.Count == MaxVerifyMessagesPerKind + 1) {
      Kind.FirstSuppressed = Message;
      Kind.Object = Obj;
    }
    return;
  }
  WriteVerifyMessage(Message, Obj, RepairErrors);
}

void TORVTableFileManager::WriteVerifyMessage(const TORVString& Message, TORVConfigObject* Obj, bool RepairErrors) {
  TORVBaseTable* Table = GetTable();
  const TORVString Result = RepairErrors ? u"Fixed" : u"Not Fixed";
  TORVString Line =
      Obj != nullptr
          ? FormatString(u"Verification error for the %s %s in the %s %s file %s (%s) - %s",
                         {Obj->GetTypeName(), Obj->GetName(), Table->GetName(), Table->GetTypeName(),
                          GetFullFileName(), Message, Result})
          : FormatString(u"Verification error for the %s %s file %s (%s) - %s",
                         {Table->GetName(), Table->GetTypeName(), GetFullFileName(), Message, Result});
  FTableManager->GetSessionManager().LogMessage(Line);
}

// ------------------------------------------------------------ key values

TORVString KeyValuesAsString(TORVKeyValues& KeyValues) {
  TORVString Result;
  for (int32_t Index = 0; Index < KeyValues.GetCount(); ++Index) {
    if (Index > 0) Result += u',';
    Result += KeyValues.GetItems(Index)->GetAsString();
  }
  return Result;
}

}  // namespace orv