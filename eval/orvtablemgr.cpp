// The table manager's files and their life: creating, opening and closing
// them with the tables foreign keys involve, the change check against other
// sessions, the navigators and key buffers, renaming, backup copies and
// dropping of the files, and publishing. Row operations are in
// orvtablemgrrows.cpp, row locks, transactions, batches and the write in
// orvtablemgrtransaction.cpp.
#include "eval/orvtablemgr.h"

#include <cstdint>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/orvassert.h"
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
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgrscope.h"
#include "storage/orvblobfile.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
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

}  // namespace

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
  ORV_ASSERT(FLongChainJournal == nullptr || InBatchUpdate());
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

void TORVTableManager::BeforeUnjournaledWrite() { FDatabaseManager->SettleJournal(); }

void TORVTableManager::BeforeFileWritesAlone(TORVTableFileManager& File) {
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