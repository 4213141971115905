/*
 * Ties a dataset to a database that a session finds by name, and holds that database only while
 * something needs it. The needs are kept as a set of flags: the first one set opens the database
 * and registers the dataset as its client, and the last one cleared undoes both. Opening the
 * cursor and running a provider transaction each take a flag of their own, so either can end
 * without closing the database under the other. The session and database names can change only
 * while the dataset is closed. A ready-made cursor can also be handed in, and the normal open then
 * uses it in place of creating one.
 */
#include "server/orvdbdataset.h"

#include "catalog/orvcursor.h"
#include "core/orvstrings.h"
#include "server/orvcompmsgs.h"
#include "server/orvdatabase.h"
#include "server/orvdberror.h"
#include "server/orvengine.h"
#include "server/orvsession.h"

namespace orv {

TORVDBDataSet::TORVDBDataSet(TComponent* AOwner) : TORVDataSet(AOwner) {
  // An auto-named session of the same owner gives its name to datasets.
  NotifyInserted();
}

// The qualified call runs this class's teardown, as the parts of any subclass are gone by now.
// Once destruction is already marked as begun, the csDestroying test ends it at once.
TORVDBDataSet::~TORVDBDataSet() { TORVDBDataSet::BeforeDestruction(); }

void TORVDBDataSet::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  try {
    // Closing clears dbfOpened, so when that was the only flag the database is already released
    // and the block below is skipped.
    Close();
  } catch (...) {
    // Freeing never raises.
  }
  // Flags other than dbfOpened (a provider transaction, a subclass's
  // prepared statement) still hold the database: give it back.
  if (FDatabase != nullptr) {
    TORVDatabase* Database = FDatabase;
    // Cleared before the calls, so that anything calling back into the dataset meanwhile finds no
    // database held.
    FDatabase = nullptr;
    FDatabaseFlags = TORVDatabaseFlags();
    try {
      Database->UnRegisterClient(this);
      CloseDatabase(Database);
    } catch (...) {
      // Freeing never raises.
    }
  }
  delete FExistingHandle;
  FExistingHandle = nullptr;
  TORVDataSet::BeforeDestruction();
}

// --------------------------------------------------------------- names

TORVDatabaseManager* TORVDBDataSet::GetDBHandle() const {
  return FDatabase != nullptr ? FDatabase->GetHandle() : nullptr;
}

// The held database's session comes first, then the one named, then the default. A session of
// another class fails its cast and counts as not found, so the result can be null.
TORVSession* TORVDBDataSet::GetDBSession() const {
  if (FDatabase != nullptr && FDatabase->GetSession() != nullptr) return FDatabase->GetSession();
  if (auto* Named = dynamic_cast<TORVSession*>(Engine().FindSession(FSessionName))) return Named;
  return dynamic_cast<TORVSession*>(DefaultORVSession());
}

void TORVDBDataSet::SetDatabaseName(const TORVString& Value) {
  // While loading, the name is stored without checks or events.
  if (GetComponentState().Contains(csLoading)) {
    FDatabaseName = Value;
    return;
  }
  if (SameString(Value, FDatabaseName)) return;
  CheckInactive();
  UnprepareForNameChange();
  // A database still held here is kept by a flag other than the open cursor's, such as a running
  // provider transaction. Changing the name would leave FDatabase at odds with it.
  if (FDatabase != nullptr) DatabaseError(ORV_DATABASE_OPEN_MSG);
  FDatabaseName = Value;
  DataEvent(dePropertyChange, nullptr);
}

void TORVDBDataSet::SetSessionName(const TORVString& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  UnprepareForNameChange();
  FSessionName = Value;
  DataEvent(dePropertyChange, nullptr);
}

// ------------------------------------------------------------ database

TORVDatabase* TORVDBDataSet::OpenDatabase() {
  TORVSessionComponent* Found = Engine().GetSessionByName(FSessionName);
  // An unknown name and a session of another class both give null here, and so the same error.
  auto* Session = dynamic_cast<TORVSession*>(Found);
  if (Session == nullptr) DatabaseError(FormatString(ORV_SESSION_NAME_MSG, {FSessionName}));
  return Session->OpenDatabase(FDatabaseName);
}

void TORVDBDataSet::CloseDatabase(TORVDatabase* Database) {
  if (Database != nullptr && Database->GetSession() != nullptr) Database->GetSession()->CloseDatabase(Database);
}

// Returns the flag's former value. With the dataset open and a provider transaction running,
// closing clears dbfOpened but dbfProvider keeps the database; ending the transaction then empties
// the set and releases it.
bool TORVDBDataSet::SetDatabaseFlag(TORVDatabaseFlag Flag, bool Value) {
  if (Flag > 7) return false;
  const bool Result = FDatabaseFlags.Contains(Flag);
  if (Value) {
    if (Result) return Result;
    if (FDatabaseFlags.Empty()) {
      TORVDatabase* Database = OpenDatabase();
      try {
        Database->RegisterClient(this);
      } catch (...) {
        // The open is given back and neither the field nor the set has changed, so a later call
        // starts afresh.
        CloseDatabase(Database);
        throw;
      }
      FDatabase = Database;
    }
    FDatabaseFlags.Include(Flag);
  } else {
    if (!Result) return Result;
    // The flag and the field are cleared before the database is called, so a failure there still
    // leaves the dataset holding nothing.
    FDatabaseFlags.Exclude(Flag);
    if (FDatabaseFlags.Empty() && FDatabase != nullptr) {
      TORVDatabase* Database = FDatabase;
      FDatabase = nullptr;
      Database->UnRegisterClient(this);
      CloseDatabase(Database);
    }
  }
  return Result;
}

// For use inside a handler: the flag is off afterwards even when releasing the database fails.
void TORVDBDataSet::ClearFlagAfterFailure(TORVDatabaseFlag Flag) {
  try {
    SetDatabaseFlag(Flag, false);
  } catch (...) {
    // The failure being handled is the one to report.
  }
}

void TORVDBDataSet::Disconnect() { Close(); }

void TORVDBDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TORVDataSet::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent != nullptr && AComponent == FDatabase) {
    // The database went without asking us to let go: nothing is held any more.
    FDatabase = nullptr;
    // The flags must go with the pointer: one left set would make the next request for it return
    // early, without opening a database.
    FDatabaseFlags = TORVDatabaseFlags();
  }
}

// ---------------------------------------------------------------- cursor

void TORVDBDataSet::OpenCursor(bool InfoQuery) {
  // The database comes first, because the cursor is opened on it; for the same reason CloseCursor
  // releases it last.
  SetDatabaseFlag(dbfOpened, true);
  TORVDataSet::OpenCursor(InfoQuery);
}

void TORVDBDataSet::CloseCursor() {
  try {
    TORVDataSet::CloseCursor();
  } catch (...) {
    ClearFlagAfterFailure(dbfOpened);
    throw;
  }
  SetDatabaseFlag(dbfOpened, false);
}

TORVCursor* TORVDBDataSet::CreateHandle() {
  if (!FUseExistingHandle) return TORVDataSet::CreateHandle();
  TORVCursor* Cursor = FExistingHandle;
  // Ownership passes to the caller. Emptying the field keeps AutoOpenCursor from freeing a cursor
  // that is now in use.
  FExistingHandle = nullptr;
  return Cursor;
}

void TORVDBDataSet::AutoOpenCursor(TORVCursor* Cursor) {
  if (Cursor == nullptr) {
    // No cursor means nothing to open, so only the hold taken for one is given up.
    SetDatabaseFlag(dbfOpened, false);
    return;
  }
  delete FExistingHandle;
  FExistingHandle = Cursor;
  // Set before Open, since CreateHandle reads it during the open.
  FUseExistingHandle = true;
  // A cursor the open never took (an open dataset, a failing before-open
  // event) is freed here: the dataset owns it from the call on.
  try {
    Open();
  } catch (...) {
    FUseExistingHandle = false;
    delete FExistingHandle;
    FExistingHandle = nullptr;
    throw;
  }
  FUseExistingHandle = false;
  delete FExistingHandle;
  FExistingHandle = nullptr;
}

// -------------------------------------------------------------- provider

bool TORVDBDataSet::PSInTransaction() {
  auto* Session = dynamic_cast<TORVSession*>(Engine().GetSessionByName(FSessionName));
  if (Session == nullptr) DatabaseError(FormatString(ORV_SESSION_NAME_MSG, {FSessionName}));
  // Only looks the database up and opens nothing; one that is not found counts as having no
  // transaction.
  TORVDatabase* Database = Session->FindDatabase(FDatabaseName);
  return Database != nullptr && Database->GetInTransaction();
}

void TORVDBDataSet::PSStartTransaction() {
  // Opens the database if no other flag holds it, so this works on a closed dataset too, and
  // FDatabase is set for the next step.
  SetDatabaseFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction(TORVStringsArray(), -1);
  } catch (...) {
    ClearFlagAfterFailure(dbfProvider);
    throw;
  }
}

void TORVDBDataSet::PSEndTransaction(bool Commit) {
  try {
    // The database may have been freed in the meantime, in which case Notification has already
    // cleared the flags.
    if (FDatabase != nullptr) {
      if (Commit) {
        FDatabase->Commit(true);
      } else {
        FDatabase->Rollback();
      }
    }
  } catch (...) {
    ClearFlagAfterFailure(dbfProvider);
    throw;
  }
  // Only after the transaction has ended, because clearing the last flag closes the database.
  SetDatabaseFlag(dbfProvider, false);
}

}  // namespace orv
