#include <memory>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

constexpr char16_t CRLF[] = u"\r\n";

TORVString QuotedViewName(const TORVString& Name) { return QuotedString(Name, u'"'); }

// Descriptions and attributes lose their trailing blanks and line ends.
TORVString QuotedViewText(const TORVString& Text) { return QuotedString(TrimCatalogExpression(Text), u'\''); }

}  // namespace

// --------------------------------------------------------------- definition

TORVViewDefinition::TORVViewDefinition(TORVView* Owner) : TORVCatalogQuery(Owner), FView(Owner) {}

TORVViewDefinition::~TORVViewDefinition() {
  // A derived table that failed to compile still holds its statement's
  // tree, and the base destructors would free it as an owner: from there
  // on they no longer see that this class only borrows it.
  if (!GetOwnsTokens()) FTokens = nullptr;
}

TORVString TORVViewDefinition::GetTypeName() const { return FView->GetName() + u" view"; }

// A temporary view is a derived table, whose tree belongs to the enclosing statement. The
// destructor and ExpressionCompiled both rely on this answer to leave such a tree alone.
bool TORVViewDefinition::GetOwnsTokens() const { return !FView->GetTemporary(); }

void TORVViewDefinition::ExpressionCompiled() {
  if (!GetOwnsTokens()) {
    FView->DeriveColumns();
    return;
  }
  // A failure here ends the compile, which then frees the tree: the
  // databases the query read are released while the tree still names them.
  try {
    FView->DeriveColumns();
  } catch (...) {
    // An error from Unlock ends in the inner handler, so the bare throw below it still rethrows
    // the error of DeriveColumns.
    try {
      Unlock();
    } catch (...) {
      // The derivation's error is the one to report.
    }
    throw;
  }
}

// The references describe the compiled tree, so they go with it; otherwise the next compile would
// add its finds to the old ones.
void TORVViewDefinition::ExpressionDecompiled() { FView->ClearExpressionReferences(); }

void TORVViewDefinition::TableFound(TORVExprToken* Token) { FView->TableFound(Token); }

void TORVViewDefinition::FunctionFound(TORVExprToken* Token) { FView->FunctionFound(Token); }

// --------------------------------------------------------------------- view

TORVView::TORVView(TORVConfig* OwnerConfig, TORVUser* OwnerUser, TORVCatalog* OwnerCatalog)
    : TORVVirtualTable(OwnerConfig, OwnerUser),
      FDefinition(std::make_unique<TORVViewDefinition>(this)),
      FReferencedTables(std::make_unique<TORVSelectedConfigObjects>()),
      FReferencedFunctions(std::make_unique<TORVSelectedConfigObjects>()) {
  FDefinition->SetCatalog(OwnerCatalog);
  FReferencedTables->SetParent(this);
  FReferencedFunctions->SetParent(this);
}

TORVView::~TORVView() {
  // The definition reports its decompile to this view: free it while the
  // selections still exist.
  FDefinition.reset();
}

TORVString TORVView::GetTypeName() const { return FTemporary ? u"derived table" : u"view"; }

void TORVView::SetWithCheck(bool Value) {
  // Setting the value already held must not mark the view as modified.
  if (Value == FWithCheck) return;
  FWithCheck = Value;
  SetModified(true);
}

void TORVView::SetUpdateable(bool Value) {
  if (Value == FUpdateable) return;
  FUpdateable = Value;
  SetModified(true);
}

void TORVView::CheckIndexable() {
  // View indexes are created on the result table that a read-only query fills, so an updateable
  // view refuses them with ORV_VIEW_ERROR.
  if (FUpdateable) IndexableError();
}

void TORVView::IndexableError() {
  RaiseError(ORV_VIEW_ERROR, {FName, u"You cannot create an index on an updateable view"});
}

void TORVView::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVVirtualTable::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVView*>(FromObject);
  // When the source is some other virtual table, only the base part is copied and the query and
  // flags stay as they are.
  if (From == nullptr) return;
  FDefinition->Assign(From->FDefinition.get(), false);
  FWithCheck = From->FWithCheck;
  FUpdateable = From->FUpdateable;
}

bool TORVView::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVVirtualTable::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVView*>(ObjectToCompare);
  return Other != nullptr && FWithCheck == Other->FWithCheck && FUpdateable == Other->FUpdateable &&
         FDefinition->Compare(Other->FDefinition.get());
}

void TORVView::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVVirtualTable::Save(Stream, CRCOnly);
  // The query text and both flags follow the base record in the checksum form too. Load reads them
  // in exactly this order, so a change here needs the same change there.
  Stream.WriteString(FDefinition->GetExpression());
  Stream.WriteBoolean(FWithCheck);
  Stream.WriteBoolean(FUpdateable);
}

void TORVView::Load(TORVMemoryStream& Stream) {
  TORVVirtualTable::Load(Stream);
  TORVString Text;
  Stream.ReadString(Text);
  // A different text drops the compiled form.
  FDefinition->SetExpression(Text);
  // The fields are set directly because the setters would mark the view as modified for merely
  // being read.
  FWithCheck = Stream.ReadBoolean();
  FUpdateable = Stream.ReadBoolean();
}

void TORVView::Compile() {
  if (IsDerived()) {
    // The statement has already supplied the tree, so only the column derivation is left to run.
    FDefinition->ExpressionCompiled();
    return;
  }
  // A view still being defined has no query to compile.
  if (FDefinition->GetExpression().empty()) return;
  FDefinition->Compile();
  // The compile leaves the databases the query read locked; they are released here on success,
  // while ExpressionCompiled releases them when the derivation fails.
  FDefinition->Unlock();
}

void TORVView::Decompile() {
  // A derived table only borrows its tree, so there is no compiled form of its own to drop.
  if (!IsDerived()) FDefinition->Decompile();
}

void TORVView::GrantAllPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  // The loop counts through the privilege constants, so it depends on their numeric order:
  // everything from PrivilegeSelect to PrivilegeDrop is granted, while the restricted form below
  // stops at PrivilegeDelete.
  for (int32_t Privilege = PrivilegeSelect; Privilege <= PrivilegeDrop; ++Privilege)
    GrantPrivilege(EffectiveUser, GrantTo, Privilege);
}

void TORVView::GrantRestrictedPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  for (int32_t Privilege = PrivilegeSelect; Privilege <= PrivilegeDelete; ++Privilege)
    GrantPrivilege(EffectiveUser, GrantTo, Privilege);
}

int32_t TORVView::GetMemorySize() {
  return TORVVirtualTable::GetMemorySize() +
         static_cast<int32_t>(FDefinition->GetExpression().size() * sizeof(char16_t)) +
         FReferencedTables->GetMemorySize() + FReferencedFunctions->GetMemorySize();
}

// ------------------------------------------------------------ references

void TORVView::SetupExpressionReferences() {
  for (TORVSelectedConfigObjects* List : {FReferencedTables.get(), FReferencedFunctions.get()}) {
    // Sorting brings equal IDs together before the duplicates go: a query that finds the IDs 7, 3,
    // 7 gives 3, 7, 7 and ends with 3, 7.
    List->SortByID();
    List->RemoveDuplicates();
  }
}

void TORVView::ClearExpressionReferences() {
  FReferencedTables->Clear();
  FReferencedFunctions->Clear();
}

void TORVView::TableFound(TORVExprToken* Token) {
  // A derived table inside the query is no catalog object that could be renamed or dropped, so it
  // is not recorded. Views count as virtual tables and share the selection with base tables.
  if (IsDerived() || Token->FTokenOperator == toDERIVED) return;
  TORVCatalog* Catalog = FDefinition->GetCatalogForToken(Token);
  if (Catalog == nullptr) return;
  TORVSchema* Schema = Catalog->GetTokenSchema(Token, true);
  FReferencedTables->Add(Schema->FindVirtualTable(Token->FName, nullptr, true));
}

void TORVView::FunctionFound(TORVExprToken* Token) {
  if (IsDerived() || Token->FTokenOperator != toUDF) return;
  // Functions are looked up in the default schema of the view's own catalog, whereas a table token
  // may lead to another catalog.
  TORVCatalog* Catalog = GetCatalog();
  if (Catalog == nullptr) return;
  FReferencedFunctions->Add(Catalog->GetDefaultSchema()->FindFunction(Token->FName, nullptr, true));
}

TORVSelectedConfigObjects* TORVView::ReferencesOfKind(TORVConfigObject* Obj) const {
  // A null result tells the callers that a view cannot depend on this kind of object, which spares
  // them a compile.
  if (dynamic_cast<TORVVirtualTable*>(Obj) != nullptr) return FReferencedTables.get();
  if (dynamic_cast<TORVFunction*>(Obj) != nullptr) return FReferencedFunctions.get();
  return nullptr;
}

void TORVView::AddDependenciesToObject(TORVConfigObject* Obj) {
  TORVVirtualTable::AddDependenciesToObject(Obj);
  TORVSelectedConfigObjects* Referenced = ReferencesOfKind(Obj);
  if (Referenced == nullptr) return;
  // The selections are empty until the query has been compiled, so asking them earlier would miss
  // the dependency.
  Compile();
  Referenced->AddDependenciesToObject(Obj);
}

void TORVView::ResetDependenciesToObject(TORVConfigObject* Obj, int32_t NewID) {
  TORVVirtualTable::ResetDependenciesToObject(Obj, NewID);
  TORVSelectedConfigObjects* Referenced = ReferencesOfKind(Obj);
  if (Referenced == nullptr) return;
  Compile();
  Referenced->ResetDependenciesToObject(Obj, NewID);
}

void TORVView::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  TORVVirtualTable::RenameDependenciesToObject(Obj, NewName);
  TORVSelectedConfigObjects* Referenced = ReferencesOfKind(Obj);
  if (Referenced == nullptr) return;
  Compile();
  // The test goes by ID, so an object the query does not read leaves the text and the modified
  // mark alone.
  if (Referenced->FindByID(Obj->GetID(), false) == nullptr) return;
  // Obj must still carry its old name here, since that is the name searched for in the query and
  // in the column origins. Only tables and views occur in origins, so a function's new name
  // changes just the query.
  FDefinition->RenameSymbols(Referenced == FReferencedTables.get() ? ttTABLEREF : ttFUNCREF, Obj->GetName(), NewName);
  if (Referenced == FReferencedTables.get()) RenameColumnOrigins(Obj->GetName(), NewName);
  SetModified(true);
}

void TORVView::RenameColumnOrigins(const TORVString& OldName, const TORVString& NewName) {
  // The stored columns name the table or view each comes from, and a view
  // read over this one follows those names once the catalog is read back:
  // an old name there no longer resolves.
  for (int32_t Index = 0; Index < FColumns->GetCount(); ++Index) {
    TORVColumn* Column = FColumns->GetColumn(Index);
    const TORVString& Origin = Column->GetOrigin();
    const size_t Dot = Origin.rfind(u'.');
    // The name to compare lies between the last two dots, or before the only one. With
    // Main.Sales.Amount, Dot is 10 and Start is 5, so Sales is compared; renaming it to Orders
    // gives Main.Orders.Amount. An origin without a dot, or with its last dot in front, names no
    // table.
    if (Dot == TORVString::npos || Dot == 0) continue;
    const size_t Before = Origin.rfind(u'.', Dot - 1);
    const size_t Start = Before == TORVString::npos ? 0 : Before + 1;
    if (!SameString(std::u16string_view(Origin).substr(Start, Dot - Start), OldName)) continue;
    Column->SetOrigin(Origin.substr(0, Start) + NewName + Origin.substr(Dot));
  }
}

// ----------------------------------------------------------------- columns

bool TORVView::ColumnsFit(TORVExprToken* Query, bool Live) {
  // A view that turns from read-only to updateable or back is built by the other builder, so its
  // columns are never kept.
  if (Live != FUpdateable) return false;
  TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  const int32_t Items = Select != nullptr ? Select->GetNumArguments() : 0;
  std::vector<TORVColumn*> Visible;
  // Column 0 matches no select item, so the count starts at 1 and item N is paired with column N +
  // 1.
  for (int32_t Number = 1; Number < FColumns->GetCount(); ++Number)
    if (!FColumns->GetColumn(Number)->GetHidden()) Visible.push_back(FColumns->GetColumn(Number));
  int32_t Shown = 0;
  for (int32_t Number = 0; Number < Items; ++Number) Shown += Select->GetArgument(Number)->FHidden ? 0 : 1;
  if (Shown != static_cast<int32_t>(Visible.size())) return false;
  // The item's type goes through a column first, so that a zero length or
  // scale compares as the type's own.
  std::unique_ptr<TORVColumn> Typed(static_cast<TORVColumn*>(FColumns->GetNewObject()));
  for (int32_t Number = 0; Number < Items && Number + 1 < FColumns->GetCount(); ++Number) {
    const TORVExprToken* Item = Select->GetArgument(Number);
    // A hidden item is not compared but keeps its place: if item 1 is hidden, item 2 is still
    // checked against column 3.
    if (Item->FHidden) continue;
    TORVColumn* Column = FColumns->GetColumn(Number + 1);
    Typed->SetTypeLike(Item->FDataType, Item->FSubType, Item->FLength, Item->FScale, Item->FCollation);
    if (!SameString(Column->GetName(), Item->FCorrelationName) || Column->GetDataType() != Typed->GetDataType() ||
        Column->GetSubType() != Typed->GetSubType() || Column->GetLength() != Typed->GetLength() ||
        Column->GetScale() != Typed->GetScale() || Column->GetCollation() != Typed->GetCollation())
      return false;
  }
  return true;
}

void TORVView::DeriveColumns() {
  SetupExpressionReferences();
  TORVCatalog* Catalog = FDefinition->GetCatalog();
  TORVExprToken* Query = FDefinition->FTokens;
  if (Catalog == nullptr || Query == nullptr) return;
  int32_t LiveIndex = -1;
  const bool Live = Catalog->ReturnsLiveResult(Query, LiveIndex);
  // The derived columns and their origin positions follow the query;
  // deriving them again is no change of the catalog, whatever the builders
  // mark on the way.
  TORVCatalog* Root = GetCatalog() != nullptr ? GetCatalog() : Catalog;
  // The mark is put back on success and on failure alike, so a catalog that was already modified
  // stays so and an unmodified one is not marked by a mere compile.
  const bool WasModified = Root->GetModified();
  try {
    // Columns that fit are kept together with the indexes built on them. Otherwise both lists are
    // emptied, as the index keys refer to the old columns.
    if (!ColumnsFit(Query, Live)) {
      FColumns->Clear();
      FIndexes->Clear();
      if (Live)
        Catalog->BuildLiveResultTable(Query, this);
      else
        Catalog->BuildResultTable(Query, this, false, true);
      // This is set only after the builder has succeeded, and directly rather than through
      // SetUpdateable, because deriving is not an edit of the view.
      FUpdateable = Live;
    }
    int32_t Position = 0;
    // The positions are assigned even when the stored columns were kept.
    Catalog->AssignViewOriginPositions(this, Position);
  } catch (...) {
    Root->SetModified(WasModified);
    throw;
  }
  Root->SetModified(WasModified);
}

// A read-only view's own indexes go onto the result table its query
// fills, on the result's columns of the same names.
void TORVView::CreateResultTableIndexes(TORVBaseTable* ResultTable) {
  TORVIndexes& Target = ResultTable->GetIndexes();
  for (int32_t Number = 0; Number < FIndexes->GetCount(); ++Number) {
    TORVIndex* Index = FIndexes->GetIndex(Number);
    if (Index->GetHidden()) continue;
    // The pointer owns the copy until Target has taken it; an exception before the release frees
    // it. The keys below are handed over in the same way.
    std::unique_ptr<TORVIndex> Copy(static_cast<TORVIndex*>(Target.GetNewObject()));
    Copy->SetName(Index->GetName());
    TORVIndexColumns& Keys = *Copy->GetIndexColumns();
    for (int32_t K = 0; K < Index->GetIndexColumns()->GetCount(); ++K) {
      TORVIndexColumn* From = Index->GetIndexColumns()->GetIndexColumn(K);
      std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Keys.GetNewObject()));
      // The view's index points at the view's own column, so the key has to be tied to the result
      // table's column of that name instead.
      Key->SetSourceColumn(
          static_cast<TORVColumn*>(ResultTable->GetColumns().FindByName(From->GetSourceColumn()->GetName(), true)));
      if (!From->GetDefaultCollation()) Key->SetCollation(From->GetCollation());
      Key->SetDescending(From->GetDescending());
      Keys.Add(Key.get());
      Key.release();
    }
    // The page size is checked before the index joins the table, so a failure leaves no unusable
    // index in the list.
    ResultTable->CheckPageSize(Copy.get());
    Target.Add(Copy.get());
    Copy.release();
  }
}

// ---------------------------------------------------------------- SQL texts

TORVString TORVView::GetSQL(bool IncludeExtensions) {
  TORVString SQL = u"VIEW " + QuotedViewName(FName) + u" AS" + CRLF + TrimCatalogExpression(FDefinition->GetExpression());
  // ALTER asks for the text without extensions and appends only the clauses that differ; CREATE
  // takes them all. The version line is then always written, the others only when they hold
  // something.
  if (IncludeExtensions) {
    if (FWithCheck) SQL += TORVString(CRLF) + u"WITH CHECK OPTION";
    if (!FDescription.empty()) SQL += TORVString(CRLF) + u"DESCRIPTION " + QuotedViewText(FDescription);
    SQL += TORVString(CRLF) + u"VERSION " + DecimalToSQLStr(FUserVersion, 2);
    if (!FAttributes.empty()) SQL += TORVString(CRLF) + u"ATTRIBUTES " + QuotedViewText(FAttributes);
  }
  return SQL;
}

TORVString TORVView::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                  bool /*Restricted*/) {
  // The flags make no difference: the text covers the view alone and leaves out its indexes.
  return u"CREATE " + GetSQL(true);
}

TORVString TORVView::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP VIEW " + QuotedViewName(FName);
}

void TORVView::GetExtensionsAlterSQL(TORVView* NewView, TORVString& SQL) {
  if (FWithCheck != NewView->FWithCheck)
    SQL += TORVString(CRLF) + (NewView->FWithCheck ? u"WITH CHECK OPTION" : u"WITHOUT CHECK OPTION");
  // Any difference writes the clause, so a description that has become empty is written as an
  // empty literal and clears the old one. The attributes below follow the same rule.
  if (!SameStringSensitive(FDescription, NewView->FDescription))
    SQL += TORVString(CRLF) + u"DESCRIPTION " + QuotedViewText(NewView->FDescription);
  if (FUserVersion != NewView->FUserVersion)
    SQL += TORVString(CRLF) + u"VERSION " + DecimalToSQLStr(NewView->FUserVersion, 2);
  if (!SameStringSensitive(FAttributes, NewView->FAttributes))
    SQL += TORVString(CRLF) + u"ATTRIBUTES " + QuotedViewText(NewView->FAttributes);
}

// A view whose query changes loses its indexes (its columns are derived
// again), so the ALTER is followed by the statements that create the new
// view's indexes once more.
void TORVView::BuildAlterSQL(int32_t Action, TORVConfigObject* Target, char16_t StatementTerminator) {
  FAlterSQL.clear();
  // Action 0 creates, 1 alters and 2 drops; other values leave the text empty. For an ALTER this
  // object is the old state and Target the new one.
  switch (Action) {
    case 0: FAlterSQL = GetCreateSQL(false, false, false); break;
    case 2: FAlterSQL = GetDropSQL(false, false); break;
    case 1: {
      auto* NewView = dynamic_cast<TORVView*>(Target);
      if (NewView == nullptr) break;
      // IDs are left out of the comparison, so two views that differ only there need no ALTER. If
      // anything else differs, the whole query is repeated, even for a new version number.
      if (!Compare(Target, false)) {
        FAlterSQL = u"ALTER " + NewView->GetSQL(false);
        GetExtensionsAlterSQL(NewView, FAlterSQL);
      }
      if (FDefinition->GetExpression() == NewView->FDefinition->GetExpression()) break;
      TORVIndexes& Indexes = NewView->GetIndexes();
      for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number) {
        TORVIndex* Index = Indexes.GetIndex(Number);
        if (Index->GetHidden()) continue;
        const TORVString Text = Index->GetCreateSQL(true, false, false);
        if (Text.empty()) continue;
        // The terminator goes between statements and not after the last: an ALTER with two indexes
        // gets two terminators, and a first statement gets none before it.
        if (!FAlterSQL.empty()) FAlterSQL += TORVString(1, StatementTerminator) + CRLF + CRLF;
        FAlterSQL += Text;
      }
      break;
    }
    default: break;
  }
}

}  // namespace orv
