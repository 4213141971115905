// What the query and script components share: SQL lines that tell the
// component of each change, the parameters, preparing on the database the
// component holds, and the progress, status and log events that a running
// statement sends through the session.
//
// From ExecSQL to a result (queries and scripts):
// 1. Changing the SQL lines closes and unprepares the query when the text
//    (blanks at the ends aside) differs; the query scans the text once
//    (`ParseSQLParams`): every ":name" outside strings, quoted names and
//    comments becomes "?" in `FText`, one parameter per occurrence, values of
//    parameters of the same name kept.
// 2. `ExecSQL` holds the database (`dbfOpened`), prepares when needed
//    (`PrepareStatement(FText)`, parameter directions from the engine), takes
//    a master's field values into parameters not set by the application,
//    binds the session's progress, status and log handlers to its own events
//    for the run, hands the parameters in and the outputs back, and reads
//    plan, rows affected, time and result. A result cursor opens the query
//    (`AutoOpenCursor`); none lets the database go.
// 3. The prepared statement belongs to the held database: clearing the last
//    database flag unprepares first, so a query opened without `Prepare`
//    unprepares when it closes, and one prepared explicitly stays prepared
//    until `UnPrepare`.
// 4. A script runs the same way; a debug run (`StartDebugScript`) holds the
//    database through `Prepare` and reports its pauses and its end through
//    the session's debugger handlers, which stay bound until `EndDebugScript`
//    opens the result (or answers False for a stopped run). Locally those
//    callbacks come from the script's thread; the component changes the
//    session's handlers only outside a running callback.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/orvtype.h"
#include "core/orvstrings.h"
#include "server/orvdbdataset.h"
#include "server/orvparams.h"
#include "server/orvsessiontypes.h"

namespace orv {

class TORVCursor;
class TORVPreparedManager;
class TORVSessionManager;

// A string list that calls OnChange after every change.
class TORVSQLStrings : public TORVStringsList {
 public:
  void SetOnChange(std::function<void()> Value) { FOnChange = std::move(Value); }

 protected:
  void StringsModified() override {
    if (FOnChange) FOnChange();
  }

 private:
  std::function<void()> FOnChange;
};

// Prepared state: FPrepared is True exactly while the subclass holds a
// prepared engine object, which belongs to the held database's manager; so
// the last database flag cleared unprepares first, and a name change
// unprepares before the names move.
//
// A subclass's destructor calls BeforeDestruction itself, so that the
// prepared object is freed while the subclass that holds it still exists.
class TORVStatementDataSet : public TORVDBDataSet {
 public:
  // Closes and unprepares before the database is given back.
  void BeforeDestruction() override;
  TORVString GetEngineVersion() const;

  TORVStringsList& GetSQL() { return FSQL; }
  // A text that differs (blanks at the ends aside) closes and unprepares
  // before the lines are replaced.
  void SetSQL(const TORVStringsList& Value);
  TParams& GetParams() { return FParams; }
  void SetParams(const TParams& Value) { FParams.Assign(Value); }
  int32_t GetParamCount() const { return FParams.GetCount(); }
  // An unknown name raises "Parameter '%s' not found".
  TParam& ParamByName(const TORVString& Name) { return FParams.ParamByName(Name); }
  bool GetPrepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  // Holds the database (dbfPrepared) and prepares; a failure lets it go.
  void Prepare();
  // Closes when open, then unprepares and lets the database go; an engine
  // abort is swallowed.
  void UnPrepare();
  double GetExecutionTime() const { return FExecutionTime; }

  void SetOnProgress(TORVComponentProgressEvent Value) { FOnProgress = std::move(Value); }
  void SetOnStatusMessage(TORVComponentMessageEvent Value) { FOnStatusMessage = std::move(Value); }
  void SetOnLogMessage(TORVComponentMessageEvent Value) { FOnLogMessage = std::move(Value); }
  void SetBeforePrepare(TDataSetNotifyEvent Value) { FBeforePrepare = std::move(Value); }
  void SetAfterPrepare(TDataSetNotifyEvent Value) { FAfterPrepare = std::move(Value); }
  void SetBeforeUnPrepare(TDataSetNotifyEvent Value) { FBeforeUnPrepare = std::move(Value); }
  void SetAfterUnPrepare(TDataSetNotifyEvent Value) { FAfterUnPrepare = std::move(Value); }

  // As the dataset's, with the session's progress, status and log messages
  // going to this component's events meanwhile.
  void Import(const TORVString& ImportFile, const TORVString& StoreName,
              const std::vector<TORVString>& ColumnsToImport, TORVFileFormat Format, TORVFileEncoding Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr, bool UseHeaders,
              int32_t MaxRows) override;
  void Export(const TORVString& ExportFile, const TORVString& StoreName,
              const std::vector<TORVString>& ColumnsToExport, TORVFileFormat Format, TORVFileEncoding Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr, bool IncludeHeaders,
              int32_t MaxRows) override;

  // Closes and unprepares.
  void Disconnect() override;
  bool SetDatabaseFlag(TORVDatabaseFlag Flag, bool Value) override;

  // Provider operations.
  TParams* PSGetParams() { return &FParams; }
  // Non-empty P replaces the parameters; the dataset closes.
  void PSSetParams(const TParams& P);
  // A non-empty text replaces the SQL.
  void PSSetCommandText(const TORVString& CommandText);
  virtual void PSExecute() = 0;
  virtual TORVString PSGetTableName() { return TORVString(); }

 protected:
  explicit TORVStatementDataSet(TComponent* AOwner);

  // Prepares when needed and runs: the result cursor, or nil.
  virtual TORVCursor* CreateCursor() = 0;
  // The cursor AutoOpenCursor hands over, else a new run's.
  TORVCursor* CreateHandle() override;
  // Runs; a result opens the dataset, none leaves it closed.
  void ExecuteAndOpen();
  // The lines changed.
  virtual void SQLChanged() = 0;
  // Prepares the engine object (the dataset closed or opening); sets
  // FPrepared.
  virtual void InternalPrepare() = 0;
  // Frees the engine object; clears FPrepared.
  virtual void InternalUnPrepare() = 0;
  void UnprepareForNameChange() override { UnPrepare(); }

  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const TORVString& StatusMessage);
  virtual void DoLogMessage(const TORVString& LogMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

  // The session manager of the held database.
  TORVSessionManager& SessionManager();
  // The session manager's handlers for the events assigned here (Bind),
  // or none.
  void BindSessionHandlers(bool Bind);
  // The same, and Prepared's wishes for those messages.
  void BindMessageHandlers(TORVPreparedManager& Prepared, bool Bind);
  // Raises "Cannot perform this operation on an open dataset" unless the
  // dataset is closed or opening.
  void CheckNotOpen() const;
  // Runs the internal unprepare, the events around it included.
  void DoUnPrepare();
  // The SQL's text, lines joined by CR LF.
  TORVString SQLText() const { return FSQL.GetText(); }
  // Replaces the lines with Text's, for a changed text.
  void SetSQLText(const TORVString& Text);

  TORVSQLStrings FSQL;
  TORVString FOldSQL;
  bool FPrepared = false;
  TParams FParams;
  double FExecutionTime = 0;
  TORVComponentProgressEvent FOnProgress;
  TORVComponentMessageEvent FOnStatusMessage;
  TORVComponentMessageEvent FOnLogMessage;
  TDataSetNotifyEvent FBeforePrepare, FAfterPrepare, FBeforeUnPrepare, FAfterUnPrepare;
};

}  // namespace orv
