/*
 * Manages a data set that rests on an SQL statement: its text, its prepared state and the cursor
 * it opens. The flags dbfPrepared and dbfOpened record why the data set needs its database; each
 * is set before the work that needs it and taken back if that work fails. Teardown runs the other
 * way, first the cursor, then the statement, then the flag. Event handlers are lent to the session
 * manager while an operation runs and removed afterwards.
 */
#include "server/orvstmtdataset.h"

#include <exception>

#include "base/orverror.h"
#include "core/orvcommon.h"
#include "core/orvpreparedmgr.h"
#include "core/orvsessionmgr.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvdatabase.h"
#include "server/orvdberror.h"
#include "server/orvengine.h"
#include "server/orvsession.h"
#include "server/orvsqltext.h"

namespace orv {

TORVStatementDataSet::TORVStatementDataSet(TComponent* AOwner) : TORVDBDataSet(AOwner) {
  // The handler captures this, which is sound because the list is a member and goes with the
  // object. It is set once and serves later changes of the text.
  FSQL.SetOnChange([this] { SQLChanged(); });
}

void TORVStatementDataSet::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  try {
    Close();
    DoUnPrepare();
  } catch (...) {
    // Freeing never raises; the database frees what it still holds.
  }
  TORVDBDataSet::BeforeDestruction();
}

TORVString TORVStatementDataSet::GetEngineVersion() const { return Engine().GetEngineVersion(); }

void TORVStatementDataSet::SetSQL(const TORVStringsList& Value) {
  // A text that differs only in blanks at its ends changes nothing, so the open cursor and the
  // prepared statement survive.
  if (TrimSQLText(Value.GetText()) == TrimSQLText(FSQL.GetText())) return;
  // Must come before the new text is assigned: the cursor and the prepared statement still belong
  // to the old one.
  Disconnect();
  FSQL.Assign(Value);
}

void TORVStatementDataSet::SetSQLText(const TORVString& Text) {
  TORVStringsList Lines;
  // Each pass takes one line off the front of Rest, so "A\r\nB" gives the lines A and B. An empty
  // text gives an empty list.
  TORVString Rest = Text;
  while (!Rest.empty()) Lines.Add(Extract(Rest, u"\r\n"));
  SetSQL(Lines);
}

void TORVStatementDataSet::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TORVStatementDataSet::Prepare() {
  // Set first, because the prepared object lives in the database and needs it there. When the
  // statement is already prepared, only the flag is set.
  SetDatabaseFlag(dbfPrepared, true);
  try {
    if (!FPrepared) InternalPrepare();
  } catch (...) {
    try {
      SetDatabaseFlag(dbfPrepared, false);
    } catch (...) {
      // The prepare's failure is the one to report.
    }
    // Called inside the handler, while the prepare's exception is still the current one.
    RaiseComponentError();
  }
}

void TORVStatementDataSet::DoUnPrepare() {
  // Repeated calls do nothing, so the events run only around a real unprepare.
  if (!FPrepared) return;
  DoBeforeUnPrepare();
  InternalUnPrepare();
  DoAfterUnPrepare();
}

void TORVStatementDataSet::UnPrepare() {
  try {
    // The result cursor may hang on the prepared statement.
    if (GetActive()) Close();
    // An abort raised by a BeforeUnPrepare handler leaves from here: the flag stays set and the
    // caller sees no error.
    DoUnPrepare();
    SetDatabaseFlag(dbfPrepared, false);
  } catch (const EORVAbortException&) {
  } catch (const EAbort&) {
  } catch (...) {
    RaiseComponentError();
  }
}

void TORVStatementDataSet::Disconnect() {
  Close();
  UnPrepare();
}

bool TORVStatementDataSet::SetDatabaseFlag(TORVDatabaseFlag Flag, bool Value) {
  const TORVDatabaseFlags Flags = GetDatabaseFlags();
  // Only the loss of the last flag unprepares. With dbfOpened and dbfPrepared both set, dropping
  // dbfOpened keeps the statement; dropping dbfPrepared after that leaves no flag.
  if (!Value && FPrepared && Flags.Contains(Flag)) {
    TORVDatabaseFlags Rest = Flags;
    Rest.Exclude(Flag);
    // The prepared object lives in the database about to go.
    if (Rest.Empty()) {
      try {
        // An abort is swallowed, so the flag is still dropped below. Other exceptions leave before
        // that and the flag stays.
        DoUnPrepare();
      } catch (const EORVAbortException&) {
      } catch (const EAbort&) {
      }
    }
  }
  return TORVDBDataSet::SetDatabaseFlag(Flag, Value);
}

TORVCursor* TORVStatementDataSet::CreateHandle() {
  // With an existing handle the base class supplies the cursor and the statement is not run here.
  if (FUseExistingHandle) return TORVDBDataSet::CreateHandle();
  return CreateCursor();
}

void TORVStatementDataSet::ExecuteAndOpen() {
  // Raises on an open data set before any flag is touched, so the handler below never drops the
  // flag of a cursor already open.
  CheckInactive();
  SetDatabaseFlag(dbfOpened, true);
  try {
    AutoOpenCursor(CreateCursor());
  } catch (...) {
    try {
      SetDatabaseFlag(dbfOpened, false);
    } catch (...) {
      // The execution's failure is the one to report.
    }
    // The original exception goes on unchanged, whereas Prepare passes its failures to
    // RaiseComponentError.
    throw;
  }
}

void TORVStatementDataSet::CheckNotOpen() const {
  // In state dsOpening the statement is being run as part of the open itself, so the check is left
  // out.
  if (GetState() != dsOpening) CheckInactive();
}

void TORVStatementDataSet::PSSetParams(const TParams& P) {
  // An empty list leaves the present parameters alone, but the cursor is closed in both cases, so
  // the next open uses the current values.
  if (P.GetCount() > 0) FParams.Assign(P);
  Close();
}

void TORVStatementDataSet::PSSetCommandText(const TORVString& CommandText) {
  // An empty command keeps the present statement. Another text goes through SetSQL, which
  // disconnects first.
  if (!CommandText.empty()) SetSQLText(CommandText);
}

// ------------------------------------------------------------------ events

TORVSessionManager& TORVStatementDataSet::SessionManager() { return *GetDBSession()->GetHandle(); }

void TORVStatementDataSet::BindSessionHandlers(bool Bind) {
  TORVSessionManager& Manager = SessionManager();
  // A handler goes in only when Bind is true and the application has set the event; otherwise an
  // empty one is set. The handlers capture this, so they must be unbound before the data set is
  // freed.
  Manager.SetOnProgress(Bind && FOnProgress ? TORVProgressEvent([this](int32_t PercentDone, bool& Continue) {
    DoProgress(PercentDone, Continue);
  })
                                            : TORVProgressEvent());
  Manager.SetOnStatusMessage(Bind && FOnStatusMessage
                                 ? TORVStatusMessageEvent([this](const TORVString& Msg) { DoStatusMessage(Msg); })
                                 : TORVStatusMessageEvent());
  Manager.SetOnLogMessage(Bind && FOnLogMessage
                              ? TORVLogMessageEvent([this](const TORVString& Msg) { DoLogMessage(Msg); })
                              : TORVLogMessageEvent());
}

void TORVStatementDataSet::BindMessageHandlers(TORVPreparedManager& Prepared, bool Bind) {
  // The wishes follow the same rule as the handlers: a call with Bind false turns all three off.
  // Each bind needs such a call once the statement has run.
  Prepared.SetWantProgress(Bind && FOnProgress);
  Prepared.SetWantStatusMessages(Bind && FOnStatusMessage);
  Prepared.SetWantLogMessages(Bind && FOnLogMessage);
  BindSessionHandlers(Bind);
}

void TORVStatementDataSet::Import(const TORVString& ImportFile, const TORVString& StoreName,
                                  const std::vector<TORVString>& ColumnsToImport, TORVFileFormat Format,
                                  TORVFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                                  const TORVString& DateFormatStr, const TORVString& TimeFormatStr,
                                  const TORVString& AMStr, const TORVString& PMStr, char16_t DecimalChar,
                                  const TORVString& TrueStr, const TORVString& FalseStr, bool UseHeaders,
                                  int32_t MaxRows) {
  // Checked before binding, so a closed data set raises with no handler left in the session.
  CheckActive();
  BindSessionHandlers(true);
  // Unbinds on every way out, also when the import raises.
  const TORVScopeExit Unbind([this] { BindSessionHandlers(false); });
  TORVDBDataSet::Import(ImportFile, StoreName, ColumnsToImport, Format, Encoding, DelimiterChar, QuoteChar,
                        DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, UseHeaders,
                        MaxRows);
}

void TORVStatementDataSet::Export(const TORVString& ExportFile, const TORVString& StoreName,
                                  const std::vector<TORVString>& ColumnsToExport, TORVFileFormat Format,
                                  TORVFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                                  const TORVString& DateFormatStr, const TORVString& TimeFormatStr,
                                  const TORVString& AMStr, const TORVString& PMStr, char16_t DecimalChar,
                                  const TORVString& TrueStr, const TORVString& FalseStr, bool IncludeHeaders,
                                  int32_t MaxRows) {
  CheckActive();
  BindSessionHandlers(true);
  // Lives until the base call has returned or raised, so progress and messages reach this data set
  // throughout the export.
  const TORVScopeExit Unbind([this] { BindSessionHandlers(false); });
  TORVDBDataSet::Export(ExportFile, StoreName, ColumnsToExport, Format, Encoding, DelimiterChar, QuoteChar,
                        DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, IncludeHeaders,
                        MaxRows);
}

void TORVStatementDataSet::DoProgress(int32_t PercentDone, bool& Continue) {
  // Without a handler Continue keeps the value the caller gave it.
  if (FOnProgress) FOnProgress(this, PercentDone, Continue);
}
void TORVStatementDataSet::DoStatusMessage(const TORVString& StatusMessage) {
  if (FOnStatusMessage) FOnStatusMessage(this, StatusMessage);
}
void TORVStatementDataSet::DoLogMessage(const TORVString& LogMessage) {
  if (FOnLogMessage) FOnLogMessage(this, LogMessage);
}
void TORVStatementDataSet::DoBeforePrepare() {
  if (FBeforePrepare) FBeforePrepare(this);
}
void TORVStatementDataSet::DoAfterPrepare() {
  if (FAfterPrepare) FAfterPrepare(this);
}
void TORVStatementDataSet::DoBeforeUnPrepare() {
  // Runs while the statement is still prepared; an exception from the handler therefore stops the
  // unprepare.
  if (FBeforeUnPrepare) FBeforeUnPrepare(this);
}
void TORVStatementDataSet::DoAfterUnPrepare() {
  // Reached only when InternalUnPrepare has returned without raising.
  if (FAfterUnPrepare) FAfterUnPrepare(this);
}

}  // namespace orv
