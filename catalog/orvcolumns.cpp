/*
 * Holds the definition of a table column, the list that lays the columns out in a row, and the
 * descriptions of the information tables about columns. A column owns up to three expressions
 * (generate, compute, default), and its flag setters create and free each one together with its
 * reference lists. The ...Found methods collect the columns and functions that expression tokens
 * name, and the list's Compile then turns these references around so that a column also knows its
 * readers. The dependency methods compile first because they search those lists. Row offsets and
 * the per-kind lists are derived data, worked out again whenever the members change, are loaded or
 * are validated. Save and Load must agree on field order and version tests.
 */
#include "catalog/orvcolumns.h"

#include <memory>
#include <vector>

#include "base/orverror.h"
#include "base/orvmemocast.h"
#include "base/orvsameclasscast.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "base/orverror.h"
#include "core/orvliteral.h"
#include "core/orvorigin.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprtoken.h"
#include "sql/orvvalidater.h"

namespace orv {

// ---------------------------------------------------------------------------
// TORVColumn

namespace {

TORVString QuotedColumnName(const TORVString& Text) { return QuotedString(Text, u'"'); }

TORVString QuotedColumnText(const TORVString& Text) { return QuotedString(TrimCatalogExpression(Text), u'\''); }

// An absent expression gives empty text, so the DDL code can call this without testing the
// pointer.
TORVString ExprText(const TORVCompiledExpr* Expr) {
  return Expr != nullptr ? TrimCatalogExpression(Expr->GetExpression()) : TORVString();
}

// Both absent, or both present with texts equal but for trailing blanks and
// case.
bool SameExpr(TORVCompiledExpr* Left, TORVCompiledExpr* Right) {
  // When one side is null the pointers are equal just when both are, which also keeps Compare from
  // being called with null.
  if (Left == nullptr || Right == nullptr) return Left == Right;
  return Left->Compare(Right);
}

// Null is accepted because the reference lists exist only while an expression needs them.
void SortUnique(TORVSelectedConfigObjects* List) {
  if (List == nullptr) return;
  List->SortByID();
  List->RemoveDuplicates();
}

template <class TExpr>
void LoadExpr(TORVColumn* Column, std::unique_ptr<TExpr>& Expr, TORVMemoryStream& Stream) {
  if (Expr == nullptr) Expr = std::make_unique<TExpr>(Column);
  Expr->Load(Stream);
}

}  // namespace

TORVColumn::TORVColumn() : TORVTypedCatalogObject(true, nullptr) {}

TORVColumn::~TORVColumn() {
  // The expressions report their decompiling to the lists they fill.
  FDefaultExpr.reset();
  FComputeExpr.reset();
  FGenerateExpr.reset();
}

TORVString TORVColumn::GetTypeName() const { return u"column"; }

// A zero Length or Scale is not passed on, so the column keeps the one it holds once type and
// subtype are set. The collation is set in every case.
void TORVColumn::SetTypeLike(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale, int32_t Collation) {
  SetDataType(DataType);
  SetSubType(SubType);
  if (Length != 0) SetLength(Length);
  if (Scale != 0) SetScale(Scale);
  SetCollation(Collation);
}

// Changes only the given bits: with FCollation 5 and Bit 4, true keeps 5 and false leaves 1. It
// marks the column modified even when the bits already had that state.
void TORVColumn::SetCollationBit(int32_t Bit, bool Value) {
  FCollation = Value ? FCollation | Bit : FCollation & ~Bit;
  SetModified(true);
}

void TORVColumn::SetRequired(bool Value) {
  // An equal value returns before SetModified, so repeating a setting does not mark the column as
  // changed. The plain setters that follow work the same way.
  if (Value == FRequired) return;
  FRequired = Value;
  SetModified(true);
}

void TORVColumn::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  SetModified(true);
}

void TORVColumn::SetErrorMessage(const TORVString& Value) {
  if (Value == FErrorMessage) return;
  FErrorMessage = Value;
  SetModified(true);
}

void TORVColumn::SetIdentity(bool Value) {
  if (Value == FIdentity) return;
  FIdentity = Value;
  SetModified(true);
}

void TORVColumn::SetDefaultIdentity(bool Value) {
  if (Value == FDefaultIdentity) return;
  FDefaultIdentity = Value;
  SetModified(true);
}

void TORVColumn::SetSeedValue(int32_t Value) {
  if (Value == FSeedValue) return;
  FSeedValue = Value;
  SetModified(true);
}

void TORVColumn::SetIncrementValue(int32_t Value) {
  if (Value == FIncrementValue) return;
  FIncrementValue = Value;
  SetModified(true);
}

void TORVColumn::SetBlobCompression(int32_t Value) {
  if (Value == FBlobCompression) return;
  FBlobCompression = Value;
  SetModified(true);
}

void TORVColumn::SetOrigin(const TORVString& Value) {
  // Compared through SameString rather than ==, so a text it takes as the same leaves the stored
  // spelling as it is.
  if (SameString(Value, FOrigin)) return;
  FOrigin = Value;
  SetModified(true);
}

void TORVColumn::SetHidden(bool Value) { TORVTypedCatalogObject::SetHidden(Value); }

void TORVColumn::SetReadOnly(bool Value) { TORVTypedCatalogObject::SetReadOnly(Value); }

void TORVColumn::SetAlterRestartIdentity(bool Value) {
  if (Value == FAlterRestartIdentity) return;
  // Checked only when switching on, and before the flag is stored. The flag itself neither marks
  // the column modified nor is written by Save.
  if (Value && !FIdentity) InvalidIdentityRestartError();
  FAlterRestartIdentity = Value;
}

// Creates only what is missing, so entries already collected stay. The generate and compute
// expressions share this pair of lists, which works because their setters make the two kinds
// exclude each other.
void TORVColumn::MakeExpressionLists() {
  if (FReferencedColumns == nullptr) {
    FReferencedColumns = std::make_unique<TORVSelectedColumns>();
    FReferencedColumns->SetParent(this);
  }
  if (FReferencedFunctions == nullptr) {
    FReferencedFunctions = std::make_unique<TORVSelectedConfigObjects>();
    FReferencedFunctions->SetParent(this);
  }
}

void TORVColumn::FreeExpressionLists() {
  FReferencedColumns.reset();
  FReferencedFunctions.reset();
  // The flag describes the expression whose lists have just gone, so it must not outlive them.
  FReferencesFunctions = false;
}

// The references of a default are kept apart from those of the other two expressions. Dropping the
// default therefore leaves the shared pair alone, and a rename can tell which expression it has to
// edit.
void TORVColumn::MakeDefaultLists() {
  if (FReferencedDefaultColumns == nullptr) {
    FReferencedDefaultColumns = std::make_unique<TORVSelectedColumns>();
    FReferencedDefaultColumns->SetParent(this);
  }
  if (FReferencedDefaultFunctions == nullptr) {
    FReferencedDefaultFunctions = std::make_unique<TORVSelectedConfigObjects>();
    FReferencedDefaultFunctions->SetParent(this);
  }
}

void TORVColumn::FreeDefaultLists() {
  FReferencedDefaultColumns.reset();
  FReferencedDefaultFunctions.reset();
}

void TORVColumn::SetComputed(bool Value) {
  if (Value == FComputed) return;
  if (Value) {
    // Must run while FComputed is still false: SetGenerated(false) then frees the lists of the old
    // expression, and MakeExpressionLists below starts with empty ones. The two setters call each
    // other only with false, so they cannot recurse endlessly.
    SetGenerated(false);
    FComputed = true;
    FComputeExpr = std::make_unique<TORVComputedColumnExpr>(this);
    FComputeExpr->SetCatalog(GetCatalog());
    MakeExpressionLists();
    // Only switching on touches the read-only state. Assign and Load therefore put back the value
    // of the source or the stream after the flags are done.
    SetReadOnly(true);
  } else {
    FComputed = false;
    FComputeExpr.reset();
    // A column that is still generated goes on using the shared lists.
    if (!FGenerated) FreeExpressionLists();
  }
  SetModified(true);
}

void TORVColumn::SetGenerated(bool Value) {
  if (Value == FGenerated) return;
  if (Value) {
    // As in SetComputed, the other kind is cleared before the own flag is set, so that its
    // references are freed and not mixed with those of the new expression.
    SetComputed(false);
    FGenerated = true;
    FGenerateExpr = std::make_unique<TORVGeneratedColumnExpr>(this);
    FGenerateExpr->SetCatalog(GetCatalog());
    MakeExpressionLists();
    SetReadOnly(true);
  } else {
    FGenerated = false;
    FGenerateExpr.reset();
    if (!FComputed) FreeExpressionLists();
  }
  SetModified(true);
}

// Leaves the computed, generated and read-only states alone. Combinations that are not allowed,
// such as a default on an identity or generated column, are reported by Validate and not here.
void TORVColumn::SetDefaulted(bool Value) {
  if (Value == FDefaulted) return;
  FDefaulted = Value;
  if (Value) {
    FDefaultExpr = std::make_unique<TORVDefaultColumnExpr>(this);
    FDefaultExpr->SetCatalog(GetCatalog());
    MakeDefaultLists();
  } else {
    FDefaultExpr.reset();
    FreeDefaultLists();
  }
  SetModified(true);
}

// The slot is one byte larger than the data: FSize 4 takes 5 bytes. A large object takes 9 bytes
// whatever FSize holds.
int32_t TORVColumn::GetRowsetSize() const { return FDataType == dtLargeObject ? 9 : FSize + 1; }

// Answers without creating the list, which GetReferencingColumns would do. Callers ask this first
// so that columns nobody reads stay without one.
bool TORVColumn::GetHasReferencingColumns() const {
  return FReferencingColumns != nullptr && FReferencingColumns->GetCount() > 0;
}

TORVSelectedColumns* TORVColumn::GetReferencingColumns() {
  if (FReferencingColumns == nullptr) {
    FReferencingColumns = std::make_unique<TORVSelectedColumns>();
    FReferencingColumns->SetParent(this);
  }
  return FReferencingColumns.get();
}

// ------------------------------------------------------------ references

TORVColumn* TORVColumn::FoundColumn(TORVExprToken* Token) {
  // Turns a token into a sibling column, or null when there is none to record. FPosition is a
  // zero-based index into the parent list, so -1, or 5 in a list of five, gives null. The column
  // itself gives null too and so never enters its own reference lists, which
  // RenameDependenciesToObject has to allow for.
  if (Token->FSourceToken != nullptr) return nullptr;
  auto* Columns = dynamic_cast<TORVColumns*>(FParent);
  if (Columns == nullptr || Token->FPosition < 0 || Token->FPosition >= Columns->GetCount()) return nullptr;
  TORVColumn* Column = Columns->GetColumn(Token->FPosition);
  return Column != this ? Column : nullptr;
}

void TORVColumn::FoundFunction(TORVExprToken* Token, TORVSelectedConfigObjects& Functions) {
  // Only toUDF tokens name a stored function, and their FPosition indexes the functions of the
  // default schema. Without a catalog, a default schema or a position in range, nothing is added.
  if (Token->FTokenOperator != toUDF) return;
  TORVCatalog* Catalog = GetCatalog();
  if (Catalog == nullptr || Catalog->GetDefaultSchema() == nullptr) return;
  TORVFunctions& Stored = Catalog->GetDefaultSchema()->GetFunctions();
  if (Token->FPosition >= 0 && Token->FPosition < Stored.GetCount()) Functions.Add(Stored.GetObjects(Token->FPosition));
}

void TORVColumn::ColumnFound(TORVExprToken* Token) {
  if (TORVColumn* Column = FoundColumn(Token)) {
    // Makes the lists if they are absent, so the Add below does not rely on a flag setter having
    // run before.
    MakeExpressionLists();
    FReferencedColumns->Add(Column);
  }
}

void TORVColumn::FunctionFound(TORVExprToken* Token) {
  MakeExpressionLists();
  // Set for each function reported, while only a toUDF token with a valid position also enters the
  // list. The flag can therefore be true with FReferencedFunctions empty.
  FReferencesFunctions = true;
  FoundFunction(Token, *FReferencedFunctions);
}

void TORVColumn::DefaultColumnFound(TORVExprToken* Token) {
  if (TORVColumn* Column = FoundColumn(Token)) {
    MakeDefaultLists();
    FReferencedDefaultColumns->Add(Column);
  }
}

void TORVColumn::DefaultFunctionFound(TORVExprToken* Token) {
  MakeDefaultLists();
  FoundFunction(Token, *FReferencedDefaultFunctions);
}

void TORVColumn::SetupExpressionReferences() {
  // ColumnFound adds an entry for each token, so an expression such as A + A lists the same column
  // twice until this runs.
  SortUnique(FReferencedColumns.get());
  SortUnique(FReferencedFunctions.get());
}

// Undoes the references in both directions. This column is first taken out of the referencing list
// of each column it reads, and only then are its own lists emptied, since FReferencedColumns is
// what tells which columns to visit.
void TORVColumn::ClearExpressionReferences() {
  if (FReferencedColumns != nullptr) {
    for (int32_t Index = 0; Index < FReferencedColumns->GetCount(); ++Index) {
      TORVColumn* Referenced = FReferencedColumns->GetColumn(Index);
      // Tested first because GetReferencingColumns would create an empty list.
      if (!Referenced->GetHasReferencingColumns()) continue;
      TORVSelectedColumns* Referencing = Referenced->GetReferencingColumns();
      for (int32_t Position = 0; Position < Referencing->GetCount(); ++Position)
        if (Referencing->GetObjects(Position)->GetID() == FID) {
          Referencing->Delete(Position);
          // One entry per reader is enough to remove, and leaving at once avoids walking on over
          // positions that the deletion has shifted.
          break;
        }
    }
    FReferencedColumns->Clear();
  }
  FReferencesFunctions = false;
  if (FReferencedFunctions != nullptr) FReferencedFunctions->Clear();
}

void TORVColumn::SetupDefaultExpressionReferences() {
  SortUnique(FReferencedDefaultColumns.get());
  SortUnique(FReferencedDefaultFunctions.get());
}

// There are no back links to undo here, as SetupReferencingColumns follows only the references of
// generated and computed columns.
void TORVColumn::ClearDefaultExpressionReferences() {
  if (FReferencedDefaultColumns != nullptr) FReferencedDefaultColumns->Clear();
  if (FReferencedDefaultFunctions != nullptr) FReferencedDefaultFunctions->Clear();
}

void TORVColumn::Compile() {
  // The generate expression is compiled only when the column sits in a list that has a parent
  // itself. In a loose column or a loose list it is passed over, while the compute and default
  // expressions are compiled all the same.
  TORVColumnExpr* Generate = FParent != nullptr && FParent->GetParent() != nullptr ? FGenerateExpr.get() : nullptr;
  // Every opening of a table compiles each column, and most have no
  // expression: the catalog, a walk up the parents, is looked up only for
  // one that has.
  if (Generate == nullptr && FComputeExpr == nullptr && FDefaultExpr == nullptr) return;
  TORVCatalog* Catalog = GetCatalog();
  auto CompileExpr = [Catalog](TORVColumnExpr* Expr) {
    if (Expr == nullptr) return;
    // Load creates expressions without giving them a catalog, so it is supplied here before
    // compiling. A catalog that is already set is not replaced.
    if (Expr->GetCatalog() == nullptr && Catalog != nullptr) Expr->SetCatalog(Catalog);
    Expr->Compile();
  };
  CompileExpr(Generate);
  CompileExpr(FComputeExpr.get());
  CompileExpr(FDefaultExpr.get());
}

void TORVColumn::Decompile() {
  if (FGenerateExpr != nullptr) FGenerateExpr->Decompile();
  if (FComputeExpr != nullptr) FComputeExpr->Decompile();
  if (FDefaultExpr != nullptr) FDefaultExpr->Decompile();
}

// ------------------------------------------------------------ dependencies

namespace {

// The Default schema's tables and views, for the walks of a column; none
// outside a catalog.
std::vector<TORVConfigObjects*> Referrers(TORVCatalog* Catalog) {
  if (Catalog == nullptr || Catalog->GetDefaultSchema() == nullptr) return {};
  TORVSchema* Schema = Catalog->GetDefaultSchema();
  return {&Schema->GetBaseTables(), &Schema->GetViews()};
}

// Matches by ID and not by pointer, so another object with the same ID counts as held. The kind of
// Obj is not looked at, which is why callers check whether it is a column before they choose a
// list.
bool HoldsSelected(TORVSelectedConfigObjects* List, TORVConfigObject* Obj) {
  if (List == nullptr) return false;
  for (int32_t Index = 0; Index < List->GetCount(); ++Index)
    if (List->GetObjects(Index)->GetID() == Obj->GetID()) return true;
  return false;
}

}  // namespace

void TORVColumn::SetDependencies() {
  // A column does not know who uses it. Each table and view list is asked to add what refers to
  // this column, so dependents are found from the referring side.
  for (TORVConfigObjects* List : Referrers(GetCatalog())) List->AddDependenciesToObject(this);
}

void TORVColumn::RenameDependencies(const TORVString& NewName) {
  for (TORVConfigObjects* List : Referrers(GetCatalog())) List->RenameDependenciesToObject(this, NewName);
}

void TORVColumn::AddDependenciesToObject(TORVConfigObject* Obj) {
  // Compiling is what fills the four lists searched below; without it a column not compiled yet
  // could miss references.
  Compile();
  // The casts give the braced list a single element type, as the pointers are of different list
  // classes. Absent lists appear as null and are skipped.
  for (TORVSelectedConfigObjects* List :
       {static_cast<TORVSelectedConfigObjects*>(FReferencedColumns.get()), FReferencedFunctions.get(),
        static_cast<TORVSelectedConfigObjects*>(FReferencedDefaultColumns.get()), FReferencedDefaultFunctions.get()})
    if (List != nullptr) List->AddDependenciesToObject(Obj);
}

void TORVColumn::ResetDependenciesToObject(TORVConfigObject* Obj, int32_t NewID) {
  // Compiled first so that the lists hold the references to the old ID before they are moved to
  // NewID.
  Compile();
  for (TORVSelectedConfigObjects* List :
       {static_cast<TORVSelectedConfigObjects*>(FReferencedColumns.get()), FReferencedFunctions.get(),
        static_cast<TORVSelectedConfigObjects*>(FReferencedDefaultColumns.get()), FReferencedDefaultFunctions.get()})
    if (List != nullptr) List->ResetDependenciesToObject(Obj, NewID);
}

void TORVColumn::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  Compile();
  // The old name is taken from Obj, so this has to run before Obj itself is given the new name.
  const TORVString OldName = Obj->GetName();
  bool Renamed = false;
  auto Rename = [&](TORVCompiledExpr* Expr, TORVTokenType SymbolType) {
    if (Expr == nullptr) return;
    // The text is compared before and after, so a column whose expressions come out unchanged is
    // not marked modified.
    const TORVString Before = Expr->GetExpression();
    Expr->RenameSymbols(SymbolType, OldName, NewName);
    Renamed = Renamed || Expr->GetExpression() != Before;
  };
  const bool IsColumn = dynamic_cast<TORVColumn*>(Obj) != nullptr;
  // The column itself is tested separately because FoundColumn keeps it out of its own lists, so
  // an expression that names its own column would not be noticed through HoldsSelected.
  if (Obj == this || (IsColumn && HoldsSelected(FReferencedColumns.get(), Obj))) {
    Rename(FComputeExpr.get(), ttCOLUMNREF);
    Rename(FGenerateExpr.get(), ttCOLUMNREF);
  } else if (!IsColumn && HoldsSelected(FReferencedFunctions.get(), Obj)) {
    Rename(FComputeExpr.get(), ttFUNCREF);
    Rename(FGenerateExpr.get(), ttFUNCREF);
  }
  // A test of its own and not another branch of the one above, since Obj may be named by the
  // default as well as by the compute or generate expression.
  if (Obj == this || (IsColumn && HoldsSelected(FReferencedDefaultColumns.get(), Obj)))
    Rename(FDefaultExpr.get(), ttCOLUMNREF);
  else if (!IsColumn && HoldsSelected(FReferencedDefaultFunctions.get(), Obj))
    Rename(FDefaultExpr.get(), ttFUNCREF);
  if (Renamed) SetModified(true);
}

// ------------------------------------------------------------ origins

TORVColumn* TORVColumn::GetBaseColumn() {
  // Follows the origin texts from column to column until one has no origin or a base table is
  // reached. A column without an origin returns itself.
  TORVCatalog* Home = GetCatalog();
  int32_t StepsLeft = 0;
  if (Home != nullptr)
    for (TORVSchema* Schema : {Home->GetInformationSchema(), Home->GetDefaultSchema()})
      if (Schema != nullptr) StepsLeft += Schema->GetBaseTables().GetCount() + Schema->GetViews().GetCount();
  // Limits the number of hops, so that origins that lead back to each other end in an error and
  // not in an endless loop. With 12 tables and 3 views in the two schemas 15 hops are allowed;
  // with nothing to count, 100.
  StepsLeft = StepsLeft > 0 ? StepsLeft : 100;
  TORVColumn* Current = this;
  while (!Current->FOrigin.empty()) {
    if (StepsLeft-- <= 0) ValidateError(u"The origins of the column form a loop", 0, 0);
    TORVString DatabaseName;
    TORVString SchemaName;
    TORVString TableName;
    TORVString ColumnName;
    ParseOrigin(Current->FOrigin, DatabaseName, SchemaName, TableName, ColumnName);
    TORVCatalog* Catalog = Home;
    if (!DatabaseName.empty()) {
      // A column outside a catalog can still reach other databases through its own FConfig; only
      // when that is null too does the lookup fail.
      TORVConfig* Owner = Home != nullptr ? Home->GetConfig() : FConfig;
      if (Owner == nullptr) ValidateError(u"The catalog was not read properly", 0, 0);
      auto* Database = static_cast<TORVDatabaseContainer*>(Owner->GetDatabases().FindByName(DatabaseName, true));
      if (Database->GetCatalog() == nullptr) Database->CatalogReadError();
      Catalog = Database->GetCatalog();
    }
    // With neither a catalog nor a database name there is nowhere to look, so the last column
    // reached is taken as the base.
    if (Catalog == nullptr) return Current;
    TORVSchema* Schema = SchemaName.empty() ? Catalog->GetDefaultSchema()
                                            : static_cast<TORVSchema*>(Catalog->GetSchemas().FindByName(SchemaName, true));
    TORVVirtualTable* Table = Catalog->FindVirtualTable(Schema, TableName, nullptr, true, true);
    Current = static_cast<TORVColumn*>(Table->GetColumns().FindByName(ColumnName, true));
    // The column of a base table ends the walk whatever its own FOrigin says.
    if (MemoCast<TORVBaseTable>(Table) != nullptr) break;
  }
  return Current;
}

void TORVColumn::SetOriginConstraintInfo(TORVVirtualTable* /*TableToUse*/) {
  // Cleared before the tests, so an early return leaves both flags false and not as an earlier
  // call had set them.
  FOriginUnique = false;
  FOriginKey = false;
  if (FOrigin.empty()) return;
  TORVColumn* Base = GetBaseColumn();
  // The parent of a column is its list and the parent of the list is the table. A column that is
  // loose, or whose table is not a base table, gives null and stops at the next test.
  auto* Table = MemoCast<TORVBaseTable>(Base->GetParent() != nullptr ? Base->GetParent()->GetParent() : nullptr);
  if (Base == this || Table == nullptr) return;
  TORVConstraints& Constraints = Table->GetConstraints();
  for (int32_t Number = 0; Number < Constraints.GetCount(); ++Number) {
    TORVConstraint* Constraint = Constraints.GetConstraint(Number);
    const int32_t Type = Constraint->GetConstraintType();
    if (Type != ctPrimaryKey && Type != ctUnique) continue;
    TORVConstraintColumns* Columns = Constraint->GetConstraintColumns();
    for (int32_t K = 0; Columns != nullptr && K < Columns->GetCount(); ++K) {
      // Being anywhere in the constraint is enough. The first primary key or unique constraint in
      // list order that holds the base column decides, and the method returns after setting a
      // single flag.
      if (Columns->GetConstraintColumn(K)->GetColumnID() != Base->GetID()) continue;
      (Type == ctPrimaryKey ? FOriginKey : FOriginUnique) = true;
      return;
    }
  }
}

// ------------------------------------------------------------ validation

void TORVColumn::InvalidColumnTypeError() {
  ValidateError(FormatString(u"The data type %s is invalid", {GetDataTypeName()}), 0, 0);
}

void TORVColumn::MinColumnLengthError() {
  ValidateError(FormatString(u"The size is below the minimum of %s", {u"1"}), 0, 0);
}

void TORVColumn::MaxColumnLengthError() {
  // The number in the text comes from the same constant that Validate tests against, so the two
  // cannot drift apart.
  ValidateError(FormatString(u"The size is above the maximum of %s", {IntToString(MaxColumnLength)}), 0, 0);
}

void TORVColumn::MinColumnScaleError() {
  ValidateError(FormatString(ORV_SCALE_BELOW_MINIMUM_MSG, {u"0"}), 0, 0);
}

void TORVColumn::MaxColumnScaleError() {
  ValidateError(FormatString(ORV_SCALE_ABOVE_MAXIMUM_MSG, {IntToString(MaxColumnScale)}), 0, 0);
}

void TORVColumn::InvalidIdentityTypeError() {
  ValidateError(FormatString(u"The data type %s is invalid for an identity column", {GetDataTypeName()}), 0, 0);
}

void TORVColumn::InvalidIdentityDefaultError() {
  ValidateError(u"Default expressions cannot be specified for identity columns", 0, 0);
}

void TORVColumn::InvalidIdentityRestartError() {
  ValidateError(u"Only identity columns can have their sequence restarted", 0, 0);
}

void TORVColumn::InvalidBlobCompressionError() {
  ValidateError(FormatString(u"The compression %s is invalid", {IntToString(FBlobCompression)}), 0, 0);
}

void TORVColumn::InvalidGeneratedTypeError() {
  ValidateError(u"Identity columns cannot be also generated columns", 0, 0);
}

void TORVColumn::InvalidGeneratedDefaultError() {
  ValidateError(u"Default expressions cannot be specified for generated columns", 0, 0);
}

void TORVColumn::Validate() {
  TORVTypedCatalogObject::Validate();
  if (FDataType == 0) InvalidColumnTypeError();
  // Both limits are inclusive: 1 and MaxColumnLength pass, 0 and MaxColumnLength + 1 do not. Other
  // data types get no length check here.
  if (FDataType == dtCharacter || FDataType == dtBytes) {
    if (FLength < 1) MinColumnLengthError();
    if (FLength > MaxColumnLength) MaxColumnLengthError();
  }
  if (FDataType == dtDecimal) {
    if (FScale < 0) MinColumnScaleError();
    if (FScale > MaxColumnScale) MaxColumnScaleError();
  }
  // The data type selects the rule: a large object may have 0 to 9, any other type must have 0. A
  // compression left over from an earlier large object type is therefore reported.
  if (FDataType == dtLargeObject ? FBlobCompression < 0 || FBlobCompression > 9 : FBlobCompression != 0)
    InvalidBlobCompressionError();
  // An identity column gets its values from its seed and increment, which leaves no room for a
  // default and requires the integer type.
  if (FIdentity) {
    if (FDataType != dtInteger) InvalidIdentityTypeError();
    if (FDefaulted) InvalidIdentityDefaultError();
  }
  if (FGenerated) {
    if (FIdentity) InvalidGeneratedTypeError();
    if (FDefaulted) InvalidGeneratedDefaultError();
  }
}

void TORVColumn::CheckSystemObject() {
  TORVTypedCatalogObject::CheckSystemObject();
  // A column of this name counts as a system object even where the base check lets it pass.
  if (SameString(FName, u"__RowID")) SystemObjectError();
}

// ------------------------------------------------------------ copy, compare

void TORVColumn::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVTypedCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = SameClassCast<TORVColumn>(FromObject, this);
  if (From == nullptr || From == this) return;
  FRowOffset = From->FRowOffset;
  FDataType = From->FDataType;
  FSubType = From->FSubType;
  FLength = From->FLength;
  FSize = From->FSize;
  FScale = From->FScale;
  FCollation = From->FCollation;
  FRequired = From->FRequired;
  FErrorCode = From->FErrorCode;
  FErrorMessage = From->FErrorMessage;
  // Plain fields are copied directly, but the three expression flags go through their setters.
  // These create or free the expression and its lists, so that there is an object to copy the text
  // into.
  SetGenerated(From->FGenerated);
  if (FGenerateExpr != nullptr) FGenerateExpr->Assign(From->FGenerateExpr.get(), CopyReferences);
  FIdentity = From->FIdentity;
  FDefaultIdentity = From->FDefaultIdentity;
  FSeedValue = From->FSeedValue;
  FIncrementValue = From->FIncrementValue;
  SetComputed(From->FComputed);
  if (FComputeExpr != nullptr) FComputeExpr->Assign(From->FComputeExpr.get(), CopyReferences);
  // The column and function lists are created and freed as a pair, so testing the column lists of
  // both sides covers the function lists too.
  if (FReferencedColumns != nullptr && From->FReferencedColumns != nullptr) {
    FReferencedColumns->Assign(From->FReferencedColumns.get(), true);
    FReferencedFunctions->Assign(From->FReferencedFunctions.get(), true);
    FReferencesFunctions = From->FReferencesFunctions;
  }
  // No flag governs the referencing list, so it is copied on its own. When the source has none the
  // target's is dropped, or old back links would remain.
  if (From->FReferencingColumns != nullptr)
    GetReferencingColumns()->Assign(From->FReferencingColumns.get(), true);
  else
    FReferencingColumns.reset();
  SetDefaulted(From->FDefaulted);
  if (FDefaultExpr != nullptr) {
    FDefaultExpr->Assign(From->FDefaultExpr.get(), CopyReferences);
    // The lists are not tested for null: a default expression exists only together with its flag
    // and both lists, and SetDefaulted has just matched the flag to the source.
    FReferencedDefaultColumns->Assign(From->FReferencedDefaultColumns.get(), true);
    FReferencedDefaultFunctions->Assign(From->FReferencedDefaultFunctions.get(), true);
  }
  FBlobCompression = From->FBlobCompression;
  FOrigin = From->FOrigin;
  FOriginUnique = From->FOriginUnique;
  FOriginKey = From->FOriginKey;
  // The flags and expressions came from another column: the read-only
  // state is the source's, not what the flag setters implied.
  FReadOnly = From->FReadOnly;
}

bool TORVColumn::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  // Row offset, origin, origin flags and reference lists are not compared here. Columns that this
  // method finds equal get no ALTER text from BuildAlterSQL.
  if (!TORVTypedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVColumn*>(ObjectToCompare);
  return Other != nullptr && FDataType == Other->FDataType && FSubType == Other->FSubType &&
         FLength == Other->FLength && FSize == Other->FSize && FScale == Other->FScale &&
         FCollation == Other->FCollation && FRequired == Other->FRequired && FErrorCode == Other->FErrorCode &&
         FErrorMessage == Other->FErrorMessage && FGenerated == Other->FGenerated &&
         SameExpr(FGenerateExpr.get(), Other->FGenerateExpr.get()) && FIdentity == Other->FIdentity &&
         FDefaultIdentity == Other->FDefaultIdentity && FSeedValue == Other->FSeedValue &&
         FIncrementValue == Other->FIncrementValue && FComputed == Other->FComputed &&
         SameExpr(FComputeExpr.get(), Other->FComputeExpr.get()) && FDefaulted == Other->FDefaulted &&
         SameExpr(FDefaultExpr.get(), Other->FDefaultExpr.get()) && FBlobCompression == Other->FBlobCompression;
}

TORVAlterStates TORVColumn::GetAlterState(TORVColumn* OldColumn) {
  TORVAlterStates States;
  // Works out what changing OldColumn into this column costs the table. Besides returning the
  // states, it marks dependent constraints and indexes as altered and sets FOldPosition, so it is
  // more than a query.
  States.Include(asColumnsAltered);
  States.Include(asColumnAltered);
  auto Rebuild = [&States] {
    States.Include(asRebuild);
    States.Include(asRebuildRows);
  };
  // Compares the texts only when both versions are generated. Gaining or losing the flag is tested
  // separately below.
  const bool GenerateChanged =
      FGenerated && OldColumn->FGenerated && !SameExpr(FGenerateExpr.get(), OldColumn->FGenerateExpr.get());
  const bool ComputeChanged =
      FComputed && OldColumn->FComputed && !SameExpr(FComputeExpr.get(), OldColumn->FComputeExpr.get());
  // Scale and subtype are part of the stored form too: a decimal keeps its
  // digits at its scale, a CLOB its characters rather than bytes.
  const bool StorageChanged = FDataType != OldColumn->FDataType || FLength != OldColumn->FLength ||
                              FSize != OldColumn->FSize || FScale != OldColumn->FScale ||
                              FSubType != OldColumn->FSubType;
  // ComputeChanged is missing on purpose: a computed column adds nothing to the row size in
  // SetupColumnInformation, so a new formula leaves the stored rows as they are. Turning FComputed
  // on or off does change the row.
  if (StorageChanged || FGenerated != OldColumn->FGenerated || GenerateChanged || FComputed != OldColumn->FComputed)
    Rebuild();
  if (FDataType == dtLargeObject && FBlobCompression != OldColumn->FBlobCompression) Rebuild();
  // Rows stored so far may hold nulls that the new NOT NULL forbids. The opposite change cannot be
  // violated by any row and adds no state here.
  if (FRequired && !OldColumn->FRequired) {
    States.Include(asConstraintsAltered);
    States.Include(asCheckConstraintAltered);
  }
  // A new collation alone needs no rebuilt rows, but it changes how text compares, so dependents
  // are gone through as well. ComputeChanged counts here for a similar reason: the values that
  // dependents see may differ.
  if (StorageChanged || FCollation != OldColumn->FCollation || FGenerated != OldColumn->FGenerated ||
      FComputed != OldColumn->FComputed || GenerateChanged || ComputeChanged) {
    // Cached references are dropped and the dependencies gathered again, so that the loop below
    // works on the current dependents.
    ResetReferences();
    UpdateDependencies();
    TORVSelectedConfigObjects* Dependents = GetHasDependencies() ? GetDependencies() : nullptr;
    for (int32_t Position = 0; Dependents != nullptr && Position < Dependents->GetCount(); ++Position) {
      TORVConfigObject* Dependent = Dependents->GetObjects(Position);
      if (auto* Constraint = dynamic_cast<TORVConstraint*>(Dependent)) {
        Constraint->SetAltered(true);
        States.Include(asConstraintsAltered);
        // Constraint types 1 to 3 need their indexes rebuilt, type 4 only reports a check
        // constraint. Any other type is merely marked as altered with asConstraintsAltered.
        if (Constraint->GetConstraintType() >= 1 && Constraint->GetConstraintType() <= 3) {
          States.Include(asRebuild);
          States.Include(asRebuildIndexes);
          States.Include(asKeyConstraintAltered);
        } else if (Constraint->GetConstraintType() == 4) {
          States.Include(asCheckConstraintAltered);
        }
      } else if (auto* Index = dynamic_cast<TORVIndex*>(Dependent)) {
        // Index types other than 0 and 4 are passed over and keep their state.
        if (Index->GetIndexType() != 0 && Index->GetIndexType() != 4) continue;
        Index->SetAltered(true);
        Index->ResetCollation(this);
        States.Include(asRebuild);
        States.Include(asRebuildIndexes);
        States.Include(asIndexesAltered);
      }
    }
  }
  // Normally the old position is carried over, 3 staying 3. A changed generate expression gives -1
  // and so cuts the link to the old position.
  FOldPosition = GenerateChanged ? -1 : OldColumn->FOldPosition;
  return States;
}

// ------------------------------------------------------------ stream

void TORVColumn::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  // The order of the writes is the stream format: Load reads the same fields in the same order
  // under the same version tests, so a change on one side needs its match on the other.
  TORVTypedCatalogObject::Save(Stream, CRCOnly);
  for (int32_t Value : {FDataType, FSubType, FLength, FSize, FScale}) Stream.WriteInteger(Value);
  // The short form ends after these three values. Collation, NOT NULL, defaults and expression
  // texts are not part of it, so a change to one of them alone leaves these bytes the same.
  if (CRCOnly) {
    Stream.WriteBoolean(FIdentity);
    Stream.WriteBoolean(FComputed);
    Stream.WriteInteger(FBlobCompression);
    return;
  }
  const TORVCurrency Version = GetConfigVersion();
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FRequired);
  if (Version >= ColumnErrorCodeVersion) {
    Stream.WriteInteger(FErrorCode);
    Stream.WriteString(FErrorMessage);
  }
  // Strictly greater, unlike the other version tests here: at exactly ColumnGeneratedVersion the
  // flag is not written, and Load uses the same comparison.
  if (Version > ColumnGeneratedVersion) {
    Stream.WriteBoolean(FGenerated);
    // Relies on the rule that a set flag has its expression; the same holds for the computed and
    // default parts below.
    if (FGenerated) FGenerateExpr->Save(Stream);
  }
  Stream.WriteBoolean(FIdentity);
  Stream.WriteBoolean(FDefaultIdentity);
  Stream.WriteInteger(FSeedValue);
  Stream.WriteInteger(FIncrementValue);
  Stream.WriteBoolean(FComputed);
  if (FComputed) FComputeExpr->Save(Stream);
  Stream.WriteBoolean(FDefaulted);
  if (FDefaulted) FDefaultExpr->Save(Stream);
  Stream.WriteInteger(FBlobCompression);
  Stream.WriteString(FOrigin);
  if (Version >= ColumnOriginFlagsVersion) {
    Stream.WriteBoolean(FOriginUnique);
    Stream.WriteBoolean(FOriginKey);
  }
}

void TORVColumn::Load(TORVMemoryStream& Stream) {
  TORVTypedCatalogObject::Load(Stream);
  const TORVCurrency Version = GetConfigVersion();
  FDataType = Stream.ReadInteger();
  FSubType = Stream.ReadInteger();
  FLength = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
  FScale = Stream.ReadInteger();
  FCollation = Stream.ReadInteger();
  // The slot size adds up to the row size: a damaged size must not reach it.
  if (FDataType != dtLargeObject) {
    if (FSize < 0) MinColumnLengthError();
    // The largest slot: the longest VARCHAR in the widest character set,
    // its length prefix included.
    int32_t Length = 0;
    int32_t Largest = 0;
    AssignLength(CharacterSetUnicode, dtCharacter, stVarChar, MaxColumnLength, Length, Largest, false);
    // The limit is inclusive, so a slot of exactly Largest is accepted. Large objects skip both
    // tests because GetRowsetSize does not use their FSize.
    if (FSize > Largest) MaxColumnLengthError();
  }
  FRequired = Stream.ReadBoolean();
  // Older streams lack these two fields, and an object that is loaded again must not keep the
  // values it had before.
  FErrorCode = 0;
  FErrorMessage.clear();
  if (Version >= ColumnErrorCodeVersion) {
    FErrorCode = Stream.ReadInteger();
    Stream.ReadString(FErrorMessage);
  }
  // The flags go through their setters so that each expression exists
  // exactly while its flag is set; the stored read-only flag stays.
  const bool ReadOnly = FReadOnly;
  // The order of the operands matters: the boolean is read only when the version has it. Reading
  // it regardless would shift all the fields that follow.
  const bool Generated = Version > ColumnGeneratedVersion && Stream.ReadBoolean();
  if (!Generated) SetGenerated(false);
  if (Generated) {
    if (!FGenerated) {
      // Does by hand what SetGenerated(true) does to flags, expression and lists, without its
      // SetCatalog and SetModified calls. Compile supplies the catalog later.
      FComputed = false;
      FComputeExpr.reset();
      FGenerated = true;
      FGenerateExpr = std::make_unique<TORVGeneratedColumnExpr>(this);
      MakeExpressionLists();
    }
    FGenerateExpr->Load(Stream);
  }
  FIdentity = Stream.ReadBoolean();
  FDefaultIdentity = Stream.ReadBoolean();
  FSeedValue = Stream.ReadInteger();
  FIncrementValue = Stream.ReadInteger();
  if (Stream.ReadBoolean()) {
    if (!FComputed) {
      FComputed = true;
      FComputeExpr = std::make_unique<TORVComputedColumnExpr>(this);
      MakeExpressionLists();
    }
    // A column that was computed already keeps its expression object and only loads new content
    // into it.
    FComputeExpr->Load(Stream);
  } else if (FComputed) {
    FComputed = false;
    FComputeExpr.reset();
    // The lists may belong to the generate expression read just above, in which case they have to
    // stay.
    if (!FGenerated) FreeExpressionLists();
  }
  if (Stream.ReadBoolean()) {
    if (!FDefaulted) {
      FDefaulted = true;
      FDefaultExpr = std::make_unique<TORVDefaultColumnExpr>(this);
      MakeDefaultLists();
    }
    FDefaultExpr->Load(Stream);
  } else if (FDefaulted) {
    FDefaulted = false;
    FDefaultExpr.reset();
    FreeDefaultLists();
  }
  FReadOnly = ReadOnly;
  FBlobCompression = Stream.ReadInteger();
  FOrigin.clear();
  Stream.ReadString(FOrigin);
  // Streams before ColumnOriginFlagsVersion carry no flags, so both stay false until
  // SetOriginConstraintInfo works them out.
  FOriginUnique = false;
  FOriginKey = false;
  if (Version >= ColumnOriginFlagsVersion) {
    FOriginUnique = Stream.ReadBoolean();
    FOriginKey = Stream.ReadBoolean();
  }
}

int32_t TORVColumn::GetMemorySize() {
  int32_t Size = TORVTypedCatalogObject::GetMemorySize() + StringSize(FErrorMessage) + StringSize(FOrigin) +
                 StringSize(FAlterSQL);
  // Only the text of each expression is counted, not what compiling it builds.
  for (const TORVCompiledExpr* Expr :
       {static_cast<const TORVCompiledExpr*>(FGenerateExpr.get()), static_cast<const TORVCompiledExpr*>(FComputeExpr.get()),
        static_cast<const TORVCompiledExpr*>(FDefaultExpr.get())})
    if (Expr != nullptr) Size += StringSize(Expr->GetExpression());
  for (TORVConfigObjects* List :
       {static_cast<TORVConfigObjects*>(FReferencedColumns.get()), static_cast<TORVConfigObjects*>(FReferencingColumns.get()),
        static_cast<TORVConfigObjects*>(FReferencedFunctions.get()),
        static_cast<TORVConfigObjects*>(FReferencedDefaultColumns.get()),
        static_cast<TORVConfigObjects*>(FReferencedDefaultFunctions.get())})
    if (List != nullptr) Size += List->GetMemorySize();
  return Size;
}

// ------------------------------------------------------------ DDL text

TORVString TORVColumn::GetSQL(bool IncludeDescription) {
  // Builds the definition without the column name, so that CREATE and ADD can put the name in
  // front and ALTER can place the same text after AS.
  TORVString Result = DataTypeToSQLString(FDataType, FSubType, FLength, FScale);
  if (FDataType == dtCharacter || (FDataType == dtLargeObject && FSubType == stClob)) {
    // The column's own collation: the session's information collation
    // belongs to the information tables, not to the definition.
    TORVConfig* Owner = FConfig;
    if (Owner == nullptr && GetCatalog() != nullptr) Owner = GetCatalog()->GetConfig();
    TORVString CollationName;
    // The name of the collation comes from a callback of the configuration. Without a
    // configuration, a callback or a name the COLLATE clause is left out and the rest is written
    // as usual.
    if (Owner != nullptr && Owner->GetOnGetCollationName()) CollationName = Owner->GetOnGetCollationName()(FCollation);
    if (!CollationName.empty()) Result += u" COLLATE " + QuotedColumnName(CollationName);
  }
  if (FDataType == dtLargeObject && FBlobCompression != 0) Result += u" COMPRESSION " + IntToString(FBlobCompression);
  // At most one value clause is written, with generated before identity, computed and default. An
  // identity with seed 10 and increment 5 gives GENERATED ALWAYS AS IDENTITY (START WITH 10,
  // INCREMENT BY 5).
  if (FGenerated)
    Result += u" GENERATED ALWAYS AS " + ExprText(FGenerateExpr.get());
  else if (FIdentity)
    Result += (FDefaultIdentity ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                                : u" GENERATED ALWAYS AS IDENTITY (START WITH ") +
              IntToString(FSeedValue) + u", " + u"INCREMENT BY " + IntToString(FIncrementValue) + u")";
  else if (FComputed)
    Result += u" COMPUTED ALWAYS AS " + ExprText(FComputeExpr.get());
  else if (FDefaulted)
    Result += u" DEFAULT " + ExprText(FDefaultExpr.get());
  if (FRequired) {
    Result += u" NOT NULL";
    // The error code and message belong to NOT NULL, so they appear only with it, and only for a
    // code other than 0.
    if (FErrorCode != 0) Result += u" ERROR CODE " + IntToString(FErrorCode) + u" MESSAGE " + QuotedString(FErrorMessage, u'\'');
  }
  // ALTER asks for the text without this part because it writes a DESCRIPTION clause of its own,
  // which is there even when the description is empty.
  if (IncludeDescription && !FDescription.empty()) Result += u" DESCRIPTION " + QuotedColumnText(FDescription);
  return Result;
}

TORVString TORVColumn::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                    bool /*Restricted*/) {
  return QuotedColumnName(FName) + u" " + GetSQL(true);
}

TORVString TORVColumn::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP COLUMN " + QuotedColumnName(FName);
}

void TORVColumn::BuildAlterSQL(int32_t Action, TORVConfigObject* Target, char16_t /*StatementTerminator*/) {
  auto* Other = dynamic_cast<TORVColumn*>(Target);
  // Action 0 adds this column, 1 changes it into Target and 2 drops it; any other value empties
  // the text. Target matters only for action 1.
  switch (Action) {
    case 0: FAlterSQL = u"ADD COLUMN " + GetCreateSQL(false, false, false); break;
    case 1:
      // Nothing is written when Target is no column or has the same definition. An empty FAlterSQL
      // thus means that there is nothing to alter.
      if (Other == nullptr || Compare(Other, false))
        FAlterSQL.clear();
      else
        FAlterSQL = u"ALTER COLUMN " + QuotedColumnName(FName) + u" AS " + Other->GetSQL(false) + u" DESCRIPTION " +
                    QuotedColumnText(Other->GetDescription());
      break;
    case 2: FAlterSQL = GetDropSQL(false, false); break;
    default: FAlterSQL.clear(); break;
  }
}

// ---------------------------------------------------------------------------
// TORVColumns

TORVColumns::TORVColumns() : TORVColumns(true) {}

TORVColumns::TORVColumns(bool OwnsObjects) : TORVCatalogObjects(OwnsObjects) {}

TORVColumns::~TORVColumns() = default;

TORVString TORVColumns::GetTypeName() const { return u"column"; }

TORVString TORVColumns::GetParentName() const {
  // A view that is temporary for the session goes by its internal name here; other parents keep
  // the name the base class gives.
  if (FParent != nullptr && FParent->GetTemporaryForSession() && dynamic_cast<TORVView*>(FParent) != nullptr)
    return FParent->GetInternalName();
  return TORVCatalogObjects::GetParentName();
}

TORVConfigObject* TORVColumns::CreateObject() { return new TORVColumn(); }

void TORVColumns::ObjectsChanged() {
  if (FOwnsObjects) SetupColumnInformation();
}

void TORVColumns::Validate() {
  TORVCatalogObjects::Validate();
  SetupColumnInformation();
}

void TORVColumns::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogObjects::Assign(FromObject, CopyReferences);
  // A copy of another list's members set the information up already, as
  // the change of members.
  auto* From = SameClassCast<TORVConfigObjects>(FromObject, this);
  if (From == nullptr || From == this) SetupColumnInformation();
}

void TORVColumns::Load(TORVMemoryStream& Stream) {
  TORVCatalogObjects::Load(Stream);
  // TORVColumn::Save does not write row offsets or the per-kind lists, so they are rebuilt from
  // the loaded members.
  SetupColumnInformation();
}

void TORVColumns::Compile() {
  TORVCatalogObjects::Compile();
  // Has to follow the compiling of the members, because it reads the reference lists that
  // compiling fills.
  SetupReferencingColumns();
}

// Creates a list on first use with this list as its parent, so a kind of column that nobody asks
// for costs no list.
TORVSelectedColumns* TORVColumns::Derived(std::unique_ptr<TORVSelectedColumns>& List) {
  if (List == nullptr) {
    List = std::make_unique<TORVSelectedColumns>();
    List->SetParent(this);
  }
  return List.get();
}

void TORVColumns::SetupColumnInformation() {
  // A list that does not own its columns shares them with another one. Setting row offsets from
  // here would overwrite those of the owning list.
  if (!FOwnsObjects) return;
  // Columns start right after the row header. With FSize 4 and 20 the first is at RowHeaderSize,
  // the second at RowHeaderSize + 5, and the row ends at RowHeaderSize + 26.
  FRowsetRowSize = RowHeaderSize;
  // The lists are emptied and not freed, so pointers to them that were handed out earlier stay
  // valid.
  for (std::unique_ptr<TORVSelectedColumns>* List :
       {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns, &FComputedColumns, &FDefaultColumns})
    if (*List != nullptr) (*List)->Clear();
  for (int32_t Index = 0; Index < GetCount(); ++Index) {
    TORVColumn* Column = GetColumn(Index);
    Column->SetRowOffset(FRowsetRowSize);
    if (Column->GetDataType() == dtLargeObject) GetBlobColumns()->Add(Column);
    if (Column->GetRequired()) GetRequiredColumns()->Add(Column);
    if (Column->GetGenerated()) GetGeneratedColumns()->Add(Column);
    if (Column->GetIdentity()) GetIdentityColumns()->Add(Column);
    if (Column->GetComputed()) GetComputedColumns()->Add(Column);
    if (Column->GetDefaulted()) GetDefaultColumns()->Add(Column);
    // A computed column takes no room in the row. It still gets an offset above, the same one as
    // the next column.
    if (!Column->GetComputed()) FRowsetRowSize += Column->GetRowsetSize();
  }
}

// Turns the references around: if Total is computed from Price and Quantity, Total is added to the
// referencing lists of both. Defaults are left out, as only generated and computed columns count
// as readers.
void TORVColumns::SetupReferencingColumns() {
  for (int32_t Index = 0; Index < GetCount(); ++Index) {
    TORVColumn* Reader = GetColumn(Index);
    if ((!Reader->GetGenerated() && !Reader->GetComputed()) || Reader->GetReferencedColumns() == nullptr) continue;
    TORVSelectedColumns* Read = Reader->GetReferencedColumns();
    // Goes through the members of this list and matches by ID, so the back link lands on the
    // member itself even if the reader's list holds another object with that ID.
    for (int32_t Other = 0; Other < GetCount(); ++Other) {
      TORVColumn* Column = GetColumn(Other);
      if (Column == Reader) continue;
      for (int32_t Position = 0; Position < Read->GetCount(); ++Position)
        if (Read->GetObjects(Position)->GetID() == Column->GetID()) {
          Column->GetReferencingColumns()->Add(Reader);
          break;
        }
    }
  }
  for (int32_t Index = 0; Index < GetCount(); ++Index) {
    TORVColumn* Column = GetColumn(Index);
    // The lists were not emptied beforehand, so a repeated Compile adds the same readers once
    // more. Sorting and removing duplicates brings them back to one entry each.
    if (!Column->GetHasReferencingColumns()) continue;
    Column->GetReferencingColumns()->SortByID();
    Column->GetReferencingColumns()->RemoveDuplicates();
  }
}


// ---------------------------------------------------------------------------
// TORVSelectedColumns

TORVString TORVSelectedColumns::GetTypeName() const { return u"column"; }


// ---------------------------------------------------------------------------
// Information tables

const TORVConfigObjectsClass& TableColumnsClass() {
  // Both statics are built on the first call and then shared. Class keeps a pointer to
  // Description, so the description has to live as long as the class does. The index entries name
  // columns by position counted from 1, so {2} is Name, and a column inserted in the middle would
  // shift them.
  static const TORVTableDescription Description{
      {TableText(u"TableName", 80, true), TableText(u"Name", 80, true), TableClob(u"Description", false),
       TableText(u"Type", 30, true), TableText(u"Collation", 80, true), TableColumn(u"Length", dtInteger),
       TableColumn(u"Precision", dtInteger), TableColumn(u"Scale", dtInteger),
       TableColumn(u"BlobCompression", dtInteger), TableColumn(u"Nullable", dtBoolean),
       TableColumn(u"ErrorCode", dtInteger), TableClob(u"ErrorMessage", false), TableColumn(u"Generated", dtBoolean),
       TableText(u"GeneratedWhen", 15, true), TableClob(u"GenerateExpr", false),
       TableColumn(u"Identity", dtBoolean), TableColumn(u"IdentitySeed", dtInteger),
       TableColumn(u"IdentityIncrement", dtInteger), TableColumn(u"Computed", dtBoolean),
       TableClob(u"ComputeExpr", false), TableClob(u"DefaultExpr", false), TableColumn(u"OrdinalPos", dtInteger),
       TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)},
      {{u"TableName", {1}}, {u"Name", {2}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVColumns(); }, u"TableColumns",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCColumnsClass() {
  // The columns up to IS_NULLABLE follow the result set of ODBC's SQLColumns in its order, which
  // applications may read by position, so additions belong behind them. The ODBC index {1, 2, 3,
  // 17} stands for catalog, schema, table and ORDINAL_POSITION, which returns the columns of a
  // table in their defined order.
  static const TORVTableDescription Description{
      {TableText(u"TABLE_CAT", 80, true), TableText(u"TABLE_SCHEM", 80, true), TableText(u"TABLE_NAME", 80, true),
       TableText(u"COLUMN_NAME", 80, true), TableColumn(u"DATA_TYPE", dtSmallInt), TableText(u"TYPE_NAME", 30, true),
       TableColumn(u"COLUMN_SIZE", dtInteger), TableColumn(u"BUFFER_LENGTH", dtInteger),
       TableColumn(u"DECIMAL_DIGITS", dtSmallInt), TableColumn(u"NUM_PREC_RADIX", dtSmallInt),
       TableColumn(u"NULLABLE", dtSmallInt), TableClob(u"REMARKS", false), TableClob(u"COLUMN_DEF", false),
       TableColumn(u"SQL_DATA_TYPE", dtSmallInt), TableColumn(u"SQL_DATETIME_SUB", dtSmallInt),
       TableColumn(u"CHAR_OCTET_LENGTH", dtInteger), TableColumn(u"ORDINAL_POSITION", dtInteger),
       TableText(u"IS_NULLABLE", 3, true), TableText(u"COLLATION", 80, true),
       TableColumn(u"BLOB_COMPRESSION", dtInteger), TableColumn(u"GENERATED", dtBoolean),
       TableText(u"GENERATED_WHEN", 15, true), TableClob(u"GENERATE_EXPR", false),
       TableColumn(u"IDENTITY", dtBoolean), TableColumn(u"IDENTITY_SEED", dtInteger),
       TableColumn(u"IDENTITY_INCREMENT", dtInteger), TableColumn(u"COMPUTED", dtBoolean),
       TableClob(u"COMPUTE_EXPR", false), TableText(u"ORIGIN", 240, true)},
      {{u"ODBC", {1, 2, 3, 17}}, {u"TABLE_NAME", {3}}, {u"COLUMN_NAME", {4}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVODBCColumns(); }, u"SQLColumns",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCSpecialColumnsClass() {
  // The column order is that of ODBC's SQLSpecialColumns result. The ODBC index covers SCOPE
  // alone, at position 1.
  static const TORVTableDescription Description{
      {TableColumn(u"SCOPE", dtSmallInt), TableText(u"COLUMN_NAME", 80, true), TableColumn(u"DATA_TYPE", dtSmallInt),
       TableText(u"TYPE_NAME", 30, true), TableColumn(u"COLUMN_SIZE", dtInteger),
       TableColumn(u"BUFFER_LENGTH", dtInteger), TableColumn(u"DECIMAL_DIGITS", dtSmallInt),
       TableColumn(u"PSEUDO_COLUMN", dtSmallInt)},
      {{u"ODBC", {1}}, {u"COLUMN_NAME", {2}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVODBCSpecialColumns(); },
                                            u"SQLSpecialColumns", &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCColumnPrivilegesClass() {
  // Follows ODBC's SQLColumnPrivileges result, with the ODBC index over catalog, schema, table and
  // column. GRANTEE is the sixth column, which is why its own index holds {6}.
  static const TORVTableDescription Description{
      {TableText(u"TABLE_CAT", 80, true), TableText(u"TABLE_SCHEM", 80, true), TableText(u"TABLE_NAME", 80, true),
       TableText(u"COLUMN_NAME", 80, true), TableText(u"GRANTOR", 80, true), TableText(u"GRANTEE", 80, true),
       TableText(u"PRIVILEGE", 15, true), TableText(u"IS_GRANTABLE", 3, true)},
      {{u"ODBC", {1, 2, 3, 4}}, {u"TABLE_NAME", {3}}, {u"GRANTEE", {6}}}};
  // Unlike the other three factories, this one hands the configuration on to the object it
  // creates.
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVODBCColumnPrivileges(Config); },
                                            u"SQLColumnPrivileges", &Description};
  return Class;
}

}  // namespace orv
