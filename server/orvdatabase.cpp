/*
 * Binds a named database to a session, opens and closes its engine handle through that session,
 * and runs transactions on the handle. Connecting resolves the session name, opens the session and
 * asks its manager for the handle; disconnecting first makes the registered clients let go, then
 * returns the handle. The session may vanish or be renamed at other times, so the binding is
 * looked up again whenever the name changes, loading ends or the session is freed. Engine failures
 * pass through RaiseComponentError, and the state fields are set to match what is left.
 */
#include "server/orvdatabase.h"

#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "core/orvstrings.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"
#include "server/orvdbdataset.h"
#include "server/orvengine.h"
#include "server/orvengineinstance.h"
#include "server/orvnamelist.h"
#include "server/orvsession.h"

namespace orv {

TORVDatabase::TORVDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  auto* Owner = dynamic_cast<TORVSession*>(AOwner);
  TORVSession* Session = Owner != nullptr ? Owner : dynamic_cast<TORVSession*>(DefaultORVSession());
  if (Session != nullptr) {
    FSessionName = Session->GetSessionName();
    SetSession(Session);
  }
  // An auto-named session of the same owner takes the database.
  NotifyInserted();
}

// A plain delete must close here, while this class's members still exist; after Free the
// csDestroying check makes the call return.
TORVDatabase::~TORVDatabase() { TORVDatabase::BeforeDestruction(); }

void TORVDatabase::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  // Set before Close, so that a CheckSessionName reached during the teardown unbinds instead of
  // looking up a session.
  FDestroying = true;
  try {
    Close();
  } catch (...) {
    // Freeing cannot report; DoDisconnect has let the manager go where it could.
  }
  SetSession(nullptr);
  TCustomConnection::BeforeDestruction();
}

void TORVDatabase::SetSession(TORVSession* Value) {
  if (Value == FSession) return;
  if (FSession != nullptr) {
    FSession->RemoveDatabase(this);
    // An owning session needs no free notice: it frees its components, this one included, before
    // it goes itself.
    if (FSession != GetOwner()) RemoveFreeNotification(FSession);
  }
  FSession = Value;
  if (FSession != nullptr) {
    if (FSession != GetOwner()) FreeNotification(FSession);
    FSession->AddDatabase(this);
  }
}

void TORVDatabase::Loaded() {
  TCustomConnection::Loaded();
  if (!FStreamedConnected) CheckSessionName(false);
}

TORVString TORVDatabase::GetEngineVersion() const { return Engine().GetEngineVersion(); }

void TORVDatabase::CheckActive() const {
  if (FHandle == nullptr) DatabaseError(ORV_DATABASE_CLOSED_MSG);
}

void TORVDatabase::CheckInactive() const {
  if (FHandle != nullptr) DatabaseError(ORV_DATABASE_OPEN_MSG);
}

void TORVDatabase::CheckSessionName(bool Required) {
  if (FDestroying) {
    SetSession(nullptr);
    return;
  }
  TORVSessionComponent* Found = Required ? Engine().GetSessionByName(FSessionName)
                                         : Engine().FindSession(FSessionName);
  SetSession(dynamic_cast<TORVSession*>(Found));
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    // The new session already has a database of this name. The binding stays, the clashing name is
    // dropped, and the caller still gets the error.
    FDatabaseName.clear();
    throw;
  }
  if (Required && FSession != nullptr) FSession->Open();
}

void TORVDatabase::ValidateName(const TORVString& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TORVDatabase* Other = FSession->FindDatabase(Name);
  if (Other == nullptr || Other == this) return;
  // A temporary database that nobody counts a reference to yields the name; with FRefCount 1 it is
  // in use and the name clash is raised instead.
  if (Other->FTemporary && Other->FRefCount == 0) {
    Other->Free();
    return;
  }
  DatabaseError(FormatString(ORV_DATABASE_NAME_EXISTS_MSG, {Name}));
}

void TORVDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (FDatabaseName.empty()) DatabaseError(ORV_DATABASE_NAME_MISSING_MSG);
  CheckSessionName(true);
  if (FSession == nullptr) DatabaseError(FormatString(ORV_SESSION_NAME_MSG, {FSessionName}));
  try {
    // On failure the assignment never happens, so FHandle stays null and the component still reads
    // as closed.
    FHandle = FSession->GetHandle()->OpenDatabase(FDatabase, ltShared);
  } catch (...) {
    RaiseComponentError();
  }
}

void TORVDatabase::DoDisconnect() {
  if (FHandle == nullptr || FDisconnecting) return;
  // Clients letting go may ask for a close again; the flag turns that into a no-op. The destructor
  // resets it on every way out, exceptions included.
  struct TDisconnecting {
    bool& Flag;
    explicit TDisconnecting(bool& AFlag) : Flag(AFlag) { Flag = true; }
    ~TDisconnecting() { Flag = false; }
  } Guard(FDisconnecting);
  CloseDataSets();
  try {
    // With the session gone or disconnected there is no manager to return the handle to, so it is
    // only forgotten below.
    if (FSession != nullptr && FSession->GetConnected()) {
      FSession->GetHandle()->CloseDatabase(FHandle);
    }
  } catch (const EORVAbortException&) {
    // Swallowed by the rule.
  } catch (...) {
    // The state is reset before raising, because the lines after the try block are not reached;
    // otherwise the component would look open with a handle whose close has failed.
    FHandle = nullptr;
    FRefCount = 0;
    FInTransaction = false;
    RaiseComponentError();
  }
  FHandle = nullptr;
  FRefCount = 0;
  FInTransaction = false;
}

void TORVDatabase::CloseDataSets() {
  // A client's disconnect normally unregisters it; one that does not (a
  // dataset still holding the database for another reason) is dropped so
  // that the loop ends, and a dataset keeps hearing when the database goes.
  while (GetClientCount() > 0) {
    // Walks from the back and rereads the count each round. With clients A, B, C, C goes first; if
    // it unregisters itself, B is last and the check below leaves B alone until the next round.
    TComponent* Client = GetClient(GetClientCount() - 1);
    TORVDBDataSet* DataSet = GetDataSet(GetClientCount() - 1);
    if (DataSet != nullptr) {
      DataSet->Disconnect();
    } else {
      SendClientDisconnect(Client);
    }
    if (GetClientCount() > 0 && GetClient(GetClientCount() - 1) == Client) {
      UnRegisterClient(Client);
      // UnRegisterClient has also cut the free notice between the two, so it is asked for anew.
      if (DataSet != nullptr) FreeNotification(DataSet);
    }
  }
}

TORVDBDataSet* TORVDatabase::GetDataSet(int32_t Index) const { return dynamic_cast<TORVDBDataSet*>(GetClient(Index)); }

void TORVDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation != opRemove || AComponent != FSession || FSession == nullptr) return;
  // Read now, since SetSession below clears FSession.
  const bool WasDefault = FSession->GetDefault();
  try {
    Close();
  } catch (...) {
    // The session is going; its manager went with it.
  }
  SetSession(nullptr);
  if (!WasDefault && !FDestroying) {
    // A database of a non-default session looks for another one under an empty name; one of the
    // default session stays unbound and keeps its session name.
    FSessionName.clear();
    CheckSessionName(false);
  }
}

// --- setters ---

void TORVDatabase::SetDatabaseName(const TORVString& Value) {
  if (GetComponentState().Contains(csLoading)) {
    FDatabaseName = Value;
    return;
  }
  if (SameString(Value, FDatabaseName)) return;
  CheckInactive();
  // Checked before the assignment, so a clash leaves the old name in place. During loading the
  // check is put off until CheckSessionName.
  ValidateName(Value);
  FDatabaseName = Value;
}

void TORVDatabase::SetDatabase(const TORVString& Value) {
  if (SameString(Value, FDatabase)) return;
  CheckInactive();
  FDatabase = Value;
}

void TORVDatabase::SetSessionName(const TORVString& Value) {
  if (GetComponentState().Contains(csLoading)) {
    FSessionName = Value;
    return;
  }
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
  CheckSessionName(false);
}

void TORVDatabase::SetKeepConnection(bool Value) {
  FKeepConnection = Value;
  // FRefCount counts only references set through SetRefCount, so a database opened directly, with
  // a count of 0, closes here as well.
  if (!Value && FRefCount == 0) Close();
}

// --- transactions ---

void TORVDatabase::StartTransaction(const TORVStringsArray& Tables, int32_t Timeout) {
  CheckActive();
  if (FInTransaction) DatabaseError(FormatString(ORV_ACTIVE_TRANSACTION_MSG, {FDatabaseName}));
  try {
    FHandle->StartTransaction(Tables, Timeout);
  } catch (...) {
    RaiseComponentError();
  }
  // Recorded only once the engine has started the transaction, so a failed start leaves
  // FInTransaction false.
  FTransactionTables = Tables;
  FInTransaction = true;
}

void TORVDatabase::StartTransaction(const std::vector<TVariant>& Tables, int32_t Timeout) {
  TORVStringsArray Names;
  // The whole list is converted before anything starts; a number as third element raises with
  // position 2 and no transaction is begun.
  for (std::size_t I = 0; I < Tables.size(); ++I) {
    if (Tables[I].GetVarType() != varString) {
      DatabaseError(FormatString(ORV_TRANSACTION_TABLE_MSG, {IntToString(static_cast<int32_t>(I))}));
    }
    Names.push_back(Tables[I].GetString());
  }
  StartTransaction(Names, Timeout);
}

void TORVDatabase::Commit(bool ForceFlush) {
  CheckActive();
  EndTransaction(true, ForceFlush);
}

void TORVDatabase::Rollback() {
  CheckActive();
  EndTransaction(false, false);
}

void TORVDatabase::EndTransaction(bool Commit, bool ForceFlush) {
  if (FHandle == nullptr || !FInTransaction) DatabaseError(FormatString(ORV_NO_TRANSACTION_MSG, {FDatabaseName}));
  try {
    if (Commit) {
      FHandle->Commit(ForceFlush, false);
    } else {
      FHandle->Rollback();
    }
  } catch (const EORVAbortException&) {
    // A commit that did not reach the database must not look committed: it
    // becomes the silent abort and the transaction stays. A rollback's
    // abort is swallowed.
    if (Commit) Abort();
  } catch (...) {
    RaiseComponentError();
  }
  // Reached after success or a swallowed rollback abort; other failures leave the transaction
  // marked active. FTransactionTables keeps its old names, which are read only while the flag is
  // set and replaced by the next start.
  FInTransaction = false;
}

bool TORVDatabase::TableInTransaction(const TORVString& TableName) {
  CheckActive();
  if (!FInTransaction) return false;
  if (!FTransactionTables.empty()) {
    for (const TORVString& Name : FTransactionTables)
      if (SameString(Name, TableName)) return true;
    return false;
  }
  // An empty table list covers the whole database, so the question becomes whether the table
  // exists; a failing catalog query answers false.
  std::vector<TORVString> Names;
  try {
    CollectNames(*FHandle, u"SELECT * FROM Information.Tables", Names);
  } catch (...) {
    return false;
  }
  for (const TORVString& Name : Names)
    if (SameString(Name, TableName)) return true;
  return false;
}

}  // namespace orv
