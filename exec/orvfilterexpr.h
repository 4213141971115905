// The condition of an expression filter: compiled against the cursor's
// table (bare names are its columns, at their row positions), required to
// be Boolean, and annotated by the optimiser with the index that answers
// each condition and its estimated count and cost.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "catalog/orvcatalogexpr.h"

namespace orv {

class TORVExprFilter;
class TORVExprToken;

class TORVFilterExpr : public TORVCatalogExpr {
 public:
  explicit TORVFilterExpr(TORVExprFilter* OwnerFilter);
  ~TORVFilterExpr() override;

  TORVString GetTypeName() const override { return u"filter expression"; }
  TORVExprToken* Parse() override;
  void Validate() override;
  void ExpressionChanged() override;
  void DefaultTableName(TORVExprToken* Token, TORVString& Name) override;
  void GetRowTableName(TORVString& Name) override;
  int32_t GetRowSize() override;
  int32_t GetRowCount() override;
  // A column reference names a column of the cursor's table, bound to its
  // position in the table's row; other references are the catalog's.
  void BindReference(TORVExprToken* Token, TORVTokenType ReferenceType, bool IncludeTemporary) override;
  void UnbindReference(TORVExprToken* Token) override;
  TORVVirtualTable* DefaultTable() override;
  // Which index answers Token, with its count and cost under cost
  // optimisation; a hint naming the column when no index does.
  void SetOptimization(TORVExprToken* Token) override;
  // The optimiser's result, and the root's optimise type for the filter.
  void Optimize() override;

  TORVExprFilter* GetFilter() const { return FFilter; }

  // Set when nothing reads the root condition's count (no plan shows it,
  // no join order or AND weighs it): an equality on every column of a
  // unique index then counts its one possible row without a search.
  bool FCountsUnread = false;

  // True when the last Optimize found the root to be such an equality
  // under FCountsUnread: then only the root's count depends on the
  // compared value, nothing reads it, and no count can turn the index
  // into a scan, so the plan holds for any value while the table's
  // indexes stay (a filter kept for the same files of the same table).
  bool PlanHoldsForAnyKey() const;

 private:
  TORVExprFilter* FFilter;
  // The root the last Optimize counted as a unique equality; nil when it
  // counted otherwise, so that a changed or rewritten root never matches.
  TORVExprToken* FAnyKeyPlanRoot = nullptr;
};

// A query's condition: the tokens are the query's (shared) unless
// FCopyTokens, when the expression owns a copy.
class TORVQueryFilterExpr : public TORVFilterExpr {
 public:
  using TORVFilterExpr::TORVFilterExpr;
  ~TORVQueryFilterExpr() override;

  bool GetOwnsTokens() const override { return FCopyTokens; }
  // Takes Value as the condition: shared, or copied with FCopyTokens.
  void SetQueryTokens(TORVExprToken* Value);

  bool FCopyTokens = false;

  // What the last set-up on a cursor ran with (TORVLocalCursor::
  // SetupQueryFilter): the root it left, its settings, the table its
  // columns were linked for, and the count of unlinks of shared trees
  // then. Nothing else rewrites a normalised tree, so a kept filter set up
  // again with all of these the same finds its tree as that set-up left it.
  struct TSetupRecord {
    const TORVExprToken* Root = nullptr;
    const TORVExprToken* LinkToken = nullptr;
    bool CaseInsensitiveMatch = false;
    bool NoPartialMatch = false;
    uint64_t Unlinks = 0;
    bool operator==(const TSetupRecord&) const = default;
  };
  TSetupRecord FLastSetup;
};

}  // namespace orv
