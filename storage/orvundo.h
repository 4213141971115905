// A database's undo record of restructurings, `orv.undo` beside its
// files. DDL and the other changes that move, copy, rename or replace whole
// files (the catalog included) keep each file's earlier bytes under a
// second name before they change it, as they always did, and now say so
// here first; the change stands once the record is emptied at its end. A
// process that dies before that leaves the record behind, and the next
// open puts back every file it names, so that the catalog and every table's
// files are as they were before the change.
//
// Design notes:
// 1. An entry names a file, the name that holds its earlier bytes, and
//    whether the file existed. A move's entry is written after any older
//    file of the second name is gone and before the rename; a copy's entry
//    once the copy is whole and synced. A second name found at recovery
//    therefore holds the file's earlier bytes, and one not found means that
//    the file was never moved or changed.
// 2. Recovery goes through the entries in reverse order: a second name
//    found replaces its file by a rename, and a file that did not exist
//    before is deleted. Each step leaves nothing to do for a second run, so
//    a recovery cut short is simply run again.
// 3. Only the first entry of a file in one change counts: it holds the
//    bytes from before the change, and a later entry of the same file is
//    not written (a later backup of the same file in the change is of bytes
//    the change itself made).
// 4. A change holds the record's byte in the lock file from Begin to End
//    or Cancel, and changes run one at a time under it. A non-empty record
//    found under that byte was left by a writer that died or could not put
//    its files back. An opener that finds the record not empty takes the
//    recovery byte (waiting for another opener that puts files back), then
//    tries the record's byte without waiting: free, it puts the files back;
//    held, a live change runs, which reads as any change of another
//    session does. A change takes the recovery byte only inside its own,
//    to put back a record it finds left.
// 5. Each entry is synced before the step it covers; emptying the record is
//    synced too, since a change acknowledged must not be undone after a
//    machine crash. Each entry carries its length and a CRC-32; reading
//    stops at the first entry cut short, whose step was never taken.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"

namespace orv {

class TORVFileManager;
class TORVFileStream;
class TORVLockManager;

class TORVChangeRecord {
 public:
  // FolderPath: the database's folder, where the record lies and against
  // which file names are kept. LockWait: milliseconds to wait for the
  // record's byte before raising the database's lock error.
  TORVChangeRecord(TORVFileManager* FileManager, TORVLockManager* LockManager, const TORVString& FolderPath,
                   int32_t LockWait);
  ~TORVChangeRecord();
  TORVChangeRecord(const TORVChangeRecord&) = delete;
  TORVChangeRecord& operator=(const TORVChangeRecord&) = delete;

  // The record's byte in the database's lock file, beside the commit
  // journal's (storage/orvjournal.h) above every object's range.
  static constexpr int64_t RecordLockOffset = 0x3004002;
  static constexpr int64_t RecoveryLockOffset = RecordLockOffset + 1;
  static constexpr char16_t RecordFileName[] = u"orv.undo";

  bool GetActive() const { return FDepth > 0; }
  // Begin and End nest; only the outermost takes and gives back the byte.
  void Begin();
  // FileName's earlier bytes stand (or are about to stand, for a move)
  // under CopyName; Existed False: FileName did not exist, and recovery
  // deletes it. Nothing when no change is active or FileName has an entry.
  void Keep(const TORVString& FileName, const TORVString& CopyName, bool Existed);
  // True when the active change has an entry for FileName.
  bool Holds(const TORVString& FileName) const;
  // The outermost End empties the record: the change stands. When that
  // fails the change stays active, for the caller to undo and Cancel.
  void End();
  // The outermost Cancel, after the caller put back what it could: puts
  // back what is left and empties the record; a record that cannot be put
  // back stays for the next open.
  void Cancel() noexcept;
  // When the record is not empty and no live change holds its byte, puts
  // back every file it names and empties it, after any other opener doing
  // the same; Restored lists those files. False when there was nothing to
  // do.
  bool Recover(std::vector<TORVString>& Restored);

 private:
  struct TEntry {
    TORVString FileName;
    TORVString CopyName;
    bool Existed = true;
  };
  void OpenRecord(bool Create);
  void Lock();
  void Unlock() noexcept;
  void LockRecovery();
  void UnlockRecovery() noexcept;
  void Append(const TEntry& Entry);
  void Empty();
  // With the byte held: the entries of a record a writer left; False when
  // it is empty.
  bool Read(std::vector<TEntry>& Entries);
  void PutBack(const std::vector<TEntry>& Entries, std::vector<TORVString>* Restored);
  TORVString StoredName(const TORVString& FullName) const;
  TORVString FullName(const TORVString& StoredName) const;

  TORVFileManager* FFileManager;
  TORVLockManager* FLockManager;
  TORVString FFolder;
  TORVString FFileName;
  int32_t FLockWait;
  // The record, through the database's file manager, opened at the first
  // change or recovery that needs it and kept.
  std::unique_ptr<TORVFileStream> FStream;
  int32_t FDepth = 0;
  bool FLocked = false;
  int64_t FSize = 0;
  std::vector<TEntry> FEntries;
};

}  // namespace orv
