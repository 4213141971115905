// The query of a view (or of a derived table, which the compiler turns
// into a temporary view) run by query execution. The view manager holds
// the interface it declares; that interface forwards here, to a query
// manager whose result is the view's rows.
//
// Life: made when the view manager opens, prepared and opened at its
// initialization, asked for cursors through Execute, reset while idle and
// freed when the view manager closes. Its live cursors record the view
// manager, and its static result carries the view's own indexes. A derived
// table's cursor value starts the query over (Initialize) and resets it
// with its statement.
#pragma once

#include <memory>

#include "base/orvtype.h"
#include "eval/orvviewmgr.h"
#include "exec/orvquerymgr.h"

namespace orv {

class TORVExecutionEvaluator;

// The query manager over the view definition's tokens.
class TORVLocalViewQueryManager : public TORVQueryManager {
 public:
  TORVLocalViewQueryManager(TORVExecutionEvaluator* EvaluatorToUse, TORVViewManager& OwnerViewManager);

  // The view's own indexes go onto its result table, so that a cursor on
  // the view can order by them.
  void CreateResultTableIndexes(TORVBaseTable* ResultTable) override;
  // Live: the query manager's cursor, on which the view manager is
  // recorded so that the cursor finds the view's source tables. Static: a
  // read-only cursor on the view manager, named after the view, in the
  // result index's order when indexed or ranged.
  TORVCursor* CreateResultCursor(const TORVString& ResultCursorName, bool ReadOnlyCursor,
                                 bool IndexedCursor) override;

  TORVViewManager* GetViewManager() const { return FViewManager; }

 private:
  TORVViewManager* FViewManager;
};

// What the view manager holds: forwards to its own query manager, which
// takes the wanted shape at Prepare.
class TORVLocalViewQuery : public TORVViewQueryManager {
 public:
  TORVLocalViewQuery(TORVExecutionEvaluator* EvaluatorToUse, TORVViewManager& OwnerViewManager);

  void Prepare() override;
  void OpenResultTableManager(bool GenerateCursor) override;
  void CloseResultTableManager() override;
  TORVVirtualTableManager* GetResultTableManager() override;
  std::unique_ptr<TORVCursor> Execute(bool GenerateCursor, const TORVString& ResultCursorName, bool ReadOnlyCursor,
                                      bool IndexedCursor, bool ShowProgress) override;
  void Reset() override;

  TORVLocalViewQueryManager& GetQueryManager() { return FQueryManager; }

 private:
  TORVLocalViewQueryManager FQueryManager;
};

}  // namespace orv
