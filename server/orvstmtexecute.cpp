// Running one statement or script through a query or script component on
// behalf of the session, database and database-bound dataset components.
#include <memory>

#include "server/orvdatabase.h"
#include "server/orvdbdataset.h"
#include "server/orvparamconv.h"
#include "server/orvquery.h"
#include "server/orvscript.h"
#include "server/orvsession.h"

namespace orv {

namespace {

// Lets a unique_ptr end a component through Free instead of delete.
struct TFreeComponent {
  void operator()(TComponent* Component) const { Component->Free(); }
};

// The component to run on: Given, else a new one freed at the end.
template <typename TComponentType>
std::unique_ptr<TComponentType, TFreeComponent> MadeHere(TComponentType*& Given) {
  // The null result doubles as a flag: callers read Made != nullptr as "created here". Given is a
  // reference, so the caller's pointer is usable either way.
  if (Given != nullptr) return nullptr;
  // Made without an owner, so the returned pointer alone frees it; the caller must keep that
  // pointer until its last use of Given.
  std::unique_ptr<TComponentType, TFreeComponent> Made(new TComponentType(nullptr));
  Given = Made.get();
  return Made;
}

// Binds Statement to SessionName and DatabaseName, gives it SQL and Params
// and, when made here, the caller's events; runs it with Run.
template <typename TComponentType, typename TEvents, typename TRun>
void RunStatement(TComponentType& Statement, bool MadeHere, const TORVString& SessionName,
                  const TORVString& DatabaseName, const TORVString& SQL, TParams* Params, const TEvents& Events,
                  TRun Run) {
  // A component handed in may still be open from an earlier run, so it is closed before its names,
  // SQL and parameters change.
  Statement.Close();
  Statement.SetSessionName(SessionName);
  Statement.SetDatabaseName(DatabaseName);
  TORVStringsList Lines;
  Lines.Add(SQL);
  Statement.SetSQL(Lines);
  // The parameters follow the SQL because a changed text makes a query rebuild its parameter list
  // from the names it scans.
  if (Params != nullptr) Statement.SetParams(*Params);
  // A component handed in keeps its own events.
  if (MadeHere) {
    Statement.SetOnProgress(Events.OnProgress);
    Statement.SetOnStatusMessage(Events.OnStatusMessage);
    Statement.SetOnLogMessage(Events.OnLogMessage);
  }
  Run();
  // Brings output values back to the caller. When Run throws, this is not reached and the caller's
  // list stays as it was.
  if (Params != nullptr) Params->Assign(Statement.GetParams());
}

// Filled by position; the two message events share a type, so swapping them would still compile.
struct TStatementEvents {
  TORVComponentProgressEvent OnProgress;
  TORVComponentMessageEvent OnStatusMessage;
  TORVComponentMessageEvent OnLogMessage;
};

}  // namespace

// ---------------------------------------------------------------- session

int32_t TORVSession::Execute(const TORVString& SQL, TParams* Params, TORVQuery* Query) {
  Open();
  auto Made = MadeHere(Query);
  // RunStatement closes too, but only after the next line has already changed the query.
  Query->Close();
  Query->SetRequestSensitive(true);
  RunStatement(*Query, Made != nullptr, GetSessionName(), u"Configuration", SQL, Params,
               TStatementEvents{FOnProgress, FOnStatusMessage, FOnLogMessage}, [&] { Query->ExecSQL(); });
  // The count is read before Made goes out of scope and frees a query created here.
  return Query->GetRowsAffected();
}

void TORVSession::ExecuteScript(const TORVString& SQL, TParams* Params, TORVScript* Script) {
  Open();
  auto Made = MadeHere(Script);
  RunStatement(*Script, Made != nullptr, GetSessionName(), u"Configuration", SQL, Params,
               TStatementEvents{FOnProgress, FOnStatusMessage, FOnLogMessage}, [&] { Script->ExecScript(); });
}

// --------------------------------------------------------------- database

int32_t TORVDatabase::Execute(const TORVString& SQL, TParams* Params, TORVQuery* Query) {
  Open();
  auto Made = MadeHere(Query);
  Query->Close();
  Query->SetRequestSensitive(true);
  RunStatement(*Query, Made != nullptr, GetSessionName(), GetDatabaseName(), SQL, Params,
               TStatementEvents{FOnProgress, FOnStatusMessage, FOnLogMessage}, [&] { Query->ExecSQL(); });
  return Query->GetRowsAffected();
}

void TORVDatabase::ExecuteScript(const TORVString& SQL, TParams* Params, TORVScript* Script) {
  Open();
  auto Made = MadeHere(Script);
  RunStatement(*Script, Made != nullptr, GetSessionName(), GetDatabaseName(), SQL, Params,
               TStatementEvents{FOnProgress, FOnStatusMessage, FOnLogMessage}, [&] { Script->ExecScript(); });
}

// ---------------------------------------------------- database-bound dataset

int32_t TORVDBDataSet::PSExecuteStatement(const TORVString& SQL, TParams* Params) {
  return PSExecuteStatement(SQL, Params, nullptr);
}

int32_t TORVDBDataSet::PSExecuteStatement(const TORVString& SQL, TParams* Params, TDataSet** ResultSet) {
  const bool Held = SetDatabaseFlag(dbfProvider, true);
  int32_t Result = 0;
  try {
    // Left null, this makes the database create a query and free it after the run.
    TORVQuery* Query = nullptr;
    if (ResultSet != nullptr) {
      // Nothing here frees this query: it is the caller's, and the pointer is handed over before
      // the run, so the caller has it even when execution throws.
      Query = new TORVQuery(nullptr);
      *ResultSet = Query;
    }
    // An empty list is passed on as null, which skips both parameter copies in RunStatement.
    if (Params != nullptr && Params->GetCount() > 0) {
      UpdateParamTypes(*Params);
      Result = GetDatabase()->Execute(SQL, Params, Query);
    } else {
      Result = GetDatabase()->Execute(SQL, nullptr, Query);
    }
  } catch (...) {
    try {
      SetDatabaseFlag(dbfProvider, Held);
    } catch (...) {
      // The statement's failure is the one to report.
    }
    throw;
  }
  // Outside the try, so after a successful run a failure to restore the flag does reach the
  // caller.
  SetDatabaseFlag(dbfProvider, Held);
  return Result;
}

}  // namespace orv
