#include "eval/orvtablemgr.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvmemocast.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcatalogobject.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvlockable.h"
#include "catalog/orvrowvalues.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcompressmgr.h"
#include "core/orvsessionmgr.h"
#include "core/orvwaitabort.h"
#include "eval/orvschemaobjmgr.h"
#include "storage/orvblobfile.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvjournal.h"
#include "storage/orvlockmgr.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// The schema whose file manager keeps the table's files.
TORVString SchemaNameOf(TORVBaseTable* Table) {
  for (TORVConfigObject* Object = Table->GetParent(); Object != nullptr; Object = Object->GetParent())
    if (auto* Schema = MemoCast<TORVSchema>(Object)) return Schema->GetName();
  return TORVString();
}

// The parent-row locks of a row operation's constraint checks are given
// back whether the operation succeeds or fails.
class TConstraintUnlock {
 public:
  explicit TConstraintUnlock(TORVTableManager& Manager) : FManager(Manager) {}
  ~TConstraintUnlock() {
    if (FArmed) WhileUnwinding([this] { FManager.UnlockConstraints(); });
  }
  // The operation succeeded: an unlock failure now is its failure.
  void Release() {
    FArmed = false;
    FManager.UnlockConstraints();
  }
  TConstraintUnlock(const TConstraintUnlock&) = delete;
  TConstraintUnlock& operator=(const TConstraintUnlock&) = delete;

 private:
  TORVTableManager& FManager;
  bool FArmed = true;
};

// A page the insert's key check kept held is given back whether the
// insert succeeds or fails.
class TFollowedPageRelease {
 public:
  explicit TFollowedPageRelease(TORVTableManager& Manager) : FManager(Manager) {}
  ~TFollowedPageRelease() { FManager.ReleaseFollowedPage(); }
  TFollowedPageRelease(const TFollowedPageRelease&) = delete;
  TFollowedPageRelease& operator=(const TFollowedPageRelease&) = delete;

 private:
  TORVTableManager& FManager;
};

}  // namespace

// An object lock the table's operation takes for its scope. A transaction
// lock always counts as taken, since the lock manager counted it even when
// it was already held (inside a transaction), and only the matching
// release lowers that count again.
class TORVTableManager::TObjectLock : public TORVObjectLockScope {
 public:
  TObjectLock(TORVTableManager& Manager, TORVLockType LockType)
      : TORVObjectLockScope(Manager, LockType, Manager.LockObject(LockType) || LockType == ltTransaction) {}
};

TORVTableManager::TORVTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager, TORVBaseTable* TableToManage)
    : TORVVirtualTableManager(OwnerDatabaseManager, TableToManage),
      TORVTableFileOwner(TableToManage, OwnerDatabaseManager->GetFileManagerForSchema(SchemaNameOf(TableToManage))),
      FTable(TableToManage) {}

TORVTableManager::~TORVTableManager() = default;

void TORVTableManager::BeforeDestroy() {
  TORVVirtualTableManager::BeforeDestroy();
  FreeTableFiles();
  if (FTable->GetTemporaryForSession()) Drop(false);
}

bool TORVTableManager::GetKeepOpen() {
  return FDatabaseManager->GetSessionManager().GetKeepTablesOpen() && !FTable->GetTemporary() &&
         !ExclusivelyLocked();
}

// ------------------------------------------------------------------ the files

bool TORVTableManager::HasBlobFile() const { return FTable->GetColumns().GetHasBlobColumns(); }
bool TORVTableManager::HasPublishedFile() const { return FTable->GetIsPublished(); }
bool TORVTableManager::InTransaction() const { return FTable->GetObjectState().Contains(osInTransaction); }
bool TORVTableManager::InBatchUpdate() const { return FTable->GetObjectState().Contains(osInBatchUpdate); }
bool TORVTableManager::ExclusivelyLocked() const { return FTable->GetLockState().Contains(lsExclusiveLocked); }

void TORVTableManager::CheckInvariants() const {
  TORVVirtualTableManager::CheckInvariants();
  if (FOpened) {
    ORV_ASSERT(FRowsetManager != nullptr && FIndexManager != nullptr && FRowsetNavigator != nullptr);
    ORV_ASSERT(FRowLocks != nullptr && FTransactionRowLocks != nullptr && FConstraintRowLocks != nullptr);
    ORV_ASSERT(FIndexNavigators.size() == FKeyValues.size());
  }
  ORV_ASSERT(!FBatchTransactionLock || InBatchUpdate());
  ORV_ASSERT(!InBatchUpdate() || InTransaction());
  ORV_ASSERT(!FRepairRequired || FOpened);
}

TORVTableManager::TTableFileList TORVTableManager::TableFiles() const {
  TTableFileList Files;
  if (FRowsetManager) Files.Add(FRowsetManager.get());
  if (FIndexManager) Files.Add(FIndexManager.get());
  if (FBlobManager && HasBlobFile()) Files.Add(FBlobManager.get());
  if (FPublishedUpdatesManager && HasPublishedFile()) Files.Add(FPublishedUpdatesManager.get());
  return Files;
}

void TORVTableManager::KeepIndexObjects(std::vector<TORVIndex*>& Objects) const {
  TORVIndexes& Indexes = FTable->GetIndexes();
  Objects.clear();
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number) Objects.push_back(Indexes.GetIndex(Number));
}

bool TORVTableManager::IndexObjectsAre(const std::vector<TORVIndex*>& Objects) const {
  TORVIndexes& Indexes = FTable->GetIndexes();
  if (Objects.size() != static_cast<size_t>(Indexes.GetCount())) return false;
  for (size_t Number = 0; Number < Objects.size(); ++Number)
    if (Objects[Number] != Indexes.GetIndex(static_cast<int32_t>(Number))) return false;
  return true;
}

void TORVTableManager::KeepColumnObjects(std::vector<const TORVColumn*>& Objects) const {
  TORVColumns& Columns = GetColumns();
  Objects.clear();
  for (int32_t Number = 0; Number < Columns.GetCount(); ++Number) Objects.push_back(Columns.GetColumn(Number));
}

bool TORVTableManager::ColumnObjectsAre(const std::vector<const TORVColumn*>& Objects) const {
  TORVColumns& Columns = GetColumns();
  if (Objects.size() != static_cast<size_t>(Columns.GetCount())) return false;
  for (size_t Number = 0; Number < Objects.size(); ++Number)
    if (Objects[Number] != Columns.GetColumn(static_cast<int32_t>(Number))) return false;
  return true;
}

void TORVTableManager::CreateTableFiles() {
  ++FFilesGeneration;
  // A manager made for the table as it stood then: its file name, its
  // character set and its pages' index objects must still hold.
  const bool KeptFit = FKeptInternalName == FTable->GetInternalName() &&
                       FKeptCharacterSet == GetSessionSettings().GetCharacterSet();
  const bool RowsFit = FKeptRowsetManager && KeptFit;
  const bool IndexesFit = FKeptIndexManager && KeptFit && IndexObjectsAre(FKeptIndexes);
  // The kept navigators point into both kept managers: they go before
  // either manager is freed.
  if (!RowsFit || !IndexesFit) DropKeptNavigators();
  if (RowsFit) {
    FRowsetManager = std::move(FKeptRowsetManager);
  } else {
    FKeptRowsetManager.reset();
    FRowsetManager = std::make_unique<TORVRowsetManager>(this);
    FRowsetManager->AdoptSpareBuffers(std::move(FSpareRows));
    FRowsetManager->AdoptSpareMapPages(std::move(FSpareRowPages));
  }
  FSpareRows.clear();
  FSpareRowPages.clear();
  if (IndexesFit) {
    FIndexManager = std::move(FKeptIndexManager);
  } else {
    FKeptIndexManager.reset();
    FIndexManager = std::make_unique<TORVIndexManager>(this);
    FIndexManager->AdoptSpareBuffers(std::move(FSpareIndexPages));
    FIndexManager->AdoptSpareMapPages(std::move(FSpareIndexMapPages));
  }
  FSpareIndexPages.clear();
  FSpareIndexMapPages.clear();
  FKeptIndexes.clear();
  if (HasBlobFile()) FBlobManager = std::make_unique<TORVBlobManager>(this);
  if (HasPublishedFile()) FPublishedUpdatesManager = std::make_unique<TORVPublishedUpdatesManager>(this);
}

TORVTableSpares TORVTableManager::TakeSpares() {
  TORVTableSpares Spares;
  Spares.Rows = std::exchange(FSpareRows, {});
  Spares.RowPages = std::exchange(FSpareRowPages, {});
  Spares.IndexPages = std::exchange(FSpareIndexPages, {});
  Spares.IndexMapPages = std::exchange(FSpareIndexMapPages, {});
  for (const auto* Buffers : {&Spares.Rows, &Spares.IndexPages})
    for (const std::unique_ptr<TORVTableFileBuffer>& Buffer : *Buffers)
      Spares.Bytes += static_cast<size_t>(Buffer->GetBufferStream().GetCapacity());
  Spares.Bytes += (Spares.RowPages.size() + Spares.IndexMapPages.size()) * TORVBufferMap<TORVTableFileBuffer>::PageBytes;
  return Spares;
}

void TORVTableManager::AdoptSpares(TORVTableSpares& Spares) {
  if (GetOpened() || !FSpareRows.empty() || !FSpareRowPages.empty() || !FSpareIndexPages.empty() ||
      !FSpareIndexMapPages.empty())
    return;
  FSpareRows = std::move(Spares.Rows);
  FSpareRowPages = std::move(Spares.RowPages);
  FSpareIndexPages = std::move(Spares.IndexPages);
  FSpareIndexMapPages = std::move(Spares.IndexMapPages);
  Spares = TORVTableSpares();
}

void TORVTableManager::DropKeptNavigators() {
  FKeptCursorParts.reset();
  FKeptRowsetNavigator.reset();
  FKeptIndexNavigators.clear();
  FKeptColumns.clear();
}

void TORVTableManager::ForgetKeptFiles() {
  DropKeptNavigators();
  FKeptRowsetManager.reset();
  FKeptIndexManager.reset();
  FKeptIndexes.clear();
}

void TORVTableManager::FreeTableFiles() {
  ++FFilesGeneration;
  ForgetKeptFiles();
  if (FIndexManager && FIndexManager->GetKeptCache() && FRowsetManager && FRowsetManager->GetKeptCache())
    KeepNavigators();
  // A cursor's parts stay only beside the table's own kept navigators.
  if (FKeptRowsetNavigator) FKeptCursorParts = std::move(FCursorParts);
  FCursorParts.reset();
  FIndexNavigators.clear();
  // The spare list's room comes back as the next opening's list.
  FSpareKeyValues.swap(FKeyValues);
  FKeyValues.clear();
  FRowsetNavigator.reset();
  FPublishedUpdatesManager.reset();
  FBlobManager.reset();
  if (FIndexManager && FIndexManager->GetKeptCache()) {
    FKeptIndexManager = std::move(FIndexManager);
    KeepIndexObjects(FKeptIndexes);
  } else if (FIndexManager) {
    FSpareIndexPages = FIndexManager->TakeSpareBuffers();
    FSpareIndexMapPages = FIndexManager->TakeSpareMapPages();
  }
  FIndexManager.reset();
  if (FRowsetManager && FRowsetManager->GetKeptCache()) {
    FKeptRowsetManager = std::move(FRowsetManager);
  } else if (FRowsetManager) {
    FSpareRows = FRowsetManager->TakeSpareBuffers();
    FSpareRowPages = FRowsetManager->TakeSpareMapPages();
  }
  FRowsetManager.reset();
  FKeptInternalName = FTable->GetInternalName();
  FKeptCharacterSet = GetSessionSettings().GetCharacterSet();
}

bool TORVTableManager::GetExists() {
  const TTableFileList Files = TableFiles();
  return FilesExist(Files, FullFileNames(Files));
}

TORVTableManager::TFileNames TORVTableManager::FullFileNames(const TTableFileList& Files) const {
  TFileNames Names;
  const TORVString* Folder = Files.size() == 0 ? nullptr : Files[0]->DatabaseFolder();
  for (size_t Index = 0; Index < Files.size(); ++Index) Names[Index] = &Files[Index]->GetKeptFullFileName(Folder);
  return Names;
}

bool TORVTableManager::FilesExist(const TTableFileList& Files, const TFileNames& Names) const {
  for (size_t Index = 0; Index < Files.size(); ++Index)
    if (!Files[Index]->GetFileExistsNamed(*Names[Index])) return false;
  return true;
}

bool TORVTableManager::FilesLeftIdle(const TTableFileList& Files) const {
  if (FTable->GetTemporary() || Files.size() == 0) return false;
  for (size_t Index = 0; Index < Files.size(); ++Index)
    if (!Files[Index]->GetLeftIdle()) return false;
  return true;
}

bool TORVTableManager::OpenIdleFiles(const TTableFileList& Files, const TFileNames& Names) {
  for (size_t Index = 0; Index < Files.size(); ++Index) {
    if (Files[Index]->OpenIdleNamed(*Names[Index])) continue;
    // One file went on another way meanwhile: the others go back as they
    // came, and the opening takes the way of files not known to be there.
    for (size_t Opened = Index; Opened-- > 0;) Files[Opened]->Close();
    return false;
  }
  return true;
}

void TORVTableManager::OpenTableFiles() {
  const TTableFileList Files = TableFiles();
  // Every path below initializes each file before it reads or writes it
  // (OpenNamed, CreateAndOpenNamed): here only the names need settling,
  // each made once, for both the test that the files exist and their
  // opening or making.
  for (TORVTableFileManager* File : Files) File->SettleFileName();
  const TFileNames Names = FullFileNames(Files);
  auto OpenAll = [&] {
    for (size_t Index = 0; Index < Files.size(); ++Index) Files[Index]->OpenNamed(*Names[Index]);
  };
  // Files their last close left idle are looked at under the read lock
  // only: that look shows them still named and stamps them for the change
  // test at once, where a test first and an open under the lock looked
  // twice.
  if (FilesLeftIdle(Files)) {
    TObjectLock Read(*this, ltRead);
    if (OpenIdleFiles(Files, Names)) {
      if (Read.Keep()) EndReadStep();
      return;
    }
    Read.Release();
  }
  if (FilesExist(Files, Names)) {
    TObjectLock Read(*this, ltRead);
    OpenAll();
    // Inside a read hold the lock the headers were just read under stays
    // for the walk's first step, which then finds them current without
    // taking it and reading them again.
    if (Read.Keep()) EndReadStep();
    return;
  }
  TObjectLock Transaction(*this, ltTransaction);
  if (FilesExist(Files, Names)) {
    OpenAll();
  } else {
    TObjectLock Write(*this, ltWrite);
    // A file this call made and could not finish is deleted again, so that
    // the next open makes it anew instead of finding it at 0 bytes.
    std::vector<TORVTableFileManager*> Created;
    try {
      for (size_t Index = 0; Index < Files.size(); ++Index) {
        TORVTableFileManager* File = Files[Index];
        const bool Existed = !FTable->GetTemporary() && File->GetFileExistsNamed(*Names[Index]);
        if (!Existed) Created.push_back(File);
        File->CreateAndOpenNamed(*Names[Index]);
      }
    } catch (...) {
      for (TORVTableFileManager* File : Created)
        WhileUnwinding([File] {
          File->Close();
          File->Drop();
        });
      throw;
    }
    Write.Release();
  }
  Transaction.Release();
}

void TORVTableManager::KeepNavigators() {
  if (!FRowsetNavigator || FIndexNavigators.size() != static_cast<size_t>(FTable->GetIndexes().GetCount())) return;
  for (size_t Number = 0; Number < FIndexNavigators.size(); ++Number)
    if (!FIndexNavigators[Number] || FIndexNavigators[Number]->GetIndexNumber() != static_cast<int32_t>(Number) ||
        FIndexNavigators[Number]->GetIndexManager() != FIndexManager.get())
      return;
  FKeptRowsetNavigator = std::move(FRowsetNavigator);
  FKeptIndexNavigators = std::move(FIndexNavigators);
  FIndexNavigators.clear();
  KeepColumnObjects(FKeptColumns);
  FKeptCheckSum = FTable->GetCheckSum();
  IndexKeyShape(FKeptKeyShape);
}

bool TORVTableManager::KeptKeyShapeHolds() {
  IndexKeyShape(FKeyShape);
  return FKeyShape == FKeptKeyShape;
}

void TORVTableManager::IndexKeyShape(std::vector<int32_t>& Shape) const {
  Shape.clear();
  TORVIndexes& Indexes = FTable->GetIndexes();
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number) {
    TORVIndex* Index = Indexes.GetIndex(Number);
    TORVIndexColumns& Columns = *Index->GetIndexColumns();
    Shape.push_back(Index->GetIndexType());
    Shape.push_back(Columns.GetCount());
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
      TORVIndexColumn* Column = Columns.GetIndexColumn(Position);
      TORVColumn* Source = Column->GetSourceColumn();
      Shape.insert(Shape.end(), {Column->GetSourceColumnID(), Column->GetCollation(),
                                 Column->GetDefaultCollation() ? 1 : 0, Column->GetDescending() ? 1 : 0,
                                 Source != nullptr ? Source->GetCollation() : -1});
    }
  }
}

bool TORVTableManager::AdoptKeptNavigators() {
  // Kept navigators are left only when both kept managers came back
  // (CreateTableFiles), so the index objects, the internal name and the
  // character set are those the navigators were made for.
  const bool Fit = FKeptRowsetNavigator && FRowsetManager && FIndexManager &&
                   FKeptIndexNavigators.size() == static_cast<size_t>(FTable->GetIndexes().GetCount()) &&
                   ColumnObjectsAre(FKeptColumns) && FKeptCheckSum == FTable->GetCheckSum() &&
                   KeptKeyShapeHolds();
  std::unique_ptr<TORVRowsetNavigator> Rows = std::move(FKeptRowsetNavigator);
  std::vector<std::unique_ptr<TORVIndexNavigator>> Indexes = std::move(FKeptIndexNavigators);
  std::unique_ptr<TORVTableCursorParts> Parts = std::move(FKeptCursorParts);
  DropKeptNavigators();
  if (!Fit) {
    Parts.reset();
    return false;
  }
  FCursorParts = std::move(Parts);
  // As new ones stand: no row, no page held, no position.
  Rows->ClearActiveRow();
  Rows->SetBOF(false);
  Rows->SetEOF(false);
  for (auto& Navigator : Indexes) Navigator->Restart();
  FRowsetNavigator = std::move(Rows);
  FIndexNavigators = std::move(Indexes);
  return true;
}

void TORVTableManager::KeepCursorParts(std::unique_ptr<TORVTableCursorParts> Parts) {
  // Parts point into the open files' managers; a table without them takes
  // none.
  FCursorParts.reset();
  if (!FRowsetManager || !FIndexManager) return;
  FCursorParts = std::move(Parts);
  FCursorPartsCheckSum = FTable->GetCheckSum();
}

std::unique_ptr<TORVTableCursorParts> TORVTableManager::TakeCursorParts() {
  std::unique_ptr<TORVTableCursorParts> Parts = std::move(FCursorParts);
  if (Parts != nullptr && FCursorPartsCheckSum != FTable->GetCheckSum()) Parts.reset();
  return Parts;
}

void TORVTableManager::CreateNavigators() {
  if (AdoptKeptNavigators()) return;
  FRowsetNavigator = std::make_unique<TORVRowsetNavigator>(FRowsetManager.get());
  FIndexNavigators.clear();
  for (int32_t Number = 0; Number < FTable->GetIndexes().GetCount(); ++Number) AddIndexNavigator(Number);
}

void TORVTableManager::CreateAllKeyValues() {
  FKeyValues.clear();
  TORVIndexes& Indexes = FTable->GetIndexes();
  const int32_t CharacterSet = GetSessionSettings().GetCharacterSet();
  FKeyValues.resize(static_cast<size_t>(Indexes.GetCount()));
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number) {
    FKeyValues[static_cast<size_t>(Number)] = TakeSpareKeyValues(Number, Indexes.GetIndex(Number), CharacterSet);
    if (!FKeyValues[static_cast<size_t>(Number)]) AddKeyValues(Number);
  }
  FSpareKeyValues.clear();
}

std::unique_ptr<TORVIndexKeyValues> TORVTableManager::TakeSpareKeyValues(int32_t Number, TORVIndex* Index,
                                                                         int32_t CharacterSet) {
  if (static_cast<size_t>(Number) >= FSpareKeyValues.size()) return nullptr;
  std::unique_ptr<TORVIndexKeyValues>& Spare = FSpareKeyValues[static_cast<size_t>(Number)];
  if (!Spare || Spare->GetOwnerIndex() != Index || Spare->GetCharacterSet() != CharacterSet ||
      Index->GetIndexType() == itTextIndex || typeid(*Spare) != typeid(TORVIndexKeyValues))
    return nullptr;
  Spare->DeleteAll();
  Spare->SetCapacity(Index->GetIndexColumns()->GetCount());
  Spare->SetRowID(0);
  return std::move(Spare);
}

void TORVTableManager::InternalOpen() {
  FTable->Compile();
  CreateTableFiles();
  FRowLocks = NewRowLocks();
  FTransactionRowLocks = NewRowLocks();
  FConstraintRowLocks = NewRowLocks();
  try {
    OpenTableFiles();
    CreateNavigators();
    CreateAllKeyValues();
    StartTransaction(false);
  } catch (...) {
    WhileUnwinding([this] {
      for (TORVTableFileManager* File : TableFiles()) File->Close();
    });
    FreeTableFiles();
    FTable->Decompile();
    throw;
  }
}

void TORVTableManager::InternalReopen() {
  if (InTransaction()) return;
  TObjectLock Read(*this, ltRead);
  for (TORVTableFileManager* File : TableFiles()) File->Reopen();
  if (Read.Keep()) EndReadStep();
}

void TORVTableManager::InternalInitialize() {
  // Default and generated values are evaluated through the database's
  // EvaluateRow, which prepares each tree as it runs it.
  if (InvolvesConstraintTables()) FTable->SetupConstraintTables();
  InitializeTriggers();
}

void TORVTableManager::InternalReset() {
  ResetTriggers();
  // The list is made again at the next open, after any change of the
  // constraints in between.
  if (InvolvesConstraintTables()) FTable->ResetConstraintTables();
}

// ------------------------------------------- the tables foreign keys involve

bool TORVTableManager::InvolvesConstraintTables() const {
  return !FTable->GetMaintenance() && !FTable->GetBatchOperation();
}

bool TORVTableManager::HasReferencedTables() const {
  return InvolvesConstraintTables() && FTable->GetHasConstraintTables();
}

std::vector<TORVTableManager*> TORVTableManager::ReferencedManagers(bool CreateManagers) {
  std::vector<TORVTableManager*> Managers;
  if (!HasReferencedTables()) return Managers;
  TORVReferencedTables& Tables = FTable->GetConstraintTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    TORVBaseTable* Table = Tables.GetTable(Index);
    // This table is the one being opened or closed; a table in
    // maintenance is being rebuilt and its checks are delayed.
    if (Table == FTable || Table->GetMaintenance()) continue;
    // Closing never makes a manager only to close it.
    if (!CreateManagers && Table->GetManagerHandle() == 0) continue;
    Managers.push_back(&GetConstraintTableManager(Table));
  }
  return Managers;
}

void TORVTableManager::OpenReferencedManager(TORVTableManager& Manager) {
  TORVBaseTable* Table = Manager.GetTable();
  // A table whose constraint is being altered is held alone while the
  // constraint is checked against its rows.
  const TORVLockType LockType = Table->GetAlteringConstraint() ? ltExclusive : ltShared;
  bool TakeLock = !Manager.GetOpening();
  if (LockType == ltExclusive && Manager.GetUseCount() > 0 && Table->GetLockState().Contains(lsExclusiveLocked))
    TakeLock = false;
  const bool Locked = TakeLock && Manager.LockObject(LockType);
  try {
    Manager.Open(false);
  } catch (...) {
    if (Locked) Manager.UnlockAfterFailure(LockType);
    throw;
  }
}

void TORVTableManager::InternalOpenReferenced() {
  // Most tables reference none: switching to the system user and back
  // copies the user names for nothing.
  if (!HasReferencedTables()) return;
  TORVSystemUserScope SystemUser(*FDatabaseManager);
  const std::vector<TORVTableManager*> Managers = ReferencedManagers(true);
  size_t Reached = 0;
  try {
    for (; Reached < Managers.size(); ++Reached) OpenReferencedManager(*Managers[Reached]);
  } catch (...) {
    // The failed manager is closed with the ones before it: a kept-open
    // manager whose reopen failed must not stay half opened.
    if (Reached > 0)
      for (size_t Index = Reached + 1; Index-- > 0;)
        WhileUnwinding([&] { Managers[Index]->Close(false, false, true); });
    throw;
  }
}

void TORVTableManager::InternalCloseReferenced() {
  if (!InvolvesConstraintTables()) return;
  const std::vector<TORVTableManager*> Managers = ReferencedManagers(false);
  std::exception_ptr Failure;
  for (size_t Index = Managers.size(); Index-- > 0;) {
    try {
      Managers[Index]->Close(false, false, true);
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TORVTableManager::InternalClose() {
  // The rows of an information table go with its files.
  if (GetInInformationSchema()) FTable->SetTableLoaded(false);
  FTable->Decompile();
  std::exception_ptr Failure;
  try {
    UnlockAll(nullptr);
  } catch (...) {
    Failure = std::current_exception();
  }
  try {
    RaiseCachedWritingFlags();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  // The blocks of new values before the rows that point at them, and
  // those that values gave up freed only once every file before them is
  // down.
  TORVBlobManager* Blobs = FBlobManager && HasBlobFile() ? FBlobManager.get() : nullptr;
  try {
    if (Blobs != nullptr && Blobs->GetWriteBehavior() == wbWhenFull) Blobs->WriteNewBlocks(false);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  for (TORVTableFileManager* File : TableFiles()) {
    try {
      if (File == Blobs && !Failure && File->GetWriteBehavior() == wbWhenFull) Blobs->FreeReleasedBlocks();
      File->Close();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  FRepairRequired = false;
  FBlobCompressStream.reset();
  SpareRowLocks(FConstraintRowLocks);
  SpareRowLocks(FTransactionRowLocks);
  SpareRowLocks(FRowLocks);
  FreeTableFiles();
  if (Failure) std::rethrow_exception(Failure);
}

TORVMemoryStream& TORVTableManager::CompressStream() {
  if (!FBlobCompressStream)
    FBlobCompressStream = std::make_unique<TORVMemoryStream>(GetSessionSettings().GetCharacterSet());
  return *FBlobCompressStream;
}

std::unique_ptr<TORVRowLocks> TORVTableManager::NewRowLocks() {
  if (FSpareRowLockCount == 0) return std::make_unique<TORVRowLocks>();
  return std::move(FSpareRowLocks[--FSpareRowLockCount]);
}

void TORVTableManager::SpareRowLocks(std::unique_ptr<TORVRowLocks>& Locks) noexcept {
  // A list that held rows may keep a table of slots sized for them: it
  // goes, and the next open makes a new one.
  if (Locks != nullptr && Locks->GetUnused() && FSpareRowLockCount < FSpareRowLocks.size())
    FSpareRowLocks[FSpareRowLockCount++] = std::move(Locks);
  Locks.reset();
}

// ------------------------------------------------------- the owner of files

TORVSessionManager& TORVTableManager::GetSessionManager() { return FDatabaseManager->GetSessionManager(); }
TORVEngineManagerSettings& TORVTableManager::GetSessionSettings() { return FDatabaseManager->GetSessionSettings(); }
TORVCompressionManager& TORVTableManager::GetCompressionManager() {
  return FDatabaseManager->GetCompressionManager();
}
int32_t TORVTableManager::GetSessionHandle() { return FDatabaseManager->GetSessionHandle(); }
TORVString TORVTableManager::GetDatabaseName() { return FDatabaseManager->GetDatabaseName(); }
const TORVString& TORVTableManager::GetDatabaseFullPath() { return FDatabaseManager->GetDatabaseFullPath(); }
bool TORVTableManager::GetDatabaseSessionIsolation() { return FDatabaseManager->GetDatabaseSessionIsolation(); }
bool TORVTableManager::GetInInformationSchema() {
  TORVCatalog* Catalog = CatalogOf(FTable);
  return Catalog != nullptr && FTable->GetParent() == &Catalog->GetInformationSchema()->GetBaseTables();
}
void TORVTableManager::LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode,
                                const TORVString& Description) {
  FDatabaseManager->LogEvent(Category, FunctionCode, ErrorCode, Description);
}
void TORVTableManager::BackupError(const TORVString& Msg) { FDatabaseManager->BackupError(Msg); }
void TORVTableManager::RestoreError(const TORVString& Msg) { FDatabaseManager->RestoreError(Msg); }
void TORVTableManager::SaveUpdatesError(const TORVString& Msg) { FDatabaseManager->SaveUpdatesError(Msg); }
void TORVTableManager::LoadUpdatesError(const TORVString& Msg) { FDatabaseManager->LoadUpdatesError(Msg); }
int32_t TORVTableManager::GetBlobVersion(int32_t BlockNumber) {
  return FBlobManager ? FBlobManager->GetChainVersion(BlockNumber) : -1;
}
void TORVTableManager::EvaluateRow(TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value) {
  FDatabaseManager->EvaluateRow(Values, Tokens, Value);
}
int32_t TORVTableManager::GetRowsetLastNumber() { return FRowsetManager ? FRowsetManager->GetLastNumber() : 0; }
void TORVTableManager::RowDeletedError() { TORVVirtualTableManager::RowDeletedError(); }

void TORVTableManager::BeforeFileWritesAlone(TORVTableFileManager& File) {
  // The file writes around the commit journal.
  FDatabaseManager->SettleJournal();
  TORVBlobManager* Blobs = FBlobManager && HasBlobFile() ? FBlobManager.get() : nullptr;
  if (Blobs == nullptr || &File == Blobs || FWritingBlocksAhead || Blobs->GetWriteBehavior() != wbWhenFull) return;
  FWritingBlocksAhead = true;
  const TORVScopeExit Restore([this] { FWritingBlocksAhead = false; });
  Blobs->WriteNewBlocks(false);
}

bool TORVTableManager::CheckForChanges(bool ManualRefresh) {
  // A table its session's loader refills is loaded before it is read; the
  // read lock is then taken as for any table, so that the caller's unlock
  // always has a lock to give back. Only a table with a load method has
  // such a loader: the others, every table a query walks, spare the
  // owner's look-up at each row step.
  const bool Loads = static_cast<bool>(FTable->GetTableLoadMethod());
  // A read lock a hold keeps since an earlier step stands: no other
  // session wrote meanwhile, and LockObject would take nothing. A walk's
  // every step asks so, and the lock call only to learn that.
  if (!Loads && FReadKept && FSchemaObject->GetLockState().Contains(lsReadLocked)) return false;
  // Nor is a read taken where the table's state covers one already (a
  // transaction's lock, an exclusive opening), and no lock taken means no
  // look at the headers: a walk inside a transaction asked the lock
  // manager so at every step. A kept read that is no longer held goes
  // through LockObject, which forgets it.
  if (!Loads && !FReadKept && TORVLockManager::ReadCovered(*FSchemaObject)) return false;
  bool Changed = Loads && FDatabaseManager->CheckConfigLoad(*this, ManualRefresh);
  if (!LockObject(ltRead)) return Changed;
  try {
    if (FRowsetManager->CheckForChanges()) Changed = true;
    if (FIndexManager->CheckForChanges()) Changed = true;
    if (FBlobManager && HasBlobFile() && FBlobManager->CheckForChanges()) Changed = true;
    // Another session's logged updates or emptied log: appending after a
    // stale last block would write over its records.
    if (FPublishedUpdatesManager && HasPublishedFile() && FPublishedUpdatesManager->CheckForChanges()) Changed = true;
  } catch (...) {
    UnlockAfterFailure(ltRead);
    throw;
  }
  return Changed;
}

// ---------------------------------------------------------------- accessors

int32_t TORVTableManager::GetRowCount() { return FRowsetManager->GetRowCount(); }
int32_t TORVTableManager::GetPhysicalRowCount() { return FRowsetManager->GetLastNumber(); }
int32_t TORVTableManager::GetRowSize() { return FRowsetManager->GetBufferSize(); }
int32_t TORVTableManager::GetUpdateCounter() {
  int32_t Result = FRowsetManager->GetUpdateCounter() + FIndexManager->GetUpdateCounter();
  if (FBlobManager && HasBlobFile()) Result += FBlobManager->GetUpdateCounter();
  return Result;
}
int32_t TORVTableManager::GetBatchSize() { return FRowsetManager->GetMaxBufferCount(); }
bool TORVTableManager::GetEncrypted() { return FTable->GetEncrypted(); }
TORVColumns& TORVTableManager::GetColumns() const { return FTable->GetColumns(); }
TORVIndexes& TORVTableManager::GetIndexes() const { return FTable->GetIndexes(); }

int64_t TORVTableManager::GetSize(bool IncludePublishedUpdates) {
  int64_t Size = 0;
  for (TORVTableFileManager* File : TableFiles()) {
    if (File == FPublishedUpdatesManager.get() && !IncludePublishedUpdates) continue;
    if (File->GetFileStream() != nullptr) Size += File->GetFileStream()->GetSize();
  }
  return Size;
}

void TORVTableManager::SetModified() {
  for (TORVTableFileManager* File : TableFiles()) File->SetModified(true);
}

void TORVTableManager::ClearModified() {
  for (TORVTableFileManager* File : TableFiles()) File->SetModified(false);
}

// ------------------------------------------------- navigators and key buffers

TORVIndexNavigator& TORVTableManager::GetIndexNavigator(int32_t IndexNumber) const {
  return *FIndexNavigators.at(static_cast<size_t>(IndexNumber));
}

TORVIndexKeyValues& TORVTableManager::GetKeyValues(int32_t IndexNumber) const {
  return *FKeyValues.at(static_cast<size_t>(IndexNumber));
}

void TORVTableManager::AddIndexNavigator(int32_t Number) {
  FIndexNavigators.resize(static_cast<size_t>(FTable->GetIndexes().GetCount()));
  FIndexNavigators.at(static_cast<size_t>(Number)) = std::make_unique<TORVIndexNavigator>(FIndexManager.get(), Number);
}

void TORVTableManager::ClearIndexNavigator(int32_t Number) { FIndexNavigators.at(static_cast<size_t>(Number)).reset(); }

void TORVTableManager::DeleteIndexNavigator(int32_t Number) {
  FIndexNavigators.erase(FIndexNavigators.begin() + Number);
  for (size_t Index = static_cast<size_t>(Number); Index < FIndexNavigators.size(); ++Index)
    if (FIndexNavigators[Index]) FIndexNavigators[Index]->SetIndexNumber(static_cast<int32_t>(Index));
}

void TORVTableManager::AddKeyValues(int32_t Number) {
  FKeyValues.resize(static_cast<size_t>(FTable->GetIndexes().GetCount()));
  TORVIndex* Index = FTable->GetIndexes().GetIndex(Number);
  auto Keys = Index->GetIndexType() == itTextIndex
                  ? std::make_unique<TORVContainedIndexKeyValues>(GetSessionSettings().GetCharacterSet(), Index)
                  : std::make_unique<TORVIndexKeyValues>(GetSessionSettings().GetCharacterSet(), Index);
  Keys->SetCapacity(Index->GetIndexColumns()->GetCount());
  FKeyValues.at(static_cast<size_t>(Number)) = std::move(Keys);
}

void TORVTableManager::ClearKeyValues(int32_t Number) { FKeyValues.at(static_cast<size_t>(Number)).reset(); }

void TORVTableManager::DeleteKeyValues(int32_t Number) { FKeyValues.erase(FKeyValues.begin() + Number); }

// --------------------------------------------------------------------- rows


void TORVTableManager::StartWriting() {
  if (InTransaction()) return;
  for (TORVTableFileManager* File : TableFiles()) File->StartWriting();
}

void TORVTableManager::CancelWrites() noexcept {
  for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->CancelWrite(); });
}

void TORVTableManager::DropUnjournaledWrites() noexcept {
  for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->DropWrite(); });
}

template <typename TChange>
void TORVTableManager::ChangeFiles(TChange Change) {
  FFilesChanged = false;
  try {
    Change();
  } catch (...) {
    if (InTransaction()) {
      if (!FTransactionFailure) FTransactionFailure = std::current_exception();
    } else if (!ExclusivelyLocked()) {
      CancelWrites();
    } else if (FFilesChanged) {
      MarkForRepair();
    }
    throw;
  }
}

void TORVTableManager::MarkForRepair() noexcept {
  FRepairRequired = true;
  // The writes below go around the commit journal.
  WhileUnwinding([this] { FDatabaseManager->SettleJournal(); });
  // What the earlier operations changed goes down with the failed one's
  // part, so that a repair finds every row they reported done; a file
  // whose write fails keeps its Writing flag by itself.
  for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->Write(false); });
  for (TORVTableFileManager* File : TableFiles()) {
    try {
      File->SetModified(true);
      File->RaiseWritingFlag();
      // Nothing is left to write: closing must not put a clean header
      // over the flag.
      File->SetModified(false);
    } catch (...) {
      // The file stays failed and modified, so its next write, at the
      // latest when it closes, puts the flag down with its header.
    }
  }
}

void TORVTableManager::RefuseIfRepairRequired() {
  if (FRepairRequired) WriteFlagError();
}

void TORVTableManager::WriteChanges() {
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  // Inside a transaction the write only advances the files' update
  // counters in memory: nothing reaches the files for the write lock to
  // keep readers off, and its lock pair cost two system calls per row.
  if (InTransaction()) {
    if (!ExclusivelyLocked()) Write(FlushWrites);
    return;
  }
  TObjectLock WriteLock(*this, ltWrite);
  if (!ExclusivelyLocked()) Write(FlushWrites);
  WriteLock.Release();
}

TORVRowValues& TORVTableManager::StoredRowValues() const { return FRowsetNavigator->GetRowValues(); }

void TORVTableManager::InsertRow(TORVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  NewRowVersion = FRowsetManager->GetLastVersion();
  if (!KeepExistingValues) {
    // The row ID column takes a number of its own type as it stands, as
    // AppendRows gives it, without the general assignment's conversions.
    TORVValue& RowID = *NewRowValues.GetItems(0);
    if (RowID.GetDataType() == dtInteger) {
      RowID.SetIntegerNotNull(FRowsetManager->GetLastRowID());
    } else {
      RowID.SetAsInteger(FRowsetManager->GetLastRowID());
    }
  }
  SetIdentity(NewRowValues);
  SetGeneratedAndDefaults(NewRowValues);
  ReleaseFollowedPage();
  // The key check keeps the last page of the index it found the key past
  // held for the key's insert; it goes back however the insert ends.
  TFollowedPageRelease FollowedRelease(*this);
  CheckConstraints(NewRowValues, NewRowNumber, toInsertRow, false);
  // The key check's search of the last page places the key in its index
  // too: between the two only the row's other writes run, under the
  // table's transaction lock, and none touches that index or binds its key
  // to other values (a later check that does clears the index).
  const int32_t Following = FFollowingKeyIndex;
  TConstraintUnlock Unlock(*this);
  ChangeFiles([&] {
    if (!KeepExistingValues && HasPublishedFile()) LogRowValues(0, NewRowValues, toInsertRow);
    FFilesChanged = true;
    FRowsetNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
    ForEachIndex([&](int32_t Index) { InsertNewKey(NewRowValues, NewRowNumber, Index, Index == Following); });
    NewRowValues.SetModified(false);
    WriteChanges();
    if (InTransaction()) LockRowForTransaction(NewRowNumber);
  });
  Unlock.Release();
  Transaction.Release();
}

// Defaults fill NULLs only; identity and generated values may land on a
// given one.
bool TORVTableManager::InsertRowKeepsGivenValues() {
  TORVColumns& Columns = FTable->GetColumns();
  return !Columns.GetHasIdentityColumns() && !Columns.GetHasGeneratedColumns();
}

bool TORVTableManager::CanAppendRows() {
  TORVColumns& Columns = FTable->GetColumns();
  return FRowsetManager && FRowsetManager->CanAppend() && ExclusivelyLocked() && !HasPublishedFile() &&
         !Columns.GetHasBlobColumns() && !Columns.GetHasIdentityColumns() && !Columns.GetHasGeneratedColumns() &&
         !Columns.GetHasDefaultColumns() && FTable->GetConstraints().GetCount() == 0;
}

void TORVTableManager::AppendRows(TORVRowsetRow& Row, TORVRowValues& Values, int32_t Count,
                                  const std::function<void()>& Fill, int32_t OrderedIndex,
                                  const uint8_t* SameAsPrior) {
  if (!CanAppendRows()) throw std::logic_error("table: rows appended to a table that cannot take them");
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  // What InsertNewKey looks up in the catalog for each row, the same for
  // every row of the call, is looked up once: each index's kind and the
  // row positions of its key columns.
  struct TAppendedKey {
    int32_t Index;
    bool Text;
    bool CarriesRowID;
    std::vector<int32_t> Positions;
    // A number index's own key list and navigator, which stay the same
    // objects through the call (InsertNewKey finds a text index's).
    TORVIndexKeyValues* KeyValues;
    TORVIndexNavigator* Navigator;
  };
  std::vector<TAppendedKey> Keys;
  ForEachIndex([&](int32_t Index) {
    const bool Text = IsTextIndex(Index);
    TAppendedKey Key{
        Index, Text, false, {}, Text ? nullptr : &GetKeyValues(Index), Text ? nullptr : &GetIndexNavigator(Index)};
    TORVIndex& Definition = *FTable->GetIndexes().GetIndex(Index);
    Key.CarriesRowID = Definition.KeyCarriesRowID();
    TORVIndexColumns& Columns = *Definition.GetIndexColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position)
      Key.Positions.push_back(Columns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition());
    Keys.push_back(std::move(Key));
  });
  // A row ID of its own type goes straight into its fixed place in the
  // row, present flag and number, as InsertRow's SetInteger and
  // SetNull(false) leave it, without the value's slot look-ups; its value's
  // flags end as InsertRow's do.
  TORVValue& RowIDValue = *Values.GetItems(0);
  TORVRowValue& RowIDRowValue = *Values.GetRowValue(0);
  const bool NativeRowID = RowIDValue.GetDataType() == dtInteger;
  // The slot of the row appended before, 0 before the first, and the
  // place in the call of the row being appended.
  int32_t PriorNumber = 0;
  size_t Place = 0;
  // Clearing a value's flags changes nothing when both are already clear,
  // as they are for most values of a row that was only loaded; a computed
  // value is told every time, since its clearing also forgets what it
  // evaluated. The list's values stay the same objects through the call.
  std::vector<TORVRowValue*> Plain;
  std::vector<TORVRowValue*> Computed;
  for (int32_t Index = 0; Index < Values.GetCount(); ++Index) {
    TORVRowValue* Value = Values.GetRowValue(Index);
    (MemoCast<TORVComputedRowValue>(Value) != nullptr ? Computed : Plain).push_back(Value);
  }
  // The row ID value is marked set at every row and cleared at its end:
  // when no column reads it, its flags go straight to what the two calls
  // leave.
  const bool RowIDFlagsDirect = NativeRowID && !Plain.empty() && Plain.front() == &RowIDRowValue &&
                                !RowIDRowValue.GetColumn()->GetHasReferencingColumns();
  if (RowIDFlagsDirect) Plain.erase(Plain.begin());
  const auto Listed = static_cast<size_t>(Values.GetCount());
  auto ClearModified = [&] {
    if (static_cast<size_t>(Values.GetCount()) != Listed) {
      if (RowIDFlagsDirect) RowIDRowValue.SetModified(true);
      return Values.SetModified(false);
    }
    for (TORVRowValue* Value : Plain)
      if (Value->GetModified() || Value->GetLastModified()) Value->SetModified(false);
    for (TORVRowValue* Value : Computed) Value->SetModified(false);
    if (RowIDFlagsDirect) RowIDRowValue.SetModifiedThenCleared();
    Values.SetListModified(false);
  };
  // With the ordering index alone, nothing but its appends works on the
  // index file during the run, so its last page stays held from one row
  // to the next and is put back once, before the changes are written.
  TORVIndexNavigator* Holding = nullptr;
  if (OrderedIndex >= 0 && Keys.size() == 1 && Keys[0].Index == OrderedIndex && !Keys[0].Text)
    Holding = &GetIndexNavigator(OrderedIndex);
  struct TAppendPageRelease {
    TORVIndexNavigator* Navigator;
    explicit TAppendPageRelease(TORVIndexNavigator* Holder) : Navigator(Holder) {}
    TAppendPageRelease(const TAppendPageRelease&) = delete;
    TAppendPageRelease& operator=(const TAppendPageRelease&) = delete;
    ~TAppendPageRelease() {
      if (Navigator != nullptr) Navigator->ReleaseAppendPage();
    }
  };
  ChangeFiles([&] {
    FFilesChanged = true;
    const TAppendPageRelease Release(Holding);
    FRowsetManager->AppendBuffers(Row, Count, [&](int32_t Number) {
      Fill();
      const bool Ordered = OrderedIndex >= 0 && PriorNumber != 0;
      const bool SameKey = Ordered && SameAsPrior != nullptr && SameAsPrior[Place] != 0;
      ++Place;
      const int32_t Version = FRowsetManager->GetLastVersion();
      const int32_t RowID = FRowsetManager->GetLastRowID();
      if (NativeRowID) {
        Row.SetRowID(RowID);
        if (!RowIDFlagsDirect) RowIDRowValue.SetModified(true);
      } else {
        RowIDValue.SetAsInteger(RowID);
      }
      Row.SetVersion(Version);
      Row.IncUpdateCounter();
      // The header's last row ID and version are already the ones just
      // handed out (each hand-out stores what it returns), which an
      // insert's raising of them to the row's would only restate.
      ORV_ASSERT(FRowsetManager->GetLastRowIDValue() == RowID && FRowsetManager->GetLastVersionValue() == Version);
      FRowsetManager->IncRowCount();
      for (const TAppendedKey& Key : Keys) {
        if (Key.Text) {
          InsertNewKey(Values, Number, Key.Index);
          continue;
        }
        // As SetKeyValues binds them: the row's values, and its row ID
        // where the index carries one. The values are the same objects
        // from row to row, so a list that still holds them stays as it is.
        TORVIndexKeyValues& KeyValues = *Key.KeyValues;
        bool Bound = KeyValues.GetCount() == static_cast<int32_t>(Key.Positions.size());
        for (size_t Item = 0; Bound && Item < Key.Positions.size(); ++Item)
          Bound = KeyValues.GetItems(static_cast<int32_t>(Item)) == Values.GetItems(Key.Positions[Item]);
        if (!Bound) {
          KeyValues.DeleteAll();
          for (const int32_t Position : Key.Positions) KeyValues.Add(Values.GetItems(Position));
        }
        KeyValues.SetRowID(Key.CarriesRowID ? RowID : 0);
        TORVIndexNavigator& Navigator = *Key.Navigator;
        // A row under the key of the one before, on the page that row's
        // entry went to, takes the held page's short road first.
        if (!Ordered || Key.Index != OrderedIndex ||
            (!(SameKey && Holding != nullptr && Key.CarriesRowID &&
               Navigator.AppendHeldSameKey(RowID, Number, PriorNumber)) &&
             !Navigator.AppendAfterPrior(KeyValues, Number, PriorNumber, SameKey, Holding != nullptr)))
          Navigator.Insert(KeyValues, Number);
      }
      PriorNumber = Number;
      ClearModified();
    });
    if (Holding != nullptr) Holding->ReleaseAppendPage();
    WriteChanges();
  });
  Transaction.Release();
}

void TORVTableManager::UpdateRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t /*ExistingRowVersion*/, int32_t& ExistingRowUpdateCounter) {
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  SetGenerated(ExistingRowValues, false);
  CheckConstraints(ExistingRowValues, ExistingRowNumber, toUpdateRow, false);
  TConstraintUnlock Unlock(*this);
  ChangeFiles([&] {
    if (HasPublishedFile() && RowValuesModified(ExistingRowValues))
      LogRowValues(ExistingRowNumber, ExistingRowValues, toUpdateRow);
    FFilesChanged = true;
    ForEachIndex([&](int32_t Index) { UpdateExistingKey(ExistingRowValues, ExistingRowNumber, Index); });
    FRowsetNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    ExistingRowValues.SetModified(false);
    WriteChanges();
  });
  Unlock.Release();
  Transaction.Release();
}

void TORVTableManager::DeleteRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t /*ExistingRowVersion*/, int32_t& ExistingRowUpdateCounter) {
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  CheckConstraints(ExistingRowValues, ExistingRowNumber, toDeleteRow, false);
  TConstraintUnlock Unlock(*this);
  ChangeFiles([&] {
    if (HasPublishedFile()) LogRowValues(ExistingRowNumber, ExistingRowValues, toDeleteRow);
    FFilesChanged = true;
    ForEachIndex([&](int32_t Index) { DeleteExistingKey(ExistingRowValues, ExistingRowNumber, Index); });
    FRowsetNavigator->Delete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    ExistingRowValues.SetModified(false);
    WriteChanges();
  });
  Unlock.Release();
  Transaction.Release();
}

bool TORVTableManager::Empty(bool IgnoreConstraints) {
  RefuseIfRepairRequired();
  if (!IgnoreConstraints) {
    CheckForChanges(false);
    bool Checked = false;
    try {
      Checked = CheckTableConstraints(toDeleteRow, u"Checking constraints",
                                      u"The empty could not complete due to an error with the row %s (%s)");
    } catch (...) {
      UnlockAfterFailure(ltRead);
      throw;
    }
    UnlockObject(ltRead);
    if (!Checked) return false;
  }
  TObjectLock Transaction(*this, ltTransaction);
  ChangeFiles([&] {
    FFilesChanged = true;
    for (TORVTableFileManager* File : TableFiles()) File->Empty();
    WriteChanges();
  });
  Transaction.Release();
  return true;
}

void TORVTableManager::SetIdentity(TORVRowValues& RowValues) {
  TORVColumns& Columns = FTable->GetColumns();
  if (!Columns.GetHasIdentityColumns() || (FTable->GetCached() && FTable->GetLoadingCache())) return;
  TORVSelectedColumns* Identities = Columns.GetIdentityColumns();
  for (int32_t Index = 0; Index < Identities->GetCount(); ++Index) {
    TORVColumn* Column = Identities->GetColumn(Index);
    TORVValue* Value = RowValues.GetItems(Column->GetPosition());
    if (Column->GetDefaultIdentity() && !Value->GetNull()) continue;
    if (FTable->GetMaintenance() &&
        !(FTable->GetAlterStates().Contains(asRebuildRows) && Column->GetOldPosition() == -1))
      continue;
    Column->SetLastValue(FRowsetManager->GetLastValue(Column->GetPosition()));
    Value->SetAsInteger(Column->GetLastValue());
  }
}

void TORVTableManager::SetGenerated(TORVRowValues& RowValues, bool All) {
  TORVColumns& Columns = FTable->GetColumns();
  if (!FTable->GetGeneratedEnabled() || !Columns.GetHasGeneratedColumns()) return;
  TORVSelectedColumns* Generated = Columns.GetGeneratedColumns();
  for (int32_t Index = 0; Index < Generated->GetCount(); ++Index) {
    TORVColumn* Column = Generated->GetColumn(Index);
    if (FTable->GetMaintenance() &&
        !(FTable->GetAlterStates().Contains(asRebuildRows) && Column->GetOldPosition() == -1))
      continue;
    TORVRowValue* Value = RowValues.GetRowValue(Column->GetPosition());
    const bool UsesFunctions = Column->GetReferencedFunctions() != nullptr &&
                               Column->GetReferencedFunctions()->GetCount() > 0;
    // An update recomputes the value once a column it is computed from
    // changed; else it would keep the value of the row's old values.
    bool SourceModified = false;
    if (TORVSelectedColumns* Sources = Column->GetReferencedColumns(); Sources != nullptr && !All)
      for (int32_t Source = 0; Source < Sources->GetCount() && !SourceModified; ++Source)
        SourceModified = RowValues.GetRowValue(Sources->GetColumn(Source)->GetPosition())->GetModified();
    if (!(All || UsesFunctions || SourceModified || Value->GetModified())) continue;
    FDatabaseManager->EvaluateRow(RowValues, Column->GetGenerateExpr()->FTokens, *Value);
    // A later generated column computed from this one follows it.
    if (!All) Value->SetModified(true);
  }
}

void TORVTableManager::SetDefaults(TORVRowValues& RowValues) { FillDefaults(RowValues); }

void TORVTableManager::SetGeneratedAndDefaults(TORVRowValues& RowValues) {
  SetGenerated(RowValues, true);
  if (FillDefaults(RowValues)) SetGenerated(RowValues, true);
}

bool TORVTableManager::FillDefaults(TORVRowValues& RowValues) {
  TORVColumns& Columns = FTable->GetColumns();
  if (FTable->GetCached() || !FTable->GetDefaultsEnabled() || !Columns.GetHasDefaultColumns()) return false;
  bool Filled = false;
  TORVSelectedColumns* Defaults = Columns.GetDefaultColumns();
  for (int32_t Index = 0; Index < Defaults->GetCount(); ++Index) {
    TORVColumn* Column = Defaults->GetColumn(Index);
    if (FTable->GetMaintenance() &&
        !(FTable->GetAlterStates().Contains(asRebuildRows) && Column->GetOldPosition() == -1))
      continue;
    TORVValue* Value = RowValues.GetItems(Column->GetPosition());
    if (!Value->GetNull()) continue;
    FDatabaseManager->EvaluateRow(RowValues, Column->GetDefaultExpr()->FTokens, *Value);
    Filled = true;
  }
  return Filled;
}

std::unique_ptr<TORVRowsetRow> TORVTableManager::CreateNewRow() { return FRowsetManager->CreateNewRow(); }

TORVRowsetRow* TORVTableManager::GetRow(int32_t RowNumber, int32_t Direction) {
  if (Direction == 0) return FRowsetManager->GetRow(RowNumber);
  return FRowsetManager->GetRow(RowNumber, true, Direction, FRowsetManager->GetMaxReadAheadBufferCount());
}

void TORVTableManager::PutRow(TORVRowsetRow* Row) { FRowsetManager->PutRow(Row); }

bool TORVTableManager::GetRowByNumber(int32_t RowNumber, TORVRowsetRow& Row) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->GetLastNumber()) return false;
  WithStoredRow(RowNumber, [&](TORVRowsetRow& Stored) { Row.Assign(Stored); });
  return true;
}

void TORVTableManager::GotoRowNumber(int32_t RowNumber) {
  bool FoundChanges = false;
  if (!FRowsetNavigator->GotoNumber(RowNumber, 0, FoundChanges) && FoundChanges)
    FRowsetNavigator->GotoNumber(RowNumber, 0, FoundChanges);
}

bool TORVTableManager::GetRowForFirstKey(TORVRowsetRow& Row, int32_t IndexNumber) {
  bool FoundChanges = false;
  if (!GetIndexNavigator(IndexNumber).First(FoundChanges)) return false;
  GetRowForCurrentKey(Row, IndexNumber);
  return true;
}

bool TORVTableManager::GetRowForNextKey(TORVRowsetRow& Row, int32_t IndexNumber) {
  bool FoundChanges = false;
  if (!GetIndexNavigator(IndexNumber).Next(FoundChanges)) return false;
  GetRowForCurrentKey(Row, IndexNumber);
  return true;
}

void TORVTableManager::GetRowForCurrentKey(TORVRowsetRow& Row, int32_t IndexNumber) {
  GetRowByNumber(GetIndexNavigator(IndexNumber).GetRowNumber(), Row);
}

bool TORVTableManager::GetRowForKey(TORVRowsetRow& Row, TORVRowValues& RowValues, bool LoadRow,
                                    int32_t IndexNumber) {
  SetKeyValues(RowValues, IndexNumber, false);
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  bool FoundChanges = false;
  TORVIndexNavigator& Navigator = GetIndexNavigator(IndexNumber);
  int32_t Found = Navigator.Search(Keys, 0, false, FoundChanges);
  if (FoundChanges) Found = Navigator.Search(Keys, 0, false, FoundChanges);
  if (Found != 0) return false;
  if (LoadRow) GetRowForCurrentKey(Row, IndexNumber);
  return true;
}

// --------------------------------------------------------------------- keys

void TORVTableManager::ReleaseFollowedPage() noexcept {
  if (FFollowingKeyIndex < 0) return;
  GetIndexNavigator(std::exchange(FFollowingKeyIndex, -1)).ReleaseAppendPage();
}

void TORVTableManager::SetKeyValues(TORVRowValues& RowValues, int32_t IndexNumber, bool SetRowID) {
  // Bound to other values, the key no longer stands for the checked row.
  if (IndexNumber == FFollowingKeyIndex) ReleaseFollowedPage();
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  TORVIndex* Index = FTable->GetIndexes().GetIndex(IndexNumber);
  TORVIndexColumns& Columns = *Index->GetIndexColumns();
  const int32_t Count = Columns.GetCount();
  auto Source = [&](int32_t Position) {
    return RowValues.GetItems(Columns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition());
  };
  // A row loop binds the same row's values each time: a list that still
  // refers to them stays as it is.
  bool Bound = Keys.GetCount() == Count;
  for (int32_t Position = 0; Bound && Position < Count; ++Position) Bound = Keys.GetItems(Position) == Source(Position);
  if (!Bound) {
    Keys.DeleteAll();
    for (int32_t Position = 0; Position < Count; ++Position) Keys.Add(Source(Position));
  }
  Keys.SetRowID(SetRowID && Index->KeyCarriesRowID() ? RowValues.GetItems(0)->GetAsInteger() : 0);
}

void TORVTableManager::SetKeyRowID(TORVRowValues& RowValues, int32_t IndexNumber) {
  GetKeyValues(IndexNumber).SetRowID(
      FTable->GetIndexes().GetIndex(IndexNumber)->KeyCarriesRowID() ? RowValues.GetItems(0)->GetAsInteger() : 0);
}

bool TORVTableManager::AllKeyValuesNull(int32_t IndexNumber) {
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  for (int32_t Index = 0; Index < Keys.GetCount(); ++Index)
    if (!Keys.GetItems(Index)->GetNull()) return false;
  return true;
}

bool TORVTableManager::KeyValuesNull(int32_t IndexNumber) {
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  for (int32_t Index = 0; Index < Keys.GetCount(); ++Index)
    if (Keys.GetItems(Index)->GetNull()) return true;
  return false;
}

bool TORVTableManager::KeyValuesModified(TORVRowValues& RowValues, int32_t IndexNumber) {
  TORVIndexColumns& Columns = *FTable->GetIndexes().GetIndex(IndexNumber)->GetIndexColumns();
  TORVRowValues& Stored = StoredRowValues();
  for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
    TORVIndexColumn* Column = Columns.GetIndexColumn(Position);
    const int32_t Source = Column->GetSourceColumn()->GetPosition();
    TORVRowValue* Value = RowValues.GetRowValue(Source);
    if (Value->GetModified() && Value->Compare(*Stored.GetItems(Source), 0, false, Column->GetCollation()) != 0)
      return true;
  }
  return false;
}

bool TORVTableManager::RowValuesModified(TORVRowValues& RowValues) {
  TORVRowValues& Stored = StoredRowValues();
  for (int32_t Index = 0; Index < RowValues.GetCount(); ++Index) {
    TORVRowValue* Value = RowValues.GetRowValue(Index);
    if (Value->GetModified() && Value->Compare(*Stored.GetItems(Index), 0, false, Value->GetCollation()) != 0)
      return true;
  }
  return false;
}

void TORVTableManager::InsertNewKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber,
                                    bool FollowsLast) {
  if (IsTextIndex(IndexNumber)) return InsertNewTextKeys(RowValues, RowNumber, IndexNumber);
  // The key check that found the key past the index's last bound it to
  // these values, and nothing bound it since: the row ID alone is missing.
  if (FollowsLast)
    SetKeyRowID(RowValues, IndexNumber);
  else
    SetKeyValues(RowValues, IndexNumber, true);
  TORVIndexNavigator& Navigator = GetIndexNavigator(IndexNumber);
  if (FollowsLast && Navigator.AppendFollowing(GetKeyValues(IndexNumber), RowNumber)) return;
  Navigator.Insert(GetKeyValues(IndexNumber), RowNumber);
}

void TORVTableManager::DeleteExistingKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  if (IsTextIndex(IndexNumber)) return DeleteExistingTextKeys(RowValues, RowNumber, IndexNumber);
  SetKeyValues(RowValues, IndexNumber, true);
  GetIndexNavigator(IndexNumber).Delete(GetKeyValues(IndexNumber), RowNumber);
}

void TORVTableManager::UpdateExistingKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  if (IsTextIndex(IndexNumber)) return UpdateExistingTextKeys(RowValues, RowNumber, IndexNumber);
  if (!KeyValuesModified(RowValues, IndexNumber)) return;
  DeleteExistingKey(StoredRowValues(), FRowsetNavigator->GetRowNumber(), IndexNumber);
  InsertNewKey(RowValues, RowNumber, IndexNumber);
}

bool TORVTableManager::VerifyExistingKey(TORVRowValues& RowValues, int32_t ExistingNumber, int32_t IndexNumber) {
  if (IsTextIndex(IndexNumber)) return VerifyExistingTextKeys(RowValues, ExistingNumber, IndexNumber);
  SetKeyValues(RowValues, IndexNumber, true);
  return GetIndexNavigator(IndexNumber).Verify(GetKeyValues(IndexNumber), ExistingNumber);
}

// --------------------------------------------------------------------- BLOBs

void TORVTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                                      bool Decompress) {
  if (!HasBlobFile()) return;
  // The read began under the read lock of the caller's change check; it
  // is given back also when the read fails, since a leaked read lock holds
  // off every other session's writes.
  try {
    if (Decompress) {
      CompressStream().Truncate();
      FBlobManager->ReadStream(RowVersion, BlockNumber, *FBlobCompressStream);
      if (FBlobCompressStream->GetSize() > 0) {
        BlobStream.Truncate();
        FBlobCompressStream->SetPosition(0);
        GetCompressionManager().Decompress(*FBlobCompressStream, BlobStream, INT32_MAX);
      }
      FBlobCompressStream->Truncate();
    } else {
      FBlobManager->ReadStream(RowVersion, BlockNumber, BlobStream);
    }
  } catch (...) {
    if (FBlobCompressStream) FBlobCompressStream->Truncate();
    UnlockAfterFailure(ltRead);
    throw;
  }
  UnlockObject(ltRead);
}

void TORVTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                                       int32_t BlobCompression, int32_t& CompressedSize) {
  if (!HasBlobFile()) return;
  if (BlobStream.GetSize() > 0 && BlobCompression > 0) {
    CompressAtLevel(BlobStream, CompressStream(), BlobCompression);
    FBlobManager->WriteStream(RowVersion, BlockNumber, *FBlobCompressStream);
    CompressedSize = static_cast<int32_t>(FBlobCompressStream->GetSize());
    FBlobCompressStream->Truncate();
  } else if (BlobStream.GetSize() > 0 || BlockNumber != 0) {
    FBlobManager->WriteStream(RowVersion, BlockNumber, BlobStream);
    CompressedSize = static_cast<int32_t>(BlobStream.GetSize());
  }
}

// ---------------------------------------------------------------- row locks

bool TORVTableManager::LockRow(TORVBaseObject* LockOwner, int32_t RowNumber, bool KeepTransaction) {
  if (ExclusivelyLocked()) return true;
  TORVRowLock* Existing = nullptr;
  size_t Place = 0;
  if (InTransaction() && FTransactionRowLocks->Find(RowNumber, Existing, Place)) {
    const bool KeepExisting = Existing->GetKeepTransaction();
    FTransactionRowLocks->RemoveFound(Place);
    FRowLocks->Add(LockOwner, RowNumber, KeepTransaction || KeepExisting);
    return true;
  }
  if (!LockRowWithRetries(RowNumber)) return false;
  FRowLocks->Add(LockOwner, RowNumber, KeepTransaction);
  return true;
}

bool TORVTableManager::LockRowWithRetries(int32_t RowNumber) {
  TORVSessionManager& Session = FDatabaseManager->GetSessionManager();
  int32_t Refusals = 0;
  while (!FRowsetManager->LockRow(RowNumber)) {
    ++Refusals;
    SleepAbortable(std::chrono::milliseconds(Session.GetRowLockWait()));
    if (Refusals > Session.GetRowLockRetries()) return false;
  }
  return true;
}

bool TORVTableManager::UnlockRow(int32_t RowNumber) {
  // A closed table holds no row locks: its database closes its tables
  // before it frees the cursors that still name theirs.
  if (!FRowLocks || ExclusivelyLocked()) return true;
  TORVRowLock* Lock = nullptr;
  size_t Place = 0;
  if (!FRowLocks->Find(RowNumber, Lock, Place)) return false;
  if (InTransaction() && Lock->GetKeepTransaction()) {
    FRowLocks->RemoveFound(Place);
    FTransactionRowLocks->AddShared(RowNumber, &FTransactionRowLock);
    return true;
  }
  // The file's unlock leaves the list alone, so the place still holds.
  const bool Unlocked = FRowsetManager->UnlockRow(RowNumber);
  FRowLocks->RemoveFound(Place);
  return Unlocked;
}

bool TORVTableManager::UnlockAllRows(TORVBaseObject* LockOwner) {
  if (ExclusivelyLocked() || !FRowLocks) return true;
  int32_t RowNumber = 0;
  TORVRowLock* Lock = nullptr;
  while (FRowLocks->FindNext(RowNumber, Lock)) {
    if (LockOwner != nullptr && Lock->GetOwner() != LockOwner) continue;
    if (InTransaction() && Lock->GetKeepTransaction()) {
      FRowLocks->Remove(RowNumber);
      FTransactionRowLocks->AddShared(RowNumber, &FTransactionRowLock);
      continue;
    }
    const bool Unlocked = FRowsetManager->UnlockRow(RowNumber);
    FRowLocks->Remove(RowNumber);
    if (!Unlocked) return false;
  }
  return true;
}

bool TORVTableManager::UnlockAllTransactionRows() {
  if (ExclusivelyLocked() || !FTransactionRowLocks) return true;
  if (FTransactionRowLocks->GetCount() == 0) return true;
  std::vector<int32_t> RowNumbers;
  FTransactionRowLocks->GetRows(RowNumbers);
  // All at once: the system walks the rows file's lock list once per call,
  // and a batch or transaction gives back thousands of rows.
  const bool Unlocked = FRowsetManager->UnlockRows(RowNumbers);
  FTransactionRowLocks->RemoveAll();
  return Unlocked;
}

bool TORVTableManager::RowLocked(int32_t RowNumber, bool IncludeTransactionLocks) {
  return FRowLocks->Find(RowNumber) ||
         (IncludeTransactionLocks && InTransaction() && FTransactionRowLocks->Find(RowNumber));
}

void TORVTableManager::LockRowForTransaction(int32_t RowNumber) {
  // Straight into the transaction's set, without the stay in the row-lock
  // set that LockRow and UnlockRow would make it.
  if (ExclusivelyLocked() || FTransactionRowLocks->Find(RowNumber)) return;
  if (!LockRowWithRetries(RowNumber)) RowLockError();
  FTransactionRowLocks->AddSharedAbsent(RowNumber, &FTransactionRowLock);
}

int32_t TORVTableManager::RefreshRow(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                                     bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  const bool Taken = CheckForChanges(false);
  const TORVObjectLockScope Unlock(*this, ltRead, Taken || FTable->GetLockState().Contains(lsReadLocked));
  bool FoundChanges = false;
  if (!FRowsetNavigator->GotoNumber(RowNumber, 0, FoundChanges)) return RefreshDeleted;
  TORVRowsetRow& Row = FRowsetNavigator->GetRow();
  if (Row.GetRowID() != RowID) return RefreshDifferentRow;
  if (Row.GetStatus() == TORVRowsetRow::StatusDeleted || Row.GetVersion() != RowVersion) return RefreshDeleted;
  if (!SkipRowModifiedCheck &&
      (ForceRowModifiedCheck || FDatabaseManager->GetSessionManager().GetDetectRowChanges()) &&
      Row.GetUpdateCounter() != RowUpdateCounter)
    return RefreshModified;
  return RefreshUnchanged;
}

void TORVTableManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  const int32_t Result =
      RefreshRow(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck, ForceRowModifiedCheck);
  if (Result == RefreshDeleted) RowDeletedError();
  if (Result == RefreshModified) RowModifiedError();
  if (Result == RefreshDifferentRow) RowCorruptError();
}

bool TORVTableManager::LockAndRefresh(TORVBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                                      int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                                      bool ForceRowModifiedCheck, bool KeepTransactionLock) {
  TORVRowLock* Lock = nullptr;
  if (FRowLocks->Find(RowNumber, Lock)) {
    if (Lock->GetOwner() != RowOwner) RowLockError();
    return false;
  }
  if (!LockRow(RowOwner, RowNumber, KeepTransactionLock)) RowLockError();
  int32_t Result = RefreshUnchanged;
  try {
    Result = RefreshRow(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck, ForceRowModifiedCheck);
  } catch (...) {
    WhileUnwinding([&] { UnlockRow(RowNumber); });
    throw;
  }
  if (Result != RefreshUnchanged) {
    // The row is given back for good: a refused row keeps no transaction lock.
    if (FRowLocks->Find(RowNumber, Lock)) Lock->SetKeepTransaction(false);
    UnlockRow(RowNumber);
    if (Result == RefreshDeleted) RowDeletedError();
    if (Result == RefreshModified) RowModifiedError();
    RowCorruptError();
  }
  return true;
}

void TORVTableManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  if (LockedRowNumber == RowNumber) return;
  UnlockRow(LockedRowNumber);
  RowVisibilityError();
}

void TORVTableManager::Unlock(int32_t RowNumber) {
  if (!UnlockRow(RowNumber)) RowUnlockError();
}

void TORVTableManager::UnlockAll(TORVBaseObject* LockOwner) {
  if (!FRowLocks) return;
  bool Result = true;
  if (InTransaction()) {
    if (LockOwner == nullptr) Result = UnlockAllTransactionRows();
    if (Result) Result = UnlockAllRows(LockOwner);
  } else {
    Result = UnlockAllRows(LockOwner);
  }
  if (!Result) RowUnlockError();
}

// ------------------------------------------------- batches and transactions

void TORVTableManager::BeginBatchRead() {
  for (TORVTableFileManager* File : TableFiles()) File->CheckForChanges();
}

void TORVTableManager::Write(bool FlushAfterWrite) {
  if (InTransaction()) {
    for (TORVTableFileManager* File : TableFiles()) File->IncUpdateCounter();
    return;
  }
  try {
    WriteJournaled(FlushAfterWrite, [this, FlushAfterWrite] {
      RaiseWritingFlags();
      WriteFilesInOrder(FlushAfterWrite,
                        [FlushAfterWrite](TORVTableFileManager* File) { File->Write(FlushAfterWrite); });
      ClearHeldWritingFlags();
    });
  } catch (...) {
    CancelWrites();
    throw;
  }
}

template <typename TBody>
void TORVTableManager::WriteJournaled(bool Flush, TBody Body) {
  TORVCommitJournal* Journal = FTable->GetTemporary() ? nullptr : FDatabaseManager->GetCommitJournal();
  if (Journal == nullptr) {
    Body();
    return;
  }
  FWriteDropped = false;
  Journal->Begin();
  try {
    JoinJournal();
    Body();
  } catch (...) {
    Journal->Cancel();
    throw;
  }
  try {
    Journal->End(Flush);
  } catch (...) {
    FWriteDropped = !Journal->GetActive() && !Journal->GetDecided();
    if (FWriteDropped) DropUnjournaledWrites();
    throw;
  }
}

void TORVTableManager::JoinJournal() {
  TORVCommitJournal* Journal = FTable->GetTemporary() ? nullptr : FDatabaseManager->GetCommitJournal();
  if (Journal == nullptr || !Journal->GetActive()) return;
  for (TORVTableFileManager* File : TableFiles())
    if (TORVFileStream* Stream = File->GetFileStream())
      Journal->Attach(*Stream, FTable->GetName());
}

bool TORVTableManager::RecoverInterruptedWrite() { return FDatabaseManager->RecoverJournal(); }

TORVChangeRecord* TORVTableManager::GetChangeRecord() { return FDatabaseManager->GetChangeRecord(); }

template <typename TWrite>
void TORVTableManager::WriteFilesInOrder(bool Flush, TWrite WriteFile) {
  TORVBlobManager* Blobs = FBlobManager && HasBlobFile() ? FBlobManager.get() : nullptr;
  if (Blobs != nullptr) Blobs->WriteNewBlocks(Flush);
  for (TORVTableFileManager* File : TableFiles()) {
    if (File == Blobs) Blobs->FreeReleasedBlocks();
    WriteFile(File);
  }
}

void TORVTableManager::RaiseWritingFlags(bool AllTables) {
  // A row and its keys lie in different files: the files written first
  // must not look complete while a later one failed.
  const TTableFileList Files = TableFiles();
  if (AllTables || Files.size() > 1)
    for (TORVTableFileManager* File : Files) File->RaiseWritingFlag();
}

void TORVTableManager::RaiseCachedWritingFlags() {
  // An exclusively opened table writes the changes its files cached one
  // file after another (at a transaction's start, at close): each is
  // flagged before the first goes down.
  const TTableFileList Files = TableFiles();
  if (Files.size() > 1)
    for (TORVTableFileManager* File : Files)
      if (File->GetWriteBehavior() == wbWhenFull) File->RaiseWritingFlag();
}

bool TORVTableManager::HasUnwrittenChanges() const {
  if (!FOpened) return false;
  for (TORVTableFileManager* File : TableFiles())
    if (File->HasChanges()) return true;
  return false;
}

void TORVTableManager::SetHoldWriting(bool Value) {
  for (TORVTableFileManager* File : TableFiles()) File->SetHoldWriting(Value);
}

void TORVTableManager::HoldWritingFlags() {
  if (!FOpened || !InTransaction() || InBatchUpdate()) return;
  // A table whose commit will refuse is not flagged for a write it never makes.
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  JoinJournal();
  RaiseWritingFlags(true);
  SetHoldWriting(true);
}

void TORVTableManager::ReleaseWritingFlags() {
  if (!FOpened) return;
  SetHoldWriting(false);
  ClearHeldWritingFlags();
}

void TORVTableManager::ClearHeldWritingFlags() {
  for (TORVTableFileManager* File : TableFiles()) File->ReleaseWritingFlag();
}

void TORVTableManager::Flush() { Write(true); }

void TORVTableManager::StartTransaction(bool RequireOpen) {
  if ((RequireOpen && !FOpened) || !InTransaction() || InBatchUpdate()) return;
  SaveKeepOpen();
  try {
    WriteJournaled(false, [this] {
      RaiseCachedWritingFlags();
      WriteFilesInOrder(false, [](TORVTableFileManager* File) { File->StartTransaction(); });
      ClearHeldWritingFlags();
    });
  } catch (...) {
    for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->Rollback(); });
    RestoreKeepOpen();
    throw;
  }
  FTransactionFailure = nullptr;
  FKeepOpen = true;
  CheckInvariantsAtRest();
}

void TORVTableManager::Commit(bool /*FlushAfterCommit*/) {
  if (!FOpened || !InTransaction() || InBatchUpdate()) return;
  // A row operation that failed half-way left changes no commit may keep.
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  WriteJournaled(FlushWrites, [this, FlushWrites] {
    RaiseWritingFlags();
    WriteFilesInOrder(FlushWrites,
                      [FlushWrites](TORVTableFileManager* File) { File->Commit(FlushWrites, false); });
    ClearHeldWritingFlags();
  });
  UnlockAll(nullptr);
  RestoreKeepOpen();
  CheckInvariantsAtRest();
}

void TORVTableManager::FlushFiles() {
  for (TORVTableFileManager* File : TableFiles())
    if (TORVFileStream* Stream = File->GetFileStream()) Stream->Flush();
}

void TORVTableManager::RollbackFiles() {
  // Every file drops its changes even when another reports an interrupted
  // write, or the next change would write them.
  std::exception_ptr First;
  for (TORVTableFileManager* File : TableFiles()) {
    try {
      File->Rollback();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  FTransactionFailure = nullptr;
  if (First) {
    WhileUnwinding([this] { UnlockAll(nullptr); });
    RestoreKeepOpen();
    std::rethrow_exception(First);
  }
  UnlockAll(nullptr);
  RestoreKeepOpen();
}

void TORVTableManager::Rollback() {
  if (!FOpened || !InTransaction() || InBatchUpdate()) return;
  RollbackFiles();
  CheckInvariantsAtRest();
}

void TORVTableManager::BeginBatchUpdate() {
  if (InTransaction()) return;
  SaveKeepOpen();
  TObjectLock Transaction(*this, ltTransaction);
  FTable->StartBatchUpdate();
  FTable->StartTransaction();
  try {
    WriteJournaled(false, [this] {
      RaiseCachedWritingFlags();
      WriteFilesInOrder(false, [](TORVTableFileManager* File) { File->StartTransaction(); });
      ClearHeldWritingFlags();
    });
  } catch (...) {
    for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->Rollback(); });
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    throw;
  }
  // The transaction lock stays held until the batch ends.
  FBatchTransactionLock = Transaction.Keep();
  FTransactionFailure = nullptr;
  FKeepOpen = true;
  CheckInvariantsAtRest();
}

void TORVTableManager::FlushBatchUpdate() {
  if (!InBatchUpdate()) return;
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  // A flush the row-lock bound asked for comes long before the buffers
  // fill: trimming the cache to the buffers written would drop the rows
  // the walk reads next, so it only keeps the cache within its size.
  const bool KeepCache = GetBatchRowLocksFull();
  TObjectLock WriteLock(*this, ltWrite);
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  WriteJournaled(FlushWrites, [this, FlushWrites, KeepCache] {
    RaiseWritingFlags();
    WriteFilesInOrder(FlushWrites, [FlushWrites](TORVTableFileManager* File) { File->Write(FlushWrites); });
    ClearHeldWritingFlags();
  });
  for (TORVTableFileManager* File : TableFiles()) File->AdjustBuffers(!KeepCache);
  WriteLock.Release();
  UnlockAll(nullptr);
}

bool TORVTableManager::GetBatchRowLocksFull() {
  // Inside a session's transaction there is no batch and the locks stay
  // until the transaction ends.
  return InBatchUpdate() && !ExclusivelyLocked() &&
         FRowLocks->GetCount() + FTransactionRowLocks->GetCount() >= MaxBatchRowLocks;
}

void TORVTableManager::EndBatchUpdate() {
  if (!InBatchUpdate()) return;
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  TObjectLock WriteLock(*this, ltWrite);
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  WriteJournaled(FlushWrites, [this, FlushWrites] {
    RaiseWritingFlags();
    WriteFilesInOrder(FlushWrites, [FlushWrites](TORVTableFileManager* File) { File->Commit(FlushWrites, true); });
    ClearHeldWritingFlags();
  });
  WriteLock.Release();
  ReleaseBatchTransactionLock();
  UnlockAll(nullptr);
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  CheckInvariantsAtRest();
}

void TORVTableManager::ReleaseBatchTransactionLock() {
  if (!FBatchTransactionLock) return;
  FBatchTransactionLock = false;
  UnlockObject(ltTransaction);
}

void TORVTableManager::AbortBatchUpdate() {
  if (!InBatchUpdate()) return;
  try {
    RollbackFiles();
  } catch (...) {
    WhileUnwinding([this] { EndBatch(); });
    throw;
  }
  EndBatch();
  CheckInvariantsAtRest();
}

void TORVTableManager::EndBatch() {
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  ReleaseBatchTransactionLock();
}

// ---------------------------------------------------------- file operations

// A fresh set of file managers for a table that need not be open.
struct TORVTableManager::TFileSet {
  explicit TFileSet(TORVTableManager* Owner, bool WithBlobs, bool WithUpdates)
      : Rows(std::make_unique<TORVRowsetManager>(Owner)), Indexes(std::make_unique<TORVIndexManager>(Owner)) {
    if (WithBlobs) Blobs = std::make_unique<TORVBlobManager>(Owner);
    if (WithUpdates) Updates = std::make_unique<TORVPublishedUpdatesManager>(Owner);
  }
  std::unique_ptr<TORVRowsetManager> Rows;
  std::unique_ptr<TORVIndexManager> Indexes;
  std::unique_ptr<TORVBlobManager> Blobs;
  std::unique_ptr<TORVPublishedUpdatesManager> Updates;
};

void TORVTableManager::CopyHeaders(TORVTableManager& TableManager) {
  for (TORVTableManager* Manager : {this, &TableManager})
    if (!Manager->GetOpened())
      RaiseError(ORV_NOT_OPEN_ERROR, {Manager->FTable->GetTypeName(), Manager->FTable->GetName(), u"CopyHeaders"});
  const std::pair<TORVTableFileManager*, TORVTableFileManager*> Pairs[] = {
      {FRowsetManager.get(), TableManager.FRowsetManager.get()},
      {FIndexManager.get(), TableManager.FIndexManager.get()},
      {FBlobManager.get(), TableManager.FBlobManager.get()},
      {FPublishedUpdatesManager.get(), TableManager.FPublishedUpdatesManager.get()},
  };
  // A file only one of the two tables has keeps its own header.
  for (const auto& [Target, Source] : Pairs)
    if (Target != nullptr && Source != nullptr) Target->CopyHeader(*Source);
}

void TORVTableManager::Rename(const TORVString& NewName, TORVTableFileKinds Kinds) {
  ForFiles(true, Kinds.Contains(tfRows), Kinds.Contains(tfIndexes), Kinds.Contains(tfBlobs) && HasBlobFile(),
           Kinds.Contains(tfUpdates) && HasPublishedFile(),
           [&NewName](TORVTableFileManager& File) { File.Rename(NewName); });
}

template <typename TAct>
void TORVTableManager::ForFiles(bool Fresh, bool Rows, bool Indexes, bool Blobs, bool Updates, TAct Act) {
  std::unique_ptr<TFileSet> Made;
  // Whatever the files go through here, the next opening reads them anew.
  ForgetKeptFiles();
  TORVTableFileManager* Files[4] = {FRowsetManager.get(), FIndexManager.get(), FBlobManager.get(),
                                    FPublishedUpdatesManager.get()};
  if (Fresh) {
    Made = std::make_unique<TFileSet>(this, Blobs, Updates);
    Files[0] = Made->Rows.get();
    Files[1] = Made->Indexes.get();
    Files[2] = Made->Blobs.get();
    Files[3] = Made->Updates.get();
  }
  const bool Asked[4] = {Rows, Indexes, Blobs, Updates};
  for (int32_t Index = 0; Index < 4; ++Index) {
    TORVTableFileManager* File = Files[Index];
    if (!Asked[Index] || File == nullptr) continue;
    if (Fresh) File->Initialize();
    Act(*File);
  }
}

void TORVTableManager::CreateBackupCopy(bool UseRename, TORVTableFileKinds Kinds, bool ForceAll) {
  ForFiles(UseRename, Kinds.Contains(tfRows), Kinds.Contains(tfIndexes),
           Kinds.Contains(tfBlobs) && (ForceAll || HasBlobFile()),
           Kinds.Contains(tfUpdates) && (ForceAll || HasPublishedFile()),
           [UseRename](TORVTableFileManager& File) { File.CreateBackupCopy(UseRename); });
}

void TORVTableManager::RestoreBackupCopy(bool UseRename, TORVTableFileKinds Kinds) {
  ForFiles(UseRename, Kinds.Contains(tfRows), Kinds.Contains(tfIndexes), Kinds.Contains(tfBlobs) && HasBlobFile(),
           Kinds.Contains(tfUpdates) && HasPublishedFile(), [UseRename](TORVTableFileManager& File) {
             File.RestoreBackupCopy(UseRename);
             // An open file put back under its cache reads itself again.
             if (!UseRename) File.DropCache();
           });
}

void TORVTableManager::DropBackupCopy(TORVTableFileKinds Kinds) {
  WhileUnwinding([&] {
    ForFiles(!FOpened, Kinds.Contains(tfRows), Kinds.Contains(tfIndexes), Kinds.Contains(tfBlobs) && HasBlobFile(),
             Kinds.Contains(tfUpdates) && HasPublishedFile(),
             [](TORVTableFileManager& File) { WhileUnwinding([&File] { File.DropBackupCopy(); }); });
  });
}

void TORVTableManager::Drop(bool ForceAll) {
  WhileUnwinding([&] { DropFiles(true, true, ForceAll || HasBlobFile(), ForceAll || HasPublishedFile()); });
}

void TORVTableManager::DropFiles(bool Rows, bool Indexes, bool Blobs, bool Updates) {
  ForFiles(true, Rows, Indexes, Blobs, Updates,
           [](TORVTableFileManager& File) { WhileUnwinding([&File] { File.Drop(); }); });
}

// ------------------------------------------------------------- publishing

// Publishing and unpublishing change the checksum that every file's header
// carries, so each file of the table is opened through a fresh set and its
// header written again. A failure puts the catalog's settings back, writes
// the old checksum into the headers already rewritten, and undoes the
// published-updates file's creation or move, so that the table stays
// usable as it was and the next attempt starts afresh.
void TORVTableManager::RewritePublishing(bool Published, int32_t PublishBy, const TORVPublishState* Exact) {
  // Put back exactly: publishing again would stamp a new ID and time,
  // which the catalog, written whatever happened to the table, would keep.
  const TORVPublishState Old = FTable->GetPublishState();
  TFileSet Set(this, HasBlobFile(), true);
  std::vector<TORVTableFileManager*> Kept = {Set.Rows.get(), Set.Indexes.get()};
  if (Set.Blobs) Kept.push_back(Set.Blobs.get());
  TORVTableFileManager& Updates = *Set.Updates;
  std::vector<TORVTableFileManager*> Opened;
  bool CreatedUpdates = false;
  bool MovedUpdates = false;
  try {
    for (TORVTableFileManager* File : Kept) {
      File->Initialize();
      File->Open();
      Opened.push_back(File);
    }
    Updates.Initialize();
    if (Published) {
      // A log put back is opened against the checksum it was written with.
      if (Exact != nullptr)
        FTable->SetPublishState(*Exact);
      else
        FTable->SetIsPublished(true);
      CreatedUpdates = !Updates.GetFileExists();
      Updates.CreateAndOpen();
      Opened.push_back(&Updates);
      if (Exact == nullptr) FTable->SetPublishType(PublishBy);
    } else {
      // The log is kept as a backup copy, which the database drops or puts
      // back once the whole statement's outcome is known.
      if (Updates.GetFileExists()) {
        Updates.CreateBackupCopy(true);
        MovedUpdates = true;
        Updates.Drop();
      }
      if (Exact != nullptr)
        FTable->SetPublishState(*Exact);
      else
        FTable->SetIsPublished(false);
    }
    if (Exact == nullptr) FTable->SetCheckSum();
    for (TORVTableFileManager* File : Opened) {
      File->SetModified(true);
      File->Write(true);
    }
    for (TORVTableFileManager* File : Opened) File->Close();
  } catch (...) {
    FTable->SetPublishState(Old);
    for (TORVTableFileManager* File : Opened) {
      WhileUnwinding([File] { File->CancelWrite(); });
      WhileUnwinding([File] {
        File->SetModified(true);
        File->Write(true);
      });
      WhileUnwinding([File] { File->Close(); });
    }
    if (CreatedUpdates) WhileUnwinding([&Updates] { Updates.Drop(); });
    if (MovedUpdates) WhileUnwinding([&Updates] { Updates.RestoreBackupCopy(true); });
    throw;
  }
}

void TORVTableManager::Publish(int32_t PublishBy) { RewritePublishing(true, PublishBy); }

void TORVTableManager::Unpublish() { RewritePublishing(false, FTable->GetPublishType()); }

void TORVTableManager::RestorePublishing(const TORVPublishState& State) {
  RewritePublishing(State.Published, State.Type, &State);
}

void TORVTableManager::EmptyUpdates() {
  if (!HasPublishedFile()) return;
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  ChangeFiles([&] {
    FFilesChanged = true;
    FPublishedUpdatesManager->Empty();
    TObjectLock WriteLock(*this, ltWrite);
    Write(true);
    WriteLock.Release();
  });
  Transaction.Release();
}

}  // namespace orv
