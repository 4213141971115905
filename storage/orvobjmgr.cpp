/*
 * Loads, checks and rewrites the file that holds one configuration object, and keeps the object in
 * memory in step with it. Open leads through InternalOpen to OpenExisting, or to WriteFile when
 * there is no file yet. BeginRead and BeginUpdate take a lock and then call CheckForChanges, which
 * compares FUpdateCounter with the counter in the file's header to decide whether ReadConfigObject
 * must run. EndUpdate copies the old file to the backup name and lets WriteFile replace it. Header
 * fields such as FConfigObjectSize and FEncrypted are shared state: the header must be decoded
 * before the object's bytes can be read.
 */
#include "storage/orvobjmgr.h"

#include <algorithm>
#include <utility>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvcommon.h"
#include "core/orvmath.h"
#include "storage/orvundo.h"

namespace orv {

namespace {

constexpr int32_t ObjectStreamBlockSize = 65536;

// A write that stores fewer bytes than asked counts as a failure, so a truncated scratch file does
// not go on to replace the real one. A Count of zero writes nothing and succeeds.
void WriteAll(TORVFileManager* FileManager, TORVFileStream& Stream, const uint8_t* Buffer, int32_t Count) {
  if (Count > 0 && Stream.Write(Buffer, Count) != Count)
    FileManager->FileError(FormatString(u"Cannot write to the file %s", {Stream.GetFileName()}));
}

}  // namespace

TORVConfigObjectManager::TORVConfigObjectManager(TORVLockableConfigObject* ConfigObjectToManage,
                                                 TORVLockManager* LockManagerToUse,
                                                 TORVFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FLockManager(LockManagerToUse), FFileManager(FileManagerToUse) {
  int32_t CharacterSet = FConfigObject->GetConfigCharacterSet();
  FHeaderStream = std::make_unique<TORVMemoryStream>(CharacterSet);
  FConfigObjectStream = std::make_unique<TORVMemoryStream>(CharacterSet);
  FConfigObjectStream->SetBlockSize(ObjectStreamBlockSize);
}

// By now a derived manager's part is gone, so Close reaches the InternalClose of this class and
// not an override.
TORVConfigObjectManager::~TORVConfigObjectManager() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; owners that must know call Close first.
  }
}

TORVString TORVConfigObjectManager::GetFullFileName() { return FFileName; }

TORVString TORVConfigObjectManager::GetFullBackupCopyFileName() { return FBackupCopyFileName; }

void TORVConfigObjectManager::ValidateError(const TORVString& Msg) {
  RaiseError(ORV_METADATA_ERROR, {FConfigObject->GetTypeName(), FConfigObject->GetName(), Msg});
}

void TORVConfigObjectManager::UpdateError() {
  RaiseError(ORV_UPDATE_ERROR, {FConfigObject->GetTypeName(), FConfigObject->GetName(), ORV_FILE_READ_ONLY_MSG});
}

void TORVConfigObjectManager::ConfigObjectCreated() {}

void TORVConfigObjectManager::ConfigObjectUpdating() {}

// Sets the fields that SaveHeader writes, so it has to run before an Open that may create the
// file. Opening an existing file overwrites them with what LoadHeader finds.
void TORVConfigObjectManager::Initialize() {
  FSignatureDigest.Assign(GetMasterSignatureDigest());
  FCharacterSet = FConfigObject->GetConfigCharacterSet();
  FPasswordDigest.Assign(GetMasterPasswordDigest());
  FEncrypted = GetMasterEncrypted();
  FHeaderStream->SetSize(HeaderSize);
}

TORVString TORVConfigObjectManager::ScratchFileName() { return GetFullFileName() + u".New"; }

// Reads the fields in the order SaveHeader writes them; the two must change together. The stream
// must already hold plain bytes.
void TORVConfigObjectManager::LoadHeader() {
  TORVMemoryStream& Stream = *FHeaderStream;
  Stream.SetPosition(0);
  FSignatureDigest.Load(Stream);
  FCharacterSet = Stream.ReadInteger();
  FEncrypted = Stream.ReadBoolean();
  FPasswordDigest.Load(Stream);
  FUpdateCounter = Stream.ReadInteger();
  FCompressionLevel = Stream.ReadInteger();
  FConfigObjectSize = Stream.ReadInteger();
}

// The order of the checks matters: with the wrong password the deciphered fields are noise, so
// encryption and password are settled before the character set and signature are judged.
void TORVConfigObjectManager::ValidateHeader(bool StoredPlain) {
  static constexpr char16_t EncryptionMismatch[] =
      u"The encryption status does not match the encryption status in the configuration or catalog";
  if (GetMasterEncrypted()) {
    // A plain header deciphers to noise, which would read as a wrong
    // password: the stored bytes tell the two apart.
    if (!FEncrypted || (StoredPlain && !FPasswordDigest.Compare(GetMasterPasswordDigest())))
      ValidateError(EncryptionMismatch);
    if (!FPasswordDigest.Compare(GetMasterPasswordDigest()))
      ValidateError(
          u"The encryption password does not match the default or current engine encryption password, which may be "
          u"caused by the character set not matching the character set in use by the engine");
  } else if (FEncrypted) {
    ValidateError(EncryptionMismatch);
  }
  if (FCharacterSet != FConfigObject->GetConfigCharacterSet())
    ValidateError(u"The character set does not match the character set in use by the engine");
  if (!ValidateMasterSignatureDigest(FSignatureDigest))
    ValidateError(u"The signature does not match the default or current engine signature");
}

void TORVConfigObjectManager::ReadHeader() {
  ReadHeaderBytes();
  DecodeHeader();
}

void TORVConfigObjectManager::ReadHeaderBytes() {
  // Cleared before the read, so that a failure part way leaves no claim about what the file holds.
  FDiskHeaderKnown = false;
  FHeaderStream->SetSize(HeaderSize);
  FFileStream->SetPosition(0);
  int32_t Got = FFileStream->Read(FHeaderStream->GetMemory(), HeaderSize);
  if (Got < 0) FFileManager->FileError(FormatString(u"Cannot read the file %s", {FFileStream->GetFileName()}));
  if (Got < HeaderSize) ValidateError(u"The file is shorter than its header");
}

void TORVConfigObjectManager::DecodeHeader() {
  const uint8_t* Raw = FHeaderStream->GetMemory();
  // Copied before DecipherPart works on the stream in place: later checks compare these bytes with
  // the file's, which are the stored form.
  FDiskHeader.assign(Raw, Raw + HeaderSize);
  // As stored: not encrypted, and a character set the engine knows.
  FHeaderStream->SetPosition(16);
  // The signature digest fills bytes 0 to 15, so the character set starts at 16 and the encrypted
  // flag is the byte at 20.
  const int32_t StoredCharacterSet = FHeaderStream->ReadInteger();
  const bool StoredPlain = FHeaderStream->ReadByte() == 0 && (StoredCharacterSet == 0 || StoredCharacterSet == 1);
  if (GetMasterEncrypted()) DecipherPart(*FHeaderStream, HeaderSize, TORVDecipherCache::dpHeader);
  LoadHeader();
  ValidateHeader(StoredPlain);
  FDiskHeaderEncrypted = GetMasterEncrypted();
  FDiskHeaderPassword.Assign(GetMasterPasswordDigest());
  // Set last, after ValidateHeader has passed, so a header that was rejected is read and judged
  // again at the next check.
  FDiskHeaderKnown = true;
}

// A header accepted under one password or encryption setting says nothing once the engine's
// setting changes, so both are compared with those in force when it was decoded.
bool TORVConfigObjectManager::DiskHeaderStillValid() {
  return FDiskHeaderKnown && FDiskHeaderEncrypted == GetMasterEncrypted() &&
         FDiskHeaderPassword.Compare(GetMasterPasswordDigest());
}

bool TORVConfigObjectManager::DiskHeaderUnchanged() {
  // The header was read and found valid with the engine's encryption as it
  // is now, and the file still holds those bytes.
  return DiskHeaderStillValid() && FFileStream->HoldsBytes(0, HeaderSize, FDiskHeader.data());
}

// Relies on FConfigObjectSize and FEncrypted from a header decoded just before. The emptier clears
// the stream on the way out, also when a step throws.
void TORVConfigObjectManager::ReadConfigObject() {
  TORVStreamEmptier Emptier(*FConfigObjectStream);
  // Checked before memory is sized from a number in the file. With a file of 200 bytes, 144 remain
  // after the header, so a size of 145 or a negative one is refused.
  if (FConfigObjectSize < 0 || FConfigObjectSize > FFileStream->GetSize() - HeaderSize)
    ValidateError(u"The size of the object does not match the size of the file");
  // The read below fills every byte of the size or fails, and the emptier
  // gives the whole block back: zeroing its 64K first would be wasted.
  {
    FConfigObjectStream->SetZeroFill(false);
    // Restores zero filling even if SetSize throws; the stream is reused by WriteFile and later
    // reads.
    const TORVScopeExit ZeroFillBack([this] { FConfigObjectStream->SetZeroFill(true); });
    FConfigObjectStream->SetSize(FConfigObjectSize);
  }
  FFileStream->SetPosition(HeaderSize);
  int32_t Got = FFileStream->Read(FConfigObjectStream->GetMemory(), FConfigObjectSize);
  if (Got < 0) FFileManager->FileError(FormatString(u"Cannot read the file %s", {FFileStream->GetFileName()}));
  if (Got < FConfigObjectSize) ValidateError(u"The size of the object does not match the size of the file");
  if (FEncrypted) DecipherPart(*FConfigObjectStream, FConfigObjectSize, TORVDecipherCache::dpObject);
  FConfigObjectStream->SetPosition(0);
  if (FOnLoadConfigObject) FOnLoadConfigObject(FConfigObject);
  FConfigObject->Load(*FConfigObjectStream);
  // The stream carries the object's own flag; a file that can only be
  // read keeps the object read-only whatever the stream says.
  if (FFileReadOnly) FConfigObject->SetReadOnly(true);
  FConfigObject->Validate();
  if (FConfigObjectChanged) FConfigObjectChanged(FConfigObject);
}

// The result replaces the cipher bytes in the stream's own memory, whether it comes from the cache
// or from Decrypt. The stream's position is not part of the result: both callers set it before
// they load.
void TORVConfigObjectManager::DecipherPart(TORVMemoryStream& Stream, int32_t Count,
                                           TORVDecipherCache::TORVDecipherPart Part) {
  const TORVDigest& Password = GetMasterPasswordDigest();
  TORVDecipherCache* Cache = GetDecipherCache();
  TORVString FileName;
  TORVBytes Cipher;
  if (Cache != nullptr) {
    FileName = FFileStream->GetFileName();
    if (Cache->Decipher(FFileManager, FileName, Part, Password, Stream.GetMemory(), Count)) return;
    // Decrypt overwrites the stream, so the cipher bytes are set aside first; Remember needs them
    // together with the plain ones.
    Cipher.assign(Stream.GetMemory(), Stream.GetMemory() + Count);
  }
  Stream.InitEncryption(Password);
  Stream.SetPosition(0);
  Stream.Decrypt(Count);
  if (Cache != nullptr) Cache->Remember(FFileManager, FileName, Part, Password, std::move(Cipher), Stream.GetMemory());
}

void TORVConfigObjectManager::SaveHeader() {
  TORVMemoryStream& Stream = *FHeaderStream;
  Stream.SetSize(HeaderSize);
  Stream.SetPosition(0);
  FSignatureDigest.Save(Stream);
  Stream.WriteInteger(FCharacterSet);
  Stream.WriteBoolean(FEncrypted);
  FPasswordDigest.Save(Stream);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FCompressionLevel);
  Stream.WriteInteger(FConfigObjectSize);
  Stream.Clear(0);
}

// Callers hold the object's write lock. The image is built and enciphered in memory first, so an
// error while saving the object leaves the disk untouched.
void TORVConfigObjectManager::WriteFile() {
  TORVStreamEmptier Emptier(*FConfigObjectStream);
  TORVMemoryStream& Object = *FConfigObjectStream;
  Object.SetSize(0);
  // Reserves the size of the last image up front, since a rewrite often needs about as much, and
  // avoids growing step by step.
  Object.SetCapacity(std::max(Object.GetCapacity(), FConfigObjectSize));
  if (FOnSaveConfigObject) FOnSaveConfigObject(FConfigObject);
  FConfigObject->Save(Object, false);
  if (FConfigObjectChanged) FConfigObjectChanged(FConfigObject);
  int32_t Used = static_cast<int32_t>(Object.GetSize());
  // An object of 100 bytes becomes 104, and the 4 added bytes are cleared below. The header
  // records 104, so the padding is read back and deciphered with the object.
  int32_t Size = BlockOffset(Used, 8);
  Object.SetSize(Size);
  Object.SetPosition(Used);
  Object.Clear(Size - Used);
  const bool Encrypt = GetMasterEncrypted();
  if (Encrypt) {
    Object.InitEncryption(GetMasterPasswordDigest());
    Object.SetPosition(0);
    Object.Encrypt(Size);
  }

  // The header describes the new file only once it is in place.
  const int32_t OldCounter = FUpdateCounter;
  const int32_t OldSize = FConfigObjectSize;
  const bool OldEncrypted = FEncrypted;
  // The changed counter is what makes other managers reload: CheckForChanges compares it for
  // inequality, not for order.
  WrapIncInteger(FUpdateCounter, 1);
  FConfigObjectSize = Size;
  FEncrypted = Encrypt;
  TORVString Scratch = ScratchFileName();
  try {
    SaveHeader();
    if (Encrypt) {
      FHeaderStream->InitEncryption(GetMasterPasswordDigest());
      FHeaderStream->SetPosition(0);
      FHeaderStream->Encrypt(HeaderSize);
    }
    std::unique_ptr<TORVFileStream> Stream = FFileManager->CreateFile(Scratch, TORVFileOptions());
    WriteAll(FFileManager, *Stream, FHeaderStream->GetMemory(), HeaderSize);
    WriteAll(FFileManager, *Stream, Object.GetMemory(), Size);
    // The contents must reach the disk before the rename, or a crash could leave the file's name
    // on an incomplete image.
    Stream->Sync();
    // Closed before the replacement, because the operating-system file manager refuses to rename a
    // file that still has open streams.
    Stream->Close();
    FFileManager->ReplaceFile(Scratch, GetFullFileName());
  } catch (...) {
    // Memory must again describe the old file; with the new counter kept, a later check could
    // mistake another session's rewrite for this one and skip the load.
    FUpdateCounter = OldCounter;
    FConfigObjectSize = OldSize;
    FEncrypted = OldEncrypted;
    try {
      if (FFileManager->FileExists(Scratch, TORVFileOptions())) FFileManager->DeleteFile(Scratch);
    } catch (const EORVBaseException&) {
      // The next rewrite creates the scratch file afresh.
    }
    throw;
  }
}

// Works from cheap to costly: compare the known header in place, then read its bytes, then decode
// them, and load the object last. Needs an open FFileStream unless the object is temporary, and
// callers hold a lock so that the file is not rewritten meanwhile.
bool TORVConfigObjectManager::CheckForChanges() {
  if (FConfigObject->GetTemporary()) return false;
  const int32_t OldCounter = FUpdateCounter;
  // Most checks find the same file with the header they read last, and
  // learn so without a lookup of the name or a read.
  const bool Replaced = FFileStream->GetFileObject()->ReopenIfReplaced();
  if (!Replaced && DiskHeaderUnchanged()) return false;
  if (!Replaced && DiskHeaderStillValid()) {
    // A file that cannot show its bytes without a read is read, and the
    // same bytes decode to the header already checked: no deciphering or
    // validation again.
    ReadHeaderBytes();
    if (std::equal(FDiskHeader.begin(), FDiskHeader.end(), FHeaderStream->GetMemory())) {
      // ReadHeaderBytes cleared the flag. The decoded fields are still those of the same bytes, so
      // they can stand.
      FDiskHeaderKnown = true;
      return false;
    }
    DecodeHeader();
  } else {
    ReadHeader();
  }
  // This manager's own rewrite ends here: its header bytes are new to FDiskHeader, but WriteFile
  // already advanced FUpdateCounter to match. On a first load the counter is 0 and differs from
  // the one in the file.
  if (FUpdateCounter == OldCounter) return false;
  try {
    ReadConfigObject();
  } catch (...) {
    // The next check tries the load again.
    FUpdateCounter = OldCounter;
    // DecodeHeader has already marked the new header as known. Left set, it would let the next
    // check return early with the object still not loaded.
    FDiskHeaderKnown = false;
    throw;
  }
  return true;
}

void TORVConfigObjectManager::CloseStream() {
  FDiskHeaderKnown = false;
  // Ownership moves out first, so FFileStream is empty even if Close throws.
  std::unique_ptr<TORVFileStream> Stream = std::move(FFileStream);
  if (Stream) Stream->Close();
}

void TORVConfigObjectManager::OpenExisting() {
  FFileStream = FFileManager->OpenFile(GetFullFileName(), TORVFileOptions{foLockable});
  if (GetKeepFileWhenIdle()) FFileStream->KeepHandleWhenIdle();
  FFileReadOnly = FFileStream->GetOptions().Contains(foReadOnly);
  if (!FConfigObject->GetReadOnly() && FFileReadOnly) FConfigObject->SetReadOnly(true);
  try {
    // The first load is an ordinary read: with the counter and size still 0, BeginRead goes
    // through CheckForChanges to ReadConfigObject.
    BeginRead();
    EndRead();
  } catch (...) {
    FReadLockCounter = 0;
    // Back to the state before any load, so that another attempt does not take a matching counter
    // as proof that the object is in memory.
    FUpdateCounter = 0;
    FConfigObjectSize = 0;
    try {
      CloseStream();
    } catch (...) {
      // The failure to load is the one reported.
    }
    throw;
  }
}

// Looks for the file twice: once without a lock for the common case, and again under the
// transaction lock, which lets one session at a time create it.
void TORVConfigObjectManager::InternalOpen() {
  if (FConfigObject->GetTemporary()) return;
  const TORVFileOptions Options{foLockable};
  if (FFileManager->FileExists(GetFullFileName(), Options)) {
    OpenExisting();
    return;
  }
  TORVObjectLock Transaction(*FLockManager, FConfigObject, ltTransaction);
  // Another session may have created it while this one waited.
  if (FFileManager->FileExists(GetFullFileName(), Options)) {
    OpenExisting();
    Transaction.Release();
    return;
  }
  TORVObjectLock Write(*FLockManager, FConfigObject, ltWrite);
  try {
    WriteFile();
    FFileStream = FFileManager->OpenFile(GetFullFileName(), Options);
    FFileReadOnly = FFileStream->GetOptions().Contains(foReadOnly);
  } catch (...) {
    // WriteFile may have succeeded before OpenFile failed, so its counter and size are dropped
    // here too.
    FUpdateCounter = 0;
    FConfigObjectSize = 0;
    throw;
  }
  Write.Release();
  Transaction.Release();
  ConfigObjectCreated();
}

void TORVConfigObjectManager::InternalClose() { CloseStream(); }

void TORVConfigObjectManager::Open() {
  if (FOpened) {
    BeginRead();
    EndRead();
    return;
  }
  InternalOpen();
  // Set after InternalOpen returns, so an Open that failed can simply be called again.
  FOpened = true;
}

void TORVConfigObjectManager::Close() {
  if (!FOpened) return;
  // State is reset before the stream is closed; if that throws, the manager still counts as closed
  // and a second Close does nothing.
  FOpened = false;
  FUpdating = false;
  FReadLockCounter = 0;
  InternalClose();
}

// Needs a successful Open first. A nested call returns at once, and since there is no count, the
// first EndUpdate or CancelUpdate that succeeds ends the update for both.
void TORVConfigObjectManager::BeginUpdate() {
  if (FConfigObject->GetReadOnly()) UpdateError();
  if (FUpdating) return;
  FLockManager->LockObject(FConfigObject, ltTransaction);
  try {
    // Checked after the lock is held, so the changes start from the newest file and do not
    // overwrite another session's update.
    CheckForChanges();
  } catch (...) {
    FLockManager->UnlockAfterFailure(FConfigObject, ltTransaction);
    throw;
  }
  // From here the flag stands for changes of this update, which is how EndUpdate and CancelUpdate
  // tell whether the file is involved.
  FConfigObject->SetModified(false);
  FUpdating = true;
  ConfigObjectUpdating();
}

// If the write fails, FUpdating and the transaction lock stay in place, and the caller is expected
// to call CancelUpdate. An update without changes leaves the file and its counter alone.
void TORVConfigObjectManager::EndUpdate() {
  if (!FUpdating) return;
  if (FConfigObject->GetModified() && !FConfigObject->GetTemporary()) {
    TORVObjectLock Write(*FLockManager, FConfigObject, ltWrite);
    try {
      // Must come before WriteFile, which puts the new image under the name being copied.
      CreateBackupCopy();
      WriteFile();
    } catch (...) {
      // Saving cleared the flag, yet the changes are still only in memory:
      // the cancel that follows must read the file back.
      FConfigObject->SetModified(true);
      // The file was never touched: only the copy goes.
      try {
        DropBackupCopy();
      } catch (const EORVBaseException&) {
        // The failed write is the one reported.
      }
      throw;
    }
    Write.Release();
  }
  FConfigObject->Reset();
  FUpdating = false;
  FLockManager->UnlockObject(FConfigObject, ltTransaction);
}

void TORVConfigObjectManager::CancelUpdate() {
  if (!FUpdating) return;
  if (!FConfigObject->GetModified() || FConfigObject->GetTemporary()) {
    FConfigObject->Reset();
  } else {
    // Reads without comparing counters: the file has not changed, the object in memory has, so
    // CheckForChanges would find nothing to do.
    ReadHeader();
    ReadConfigObject();
  }
  FUpdating = false;
  FLockManager->UnlockObject(FConfigObject, ltTransaction);
}

void TORVConfigObjectManager::BeginRead() {
  // The transaction lock of a running update already covers the read, so it is neither locked nor
  // counted; EndRead skips it in the same way.
  if (FUpdating) return;
  if (FReadLockCounter == 0) {
    bool Taken = FLockManager->LockObject(FConfigObject, ltRead);
    // A size of 0 means nothing has been loaded yet, so the check runs even when LockObject
    // returns false.
    if (Taken || FConfigObjectSize == 0) {
      try {
        CheckForChanges();
      } catch (...) {
        if (Taken) FLockManager->UnlockAfterFailure(FConfigObject, ltRead);
        throw;
      }
    }
  }
  // Counted after the check has passed: a BeginRead that throws must not be paired with an
  // EndRead.
  ++FReadLockCounter;
  FConfigObject->SetModified(false);
}

void TORVConfigObjectManager::EndRead() {
  // A surplus EndRead is ignored, so the counter cannot drop below zero.
  if (FUpdating || FReadLockCounter == 0) return;
  if (--FReadLockCounter == 0) FLockManager->UnlockObject(FConfigObject, ltRead);
}

void TORVConfigObjectManager::CopyFile(const TORVString& Source, const TORVString& Target) {
  std::unique_ptr<TORVFileStream> Copy = FFileManager->CreateFile(Target, TORVFileOptions{foExclusive});
  std::unique_ptr<TORVFileStream> From = FFileManager->OpenFile(Source, TORVFileOptions());
  From->SetPosition(0);
  int64_t Size = From->GetSize();
  // A copy shorter than the source is an error, so a partial backup is not taken for a whole one.
  if (Copy->CopyFrom(*From, Size) != Size)
    FFileManager->FileError(FormatString(u"Cannot write to the file %s", {Target}));
  From->Close();
  Copy->Sync();
  Copy->Close();
}

void TORVConfigObjectManager::CreateBackupCopy() {
  if (FFileManager->GetVirtualOnly()) return;
  CopyFile(GetFullFileName(), GetFullBackupCopyFileName());
  // Entered after CopyFile has flushed and closed the copy, so the record does not point to an
  // unfinished one.
  if (FChangeRecord != nullptr) FChangeRecord->Keep(GetFullFileName(), GetFullBackupCopyFileName(), true);
}

// Without a backup copy this returns quietly and leaves the current file in place.
void TORVConfigObjectManager::RestoreBackupCopy() {
  if (FFileManager->GetVirtualOnly()) return;
  TORVString Copy = GetFullBackupCopyFileName();
  if (!FFileManager->FileExists(Copy, TORVFileOptions())) return;
  // Through the scratch file, so that a crash during the restore leaves
  // the file as it was.
  TORVString Scratch = ScratchFileName();
  CopyFile(Copy, Scratch);
  FFileManager->ReplaceFile(Scratch, GetFullFileName());
}

void TORVConfigObjectManager::DropBackupCopy() {
  if (FFileManager->GetVirtualOnly()) return;
  TORVString Copy = GetFullBackupCopyFileName();
  if (FFileManager->FileExists(Copy, TORVFileOptions())) FFileManager->DeleteFile(Copy);
}

// The order protects the contents: if the backup cannot be made, the exception skips both the
// close and the deletion.
void TORVConfigObjectManager::Drop() {
  if (FConfigObject->GetTemporary()) return;
  try {
    CreateBackupCopy();
    Close();
    FFileManager->DeleteFile(GetFullFileName());
  } catch (const EORVBaseException&) {
    // Another session may still have the file open; the copy remains.
  }
}

}  // namespace orv
