#include "storage/orvundo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "core/orvcommon.h"
#include "core/orvfilepath.h"
#include "core/orvformat.h"
#include "storage/orvfilemgr.h"
#include "storage/orvlockmgr.h"

namespace orv {

namespace {

// An entry: its body's length and CRC-32, then the body (whether the file
// existed, then its name and its second name, each a length and UTF-8
// bytes). Little-endian throughout.
constexpr size_t EntryHeadSize = 8;
// Far above any record a change writes (a few entries per table file).
constexpr int64_t MaxRecordSize = int64_t{1} << 24;

uint32_t EntryChecksum(const uint8_t* Data, size_t Size) { return UpdateCRC32(0xFFFFFFFFu, Data, Size); }

void PutU32(TORVBytes& Into, uint32_t Value) {
  uint8_t Bytes[4];
  std::memcpy(Bytes, &Value, 4);
  Into.insert(Into.end(), Bytes, Bytes + 4);
}

void PutText(TORVBytes& Into, const TORVString& Value) {
  const std::string Utf8 = StringToUtf8(Value);
  PutU32(Into, static_cast<uint32_t>(Utf8.size()));
  Into.insert(Into.end(), Utf8.begin(), Utf8.end());
}

bool TakeText(const uint8_t* Data, size_t Size, size_t& At, TORVString& Value) {
  if (Size - At < 4) return false;
  uint32_t Length = 0;
  std::memcpy(&Length, Data + At, 4);
  At += 4;
  if (Length > Size - At) return false;
  Value = Utf8ToString(std::string_view(reinterpret_cast<const char*>(Data + At), Length));
  At += Length;
  return true;
}

[[noreturn]] void RecordError(const TORVString& FileName, const TORVString& What) {
  RaiseError(ORV_FILE_MANAGER_ERROR, {FormatString(u"Error %s the file %s", {What, FileName})});
}

}  // namespace

TORVChangeRecord::TORVChangeRecord(TORVFileManager* FileManager, TORVLockManager* LockManager,
                                   const TORVString& FolderPath, int32_t LockWait)
    : FFileManager(FileManager),
      FLockManager(LockManager),
      FFolder(IncludeTrailingBackslash(FolderPath)),
      FFileName(JoinFileName(FolderPath, RecordFileName)),
      FLockWait(LockWait) {}

TORVChangeRecord::~TORVChangeRecord() {
  Unlock();
  if (FStream) {
    try {
      FStream->Close();
    } catch (...) {
      // Every entry was synced when it was written.
    }
  }
}

TORVString TORVChangeRecord::StoredName(const TORVString& Name) const {
  if (Name.size() > FFolder.size() && Name.compare(0, FFolder.size(), FFolder) == 0) return Name.substr(FFolder.size());
  return Name;
}

TORVString TORVChangeRecord::FullName(const TORVString& Name) const {
  if (!IsRelativePath(Name)) return Name;
  return FFolder + Name;
}

void TORVChangeRecord::OpenRecord(bool Create) {
  if (FStream) return;
  if (FFileManager->FileExists(FFileName, TORVFileOptions()))
    FStream = FFileManager->OpenFile(FFileName, TORVFileOptions());
  else if (Create)
    FStream = FFileManager->CreateFile(FFileName, TORVFileOptions());
}

void TORVChangeRecord::Lock() {
  if (!FLockManager->LockBytes(RecordLockOffset, 1, FLockWait)) FLockManager->GetConfigObject()->LockError(ltWrite);
  FLocked = true;
}

void TORVChangeRecord::Unlock() noexcept {
  if (!FLocked) return;
  FLocked = false;
  try {
    FLockManager->UnlockBytes(RecordLockOffset, 1);
  } catch (...) {
    // The lock goes with the lock file's handle at the latest.
  }
}

void TORVChangeRecord::LockRecovery() {
  if (!FLockManager->LockBytes(RecoveryLockOffset, 1, FLockWait)) FLockManager->GetConfigObject()->LockError(ltWrite);
}

void TORVChangeRecord::UnlockRecovery() noexcept {
  try {
    FLockManager->UnlockBytes(RecoveryLockOffset, 1);
  } catch (...) {
    // The lock goes with the lock file's handle at the latest.
  }
}

void TORVChangeRecord::Begin() {
  if (FDepth++ > 0) return;
  try {
    Lock();
    OpenRecord(true);
    // A record left by a writer that died since this database was opened
    // is put back before this change adds to it, under the recovery byte
    // as an opener would.
    std::vector<TEntry> Left;
    if (FStream->GetFileObject()->GetFileSize() > 0) {
      LockRecovery();
      const TORVScopeExit Queue([this] { UnlockRecovery(); });
      if (Read(Left)) {
        PutBack(Left, nullptr);
        Empty();
      }
    }
    FSize = 0;
    FEntries.clear();
  } catch (...) {
    --FDepth;
    Unlock();
    throw;
  }
}

bool TORVChangeRecord::Holds(const TORVString& FileName) const {
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [&](const TEntry& Entry) { return Entry.FileName == FileName; });
}

void TORVChangeRecord::Keep(const TORVString& FileName, const TORVString& CopyName, bool Existed) {
  if (FDepth == 0 || Holds(FileName)) return;
  const TEntry Entry{FileName, CopyName, Existed};
  Append(Entry);
  FEntries.push_back(Entry);
}

void TORVChangeRecord::Append(const TEntry& Entry) {
  TORVBytes Body;
  Body.push_back(Entry.Existed ? 1 : 0);
  PutText(Body, StoredName(Entry.FileName));
  PutText(Body, StoredName(Entry.CopyName));
  TORVBytes Data;
  PutU32(Data, static_cast<uint32_t>(Body.size()));
  PutU32(Data, EntryChecksum(Body.data(), Body.size()));
  Data.insert(Data.end(), Body.begin(), Body.end());
  TORVFile* File = FStream->GetFileObject();
  const auto Count = static_cast<int32_t>(Data.size());
  if (File->Write(FSize, Count, Data.data()) != Count) RecordError(FFileName, u"writing");
  File->Sync();
  FSize += Count;
}

void TORVChangeRecord::Empty() {
  TORVFile* File = FStream->GetFileObject();
  File->SetFileSize(0);
  File->Sync();
  FSize = 0;
}

bool TORVChangeRecord::Read(std::vector<TEntry>& Entries) {
  if (!FStream) return false;
  TORVFile* File = FStream->GetFileObject();
  const int64_t Size = File->GetFileSize();
  if (Size == 0) return false;
  if (Size > MaxRecordSize) RecordError(FFileName, u"reading");
  TORVBytes Data(static_cast<size_t>(Size));
  if (File->Read(0, static_cast<int32_t>(Size), Data.data()) != Size) RecordError(FFileName, u"reading");
  size_t At = 0;
  while (Data.size() - At >= EntryHeadSize) {
    uint32_t Length = 0;
    uint32_t Checksum = 0;
    std::memcpy(&Length, Data.data() + At, 4);
    std::memcpy(&Checksum, Data.data() + At + 4, 4);
    if (Length < 1 || Length > Data.size() - At - EntryHeadSize) break;
    const uint8_t* Body = Data.data() + At + EntryHeadSize;
    if (EntryChecksum(Body, Length) != Checksum) break;
    size_t Field = 1;
    TORVString Name;
    TORVString Copy;
    if (!TakeText(Body, Length, Field, Name) || !TakeText(Body, Length, Field, Copy) || Field != Length) break;
    Entries.push_back({FullName(Name), FullName(Copy), Body[0] != 0});
    At += EntryHeadSize + Length;
  }
  FSize = static_cast<int64_t>(At);
  return true;
}

void TORVChangeRecord::PutBack(const std::vector<TEntry>& Entries, std::vector<TORVString>* Restored) {
  for (auto It = Entries.rbegin(); It != Entries.rend(); ++It) {
    bool Changed = false;
    if (!It->Existed) {
      if (FFileManager->FileExists(It->FileName, TORVFileOptions())) {
        FFileManager->DeleteFile(It->FileName);
        Changed = true;
      }
    } else if (FFileManager->FileExists(It->CopyName, TORVFileOptions())) {
      FFileManager->ReplaceFile(It->CopyName, It->FileName);
      Changed = true;
    }
    if (Changed && Restored != nullptr &&
        std::find(Restored->begin(), Restored->end(), It->FileName) == Restored->end())
      Restored->push_back(It->FileName);
  }
}

void TORVChangeRecord::End() {
  if (FDepth == 0 || --FDepth > 0) return;
  try {
    if (FSize > 0) Empty();
  } catch (...) {
    // The change does not stand: it stays active for the caller's undo and
    // the Cancel after it.
    ++FDepth;
    throw;
  }
  FEntries.clear();
  Unlock();
}

void TORVChangeRecord::Cancel() noexcept {
  if (FDepth == 0 || --FDepth > 0) return;
  try {
    if (!FEntries.empty()) PutBack(FEntries, nullptr);
    if (FSize > 0) Empty();
  } catch (...) {
    // The record stays: the next change or open puts back what is left.
  }
  FEntries.clear();
  Unlock();
}

bool TORVChangeRecord::Recover(std::vector<TORVString>& Restored) {
  OpenRecord(false);
  if (!FStream || FStream->GetFileObject()->GetFileSize() == 0) return false;
  // Openers queue on the recovery byte, so that none reads the files while
  // another puts them back; the record's byte held means a live change,
  // which empties the record itself.
  LockRecovery();
  const TORVScopeExit Queue([this] { UnlockRecovery(); });
  if (!FLockManager->LockBytes(RecordLockOffset, 1, 0)) return false;
  FLocked = true;
  const TORVScopeExit Release([this] { Unlock(); });
  std::vector<TEntry> Entries;
  if (!Read(Entries)) return false;
  PutBack(Entries, &Restored);
  Empty();
  return true;
}

}  // namespace orv
