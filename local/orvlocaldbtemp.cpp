// The session's temporary tables and the batch tables. A temporary table lives
// only in this manager's catalog, hides a stored table of its name
// (FindTemporaryTable), and has files named after an internal name drawn from
// the computer, process, thread, tick and database, so that no two sessions
// share them; it is dropped with its files when the database closes.
#include "local/orvlocaldbmgr.h"

#include <cstdint>
#include <exception>
#include <memory>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvopstatus.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvtablefile.h"

namespace orv {

namespace {

bool Listed(TORVTemporaryTables& Tables, const TORVBaseTable* Table) {
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index)
    if (Tables.GetTable(Index) == Table) return true;
  return false;
}

void ClearBatchFields(TORVBaseTable& Table) {
  Table.SetBatchOffset(0);
  Table.SetBatchSize(0);
  Table.SetBatchPos(0);
  Table.SetBatchTimeStamp(0);
  Table.SetBatchOperation(false);
}

// Whether a base table or view of Schema holds Name: the temporary list's
// own choice looks at that list alone, and a name another list holds
// would be refused when the table is added.
bool HeldOutsideTemporaryTables(TORVSchema& Schema, const TORVString& Name) {
  for (TORVConfigObjects* Other : {static_cast<TORVConfigObjects*>(&Schema.GetBaseTables()),
                                   static_cast<TORVConfigObjects*>(&Schema.GetViews()),
                                   static_cast<TORVConfigObjects*>(&Schema.GetTemporaryViews())})
    if (Other->GetCount() > 0 && Other->FindByName(Name, false) != nullptr) return true;
  return false;
}

// Whether Table's name is Prefix and Number's digits, as written.
bool NamedFrom(const TORVBaseTable& Table, const TORVString& Prefix, int64_t Number) {
  const TORVString& Name = Table.GetName();
  if (Name.size() <= Prefix.size() || Name.compare(0, Prefix.size(), Prefix) != 0 || Name[Prefix.size()] == u'0')
    return false;
  int64_t Digits = 0;
  for (size_t At = Prefix.size(); At < Name.size(); ++At) {
    if (Name[At] < u'0' || Name[At] > u'9' || Digits > Number) return false;
    Digits = Digits * 10 + (Name[At] - u'0');
  }
  return Digits == Number;
}

// The lowest numbered name from Prefix that no temporary table answers to
// and no base table or view of Schema holds, found by reading every
// temporary table's name; Number is its number, and BelowTemporaryOnly
// says whether temporary tables alone hold every number below it.
TORVString SearchTemporaryName(TORVSchema& Schema, const TORVString& Prefix, int64_t& Number,
                               bool& BelowTemporaryOnly) {
  TORVTemporaryTables& Tables = Schema.GetTemporaryTables();
  TORVString Name = Tables.GetUniqueName(Prefix);
  Number = 0;
  for (size_t At = Prefix.size(); At < Name.size(); ++At) Number = Number * 10 + (Name[At] - u'0');
  BelowTemporaryOnly = !HeldOutsideTemporaryTables(Schema, Name);
  if (BelowTemporaryOnly) return Name;
  do {
    Name = Prefix + IntToString(++Number);
  } while (HeldOutsideTemporaryTables(Schema, Name) || Tables.FindByName(Name, false) != nullptr);
  return Name;
}

// The parked spares' bound: about one full result's row and index caches
// (1 and 2 MB).
constexpr size_t MaxParkedResultSpareBytes = size_t{4} << 20;

}  // namespace

TORVBaseTable* TORVLocalDatabaseManager::FindTemporaryTable(const TORVString& Name) const {
  if (FCatalog == nullptr) return nullptr;
  TORVTemporaryTables& Tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    TORVBaseTable* Table = Tables.GetTable(Index);
    if (!Table->GetMaintenance() && Table->HasName(Name)) return Table;
  }
  return nullptr;
}

TORVBaseTable* TORVLocalDatabaseManager::BeginCreateTemporaryTable(const TORVString& TableName, bool SessionScope) {
  TORVTemporaryTables& Tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  if (SessionScope) {
    const TORVString Detail = FormatString(u"CREATE TEMPORARY TABLE %s", {TableName});
    CheckOpened(Detail);
    CheckNotReadOnly(Detail);
    if (!FSessionManager->SystemUser(nullptr)) FDatabase->CheckSystemObject();
  }
  std::unique_ptr<TORVBaseTable> Table(
      static_cast<TORVBaseTable*>(Tables.GetNewObject(FSessionManager->GetCurrentUser())));
  if (SessionScope)
    Table->SetTemporaryForSession(true);
  else
    Table->SetTemporary(true);
  Table->SetInternalName(Tables.GetUniqueInternalName(GetTemporaryNamePrefix()));
  if (TableName.empty())
    Table->SetName(Table->GetInternalName());
  else if (SessionScope)
    Table->SetName(TableName);
  else
    Table->SetName(UniqueTemporaryName(TableName, Table.get()));
  // A session's own table is listed with its grants at once; a query's
  // result makes them only if something asks.
  if (SessionScope)
    Table->GrantDefaultPrivileges();
  else
    Table->DeferDefaultPrivileges();
  if (SessionScope) FSessionManager->CreateStatus(stStarted, Table.get());
  return Table.release();
}

const TORVString& TORVLocalDatabaseManager::GetTemporaryNamePrefix() {
  // Another session, thread or process of the same database draws from
  // another prefix, so that no two temporary tables share their files.
  // The computer's name is asked once: a statement's first run names its
  // result table, and the name only keeps computers apart. The text is
  // written over the last one's, which a query's result table made at
  // each run would otherwise build anew from five pieces; the first three
  // stay while the process and thread do, so only the tick and the
  // database's name are written again.
  TORVEnvironment& Env = Environment();
  static const TORVString Computer = Env.GetComputerName();
  const int32_t ProcessID = Env.GetProcessID();
  const int32_t ThreadID = Env.GetThreadID();
  if (FTemporaryNameHeadLength < 0 || ProcessID != FTemporaryNameProcessID || ThreadID != FTemporaryNameThreadID) {
    FTemporaryNamePrefix.assign(Computer);
    AppendIntToString(FTemporaryNamePrefix, ProcessID);
    AppendIntToString(FTemporaryNamePrefix, ThreadID);
    FTemporaryNameHeadLength = static_cast<int32_t>(FTemporaryNamePrefix.size());
    FTemporaryNameProcessID = ProcessID;
    FTemporaryNameThreadID = ThreadID;
  } else {
    FTemporaryNamePrefix.resize(static_cast<size_t>(FTemporaryNameHeadLength));
  }
  AppendIntToString(FTemporaryNamePrefix, static_cast<int64_t>(Env.GetTickCount()));
  FTemporaryNamePrefix += FDatabase->GetName();
  return FTemporaryNamePrefix;
}

TORVString TORVLocalDatabaseManager::UniqueTemporaryName(const TORVString& Prefix, const TORVBaseTable* Table) {
  TORVSchema& Schema = *FCatalog->GetDefaultSchema();
  TORVTemporaryTables& Tables = Schema.GetTemporaryTables();
  TTemporaryNameHint& Hint = FTemporaryNameHint;
  const uint64_t Stamp = Tables.GetMembersStamp();
  TORVString Name;
  int64_t Number = 0;
  bool BelowTemporaryOnly = false;
  // Every number below the hint's is still taken (no member left the list
  // since), so the first number from there that no temporary table
  // answers to is the lowest such; a base table or view that holds it
  // sends the search the whole way.
  if (Hint.Stamp != 0 && Hint.Stamp == Stamp && Hint.Prefix == Prefix) {
    Name.reserve(Prefix.size() + 20);
    for (Number = Hint.Next;; ++Number) {
      Name.assign(Prefix);
      AppendIntToString(Name, Number);
      if (Tables.FindByName(Name, false) == nullptr) break;
    }
    BelowTemporaryOnly = !HeldOutsideTemporaryTables(Schema, Name);
    if constexpr (ORV_ASSERTIONS_ACTIVE) {
      if (BelowTemporaryOnly) {
        int64_t Searched = 0;
        bool SearchedBelow = false;
        ORV_ASSERT(SearchTemporaryName(Schema, Prefix, Searched, SearchedBelow) == Name && Searched == Number);
      }
    }
  }
  if (!BelowTemporaryOnly) Name = SearchTemporaryName(Schema, Prefix, Number, BelowTemporaryOnly);
  // Known again only once the table is listed under this name.
  Hint.Stamp = 0;
  Hint.Pending = BelowTemporaryOnly ? Table : nullptr;
  if (BelowTemporaryOnly) {
    if (Hint.Prefix != Prefix) Hint.Prefix = Prefix;
    Hint.PendingNumber = Number;
    Hint.PendingStamp = Stamp;
  }
  return Name;
}

void TORVLocalDatabaseManager::EndCreateTemporaryTable(TORVBaseTable* NewTable) {
  TORVTemporaryTables& Tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  TTemporaryNameHint& Hint = FTemporaryNameHint;
  // The list as the name was chosen on, the table still under that name.
  const bool Hinted = Hint.Pending != nullptr && Hint.Pending == NewTable &&
                      Hint.PendingStamp == Tables.GetMembersStamp() &&
                      NamedFrom(*NewTable, Hint.Prefix, Hint.PendingNumber);
  Hint.Pending = nullptr;
  Hint.Stamp = 0;
  Tables.Add(NewTable);
  if (Hinted) {
    Hint.Next = Hint.PendingNumber + 1;
    Hint.Stamp = Tables.GetMembersStamp();
  }
  // The list marks every member it takes as temporary, and an internal
  // table's files go with their last close; a session's own table keeps
  // its rows until it is dropped or the database closes.
  if (!NewTable->GetTemporaryForSession()) return;
  NewTable->SetTemporary(false);
  InformationTableChanged(u"TemporaryTables");
  FSessionManager->CreateStatus(stCompleted, NewTable);
}

void TORVLocalDatabaseManager::CancelCreateTemporaryTable(TORVBaseTable* NewTable) {
  if (NewTable == nullptr) return;
  if (FTemporaryNameHint.Pending == NewTable) FTemporaryNameHint.Pending = nullptr;
  if (NewTable->GetTemporaryForSession()) FSessionManager->CreateStatus(stNotCompleted, NewTable);
  if (!Listed(FCatalog->GetDefaultSchema()->GetTemporaryTables(), NewTable)) delete NewTable;
}

void TORVLocalDatabaseManager::RemoveTemporaryTable(TORVBaseTable*& ExistingTable) {
  if (ExistingTable == nullptr) return;
  std::unique_ptr<TORVBaseTable> Table(ExistingTable);
  ExistingTable = nullptr;
  // A query's result leaves its closed manager's spares for the next one.
  if (!Table->GetTemporaryForSession() && Table->GetManagerHandle() != 0) {
    auto* Manager = dynamic_cast<TORVTableManager*>(FTableManagers->Get(Table.get(), false));
    if (Manager != nullptr && !Manager->GetOpened()) ParkResultSpares(Manager->TakeSpares());
  }
  // A manager left behind would point at the freed table.
  FTableManagers->Remove(Table.get());
  FCatalog->GetDefaultSchema()->GetTemporaryTables().Remove(Table.get());
  if (Table->GetTemporaryForSession()) InformationTableChanged(u"TemporaryTables");
}

void TORVLocalDatabaseManager::ParkResultSpares(TORVTableSpares Spares) {
  if (Spares.Empty() || FResultSpareBytes + Spares.Bytes > MaxParkedResultSpareBytes) return;
  FResultSpares.push_back(std::make_unique<TORVTableSpares>(std::move(Spares)));
  FResultSpareBytes += FResultSpares.back()->Bytes;
}

void TORVLocalDatabaseManager::AdoptResultSpares(TORVTableManager& Manager) {
  if (FResultSpares.empty()) return;
  std::unique_ptr<TORVTableSpares> Spares = std::move(FResultSpares.back());
  FResultSpares.pop_back();
  FResultSpareBytes -= Spares->Bytes;
  Manager.AdoptSpares(*Spares);
}

void TORVLocalDatabaseManager::DropAllTemporaryTables() {
  FResultSpares.clear();
  FResultSpareBytes = 0;
  TORVTemporaryTables& Tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  TORVFirstFailure Steps;
  for (int32_t Index = Tables.GetCount() - 1; Index >= 0; --Index) {
    std::unique_ptr<TORVBaseTable> Table(Tables.GetTable(Index));
    Steps.Run([&] {
      auto* Manager = static_cast<TORVTableManager*>(FTableManagers->Get(Table.get(), true));
      const bool Locked = Manager->LockObject(ltExclusive);
      try {
        Manager->Drop(false);
        Manager->DropBackupCopy(AllTableFiles);
      } catch (...) {
        if (Locked) Manager->UnlockAfterFailure(ltExclusive);
        throw;
      }
      if (Locked) Manager->UnlockObject(ltExclusive);
    });
    Steps.Run([&] { FTableManagers->Remove(Table.get()); });
    Tables.Delete(Index);
  }
  Steps.Rethrow();
}

void TORVLocalDatabaseManager::ListTables(TORVReferencedTables& Tables, const TORVStringsArray& TableNames) {
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  Tables.Clear();
  if (TableNames.empty()) {
    for (int32_t Index = 0; Index < Schema->GetBaseTables().GetCount(); ++Index)
      Tables.Add(Schema->GetBaseTables().GetTable(Index));
    return;
  }
  for (const TORVString& Name : TableNames)
    Tables.Add(FCatalog->FindTable(Schema, Name, FSessionManager->GetCurrentUser(), true, false));
}

void TORVLocalDatabaseManager::SetupBatchTables(const TORVStringsArray& TableNames) {
  TORVReferencedTables& Tables = FCatalog->GetDefaultSchema()->GetBatchTables();
  try {
    ListTables(Tables, TableNames);
    Tables.SortByID();
    Tables.RemoveDuplicates();
  } catch (...) {
    Tables.Clear();
    throw;
  }
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) ClearBatchFields(*Tables.GetTable(Index));
}

void TORVLocalDatabaseManager::ClearBatchTables() {
  TORVReferencedTables& Tables = FCatalog->GetDefaultSchema()->GetBatchTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) ClearBatchFields(*Tables.GetTable(Index));
  Tables.Clear();
}

}  // namespace orv
