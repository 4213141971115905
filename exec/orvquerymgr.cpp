#include "exec/orvquerymgr.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "base/orvmemocast.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "core/orvorigin.h"
#include "core/orvprogress.h"
#include "core/orvsessionmgr.h"
#include "core/orvstrings.h"
#include "eval/orveval.h"
#include "eval/orvtablemgr.h"
#include "eval/orvviewmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvexeceval.h"
#include "exec/orvexecvalue.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "exec/orvindexcursor.h"
#include "exec/orvqueryresult.h"
#include "exec/orvviewquerymgr.h"
#include "storage/orvenginesettings.h"
#include "sql/orvbuilder.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvindexkey.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

constexpr char16_t ScalarQueryDetail[] = u"A scalar query can only return a single value";
constexpr char16_t ResultTableName[] = u"__Result";
constexpr char16_t ResultColumnPrefix[] = u"__Column";
// What errors of a compiled statement call it.
constexpr char16_t CompiledStatementTypeName[] = u"statement";

int32_t CountOf(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }

TORVTokenOperator OperatorOf(const TORVExprToken* Token) {
  return Token != nullptr ? Token->FTokenOperator : toNONE;
}

bool IsSubQueryOperator(TORVTokenOperator Operator) {
  return Operator == toCORRELATED || Operator == toUNCORRELATED;
}

// The first condition pushed down to the first FROM table: the live
// result's WHERE condition.
TORVExprToken* LiveWhereCondition(TORVExprToken* Query) {
  TORVExprToken* Table = SlotOf(SlotOf(Query, QueryFromSlot), FirstItemSlot);
  return SlotOf(SlotOf(Table, TableRefConditionsSlot), FirstItemSlot);
}

// Column references take the names of the cursor's columns at their
// positions, so that the text of an expression reads as the cursor's own.
void FixUpColumnNames(TORVExprToken* Token, TORVColumns& Columns) {
  if (Token == nullptr) return;
  switch (Token->FTokenType) {
    case ttCOLUMNREF:
      if (Token->FPosition >= 0 && Token->FPosition < Columns.GetCount()) {
        Token->FName = Columns.GetColumn(Token->FPosition)->GetName();
        Token->FSourceName.clear();
      }
      return;
    case ttBINARY:
    case ttUNARY:
      FixUpColumnNames(Token->GetLeftToken(), Columns);
      FixUpColumnNames(Token->GetRightToken(), Columns);
      return;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      FixUpColumnNames(Token->GetLeftToken(), Columns);
      for (int32_t Index = 0; Index < Token->GetNumArguments(); ++Index)
        FixUpColumnNames(Token->GetArgument(Index), Columns);
      return;
    default:
      return;
  }
}

// Token rebuilt as SQL on one line, without plan marks; a query as a
// query.
TORVString OneLineSql(TORVExprBuilder& Builder, const TORVExprToken* Token) {
  Builder.ClearExpr();
  Builder.SetIndentationLevel(-1);
  Builder.SetIncludeLineBreaks(false);
  Builder.SetIncludePlan(false);
  if (Token->FTokenType == ttQUERY)
    Builder.BuildQuery(Token, true);
  else
    Builder.BuildExpr(Token);
  TORVString Text = Builder.GetExpressionLiteral();
  Builder.ClearExpr();
  return Text;
}

// Key and unique flags of a live column from the source table's own
// constraints: the origin alone cannot lead a cursor's column, which
// belongs to no catalog, back to its table.
void SetLiveOriginConstraintInfo(TORVColumn& Column, TORVVirtualTable* Source) {
  Column.SetOriginKey(false);
  Column.SetOriginUnique(false);
  auto* Table = dynamic_cast<TORVBaseTable*>(Source);
  if (Table == nullptr) return;
  TORVConstraints& Constraints = Table->GetConstraints();
  for (int32_t Number = 0; Number < Constraints.GetCount(); ++Number) {
    TORVConstraint* Constraint = Constraints.GetConstraint(Number);
    const int32_t Type = Constraint->GetConstraintType();
    TORVConstraintColumns* Members = Constraint->GetConstraintColumns();
    if ((Type != ctPrimaryKey && Type != ctUnique) || Members == nullptr) continue;
    for (int32_t Member = 0; Member < Members->GetCount(); ++Member) {
      if (Members->GetConstraintColumn(Member)->GetColumnID() != Column.GetID()) continue;
      if (Type == ctPrimaryKey)
        Column.SetOriginKey(true);
      else
        Column.SetOriginUnique(true);
      return;
    }
  }
}

}  // namespace

TORVQueryManager::TORVQueryManager(TORVExecutionEvaluator* EvaluatorToUse, TORVExprToken* TokensToUse)
    : TORVExecutionManager(EvaluatorToUse, TokensToUse) {
  RegisterQueryResultTableManagers();
  if (FTokens == nullptr) return;
  const TORVTokenOperator Operator = FTokens->FTokenOperator;
  if (ContainsInputParams(FTokens)) {
    const bool Merged = OperatorOf(SlotOf(FTokens, QueryMergeWordSlot)) != toNONE;
    const bool Derived = FTokens->FUpperToken != nullptr && FTokens->FUpperToken->FTokenType == ttTABLEREF;
    if (Merged || Derived)
      FReusePolicy = rpAlwaysExecuteOnce;
    else if (Operator == toCORRELATED)
      FReusePolicy = rpAlwaysExecute;
    else if (Operator == toUNCORRELATED)
      FReusePolicy = rpAlwaysExecuteOnce;
    else
      FReusePolicy = rpAlwaysExecuteCursor;
  } else if (CountOf(SlotOf(FTokens, QueryFromSlot)) == 0 || Operator == toCORRELATED) {
    FReusePolicy = rpAlwaysExecute;
  }
}

TORVQueryManager::~TORVQueryManager() {
  // Each step runs whatever the others did; a destructor raises nothing.
  FreeSpareParts();
  TORVFirstFailure Steps;
  Steps.Run([&] { Reset(); });
  Steps.Run([&] { FreeSeekConditions(); });
  Steps.Run([&] { DropKeptSeekFilters(); });
  Steps.Run([&] { DropKeptWhereFilters(); });
  Steps.Run([&] { FreeResultCursorReferences(); });
  Steps.Run([&] { RemoveResultTableManager(); });
}

TORVCursor* TORVQueryManager::CursorOfValue(TORVCursorValue* Value) { return Value->GetCursor(); }

TORVQueryManager* TORVQueryManager::QueryManagerOfValue(TORVValue* Value) {
  auto* Query = dynamic_cast<TORVQueryManagerValue*>(Value);
  return Query != nullptr ? Query->GetQueryManager() : nullptr;
}

void TORVQueryManager::Prepare() {
  if (FTokens == nullptr) return;
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  Evaluator.Initialize(SlotOf(FTokens, QuerySelectSlot));
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  Evaluator.Initialize(From);
  for (int32_t Index = 0; Index < CountOf(From); ++Index) Evaluator.Evaluate(From->GetArgument(Index));
  Evaluator.Initialize(SlotOf(FTokens, QueryWhereSlot));
  Evaluator.Initialize(SlotOf(FTokens, QueryGroupBySlot));
  Evaluator.Initialize(SlotOf(FTokens, QueryHavingSlot));
  Evaluator.Initialize(SlotOf(FTokens, QueryOrderBySlot));
  Evaluator.Initialize(SlotOf(FTokens, QueryMergedQuerySlot));
  FOnReferencedTableManager = [this](TORVQueryManager* QueryManager, TORVVirtualTableManager* TableManager) {
    FoundReferencedTableManager(QueryManager, TableManager);
  };
  GetReferencedTableManagers();
}

bool TORVQueryManager::HasParams() { return CountOf(SlotOf(FTokens, QueryParametersSlot)) > 0; }

void TORVQueryManager::EvaluateParams() {
  TORVExprToken* Params = SlotOf(FTokens, QueryParametersSlot);
  for (int32_t Index = 0; Index < CountOf(Params); ++Index)
    FEvaluator->GetExprEvaluator().Evaluate(Params->GetArgument(Index));
}

void TORVQueryManager::Reset() {
  FreeSpareParts();
  if (FTokens != nullptr) {
    TORVFirstFailure Steps;
    if (Shaped(rsLive)) {
      Steps.Run([&] { DropLiveWhereTableFilter(); });
    } else {
      Steps.Run([&] { RemoveJoinTableFilters(); });
      Steps.Run([&] { DropKeptSeekFilters(); });
      Steps.Run([&] { DropKeptWhereFilters(); });
      Steps.Run([&] { RemoveWhereTableFilters(); });
    }
    FTokens = nullptr;
    Steps.Rethrow();
  }
  FTokens = nullptr;
}

void TORVQueryManager::RemoveLiveWhereTableFilter() {
  // The filter belongs to the cursor it was made for, which keeps it while
  // the next cursor gets its own.
  if (TORVExprToken* Condition = LiveWhereCondition(FTokens)) Condition->FFilterObject = nullptr;
}

// The names a live result column's origin is built from, and the lists the
// mapping made with them.
struct TORVQueryManager::TMappedLiveColumns {
  static uint64_t NextStamp() {
    static std::atomic<uint64_t> Last{0};
    return Last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  struct TNames {
    TORVString Database;
    TORVString Schema;
    TORVString Table;
    TORVString DefaultSchema;
  };
  // Origins name the database only when the result is read from another
  // database than the statement's own.
  static TORVString DatabaseOf(TORVQueryManager& Query) {
    TORVString Database;
    TORVExprToken* Table = SlotOf(SlotOf(Query.FTokens, QueryFromSlot), FirstItemSlot);
    if (!Table->FDatabaseName.empty()) {
      TORVDatabaseManager* Own = Query.FEvaluator->OpenDatabase(TORVString());
      if (Own != Query.FResultDatabase) Database = Query.FResultDatabaseManager->GetDatabaseName();
      Query.FEvaluator->CloseDatabase(Own);
    }
    return Database;
  }
  static TNames NamesOf(TORVQueryManager& Query) {
    TNames Names;
    Names.Database = DatabaseOf(Query);
    TORVVirtualTable* Source = Query.FResultTableManager->GetVirtualTable();
    if (TORVSchema* Schema = Source->GetSchema(); Schema != nullptr) Names.Schema = Schema->GetName();
    Names.Table = Source->GetName();
    Names.DefaultSchema = Query.GetCatalog()->GetDefaultSchema()->GetName();
    return Names;
  }
  // Whether NamesOf would make Names now, asked of the objects without
  // copying their names: every run that reuses the copies checks them.
  static bool NamesHold(TORVQueryManager& Query, const TNames& Names) {
    TORVVirtualTable* Source = Query.FResultTableManager->GetVirtualTable();
    const TORVSchema* Schema = Source->GetSchema();
    return (Schema != nullptr ? Schema->HasExactName(Names.Schema) : Names.Schema.empty()) &&
           Source->HasExactName(Names.Table) &&
           Query.GetCatalog()->GetDefaultSchema()->HasExactName(Names.DefaultSchema) &&
           DatabaseOf(Query) == Names.Database;
  }

  // What a column copy takes from its table column and an alteration may
  // change in place.
  struct TSourceColumn {
    TORVColumn* Object;
    TORVString Name, Description, ErrorMessage, Origin;
    int32_t ID, DataType, SubType, Length, Size, Scale, Collation, RowOffset, ErrorCode, SeedValue, IncrementValue,
        BlobCompression;
    bool Hidden, ReadOnly, Required, Identity, DefaultIdentity, OriginKey, OriginUnique;
  };
  // C's fields but its name, each handed to Step with the member of a copy
  // that holds it, until Step refuses: the copy and the check of every run
  // read one list, and the check reads the column in place.
  template <typename TStep>
  static bool EachSourceField(TORVColumn* C, TStep&& Step) {
    using S = TSourceColumn;
    return Step(&S::Object, C) && Step(&S::Description, C->GetDescription()) &&
           Step(&S::ErrorMessage, C->GetErrorMessage()) && Step(&S::Origin, C->GetOrigin()) &&
           Step(&S::ID, C->GetID()) && Step(&S::DataType, C->GetDataType()) &&
           Step(&S::SubType, C->GetSubType()) && Step(&S::Length, C->GetLength()) && Step(&S::Size, C->GetSize()) &&
           Step(&S::Scale, C->GetScale()) && Step(&S::Collation, C->GetCollation()) &&
           Step(&S::RowOffset, C->GetRowOffset()) && Step(&S::ErrorCode, C->GetErrorCode()) &&
           Step(&S::SeedValue, C->GetSeedValue()) && Step(&S::IncrementValue, C->GetIncrementValue()) &&
           Step(&S::BlobCompression, C->GetBlobCompression()) && Step(&S::Hidden, C->GetHidden()) &&
           Step(&S::ReadOnly, C->GetReadOnly()) && Step(&S::Required, C->GetRequired()) &&
           Step(&S::Identity, C->GetIdentity()) && Step(&S::DefaultIdentity, C->GetDefaultIdentity()) &&
           Step(&S::OriginKey, C->GetOriginKey()) && Step(&S::OriginUnique, C->GetOriginUnique());
  }
  static TSourceColumn SourceColumnOf(TORVColumn* C) {
    TSourceColumn Copy;
    Copy.Name = C->GetName();
    EachSourceField(C, [&](auto Member, const auto& Value) {
      Copy.*Member = Value;
      return true;
    });
    return Copy;
  }
  // Every run that reuses the copies compares each text, mostly the same:
  // a whole-block compare, where the standard one steps a unit at a time.
  static bool SameField(const TORVString& Copy, const TORVString& Value) { return SameUnits(Copy, Value); }
  template <typename TCopy, typename TValue>
  static bool SameField(const TCopy& Copy, const TValue& Value) {
    return Copy == Value;
  }
  static bool SourceColumnIs(const TSourceColumn& Copy, TORVColumn* C) {
    return C->HasExactName(Copy.Name) &&
           EachSourceField(C, [&](auto Member, const auto& Value) { return SameField(Copy.*Member, Value); });
  }
  // The table's columns, then the character set, the definition's checksum
  // and the key constraints the origins name, each handed to its step
  // until a step refuses. False then, or when a column holds an expression
  // tree, which the table's close frees under the copies.
  template <typename TColumnStep, typename TKeyStep>
  static bool WalkSource(TORVTableManager& Files, TColumnStep&& ColumnStep, TKeyStep&& KeyStep) {
    TORVColumns& Source = Files.GetColumns();
    for (int32_t Index = 0; Index < Source.GetCount(); ++Index) {
      TORVColumn* Column = Source.GetColumn(Index);
      if (Column->GetDefaulted() || Column->GetGenerated() || Column->GetComputed() ||
          Column->GetHasReferencingColumns() || !ColumnStep(Column))
        return false;
    }
    if (!KeyStep(Files.GetSessionSettings().GetCharacterSet()) ||
        !KeyStep(static_cast<int32_t>(Files.GetTable()->GetCheckSum())))
      return false;
    TORVConstraints& Constraints = Files.GetTable()->GetConstraints();
    for (int32_t Number = 0; Number < Constraints.GetCount(); ++Number) {
      TORVConstraint* Constraint = Constraints.GetConstraint(Number);
      if (!KeyStep(Constraint->GetConstraintType())) return false;
      TORVConstraintColumns* Members = Constraint->GetConstraintColumns();
      for (int32_t Member = 0; Members != nullptr && Member < Members->GetCount(); ++Member)
        if (!KeyStep(Members->GetConstraintColumn(Member)->GetColumnID())) return false;
      if (!KeyStep(-1)) return false;
    }
    return true;
  }
  // The copies outlive the table's close only while what they took from
  // it stays, since another session may alter it in place meanwhile
  // (descriptions, collations, defaults, key constraints).
  void TakeSource(TORVTableManager& Files) {
    SourceColumns.clear();
    SourceKeys.clear();
    const bool Taken = WalkSource(
        Files,
        [&](TORVColumn* Column) {
          SourceColumns.push_back(SourceColumnOf(Column));
          return true;
        },
        [&](int32_t Key) {
          SourceKeys.push_back(Key);
          return true;
        });
    if (!Taken) SourceColumns.clear();
  }
  bool SourceHolds(TORVTableManager& Files) const {
    size_t Column = 0;
    size_t Key = 0;
    return !SourceColumns.empty() &&
           WalkSource(
               Files,
               [&](TORVColumn* Source) {
                 return Column < SourceColumns.size() && SourceColumnIs(SourceColumns[Column++], Source);
               },
               [&](int32_t Value) { return Key < SourceKeys.size() && SourceKeys[Key++] == Value; }) &&
           Column == SourceColumns.size() && Key == SourceKeys.size();
  }

  TORVVirtualTableManager* Table = nullptr;
  uint64_t FilesGeneration = 0;
  // Names these copies among all made in the process: nothing changes
  // them once made, so a cursor that copied them knows them by it.
  uint64_t Stamp = NextStamp();
  TNames Names;
  TORVColumns Columns;
  TORVCursorColumns CursorColumns{nullptr};
  std::vector<TSourceColumn> SourceColumns;
  std::vector<int32_t> SourceKeys;
};

void TORVQueryManager::FreeSpareParts() noexcept {
  FParkedCursor.reset();
  FSpareLiveFilter.reset();
  FSpareLiveFilterTable = nullptr;
  FSpareKit.reset();
  FMappedLiveColumns.reset();
  FClosedLiveFilter.reset();
}

void TORVQueryManager::FreeFileSpareParts() noexcept {
  std::unique_ptr<TMappedLiveColumns> Mapped = std::move(FMappedLiveColumns);
  // It reads nothing of the files: the next taking of the table's kit
  // decides on it.
  std::unique_ptr<TORVQueryFilter> Closed = std::move(FClosedLiveFilter);
  FreeSpareParts();
  FClosedLiveFilter = std::move(Closed);
  // The column copies read nothing the close frees unless their source
  // held expression trees: the next run checks them against the table as
  // it then stands (MappedLiveColumnsFit).
  if (Mapped != nullptr && !Mapped->SourceColumns.empty()) FMappedLiveColumns = std::move(Mapped);
}

TORVQueryManager::TMappedLiveColumns* TORVQueryManager::MappedLiveColumnsFit() {
  TMappedLiveColumns* Mapped = FMappedLiveColumns.get();
  if (Mapped == nullptr) return nullptr;
  auto* Files = MemoCast<TORVTableManager>(FResultTableManager);
  if (Files == nullptr || Mapped->Table != FResultTableManager ||
      !TMappedLiveColumns::NamesHold(*this, Mapped->Names)) {
    FMappedLiveColumns.reset();
    return nullptr;
  }
  if (Mapped->FilesGeneration != Files->GetFilesGeneration()) {
    if (!Mapped->SourceHolds(*Files)) {
      FMappedLiveColumns.reset();
      return nullptr;
    }
    Mapped->FilesGeneration = Files->GetFilesGeneration();
  }
  return Mapped;
}

void TORVQueryManager::KeepMappedLiveColumns(TORVCursor& Cursor) noexcept {
  FMappedLiveColumns.reset();
  auto* Files = MemoCast<TORVTableManager>(FResultTableManager);
  auto* Local = MemoCast<TORVLocalCursor>(&Cursor);
  if (Files == nullptr || Local == nullptr || Local->GetTableManager() != FResultTableManager) return;
  // Other select items add columns that read the statement's tokens and
  // initialize their evaluation: those are mapped anew for each cursor.
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  for (int32_t Item = 0; Item < CountOf(Select); ++Item) {
    TORVExprToken* SelectItem = Select->GetArgument(Item);
    if (!SelectItem->FHidden && SlotOf(SelectItem, ItemExpressionSlot)->FTokenType != ttCOLUMNREF) return;
  }
  try {
    auto Mapped = std::make_unique<TMappedLiveColumns>();
    Mapped->Table = FResultTableManager;
    Mapped->FilesGeneration = Files->GetFilesGeneration();
    Mapped->Names = TMappedLiveColumns::NamesOf(*this);
    Mapped->Columns.SetCatalogCharacterSet(Cursor.GetColumns()->GetCatalogCharacterSet());
    Mapped->Columns.Assign(Cursor.GetColumns(), true);
    Mapped->CursorColumns.SetCatalogCharacterSet(Cursor.GetCursorColumns()->GetCatalogCharacterSet());
    Mapped->CursorColumns.Assign(Cursor.GetCursorColumns(), true);
    Mapped->TakeSource(*Files);
    FMappedLiveColumns = std::move(Mapped);
  } catch (...) {
    // The next cursor maps its own.
  }
}

bool TORVQueryManager::SparePartsFit() {
  auto* Table = MemoCast<TORVTableManager>(FResultTableManager);
  if (Table == nullptr || Table->GetFilesGeneration() != FSpareFilesGeneration) FreeFileSpareParts();
  return FSpareKit != nullptr || FSpareLiveFilter != nullptr;
}

void TORVQueryManager::TakeTableCursorParts() {
  auto* Files = MemoCast<TORVTableManager>(FResultTableManager);
  // Freed here unless the table gives back the kit it was kept beside.
  std::unique_ptr<TORVQueryFilter> Closed = std::move(FClosedLiveFilter);
  // Spares of this query from the files as they are come first.
  if (Files == nullptr || (SparePartsFit() && FSpareKit != nullptr)) return;
  std::unique_ptr<TORVLocalCursorKit> Kit = TORVLocalCursorKit::TakeFrom(*Files);
  if (Kit == nullptr) return;
  FSpareKit = std::move(Kit);
  FSpareFilesGeneration = Files->GetFilesGeneration();
  if (Closed != nullptr && FSpareKit->FLiveFilterStamp == FClosedLiveFilterStamp) {
    FSpareLiveFilter = std::move(Closed);
    FSpareLiveFilterTable = FResultTableManager;
  }
}

void TORVQueryManager::KeepLiveFilterAcrossClose(TORVLocalCursor& Cursor, TORVLocalCursorKit& Kit) {
  FClosedLiveFilter.reset();
  TakeLiveFilter(Cursor);
  // Freed here, while the files are open, if it cannot leave them.
  std::unique_ptr<TORVQueryFilter> Filter = std::move(FSpareLiveFilter);
  FSpareLiveFilterTable = nullptr;
  if (Filter == nullptr) return;
  Cursor.TakeIndexNavigatorsOf(*Filter);
  FClosedLiveFilter = std::move(Filter);
  FClosedLiveFilterStamp = TMappedLiveColumns::NextStamp();
  Kit.FLiveFilterStamp = FClosedLiveFilterStamp;
}

void TORVQueryManager::TakeLiveFilter(TORVLocalCursor& Cursor) {
  TORVExprToken* Condition = LiveWhereCondition(FTokens);
  // Only the newest cursor's filter is the condition's: an older cursor
  // keeps its own.
  if (Condition == nullptr || Condition->FFilterObject == nullptr) return;
  if (std::unique_ptr<TORVQueryFilter> Taken = Cursor.TakeQueryFilter(Condition->FFilterObject)) {
    Condition->FFilterObject = nullptr;
    FSpareLiveFilter = std::move(Taken);
    FSpareLiveFilterTable = Cursor.GetTableManager();
  }
}

bool TORVQueryManager::KeepResultCursor(TORVLocalCursor& Cursor) noexcept {
  if (FParkedCursor != nullptr || FFreeingResultCursorReferences || FTokens == nullptr ||
      !Shaped(rsLive) || FWantExecutionPlan || FMappedLiveColumns == nullptr ||
      typeid(*this) != typeid(TORVQueryManager) || typeid(Cursor) != typeid(TORVIndexedLocalCursor) ||
      !Cursor.CanPark())
    return false;
  auto* Files = MemoCast<TORVTableManager>(Cursor.GetTableManager());
  // The query's own use of the table stays open while the cursor is
  // parked, so the files the cursor's parts read stay too.
  if (Cursor.GetTableManager() != FResultTableManager || Files == nullptr || Files->GetUseCount() < 2 ||
      Files->GetFilesGeneration() != FMappedLiveColumns->FilesGeneration)
    return false;
  try {
    if (Files->GetFilesGeneration() != FSpareFilesGeneration) {
      FSpareLiveFilter.reset();
      FSpareLiveFilterTable = nullptr;
      FSpareKit.reset();
    }
    FSpareFilesGeneration = Files->GetFilesGeneration();
    // The condition's filter stays in the parked cursor where the cursor
    // can keep its layer whole; the next run sets it up there again
    // instead of taking it off one cursor and adding it to the next.
    TORVExprToken* Condition = LiveWhereCondition(FTokens);
    const TORVBaseObject* Kept = Condition != nullptr ? Condition->FFilterObject : nullptr;
    if (Kept != nullptr && Cursor.CanKeepLayerWith(Kept))
      Condition->FFilterObject = nullptr;
    else {
      Kept = nullptr;
      TakeLiveFilter(Cursor);
    }
    // Parked, the cursor names no query: freeing it then destroys it.
    Cursor.SetQueryManager(nullptr);
    Cursor.Park(Kept);
    FParkedCursor.reset(&Cursor);
    return true;
  } catch (...) {
    // The destructor finishes what Park began.
    return false;
  }
}

TORVLocalCursor* TORVQueryManager::UnparkResultCursor(const TORVString& ResultCursorName, bool ReadOnly,
                                                      bool IndexedCursor, bool& ColumnsKept) {
  ColumnsKept = false;
  std::unique_ptr<TORVLocalCursor> Parked = std::move(FParkedCursor);
  if (Parked == nullptr) return nullptr;
  // A cursor not restarted gives the condition's filter it kept to the
  // spare, which the next cursor adopts where it fits, as it would have
  // adopted the filter had the cursor not kept it.
  auto Refused = [&]() -> TORVLocalCursor* {
    if (std::unique_ptr<TORVQueryFilter> Kept = Parked->TakeKeptQueryFilter()) {
      FSpareLiveFilter = std::move(Kept);
      FSpareLiveFilterTable = Parked->GetTableManager();
    }
    return nullptr;
  };
  auto* Files = MemoCast<TORVTableManager>(FResultTableManager);
  if (!(IndexedCursor || Shaped(rsRanged)) || FWantExecutionPlan || Files == nullptr ||
      Parked->GetTableManager() != FResultTableManager || Files->GetFilesGeneration() != FSpareFilesGeneration ||
      MappedLiveColumnsFit() == nullptr || FMappedLiveColumns->Columns.GetCount() != Parked->ReadColumns()->GetCount())
    return Refused();
  // A new cursor starts on the live index when it can take it, else on
  // none; the parked one kept the index it was handed out on unless its
  // client changed it.
  const bool LiveIndexFits = FLiveIndex >= 0 && FLiveIndex < Parked->ReadIndexes()->GetCount() &&
                             Parked->GetIndexNavigator(FLiveIndex) != nullptr;
  if (Parked->GetActiveIndex() != (LiveIndexFits ? FLiveIndex : -1)) return Refused();
  ColumnsKept = Parked->Unpark(ResultCursorName, ReadOnly, FMappedLiveColumns->Columns, FMappedLiveColumns->Stamp);
  return Parked.release();
}

void TORVQueryManager::KeepResultCursorParts(TORVLocalCursor& Cursor) noexcept {
  if (FTokens == nullptr || FFreeingResultCursorReferences) return;
  TORVVirtualTableManager* Table = Cursor.GetTableManager();
  if (!Shaped(rsLive)) {
    // The next static result of the session reads another result table:
    // it takes only the parts that read none.
    if (Table == nullptr || Table != FResultTableManager) return;
    if (auto* KitOwner = MemoCast<TORVStaticCursorKitOwner>(&Table->GetSessionManager()))
      Cursor.GiveLooseKit(KitOwner->GetStaticCursorKit());
    return;
  }
  auto* Files = MemoCast<TORVTableManager>(Table);
  if (Table == nullptr || Table != FResultTableManager || Files == nullptr) return;
  // The last use's close frees the file managers that the parts read: the
  // spares go first, and this cursor keeps its own.
  if (Files->GetUseCount() < 2) {
    // The spare kit, which this cursor's constructor mostly emptied, goes
    // to the table as the cursor's kit instead of a new one.
    std::unique_ptr<TORVLocalCursorKit> Spare = std::move(FSpareKit);
    FreeFileSpareParts();
    // The table holds the cursor's parts instead, across the close only
    // beside its own kept navigators (TORVTableManager::KeepCursorParts).
    try {
      if (TORVLocalCursorKit* Kit = Cursor.GiveKitToTable(std::move(Spare))) KeepLiveFilterAcrossClose(Cursor, *Kit);
    } catch (...) {
      // The cursor frees what it still holds; the next cursor makes its own.
    }
    return;
  }
  try {
    if (Files->GetFilesGeneration() != FSpareFilesGeneration) FreeFileSpareParts();
    FSpareFilesGeneration = Files->GetFilesGeneration();
    if (FSpareKit == nullptr) FSpareKit = std::make_unique<TORVLocalCursorKit>();
    TakeLiveFilter(Cursor);
    // Last, as nothing after it raises: the cursor's reset fills the kit
    // further, so the kit must outlive the cursor.
    Cursor.GiveKit(*FSpareKit);
  } catch (...) {
    // The cursor frees what it still holds; the next cursor makes its own.
    FreeSpareParts();
  }
}

void TORVQueryManager::DropLiveWhereTableFilter() {
  TORVExprToken* Condition = LiveWhereCondition(FTokens);
  if (Condition == nullptr || Condition->FFilterObject == nullptr) return;
  TORVBaseObject* Filter = Condition->FFilterObject;
  // Forget first: a cursor the client already freed took its filter along.
  // Only a cursor still listed here can drop it, and it is found by
  // comparing its filters, never by reading the filter the token points at.
  Condition->FFilterObject = nullptr;
  for (int32_t Index = 0; Index < FNumResultCursorReferences; ++Index) {
    // This manager makes only local cursors on its result.
    auto* Cursor = AssertedCast<TORVLocalCursor>(FResultCursorReferences[static_cast<size_t>(Index)]);
    if (Cursor == nullptr || Cursor->GetIsReset() || Cursor->GetFilterLayerCount() == 0) continue;
    // A view's cursor keeps the view's filters below the layer its user
    // filters on.
    const int32_t Layer = Cursor->QueryFilterLayer(Filter);
    TORVLocalFilters& Filters = *Cursor->GetLayer(Layer).FQueryFilters;
    for (int32_t Position = 0; Position < Filters.GetCount(); ++Position) {
      if (Filters.GetFilter(Position) != Filter) continue;
      Cursor->DropQueryFilter(Filters.GetFilter(Position)->GetHandle(), Layer);
      return;
    }
  }
}

void TORVQueryManager::CreateResultTableIndexes(TORVBaseTable* /*ResultTable*/) {}

TORVCursorValue* TORVQueryManager::GetCursorValue(int32_t Index) {
  TORVExprToken* Table = SlotOf(SlotOf(FTokens, QueryFromSlot), Index);
  TORVValue* Value = Table != nullptr ? Table->FValue.get() : nullptr;
  if (Value == nullptr) return nullptr;
  // Asked for each FROM item in turn: the cast remembers the class, not
  // the last object.
  return MemoCast<TORVCursorValue>(Value);
}

// ---------------------------------------------------------------- execution

TORVQueryExecuteResult TORVQueryManager::Execute(const TORVQueryExecuteOptions& Options) {
  const bool GenerateCursor = Options.GenerateCursor;
  TORVQueryExecuteResult Outcome;
  TORVCursor*& ResultCursor = Outcome.Cursor;
  if (GenerateCursor)
    TORVExecutionManager::Execute();
  else
    ResultCursor = Options.ExistingCursor;
  TORVSessionManager& Session = FEvaluator->GetSessionManager();
  // With the session's progress shown, it and the query's stopwatch read
  // one clock: each reading serves both, as for a data change. Without,
  // the session's progress may be an outer operation's, started long ago.
  if (Options.ShowProgress) Session.StartProgress();
  TORVExecutionStopwatch Stopwatch = Options.ShowProgress ? TORVExecutionStopwatch(*this, Session.GetProgress())
                                                          : TORVExecutionStopwatch(*this);
  bool Result = false;
  bool Built = false;
  // A cursor this call made, which a failure frees; a cursor the caller
  // passed in stays the caller's.
  TORVCursor* MadeCursor = nullptr;
  auto MakeCursor = [&] {
    MadeCursor = ResultCursor =
        CreateResultCursor(Options.ResultCursorName, Options.ReadOnlyCursor, Options.IndexedCursor);
    if (auto* Local = MemoCast<TORVLocalCursor>(ResultCursor)) Local->KeepExecutedParams();
  };
  // Between runs the live source may be closed, and another session's DROP
  // may have freed its manager: asked of the database before anything
  // reads the manager. A table renamed in place keeps its manager, and the
  // query follows it.
  if (FResultTableManager != nullptr && Shaped(rsLive) &&
      !FResultDatabaseManager->HoldsTableManager(FLiveEntry, FLiveEntryHandle, FLiveEntrySerial))
    ForgetLostResultTable();
  // The steps of one execution keep their tables' read locks between them
  // up to the hold's bound.
  TORVReadHoldScope Hold;
  for (int32_t Index = 0; Index < FNumReferencedTableManagers; ++Index)
    Hold.Add(FReferencedTableManagers[static_cast<size_t>(Index)]);
  try {
    Result = OpenResultTableManager(GenerateCursor);
    if (Result) {
      Built = true;
      FGenerateExecutionPlan = FWantExecutionPlan && (GenerateCursor || Shaped(rsMergedInput));
      if (FGenerateExecutionPlan) StartExecutionPlan();
      Outcome.FoundChanges = true;
      TORVFlagScope Creating(FCreatingResult);
      if (Shaped(rsLive)) {
        if (GenerateCursor) {
          MakeCursor();
          Result = ExecuteLive(ResultCursor);
        } else if (auto* Existing = AssertedCast<TORVLocalCursor>(ResultCursor)) {
          Result = ExecuteLiveWhereTableFilter(Existing, false);
        } else {
          Result = true;
        }
      } else if (FNamedResultTable == nullptr || FIncludeNamedResultRows) {
        Result = ExecuteStatic(GenerateCursor);
        if (GenerateCursor) MakeCursor();
      } else {
        Result = true;
      }
    } else {
      FGenerateExecutionPlan = false;
      Result = true;
      if (GenerateCursor) {
        MakeCursor();
        if (Shaped(rsLive)) Result = ExecuteLive(ResultCursor);
      }
    }
    FinishExecution(ResultCursor);
    // After the new cursor's first read, whose refresh may have taken the
    // source tables' counters from their files.
    SetUpdateCounter();
    if (Options.ReadAhead != nullptr && GenerateCursor && ResultCursor != nullptr)
      Options.ReadAhead->ReadAhead(*ResultCursor);
    Hold.End();
  } catch (...) {
    WhileUnwinding([&] { Hold.End(); });
    WhileUnwinding([&] { Stopwatch.Stop(); });
    if (Options.ShowProgress) WhileUnwinding([&] { Session.EndProgress(); });
    // Last, and nothing of this manager is read after it: a view's cursor
    // closes its view manager, whose close frees this query manager.
    if (MadeCursor != nullptr && MadeCursor == ResultCursor) FreeResultCursor(ResultCursor);
    throw;
  }
  ++FExecutionCount;
  Stopwatch.Stop();
  if (Options.ShowProgress) {
    if (GetProgress().GetUseCount() == 0) Session.GetProgress().LendFinishTicks(GetProgress().GetEndTicks());
    Session.EndProgress();
  }
  if (GenerateCursor && Built && FGenerateExecutionPlan) FinishExecutionPlan(Result);
  Outcome.Completed = Result;
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  return Outcome;
}

void TORVQueryManager::FinishExecution(TORVCursor*& ResultCursor) {
  if (ResultCursor == nullptr) return;
  if (Shaped(rsRanged)) ResultCursor->SetSequenceRange(FStartRange, FEndRange == -1 ? 2147483647 : FEndRange);
  ResultCursor->First();
  FAffectedRowCount = ResultCursor->GetRowCount();
  CheckScalar(ResultCursor);
  if (Shaped(rsParams)) {
    AssignResultParams(ResultCursor);
    FreeResultCursor(ResultCursor);
  }
}

void TORVQueryManager::FreeResultCursor(TORVCursor*& Cursor) {
  TORVCursor* Freeing = Cursor;
  Cursor = nullptr;
  if (Freeing == nullptr) return;
  RemoveResultCursorReference(Freeing);
  // Not parked: this manager frees its own cursor only after SELECT ...
  // INTO or a failure. Marked on the cursor, since a view's cursor may
  // free this manager as it goes.
  if (auto* Local = MemoCast<TORVLocalCursor>(Freeing)) Local->ForbidPark();
  delete Freeing;
}

// ------------------------------------------------------- result and reuse

bool TORVQueryManager::OpenResultTableManager(bool GenerateCursor) {
  FContinuingResult = false;
  if (FResultTableManager != nullptr) {
    if (Shaped(rsRanged)) SetRangeValues();
    FExecutionPlanCopied = true;
    if (GenerateCursor) FResultTableManager->Open(true);
    if (FReusePolicy == rpAlwaysExecute || (FReusePolicy == rpAlwaysExecuteOnce && FExecutionCount == 0) ||
        (GenerateCursor && FReusePolicy == rpAlwaysExecuteCursor)) {
      if (Shaped(rsLive)) {
        CheckForChanges();
      } else {
        FResultTableManager->Empty(true);
        FResultCreated = false;
      }
      return true;
    }
    if (Shaped(rsLive)) return CheckForChanges();
    // A result that holds only the first rows of its order serves only a
    // RANGE that ends within them.
    if ((GenerateCursor && !FResultCreated) || (FResultCreated && CheckForChanges()) ||
        (FResultCreated && FResultHeldTo >= 0 && (FEndRange == -1 || FEndRange > FResultHeldTo))) {
      FResultTableManager->Empty(true);
      FResultCreated = false;
      return true;
    }
    if (!(FResultShape * TORVQueryResultShapes{rsGrouped, rsOrdered, rsDistinct, rsMerged, rsSingleRow, rsNoTable})
             .Empty() ||
        !FResultCreated)
      return false;
    if (FLastMaxRows >= FEndRange && (FEndRange != -1 || FLastMaxRows == -1)) return false;
    FContinuingResult = true;
    FExecutionPlanCopied = false;
    return true;
  }
  if (FLiveColumnsShape.empty()) {
    SetResultShape();
    return Shaped(rsLive) ? OpenLiveResult(GenerateCursor) : OpenStaticResult(GenerateCursor);
  }
  // The live source was lost (ForgetLostResultTable): found again by name,
  // failing as the query's compile would fail on the catalog as it now
  // stands.
  try {
    SetResultShape();
    return Shaped(rsLive) ? OpenLiveResult(GenerateCursor) : OpenStaticResult(GenerateCursor);
  } catch (const EORVException& Error) {
    if (Error.ErrorCode() == ORV_SQL_ERROR.Code || Error.ErrorCode() == ORV_STATEMENT_ERROR.Code) throw;
    const TORVExprToken* Table = SlotOf(SlotOf(FTokens, QueryFromSlot), FirstItemSlot);
    throw MakeError(ORV_SQL_ERROR,
                    {CompiledStatementTypeName, IntToString(Table->FLine), IntToString(Table->FCol), Error.ErrorMsg()},
                    Table->FLine, Table->FCol);
  }
}

void TORVQueryManager::SetResultShape() {
  TORVCatalog* Catalog = GetCatalog();
  SetShaped(rsLive, false);
  SetShaped(rsLiveOrdered, false);
  if (FWantLiveResult) {
    SetShaped(rsLive, FNamedResultTable == nullptr && Catalog->ReturnsLiveResult(FTokens, FLiveIndex));
    SetShaped(rsLiveOrdered, TORVCatalog::ReturnsOrderedResult(FTokens));
  }
  SetShaped(rsParams, TORVCatalog::ReturnsParamsResult(FTokens));
  if (Shaped(rsLive)) {
    SetShaped(rsSingleRow, false);
  } else {
    SetShaped(rsNoTable, TORVCatalog::ReturnsNoTableResult(FTokens));
    SetShaped(rsSingleRow, TORVCatalog::ReturnsSingleRowResult(FTokens));
    const bool NoTable = Shaped(rsNoTable);
    const bool SingleRow = !NoTable && Shaped(rsSingleRow);
    const bool Plain = !NoTable && !SingleRow;
    SetShaped(rsFunction, SingleRow && Catalog->ReturnsFunctionResult(FTokens));
    SetShaped(rsDistinct, Plain && TORVCatalog::ReturnsDistinctResult(FTokens));
    SetShaped(rsGrouped, Plain && TORVCatalog::ReturnsGroupedResult(FTokens));
    SetShaped(rsOrdered, Plain && TORVCatalog::ReturnsOrderedResult(FTokens));
    SetShaped(rsMerged, TORVCatalog::ReturnsMergedResult(FTokens));
    SetShaped(rsMergedInput, TORVCatalog::ReturnsMergedInputResult(FTokens));
  }
  SetShaped(rsRanged, TORVCatalog::ReturnsRangedResult(FTokens));
  if (Shaped(rsRanged)) SetRangeValues();
}

void TORVQueryManager::OpenResultDatabase(const TORVString& DatabaseName) {
  if (FResultDatabaseManager != nullptr) return;
  TORVDatabaseManager* Database = FEvaluator->OpenDatabase(DatabaseName);
  auto* Result = MemoCast<TORVQueryResultDatabase>(Database);
  if (Result == nullptr) {
    WhileUnwinding([&] { FEvaluator->CloseDatabase(Database); });
    throw std::logic_error("a query's result database is no local database");
  }
  FResultDatabaseManager = Result;
  FResultDatabase = Database;
}

void TORVQueryManager::ForgetResultDatabase() {
  TORVDatabaseManager* Database = FResultDatabase;
  FResultDatabaseManager = nullptr;
  FResultDatabase = nullptr;
  if (Database != nullptr) FEvaluator->CloseDatabase(Database);
}

bool TORVQueryManager::OpenLiveResult(bool /*GenerateCursor*/) {
  TORVExprToken* Table = SlotOf(SlotOf(FTokens, QueryFromSlot), FirstItemSlot);
  const bool Opened = FResultDatabaseManager == nullptr;
  OpenResultDatabase(Table->FDatabaseName);
  const bool Again = !FLiveColumnsShape.empty();
  try {
    FResultTableManager = FResultDatabaseManager->OpenTableManager(Table->FSourceName, Table->FName, false);
  } catch (...) {
    if (Opened) WhileUnwinding([&] { ForgetResultDatabase(); });
    throw;
  }
  FLiveEntry = FResultTableManager;
  FLiveEntryHandle = FResultTableManager->GetHandle();
  FLiveEntrySerial = FResultTableManager->GetSerial();
  TORVString Shape = ColumnsShapeOf(*FResultTableManager);
  if (!Again) {
    FLiveColumnsShape = std::move(Shape);
  } else if (Shape != FLiveColumnsShape) {
    // A table of the same name with other columns: the query's references
    // were bound by position to the columns of the one it was prepared on.
    TORVVirtualTableManager* Found = std::exchange(FResultTableManager, nullptr);
    FLiveEntry = nullptr;
    WhileUnwinding([&] { Found->Close(false, true, true); });
    RaiseError(ORV_STATEMENT_ERROR, {IntToString(Table->FLine), IntToString(Table->FCol),
                                     FormatString(ORV_STATEMENT_UNPREPARED_DETAIL,
                                                  {OneLineSql(FEvaluator->GetBuilder(), FTokens)})});
  }
  // The live source is read through this manager whether or not a cursor
  // value of the FROM item reported it.
  FoundReferencedTableManager(this, FResultTableManager);
  return true;
}

TORVString TORVQueryManager::ColumnsShapeOf(TORVVirtualTableManager& Manager) {
  TORVString Shape;
  TORVColumns& Columns = Manager.GetVirtualTable()->GetColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
    TORVColumn* Column = Columns.GetColumn(Index);
    Shape += Column->GetName() + u'\x1f' + IntToString(Column->GetDataType()) + u'/' +
             IntToString(Column->GetSubType()) + u'/' + IntToString(Column->GetLength()) + u'/' +
             IntToString(Column->GetScale()) + u'\x1e';
  }
  return Shape;
}

void TORVQueryManager::ForgetLostResultTable() {
  // What was kept for the manager across its close reads none of its files
  // (FreeFileSpareParts ran at that close, and a parked cursor keeps the
  // table open, which holds off the change that freed it): it goes as the
  // spares always go.
  ORV_ASSERT(FParkedCursor == nullptr);
  FreeSpareParts();
  const auto End = FReferencedTableManagers.begin() + FNumReferencedTableManagers;
  const auto Lost = std::find(FReferencedTableManagers.begin(), End, FResultTableManager);
  if (Lost != End) {
    std::copy(Lost + 1, End, Lost);
    FReferencedTableManagers[static_cast<size_t>(--FNumReferencedTableManagers)] = nullptr;
  }
  FResultTableManager = nullptr;
  FLiveEntry = nullptr;
  FLiveEntryHandle = 0;
  FLiveEntrySerial = 0;
}

TORVBaseTable* TORVQueryManager::CreateTemporaryResultTable() {
  TORVBaseTable* Table = FResultDatabaseManager->BeginCreateTemporaryTable(ResultTableName, false);
  try {
    Table->SetMaxRowBufferSize(ResultRowBufferSize);
    Table->SetMaxIndexBufferSize(ResultIndexBufferSize);
    Table->SetMaxBlobBufferSize(ResultBlobBufferSize);
    Table->SetResultSet(true);
    Table->SetEncrypted(Shaped(rsEncrypted));
    // Validated once, as the temporary tables take it at the end.
    GetCatalog()->BuildResultTable(FTokens, Table, false, true, false);
    CreateResultTableIndexes(Table);
    FResultDatabaseManager->EndCreateTemporaryTable(Table);
  } catch (...) {
    WhileUnwinding([&] { FResultDatabaseManager->CancelCreateTemporaryTable(Table); });
    throw;
  }
  return Table;
}

bool TORVQueryManager::OpenStaticResult(bool GenerateCursor) {
  const bool Opened = FResultDatabaseManager == nullptr;
  OpenResultDatabase(TORVString());
  try {
    if (FNamedResultTable != nullptr) {
      FResultTable = FNamedResultTable;
    } else {
      SetShaped(rsEncrypted, false);
      TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
      for (int32_t Index = 0; Index < CountOf(From) && !Shaped(rsEncrypted); ++Index) {
        TORVCursorValue* Value = GetCursorValue(Index);
        auto* Cursor = Value != nullptr ? AssertedCast<TORVLocalCursor>(CursorOfValue(Value)) : nullptr;
        if (Cursor != nullptr && Cursor->GetTableManager() != nullptr)
          SetShaped(rsEncrypted, Cursor->GetTableManager()->GetEncrypted());
      }
      FResultTable = CreateTemporaryResultTable();
    }
    try {
      FResultTableManager =
          FResultTable != FNamedResultTable
              ? FResultDatabaseManager->OpenTemporaryTableManager(FResultTable)
              : FResultDatabaseManager->OpenTableManager(FResultTable->GetSchema()->GetName(),
                                                         FResultTable->GetName(), true);
    } catch (...) {
      if (FResultTable != FNamedResultTable) {
        WhileUnwinding([&] { FResultDatabaseManager->RemoveTemporaryTable(FResultTable); });
      }
      FResultTable = nullptr;
      throw;
    }
    if (FResultTable != FNamedResultTable) {
      if (auto* Manager = MemoCast<TORVQueryResultTableManager>(FResultTableManager))
        Manager->FQueryManager = this;
    }
    if (GenerateCursor) FResultTableManager->Open(true);
  } catch (...) {
    if (Opened) WhileUnwinding([&] { ForgetResultDatabase(); });
    throw;
  }
  return true;
}

void TORVQueryManager::CloseResultTableManager() {
  FreeSpareParts();
  if (FResultTableManager != nullptr) FResultTableManager->Close(false, true, true);
}

void TORVQueryManager::RemoveResultTableManager() {
  FreeSpareParts();
  TORVFirstFailure Steps;
  if (FResultTableManager != nullptr && !Shaped(rsLive)) {
    TORVVirtualTableManager* Manager = FResultTableManager;
    if (auto* Result = dynamic_cast<TORVQueryResultTableManager*>(Manager)) Result->FQueryManager = nullptr;
    Steps.Run([&] {
      while (Manager->GetUseCount() > 0) Manager->Close(true, true, true);
    });
    if (FResultTable != nullptr && FResultTable != FNamedResultTable && FResultDatabaseManager != nullptr)
      Steps.Run([&] { FResultDatabaseManager->RemoveTemporaryTable(FResultTable); });
  }
  FResultTableManager = nullptr;
  FResultTable = nullptr;
  Steps.Run([&] { ForgetResultDatabase(); });
  Steps.Rethrow();
}

// -------------------------------------------------------------- cursors

TORVCursor* TORVQueryManager::CreateResultCursor(const TORVString& ResultCursorName, bool ReadOnlyCursor,
                                                 bool IndexedCursor) {
  if (FResultTableManager == nullptr) return nullptr;
  return Shaped(rsLive) ? CreateLiveResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor)
                     : CreateStaticResultCursor(ResultCursorName, IndexedCursor);
}

TORVCursor* TORVQueryManager::CreateLiveResultCursor(const TORVString& ResultCursorName, bool ReadOnlyCursor,
                                                     bool IndexedCursor) {
  std::unique_ptr<TORVCursor> Cursor;
  // Made here and positioned by this execution before the caller reads it.
  TORVIndexedLocalCursor* Indexed = nullptr;
  TMappedLiveColumns* Mapped = nullptr;
  TORVLocalCursor* Parked = nullptr;
  bool ColumnsKept = false;
  // An earlier cursor's cursor column objects, copied into rather than
  // made anew (freed here when they are not).
  TORVSpareConfigObjects CursorColumnMembers;
  if (MemoCast<TORVViewManager>(FResultTableManager) == nullptr) {
    const bool ReadOnly = ReadOnlyCursor || FResultTableManager->GetVirtualTable()->GetReadOnly();
    Parked = UnparkResultCursor(ResultCursorName, ReadOnly, IndexedCursor, ColumnsKept);
    if (Parked != nullptr) {
      Indexed = AssertedCast<TORVIndexedLocalCursor>(Parked);
      Cursor.reset(Parked);
      Mapped = FMappedLiveColumns.get();
    }
  }
  if (Parked != nullptr) {
    // Restarted on the mapped columns (UnparkResultCursor checked that
    // they fit).
  } else if (auto* View = MemoCast<TORVViewManager>(FResultTableManager)) {
    Cursor = View->CreateCursor(ResultCursorName, ReadOnlyCursor || View->GetView()->GetReadOnly(), false,
                                !IsSubQuery());
  } else {
    const bool ReadOnly = ReadOnlyCursor || FResultTableManager->GetVirtualTable()->GetReadOnly();
    TakeTableCursorParts();
    TORVLocalCursorKit* Kit = SparePartsFit() ? FSpareKit.get() : nullptr;
    Mapped = MappedLiveColumnsFit();
    TORVLocalCursorKit MappedOnly;
    if (Mapped != nullptr) {
      // The cursor copies the mapped columns only from a kit of its table:
      // a spare kit of none (given up already, or never filled) is emptied
      // as the constructor would have emptied it.
      if (Kit == nullptr || Kit->FTableManager != FResultTableManager) {
        if (Kit != nullptr) Kit->Empty();
        Kit = &MappedOnly;
        Kit->FTableManager = FResultTableManager;
      }
      Kit->FMappedColumns = &Mapped->Columns;
    }
    // The constructor leaves the cursor columns empty: the copy below
    // fills them.
    if (Kit != nullptr && Mapped != nullptr) CursorColumnMembers = std::move(Kit->FCursorColumnMembers);
    try {
      if (IndexedCursor || Shaped(rsRanged)) {
        auto Made =
            std::make_unique<TORVIndexedLocalCursor>(FResultTableManager, ResultCursorName, ReadOnly, false, Kit);
        Indexed = Made.get();
        Cursor = std::move(Made);
      } else {
        Cursor = std::make_unique<TORVLocalCursor>(FResultTableManager, ResultCursorName, ReadOnly, false, Kit);
      }
    } catch (...) {
      if (Kit != nullptr) Kit->FMappedColumns = nullptr;
      throw;
    }
  }
  auto* Local = MemoCast<TORVLocalCursor>(Cursor.get());
  if (Local != nullptr) Local->SetQueryManager(this);
  if (Cursor->GetActiveIndex() == -1 || Shaped(rsLiveOrdered)) {
    if (Indexed != nullptr)
      Indexed->StartOnIndex(FLiveIndex);
    else
      Cursor->SetActiveIndex(FLiveIndex);
  }
  if (Local != nullptr) Local->SetConstrained(FWantConstrained);
  if (Mapped != nullptr) {
    // The columns came mapped (the constructor or the restart copied them
    // from Mapped, or the restart kept them as its last copy left them):
    // the cursor columns follow.
    Cursor->ReadColumns()->SetBuilder(&FEvaluator->GetBuilder());
    if (ColumnsKept)
      ORV_ASSERT(SameSavedRecord(*Cursor->ReadCursorColumns(), Mapped->CursorColumns));
    else {
      TORVCursorColumns& Columns = *Cursor->ReadCursorColumns();
      if (Columns.GetCount() == 0) Columns.TakeMembers(CursorColumnMembers);
      Columns.Assign(&Mapped->CursorColumns, true);
    }
  } else {
    MapLiveResultColumns(Cursor.get());
    KeepMappedLiveColumns(*Cursor);
  }
  return Cursor.release();
}

TORVCursor* TORVQueryManager::CreateStaticResultCursor(const TORVString& ResultCursorName, bool IndexedCursor) {
  std::unique_ptr<TORVLocalCursor> Cursor;
  // The session's loose kit, from its last static result cursor; the
  // constructor empties it.
  auto* KitOwner = MemoCast<TORVStaticCursorKitOwner>(&FResultTableManager->GetSessionManager());
  TORVLocalCursorKit* Kit = KitOwner != nullptr ? &KitOwner->GetStaticCursorKit() : nullptr;
  ORV_ASSERT(Kit == nullptr || Kit->FTableManager == nullptr);
  if (IndexedCursor || Shaped(rsRanged)) {
    // Held as the base from the start, as the other cursors are. Held as the
    // final class, a failure's delete inlines its destructor and GCC takes
    // the base's destroying delete for a mismatch with the global new it
    // came from; it matches, since that delete ends in the global one.
    Cursor = std::make_unique<TORVIndexedLocalCursor>(FResultTableManager, ResultCursorName, true, false, Kit);
    auto* Indexed = static_cast<TORVIndexedLocalCursor*>(Cursor.get());
    Indexed->SetQueryManager(this);
    // Execute positions the new cursor before handing it out.
    Indexed->StartOnIndex(FResultIndex);
  } else {
    Cursor = std::make_unique<TORVLocalCursor>(FResultTableManager, ResultCursorName, true, false, Kit);
    Cursor->SetQueryManager(this);
  }
  Cursor->MapDefaultTableColumns();
  return Cursor.release();
}

void TORVQueryManager::MapLiveResultColumns(TORVCursor* Cursor) {
  TORVColumns& Columns = *Cursor->GetColumns();
  Columns.SetBuilder(&FEvaluator->GetBuilder());
  Cursor->GetCursorColumns()->Clear();
  int32_t NextID = -1;
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    NextID = std::min(NextID, Columns.GetColumn(Index)->GetID() - 1);
  TORVVirtualTable* Source = FResultTableManager->GetVirtualTable();
  const TMappedLiveColumns::TNames Names = TMappedLiveColumns::NamesOf(*this);
  TORVExprToken* Select = SlotOf(FTokens, QuerySelectSlot);
  for (int32_t Item = 0; Item < CountOf(Select); ++Item) {
    TORVExprToken* SelectItem = Select->GetArgument(Item);
    if (SelectItem->FHidden) continue;
    TORVExprToken* Expression = SlotOf(SelectItem, ItemExpressionSlot);
    TORVColumn* Column = nullptr;
    if (Expression->FTokenType == ttCOLUMNREF) {
      Column = Columns.GetColumn(Expression->FPosition);
      if (Column->GetID() > 0) {
        Column->SetDescription(Expression->FCorrelationDescription);
        Column->SetOrigin(
            BuildOrigin(Names.Database, Names.Schema, Names.Table, Column->GetName(), Names.DefaultSchema));
        SetLiveOriginConstraintInfo(*Column, Source);
      }
    } else {
      std::unique_ptr<TORVColumn> NewColumn(static_cast<TORVColumn*>(Columns.GetNewObject()));
      NewColumn->SetID(NextID);
      NewColumn->SetName(ResultColumnPrefix + IntToString(NextID));
      --NextID;
      NewColumn->SetTypeLike(SelectItem->FDataType, SelectItem->FSubType, SelectItem->FLength, SelectItem->FScale,
                             SelectItem->FCollation);
      if (ContainsFunctions(Expression) || ContainsCorrelatedColumns(Expression) || ContainsQueries(Expression) ||
          !ContainsColumns(Expression)) {
        NewColumn->SetGenerated(true);
        NewColumn->GetGenerateExpr()->SetTokens(Expression);
        FEvaluator->GetExprEvaluator().Initialize(NewColumn->GetGenerateExpr()->FTokens);
      } else {
        FixUpColumnNames(Expression, Columns);
        SelectItem->FTokenConstant = OneLineSql(FEvaluator->GetBuilder(), Expression);
        NewColumn->SetComputed(true);
        // The expression's text is taken from the select item's constant.
        NewColumn->GetComputeExpr()->SetTokens(Expression);
      }
      Columns.Add(NewColumn.get());
      Column = NewColumn.release();
    }
    std::unique_ptr<TORVCursorColumn> CursorColumn(
        static_cast<TORVCursorColumn*>(Cursor->GetCursorColumns()->GetNewObject()));
    CursorColumn->SetSourceColumn(Column);
    CursorColumn->SetName(SelectItem->FCorrelationName);
    CursorColumn->SetDescription(Column->GetDescription());
    CursorColumn->SetReadOnly(Column->GetReadOnly());
    Cursor->GetCursorColumns()->Add(CursorColumn.get());
    CursorColumn.release();
  }
  Columns.Validate();
}

bool TORVQueryManager::IsSubQuery() const { return FTokens != nullptr && IsSubQueryOperator(FTokens->FTokenOperator); }

void TORVQueryManager::CheckScalar(TORVCursor* ResultCursor) {
  if (ResultCursor == nullptr || ResultCursor->GetRowCount() < 2 || !IsSubQuery()) return;
  const TORVExprToken* Parent = FTokens->FUpperToken;
  if (Parent == nullptr || Parent->FTokenType == ttQUERY) return;
  switch (Parent->FTokenOperator) {
    case toDERIVED:
    case toEXISTS:
    case toIN:
    case toNOTIN:
      return;
    default:
      break;
  }
  const TORVString Text = OneLineSql(FEvaluator->GetBuilder(), FTokens);
  RaiseError(ORV_VALUE_ERROR, {u"query", Text, ScalarQueryDetail});
}

void TORVQueryManager::SetRangeValues() {
  for (int32_t Slot = QueryExtensionSlot; Slot < FTokens->GetNumArguments(); ++Slot) {
    TORVExprToken* Clause = FTokens->GetArgument(Slot);
    if (OperatorOf(Clause) != toRANGE) continue;
    TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
    TORVExprToken* First = SlotOf(Clause, RangeFirstSlot);
    Evaluator.Evaluate(First);
    FStartRange = std::max(1, First->FValue->GetAsInteger());
    if (TORVExprToken* Last = SlotOf(Clause, RangeLastSlot)) {
      Evaluator.Evaluate(Last);
      FEndRange = Last->FValue->GetAsInteger();
    } else {
      FEndRange = -1;
    }
    return;
  }
}

void TORVQueryManager::AssignResultParams(TORVCursor* Cursor) {
  TORVExprToken* Into = SlotOf(FTokens, QueryIntoSlot);
  if (Into == nullptr || Cursor->GetRowCount() == 0) return;
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*Row, false);
  TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
  TORVExprEvaluator& Evaluator = FEvaluator->GetExprEvaluator();
  for (int32_t Index = 0; Index < CountOf(Into) && Index < Columns.GetCount(); ++Index) {
    TORVExprToken* Target = Into->GetArgument(Index);
    Evaluator.Evaluate(Target);
    TORVColumn* Source = Columns.GetCursorColumn(Index)->GetSourceColumn();
    Target->FValue->Assign(*Row->GetValues()->GetItems(Source->GetPosition()));
  }
}

// ------------------------------------------------- cursor references

void TORVQueryManager::AddResultCursorReference(TORVCursor* Cursor) {
  if (FNumResultCursorReferences == FResultCursorReferenceCapacity) {
    FResultCursorReferenceCapacity = BlockOffset(FNumResultCursorReferences + 1, ResultCursorReferencesBlock);
    FResultCursorReferences.resize(static_cast<size_t>(FResultCursorReferenceCapacity), nullptr);
  }
  FResultCursorReferences[static_cast<size_t>(FNumResultCursorReferences++)] = Cursor;
}

void TORVQueryManager::RemoveResultCursorReference(TORVCursor* Cursor) {
  for (int32_t Index = 0; Index < FNumResultCursorReferences; ++Index) {
    if (FResultCursorReferences[static_cast<size_t>(Index)] != Cursor) continue;
    auto Start = FResultCursorReferences.begin() + Index;
    std::copy(Start + 1, FResultCursorReferences.begin() + FNumResultCursorReferences, Start);
    FResultCursorReferences[static_cast<size_t>(--FNumResultCursorReferences)] = nullptr;
    return;
  }
}

void TORVQueryManager::FreeResultCursorReferences() {
  if (FFreeingResultCursorReferences) return;
  TORVFlagScope Freeing(FFreeingResultCursorReferences);
  TORVFirstFailure Steps;
  while (FNumResultCursorReferences > 0) {
    TORVCursor* Cursor = FResultCursorReferences[static_cast<size_t>(--FNumResultCursorReferences)];
    FResultCursorReferences[static_cast<size_t>(FNumResultCursorReferences)] = nullptr;
    // A cursor leaves the list when it is freed (by its client or by its
    // database's close), so every listed one is alive.
    if (Cursor != nullptr) Steps.Run([&] { delete Cursor; });
  }
  Steps.Rethrow();
}

void TORVQueryManager::CheckInvariants() const {
  ORV_ASSERT((FResultDatabaseManager == nullptr) == (FResultDatabase == nullptr));
  ORV_ASSERT(FResultTableManager == nullptr || FResultDatabaseManager != nullptr);
  if (FResultTableManager != nullptr) ORV_ASSERT(Shaped(rsLive) ? FResultTable == nullptr : FResultTable != nullptr);
  // Both lists: the live prefix holds distinct cursors or managers, the
  // rest of the capacity is nil. The lists stay short (the cursors of one
  // result, the tables of one query).
  auto CheckList = [](const auto& List, int32_t Count, int32_t Capacity) {
    ORV_ASSERT(Count >= 0 && Count <= Capacity && Capacity == static_cast<int32_t>(List.size()));
    for (int32_t Index = 0; Index < Capacity; ++Index) {
      const auto* Item = List[static_cast<size_t>(Index)];
      ORV_ASSERT((Index < Count) == (Item != nullptr));
      for (int32_t Other = 0; Other < Index && Index < Count; ++Other)
        ORV_ASSERT(List[static_cast<size_t>(Other)] != Item);
    }
  };
  CheckList(FResultCursorReferences, FNumResultCursorReferences, FResultCursorReferenceCapacity);
  CheckList(FReferencedTableManagers, FNumReferencedTableManagers, FReferencedTableManagersCapacity);
  ORV_ASSERT(!Shaped(rsLive) || !Shaped(rsSingleRow));
  ORV_ASSERT(!Shaped(rsNoTable) ||
             (FResultShape * TORVQueryResultShapes{rsGrouped, rsDistinct, rsOrdered, rsFunction}).Empty());
  ORV_ASSERT(FReusePolicy <= rpAlwaysExecuteCursor);
}

TORVCursor* TORVQueryManager::GetResultCursorReference(int32_t Index) const {
  if (Index < 0 || Index >= FNumResultCursorReferences) throw std::out_of_range("result cursor reference");
  return FResultCursorReferences[static_cast<size_t>(Index)];
}

// ----------------------------------------------- referenced table managers

void TORVQueryManager::GetReferencedTableManagers() {
  TORVExprToken* From = SlotOf(FTokens, QueryFromSlot);
  GetReferencedTableManagersForToken(SlotOf(FTokens, QuerySelectSlot));
  for (int32_t Index = 0; Index < CountOf(From); ++Index) {
    TORVExprToken* Table = From->GetArgument(Index);
    GetReferencedTableManagersForToken(Table);
    GetReferencedTableManagersForToken(SlotOf(Table, TableRefConditionsSlot));
  }
  GetReferencedTableManagersForToken(SlotOf(FTokens, QueryWhereSlot));
  GetReferencedTableManagersForToken(SlotOf(FTokens, QueryGroupBySlot));
  GetReferencedTableManagersForToken(SlotOf(FTokens, QueryHavingSlot));
  GetReferencedTableManagersForToken(SlotOf(FTokens, QueryOrderBySlot));
  GetReferencedTableManagersForToken(SlotOf(FTokens, QueryMergedQuerySlot));
  SetUpdateCounter();
}

void TORVQueryManager::GetReferencedTableManagersForToken(TORVExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->FTokenType == ttQUERY) {
    const bool Derived = Token->FUpperToken != nullptr && Token->FUpperToken->FTokenType == ttTABLEREF;
    if (Derived) return;
    if (TORVQueryManager* Inner = QueryManagerOfValue(Token->FValue.get())) {
      Inner->FOnReferencedTableManager = [this](TORVQueryManager* QueryManager, TORVVirtualTableManager* Manager) {
        FoundReferencedTableManager(QueryManager, Manager);
      };
      Inner->GetReferencedTableManagers();
    }
    return;
  }
  if (Token->FTokenType == ttTABLEREF) {
    auto* Value = dynamic_cast<TORVCursorValue*>(Token->FValue.get());
    // A FROM table of a local query is read through a local cursor, whose
    // table manager counts the table's changes.
    auto* Cursor = Value != nullptr ? AssertedCast<TORVLocalCursor>(CursorOfValue(Value)) : nullptr;
    if (Cursor == nullptr || Cursor->GetTableManager() == nullptr) return;
    TORVVirtualTableManager* Manager = Cursor->GetTableManager();
    // A view's rows come from its own query's tables: a change there is a
    // change of this query's result too.
    if (auto* View = dynamic_cast<TORVViewManager*>(Manager)) {
      GetReferencedTableManagersOfView(View);
    } else {
      if (FOnReferencedTableManager) FOnReferencedTableManager(this, Manager);
      for (int32_t Index = 0; Index < Cursor->GetNumViewManagers(); ++Index)
        GetReferencedTableManagersOfView(Cursor->GetViewManager(Index));
    }
    return;
  }
  GetReferencedTableManagersForToken(Token->GetLeftToken());
  GetReferencedTableManagersForToken(Token->GetRightToken());
  for (int32_t Index = 0; Index < Token->GetNumArguments(); ++Index)
    GetReferencedTableManagersForToken(Token->GetArgument(Index));
}

void TORVQueryManager::GetReferencedTableManagersOfView(TORVViewManager* View) {
  auto* Query = dynamic_cast<TORVLocalViewQuery*>(View->GetQueryManager());
  if (Query == nullptr) return;
  TORVQueryManager& Inner = Query->GetQueryManager();
  if (&Inner == this) return;
  Inner.FOnReferencedTableManager = [this](TORVQueryManager* QueryManager, TORVVirtualTableManager* Found) {
    FoundReferencedTableManager(QueryManager, Found);
  };
  Inner.GetReferencedTableManagers();
}

void TORVQueryManager::FoundReferencedTableManager(TORVQueryManager* QueryManager,
                                                   TORVVirtualTableManager* TableManager) {
  const auto End = FReferencedTableManagers.begin() + FNumReferencedTableManagers;
  if (std::find(FReferencedTableManagers.begin(), End, TableManager) == End) {
    if (FNumReferencedTableManagers == FReferencedTableManagersCapacity) {
      FReferencedTableManagersCapacity = BlockOffset(FNumReferencedTableManagers + 1, ReferencedTableManagersBlock);
      FReferencedTableManagers.resize(static_cast<size_t>(FReferencedTableManagersCapacity), nullptr);
    }
    FReferencedTableManagers[static_cast<size_t>(FNumReferencedTableManagers++)] = TableManager;
  }
  if (QueryManager != this && FOnReferencedTableManager) FOnReferencedTableManager(this, TableManager);
}

TORVVirtualTableManager* TORVQueryManager::GetReferencedTableManager(int32_t Index) const {
  if (Index < 0 || Index >= FNumReferencedTableManagers) throw std::out_of_range("referenced table manager");
  return FReferencedTableManagers[static_cast<size_t>(Index)];
}

void TORVQueryManager::SetUpdateCounter() { FUpdateCounter = GetUpdateCounter(); }

int32_t TORVQueryManager::GetUpdateCounter() {
  uint32_t Sum = 0;
  for (int32_t Index = 0; Index < FNumReferencedTableManagers; ++Index)
    Sum += static_cast<uint32_t>(FReferencedTableManagers[static_cast<size_t>(Index)]->GetUpdateCounter());
  return static_cast<int32_t>(Sum);
}

bool TORVQueryManager::CheckForChanges() {
  bool Changed = false;
  uint32_t Sum = 0;
  for (int32_t Index = 0; Index < FNumReferencedTableManagers; ++Index) {
    TORVVirtualTableManager* Manager = FReferencedTableManagers[static_cast<size_t>(Index)];
    if (!Changed) {
      try {
        Changed = Manager->CheckForChanges(true);
      } catch (...) {
        Manager->UnlockAfterFailure(ltRead);
        throw;
      }
    }
    Manager->EndReadStep();
    Sum += static_cast<uint32_t>(Manager->GetUpdateCounter());
  }
  if (Changed) return true;
  if (static_cast<int32_t>(Sum) != FUpdateCounter) {
    FUpdateCounter = static_cast<int32_t>(Sum);
    return true;
  }
  return false;
}

}  // namespace orv
