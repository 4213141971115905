// The backup copies and the backup stream of a table file: the file's raw
// bytes (enciphered when the table is), never its cache.
#include <algorithm>
#include <stdexcept>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "core/orvcompressmgr.h"
#include "core/orvsessionmgr.h"
#include "storage/orvundo.h"
#include "storage/orvtablefile.h"
#include "storage/orvtablefileowner.h"

namespace orv {

namespace {

// A compressed chunk is never much longer than the 64 KB it holds.
constexpr int32_t MaxCompressedChunkSize =
    TORVTableFileManager::BackupChunkSize + TORVTableFileManager::BackupChunkSize / 64 + 64;

// Uses integer arithmetic and drops the fraction: 98304 bytes of 262144 give 37, not 37.5. A total
// of zero or less counts as finished, which also avoids dividing by zero.
int32_t ProgressPercent(int64_t CurrentSize, int64_t TotalBackupSize) {
  if (TotalBackupSize <= 0) return 100;
  return static_cast<int32_t>(CurrentSize * 100 / TotalBackupSize);
}

}  // namespace

// The loop in Backup goes straight on after calling this, so it relies on the owner's BackupError
// raising. The same holds for the other error helpers here.
void TORVTableFileManager::BackupReadError() {
  FTableManager->BackupError(FormatString(u"Error reading the file %s", {GetFullFileName()}));
}

void TORVTableFileManager::BackupWriteError() {
  FTableManager->BackupError(FormatString(u"Error writing the file %s to the backup", {GetFullFileName()}));
}

// Wraps a failure of another kind as a backup error, keeping its text in the brackets, so that
// callers of Backup meet one error code.
void TORVTableFileManager::UnknownBackupError(const TORVString& Msg) {
  FTableManager->BackupError(FormatString(u"Unknown error occurred with the file %s (%s)", {GetFullFileName(), Msg}));
}

void TORVTableFileManager::RestoreReadError() {
  FTableManager->RestoreError(FormatString(u"Error reading the file %s from the backup", {GetFullFileName()}));
}

void TORVTableFileManager::RestoreWriteError() {
  FTableManager->RestoreError(FormatString(u"Error writing the backup to the file %s", {GetFullFileName()}));
}

void TORVTableFileManager::UnknownRestoreError(const TORVString& Msg) {
  FTableManager->RestoreError(
      FormatString(u"Unknown error occurred with the file %s (%s)", {GetFullFileName(), Msg}));
}

// Reads Source from its start but writes at Target's current position, so the caller must place
// Target first. Target is not cut, and an empty Source writes nothing.
void TORVTableFileManager::CopyFileContents(TORVFileStream& Source, TORVFileStream& Target) {
  const int64_t Size = Source.GetSize();
  Source.SetPosition(0);
  if (Size > 0 && Target.CopyFrom(Source, Size) != Size)
    FTableManager->GetFileManager()->FileError(
        FormatString(u"Cannot copy the file %s to %s", {Source.GetFileName(), Target.GetFileName()}));
}

// Renaming moves the file itself away and leaves none under its own name; copying reads the open
// FFileStream and leaves the file in place. Initialize resets the counters and settles the file
// name, so the renaming way is for a file that is not in use.
void TORVTableFileManager::CreateBackupCopy(bool UseRename) {
  TORVFileManager* Files = FTableManager->GetFileManager();
  if (UseRename) {
    Initialize();
    const TORVString Copy = GetFullBackupCopyFileName();
    if (Files->FileExists(Copy, {})) Files->DeleteFile(Copy);
    // Taken before the rename, because afterwards the file is gone from its name. The undo record
    // needs to know whether there was a file at all.
    const bool Exists = GetFileExists();
    if (TORVChangeRecord* Record = FTableManager->GetChangeRecord()) Record->Keep(GetFullFileName(), Copy, Exists);
    if (Exists) Files->RenameFile(GetFullFileName(), Copy);
    return;
  }
  std::unique_ptr<TORVFileStream> Copy = Files->CreateFile(GetFullBackupCopyFileName(), {foExclusive});
  CopyFileContents(*FFileStream, *Copy);
  TORVChangeRecord* Record = FTableManager->GetChangeRecord();
  // A copy the undo record names must be whole on the disk first.
  if (Record != nullptr)
    Copy->Sync();
  else
    Copy->Flush();
  Copy->Close();
  if (Record != nullptr) Record->Keep(GetFullFileName(), GetFullBackupCopyFileName(), true);
}

// The reverse of CreateBackupCopy, called with the same UseRename. When renaming, the current file
// is deleted even if no copy exists, which brings back the state of a table that had no file. When
// copying, a missing copy leaves the file untouched. The copying way keeps the copy on disk until
// DropBackupCopy.
void TORVTableFileManager::RestoreBackupCopy(bool UseRename) {
  TORVFileManager* Files = FTableManager->GetFileManager();
  const TORVString CopyName = GetFullBackupCopyFileName();
  if (UseRename) {
    Initialize();
    if (GetFileExists()) Files->DeleteFile(GetFullFileName());
    if (Files->FileExists(CopyName, {})) Files->RenameFile(CopyName, GetFullFileName());
    return;
  }
  if (!Files->FileExists(CopyName, {})) return;
  std::unique_ptr<TORVFileStream> Copy = Files->OpenFile(CopyName, {foExclusive});
  // CopyFileContents never shortens its target: without this, a 300 KB file restored from a 200 KB
  // copy would keep 100 KB of old tail.
  FFileStream->SetSize(0);
  FFileStream->SetPosition(0);
  CopyFileContents(*Copy, *FFileStream);
  FFileStream->Flush();
  Copy->Close();
}

void TORVTableFileManager::DropBackupCopy() {
  // An open file knows its name already; starting it afresh would throw
  // away its header and cache.
  if (!FFileStream) Initialize();
  TORVFileManager* Files = FTableManager->GetFileManager();
  const TORVString Copy = GetFullBackupCopyFileName();
  if (Files->FileExists(Copy, {})) Files->DeleteFile(Copy);
}

// Writes each chunk as a four-byte length followed by its bytes, and a zero length as the end
// mark. An uncompressed file of 133120 bytes becomes chunks of 65536, 65536 and 2048 when each
// read is filled. CurrentSize is not reset here, so progress can run on across several files.
// Returns false when the session stops the backup.
bool TORVTableFileManager::Backup(TORVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                  int32_t BackupCompression, bool WriteEmpty) {
  try {
    bool Result = true;
    if (!WriteEmpty) {
      TORVSessionManager& Session = FTableManager->GetSessionManager();
      TORVMemoryStream Chunk(-1);
      TORVMemoryStream Compressed(-1);
      Compressed.SetBlockSize(BackupChunkSize);
      FFileStream->SetPosition(0);
      while (Result && FFileStream->GetPosition() < FFileStream->GetSize()) {
        Chunk.SetSize(BackupChunkSize);
        const int32_t Got = FFileStream->Read(Chunk.GetMemory(), BackupChunkSize);
        // There are still bytes before the end of the file, so reading none is a failure; carrying
        // on would loop without advancing.
        if (Got <= 0) BackupReadError();
        Chunk.SetSize(Got);
        const uint8_t* Data = Chunk.GetMemory();
        int32_t Length = Got;
        // Each chunk is compressed by itself, so Restore can unpack one without the others. The
        // reused stream is emptied first, or a longer earlier chunk would leave bytes behind.
        if (BackupCompression > 0) {
          TORVCompressionManager& Compression = FTableManager->GetCompressionManager();
          Compression.SetCompressionLevel(BackupCompression);
          Chunk.SetPosition(0);
          Compressed.SetSize(0);
          Compressed.SetPosition(0);
          Compression.Compress(Chunk, Compressed);
          Data = Compressed.GetMemory();
          Length = static_cast<int32_t>(Compressed.GetSize());
        }
        if (TargetFileStream.WriteInteger(Length) != 4 || TargetFileStream.Write(Data, Length) != Length)
          BackupWriteError();
        // Counts the file's own bytes, not the compressed length, to match what Restore adds up.
        CurrentSize += Got;
        Result = Session.CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize));
      }
    }
    // Written for an empty entry and after a stop as well, so the chunks are always closed by an
    // end mark unless an error is raised.
    if (TargetFileStream.WriteInteger(0) != 4) BackupWriteError();
    return Result;
  } catch (const EORVException& E) {
    // An error already raised as a backup error passes unchanged instead of being wrapped a second
    // time.
    if (E.ErrorCode() == ORV_BACKUP_ERROR.Code) throw;
    UnknownBackupError(E.ErrorMsg());
  } catch (const std::exception& E) {
    UnknownBackupError(Utf8ToString(E.what()));
  }
  throw std::logic_error("a backup error handler returned");
}

// Nothing in the chunks says whether they are compressed, so BackupCompression must be above zero
// exactly when it was for Backup; the level itself does not matter here.
bool TORVTableFileManager::Restore(TORVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                   int32_t BackupCompression) {
  try {
    TORVSessionManager& Session = FTableManager->GetSessionManager();
    TORVMemoryStream Chunk(-1);
    TORVMemoryStream Decompressed(-1);
    Decompressed.SetBlockSize(BackupChunkSize);
    // With 64 KB chunks the limit is 65536 bytes plain, or 65536 + 1024 + 64 = 66624 compressed.
    const int32_t MaxLength = BackupCompression > 0 ? MaxCompressedChunkSize : BackupChunkSize;
    // The file is written over from its start and cut to the restored
    // length at the end, never emptied first: a restore stopped anywhere
    // leaves a whole header that says Writing, not a file with no header.
    ForgetDiskHeader();
    FFileStream->SetPosition(0);
    int64_t Restored = 0;
    bool Marked = false;
    uint8_t WasWriting = 0;
    bool Result = true;
    int32_t Length = 0;
    do {
      Length = 0;
      if (SourceFileStream.ReadInteger(Length) != 4) Length = 0;
      // The length comes from the backup: it is checked against what a
      // chunk can be and what the backup still holds before anything is
      // allocated for it.
      if (Length < 0 || Length > MaxLength ||
          Length > SourceFileStream.GetSize() - SourceFileStream.GetPosition())
        RestoreReadError();
      int32_t Written = 0;
      if (Length > 0) {
        Chunk.SetSize(Length);
        if (SourceFileStream.Read(Chunk.GetMemory(), Length) != Length) RestoreReadError();
        uint8_t* Data = Chunk.GetMemory();
        int32_t Size = Length;
        if (BackupCompression > 0) {
          Chunk.SetPosition(0);
          Decompressed.SetSize(0);
          Decompressed.SetPosition(0);
          FTableManager->GetCompressionManager().Decompress(Chunk, Decompressed, BackupChunkSize);
          Data = Decompressed.GetMemory();
          Size = static_cast<int32_t>(Decompressed.GetSize());
        }
        // The backed-up header goes down saying Writing, and says what it
        // said when backed up only once the whole file is down.
        if (Restored == 0 && Size >= GetActualHeaderSize()) {
          // Only the first chunk holds the header. SetWritingByte changes it in place, deciphering
          // and enciphering again for an encrypted table, and returns the old byte for the end.
          Marked = true;
          WasWriting = SetWritingByte(Data, 1);
        }
        if (Size > 0 && FFileStream->Write(Data, Size) != Size) RestoreWriteError();
        Restored += Size;
        Written = Size;
      }
      CurrentSize += Written;
      // Also asked after the end mark, so a stop there still leaves the file uncut and marked as
      // Writing.
      Result = Session.CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize));
    } while (Result && Length != 0);
    if (Result) {
      // The old tail is cut while the header still says Writing; only then does PutWritingByte put
      // back the saved byte and flush. In the other order, a crash between the two could leave a
      // clear flag on a file with stale bytes at its end.
      FFileStream->SetSize(Restored);
      if (Marked) PutWritingByte(WasWriting);
    }
    return Result;
  } catch (const EORVException& E) {
    if (E.ErrorCode() == ORV_RESTORE_ERROR.Code) throw;
    UnknownRestoreError(E.ErrorMsg());
  } catch (const std::exception& E) {
    UnknownRestoreError(Utf8ToString(E.what()));
  }
  throw std::logic_error("a restore error handler returned");
}

}  // namespace orv
