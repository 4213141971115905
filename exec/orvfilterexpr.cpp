#include "exec/orvfilterexpr.h"

#include "catalog/orvcatalogobject.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvtable.h"
#include "core/orvtypefunc.h"
#include "exec/orvlocalcursor.h"
#include "exec/orvlocalfilter.h"
#include "sql/orvexprcatalog.h"
#include "sql/orvparser.h"
#include "sql/orvvalidater.h"

namespace orv {

TORVFilterExpr::TORVFilterExpr(TORVExprFilter* OwnerFilter)
    : TORVCatalogExpr(OwnerFilter->GetCursor()->GetTable()), FFilter(OwnerFilter) {
  SetCatalog(CatalogOf(OwnerFilter->GetCursor()->GetTable()));
}

TORVFilterExpr::~TORVFilterExpr() {
  // The unbinding of this class runs before the base frees the tree.
  Clear();
}

TORVVirtualTable* TORVFilterExpr::DefaultTable() { return FFilter->GetCursor()->GetTable(); }

TORVExprToken* TORVFilterExpr::Parse() {
  ResetCatalog();
  if (Config() == nullptr) ExpressionError(u"The catalog was not read properly", 0, 0);
  return ParseExprWithOptions(*Config()->GetParser(), *this,
                              {poAllowSchemaQualifier, poAllowTableQualifier, poAllowContains});
}

void TORVFilterExpr::Validate() {
  ResetCatalog();
  if (Config() == nullptr) ExpressionError(u"The catalog was not read properly", 0, 0);
  TORVExprValidater& Validater = *Config()->GetValidater();
  Validater.Initialize(this);
  Validater.SetRequiredDataType(dtBoolean);
  Validater.SetRequiredSubType(0);
  Validater.SetTransformBooleans(true);
  RunValidation(
      [&Validater] {
        Validater.Validate();
        Validater.SetTransformBooleans(false);
      },
      [this, &Validater] {
        Validater.SetTransformBooleans(false);
        Unlock();
      });
}

void TORVFilterExpr::ExpressionChanged() {
  // A filter's text is no part of the catalog: only the compiled state
  // goes.
  TORVCompiledExpr::ExpressionChanged();
}

void TORVFilterExpr::DefaultTableName(TORVExprToken* /*Token*/, TORVString& Name) {
  GetRowTableName(Name);
}

void TORVFilterExpr::GetRowTableName(TORVString& Name) {
  TORVVirtualTable* Table = FFilter->GetCursor()->GetTable();
  Name = Table != nullptr ? Table->GetName() : TORVString();
}

int32_t TORVFilterExpr::GetRowSize() { return FFilter->GetCursor()->GetTableManager()->GetRowSize(); }

int32_t TORVFilterExpr::GetRowCount() { return FFilter->GetCursor()->GetTableManager()->GetRowCount(); }

void TORVFilterExpr::BindReference(TORVExprToken* Token, TORVTokenType ReferenceType, bool IncludeTemporary) {
  if (ReferenceType != ttCOLUMNREF) {
    TORVCatalogExpr::BindReference(Token, ReferenceType, IncludeTemporary);
    return;
  }
  AtToken(Token, [&] {
    TORVColumns& Columns = FFilter->GetCursor()->GetTableManager()->GetColumns();
    BindColumnToToken(Token, *static_cast<TORVColumn*>(Columns.FindByName(Token->FName, true)));
  });
}

void TORVFilterExpr::UnbindReference(TORVExprToken* Token) {
  // Columns are bound to the cursor's table, which holds no lock for them.
  if (Token->FTokenType != ttCOLUMNREF) TORVCatalogExpr::UnbindReference(Token);
}

void TORVFilterExpr::SetOptimization(TORVExprToken* Token) { TORVCatalogExpr::SetOptimization(Token); }

void TORVFilterExpr::Optimize() {
  TORVCatalogExpr::Optimize();
  FFilter->SetOptimizeType(FTokens != nullptr ? FTokens->FOptimizeType : otNone);
}

TORVQueryFilterExpr::~TORVQueryFilterExpr() {
  // Shared tokens stay the query's.
  if (!FCopyTokens) FTokens = nullptr;
}

void TORVQueryFilterExpr::SetQueryTokens(TORVExprToken* Value) { SetTokens(Value); }

}  // namespace orv
