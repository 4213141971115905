#include "storage/orvtablefile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvtable.h"
#include "core/orvbitmap.h"
#include "core/orvfilepath.h"
#include "core/orvkeyvalues.h"
#include "core/orvliteral.h"
#include "core/orvmath.h"
#include "core/orvsessionmgr.h"
#include "core/orvstrings.h"
#include "core/orvvalue.h"
#include "storage/orvenginesettings.h"
#include "storage/orvosfilemgr.h"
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
  Read(false);
  if (Counter == FUpdateCounter) return false;
  FreeBuffers(false);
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
    PutWritingByte(0);
  } catch (...) {
    FWriteFailed = true;
    throw;
  }
}

void TORVTableFileManager::PutWritingByte(uint8_t Value) {
  ForgetDiskHeader();
  const int32_t Size = GetActualHeaderSize();
  if (FFileStream->GetSize() < Size) return;
  TORVBytes Header(static_cast<size_t>(Size));
  FFileStream->SetPosition(0);
  if (FFileStream->Read(Header.data(), Size) != Size) CorruptError(u"Error reading header from disk");
  SetWritingByte(Header.data(), Value);
  FFileStream->SetPosition(0);
  if (FFileStream->Write(Header.data(), Size) != Size) CorruptError(u"Error flushing header to disk");
  FFileStream->Flush();
}

void TORVTableFileManager::PutWritingHeader() {
  ForgetDiskHeader();
  // The header as it stands on disk with only the Writing byte set: a write
  // torn inside it leaves either the old header or one that says Writing,
  // never new counters or a new free-chain head beside a clear flag.
  const int32_t Size = GetActualHeaderSize();
  FHeaderStream.SetSize(Size);
  FFileStream->SetPosition(0);
  if (FFileStream->Read(FHeaderStream.GetMemory(), Size) != Size) {
    // A file being made has no header to keep yet.
    SaveHeader(false);
    PutHeader();
    return;
  }
  const bool Encrypted = GetTable()->GetEncrypted();
  if (Encrypted) {
    FHeaderStream.InitEncryption(FPasswordDigest);
    FHeaderStream.SetPosition(0);
    FHeaderStream.Decrypt(Size);
  }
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

bool TORVTableFileManager::Write(bool Flush) {
  if (!FModified && FBuffersToWrite.empty() && !FEmptied) return false;
  ForgetDiskHeader();
  const bool Temporary = IsTemporary();
  bool Result = false;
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
  return Result;
}

// -------------------------------------------------------------------- cache

TORVTableFileBuffer* TORVTableFileManager::FindBuffer(int32_t Number) const {
  return FBuffers.Find(Number);
}

void TORVTableFileManager::LinkFirst(TORVTableFileBuffer* Buffer) {
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
}

void TORVTableFileManager::LinkPassing(TORVTableFileBuffer* Buffer) {
  TORVTableFileBuffer* Before = FPassingFirst != nullptr ? FPassingFirst->FPrevBuffer : FLastBuffer;
  Buffer->FPrevBuffer = Before;
  Buffer->FNextBuffer = FPassingFirst;
  if (Before != nullptr)
    Before->FNextBuffer = Buffer;
  else
    FFirstBuffer = Buffer;
  if (FPassingFirst != nullptr)
    FPassingFirst->FPrevBuffer = Buffer;
  else
    FLastBuffer = Buffer;
  FPassingFirst = Buffer;
  Buffer->FPassing = true;
  ++FPassingCount;
}

void TORVTableFileManager::Unlink(TORVTableFileBuffer* Buffer) {
  if (Buffer->FPassing) {
    // The next buffer of a passing one is passing too, or there is none.
    if (FPassingFirst == Buffer) FPassingFirst = Buffer->FNextBuffer;
    Buffer->FPassing = false;
    --FPassingCount;
  }
  if (Buffer->FPrevBuffer != nullptr)
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else
    FFirstBuffer = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer != nullptr)
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else
    FLastBuffer = Buffer->FPrevBuffer;
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = nullptr;
}

void TORVTableFileManager::MoveToFront(TORVTableFileBuffer* Buffer) {
  if (FFirstBuffer == Buffer && !Buffer->FPassing) return;
  Unlink(Buffer);
  LinkFirst(Buffer);
}

void TORVTableFileManager::DropBuffer(TORVTableFileBuffer* Buffer) {
  if (Buffer->FWriteFlag) {
    if (FWriteFailed) FWriteLost = true;
    FBuffersToWrite.erase(std::remove(FBuffersToWrite.begin(), FBuffersToWrite.end(), Buffer),
                          FBuffersToWrite.end());
    Buffer->FWriteFlag = false;
  }
  Unlink(Buffer);
  if (FBuffers.Find(Buffer->FNumber) != Buffer) throw std::logic_error("table-file buffer missing from its cache map");
  std::unique_ptr<TORVTableFileBuffer> Owned = FBuffers.Take(Buffer->FNumber);
  --FBufferCount;
  if (Owned->FUseCount > 0) {
    Owned->FDetached = true;
    FHeldCount -= Owned->FUseCount;
    FDetachedBuffers.push_back(std::move(Owned));
  } else {
    SpareBuffer(std::move(Owned));
  }
}

void TORVTableFileManager::AdoptSpareBuffers(std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares) {
  // Each spare is bound to this file as GetNewBuffer takes it: a table
  // that opens for every execution must not walk up to a whole cache's
  // worth of spares each time.
  if (FSpareBuffers.empty()) {
    FSpareBuffers = std::move(Spares);
    if (!FSpareBuffers.empty()) AdoptedSpares(*FSpareBuffers.front());
    return;
  }
  for (auto& Spare : Spares) FSpareBuffers.push_back(std::move(Spare));
}

void TORVTableFileManager::AdoptSpareMapPages(TORVBufferMap<TORVTableFileBuffer>::TSparePages Pages) {
  FBuffers.AdoptSparePages(std::move(Pages));
}

void TORVTableFileManager::SpareBuffer(std::unique_ptr<TORVTableFileBuffer> Owned) {
  if (FBufferCount + static_cast<int32_t>(FSpareBuffers.size()) >= FMaxBufferCount) return;
  if (!Owned->Recycle()) return;
  Owned->FSpareIndex = FSpareBuffers.size();
  FSpareBuffers.push_back(std::move(Owned));
}

size_t TORVTableFileManager::SpareIndexOf(const TORVTableFileBuffer* Buffer) const {
  // The index a spare was given goes stale when spares are appended to
  // another manager's: then it names another buffer, or none.
  if (Buffer == nullptr || Buffer->FSpareIndex >= FSpareBuffers.size() ||
      FSpareBuffers[Buffer->FSpareIndex].get() != Buffer)
    return FSpareBuffers.size();
  return Buffer->FSpareIndex;
}

std::unique_ptr<TORVTableFileBuffer> TORVTableFileManager::TakeSpare(size_t Index) {
  std::unique_ptr<TORVTableFileBuffer> Taken = std::move(FSpareBuffers[Index]);
  if (Index + 1 != FSpareBuffers.size()) {
    FSpareBuffers[Index] = std::move(FSpareBuffers.back());
    FSpareBuffers[Index]->FSpareIndex = Index;
  }
  FSpareBuffers.pop_back();
  return Taken;
}

void TORVTableFileManager::DropBuffersFrom(int32_t Number) {
  // Cached buffers past the end of the file would otherwise be handed out
  // again as new ones under the same number.
  std::erase_if(FBuffersToWrite, [this, Number](TORVTableFileBuffer* Buffer) {
    if (Buffer->FNumber < Number) return false;
    if (FWriteFailed) FWriteLost = true;
    Buffer->FWriteFlag = false;
    return true;
  });
  std::vector<TORVTableFileBuffer*> Beyond;
  for (TORVTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer)
    if (Buffer->FNumber >= Number) Beyond.push_back(Buffer);
  for (TORVTableFileBuffer* Buffer : Beyond) DropBuffer(Buffer);
}

void TORVTableFileManager::FreeBuffers(bool WriteBuffersOnly) {
  // The write list is emptied once here, so that no drop searches it: a
  // rollback of a long transaction stays linear in its buffers.
  std::vector<TORVTableFileBuffer*> Listed = std::move(FBuffersToWrite);
  FBuffersToWrite.clear();
  for (TORVTableFileBuffer* Buffer : Listed) {
    if (FWriteFailed) FWriteLost = true;
    Buffer->FWriteFlag = false;
  }
  if (WriteBuffersOnly) {
    for (TORVTableFileBuffer* Buffer : Listed) DropBuffer(Buffer);
    return;
  }
  // Everything goes at once: the buffers a caller still holds are freed
  // by their last PutBuffer, the others become spare ones.
  TORVTableFileBuffer* Buffer = FFirstBuffer;
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FPassingFirst = nullptr;
  FPassingCount = 0;
  FBufferCount = 0;
  while (Buffer != nullptr) {
    TORVTableFileBuffer* Next = Buffer->FNextBuffer;
    Buffer->FPrevBuffer = nullptr;
    Buffer->FNextBuffer = nullptr;
    Buffer->FPassing = false;
    std::unique_ptr<TORVTableFileBuffer> Owned = FBuffers.Take(Buffer->FNumber);
    if (Owned.get() != Buffer) throw std::logic_error("table-file buffer missing from its cache map");
    if (Owned->FUseCount > 0) {
      Owned->FDetached = true;
      FHeldCount -= Owned->FUseCount;
      FDetachedBuffers.push_back(std::move(Owned));
    } else {
      SpareBuffer(std::move(Owned));
    }
    Buffer = Next;
  }
  FBuffers.Clear();
}

void TORVTableFileManager::LinkNew(TORVTableFileBuffer* Buffer, bool Passing) {
  if (Passing)
    LinkPassing(Buffer);
  else
    LinkFirst(Buffer);
}

TORVTableFileBuffer* TORVTableFileManager::GetNewBuffer(int32_t Number, bool ReadInto, bool Passing) {
  ORV_ASSERT(FBuffers.Find(Number) == nullptr);
  TORVTableFileBuffer* Buffer = nullptr;
  if (FBufferCount >= FMaxBufferCount) Buffer = ClearLastBufferInChain();
  if (Buffer == nullptr) {
    std::unique_ptr<TORVTableFileBuffer> Created;
    // A spare of another size (the row layout changed under a file kept
    // open) would be read into short: all of them go.
    if (!FSpareBuffers.empty() && FSpareBuffers.back()->GetBufferStream().GetSize() != GetBufferStreamSize())
      FSpareBuffers.clear();
    // A buffer no read fills (a new row at the file's end) takes the last
    // spare as it is: placing it by number would make a new one and free
    // that spare, a quarter of a new row's cost, and its place gains only
    // a walk over rows cached in this opening, as the spare is placed in
    // its own slot again when the file reopens. For a read, a buffer made
    // in Number's own place finds that place free, so no spare lay there:
    // only when none can be made there is a spare lying in Number's place
    // (the row it was before a reopening) looked for, and taken first.
    if (!ReadInto && !FSpareBuffers.empty()) {
      Created = TakeSpare(FSpareBuffers.size() - 1);
      Created->ClearBytes();
      Created->Rebind(*this);
    } else if ((Created = CreateBufferAt(Number, !ReadInto)) != nullptr) {
      // The cached and spare buffers together stay within the cache's
      // count, as when the spare had been taken.
      if (!FSpareBuffers.empty()) FSpareBuffers.pop_back();
    } else if (!FSpareBuffers.empty()) {
      const size_t InPlace = SpareIndexOf(BufferPlacedAt(Number));
      Created = TakeSpare(InPlace < FSpareBuffers.size() ? InPlace : FSpareBuffers.size() - 1);
      // Zeroed as it is taken, not as it is spared: a table that closes
      // for good (a query's result) frees its spares unused. One that a
      // read fills whole next needs no zeros.
      if (!ReadInto) Created->ClearBytes();
      Created->Rebind(*this);
    } else {
      Created = CreateBuffer();
    }
    Buffer = Created.get();
    Buffer->Initialize();
    Buffer->FNumber = Number;
    LinkNew(Buffer, Passing);
    FBuffers.Insert(Number, std::move(Created));
    ++FBufferCount;
    return Buffer;
  }
  if (FBuffers.Find(Buffer->FNumber) != Buffer)
    CorruptError(FormatString(u"Cannot find %s during ejection from cache", {GetBufferName()}));
  FBuffers.Renumber(Buffer->FNumber, Number);
  Unlink(Buffer);
  LinkNew(Buffer, Passing);
  Buffer->Initialize();
  Buffer->FNumber = Number;
  return Buffer;
}

TORVTableFileBuffer* TORVTableFileManager::ClearLastBufferInChain() {
  auto FindCleanFrom = [](TORVTableFileBuffer* From) -> TORVTableFileBuffer* {
    for (TORVTableFileBuffer* Buffer = From; Buffer != nullptr; Buffer = Buffer->FPrevBuffer)
      if (!Buffer->FModified && Buffer->FUseCount == 0 && !Buffer->FWriteFlag) return Buffer;
    return nullptr;
  };
  auto FindClean = [&]() -> TORVTableFileBuffer* {
    // A ring still filling must not give up its newest buffers, the run
    // being read among them: the room comes from the buffers before it.
    if (FFillingRing && FPassingFirst != nullptr && FPassingCount < PassingRing())
      if (TORVTableFileBuffer* Buffer = FindCleanFrom(FPassingFirst->FPrevBuffer)) return Buffer;
    return FindCleanFrom(FLastBuffer);
  };
  if (FWriteBehavior == wbWhenFull) {
    TORVTableFileBuffer* Buffer = FindClean();
    if (Buffer == nullptr) {
      // This file goes down without the other files' changes that belong
      // with it (a row's keys): the flag stays set until the table writes
      // them all.
      FTableManager->BeforeFileWritesAlone(*this);
      FHoldWriting = true;
      try {
        Write(false);
      } catch (...) {
        FHoldWriting = false;
        throw;
      }
      FHoldWriting = false;
      Buffer = FindClean();
    }
    return Buffer;
  }
  if (GetWriteBufferCount() + FMaxReadAheadBufferCount < FBufferCount) return FindClean();
  return nullptr;
}

void TORVTableFileManager::LimitCache(int32_t Count) {
  FMaxBufferCount = std::min(FMaxBufferCount, std::max(Count, 2 * FMaxReadAheadBufferCount));
  AdjustBuffers(false);
  const int32_t Room = std::max(FMaxBufferCount - FBufferCount, 0);
  if (static_cast<int32_t>(FSpareBuffers.size()) > Room) FSpareBuffers.resize(static_cast<size_t>(Room));
}

void TORVTableFileManager::AdjustBuffers(bool WriteBuffersOnly) {
  const int32_t Limit = WriteBuffersOnly ? FMaxWriteBufferCount : FMaxBufferCount;
  TORVTableFileBuffer* Buffer = FLastBuffer;
  while (Buffer != nullptr && FBufferCount > Limit) {
    TORVTableFileBuffer* Prior = Buffer->FPrevBuffer;
    if (!Buffer->FModified && Buffer->FUseCount == 0 && !Buffer->FWriteFlag) {
      if (FindBuffer(Buffer->FNumber) != Buffer)
        CorruptError(FormatString(u"Cannot find %s during ejection from cache", {GetBufferName()}));
      DropBuffer(Buffer);
    }
    Buffer = Prior;
  }
}

TORVTableFileBuffer* TORVTableFileManager::GetBuffer(int32_t BufferNum, bool ReadAhead, bool& FoundChanges,
                                                     int32_t ReadAheadCount, int32_t Direction) {
  if (BufferNum < 1 || BufferNum > FNextNumber)
    CorruptError(FormatString(u"Invalid %s number specified for retrieval from cache", {GetBufferName()}));
  FoundChanges = false;
  TORVTableFileBuffer* Buffer = nullptr;
  if (BufferNum == FNextNumber) {
    CheckMaxBuffers();
    Buffer = GetNewBuffer(BufferNum);
    Buffer->IncUseCount();
    ++FHeldCount;
    IncNextNumber();
    ++FHits;
    return Buffer;
  }
  Buffer = GetCachedBuffer(BufferNum);
  if (Buffer != nullptr) return Buffer;
  // A forward read-ahead into a full cache passes through the ring.
  const bool Passing =
      FWalking && ReadAhead && Direction == 1 && FBufferCount >= FMaxBufferCount && HoldsPassingRing();
  if (FTableManager->CheckForChanges(false)) {
    FoundChanges = true;
    return nullptr;
  }
  // Buffers past the last one on disk were appended by this session and
  // exist only in its cache: a read never reaches them, and one that left
  // the cache unchanged is new again.
  const int32_t LastOnDisk = std::min(FDiskNextNumber, FNextNumber) - 1;
  if (BufferNum > LastOnDisk) {
    Buffer = GetNewBuffer(BufferNum);
    ++FHits;
  } else {
    int32_t First = BufferNum;
    int32_t Count = 1;
    if (ReadAhead && Direction != 0) {
      // Forward, no further than the header's last buffer; a file that
      // holds fewer gives a short read, of which only the buffer asked
      // for must be whole.
      if (Direction == 1) {
        Count = std::min(ReadAheadCount, LastOnDisk - BufferNum + 1);
      } else {
        Count = std::min(ReadAheadCount, BufferNum);
        First = BufferNum - std::max(Count, 1) + 1;
      }
      Count = std::max(Count, 1);
    }
    Buffer = ReadBuffers(First, Count, BufferNum, Passing && Count > 1);
  }
  // Both ways above leave the buffer mapped under its number, a second
  // map look-up per read would only restate that.
  if (Buffer == nullptr || Buffer->FNumber != BufferNum)
    CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  ORV_ASSERT(FindBuffer(BufferNum) == Buffer);
  Buffer->IncUseCount();
  ++FHeldCount;
  Buffer->CheckLoad();
  return Buffer;
}

TORVTableFileBuffer* TORVTableFileManager::GetSettledBuffer(int32_t BufferNum, bool ReadAhead, int32_t ReadAheadCount,
                                                            int32_t Direction) {
  for (int32_t Attempt = 1;; ++Attempt) {
    bool FoundChanges = false;
    if (TORVTableFileBuffer* Buffer = GetBuffer(BufferNum, ReadAhead, FoundChanges, ReadAheadCount, Direction))
      return Buffer;
    // A restart re-read the header: the buffer may be gone with the file's end.
    if (BufferNum > GetLastNumber())
      CorruptError(FormatString(u"Invalid %s number specified for retrieval from cache", {GetBufferName()}));
    if (Attempt >= MaxSettleAttempts)
      CorruptError(FormatString(u"The %s %s kept changing during retrieval from cache",
                                {GetBufferName(), IntToString(BufferNum)}));
  }
}

TORVTableFileBuffer* TORVTableFileManager::GetCachedBuffer(int32_t BufferNum) {
  TORVTableFileBuffer* Buffer = FindBuffer(BufferNum);
  if (Buffer == nullptr) return nullptr;
  // A passing buffer keeps its place in the ring: a walk reads each of
  // them once, and moved up they would push out the buffers kept.
  if (!Buffer->FPassing) MoveToFront(Buffer);
  ++FHits;
  Buffer->IncUseCount();
  ++FHeldCount;
  Buffer->CheckLoad();
  return Buffer;
}

void TORVTableFileManager::PutBuffer(TORVTableFileBuffer* Buffer) {
  if (!Buffer->FDetached && Buffer->FUseCount > 0) --FHeldCount;
  Buffer->DecUseCount();
  if (Buffer->FDetached) {
    if (Buffer->FUseCount == 0)
      std::erase_if(FDetachedBuffers, [Buffer](const auto& Held) { return Held.get() == Buffer; });
    return;
  }
  if (Buffer->FModified && !Buffer->FWriteFlag) {
    Buffer->FWriteFlag = true;
    FBuffersToWrite.push_back(Buffer);
  }
  // A changed buffer cannot be taken back until it is written: in the ring
  // every later search for room would pass over it.
  if (Buffer->FModified && Buffer->FPassing) MoveToFront(Buffer);
}

TORVTableFileBuffer* TORVTableFileManager::ReadBuffers(int32_t FirstNum, int32_t Count, int32_t Wanted,
                                                       bool Passing) {
  ++FMisses;
  const int32_t BufferSize = GetBufferSize();
  const int64_t Size = static_cast<int64_t>(Count) * BufferSize;
  TORVStreamEmptier Emptier(FReadStream);
  struct TRangeClear {
    TORVTableFileManager* Manager;
    ~TRangeClear() {
      Manager->FReadBufferStart = 0;
      Manager->FReadBufferEnd = 0;
    }
  } RangeClear{this};
  FReadStream.SetSize(Size);
  FReadBufferStart = FirstNum;
  FReadBufferEnd = FirstNum + Count - 1;
  const int64_t Offset = GetAvailableHeaderSize() + static_cast<int64_t>(FirstNum - 1) * BufferSize;
  FFileStream->SetPosition(Offset);
  int32_t BytesRead = FFileStream->Read(FReadStream.GetMemory(), static_cast<int32_t>(Size));
  // The buffer asked for lies on disk, so a read that ends before it is a
  // damaged file; the others are taken as far as the file holds them.
  const int64_t Needed = static_cast<int64_t>(Wanted - FirstNum + 1) * BufferSize;
  if (BytesRead < Needed)
    CorruptError(FormatString(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                              {GetBufferName(), IntToString(FFileStream->GetSize()), IntToString(Offset),
                               IntToString(Size), IntToString(static_cast<int64_t>(BytesRead))}));
  ++FReads;
  FBytesRead += BytesRead;
  const int32_t Slices = BytesRead / BufferSize;
  if (FEncrypted)
    for (int32_t Slice = 0; Slice < Slices; ++Slice) {
      FReadStream.SetPosition(static_cast<int64_t>(Slice) * BufferSize);
      FReadStream.Decrypt(BufferSize);
    }
  // The buffer asked for is known to be missing (its caller looked), so
  // only the ones read ahead are looked up.
  struct TRingFill {
    bool& Filling;
    ~TRingFill() { Filling = false; }
  } RingFill{FFillingRing};
  FFillingRing = Passing;
  // The wanted set stays as it is through one read: a probe keeps the leaf
  // its last test reached, where each test would descend from the root.
  std::optional<TORVSparseBitmapProbe> WantedProbe;
  if (FReadAheadWanted != nullptr) WantedProbe.emplace(*FReadAheadWanted);
  auto Deal = [this, BufferSize, FirstNum, Wanted, Passing, &WantedProbe](int32_t Number) {
    TORVTableFileBuffer* Buffer = Number == Wanted ? nullptr : FindBuffer(Number);
    if (Buffer == nullptr && Number != Wanted && WantedProbe && !WantedProbe->BitSet(Number)) return Buffer;
    if (Buffer == nullptr) Buffer = GetNewBuffer(Number, true, Passing);
    Buffer->ReadAt(FReadStream, (Number - FirstNum) * BufferSize, BufferSize);
    return Buffer;
  };
  // The buffer asked for last, at the front of the cache's order; the ones
  // after it before the ones before it, nearest last.
  for (int32_t Number = FirstNum + Slices - 1; Number > Wanted; --Number) Deal(Number);
  for (int32_t Number = FirstNum; Number < Wanted; ++Number) Deal(Number);
  return Deal(Wanted);
}

bool TORVTableFileManager::BridgesGap(int32_t From, int32_t To, int32_t DiskEnd, int32_t BufferSize) const {
  if (static_cast<int64_t>(To - From) * BufferSize > MaxBridgedBytes) return false;
  for (int32_t Number = From; Number < To; ++Number) {
    if (Number >= DiskEnd || InReadBuffer(Number)) return false;
    const TORVTableFileBuffer* Buffer = FindBuffer(Number);
    if (Buffer == nullptr || Buffer->FModified || Buffer->FWriteFlag || Buffer->FUseCount > 0) return false;
  }
  return true;
}

bool TORVTableFileManager::WriteBuffers() {
  if (FBuffersToWrite.empty()) {
    if (!FEmptied) return false;
    FEmptied = false;
    TruncateToHeader();
    ++FWrites;
    return false;
  }
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, GetWriteBufferCount());
  const auto ByNumber = [](const TORVTableFileBuffer* A, const TORVTableFileBuffer* B) {
    return A->FNumber < B->FNumber;
  };
  // Rows appended one after another are listed in their order already: one
  // pass over the list instead of a sort of a transaction's every row.
  if (!std::is_sorted(FBuffersToWrite.begin(), FBuffersToWrite.end(), ByNumber))
    std::sort(FBuffersToWrite.begin(), FBuffersToWrite.end(), ByNumber);
  const int32_t BufferSize = GetBufferSize();
  std::vector<TORVTableFileBuffer*> Skipped;
  size_t Next = 0;
  // Afterwards only the skipped buffers stay listed. After a failure the
  // disk may hold any mix of old and new buffers of this write, so every
  // buffer of it stays listed and modified: a later complete write puts
  // them all down again and leaves the file whole.
  struct TListReset {
    TORVTableFileManager* Manager;
    std::vector<TORVTableFileBuffer*>& Skipped;
    size_t& Next;
    bool Completed = false;
    ~TListReset() {
      if (Completed) {
        for (size_t Index = Next; Index < Manager->FBuffersToWrite.size(); ++Index)
          Manager->FBuffersToWrite[Index]->FWriteFlag = false;
        Manager->FBuffersToWrite = Skipped;
      } else {
        for (TORVTableFileBuffer* Buffer : Manager->FBuffersToWrite) {
          Buffer->FWriteFlag = true;
          Buffer->FModified = true;
        }
      }
      Manager->FWriteStream.SetSize(0);
    }
  } Reset{this, Skipped, Next};
  bool Result = false;
  const size_t Count = FBuffersToWrite.size();
  // One allocation for the runs of this write instead of a doubling growth
  // in each of them; a run holds at most MaxWriteRunSize and one buffer.
  const int64_t RunBuffers = std::min<int64_t>(static_cast<int64_t>(Count), MaxWriteRunSize / BufferSize + 1);
  FWriteStream.SetCapacity(static_cast<int32_t>(RunBuffers * BufferSize));
  // Runs a few idle unchanged buffers apart go down in one system call
  // with those buffers' bytes between them (see BridgesGap); the runs
  // stay what the statistics count and a short write reports. A file
  // written from empty or enciphered writes each run on its own.
  const bool Bridging = !FEmptied && !FEncrypted;
  const int32_t DiskEnd = FDiskNextNumber;
  std::vector<TRun> Runs;
  while (Next < Count) {
    TORVTableFileBuffer* First = FBuffersToWrite[Next];
    if (First->FUseCount > 0) {
      if (FWriteBehavior != wbWhenFull)
        CorruptError(
            FormatString(u"Attempted to flush a %s from the cache while it is in use", {GetBufferName()}));
      Skipped.push_back(First);
      ++Next;
      continue;
    }
    if (!Runs.empty()) {
      const int32_t From = Runs.back().FirstNumber + Runs.back().Size / BufferSize;
      if (Bridging && FWriteStream.GetSize() <= MaxWriteRunSize &&
          BridgesGap(From, First->FNumber, DiskEnd, BufferSize)) {
        for (int32_t Number = From; Number < First->FNumber; ++Number)
          FWriteStream.Write(FindBuffer(Number)->FBufferStream->GetMemory(), BufferSize);
      } else {
        PutRuns(Runs);
        Runs.clear();
      }
    }
    // A lone changed buffer that nothing may bridge to (a page larger than
    // any bridge, as an index's) goes down from its own bytes: gathering it
    // into the write stream first would copy every page of the write.
    if (Runs.empty() && !FEmptied && !FEncrypted && BufferSize > MaxBridgedBytes &&
        (Next + 1 == Count || FBuffersToWrite[Next + 1]->FNumber != First->FNumber + 1)) {
      PutLoneBuffer(*First);
      ++Next;
      Result = true;
      continue;
    }
    if (Runs.empty()) FWriteStream.Rewind();
    const int64_t RunStart = FWriteStream.GetSize();
    int32_t Expected = First->FNumber;
    int64_t Gathered = 0;
    while (Next < Count) {
      TORVTableFileBuffer* Buffer = FBuffersToWrite[Next];
      if (Buffer->FUseCount > 0 || Buffer->FNumber != Expected || Gathered > MaxWriteRunSize) break;
      if (InReadBuffer(Buffer->FNumber)) Buffer->FReadFlag = true;
      Buffer->Write(FWriteStream);
      Gathered += BufferSize;
      ++Expected;
      ++Next;
    }
    Runs.push_back({First->FNumber, RunStart, static_cast<int32_t>(FWriteStream.GetSize() - RunStart)});
    Result = true;
  }
  if (!Runs.empty()) PutRuns(Runs);
  Reset.Completed = true;
  return Result;
}

void TORVTableFileManager::StartAppend(int32_t Count) {
  if (!IsTemporary() || FNextFreeNumber != 0)
    throw std::logic_error("table file: appended buffers need a temporary file without free buffers");
  ForgetDiskHeader();
  // An Empty not yet written would cut the file after the run.
  if (FEmptied) {
    FEmptied = false;
    TruncateToHeader();
  }
  const int32_t BufferSize = GetBufferSize();
  const int32_t RunBuffers = std::max(MaxWriteRunSize / BufferSize, 1);
  FAppendRunBytes = RunBuffers * BufferSize;
  FAppendFirst = FNextNumber;
  FWriteStream.Rewind();
  FWriteStream.SetCapacity(std::min(std::max(Count, 1), RunBuffers) * BufferSize);
}

void TORVTableFileManager::AppendBuffer(TORVTableFileBuffer& Buffer) {
  IncNextNumber();
  // Write's steps, which no kind of buffer overrides, taken here without
  // its virtual calls and their frames: every row of a built result passes
  // through once.
  TORVMemoryStream& Own = Buffer.FOwnStream;
  Own.TORVMemoryStream::SetPosition(0);
  Buffer.Save(Own);
  Own.TORVMemoryStream::SetPosition(0);
  FWriteStream.TORVMemoryStream::Write(Own.GetMemory(), GetBufferSize());
  Buffer.FWriteFlag = false;
  if (FWriteStream.GetSize() >= FAppendRunBytes) PutAppendRun();
}

void TORVTableFileManager::PutRun(int32_t FirstNumber, int32_t RunSize) {
  const int32_t BufferSize = GetBufferSize();
  if (FEncrypted)
    for (int32_t Slice = 0; Slice * BufferSize < RunSize; ++Slice) {
      FWriteStream.SetPosition(static_cast<int64_t>(Slice) * BufferSize);
      FWriteStream.Encrypt(BufferSize);
    }
  PutBytes(FirstNumber, FWriteStream.GetMemory(), RunSize);
}

void TORVTableFileManager::PutBytes(int32_t FirstNumber, const uint8_t* Bytes, int32_t Size) {
  const int64_t Offset = GetAvailableHeaderSize() + static_cast<int64_t>(FirstNumber - 1) * GetBufferSize();
  FFileStream->SetPosition(Offset);
  const int32_t Written = FFileStream->Write(Bytes, Size);
  if (Written != Size) FlushError(Offset, Size, Written);
  ++FWrites;
  FBytesWritten += Size;
}

void TORVTableFileManager::PutLoneBuffer(TORVTableFileBuffer& Buffer) {
  if (InReadBuffer(Buffer.FNumber)) Buffer.FReadFlag = true;
  TORVMemoryStream& Stream = *Buffer.FBufferStream;
  Stream.SetPosition(0);
  Buffer.Save(Stream);
  PutBytes(Buffer.FNumber, Stream.GetMemory(), GetBufferSize());
  Buffer.FWriteFlag = false;
  FDiskNextNumber = std::max(FDiskNextNumber, Buffer.FNumber + 1);
}

void TORVTableFileManager::FlushError(int64_t Offset, int32_t Requested, int64_t Actual) {
  CorruptError(FormatString(u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
                            {GetBufferName(), IntToString(Offset), IntToString(Requested), IntToString(Actual)}));
}

void TORVTableFileManager::PutRuns(const std::vector<TRun>& Runs) {
  if (Runs.size() == 1) {
    if (FEmptied) {
      FEmptied = false;
      TruncateToHeader();
    }
    PutRun(Runs.front().FirstNumber, Runs.front().Size);
    FDiskNextNumber = std::max(FDiskNextNumber, Runs.front().FirstNumber + Runs.front().Size / GetBufferSize());
    return;
  }
  // Bridged runs: the file was neither emptied nor is it enciphered.
  const int32_t BufferSize = GetBufferSize();
  const int32_t Size = static_cast<int32_t>(FWriteStream.GetSize());
  const int64_t Offset = GetAvailableHeaderSize() + static_cast<int64_t>(Runs.front().FirstNumber - 1) * BufferSize;
  FFileStream->SetPosition(Offset);
  const int32_t Written = FFileStream->Write(FWriteStream.GetMemory(), Size);
  for (const TRun& Run : Runs) {
    if (Written < Run.Start + Run.Size) {
      const int64_t RunOffset = Offset + Run.Start;
      // A write that failed outright reports as the first run's would.
      const int64_t Actual = Written < 0 ? Written : std::max<int64_t>(Written - Run.Start, 0);
      FlushError(RunOffset, Run.Size, Actual);
    }
    ++FWrites;
    FBytesWritten += Run.Size;
    FDiskNextNumber = std::max(FDiskNextNumber, Run.FirstNumber + Run.Size / BufferSize);
  }
}

void TORVTableFileManager::PutAppendRun() {
  const int32_t RunSize = static_cast<int32_t>(FWriteStream.GetSize());
  if (RunSize == 0) return;
  PutRun(FAppendFirst, RunSize);
  FWriteStream.Rewind();
  FAppendFirst += RunSize / GetBufferSize();
  FDiskNextNumber = std::max(FDiskNextNumber, FAppendFirst);
}

void TORVTableFileManager::EndAppend() {
  PutAppendRun();
  FWriteStream.SetSize(0);
}

void TORVTableFileManager::EndAppendAfterFailure() noexcept {
  try {
    PutAppendRun();
  } catch (...) {
    // The buffers of the lost run are numbered but not on disk: a read of
    // one finds the file short and says so.
  }
  try {
    FWriteStream.SetSize(0);
  } catch (...) {
  }
}

void TORVTableFileManager::TruncateToHeader() {
  ForgetDiskHeader();
  FFileStream->SetSize(GetAvailableHeaderSize());
  FDiskNextNumber = 1;
}

void TORVTableFileManager::CheckInvariants() const {
  auto Fail = [](const char* What) { throw std::logic_error(What); };
  int32_t Linked = 0;
  const TORVTableFileBuffer* Prior = nullptr;
  for (const TORVTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer) {
    if (Buffer->FPrevBuffer != Prior) Fail("table-file LRU chain links disagree");
    if (FindBuffer(Buffer->FNumber) != Buffer) Fail("table-file buffer in the chain is not mapped under its number");
    if (Buffer->FDetached) Fail("detached table-file buffer still cached");
    Prior = Buffer;
    ++Linked;
  }
  if (Prior != FLastBuffer) Fail("table-file LRU chain does not end at its last buffer");
  int32_t Passing = 0;
  bool InRing = false;
  for (const TORVTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer) {
    InRing = InRing || Buffer == FPassingFirst;
    if (Buffer->FPassing != InRing) Fail("table-file passing buffers are not the chain's last ones");
    if (Buffer->FPassing) ++Passing;
  }
  if (Passing != FPassingCount || (FPassingFirst != nullptr) != (Passing > 0))
    Fail("table-file count of passing buffers disagrees with the chain");
  if (Linked != FBufferCount || static_cast<int32_t>(FBuffers.Size()) != FBufferCount)
    Fail("table-file buffer count disagrees with the cache");
  int32_t Flagged = 0;
  int64_t Held = 0;
  FBuffers.ForEach([&Flagged, &Held](int32_t, const TORVTableFileBuffer& Buffer) {
    if (Buffer.FWriteFlag) ++Flagged;
    Held += Buffer.FUseCount;
  });
  if (Flagged != GetWriteBufferCount()) Fail("table-file write list disagrees with the write flags");
  if (Held != FHeldCount) Fail("table-file count of held buffers disagrees with their use counts");
  if (FKept && (FFileStream || FBufferCount == 0 || FHeldCount != 0 || HasChanges()))
    Fail("table-file kept cache on an open file, empty, held or changed");
  for (const TORVTableFileBuffer* Buffer : FBuffersToWrite)
    if (!Buffer->FWriteFlag || FindBuffer(Buffer->FNumber) != Buffer) Fail("table-file write list holds a stray buffer");
  for (const auto& Held : FDetachedBuffers)
    if (!Held->FDetached || Held->FUseCount <= 0) Fail("detached table-file buffer is not held");
  if (FBufferCount + static_cast<int32_t>(FSpareBuffers.size()) > std::max(FMaxBufferCount, FBufferCount))
    Fail("table-file spare buffers pass the cache's size");
  for (const auto& Spare : FSpareBuffers)
    if (Spare->FUseCount != 0 || Spare->FNumber != 0 || Spare->FModified || Spare->FWriteFlag || Spare->FDetached)
      Fail("table-file spare buffer is not recycled");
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
