// How a SELECT is answered: live on its source table or through a static
// result table, and the layout of the result tables and their ordering
// indexes.
#include "catalog/orvcatalog.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvorigin.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// A clause the query lacks counts as empty, so loops over an optional slot run zero times instead
// of needing a test of their own.
int32_t CountOf(const TORVExprToken* Clause) { return Clause != nullptr ? Clause->GetNumArguments() : 0; }

// Gives nil for a query without a FROM clause or with an empty one; further tables of a join are
// not looked at.
TORVExprToken* FirstFromTable(TORVExprToken* QueryToken) {
  TORVExprToken* From = SlotOf(QueryToken, QueryFromSlot);
  return CountOf(From) > 0 ? From->GetArgument(0) : nullptr;
}

// An absent clause reads as toNONE, which lets callers compare the operator of an optional slot
// without testing for nil first.
TORVTokenOperator OperatorOf(const TORVExprToken* Token) { return Token != nullptr ? Token->FTokenOperator : toNONE; }

// The select item whose expression is a plain column reference that Item
// names: the item itself, or the one a sort item refers to; nil for any
// other shape.
TORVExprToken* ColumnItem(TORVExprToken* Item) {
  if (Item == nullptr) return nullptr;
  TORVExprToken* Expression = SlotOf(Item, ItemExpressionSlot);
  if (Item->FTokenType == ttSELECTCOLUMN)
    return Expression != nullptr && Expression->FTokenType == ttCOLUMNREF ? Item : nullptr;
  // A sort item does not hold the column itself: its expression is a ttSELECTCOLUMNREF whose
  // FSourceToken is the select item. That select item is returned, so direction and COLLATE must
  // still be read from the sort item.
  if (Expression == nullptr || Expression->FTokenType != ttSELECTCOLUMNREF) return nullptr;
  TORVExprToken* Selected = Expression->FSourceToken;
  if (Selected == nullptr || Selected->FTokenType != ttSELECTCOLUMN) return nullptr;
  TORVExprToken* Reference = SlotOf(Selected, ItemExpressionSlot);
  return Reference != nullptr && Reference->FTokenType == ttCOLUMNREF ? Selected : nullptr;
}

// The collation an explicit COLLATE on Item names; false without one.
bool ExplicitCollation(const TORVExprToken* Item, int32_t& Collation) {
  // Collation is written only when true is returned; without a COLLATE clause the caller's value
  // stays as it was.
  const TORVExprToken* Collate = SlotOf(Item, ItemCollateSlot);
  if (Collate == nullptr) return false;
  const TORVExprToken* Reference = SlotOf(Collate, CollateNameSlot);
  // The collation bound to the name token is preferred; the COLLATE token's own is used when the
  // clause has no name token.
  Collation = Reference != nullptr ? Reference->FCollation : Collate->FCollation;
  return true;
}

// An item without a direction word gives toNONE here and so counts as ascending.
bool Descending(const TORVExprToken* Item) { return OperatorOf(SlotOf(Item, ItemDirectionSlot)) == toDESC; }

// The column a view or result column stands for in the table the rows come
// from; a column without origin stands for itself.
TORVColumn* BaseColumnOf(TORVColumn* Column) { return Column != nullptr ? Column->GetBaseColumn() : nullptr; }

TORVIndexes* IndexesOf(TORVVirtualTable* Table) { return Table != nullptr ? &Table->GetIndexes() : nullptr; }

int32_t IndexCount(TORVIndexes* Indexes) { return Indexes != nullptr ? Indexes->GetCount() : 0; }

// The updateable view Table is, compiled, so that its query can be read;
// nil for a table or a view that gives no live result.
TORVView* UpdateableView(TORVVirtualTable* Table) {
  auto* View = dynamic_cast<TORVView*>(Table);
  if (View == nullptr) return nullptr;
  // The view has to be compiled before its updateable flag and the token tree of its definition
  // are read; GetLiveSourceTable walks that tree next.
  View->Compile();
  return View->GetUpdateable() ? View : nullptr;
}

// The catalog a table reference reads: its database's when it names one.
TORVCatalog* CatalogForTableRef(TORVCatalog* Catalog, TORVConfig* Config, TORVExprToken* TableRef) {
  // An unqualified table belongs to the catalog passed in, which inside a view's definition is the
  // catalog that holds the view.
  if (TableRef->FDatabaseName.empty()) return Catalog;
  auto* Database = static_cast<TORVDatabaseContainer*>(Config->GetDatabases().FindByName(TableRef->FDatabaseName, true));
  if (Database->GetCatalog() == nullptr) Database->CatalogReadError();
  return Database->GetCatalog();
}

// Appends a key column on ColumnsToUse's column at Position to Index.
TORVIndexColumn* AddKeyColumn(TORVIndex* Index, TORVColumns* ColumnsToUse, int32_t Position, bool Descending) {
  TORVIndexColumns& Keys = *Index->GetIndexColumns();
  // The key stays owned here until the collection has taken it, so an error raised on the way
  // frees it. The pointer returned after release is for further settings, not for deletion.
  std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Keys.GetNewObject()));
  Key->SetSourceColumn(ColumnsToUse->GetColumn(Position));
  Key->SetDescending(Descending);
  Keys.Add(Key.get());
  return Key.release();
}

// How many GROUP BY or ORDER BY items, and how many DISTINCT columns, an
// ordering index of a result table takes.
constexpr int32_t MaxSortColumns = 256;
constexpr int32_t MaxDistinctColumns = 128;
constexpr char16_t DefaultSchemaName[] = u"Default";

// A set operation whose rows must come out distinct on the select list;
// UNION ALL keeps duplicates and needs no index.
bool IsDistinctMergeInput(TORVTokenOperator Operator) {
  return Operator == toUNION || Operator == toEXCEPT || Operator == toEXCEPTALL || Operator == toINTERSECT ||
         Operator == toINTERSECTALL;
}

// Whether a condition of QueryToken on its table (its WHERE clause, or
// what the compiler moved onto the table) reads a column that a live view
// computes: a base row of Source does not hold it (its position lies past
// Source's columns), so no filter on Source's rows can test it.
bool ConditionReadsComputedColumn(TORVExprToken* QueryToken, TORVVirtualTable* Source) {
  TORVExprToken* TableRef = FirstFromTable(QueryToken);
  if (TableRef == nullptr) return false;
  // AssignViewOriginPositions numbers computed view columns from the table's column count upwards.
  // With a count of 7 the first computed column has position 7, so a position of 7 or more is one
  // that no stored row holds.
  const int32_t Held = Source->GetColumns().GetCount();
  for (TORVExprToken* Conditions : {SlotOf(QueryToken, QueryWhereSlot), SlotOf(TableRef, TableRefConditionsSlot)}) {
    for (int32_t Number = 0; Number < CountOf(Conditions); ++Number) {
      // Columns bound to another table, such as those inside a subquery, are passed over, because
      // their positions refer to another row.
      for (const TORVExprToken* Column : ColumnsOf(Conditions->GetArgument(Number)))
        if (Column->FSourceToken == TableRef && Column->FPosition >= Held) return true;
    }
  }
  return false;
}

}  // namespace

// Follows the first FROM table down to where the rows come from. With FollowViews each updateable
// view is replaced by its own query until a base table or a view that is not updateable is
// reached; without it the table the query names is returned. Nil means a query without a table.
TORVVirtualTable* TORVCatalog::GetLiveSourceTable(TORVExprToken* QueryToken, bool FollowViews) {
  TORVCatalog* Catalog = this;
  TORVExprToken* Query = QueryToken;
  for (;;) {
    TORVExprToken* TableRef = FirstFromTable(Query);
    if (TableRef == nullptr) return nullptr;
    // The catalog is carried from round to round: once a reference has led into another database,
    // unqualified names in the view found there are looked up in that database.
    Catalog = CatalogForTableRef(Catalog, FConfig, TableRef);
    TORVVirtualTable* Table = Catalog->FindVirtualTable(Catalog->GetTokenSchema(TableRef, true), TableRef->FName,
                                                        nullptr, true, true);
    TORVView* View = FollowViews ? UpdateableView(Table) : nullptr;
    if (View == nullptr) return Table;
    Query = View->GetDefinition().FTokens;
  }
}

// Tests whether Tokens are a leading part of the index's key, in the same order. For a key on (A,
// B) the lists A and A, B match; B fails at the first key, and A, B, C fails because no third key
// exists. An empty list matches every index, and callers that need an exact match must compare the
// counts themselves.
bool TORVCatalog::IndexColumnsMatch(TORVExprToken* /*QueryToken*/, TORVColumns* Columns, TORVExprToken* Tokens,
                                    TORVIndex* Index) {
  TORVIndexColumns* IndexColumns = Index->GetIndexColumns();
  for (int32_t K = 0; K < CountOf(Tokens); ++K) {
    TORVExprToken* Item = Tokens->GetArgument(K);
    TORVExprToken* Selected = ColumnItem(Item);
    if (Selected == nullptr) return false;
    TORVExprToken* Reference = SlotOf(Selected, ItemExpressionSlot);
    // Columns is the list of the table the query names, which may be a view. The name is looked up
    // there and then taken to its base column, since the index keys carry the names of the stored
    // columns.
    TORVColumn* Column = BaseColumnOf(static_cast<TORVColumn*>(Columns->FindByName(Reference->FName, true)));
    if (K >= IndexColumns->GetCount()) return false;
    TORVIndexColumn* Key = IndexColumns->GetIndexColumn(K);
    if (!SameString(Key->GetSourceColumn()->GetName(), Column->GetName())) return false;
    int32_t Collation = 0;
    const bool Collated = ExplicitCollation(Item, Collation);
    // Collations must be equal as numbers. With an explicit COLLATE that one decides and the
    // column's own is not consulted; otherwise the column's own must be the key's.
    if (Collated && Collation != Key->GetCollation()) return false;
    // Directions must agree item by item: ORDER BY A DESC is not matched by an ascending key on A.
    if (Descending(Item) != Key->GetDescending()) return false;
    if (!Collated && Column->GetCollation() != Key->GetCollation()) return false;
  }
  return true;
}

// Decides whether a cursor can run directly on the source table, and on which of its indexes.
// LiveIndex has a meaning only when true is returned: a DISTINCT query can set it and still be
// refused by a later test.
bool TORVCatalog::ReturnsLiveResult(TORVExprToken* QueryToken, int32_t& LiveIndex) {
  LiveIndex = -1;
  TORVVirtualTable* Source = GetLiveSourceTable(QueryToken, true);
  if (Source == nullptr) return false;
  // Two tables are needed when views are involved: Source at the bottom owns the indexes, while
  // Direct is the one whose column names the query uses.
  TORVVirtualTable* Direct = GetLiveSourceTable(QueryToken, false);
  TORVIndexes* Indexes = IndexesOf(Source);
  TORVExprToken* Select = SlotOf(QueryToken, QuerySelectSlot);

  // Set operations, joins and grouping form rows that no single source row corresponds to, so each
  // of them rules out a live result.
  bool Live = OperatorOf(SlotOf(QueryToken, QueryMergeWordSlot)) == toNONE &&
              CountOf(SlotOf(QueryToken, QueryFromSlot)) == 1 && SlotOf(QueryToken, QueryGroupBySlot) == nullptr &&
              SlotOf(QueryToken, QueryMergedQuerySlot) == nullptr;
  const TORVExprToken* Upper = QueryToken->FUpperToken;
  // A subquery under IN or NOT IN has an extra condition: its first select item must be a plain
  // column. Subqueries in other places are not held to this.
  if (Live && (QueryToken->FTokenOperator == toCORRELATED || QueryToken->FTokenOperator == toUNCORRELATED) &&
      (OperatorOf(Upper) == toIN || OperatorOf(Upper) == toNOTIN)) {
    const TORVExprToken* First = SlotOf(SlotOf(Select, FirstItemSlot), ItemExpressionSlot);
    Live = First != nullptr && First->FTokenType == ttCOLUMNREF;
  }
  if (Live && OperatorOf(Select) == toDISTINCT) {
    // Distinct rows come from a cursor only when a primary key on exactly
    // the selected columns keeps them apart.
    for (int32_t Number = 0; Number < IndexCount(Indexes) && LiveIndex == -1; ++Number) {
      // The counts must be equal because IndexColumnsMatch accepts a leading part: with a primary
      // key on (A, B), SELECT DISTINCT A would match while A alone may repeat. The order counts as
      // well, so SELECT DISTINCT B, A does not match that key.
      TORVIndex* Index = Indexes->GetIndex(Number);
      if (Index->GetIndexType() == itPrimaryKey && Index->GetIndexColumns()->GetCount() == CountOf(Select) &&
          IndexColumnsMatch(QueryToken, &Direct->GetColumns(), Select, Index))
        LiveIndex = Number;
    }
    Live = LiveIndex != -1;
  }
  // An aggregate needs more than the current row, and a correlated column depends on a row of the
  // outer query, so one such item is enough to refuse.
  for (int32_t Item = 0; Live && Item < CountOf(Select); ++Item) {
    const TORVExprToken* Expression = SlotOf(Select->GetArgument(Item), ItemExpressionSlot);
    if (ContainsAggregates(Expression) || ContainsCorrelatedColumns(Expression)) Live = false;
  }
  if (Live && ContainsCorrelatedQueries(SlotOf(SlotOf(QueryToken, QueryWhereSlot), ClauseValueSlot))) Live = false;
  // When Direct and Source are the same table there is no view in between, hence no computed view
  // column to look for.
  if (Live && Direct != Source && ConditionReadsComputedColumn(QueryToken, Source)) Live = false;
  if (!Live) return false;

  if (TORVExprToken* OrderBy = SlotOf(QueryToken, QueryOrderBySlot)) {
    // The order asked for replaces the index that DISTINCT may have chosen. Rows stay distinct all
    // the same, since the primary key found above keeps them apart whichever index they are read
    // by.
    LiveIndex = -1;
    for (int32_t Number = 0; Number < IndexCount(Indexes); ++Number) {
      TORVIndex* Index = Indexes->GetIndex(Number);
      // The first index that matches wins, hidden or not. A text index is left out because its
      // entries are words of the text and do not give the column's order.
      if (Index->GetIndexType() != itTextIndex &&
          IndexColumnsMatch(QueryToken, &Direct->GetColumns(), OrderBy, Index)) {
        LiveIndex = Number;
        return true;
      }
    }
    // With no index in the wanted order the rows must be sorted, which the static result table
    // does through its __OrderBy index.
    return false;
  }
  // Without ORDER BY the index found for DISTINCT is kept; otherwise the primary key is used, and
  // 0 when there is none, even if the table has no index at all.
  if (LiveIndex == -1) {
    const int32_t Key = Indexes != nullptr ? Indexes->GetIndexNumberForType(itPrimaryKey) : -1;
    LiveIndex = Key != -1 ? Key : 0;
  }
  return true;
}

bool TORVCatalog::TextIndexExists(TORVExprToken* Token, TORVUser* EffectiveUser, TORVVirtualTable* DefaultTable,
                                  const TORVString& DefaultSchemaName, const TORVString& DefaultTableName) {
  TORVVirtualTable* Table =
      GetVirtualTableForColumn(Token, EffectiveUser, DefaultTable, DefaultSchemaName, DefaultTableName, true);
  TORVColumn* Column = nullptr;
  if (auto* View = dynamic_cast<TORVView*>(Table)) {
    // A view that is not updateable leaves Column nil, so the answer is false: its rows have no
    // stored column that a text index could cover.
    if (UpdateableView(View) != nullptr)
      Column = BaseColumnOf(static_cast<TORVColumn*>(View->GetColumns().FindByName(Token->FName, true)));
  } else {
    Column = static_cast<TORVColumn*>(Table->GetColumns().FindByName(Token->FName, true));
  }
  if (Column == nullptr) return false;
  // The column's list belongs to the table that stores it.
  auto* Owner = dynamic_cast<TORVVirtualTable*>(Column->GetParent() != nullptr ? Column->GetParent()->GetParent()
                                                                                 : nullptr);
  // A view may rename the column: the index names the stored one.
  return Owner != nullptr && Owner->GetIndexes().GetTextIndexNumberForColumn(Column->GetName(), Token->FCollation) != -1;
}

// Tells whether a query of one select item over one table is a lone COUNT(*), or a MIN or MAX
// whose argument has an index on the source table.
bool TORVCatalog::ReturnsFunctionResult(TORVExprToken* QueryToken) {
  TORVExprToken* Select = SlotOf(QueryToken, QuerySelectSlot);
  if (CountOf(Select) != 1 || CountOf(SlotOf(QueryToken, QueryFromSlot)) != 1) return false;
  TORVExprToken* Call = SlotOf(Select->GetArgument(0), ItemExpressionSlot);
  if (Call == nullptr || Call->FTokenType != ttFUNCREF) return false;
  TORVExprToken* Argument = SlotOf(Call, FunctionFirstArgumentSlot);
  if (Argument == nullptr || Argument->FTokenType != ttCOLUMNREF) return false;
  bool Answered = false;
  if (Call->FTokenOperator == toCOUNT) {
    // The star arrives as a column reference named *, which is why it passes the test above. COUNT
    // of a named column is not accepted here.
    Answered = Argument->FName == u"*";
  } else if (Call->FTokenOperator == toMAX || Call->FTokenOperator == toMIN) {
    // Views are followed, since the indexes belong to the table at the bottom.
    TORVIndexes* Indexes = IndexesOf(GetLiveSourceTable(QueryToken, true));
    Answered = Indexes != nullptr && Indexes->GetIndexNumberForToken(Argument) != -1;
  }
  return Answered && !ContainsCorrelatedQueries(SlotOf(SlotOf(QueryToken, QueryWhereSlot), ClauseValueSlot));
}

void TORVCatalog::BuildResultIndex(TORVColumns* ColumnsToUse, TORVIndex* IndexToUse, TORVExprToken* TokensToUse,
                                   int32_t MaxColumns) {
  // The limit counts items, not keys: hidden or unresolved items that are skipped below use it up
  // too, and items beyond it are ignored.
  const int32_t Count = std::min(CountOf(TokensToUse), MaxColumns);
  for (int32_t Number = 0; Number < Count; ++Number) {
    TORVExprToken* Item = TokensToUse->GetArgument(Number);
    if (Item == nullptr || Item->FHidden) continue;
    const TORVExprToken* Expression = SlotOf(Item, ItemExpressionSlot);
    // A select item gives its own position, a sort or group item that of the select item it refers
    // to. Items of any other shape keep -1 and add no key.
    int32_t Position = -1;
    if (Item->FTokenType == ttSELECTCOLUMN)
      Position = Item->FPosition;
    else if (Expression != nullptr && Expression->FTokenType == ttSELECTCOLUMNREF &&
             Expression->FSourceToken != nullptr)
      Position = Expression->FSourceToken->FPosition;
    // A key column needs a column to read its key from.
    if (Position < 0) continue;
    // Select positions count from 0, but column 0 of a result table is the system column made
    // before the others, so the select item at position 0 is read from column 1.
    TORVIndexColumn* Key = AddKeyColumn(IndexToUse, ColumnsToUse, Position + 1, Descending(Item));
    // COLLATE is applied to the key alone; the result column keeps the collation it was created
    // with.
    if (int32_t Collation = 0; ExplicitCollation(Item, Collation)) Key->SetCollation(Collation);
  }
}

// Gives a result without ORDER BY an order taken from its first table's primary key, or from that
// table's first index. For a key on ID descending, SELECT Name, ID yields one descending key on
// result column 2.
void TORVCatalog::BuildDefaultResultIndex(TORVExprToken* QueryToken, TORVColumns* ColumnsToUse, TORVIndex* IndexToUse,
                                          TORVExprToken* TokensToUse) {
  TORVIndexes* Indexes = IndexesOf(GetLiveSourceTable(QueryToken, true));
  TORVIndex* Key = nullptr;
  if (IndexCount(Indexes) > 0) {
    const int32_t Primary = Indexes->GetIndexNumberForType(itPrimaryKey);
    Key = Indexes->GetIndex(Primary != -1 ? Primary : 0);
  }
  const TORVExprToken* First = FirstFromTable(QueryToken);
  bool Added = false;
  // The loop runs over the select list, so the keys follow the order of the select items and not
  // that of the source key: a key on (A, B) with SELECT B, A gives an index on (B, A).
  for (int32_t Number = 0; Key != nullptr && Number < CountOf(TokensToUse); ++Number) {
    TORVExprToken* Item = TokensToUse->GetArgument(Number);
    const TORVExprToken* Reference = SlotOf(Item, ItemExpressionSlot);
    // In a join only columns of the first table count, because the key was taken from that table;
    // a column of the same name from another table must not match.
    if (Item->FHidden || Reference == nullptr || Reference->FTokenType != ttCOLUMNREF ||
        Reference->FSourceToken != First)
      continue;
    TORVIndexColumns& KeyColumns = *Key->GetIndexColumns();
    for (int32_t K = 0; K < KeyColumns.GetCount(); ++K) {
      TORVIndexColumn* KeyColumn = KeyColumns.GetIndexColumn(K);
      if (!SameString(KeyColumn->GetSourceColumn()->GetName(), Reference->FName)) continue;
      AddKeyColumn(IndexToUse, ColumnsToUse, Number + 1, KeyColumn->GetDescending());
      Added = true;
      break;
    }
  }
  // With no key column in the select list the index is put on column 0, the system column, so it
  // never ends up without a key.
  if (!Added) AddKeyColumn(IndexToUse, ColumnsToUse, 0, false);
}

void TORVCatalog::BuildResultTable(TORVExprToken* QueryToken, TORVVirtualTable* TableToUse, bool IncludePrimaryKey,
                                   bool IncludeColumnOrigins, bool ValidateTable) {
  // The system column must come first: the index builders add 1 to each select position to step
  // over it.
  TableToUse->CreateSystemColumns();
  TORVColumns& Columns = TableToUse->GetColumns();
  TORVExprToken* Select = SlotOf(QueryToken, QuerySelectSlot);
  const TORVExprToken* First = FirstFromTable(QueryToken);
  for (int32_t Number = 0; Number < CountOf(Select); ++Number) {
    const TORVExprToken* Item = Select->GetArgument(Number);
    const TORVExprToken* Expression = SlotOf(Item, ItemExpressionSlot);
    const bool Reference = Expression != nullptr && Expression->FTokenType == ttCOLUMNREF;
    std::unique_ptr<TORVColumn> Column(static_cast<TORVColumn*>(Columns.GetNewObject()));
    Column->SetName(Item->FCorrelationName);
    if (Reference) Column->SetDescription(Expression->FCorrelationDescription);
    Column->SetTypeLike(Item->FDataType, Item->FSubType, Item->FLength, Item->FScale, Item->FCollation);
    Column->SetHidden(Item->FHidden);
    // Only a plain column reference has an origin; an expression has no single stored column to
    // point to.
    const bool Origin = IncludeColumnOrigins && Reference;
    if (Origin) {
      // A reference not linked to a table token is taken to belong to the first table.
      const TORVExprToken* Table = Expression->FSourceToken != nullptr ? Expression->FSourceToken : First;
      Column->SetOrigin(BuildOrigin(Table->FDatabaseName, Table->FSourceName, Table->FName, Expression->FName,
                                    DefaultSchemaName));
    }
    Columns.Add(Column.get());
    TORVColumn* Added = Column.release();
    if (Origin) Added->SetOriginConstraintInfo(TableToUse);
  }

  // The word joining two queries can stand on this query or on the one merged to it, so both are
  // checked.
  const bool MergedDistinct = IsDistinctMergeInput(OperatorOf(SlotOf(QueryToken, QueryMergeWordSlot))) ||
                              IsDistinctMergeInput(OperatorOf(SlotOf(SlotOf(QueryToken, QueryMergedQuerySlot),
                                                                     QueryMergeWordSlot)));
  TORVExprToken* OrderBy = SlotOf(QueryToken, QueryOrderBySlot);
  // Builds one hidden index and fills it through Keys. The table receives it only after it has
  // proved to have keys and, for a base table, has passed the page size check; until then it is
  // freed on return or error.
  auto AddIndex = [&](const TORVString& Name, const std::function<void(TORVIndex*)>& Keys) {
    TORVIndexes& Indexes = TableToUse->GetIndexes();
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Indexes.GetNewObject()));
    Index->SetName(Name);
    Index->SetHidden(true);
    Index->SetIndexType(itIndex);
    Keys(Index.get());
    // An index without key columns orders nothing.
    if (Index->GetIndexColumns()->GetCount() == 0) return;
    if (auto* BaseTable = dynamic_cast<TORVBaseTable*>(TableToUse)) BaseTable->CheckPageSize(Index.get());
    Indexes.Add(Index.get());
    Index.release();
  };
  auto FromList = [&](TORVExprToken* Tokens, int32_t MaxColumns) {
    // Tokens and MaxColumns are copied because the returned function runs after FromList has
    // returned, when references to its parameters would dangle. Columns belongs to the enclosing
    // method and outlives the call.
    return [&, Tokens, MaxColumns](TORVIndex* Index) { BuildResultIndex(&Columns, Index, Tokens, MaxColumns); };
  };
  if (TORVExprToken* GroupBy = SlotOf(QueryToken, QueryGroupBySlot)) {
    // A grouped result without ORDER BY gets no __OrderBy index, unlike the ungrouped case below,
    // which falls back to the default index.
    AddIndex(u"__GroupBy", FromList(GroupBy, MaxSortColumns));
    if (OrderBy != nullptr) AddIndex(u"__OrderBy", FromList(OrderBy, MaxSortColumns));
    // DISTINCT applies to the grouped rows, which then need the index too.
    if (MergedDistinct || OperatorOf(Select) == toDISTINCT)
      AddIndex(u"__Distinct", FromList(Select, MaxDistinctColumns));
  } else {
    if (OperatorOf(Select) == toDISTINCT || MergedDistinct)
      AddIndex(u"__Distinct", FromList(Select, MaxDistinctColumns));
    if (OrderBy != nullptr)
      AddIndex(u"__OrderBy", FromList(OrderBy, MaxSortColumns));
    else
      AddIndex(u"__OrderBy",
               [&](TORVIndex* Index) { BuildDefaultResultIndex(QueryToken, &Columns, Index, Select); });
  }
  if (auto* BaseTable = dynamic_cast<TORVBaseTable*>(TableToUse); BaseTable != nullptr && IncludePrimaryKey)
    BaseTable->CheckForPrimaryKeyConstraint();
  // When this is false the table is handed back without validation.
  if (ValidateTable) TableToUse->Validate();
}

// Lays out the columns for a cursor that runs on the source itself, so no indexes are built,
// unlike in BuildResultTable.
void TORVCatalog::BuildLiveResultTable(TORVExprToken* QueryToken, TORVVirtualTable* TableToUse) {
  TableToUse->CreateSystemColumns();
  TORVColumns& Columns = TableToUse->GetColumns();
  // Views are not followed: the column names in the query belong to the table or view it names,
  // and the origins must point there too.
  TORVVirtualTable* Source = GetLiveSourceTable(QueryToken, false);
  TORVExprToken* Select = SlotOf(QueryToken, QuerySelectSlot);
  for (int32_t Number = 0; Number < CountOf(Select); ++Number) {
    const TORVExprToken* Item = Select->GetArgument(Number);
    const TORVExprToken* Expression = SlotOf(Item, ItemExpressionSlot);
    std::unique_ptr<TORVColumn> Column(static_cast<TORVColumn*>(Columns.GetNewObject()));
    Column->SetName(Item->FCorrelationName);
    TORVColumn* SourceColumn = nullptr;
    if (Source == nullptr || Expression == nullptr || Expression->FTokenType != ttCOLUMNREF) {
      Column->SetTypeLike(Item->FDataType, Item->FSubType, Item->FLength, Item->FScale, Item->FCollation);
    } else {
      SourceColumn = static_cast<TORVColumn*>(Source->GetColumns().FindByName(Expression->FName, true));
      // A hidden source column is left out of the result; the column object made for it is freed
      // as the loop goes on.
      if (SourceColumn->GetHidden()) continue;
      Column->SetDescription(SourceColumn->GetDescription());
      Column->SetTypeLike(SourceColumn->GetDataType(), SourceColumn->GetSubType(), SourceColumn->GetLength(),
                          SourceColumn->GetScale(), SourceColumn->GetCollation());
      TORVSchema* SourceSchema = Source->GetSchema();
      // The short form, such as Orders.ID, serves a table in the default schema. Another schema is
      // put in front, as in Sales.Orders.ID, and a source in another catalog gets its database
      // name as well.
      TORVString Origin = Source->GetName() + u"." + SourceColumn->GetName();
      // Origins are relative to the catalog the result table lives in; a result table outside any
      // catalog uses this one.
      TORVCatalog* Home = TableToUse->GetCatalog() != nullptr ? TableToUse->GetCatalog() : this;
      TORVCatalog* SourceCatalog = Source->GetCatalog();
      // A source in another database is named with its database, or the
      // origin would lead to a table of the same name in this one.
      if (SourceCatalog != nullptr && SourceCatalog != Home && SourceCatalog->GetDatabase() != nullptr)
        Origin = BuildOrigin(SourceCatalog->GetDatabase()->GetName(), SourceSchema->GetName(), Source->GetName(),
                             SourceColumn->GetName(), TORVString());
      else if (SourceSchema != Home->GetDefaultSchema())
        Origin = SourceSchema->GetName() + u"." + Origin;
      Column->SetOrigin(Origin);
    }
    Columns.Add(Column.get());
    TORVColumn* Added = Column.release();
    if (SourceColumn != nullptr) Added->SetOriginConstraintInfo(TableToUse);
  }
  TableToUse->Validate();
}

// Numbers the computed columns of nested updateable views behind the stored ones. With 5 columns
// in the table, an inner view with two computed columns takes 5 and 6, and one computed column of
// the outer view takes 7. Position returns one past the last number given, and is untouched when
// the view is nil or not updateable. View itself must already be compiled; only inner views are
// compiled here.
void TORVCatalog::AssignViewOriginPositions(TORVView* View, int32_t& Position) {
  if (View == nullptr || !View->GetUpdateable()) return;
  TORVExprToken* Query = View->GetDefinition().FTokens;
  TORVExprToken* TableRef = FirstFromTable(Query);
  if (TableRef == nullptr) return;
  TORVCatalog* Catalog = CatalogForTableRef(this, FConfig, TableRef);
  TORVVirtualTable* Table =
      Catalog->FindVirtualTable(Catalog->GetTokenSchema(TableRef, true), TableRef->FName, nullptr, true, true);
  auto* Inner = dynamic_cast<TORVView*>(Table);
  // Compiling comes before the updateable test, whose answer decides whether to go a level deeper
  // or to start counting from this table.
  if (Inner != nullptr) Inner->Compile();
  if (Inner != nullptr && Inner->GetUpdateable())
    Catalog->AssignViewOriginPositions(Inner, Position);
  else
    Position = Table->GetColumns().GetCount();
  TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  for (int32_t Number = 0; Number < CountOf(Select); ++Number) {
    const TORVExprToken* Item = Select->GetArgument(Number);
    const TORVExprToken* Expression = SlotOf(Item, ItemExpressionSlot);
    // Plain references use up no number, since they are read from the position of their base
    // column. Hidden items are skipped as well.
    if (Item->FHidden || (Expression != nullptr && Expression->FTokenType == ttCOLUMNREF)) continue;
    // Number still counts the skipped items, so Number + 1 finds the view column of this item
    // behind the system column.
    View->GetColumns().GetColumn(Number + 1)->SetOriginPosition(Position++);
  }
}

void TORVCatalog::BuildUpdatesTable(TORVBaseTable* TableToUse) {
  TableToUse->CreateSystemColumns();
  TableToUse->CreateSystemConstraint(false);
  struct TUpdatesColumn {
    const char16_t* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    bool CaseInsensitive;
  };
  // The order matters: the first three entries are the ones indexed below by position.
  static constexpr TUpdatesColumn UpdatesColumns[] = {
      {u"TableName", dtCharacter, stVarChar, 80, true},     {u"UpdateType", dtCharacter, stVarChar, 15, true},
      {u"UpdateTimeStamp", dtTimeStamp, stNone, 0, false},  {u"Manifest", dtLargeObject, stClob, 0, true},
      {u"KeyData", dtLargeObject, stClob, 0, true},         {u"RowData", dtLargeObject, stClob, 0, true},
  };
  TORVColumns& Columns = TableToUse->GetColumns();
  for (const TUpdatesColumn& Definition : UpdatesColumns) {
    std::unique_ptr<TORVColumn> Column(static_cast<TORVColumn*>(Columns.GetNewObject()));
    Column->SetName(Definition.Name);
    Column->SetTypeLike(Definition.DataType, Definition.SubType, Definition.Length, 0, 0);
    // The flag is added to the collation the column already has, so its other bits are kept.
    if (Definition.CaseInsensitive) Column->SetCollation(Column->GetCollation() | CollationCaseInsensitiveFlag);
    Columns.Add(Column.get());
    Column.release();
  }
  TORVIndexes& Indexes = TableToUse->GetIndexes();
  // Column 0 is the system column, so 1 to 3 are TableName, UpdateType and UpdateTimeStamp. Each
  // gets a single-column ascending index of the same name; the large object columns get none.
  for (int32_t Position = 1; Position <= 3; ++Position) {
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Indexes.GetNewObject()));
    Index->SetName(Columns.GetColumn(Position)->GetName());
    AddKeyColumn(Index.get(), &Columns, Position, false);
    Indexes.Add(Index.get());
    Index.release();
  }
}

}  // namespace orv
