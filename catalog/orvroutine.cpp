/*
 * Defines SQL routines, that is procedures and functions, their parameters, and the tables that
 * describe them. The text, owned as a definition object by the concrete class, is parsed on
 * Compile; routines called in it are reported back through FunctionFound and ProcedureFound into
 * two lists, which the dependency and rename code reads. A parsed statement fills parameters,
 * result and module through the Build methods, and GetSQL turns them back into text. An external
 * routine runs through a module: OpenModule comes first, then CallExternalRoutine, then
 * CloseModule.
 */
#include "catalog/orvroutine.h"

#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvmodule.h"
#include "core/orvliteral.h"
#include "core/orvsqlscan.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvexprtoken.h"
#include "sql/orvparser.h"
#include "sql/orvroutineslots.h"

namespace orv {

namespace {

// A plain array, so an expression that begins with it has to wrap it in TORVString first: two
// character pointers cannot be added.
constexpr char16_t CRLF[] = u"\r\n";

// Identifiers go in double quotes; descriptions and attributes are string literals and are quoted
// with apostrophes instead.
TORVString QuotedRoutineName(const TORVString& Name) { return QuotedString(Name, u'"'); }

// Text without leading and trailing blanks, tabs and line ends.
TORVString TrimText(const TORVString& Text) {
  constexpr char16_t Blanks[] = u" \t\r\n";
  const size_t First = Text.find_first_not_of(Blanks);
  // Empty or all-blank text ends here, because npos is no start position for the substr below.
  if (First == TORVString::npos) return TORVString();
  // The last position is inclusive, hence the + 1: for " AB " First is 1 and the last is 2, which
  // gives length 2.
  return Text.substr(First, Text.find_last_not_of(Blanks) - First + 1);
}

}  // namespace

// ---------------------------------------------------------------- parameters

void TORVRoutineParam::SetParamType(int32_t Value) {
  // Setting the value it already has must not mark the parameter, and what holds it, as changed.
  if (Value == FParamType) return;
  FParamType = Value;
  SetModified(true);
}

// The fields are copied directly and not through their setters, so this part of the copy does not
// itself call SetModified. A source of another class hands over the inherited part only.
void TORVRoutineParam::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVTypedCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVRoutineParam*>(FromObject);
  if (From == nullptr) return;
  FParamType = From->FParamType;
  FDataType = From->FDataType;
  FSubType = From->FSubType;
  FLength = From->FLength;
  FSize = From->FSize;
  FScale = From->FScale;
  FCollation = From->FCollation;
}

bool TORVRoutineParam::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVTypedCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVRoutineParam*>(ObjectToCompare);
  return Other != nullptr && FParamType == Other->FParamType && FDataType == Other->FDataType &&
         FSubType == Other->FSubType && FLength == Other->FLength && FSize == Other->FSize &&
         FScale == Other->FScale && FCollation == Other->FCollation;
}

// Seven integers follow the inherited record, in the checksum form as well. Their order is the
// stream format: Load reads them back by position, so the two lists must change together.
void TORVRoutineParam::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVTypedCatalogObject::Save(Stream, CRCOnly);
  for (int32_t Value : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation})
    Stream.WriteInteger(Value);
}

void TORVRoutineParam::Load(TORVMemoryStream& Stream) {
  TORVTypedCatalogObject::Load(Stream);
  for (int32_t* Field : {&FParamType, &FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation})
    *Field = Stream.ReadInteger();
}

// Gives the declaration as it stands in a statement: mode word, quoted name, type, then the
// optional COLLATE and DESCRIPTION clauses. The result has no name in SQL, so rpResult yields only
// RETURNS and the type. The three flags have no effect here.
TORVString TORVRoutineParam::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                          bool /*Restricted*/) {
  const TORVString TypeText = DataTypeToSQLString(FDataType, FSubType, FLength, FScale);
  TORVString Result;
  switch (FParamType) {
    case rpInput: Result = u"IN " + QuotedRoutineName(FName) + u" " + TypeText; break;
    case rpOutput: Result = u"OUT " + QuotedRoutineName(FName) + u" " + TypeText; break;
    case rpInputOutput: Result = u"INOUT " + QuotedRoutineName(FName) + u" " + TypeText; break;
    case rpResult: Result = u"RETURNS " + TypeText; break;
    // A parameter without a mode is written without a mode word, which
    // reads back as IN.
    default: Result = QuotedRoutineName(FName) + u" " + TypeText; break;
  }
  // Only character and CLOB types carry a collation in SQL. The parameter holds its number alone,
  // so the name comes from the configuration's callback; without a callback, or with an empty
  // name, the clause is left out.
  if (FDataType == dtCharacter || (FDataType == dtLargeObject && FSubType == stClob)) {
    TORVString CollationName;
    if (FConfig != nullptr && FConfig->GetOnGetCollationName())
      CollationName = FConfig->GetOnGetCollationName()(FCollation);
    if (!CollationName.empty()) Result += u" COLLATE " + QuotedRoutineName(CollationName);
  }
  if (!FDescription.empty()) Result += u" DESCRIPTION " + QuotedString(FDescription, u'\'');
  return Result;
}

// ------------------------------------------------------------- definitions

TORVUserRoutine::TORVUserRoutine(TORVRoutine* Owner) : TORVCatalogRoutine(Owner), FRoutine(Owner) {}

// The syntax is chosen by the version stored with the text, not by the catalog's present one, so a
// text set under an older version still gets poConvertDynamic after the catalog has moved on.
TORVExprToken* TORVUserRoutine::Parse() {
  ResetCatalog();
  TORVExprParser& Parser = *Config()->GetParser();
  Parser.Initialize(this);
  TORVParseOptions Options{poCheckEndRoutine};
  if (FRoutine->GetRoutineVersion() < DynamicSyntaxVersion) Options.Include(poConvertDynamic);
  // The class of the owning routine decides the grammar. Only a procedure gets
  // poAllowCursorReturn, which is why it is included after the function has returned.
  if (dynamic_cast<TORVFunction*>(FRoutine) != nullptr) return Parser.ParseFunctionRoutine(Options);
  Options.Include(poAllowCursorReturn);
  return Parser.ParseProcedureRoutine(Options);
}

void TORVUserRoutine::ExpressionCompiled() { FRoutine->SetupExpressionReferences(); }

void TORVUserRoutine::ExpressionDecompiled() { FRoutine->ClearExpressionReferences(); }

void TORVUserRoutine::FunctionFound(TORVExprToken* Token) { FRoutine->FunctionFound(Token); }

void TORVUserRoutine::ProcedureFound(TORVExprToken* Token) { FRoutine->ProcedureFound(Token); }

// The routine's own name is part of the answer: a procedure P gives "P procedure".
TORVString TORVProcedureRoutine::GetTypeName() const { return FRoutine->GetName() + u" procedure"; }

TORVString TORVFunctionRoutine::GetTypeName() const { return FRoutine->GetName() + u" function"; }

// The cast is unchecked and relies on the list holding procedures only, which ProcedureFound keeps
// to by adding functions to the other list.
TORVProcedure* TORVSelectedProcedures::GetProcedure(int32_t Index) const {
  return static_cast<TORVProcedure*>(FObjects[Index]);
}

TORVFunction* TORVSelectedFunctions::GetFunction(int32_t Index) const {
  return static_cast<TORVFunction*>(FObjects[Index]);
}

// ----------------------------------------------------------------- routines

TORVRoutine::TORVRoutine(TORVConfig* OwnerConfig, TORVUser* OwnerUser, TORVCatalog* OwnerCatalog)
    : TORVPrivilegedSchemaObject(OwnerConfig, OwnerUser),
      FParams(std::make_unique<TORVRoutineParams>(OwnerConfig)),
      FResultParam(std::make_unique<TORVRoutineParam>(OwnerConfig)),
      FReferencedFunctions(std::make_unique<TORVSelectedFunctions>()),
      FReferencedProcedures(std::make_unique<TORVSelectedProcedures>()) {
  // The owned parts get this routine as parent. FDefinition is still empty at this point; the
  // constructors of TORVProcedure and TORVFunction create it.
  FParams->SetParent(this);
  FResultParam->SetParent(this);
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures->SetParent(this);
  // A routine built without a catalog counts as written in the engine's own current syntax.
  FRoutineVersion = OwnerCatalog != nullptr ? OwnerCatalog->GetVersion() : EngineCatalogVersion;
}

TORVRoutine::~TORVRoutine() {
  // An open module keeps both a handle and a load that must be given back. Closing can throw, and
  // an exception leaving a destructor would terminate the process, so it is caught here.
  try {
    CloseModule();
  } catch (...) {
    // A destructor cannot report it; the handle is 0 and the module
    // unloaded either way.
  }
}

TORVCurrency TORVRoutine::CurrentVersion() {
  TORVCatalog* Catalog = GetCatalog();
  return Catalog != nullptr ? Catalog->GetVersion() : EngineCatalogVersion;
}

// The parameters and the result follow the routine's flag, here and in the two setters below,
// because they are stored as part of it. The lists of called routines do not, since they refer to
// other catalog objects.
void TORVRoutine::SetSystemObject(bool Value) {
  TORVPrivilegedSchemaObject::SetSystemObject(Value);
  if (FParams == nullptr) return;
  FParams->SetSystemObject(Value);
  FResultParam->SetSystemObject(Value);
}

void TORVRoutine::SetTemporary(bool Value) {
  TORVPrivilegedSchemaObject::SetTemporary(Value);
  if (FParams == nullptr) return;
  FParams->SetTemporary(Value);
  FResultParam->SetTemporary(Value);
}

void TORVRoutine::SetTemporaryForSession(bool Value) {
  TORVPrivilegedSchemaObject::SetTemporaryForSession(Value);
  if (FParams == nullptr) return;
  FParams->SetTemporaryForSession(Value);
  FResultParam->SetTemporaryForSession(Value);
}

// Only the cached pointer goes. FModuleName stays, and GetModule finds the module again from it.
void TORVRoutine::ResetReferences() {
  TORVPrivilegedSchemaObject::ResetReferences();
  FModule = nullptr;
}

// Text and version belong together, since Parse picks its options by the version. New text is
// therefore stamped with the current version; Load and Assign set the two separately because they
// must keep the version the text came with.
void TORVRoutine::SetDefinitionText(const TORVString& Text) {
  FDefinition->SetExpression(Text);
  FRoutineVersion = CurrentVersion();
}

void TORVRoutine::SetImplementationType(int32_t Value) {
  if (Value == FImplementationType) return;
  FImplementationType = Value;
  SetModified(true);
}

void TORVRoutine::SetSecurityType(int32_t Value) {
  if (Value == FSecurityType) return;
  FSecurityType = Value;
  SetModified(true);
}

// The slot is saved with the routine, but Assign does not copy it and Compare here does not look
// at it: it belongs to this object and not to its definition.
void TORVRoutine::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

// The test is exact, so a change of case alone is stored too. The cached module was found by the
// former name and must not outlive it.
void TORVRoutine::SetModuleName(const TORVString& Value) {
  if (Value == FModuleName) return;
  FModuleName = Value;
  FModule = nullptr;
  SetModified(true);
}

// An INOUT parameter counts here and in GetNumOutputParams: for one IN, one INOUT and one OUT both
// answer 2. A function's result is held outside FParams and is in neither number.
int32_t TORVRoutine::GetNumInputParams() const {
  int32_t Count = 0;
  for (int32_t Index = 0; Index < FParams->GetCount(); ++Index) {
    const int32_t Mode = FParams->GetParam(Index)->GetParamType();
    if (Mode == rpInput || Mode == rpInputOutput) ++Count;
  }
  return Count;
}

int32_t TORVRoutine::GetNumOutputParams() const {
  int32_t Count = 0;
  for (int32_t Index = 0; Index < FParams->GetCount(); ++Index) {
    const int32_t Mode = FParams->GetParam(Index)->GetParamType();
    if (Mode == rpOutput || Mode == rpInputOutput) ++Count;
  }
  return Count;
}

// Copies the definition but not the lock slot, nor the module handle, so a copy starts without an
// open module of the source's.
void TORVRoutine::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVRoutine*>(FromObject);
  if (From == nullptr) return;
  FImplementationType = From->FImplementationType;
  FSecurityType = From->FSecurityType;
  FDefinition->Assign(From->FDefinition.get(), false);
  FModuleName = From->FModuleName;
  // The cached module may belong to the name held before the copy; the next GetModule looks up the
  // new one.
  FModule = nullptr;
  FParams->Assign(From->FParams.get(), CopyReferences);
  FResultParam->Assign(From->FResultParam.get(), CopyReferences);
  // Must go along with the text, or Parse would read the copied text under the wrong syntax
  // options.
  FRoutineVersion = From->FRoutineVersion;
}

// Tells whether two routines are defined alike, which BuildAlterSQL uses to skip a needless ALTER.
// Lock slot and routine version are not compared by this part.
bool TORVRoutine::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVRoutine*>(ObjectToCompare);
  if (Other == nullptr) return false;
  if (FImplementationType != Other->FImplementationType || FSecurityType != Other->FSecurityType) return false;
  if (!FParams->Compare(Other->FParams.get(), CompareID)) return false;
  if (!FResultParam->Compare(Other->FResultParam.get(), CompareID)) return false;
  // For SQL only the part from BEGIN on is compared, as the parameters and the result have already
  // been compared as objects. The module name matters only for an external routine.
  if (FImplementationType == riSQL) return SameString(GetRoutineBody(), Other->GetRoutineBody());
  return SameString(FModuleName, Other->FModuleName);
}

void TORVRoutine::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVPrivilegedSchemaObject::Save(Stream, CRCOnly);
  // Written under the gate it is read with, so that a stream of an older
  // catalog reads back field for field.
  const bool Versioned = GetConfigVersion() >= DynamicSyntaxVersion;
  // Load reads these fields by position, so the order is fixed. CRCOnly drops nothing from the
  // routine's own fields; it is only handed on to the inherited record, the parameters and the
  // result.
  Stream.WriteInteger(FImplementationType);
  Stream.WriteInteger(FSecurityType);
  Stream.WriteString(FDefinition->GetExpression());
  Stream.WriteString(FModuleName);
  FParams->Save(Stream, CRCOnly);
  FResultParam->Save(Stream, CRCOnly);
  if (Versioned) Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TORVRoutine::Load(TORVMemoryStream& Stream) {
  TORVPrivilegedSchemaObject::Load(Stream);
  FImplementationType = Stream.ReadInteger();
  FSecurityType = Stream.ReadInteger();
  TORVString Text;
  Stream.ReadString(Text);
  // Not SetDefinitionText, which would stamp the text with the current version; the version
  // belonging to this text is settled further down.
  FDefinition->SetExpression(Text);
  Stream.ReadString(FModuleName);
  FModule = nullptr;
  FParams->Load(Stream);
  FResultParam->Load(Stream);
  // A stream from before DynamicSyntaxVersion has no version field, and reading one would shift
  // the lock slot. The routine then takes the stream's own version, which lies below
  // DynamicSyntaxVersion, so Parse converts its text.
  if (GetConfigVersion() >= DynamicSyntaxVersion)
    FRoutineVersion = Stream.ReadCurrency();
  else
    FRoutineVersion = GetConfigVersion();
  FLockSlot = Stream.ReadInteger();
}

void TORVRoutine::Validate() { TORVPrivilegedConfigObject::Validate(); }

void TORVRoutine::Compile() { FDefinition->Compile(); }

void TORVRoutine::Decompile() { FDefinition->Decompile(); }

// Execute is the only privilege granted on a routine, so the full and the restricted grant are the
// same. The default grants, which give Public the restricted set, thus let Public execute a new
// routine, and Execute also makes it visible.
void TORVRoutine::GrantAllPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeExecute);
}

void TORVRoutine::GrantRestrictedPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeExecute);
}

// Text is counted in bytes, two for each char16_t: a module name of 10 characters adds 20.
int32_t TORVRoutine::GetMemorySize() {
  return TORVPrivilegedSchemaObject::GetMemorySize() +
         static_cast<int32_t>(FDefinition->GetExpression().size() * sizeof(char16_t)) +
         static_cast<int32_t>(FModuleName.size() * sizeof(char16_t)) + FParams->GetMemorySize() +
         FResultParam->GetMemorySize() + FReferencedFunctions->GetMemorySize() +
         FReferencedProcedures->GetMemorySize();
}

int32_t TORVRoutine::GetMemoryCount() {
  return TORVPrivilegedSchemaObject::GetMemoryCount() + FParams->GetMemoryCount();
}

void TORVRoutine::CheckInvariants() const {
  TORVPrivilegedSchemaObject::CheckInvariants();
  CheckListInvariants({FParams.get(), FReferencedFunctions.get(), FReferencedProcedures.get()});
}

// ------------------------------------------------------------ from a statement

namespace {

// Answers nil for a nil token as well as for a slot the token does not have, so lookups can be
// nested without a test at each level, as BuildResultParam does.
TORVExprToken* ArgumentOf(TORVExprToken* Token, int32_t Slot) {
  return Token != nullptr && Slot < Token->GetNumArguments() ? Token->GetArgument(Slot) : nullptr;
}

// The type of a parameter item: its ttDATATYPE, else the item itself.
void AssignParamType(TORVRoutineParam& Param, TORVExprToken* Item) {
  TORVExprToken* Type = ArgumentOf(Item, ParamDataTypeSlot);
  if (Type == nullptr) Type = Item;
  // The collation is taken over whatever the type is; GetCreateSQL decides whether it is written.
  Param.SetDataType(Type->FDataType);
  Param.SetSubType(Type->FSubType);
  Param.SetLength(Type->FLength);
  Param.SetScale(Type->FScale);
  Param.SetCollation(Type->FCollation);
}

}  // namespace

// Replaces the whole parameter list by the one in the statement. A statement without a list leaves
// the routine with no parameters.
void TORVRoutine::BuildParams(TORVExprToken* Tokens) {
  FParams->Clear();
  TORVExprToken* List = ArgumentOf(Tokens, RoutineParamsSlot);
  for (int32_t Index = 0; List != nullptr && Index < List->GetNumArguments(); ++Index) {
    TORVExprToken* Item = List->GetArgument(Index);
    // The new parameter belongs to this pointer until the list has it, so an error while it is
    // being filled or added frees it.
    std::unique_ptr<TORVRoutineParam> Param(static_cast<TORVRoutineParam*>(FParams->GetNewObject()));
    switch (Item->FTokenOperator) {
      case toINPUT: Param->SetParamType(rpInput); break;
      case toINPUTOUTPUT: Param->SetParamType(rpInputOutput); break;
      case toOUTPUT: Param->SetParamType(rpOutput); break;
      // Any other operator leaves the mode the parameter was created with.
      default: break;
    }
    Param->SetName(Item->FName);
    AssignParamType(*Param, Item);
    if (TORVExprToken* Description = ArgumentOf(Item, ParamDescriptionSlot))
      Param->SetDescription(Description->FTokenConstant);
    FParams->Add(Param.get());
    // Given up only after Add has returned; releasing earlier would leak the parameter if Add
    // threw.
    Param.release();
  }
}

void TORVRoutine::BuildResultParam(TORVExprToken* Tokens) {
  // The type is the first argument of the RETURNS item. Without that item the inner lookup gives
  // nil and so does the outer one.
  TORVExprToken* Result = ArgumentOf(ArgumentOf(Tokens, RoutineReturnsSlot), 0);
  if (Result != nullptr) {
    FResultParam->SetParamType(rpResult);
    // A fixed name for the object only; GetCreateSQL does not write it for a result.
    FResultParam->SetName(u"Result");
    AssignParamType(*FResultParam, Result);
    return;
  }
  // Without RETURNS the fields of an earlier result are cleared. rpNone makes GetSQL leave the
  // clause out, and stale type values would make Compare see a difference where there is none.
  FResultParam->SetParamType(rpNone);
  FResultParam->SetName(TORVString());
  FResultParam->SetDataType(0);
  FResultParam->SetSubType(0);
  FResultParam->SetLength(0);
  FResultParam->SetScale(0);
  FResultParam->SetCollation(0);
}

void TORVRoutine::BuildModule(TORVExprToken* Tokens) {
  TORVExprToken* Module = ArgumentOf(Tokens, RoutineModuleSlot);
  if (Module == nullptr) {
    // A module name from before stays in place but has no effect: GetSQL, Compare and OpenModule
    // look at it only when the type is riExternal.
    SetImplementationType(riSQL);
    return;
  }
  // The result is used without a nil test, relying on the second argument to raise an error for an
  // unknown module name.
  auto* Found = static_cast<TORVModule*>(FConfig->GetModules().FindByName(Module->FName, true));
  // Checked before either setter runs, so a module of the wrong type leaves the implementation
  // type and module as they were.
  Found->CheckModuleType(ModuleTypeRoutines);
  SetImplementationType(riExternal);
  SetModule(Found);
}

// ---------------------------------------------------------- called routines

void TORVRoutine::SetupExpressionReferences() {
  // A routine called twice in the text is added twice. Sorting by ID brings equal entries side by
  // side before the duplicates are removed. The casts give the two lists the common type that the
  // braced list needs.
  for (TORVSelectedConfigObjects* List :
       {static_cast<TORVSelectedConfigObjects*>(FReferencedFunctions.get()),
        static_cast<TORVSelectedConfigObjects*>(FReferencedProcedures.get())}) {
    List->SortByID();
    List->RemoveDuplicates();
  }
}

void TORVRoutine::ClearExpressionReferences() {
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

void TORVRoutine::FunctionFound(TORVExprToken* Token) {
  TORVCatalog* Catalog = GetCatalog();
  // A call by the routine's own name is recursion and is not recorded as a reference, so code that
  // needs to treat the routine itself as affected has to test for it separately.
  if (Catalog == nullptr || Token->FTokenOperator != toUDF || SameString(Token->FName, FName)) return;
  TORVFunction* Found = Catalog->GetDefaultSchema()->FindFunction(Token->FName, nullptr, true);
  if (Found != this) FReferencedFunctions->Add(Found);
}

void TORVRoutine::ProcedureFound(TORVExprToken* Token) {
  TORVCatalog* Catalog = GetCatalog();
  if (Catalog == nullptr || SameString(Token->FName, FName)) return;
  // A call binds a function of that name before a procedure.
  TORVSchema* Default = Catalog->GetDefaultSchema();
  // Asked without raising, since a missing function only means the name may be a procedure's. The
  // search below does raise, so a name that is neither ends in an error.
  if (TORVFunction* Function = Default->FindFunction(Token->FName, nullptr, false)) {
    if (Function != this) FReferencedFunctions->Add(Function);
    return;
  }
  TORVProcedure* Found = Default->FindProcedure(Token->FName, nullptr, true);
  if (Found != this) FReferencedProcedures->Add(Found);
}

// ------------------------------------------------------------ SQL texts

TORVString TORVRoutine::GetRoutineBody() const {
  // Cuts off the head, which GetSQL writes anew from the parameter objects. Text without the
  // keyword BEGIN comes back whole, only trimmed.
  const TORVString Text = TrimText(FDefinition->GetExpression());
  // The scan counts from 1, hence the <= in the loop and the - 1 where the position becomes a
  // string index.
  int32_t Position = 1;
  while (Position <= static_cast<int32_t>(Text.size())) {
    const TORVString Keyword = NextSQLKeyword(Text, Position);
    if (Keyword.empty()) break;
    if (SameString(Keyword, u"BEGIN")) {
      // The keyword ends where the scan stopped; the blanks and comments
      // the scan skipped lie before it.
      const size_t End = static_cast<size_t>(Position - 1);
      // In "() BEGIN END" the scan stops at position 9, so End is 8, and 8 - 5 = 3 is where BEGIN
      // starts; the result is "BEGIN END".
      return Text.substr(End - Keyword.size());
    }
  }
  return Text;
}

// Builds the statement without its verb, so that GetCreateSQL can put CREATE before it and
// BuildAlterSQL ALTER. RETURNS appears only when there is a result, and the body is either the SQL
// text from BEGIN on or the module's name.
TORVString TORVRoutine::GetSQL(bool IncludeExtensions) {
  TORVString SQL = UpperCaseString(GetTypeName()) + u" " + QuotedRoutineName(FName) + u" (" +
                   FParams->GetCreateSQL(false, false, false) + u")" + CRLF;
  if (FResultParam->GetParamType() != rpNone) SQL += FResultParam->GetCreateSQL(false, false, false) + CRLF;
  if (FImplementationType == riExternal)
    SQL += u"EXTERNAL NAME " + QuotedRoutineName(FModuleName);
  else
    SQL += GetRoutineBody();
  // The version is written each time, the description and the attributes only when they are not
  // empty. An ALTER passes false and has GetExtensionsAlterSQL add just what differs.
  if (IncludeExtensions) {
    if (!FDescription.empty()) SQL += TORVString(CRLF) + u"DESCRIPTION " + QuotedString(FDescription, u'\'');
    SQL += TORVString(CRLF) + u"VERSION " + DecimalToSQLStr(FUserVersion, 2);
    if (!FAttributes.empty()) SQL += TORVString(CRLF) + u"ATTRIBUTES " + QuotedString(FAttributes, u'\'');
  }
  return SQL;
}

TORVString TORVRoutine::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                     bool /*Restricted*/) {
  return u"CREATE " + GetSQL(true);
}

// This routine is the present state and NewRoutine the wanted one. An empty new description or
// attribute text is written as an empty literal, unlike in GetSQL, because leaving it out would
// not clear the old one. Case counts here.
void TORVRoutine::GetExtensionsAlterSQL(TORVRoutine* NewRoutine, TORVString& SQL) {
  if (!SameStringSensitive(FDescription, NewRoutine->FDescription))
    SQL += TORVString(CRLF) + u"DESCRIPTION " + QuotedString(NewRoutine->FDescription, u'\'');
  if (FUserVersion != NewRoutine->FUserVersion)
    SQL += TORVString(CRLF) + u"VERSION " + DecimalToSQLStr(NewRoutine->FUserVersion, 2);
  if (!SameStringSensitive(FAttributes, NewRoutine->FAttributes))
    SQL += TORVString(CRLF) + u"ATTRIBUTES " + QuotedString(NewRoutine->FAttributes, u'\'');
}

void TORVRoutine::BuildAlterSQL(int32_t Action, TORVConfigObject* Target, char16_t /*StatementTerminator*/) {
  // Cleared first, so that an ALTER between equal routines, a target that is no routine or an
  // unknown action leaves an empty text.
  FAlterSQL.clear();
  switch (Action) {
    case 0: FAlterSQL = GetCreateSQL(false, false, false); break;
    case 2: FAlterSQL = GetDropSQL(false, false); break;
    case 1: {
      auto* NewRoutine = dynamic_cast<TORVRoutine*>(Target);
      // IDs are ignored, as the two routines may come from different catalogs and still be defined
      // alike.
      if (NewRoutine == nullptr || Compare(Target, false)) break;
      FAlterSQL = u"ALTER " + NewRoutine->GetSQL(false);
      GetExtensionsAlterSQL(NewRoutine, FAlterSQL);
      break;
    }
    default: break;
  }
}

// ------------------------------------------------------------ dependencies

void TORVRoutine::SetDependencies() {
  TORVCatalog* Catalog = GetCatalog();
  if (Catalog == nullptr) return;
  TORVSchema* Default = Catalog->GetDefaultSchema();
  Default->GetBaseTables().AddDependenciesToObject(this);
  Default->GetViews().AddDependenciesToObject(this);
  Default->GetRoutines().AddDependenciesToObject(this);
}

// Has to reach the same three collections as SetDependencies; one left out would keep the old name
// in its objects' texts.
void TORVRoutine::RenameDependencies(const TORVString& NewName) {
  TORVCatalog* Catalog = GetCatalog();
  if (Catalog == nullptr) return;
  TORVSchema* Default = Catalog->GetDefaultSchema();
  Default->GetBaseTables().RenameDependenciesToObject(this, NewName);
  Default->GetViews().RenameDependenciesToObject(this, NewName);
  Default->GetRoutines().RenameDependenciesToObject(this, NewName);
}

void TORVRoutine::AddDependenciesToObject(TORVConfigObject* Obj) {
  TORVPrivilegedSchemaObject::AddDependenciesToObject(Obj);
  if (dynamic_cast<TORVRoutine*>(Obj) != nullptr) {
    Compile();
    FReferencedFunctions->AddDependenciesToObject(Obj);
    FReferencedProcedures->AddDependenciesToObject(Obj);
  } else if (auto* Module = dynamic_cast<TORVModule*>(Obj)) {
    // The type is tested as well because an SQL routine may still hold the name of a module it no
    // longer uses.
    if (FImplementationType == riExternal && SameString(Module->GetName(), FModuleName))
      Module->GetDependencies()->Add(this);
  }
}

void TORVRoutine::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  TORVPrivilegedSchemaObject::RenameDependenciesToObject(Obj, NewName);
  if (auto* Routine = dynamic_cast<TORVRoutine*>(Obj)) {
    // Needed both for the lists searched below and for the rewrite of the text, and possible only
    // while the old name is still the one in the catalog.
    Compile();
    const bool Function = dynamic_cast<TORVFunction*>(Routine) != nullptr;
    TORVSelectedConfigObjects& Referenced = Function ? static_cast<TORVSelectedConfigObjects&>(*FReferencedFunctions)
                                                     : static_cast<TORVSelectedConfigObjects&>(*FReferencedProcedures);
    // The routine itself is let through although it is never in its own lists: its text may call
    // itself recursively, and those calls must be renamed too. A routine that does not call the
    // renamed one stays unmodified.
    if (Routine != this && Referenced.FindByID(Routine->GetID(), false) == nullptr) return;
    // One pass only: the rewritten text names a routine the catalog does
    // not hold yet, so it could not compile for a second one.
    FDefinition->RenameSymbols(Function ? ttFUNCREF : ttPROCREF, Routine->GetName(), NewName);
    SetModified(true);
  } else if (auto* Module = dynamic_cast<TORVModule*>(Obj)) {
    if (FImplementationType == riExternal && SameString(Module->GetName(), FModuleName)) {
      FModuleName = NewName;
      // Makes the next GetModule search by the new name.
      FModule = nullptr;
      SetModified(true);
    }
  }
}

// ------------------------------------------------------------------ modules

TORVModule* TORVRoutine::GetModule() {
  // Looked up on first use and kept until the name changes or ResetReferences drops it. Without a
  // configuration the answer is nil.
  if (FModule == nullptr && FConfig != nullptr)
    FModule = static_cast<TORVModule*>(FConfig->GetModules().FindByName(FModuleName, true));
  return FModule;
}

void TORVRoutine::SetModule(TORVModule* Value) {
  // The pointer is taken even when the name is unchanged, and only a new name marks the routine
  // modified. Nil drops the pointer but keeps the name, so GetModule will look the module up
  // again.
  FModule = Value;
  if (Value != nullptr && Value->GetName() != FModuleName) {
    FModuleName = Value->GetName();
    SetModified(true);
  }
}

void TORVRoutine::OpenModule() {
  // Does nothing for an SQL routine or when a handle is already held, so each handle goes with
  // exactly one load of the module.
  if (FImplementationType != riExternal || FModuleHandle != 0) return;
  TORVModule* Module = GetModule();
  Module->LoadModule(ModuleTypeRoutines);
  try {
    FModuleHandle = Module->OpenModule();
  } catch (...) {
    // Opening failed after the load succeeded: the load is given back, and the handle is still 0,
    // so CloseModule will not unload a second time.
    Module->UnloadModule();
    throw;
  }
}

// Expects the implementation type and the module name to be those OpenModule ran with, since it
// tests the one and may find the module by the other.
void TORVRoutine::CloseModule() {
  if (FImplementationType != riExternal || FModuleHandle == 0) return;
  TORVModule* Module = GetModule();
  try {
    Module->CloseModule(FModuleHandle);
  } catch (...) {
    // The handle is dropped even though closing failed, so that a later call, such as the
    // destructor's, does not close and unload again.
    FModuleHandle = 0;
    Module->UnloadModule();
    throw;
  }
  FModuleHandle = 0;
  Module->UnloadModule();
}

// OpenModule must have run before, because the handle is passed on as it is. The routine's catalog
// name tells the module which routine to call.
void TORVRoutine::CallExternalRoutine(TORVParamValues& ParamValues) {
  GetModule()->CallRoutine(FModuleHandle, FName, ParamValues);
}

// ------------------------------------------------------ procedures, functions

TORVProcedure::TORVProcedure(TORVConfig* OwnerConfig, TORVUser* OwnerUser, TORVCatalog* OwnerCatalog)
    : TORVRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  // Created here and not in TORVRoutine's constructor, where a virtual call would not yet reach
  // this class's override. TORVFunction does the same for its own definition class.
  FDefinition = CreateDefinition();
  FDefinition->SetCatalog(OwnerCatalog);
}

std::unique_ptr<TORVUserRoutine> TORVProcedure::CreateDefinition() {
  return std::make_unique<TORVProcedureRoutine>(this);
}

TORVString TORVProcedure::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP PROCEDURE " + QuotedRoutineName(FName);
}

TORVFunction::TORVFunction(TORVConfig* OwnerConfig, TORVUser* OwnerUser, TORVCatalog* OwnerCatalog)
    : TORVRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  FDefinition = CreateDefinition();
  FDefinition->SetCatalog(OwnerCatalog);
}

std::unique_ptr<TORVUserRoutine> TORVFunction::CreateDefinition() {
  return std::make_unique<TORVFunctionRoutine>(this);
}

TORVString TORVFunction::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP FUNCTION " + QuotedRoutineName(FName);
}

// ---------------------------------------------------------------- collections

namespace {

// The other routine collection of the same schema.
template <class TOther>
TOther* SiblingCollection(TORVConfigObject* Collection);

template <>
TORVFunctions* SiblingCollection<TORVFunctions>(TORVConfigObject* Collection) {
  // The cast gives nil for a collection whose parent is not a schema; the duplicate check then
  // covers that collection alone.
  auto* Owner = dynamic_cast<TORVSchema*>(Collection->GetParent());
  return Owner != nullptr ? &Owner->GetFunctions() : nullptr;
}

template <>
TORVProcedures* SiblingCollection<TORVProcedures>(TORVConfigObject* Collection) {
  auto* Owner = dynamic_cast<TORVSchema*>(Collection->GetParent());
  return Owner != nullptr ? &Owner->GetProcedures() : nullptr;
}

}  // namespace

void TORVProcedures::CheckForDuplicateObject(TORVConfigObject* NewObject) {
  // A new procedure is checked against the schema's functions too, as calls find either kind by
  // name. The function check calls back into this one, so without the FCheckingDuplicates guard
  // the two would recurse without end.
  CheckDuplicatesOnce(FCheckingDuplicates, [&] {
    TORVPrivilegedCatalogObjects::CheckForDuplicateObject(NewObject);
    if (TORVFunctions* Functions = SiblingCollection<TORVFunctions>(this))
      Functions->CheckForDuplicateObject(NewObject);
  });
}

void TORVProcedures::ObjectsChanged() {
  // A change in either collection makes the schema refresh its combined routines. A collection
  // that stands outside a schema has nothing to refresh.
  if (auto* Owner = dynamic_cast<TORVSchema*>(FParent)) Owner->RefreshRoutines();
}

void TORVFunctions::CheckForDuplicateObject(TORVConfigObject* NewObject) {
  CheckDuplicatesOnce(FCheckingDuplicates, [&] {
    TORVPrivilegedCatalogObjects::CheckForDuplicateObject(NewObject);
    if (TORVProcedures* Procedures = SiblingCollection<TORVProcedures>(this))
      Procedures->CheckForDuplicateObject(NewObject);
  });
}

void TORVFunctions::ObjectsChanged() {
  if (auto* Owner = dynamic_cast<TORVSchema*>(FParent)) Owner->RefreshRoutines();
}

void TORVRoutines::SortByLockSlot() {
  Sort([](TORVConfigObject* A, TORVConfigObject* B) {
    const int32_t SlotA = static_cast<TORVRoutine*>(A)->GetLockSlot();
    const int32_t SlotB = static_cast<TORVRoutine*>(B)->GetLockSlot();
    // Ascending by slot. Comparing instead of subtracting avoids an overflow for slots that lie
    // far apart.
    return SlotA < SlotB ? -1 : (SlotA > SlotB ? 1 : 0);
  });
}

// ---------------------------------------------------------------------------
// Information tables

namespace {

// The columns every routine table starts with; a function adds its result
// type before the SQL texts.
std::vector<TORVTableColumnDef> RoutineColumns(bool WithResultType) {
  // Indexes name columns by position, counted from 1, so Name has to stay first for the {1} in
  // ProceduresClass and FunctionsClass.
  std::vector<TORVTableColumnDef> Columns{TableText(u"Name", 80, true),
                                          TableClob(u"Description", false),
                                          TableClob(u"Attributes", false),
                                          TableColumn(u"Version", dtDecimal, 2),
                                          TableText(u"Implementation", 15, true),
                                          TableClob(u"Definition", false),
                                          TableText(u"ModuleName", 60, true),
                                          TableColumn(u"NumParams", dtInteger)};
  // Five columns go in before the SQL texts, so CreateSQL is column 9 of the procedures table but
  // column 14 of the functions table.
  if (WithResultType)
    Columns.insert(Columns.end(), {TableText(u"Type", 30, true), TableText(u"Collation", 80, true),
                                   TableColumn(u"Length", dtInteger), TableColumn(u"Precision", dtInteger),
                                   TableColumn(u"Scale", dtInteger)});
  Columns.insert(Columns.end(), {TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)});
  return Columns;
}

TORVTableDescription ParamsDescription(const char16_t* OwnerColumn) {
  // The caller's column name is used twice, for the column and for the index on it. The second
  // index covers column 2, the parameter's own name.
  return {{TableText(OwnerColumn, 80, true), TableText(u"Name", 80, true), TableClob(u"Description", false),
           TableText(u"Mode", 15, true), TableText(u"Type", 30, true), TableText(u"Collation", 80, true),
           TableColumn(u"Length", dtInteger), TableColumn(u"Precision", dtInteger), TableColumn(u"Scale", dtInteger),
           TableColumn(u"OrdinalPos", dtInteger)},
          {{OwnerColumn, {1}}, {u"Name", {2}}}};
}

}  // namespace

const TORVConfigObjectsClass& ProceduresClass() {
  // Both objects are static because the class keeps a pointer to the description and callers keep
  // a reference to the class. They are built once, on the first call, the description first. The
  // functions below follow the same pattern.
  static const TORVTableDescription Description{RoutineColumns(false), {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVProcedures(Config); },
                                            u"Procedures", &Description};
  return Class;
}

const TORVConfigObjectsClass& FunctionsClass() {
  static const TORVTableDescription Description{RoutineColumns(true), {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVFunctions(Config); },
                                            u"Functions", &Description};
  return Class;
}

const TORVConfigObjectsClass& ProcedureParamsClass() {
  static const TORVTableDescription Description = ParamsDescription(u"ProcedureName");
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVProcedureParams(Config); },
                                            u"ProcedureParams", &Description};
  return Class;
}

const TORVConfigObjectsClass& FunctionParamsClass() {
  static const TORVTableDescription Description = ParamsDescription(u"FunctionName");
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVFunctionParams(Config); },
                                            u"FunctionParams", &Description};
  return Class;
}

const TORVConfigObjectsClass& ProcedurePrivilegesClass() {
  // Uses the description shared by the privilege tables of all object kinds, so a change to it
  // shows in each of them.
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVProcedurePrivileges(Config); },
                                            u"ProcedurePrivileges", &PrivilegesTableDescription()};
  return Class;
}

const TORVConfigObjectsClass& FunctionPrivilegesClass() {
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVFunctionPrivileges(Config); },
                                            u"FunctionPrivileges", &PrivilegesTableDescription()};
  return Class;
}

const TORVConfigObjectsClass& ODBCProceduresClass() {
  // The first eight columns are those of the ODBC SQLProcedures result, in its order; the last
  // three are additions. The "ODBC" index covers catalog, schema and procedure name.
  static const TORVTableDescription Description{
      {TableText(u"PROCEDURE_CAT", 80, true), TableText(u"PROCEDURE_SCHEM", 80, true),
       TableText(u"PROCEDURE_NAME", 80, true), TableColumn(u"NUM_INPUT_PARAMS", dtSmallInt),
       TableColumn(u"NUM_OUTPUT_PARAMS", dtSmallInt), TableColumn(u"NUM_RESULT_SETS", dtSmallInt),
       TableClob(u"REMARKS", false), TableColumn(u"PROCEDURE_TYPE", dtSmallInt),
       TableText(u"IMPLEMENTATION", 15, true), TableClob(u"DEFINITION", false), TableText(u"MODULE_NAME", 60, true)},
      {{u"ODBC", {1, 2, 3}}, {u"PROCEDURE_NAME", {3}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVODBCProcedures(Config); },
                                            u"SQLProcedures", &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCProcedureColumnsClass() {
  // Follows the ODBC SQLProcedureColumns result up to IS_NULLABLE, with COLLATION added at the
  // end. The "ODBC" index takes column 5, COLUMN_TYPE, after the three name columns and skips
  // COLUMN_NAME, which matches the order ODBC gives the rows.
  static const TORVTableDescription Description{
      {TableText(u"PROCEDURE_CAT", 80, true), TableText(u"PROCEDURE_SCHEM", 80, true),
       TableText(u"PROCEDURE_NAME", 80, true), TableText(u"COLUMN_NAME", 80, true),
       TableColumn(u"COLUMN_TYPE", dtSmallInt), TableColumn(u"DATA_TYPE", dtSmallInt),
       TableText(u"TYPE_NAME", 30, true), TableColumn(u"COLUMN_SIZE", dtInteger),
       TableColumn(u"BUFFER_LENGTH", dtInteger), TableColumn(u"DECIMAL_DIGITS", dtSmallInt),
       TableColumn(u"NUM_PREC_RADIX", dtSmallInt), TableColumn(u"NULLABLE", dtSmallInt),
       TableClob(u"REMARKS", false), TableClob(u"COLUMN_DEF", false), TableColumn(u"SQL_DATA_TYPE", dtSmallInt),
       TableColumn(u"SQL_DATETIME_SUB", dtSmallInt), TableColumn(u"CHAR_OCTET_LENGTH", dtInteger),
       TableColumn(u"ORDINAL_POSITION", dtInteger), TableText(u"IS_NULLABLE", 3, true),
       TableText(u"COLLATION", 80, true)},
      {{u"ODBC", {1, 2, 3, 5}}, {u"PROCEDURE_NAME", {3}}, {u"COLUMN_NAME", {4}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVODBCProcedureColumns(Config); },
                                            u"SQLProcedureColumns", &Description};
  return Class;
}

}  // namespace orv
