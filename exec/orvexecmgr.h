// The common base of the managers that execute one compiled statement (a
// query, an INSERT, an UPDATE or a DELETE) for the life of a prepared
// statement, possibly many times: the session's evaluator, a context of
// the manager's own, the statement's tokens, a stopwatch, the outcome of
// the last execution, and the execution-plan text with the lines that
// every plan shares.
//
// The stopwatch (TORVExecutionStopwatch) keeps the time of a failed
// execution too. Plan text: one logical line per AddToPlan, CR LF between
// lines and never at the end, wrapped at column 80 at a blank or comma
// (which gives way to the line break).
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvprogress.h"

namespace orv {

class TORVCatalog;
class TORVCursor;
class TORVEvaluatorContext;
class TORVExecutionEvaluator;
class TORVExecutionManager;
class TORVExprToken;

// The statement a plan is written for: it names the banner and the
// closing line.
enum TORVExecutionKind : uint8_t { ekQuery, ekInsert, ekUpdate, ekDelete };

// A pure stopwatch: the client sees progress through the session
// manager, never through this object, so every report continues and
// status and log messages go nowhere.
class TORVExecutionProgress : public TORVProgress {
 public:
  explicit TORVExecutionProgress(TORVExecutionManager* ExecutionManager) : FExecutionManager(ExecutionManager) {}

  bool DoProgress() override;
  bool DoAbortCheck() override;
  void DoStatus(const TORVString& Msg) override;
  void DoLog(const TORVString& Msg) override;

  TORVExecutionManager* GetExecutionManager() const { return FExecutionManager; }

 private:
  TORVExecutionManager* FExecutionManager;
};

// One manager serves one statement of one session, on the thread that
// serves the session; it takes no locks. The plan text lives between
// executions: lines are separated by CR LF and it never ends with one.
class TORVExecutionManager : public TORVBaseObject {
 public:
  static constexpr int32_t PlanLineLength = 80;

  // Neither is owned; the context is bound to the database current in the
  // evaluator's context now.
  TORVExecutionManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse);
  ~TORVExecutionManager() override;

  // Appends one logical line: an empty Value adds an empty line; with
  // Wrap the line breaks after the last blank or comma before column 80.
  virtual void AddToPlan(const TORVString& Value, bool Wrap);
  virtual void ResetPlan();
  virtual void Prepare();
  virtual bool HasParams();
  virtual void EvaluateParams();
  virtual void Reset();
  // Clears the outcome of the last execution and evaluates the
  // parameters; the executions of the derived managers call it first.
  virtual bool Execute();

  TORVCatalog* GetCatalog() const;
  void StartProgress();
  // As StartProgress, an outermost start taking Ticks, a reading of the
  // same clock just made.
  void StartProgressAt(uint32_t Ticks);
  // Stops the stopwatch and answers the milliseconds, kept in
  // FElapsedTime.
  uint32_t EndProgress();

  TORVString GetExecutionPlan() const { return FExecutionPlanBuilder; }
  void SetExecutionPlan(const TORVString& Value);

  TORVExecutionEvaluator* GetEvaluator() const { return FEvaluator; }
  TORVEvaluatorContext* GetContext() const { return FContext; }
  TORVExprToken* GetTokens() const { return FTokens; }
  TORVProgress& GetProgress() const { return *FProgress; }
  int32_t GetAffectedRowCount() const { return FAffectedRowCount; }
  uint32_t GetElapsedTime() const { return FElapsedTime; }

  // The lines every plan shares.
  void AddPlanBanner(TORVExecutionKind Kind);
  // Aborted: the user cancelled the execution through the progress
  // callback.
  void AddPlanClosing(TORVExecutionKind Kind, bool Aborted);
  // The heading, a line of as many "-" and an empty line.
  void AddPlanHeading(const TORVString& Heading);
  // The frame of a merged query's plan.
  void AddPlanMergedQueryHeading();
  // "name: n rows" with the row count of the cursor at this moment.
  void AddPlanTableLine(const TORVString& TableReference, TORVCursor& Cursor);
  // A filter the storage layer executed on one table, with the filter's
  // own plan text.
  void AddPlanTableFilter(const TORVString& TableReference, const TORVString& FilterPlan);
  // A condition tested on each generated row.
  void AddPlanRowCondition(TORVExprToken* Condition);
  // An expression rebuilt as SQL on one line, without plan marks.
  TORVString PlanExprText(TORVExprToken* Expr);
  // The statement rebuilt as SQL with the builder's line breaks, as a
  // plan shows it below its banner.
  TORVString PlanStatementText();
  // The seconds of the last execution, as plans write them.
  TORVString GetElapsedSeconds() const;
  // A table as messages and query plans name it: the name, and the
  // correlation name in parentheses when there is one.
  static TORVString TableReferenceText(const TORVString& TableName, const TORVString& CorrelationName);

 protected:
  TORVExecutionEvaluator* FEvaluator;
  TORVEvaluatorContext* FContext = nullptr;
  TORVExprToken* FTokens;
  TORVString FExecutionPlanBuilder;
  int32_t FAffectedRowCount = 0;
  std::unique_ptr<TORVProgress> FProgress;
  uint32_t FElapsedTime = 0;

 private:
  // Lines added since the plan was last emptied or set: every line but
  // the first starts with CR LF, so that a second empty line is one CR LF.
  int32_t FPlanLineCount = 0;
};

// Runs the manager's stopwatch for the scope's life, so that an execution
// that fails still leaves its elapsed time.
class TORVExecutionStopwatch {
 public:
  explicit TORVExecutionStopwatch(TORVExecutionManager& Manager) : FManager(Manager) { FManager.StartProgress(); }
  // Started just after Session: a start of Session's that was its
  // outermost read the clock a moment ago, and this one takes that reading.
  TORVExecutionStopwatch(TORVExecutionManager& Manager, const TORVProgress& Session) : FManager(Manager) {
    if (Session.GetUseCount() == 1)
      FManager.StartProgressAt(Session.GetStartTicks());
    else
      FManager.StartProgress();
  }
  ~TORVExecutionStopwatch() {
    if (!FStopped) FManager.EndProgress();
  }
  TORVExecutionStopwatch(const TORVExecutionStopwatch&) = delete;
  TORVExecutionStopwatch& operator=(const TORVExecutionStopwatch&) = delete;

  uint32_t Stop() {
    FStopped = true;
    return FManager.EndProgress();
  }

 private:
  TORVExecutionManager& FManager;
  bool FStopped = false;
};

}  // namespace orv
