/*
 * Runs the query that defines a view and hands out cursors on its rows. The outer object passes
 * each call to the query manager it contains, which is built over the tokens of the view's
 * definition. The wanted shape is copied down at Prepare, so it has to be set before that call.
 * Cursors come in two kinds: a live result uses the general query manager's cursor with the view
 * manager recorded on it, while a static one gets a cursor built here on the view manager itself.
 */
#include "exec/orvviewquerymgr.h"

#include "catalog/orvcursor.h"
#include "catalog/orvschema.h"
#include "exec/orvtablecursor.h"
#include "exec/orvindexcursor.h"

namespace orv {

// The tokens stay those of the view's definition and the view manager is kept as a plain pointer,
// so the view manager must outlive this object.
TORVLocalViewQueryManager::TORVLocalViewQueryManager(TORVExecutionEvaluator* EvaluatorToUse,
                                                     TORVViewManager& OwnerViewManager)
    : TORVQueryManager(EvaluatorToUse, OwnerViewManager.GetView()->GetDefinition().FTokens),
      FViewManager(&OwnerViewManager) {}

void TORVLocalViewQueryManager::CreateResultTableIndexes(TORVBaseTable* ResultTable) {
  FViewManager->GetView()->CreateResultTableIndexes(ResultTable);
}

TORVCursor* TORVLocalViewQueryManager::CreateResultCursor(const TORVString& ResultCursorName, bool ReadOnlyCursor,
                                                          bool IndexedCursor) {
  if (GetResultTableManager() == nullptr) return nullptr;
  if (GetLiveResult()) {
    std::unique_ptr<TORVCursor> Cursor(
        TORVQueryManager::CreateResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor));
    // The cast also yields null when no cursor was made, and that null is then returned as it is.
    if (auto* Local = dynamic_cast<TORVLocalCursor*>(Cursor.get())) Local->AddViewManager(FViewManager);
    return Cursor.release();
  }
  const TORVString& ViewName = FViewManager->GetView()->GetName();
  std::unique_ptr<TORVLocalCursor> Cursor;
  // A ranged result takes the indexed cursor even when the caller did not ask for one:
  // IndexedCursor false with rsRanged still ends in this branch.
  if (IndexedCursor || Shaped(rsRanged)) {
    Cursor = std::make_unique<TORVIndexedLocalCursor>(FViewManager, ViewName, true, false);
    Cursor->SetQueryManager(this);
    Cursor->SetActiveIndex(GetResultIndex());
  } else {
    Cursor = std::make_unique<TORVLocalCursor>(FViewManager, ViewName, true, false);
    Cursor->SetQueryManager(this);
  }
  Cursor->MapDefaultTableColumns();
  return Cursor.release();
}

TORVLocalViewQuery::TORVLocalViewQuery(TORVExecutionEvaluator* EvaluatorToUse, TORVViewManager& OwnerViewManager)
    : FQueryManager(EvaluatorToUse, OwnerViewManager) {}

void TORVLocalViewQuery::Prepare() {
  FQueryManager.SetWantLiveResult(GetWantLiveResult());
  FQueryManager.SetWantConstrained(GetWantConstrained());
  FQueryManager.Prepare();
}

void TORVLocalViewQuery::OpenResultTableManager(bool GenerateCursor) {
  FQueryManager.OpenResultTableManager(GenerateCursor);
}

void TORVLocalViewQuery::CloseResultTableManager() { FQueryManager.CloseResultTableManager(); }

TORVVirtualTableManager* TORVLocalViewQuery::GetResultTableManager() { return FQueryManager.GetResultTableManager(); }

// The cursor comes back from the query manager as a raw pointer and is wrapped at once, so the
// caller owns it.
std::unique_ptr<TORVCursor> TORVLocalViewQuery::Execute(bool GenerateCursor, const TORVString& ResultCursorName,
                                                        bool ReadOnlyCursor, bool IndexedCursor, bool ShowProgress) {
  TORVQueryExecuteOptions Options;
  Options.GenerateCursor = GenerateCursor;
  Options.ResultCursorName = ResultCursorName;
  Options.ReadOnlyCursor = ReadOnlyCursor;
  Options.IndexedCursor = IndexedCursor;
  Options.ShowProgress = ShowProgress;
  return std::unique_ptr<TORVCursor>(FQueryManager.Execute(Options).Cursor);
}

void TORVLocalViewQuery::Reset() { FQueryManager.Reset(); }

}  // namespace orv
