// The managers that run one INSERT, UPDATE or DELETE statement for a
// prepared statement, possibly many times. They change rows through the
// cursor value of the statement's target table, inside one update batch of
// its cursor that is flushed every batch-size changed rows, and count the
// changed rows. Rows already flushed stay changed when a later row fails;
// FAffectedRowCount then holds the count of the last flush.
//
// The tokens are the statement's root (ttDYNSTATEMENT); its argument 0 is
// the node whose slots hold the columns, values, source query, target
// table and WHERE list. The WHERE filters an UPDATE or DELETE puts on the
// target cursor stay there until the next execution removes them.
//
// The walked or read cursor is static for the statement, so that rows it
// writes are never met again; a deleted row leaves the cursor on the next
// row, which the walk reads rather than skips. An UPDATE that leaves a row
// as it was (NULL over NULL) does not count it. A flush or the batch's end
// that fails is run once more, so that the files hold the whole batch or
// stay marked as interrupted; the first error is raised.
#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "exec/orvexecmgr.h"

namespace orv {

class TORVCursor;
class TORVCursorRow;
class TORVCursorValue;
class TORVLocalCursor;
class TORVQueryManager;
class TORVValue;

// What the three share: the frame of an execution (banner, target table,
// stopwatch, session progress, closing lines), the update batch with its
// flushes, and the parameters.
class TORVDataChangeManager : public TORVExecutionManager {
 public:
  TORVDataChangeManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse,
                        TORVExecutionKind KindToUse);

  bool HasParams() override;
  void EvaluateParams() override;
  // False when the user cancelled through the progress callback.
  bool Execute() override;

  // The cursor value of the target table; nil before Prepare opened it.
  TORVCursorValue* GetCursorValue();

  // Whether the execution writes its plan; set before Execute.
  bool GetWantExecutionPlan() const { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) { FWantExecutionPlan = Value; }

 protected:
  bool FWantExecutionPlan = false;

  // The node whose slots the statement's clauses are in.
  TORVExprToken* Statement() const;
  TORVExprToken* TargetTable() const;
  TORVLocalCursor& TargetCursor();
  // GetCursorValue, taken from what TargetCursor kept in this execution
  // when it kept it.
  TORVCursorValue* TargetCursorValue();
  // The row behind the cursor value's active row, which column references
  // write into.
  TORVCursorRow& ActiveCursorRow();
  // Evaluates each table reference of the statement, opening its cursor.
  void OpenTables();
  // The statement's own work, after the target table was evaluated.
  virtual bool ExecuteChanges() = 0;

  // Runs Work(target cursor) inside the target cursor's update batch, with
  // Walked (if any) static for the duration; an error aborts the batch.
  template <typename TWork>
  bool RunBatch(TORVLocalCursor* Walked, TWork&& Work);
  // After a row changed: flushes when the count reached a multiple of the
  // batch size, or when the batch holds its most row locks, and publishes
  // the count.
  void RowChanged();
  // The same for the target cursor its caller holds for the execution.
  void RowChanged(TORVLocalCursor& Target);
  // A flush or the batch's end (Write) and the count published after it.
  // A write that fails may leave the files between the last batch and this
  // one while the cache still holds the whole batch: it is written once
  // more, which leaves the files whole and the batch counted when the disk
  // takes it. A batch the commit journal dropped whole reached no file and
  // is neither written again nor counted. The first failure is the one
  // raised.
  void PublishWritten(TORVLocalCursor& Target, const std::function<void()>& Write);
  // round(Count / Total * 100); 100 for an empty source.
  bool CheckProgress(int32_t Total);

  int32_t FChangedRows = 0;

 private:
  TORVExecutionKind FKind;
  int32_t FBatchSize = 1;
  // The target's cursor as TargetCursor found it last in this execution,
  // with the table node, value and cursor it came from: a statement asks
  // for it several times a row, and each time walked down the statement's
  // tree and cast twice through the class graph. Kept only inside an
  // execution, so that no value freed between executions is taken for it.
  TORVExprToken* FTargetTable = nullptr;
  TORVCursorValue* FTargetValue = nullptr;
  TORVCursor* FTargetCursor = nullptr;
  TORVLocalCursor* FTargetLocal = nullptr;
  bool FKeepTarget = false;
  void ForgetTarget(bool KeepNext) {
    FTargetTable = nullptr;
    FTargetValue = nullptr;
    FTargetCursor = nullptr;
    FTargetLocal = nullptr;
    FKeepTarget = KeepNext;
  }
};

// UPDATE and DELETE: the WHERE filters on the target cursor and the walk
// over the rows that qualify.
class TORVFilteredChangeManager : public TORVDataChangeManager {
 public:
  using TORVDataChangeManager::TORVDataChangeManager;

 protected:
  bool ExecuteChanges() override;
  // The change of one qualifying row on the active row; True when the
  // cursor already stands on the next row (a deleted row is left at once).
  virtual bool ChangeRow(TORVLocalCursor& Cursor) = 0;

 private:
  // Drops the filters the last execution left and makes and activates
  // new ones; False when cancelled.
  bool SetupWhereFilters();
  void RemoveWhereFilters();
  // Every condition left in the WHERE list holds for the active row.
  bool RowQualifies();
  // Test on each condition that no filter answers for, until one fails.
  template <typename TTest>
  bool EveryRowCondition(TTest&& Test);
};

class TORVInsertManager : public TORVDataChangeManager {
 public:
  // Makes the query manager of INSERT ... SELECT, with a live result
  // wanted.
  TORVInsertManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse);
  ~TORVInsertManager() override;

  void Prepare() override;
  void Reset() override;

  TORVQueryManager* GetQueryManager() const { return FQueryManager.get(); }

 protected:
  bool ExecuteChanges() override;

 private:
  bool InsertValues();
  bool InsertQueryRows();
  struct THandBack;
  // The output parameters of the row just inserted, in HandBack, receive
  // the stored values of their target columns.
  static void AssignOutputParams(const std::vector<THandBack>& HandBack);

  std::unique_ptr<TORVQueryManager> FQueryManager;
  // An output parameter of the row being inserted: the values of its node
  // and of its column's node, and the forwarded ends of both, found for
  // the copy into the row and used again for the copy back. Nothing between
  // the two copies moves any of them: the insert fills the same row values
  // and leaves the statement's nodes alone.
  struct THandBack {
    TORVValue* Param;
    TORVValue* Column;
    TORVValue* ParamEnd;
    TORVValue* ColumnEnd;
  };
  // The list's room, kept between executions.
  std::vector<THandBack> FHandBack;
};

class TORVUpdateManager : public TORVFilteredChangeManager {
 public:
  TORVUpdateManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse);

  void Prepare() override;

 protected:
  // Under the pessimistic protocol the row is locked first, and unlocked
  // again when its change fails.
  bool ChangeRow(TORVLocalCursor& Cursor) override;
};

class TORVDeleteManager : public TORVFilteredChangeManager {
 public:
  TORVDeleteManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse);

  void Prepare() override;

 protected:
  bool ChangeRow(TORVLocalCursor& Cursor) override;
};

}  // namespace orv
