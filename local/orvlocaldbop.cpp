/*
 * Brackets an operation on one or two databases with a started status and a closing one. The two
 * public functions only adapt their callbacks; the shared runner does the work in a fixed order:
 * guards, configuration read lock, name lookup, started status, system object checks, the call
 * itself. The bool from the call picks the closing status, while an exception sends the
 * not-completed one and then goes on to the caller.
 */
#include "local/orvlocaldbop.h"

#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "core/orvcommon.h"
#include "core/orvopstatus.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

// RunOnDatabases dereferences the result without a null test, so it relies on this lookup not
// returning null for an unknown name.
TORVDatabaseContainer* FoundDatabase(TORVLocalSessionManager& Session, const TORVString& Name) {
  return static_cast<TORVDatabaseContainer*>(Session.GetConfig()->GetDatabases().FindByName(Name, true));
}

// Other is nil for an operation on one database.
void RunOnDatabases(
    TORVLocalSessionManager& Session, const TORVString& Text, bool CheckReadOnly, const TORVString& DatabaseName,
    const TORVString* OtherDatabaseName,
    const std::function<void(TORVOperationStatus, TORVDatabaseContainer*, TORVDatabaseContainer*)>& Status,
    const std::function<bool(TORVLocalDatabaseManager&, TORVLocalDatabaseManager*)>& Call) {
  // The guards come before the lock and the first status, so a refused session leaves by exception
  // with no started message to close.
  Session.CheckLoggedIn(Text);
  if (CheckReadOnly) Session.CheckNotReadOnly(Text);
  TORVObjectReadScope Read(*Session.GetConfigManager());
  TORVDatabaseContainer* Database = FoundDatabase(Session, DatabaseName);
  TORVDatabaseContainer* Other = OtherDatabaseName != nullptr ? FoundDatabase(Session, *OtherDatabaseName) : nullptr;
  Status(stStarted, Database, Other);
  bool Done = false;
  try {
    // These checks sit inside the try because the started status is already out: a refusal here
    // must still be followed by stNotCompleted.
    Database->CheckSystemObject();
    if (Other != nullptr) Other->CheckSystemObject();
    Done = Call(*Session.GetDatabaseManager(Database), Other != nullptr ? Session.GetDatabaseManager(Other) : nullptr);
  } catch (...) {
    WhileUnwinding([&] { Status(stNotCompleted, Database, Other); });
    throw;
  }
  // Kept outside the try, so an exception thrown by this closing status cannot make the handler
  // send a second one.
  Status(Done ? stCompleted : stNotCompleted, Database, Other);
}

}  // namespace

void RunDatabaseOperation(TORVLocalSessionManager& Session, const TORVString& DatabaseName, const TORVString& Text,
                          bool CheckReadOnly, TORVDatabaseStatusMember Status,
                          const std::function<bool(TORVLocalDatabaseManager&)>& Call) {
  // The null second name keeps Other null throughout, which is why both adapters can ignore their
  // last parameter.
  RunOnDatabases(
      Session, Text, CheckReadOnly, DatabaseName, nullptr,
      [&](TORVOperationStatus State, TORVDatabaseContainer* Database, TORVDatabaseContainer*) {
        (Session.*Status)(State, Database);
      },
      [&](TORVLocalDatabaseManager& Database, TORVLocalDatabaseManager*) { return Call(Database); });
}

void RunDatabasePairOperation(
    TORVLocalSessionManager& Session, const TORVString& DatabaseName, const TORVString& OtherDatabaseName,
    const TORVString& Text,
    const std::function<void(TORVOperationStatus, TORVConfigObject*, TORVConfigObject*)>& Status,
    const std::function<bool(TORVLocalDatabaseManager&, TORVLocalDatabaseManager&)>& Call) {
  RunOnDatabases(
      Session, Text, false, DatabaseName, &OtherDatabaseName,
      [&](TORVOperationStatus State, TORVDatabaseContainer* Database, TORVDatabaseContainer* Other) {
        Status(State, Database, Other);
      },
      [&](TORVLocalDatabaseManager& Database, TORVLocalDatabaseManager* Other) { return Call(Database, *Other); });
}

}  // namespace orv
