/*
 * Keeps the schemas of a database and resolves the names in parsed SQL against them, writing
 * types, positions and IDs back into the expression tokens. BindReference handles one reference at
 * a time: it picks the schema from the token, tries temporary objects first where they are wanted,
 * and copies the description of what it found into the token. A derived table lives as a temporary
 * view while it is bound, so UnbindReference has to run before the statement's tree is freed. The
 * lock slot searches and routine parameter lookups work on the default schema alone, which each
 * load has to bind again. The Returns tests classify a query from its tree without looking up
 * names.
 */
#include "catalog/orvcatalog.h"

#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvbitmap.h"
#include "core/orvcollation.h"
#include "core/orvmath.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// Where a row read through a view holds Column (Base, its base column, when
// the view is updateable): a computed column at its origin position, a
// column of the base table at the base's own.
int32_t ReadPosition(TORVColumn* Column, TORVColumn* Base) {
  // An origin position of 0 means none is set, so the choice falls through to the base column and
  // then to the column itself.
  if (Column->GetOriginPosition() != 0) return Column->GetOriginPosition();
  // A view column at position 1 whose base column sits at position 3 reads 3. If that base column
  // has an origin position of its own, say 7, it reads 7.
  if (Base != nullptr && Base != Column) return Base->GetOriginPosition() != 0 ? Base->GetOriginPosition() : Base->GetPosition();
  return Column->GetPosition();
}

constexpr char16_t CatalogNotReadMsg[] = u"The catalog was not read properly";

// Gives nil both for a nil token and for an index past the last argument, so calls can be nested
// without checks between them. Index must not be negative, as only the upper bound is tested.
TORVExprToken* Slot(TORVExprToken* Token, int32_t Index) {
  return Token != nullptr && Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
}

// An absent clause reads as toNONE, so callers can compare operators without first asking whether
// the clause is there.
TORVTokenOperator SlotOperator(TORVExprToken* Token, int32_t Index) {
  TORVExprToken* Clause = Slot(Token, Index);
  return Clause != nullptr ? Clause->FTokenOperator : toNONE;
}

// Only the forms that drop duplicate rows count. The ALL forms keep duplicates and are left out;
// ReturnsMergedInputResult adds them itself.
bool IsDistinctMerge(TORVTokenOperator Operator) {
  return Operator == toUNION || Operator == toEXCEPT || Operator == toINTERSECT;
}

// These two names qualify a row and not a table, so GetVirtualTableForColumn replaces them with
// the default table's name before it searches.
bool IsRowQualifier(const TORVString& Name) { return SameString(Name, u"OldRow") || SameString(Name, u"NewRow"); }

// Asks the collection to raise on an unknown name, which is why callers use the result without a
// nil test.
TORVColumn* FindColumn(TORVVirtualTable* Table, const TORVString& Name) {
  return static_cast<TORVColumn*>(Table->GetColumns().FindByName(Name, true));
}

TORVColumnDescriptor DescribeParam(TORVRoutineParam* Param) {
  TORVColumnDescriptor Descriptor;
  Descriptor.Name = Param->GetName();
  Descriptor.Description = Param->GetDescription();
  Descriptor.DataType = Param->GetDataType();
  Descriptor.SubType = Param->GetSubType();
  Descriptor.Length = Param->GetLength();
  Descriptor.Scale = Param->GetScale();
  Descriptor.Collation = Param->GetCollation();
  Descriptor.Position = Param->GetPosition();
  return Descriptor;
}

// A function call takes the function's position and its result's type.
void TypeFunctionReference(TORVExprToken* Token, TORVFunction* Function) {
  // The position is set after the assignment so that the function's own position stands, whatever
  // position the result parameter has.
  AssignColumnToToken(Token, DescribeParam(&Function->GetResultParam()));
  Token->FPosition = Function->GetPosition();
}

// The declaration of parameter Index of Routine, in the mode it was
// declared with; nil past the last one.
TORVExprToken* RoutineParamToken(TORVRoutine* Routine, int32_t Index) {
  // Index counts from 0: with two parameters, 0 and 1 give a token and 2 gives nil. A nil Routine
  // is accepted too, so callers can pass on the result of a failed lookup.
  if (Routine == nullptr || Index < 0 || Index >= Routine->GetParams().GetCount()) return nullptr;
  TORVRoutineParam* Param = Routine->GetParams().GetParam(Index);
  TORVExprToken* Token = MakeParamToken({DescribeParam(Param)}, 0);
  switch (Param->GetParamType()) {
    case rpOutput: Token->FTokenOperator = toOUTPUT; break;
    case rpInputOutput: Token->FTokenOperator = toINPUTOUTPUT; break;
    // Every mode other than output and input-output is treated as plain input.
    default: Token->FTokenOperator = toINPUT; break;
  }
  return Token;
}

// Position is the column's own position in its table or view. Callers that read rows through an
// updateable view must replace it with ReadPosition.
TORVColumnDescriptor Describe(TORVColumn* Column) {
  TORVColumnDescriptor Descriptor;
  Descriptor.Name = Column->GetName();
  Descriptor.Description = Column->GetDescription();
  Descriptor.DataType = Column->GetDataType();
  Descriptor.SubType = Column->GetSubType();
  Descriptor.Length = Column->GetLength();
  Descriptor.Scale = Column->GetScale();
  Descriptor.Collation = Column->GetCollation();
  Descriptor.Position = Column->GetPosition();
  Descriptor.Hidden = Column->GetHidden();
  return Descriptor;
}

}  // namespace

TORVCatalog::TORVCatalog(TORVConfig* OwnerConfig)
    : TORVLockableConfigObject(OwnerConfig), FSchemas(std::make_unique<TORVSchemas>(OwnerConfig)) {
  FIsCatalog = true;
  FID = 1;
  // The parent is set before the first schema is created, so both built-in schemas are added to a
  // list that already belongs to this catalog.
  FSchemas->SetParent(this);
  auto Information = std::unique_ptr<TORVSchema>(static_cast<TORVSchema*>(FSchemas->GetNewObject()));
  // The system mark is what keeps BindDefaultSchema from ever choosing this schema as the default
  // one.
  Information->SetSystemObject(true);
  Information->SetName(u"Information");
  Information->SetDescription(u"Information Schema");
  // The pointer is released only after Add has returned. If Add raises, the unique_ptr still frees
  // the schema.
  FSchemas->Add(Information.get());
  FInformationSchema = Information.release();
  FDefaultSchema = AddDefaultSchema(0);
}

TORVSchema* TORVCatalog::AddDefaultSchema(int32_t ID) {
  auto Default = std::unique_ptr<TORVSchema>(static_cast<TORVSchema*>(FSchemas->GetNewObject()));
  // An ID of 0 leaves the new object's ID as it is. BindDefaultSchema passes the ID the default
  // schema had before the load, so a replacement takes over the same one.
  if (ID != 0) Default->SetID(ID);
  Default->SetName(u"Default");
  Default->SetDescription(u"Default Schema");
  FSchemas->Add(Default.get());
  return Default.release();
}

void TORVCatalog::BindDefaultSchema(int32_t ID) {
  // Loading frees the schemas the stream does not hold by ID: a stream
  // damaged in its schema count or IDs must not leave the Default schema
  // pointing at a freed one.
  TORVSchema* Found = nullptr;
  // An exact ID match wins over the first schema that is no system object. Looking for ID 3 among
  // 5 and 3, the loop remembers 5, then settles on 3; among 5 and 7 it ends with 5. If only system
  // schemas are left, a new default schema is added.
  for (int32_t Index = 0; Index < FSchemas->GetCount(); ++Index) {
    TORVSchema* Schema = FSchemas->GetSchema(Index);
    if (Schema->GetSystemObject()) continue;
    if (Schema->GetID() == ID) {
      Found = Schema;
      break;
    }
    if (Found == nullptr) Found = Schema;
  }
  FDefaultSchema = Found != nullptr ? Found : AddDefaultSchema(ID);
}

TORVCatalog::~TORVCatalog() {
  try {
    // The schema list still exists here, since members are destroyed after the destructor's body.
    // Nothing may escape from a destructor, as that would end the program.
    FSchemas->Decompile();
  } catch (...) {
    // Decompiling frees trees; nothing it raises can be acted on here.
  }
}

void TORVCatalog::Reset() {
  TORVLockableConfigObject::Reset();
  // Only the default schema is reset here; the information schema is not touched by this step.
  FDefaultSchema->Reset();
}

void TORVCatalog::SetTemporary(bool Value) {
  TORVLockableConfigObject::SetTemporary(Value);
  // The nil test lets the flag be set while no default schema is bound yet.
  if (FDefaultSchema != nullptr) FDefaultSchema->SetTemporary(Value);
}

void TORVCatalog::SetTemporaryForSession(bool Value) {
  TORVLockableConfigObject::SetTemporaryForSession(Value);
  if (FDefaultSchema != nullptr) FDefaultSchema->SetTemporaryForSession(Value);
}

void TORVCatalog::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVCatalog*>(FromObject);
  // An object of another class hands over only what the base class copies.
  if (From == nullptr) return;
  FVersion = From->FVersion;
  FLastID = From->FLastID;
  FSchemas->Assign(From->FSchemas.get(), CopyReferences);
}

bool TORVCatalog::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVLockableConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVCatalog*>(ObjectToCompare);
  // The last ID handed out is not compared, so two catalogs with equal versions and schemas match
  // even if one has used up more IDs.
  return Other != nullptr && FVersion == Other->FVersion && FSchemas->Compare(Other->FSchemas.get(), CompareID);
}

void TORVCatalog::Validate() {
  TORVLockableConfigObject::Validate();
  FSchemas->Validate();
}

int32_t TORVCatalog::GetMemorySize() { return TORVLockableConfigObject::GetMemorySize() + FSchemas->GetMemorySize(); }

int32_t TORVCatalog::GetMemoryCount() {
  return TORVLockableConfigObject::GetMemoryCount() + FSchemas->GetMemoryCount();
}

void TORVCatalog::CheckInvariants() const {
  TORVLockableConfigObject::CheckInvariants();
  CheckListInvariants({FSchemas.get()});
}

void TORVCatalog::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  // After a failed load FLoadComplete stays false, and this check keeps a half-read catalog from
  // being written over a good one.
  if (!FLoadComplete) ValidateError(CatalogNotReadMsg, 0, 0);
  // Version, last ID and schemas must be written in the order in which Load reads them.
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  FSchemas->Save(Stream, CRCOnly);
  FModified = false;
}

void TORVCatalog::Load(TORVMemoryStream& Stream) {
  FVersion = Stream.ReadCurrency();
  // The version is checked before anything else is read or changed, so a version that is refused
  // leaves the load flag, last ID and schemas as they were.
  CheckEngineVersion(FVersion);
  // Cleared before the first schema is read and set again only at the very end, so an exception
  // anywhere between leaves the catalog marked as not read.
  FLoadComplete = false;
  // Taken before the schemas are loaded, because the load may free the schema FDefaultSchema
  // points at.
  const int32_t DefaultID = FDefaultSchema->GetID();
  try {
    FLastID = Stream.ReadInteger();
    FSchemas->Load(Stream);
    BindDefaultSchema(DefaultID);
  } catch (...) {
    // References are reset on the failing path as well, since part of the schemas may already have
    // been replaced when the exception came.
    ResetReferences();
    throw;
  }
  ResetReferences();
  FLoadComplete = true;
  FModified = false;
}

// Base tables and views draw on the same set of slots, so both lists are marked before a clear bit
// is sought. The result is 0 when no clear bit is found.
int32_t TORVCatalog::GetNewVirtualTableLockSlot() {
  TORVBitmap Used;
  Used.SetBitCount(LockSlotCount(lkTable));
  auto Mark = [&Used](TORVVirtualTable* Table) {
    // Slot 0 stands for no slot assigned, so such tables mark nothing.
    if (Table->GetLockSlot() > 0) Used.SetBit(Table->GetLockSlot());
  };
  for (int32_t Index = 0; Index < FDefaultSchema->GetBaseTables().GetCount(); ++Index)
    Mark(FDefaultSchema->GetBaseTables().GetTable(Index));
  for (int32_t Index = 0; Index < FDefaultSchema->GetViews().GetCount(); ++Index)
    Mark(FDefaultSchema->GetViews().GetView(Index));
  int32_t Slot = 0;
  return Used.NextBitClear(Slot) ? Slot : 0;
}

int32_t TORVCatalog::GetNextID() {
  // The counter moves first and is then returned: with FLastID at 7 the caller gets 8, and 8 is
  // what gets saved. The catalog counts as modified so that the counter reaches the stream and the
  // ID is not handed out again after a reload.
  WrapIncInteger(FLastID, 1);
  FModified = true;
  return FLastID;
}

void TORVCatalog::SetVersion(TORVCurrency Value) {
  // Setting the same version again does not mark the catalog modified.
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

// Nil when the parent is no database container or there is no parent.
TORVDatabaseContainer* TORVCatalog::GetDatabase() const { return dynamic_cast<TORVDatabaseContainer*>(FParent); }

void TORVCatalog::DoAddTemporaryView(TORVView* View) {
  if (FOnAddTemporaryView) FOnAddTemporaryView(View);
}

void TORVCatalog::DoRemoveTemporaryView(TORVView*& View) {
  if (FOnRemoveTemporaryView) FOnRemoveTemporaryView(View);
}

// ------------------------------------------------------- name resolution

TORVSchema* TORVCatalog::GetTokenSchema(TORVExprToken* Token, bool RaiseException) {
  // A name without a qualifier belongs to the default schema. A qualified one can give nil when
  // RaiseException is false, which the caller then has to test.
  if (Token->FSourceName.empty()) return FDefaultSchema;
  return static_cast<TORVSchema*>(FSchemas->FindByName(Token->FSourceName, RaiseException));
}

TORVVirtualTable* TORVCatalog::FindVirtualTable(TORVSchema* Schema, const TORVString& TableName,
                                                TORVUser* EffectiveUser, bool RaiseException,
                                                bool IncludeTemporary) {
  // Temporary tables come first, then temporary views, then the schema's own objects, so a
  // temporary object hides a permanent one of the same name. The first two searches never raise;
  // only the last follows RaiseException, and only it receives the effective user.
  if (IncludeTemporary) {
    if (auto* Table = Schema->GetTemporaryTables().FindByName(TableName, false))
      return static_cast<TORVVirtualTable*>(Table);
    if (auto* View = Schema->GetTemporaryViews().FindByName(TableName, false))
      return static_cast<TORVVirtualTable*>(View);
  }
  return Schema->FindVirtualTable(TableName, EffectiveUser, RaiseException);
}

TORVBaseTable* TORVCatalog::FindTable(TORVSchema* Schema, const TORVString& TableName, TORVUser* EffectiveUser,
                                      bool RaiseException, bool IncludeTemporary) {
  // Same order as FindVirtualTable but without views, so a temporary view of that name does not
  // hide a base table.
  if (IncludeTemporary)
    if (auto* Table = Schema->GetTemporaryTables().FindByName(TableName, false))
      return static_cast<TORVBaseTable*>(Table);
  return Schema->FindBaseTable(TableName, EffectiveUser, RaiseException);
}

TORVVirtualTable* TORVCatalog::GetVirtualTableForColumn(TORVExprToken* Token, TORVUser* EffectiveUser,
                                                        TORVVirtualTable* DefaultTable,
                                                        const TORVString& DefaultSchemaName,
                                                        const TORVString& DefaultTableName, bool IncludeTemporary) {
  // A column tied to a table reference is searched in exactly that table, and the default table
  // and names are ignored.
  if (Token->FTokenType == ttCOLUMNREF && Token->FSourceToken != nullptr) {
    TORVExprToken* Source = Token->FSourceToken;
    return FindVirtualTable(GetTokenSchema(Source, true), Source->FName, EffectiveUser, true, IncludeTemporary);
  }
  // A qualified column is searched by name even when a default table is given. With the default
  // name Orders, OldRow.Price leads to Orders, while Items.Price leads to Items. An unqualified
  // column takes DefaultTable directly and needs the search only when there is none.
  if (!Token->FSourceName.empty() || DefaultTable == nullptr) {
    TORVSchema* Schema = DefaultSchemaName.empty()
                             ? FDefaultSchema
                             : static_cast<TORVSchema*>(FSchemas->FindByName(DefaultSchemaName, true));
    const TORVString& TableName =
        Token->FSourceName.empty() || IsRowQualifier(Token->FSourceName) ? DefaultTableName : Token->FSourceName;
    return FindVirtualTable(Schema, TableName, EffectiveUser, true, IncludeTemporary);
  }
  return DefaultTable;
}

void TORVCatalog::BindReference(TORVExprToken* Token, TORVTokenType TokenType, bool IncludeTemporary,
                                TORVUser* EffectiveUser, TORVVirtualTable* DefaultTable,
                                const TORVString& DefaultSchemaName, const TORVString& DefaultTableName) {
  switch (TokenType) {
    // The name carries the base collation and its sensitivity options together. Only the base name
    // is looked up; the options become flags on the token.
    case ttCOLLATIONREF: {
      TORVString BaseName;
      bool CaseInsensitive = false;
      bool AccentInsensitive = false;
      bool KanaInsensitive = false;
      bool WidthInsensitive = false;
      ParseCollation(Token->FName, BaseName, CaseInsensitive, AccentInsensitive, KanaInsensitive,
                     WidthInsensitive);
      Token->FCollation = FConfig->GetCollations().FindByName(BaseName, true)->GetID();
      Token->SetIgnoreCase(CaseInsensitive);
      Token->SetIgnoreAccent(AccentInsensitive);
      Token->SetIgnoreKana(KanaInsensitive);
      Token->SetIgnoreWidth(WidthInsensitive);
      break;
    }
    case ttCOLUMNREF: {
      // Temporary objects are always searched here, whatever IncludeTemporary says; that parameter
      // matters only for table references.
      TORVVirtualTable* Table = GetVirtualTableForColumn(Token, EffectiveUser, DefaultTable, DefaultSchemaName,
                                                         DefaultTableName, true);
      // Compiling a view may derive its columns again: look the column up
      // only after.
      auto* View = dynamic_cast<TORVView*>(Table);
      if (View != nullptr) View->Compile();
      TORVColumn* Column = FindColumn(Table, Token->FName);
      // Through an updateable view the rows, and so the column, are the base
      // table's: the reference names the column it stands for there and
      // reads it where the base row holds it, which is not the view's own
      // position once the view leaves out or reorders columns.
      TORVColumn* Base = nullptr;
      if (View != nullptr && View->GetUpdateable()) {
        Base = Column->GetBaseColumn();
        Token->FOriginName = Base->GetName();
      }
      TORVColumnDescriptor Descriptor = Describe(Column);
      // Replaced before the descriptor is copied into the token. For a base table or a view that
      // cannot be updated Base is nil, and the column's origin position or else its own position
      // is used.
      Descriptor.Position = ReadPosition(Column, Base);
      AssignColumnToToken(Token, Descriptor);
      break;
    }
    case ttROWCOLUMNREF: {
      // Without a default table, or with one that is temporary for the session, temporary objects
      // may match. For a permanent table they are left out, so that a temporary table of the same
      // name cannot take its place.
      const bool Temporary = DefaultTable == nullptr || DefaultTable->GetTemporaryForSession();
      TORVVirtualTable* Table = GetVirtualTableForColumn(Token, EffectiveUser, DefaultTable, DefaultSchemaName,
                                                         DefaultTableName, Temporary);
      AssignColumnToToken(Token, Describe(FindColumn(Table, Token->FName)));
      break;
    }
    case ttFUNCREF:
      TypeFunctionReference(Token, GetTokenSchema(Token, true)->FindFunction(Token->FName, EffectiveUser, true));
      break;
    case ttPROCREF: {
      // A call names a function before a procedure of the same name.
      TORVSchema* Schema = GetTokenSchema(Token, true);
      // This lookup must not raise, as a miss only means that the name may be a procedure. The
      // procedure lookup after it does raise, and it leaves the token unchanged when it succeeds.
      if (TORVFunction* Function = Schema->FindFunction(Token->FName, EffectiveUser, false))
        TypeFunctionReference(Token, Function);
      else
        Schema->FindProcedure(Token->FName, EffectiveUser, true);
      break;
    }
    case ttTABLEREF:
      if (Token->FTokenOperator == toDERIVED) {
        BindDerivedTable(Token, EffectiveUser);
        break;
      }
      // Called only for its exception on an unknown table; the result is dropped and nothing is
      // stored in the token.
      FindVirtualTable(GetTokenSchema(Token, true), Token->FName, EffectiveUser, true, IncludeTemporary);
      break;
    default:
      break;
  }
}

// A pure test: an unknown schema, table or column gives false instead of an exception, and so does
// a token that is no column reference. Temporary objects are searched as well.
bool TORVCatalog::ColumnExists(TORVExprToken* TableToken, TORVExprToken* ColumnToken, TORVUser* EffectiveUser) {
  if (ColumnToken == nullptr || ColumnToken->FTokenType != ttCOLUMNREF) return false;
  TORVSchema* Schema = GetTokenSchema(TableToken, false);
  if (Schema == nullptr) return false;
  TORVVirtualTable* Table = FindVirtualTable(Schema, TableToken->FName, EffectiveUser, false, true);
  return Table != nullptr && Table->GetColumns().FindByName(ColumnToken->FName, false) != nullptr;
}

void TORVCatalog::BindDerivedTable(TORVExprToken* Token, TORVUser* EffectiveUser) {
  // A nonzero ID marks the token as already bound, so binding it twice does not create a second
  // view.
  if (Token->FID != 0) return;
  TORVViews& Views = GetTokenSchema(Token, true)->GetTemporaryViews();
  std::unique_ptr<TORVView> View(static_cast<TORVView*>(Views.GetNewObject(EffectiveUser)));
  View->SetTemporary(true);
  // The view needs a name that is free among the temporary views, because the same alias can occur
  // in several statements. The alias itself is kept as the internal name.
  View->SetName(Views.GetUniqueName(Token->FName));
  View->SetInternalName(Token->FName);
  View->GrantOwnerPrivileges();
  View->GetDefinition().SetTokens(Slot(Token, TableRefQuerySlot));
  // Compiled before it joins the collection: if the subquery is faulty, the exception frees the
  // view and the list never holds a broken one.
  View->Compile();
  Views.Add(View.get());
  TORVView* Added = View.release();
  Token->FID = Added->GetID();
  // The token now carries the view's unique name, so later lookups, including the one in
  // UnbindReference, find this view and not another with the same alias.
  Token->FName = Added->GetName();
  DoAddTemporaryView(Added);
}

void TORVCatalog::UnbindReference(TORVExprToken* Token, TORVUser* /*EffectiveUser*/) {
  // Undoes only what BindDerivedTable did; ordinary table references and derived tables that were
  // never bound are left alone.
  if (Token->FTokenType != ttTABLEREF || Token->FTokenOperator != toDERIVED || Token->FID == 0) return;
  auto* View = static_cast<TORVView*>(GetTokenSchema(Token, true)->GetTemporaryViews().FindByName(Token->FName, false));
  if (View == nullptr) return;
  // The view borrows the statement's tree, which is about to go.
  View->GetDefinition().SetTokens(nullptr);
  DoRemoveTemporaryView(View);
}

TORVExprToken* TORVCatalog::GetFunctionParamToken(const TORVString& Name, int32_t Index) {
  // Searched without raising and with no user given, so an unknown function simply gives nil.
  return RoutineParamToken(FDefaultSchema->FindFunction(Name, nullptr, false), Index);
}

TORVExprToken* TORVCatalog::GetProcedureParamToken(const TORVString& Name, int32_t Index) {
  // Functions go before procedures, the same order in which BindReference resolves a call.
  TORVRoutine* Routine = FDefaultSchema->FindFunction(Name, nullptr, false);
  if (Routine == nullptr) Routine = FDefaultSchema->FindProcedure(Name, nullptr, false);
  return RoutineParamToken(Routine, Index);
}

int32_t TORVCatalog::GetNewRoutineLockSlot() {
  constexpr int32_t SlotCount = 4096;
  // One element more than there are slots, so that a slot number serves directly as its index and
  // element 0 stays unused.
  std::vector<bool> Used(SlotCount + 1, false);
  TORVRoutines& Routines = FDefaultSchema->GetRoutines();
  for (int32_t Index = 0; Index < Routines.GetCount(); ++Index) {
    const int32_t Slot = Routines.GetRoutine(Index)->GetLockSlot();
    // The range test keeps the index inside the vector; slot 0 and numbers beyond 4096 are passed
    // over.
    if (Slot > 0 && Slot <= SlotCount) Used[static_cast<size_t>(Slot)] = true;
  }
  // Gives the lowest free slot: with 1, 2 and 4 in use the result is 3. When all 4096 are taken,
  // the result is 0.
  for (int32_t Slot = 1; Slot <= SlotCount; ++Slot)
    if (!Used[static_cast<size_t>(Slot)]) return Slot;
  return 0;
}

// ------------------------------------------------------------ result tests

bool TORVCatalog::ReturnsNoTableResult(TORVExprToken* QueryToken) {
  TORVExprToken* From = Slot(QueryToken, QueryFromSlot);
  // A FROM clause without any arguments counts the same as a missing one.
  return From == nullptr || From->GetNumArguments() == 0;
}

bool TORVCatalog::ReturnsParamsResult(TORVExprToken* QueryToken) {
  return Slot(QueryToken, QueryIntoSlot) != nullptr;
}

bool TORVCatalog::ReturnsGroupedResult(TORVExprToken* QueryToken) {
  return Slot(QueryToken, QueryGroupBySlot) != nullptr;
}

bool TORVCatalog::ReturnsOrderedResult(TORVExprToken* QueryToken) {
  return Slot(QueryToken, QueryOrderBySlot) != nullptr;
}

bool TORVCatalog::ReturnsDistinctResult(TORVExprToken* QueryToken) {
  // Duplicates are dropped by SELECT DISTINCT, by the query's own merge word, or by the merge word
  // of the query merged into it. The last test goes just one level deep, and UNION ALL alone does
  // not qualify.
  return SlotOperator(QueryToken, QuerySelectSlot) == toDISTINCT ||
         IsDistinctMerge(SlotOperator(QueryToken, QueryMergeWordSlot)) ||
         IsDistinctMerge(SlotOperator(Slot(QueryToken, QueryMergedQuerySlot), QueryMergeWordSlot));
}

bool TORVCatalog::ReturnsMergedResult(TORVExprToken* QueryToken) {
  return Slot(QueryToken, QueryMergedQuerySlot) != nullptr;
}

// Looks at the query's own merge word, whereas ReturnsMergedResult asks whether another query is
// attached to this one.
bool TORVCatalog::ReturnsMergedInputResult(TORVExprToken* QueryToken) {
  const TORVTokenOperator Operator = SlotOperator(QueryToken, QueryMergeWordSlot);
  return IsDistinctMerge(Operator) || Operator == toEXCEPTALL || Operator == toINTERSECTALL ||
         Operator == toUNIONALL;
}

bool TORVCatalog::ReturnsRangedResult(TORVExprToken* QueryToken) {
  // A range clause has no fixed slot, so every slot from the first extension on is checked.
  // QueryToken must not be nil, as its argument count is read directly.
  for (int32_t Index = QueryExtensionSlot; Index < QueryToken->GetNumArguments(); ++Index)
    if (SlotOperator(QueryToken, Index) == toRANGE) return true;
  return false;
}

bool TORVCatalog::ReturnsSingleRowResult(TORVExprToken* QueryToken) {
  TORVExprToken* Select = Slot(QueryToken, QuerySelectSlot);
  if (Select == nullptr) return false;
  bool Aggregated = false;
  for (int32_t Index = 0; Index < Select->GetNumArguments(); ++Index) {
    TORVExprToken* Expression = Slot(Select->GetArgument(Index), 0);
    // Aggregates are tested first, so MAX(A) + B counts as aggregated. MAX(A), 1 gives true;
    // MAX(A), B gives false because of the bare column; 1 alone gives false since nothing is
    // aggregated. GROUP BY is not considered here and has its own test.
    if (ContainsAggregates(Expression))
      Aggregated = true;
    else if (ContainsColumns(Expression))
      return false;
  }
  return Aggregated;
}

std::vector<TORVColumnDescriptor> TORVCatalog::DescribeReadColumns(TORVVirtualTable* Table) {
  std::vector<TORVColumnDescriptor> Result = DescribeColumns(Table);
  auto* View = dynamic_cast<TORVView*>(Table);
  // Base tables and views that cannot be updated are read at their columns' own positions, so
  // their descriptors need no change.
  if (View == nullptr || !View->GetUpdateable()) return Result;
  for (int32_t Index = 0; Index < static_cast<int32_t>(Result.size()); ++Index) {
    // DescribeColumns adds one descriptor per column in list order, so the same index fits both
    // lists.
    TORVColumn* Column = Table->GetColumns().GetColumn(Index);
    Result[static_cast<size_t>(Index)].Position = ReadPosition(Column, Column->GetBaseColumn());
  }
  return Result;
}

std::vector<TORVColumnDescriptor> TORVCatalog::DescribeColumns(TORVVirtualTable* Table) {
  std::vector<TORVColumnDescriptor> Result;
  TORVColumns& Columns = Table->GetColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
    Result.push_back(Describe(Columns.GetColumn(Index)));
  }
  return Result;
}

}  // namespace orv
