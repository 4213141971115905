/*
 * Carries out the operations of a schema by passing them on to its collections of tables, views,
 * procedures and functions, and keeps the combined lists built from those collections in step. A
 * table or view that joins its collection finds the schema through the collection's parent, first
 * to ask for room and then, once the collection has changed, to refresh the combined list. Names
 * are checked across tables, temporary tables, views and derived tables, with a flag per
 * collection that keeps the mutual checks from going round in circles. Write and transaction locks
 * take the schema first and then its transaction tables, and release in the opposite order. The
 * functions at the end describe the information tables and are independent of any one schema.
 */
#include "catalog/orvschema.h"

#include <atomic>
#include <initializer_list>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvmemocast.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvroutine.h"

namespace orv {

// Destroyed last member first: the virtual tables (a list of references)
// go before everything, then the difference and the selection before the
// collections whose members they hold.
struct TORVSchema::TLists {
  // Runs while the schema itself is still being constructed. Schema may therefore only be stored
  // here, as SchemaObjects does, and not called.
  TLists(TORVConfig* OwnerConfig, TORVSchema* Schema)
      : BaseTables(OwnerConfig), TemporaryTables(OwnerConfig), Views(OwnerConfig), TemporaryViews(OwnerConfig),
        Routines(OwnerConfig), Procedures(OwnerConfig), Functions(OwnerConfig), SchemaObjects(OwnerConfig, Schema),
        VirtualTables(OwnerConfig) {}

  TORVBaseTables BaseTables;
  TORVTemporaryTables TemporaryTables;
  // The batch and transaction lists are made without a configuration. They refer to tables that
  // live elsewhere, and are emptied by the schema's destructor before the tables' own collections
  // are destroyed.
  TORVReferencedTables BatchTables;
  TORVReferencedTables TransactionTables;
  TORVViews Views;
  TORVTemporaryViews TemporaryViews;
  // Stands before Procedures and Functions and so is destroyed after them. Its entries would then
  // refer to freed objects, which is why the schema's destructor empties it beforehand.
  TORVRoutines Routines;
  TORVProcedures Procedures;
  TORVFunctions Functions;
  TORVSchemaObjects SchemaObjects;
  TORVSchemaDifference SchemaDifference;
  TORVVirtualTables VirtualTables;
};

// FLists is declared ahead of the pointer fields in the class, so it is initialised first and the
// addresses taken from it are valid. Moving the pointers above it in the class would make them
// read an unset FLists.
TORVSchema::TORVSchema(TORVConfig* OwnerConfig, TORVUser* OwnerUser)
    : TORVCatalogBound<TORVPrivilegedConfigObject>(OwnerConfig, OwnerUser),
      FLists(std::make_unique<TLists>(OwnerConfig, this)),
      FVirtualTables(&FLists->VirtualTables),
      FBaseTables(&FLists->BaseTables),
      FTemporaryTables(&FLists->TemporaryTables),
      FBatchTables(&FLists->BatchTables),
      FTransactionTables(&FLists->TransactionTables),
      FViews(&FLists->Views),
      FTemporaryViews(&FLists->TemporaryViews),
      FRoutines(&FLists->Routines),
      FProcedures(&FLists->Procedures),
      FFunctions(&FLists->Functions),
      FSchemaObjects(&FLists->SchemaObjects),
      FSchemaDifference(&FLists->SchemaDifference) {
  // The parent is how a collection finds its schema again. HoldingSchema and CheckSchemaTableNames
  // both do nothing for a list whose parent is no schema, so a list left out here would skip the
  // shared name check, and tables or views would also miss the room check and the refresh. A new
  // list belongs in this loop too.
  for (TORVConfigObjects* List : {static_cast<TORVConfigObjects*>(FVirtualTables),
                                  static_cast<TORVConfigObjects*>(FBatchTables),
                                  static_cast<TORVConfigObjects*>(FTransactionTables),
                                  static_cast<TORVConfigObjects*>(FBaseTables),
                                  static_cast<TORVConfigObjects*>(FTemporaryTables),
                                  static_cast<TORVConfigObjects*>(FViews),
                                  static_cast<TORVConfigObjects*>(FTemporaryViews),
                                  static_cast<TORVConfigObjects*>(FRoutines),
                                  static_cast<TORVConfigObjects*>(FProcedures),
                                  static_cast<TORVConfigObjects*>(FFunctions),
                                  static_cast<TORVConfigObjects*>(FSchemaObjects),
                                  static_cast<TORVConfigObjects*>(FSchemaDifference)})
    List->SetParent(this);
  // These two lists are temporary whatever the schema is. SetTemporary below leaves them alone for
  // that reason.
  FTemporaryTables->SetTemporary(true);
  FTemporaryViews->SetTemporary(true);
}

TORVSchema::~TORVSchema() {
  // The lists refer to members of the collections, which go first.
  FRoutines->Clear();
  FVirtualTables->Clear();
  FBatchTables->Clear();
  FTransactionTables->Clear();
}

// Sets the flag on the schema and on the four stored collections. The combined lists need no call
// of their own, as they only refer to members of these collections.
void TORVSchema::SetSystemObject(bool Value) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::SetSystemObject(Value);
  FBaseTables->SetSystemObject(Value);
  FViews->SetSystemObject(Value);
  FProcedures->SetSystemObject(Value);
  FFunctions->SetSystemObject(Value);
}

// Making the schema permanent again, with Value false, must not reach the temporary tables and
// derived tables, so only the stored collections follow.
void TORVSchema::SetTemporary(bool Value) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::SetTemporary(Value);
  FBaseTables->SetTemporary(Value);
  FViews->SetTemporary(Value);
  FProcedures->SetTemporary(Value);
  FFunctions->SetTemporary(Value);
}

void TORVSchema::SetTemporaryForSession(bool Value) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::SetTemporaryForSession(Value);
  FBaseTables->SetTemporaryForSession(Value);
  FViews->SetTemporaryForSession(Value);
  FProcedures->SetTemporaryForSession(Value);
  FFunctions->SetTemporaryForSession(Value);
}

void TORVSchema::Reset() {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Reset();
  FBaseTables->Reset();
  FViews->Reset();
  FFunctions->Reset();
  FProcedures->Reset();
}

// Unlike Reset, this also reaches the temporary tables and derived tables, since they can hold
// references that have to be let go before what they name is freed.
void TORVSchema::ResetReferences() {
  TORVCatalogBound<TORVPrivilegedConfigObject>::ResetReferences();
  // The base constructor resets before the lists exist.
  if (FTemporaryViews == nullptr) return;
  FBaseTables->ResetReferences();
  FTemporaryTables->ResetReferences();
  FViews->ResetReferences();
  FTemporaryViews->ResetReferences();
  FProcedures->ResetReferences();
  FFunctions->ResetReferences();
  if (FSchemaObjects != nullptr) FSchemaObjects->Clear();
  // A reload frees the members that are gone, which the difference may
  // still name.
  if (FSchemaDifference != nullptr) FSchemaDifference->Clear();
}

void TORVSchema::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Assign(FromObject, CopyReferences);
  // A source of another class gives only the fields of the base class; the collections then stay
  // as they were.
  auto* From = dynamic_cast<TORVSchema*>(FromObject);
  if (From == nullptr) return;
  // Only the stored collections are copied. The combined lists must refer to this schema's own
  // members, so copying them from the source would leave them pointing into the other schema.
  FBaseTables->Assign(From->FBaseTables, CopyReferences);
  FViews->Assign(From->FViews, CopyReferences);
  FProcedures->Assign(From->FProcedures, CopyReferences);
  FFunctions->Assign(From->FFunctions, CopyReferences);
}

// Stops at the first difference, with the cheaper base fields ahead of the collections. An object
// that is no schema never compares equal, even when its base fields match.
bool TORVSchema::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVCatalogBound<TORVPrivilegedConfigObject>::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVSchema*>(ObjectToCompare);
  return Other != nullptr && FBaseTables->Compare(Other->FBaseTables, CompareID) &&
         FViews->Compare(Other->FViews, CompareID) &&
         FProcedures->Compare(Other->FProcedures, CompareID) &&
         FFunctions->Compare(Other->FFunctions, CompareID);
}

void TORVSchema::Validate() {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Validate();
  FBaseTables->Validate();
  FViews->Validate();
  FProcedures->Validate();
  FFunctions->Validate();
}

void TORVSchema::Compile() {
  FBaseTables->Compile();
  FViews->Compile();
  FProcedures->Compile();
  FFunctions->Compile();
}

void TORVSchema::Decompile() {
  FFunctions->Decompile();
  FProcedures->Decompile();
  FTemporaryViews->Decompile();
  FViews->Decompile();
  FTemporaryTables->Decompile();
  FBaseTables->Decompile();
}

int32_t TORVSchema::GetMemorySize() {
  // The combined lists are left out, because their members are already counted through the
  // collections that own them. GetMemoryCount follows the same rule.
  return TORVCatalogBound<TORVPrivilegedConfigObject>::GetMemorySize() + FBaseTables->GetMemorySize() +
         FViews->GetMemorySize() + FProcedures->GetMemorySize() + FFunctions->GetMemorySize();
}

// The order of these calls is the stream's layout. Load has to read the parts in exactly this
// order, so a change here needs the same change there, and data saved before it would no longer
// load.
void TORVSchema::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Save(Stream, CRCOnly);
  FBaseTables->Save(Stream, CRCOnly);
  FViews->Save(Stream, CRCOnly);
  FProcedures->Save(Stream, CRCOnly);
  FFunctions->Save(Stream, CRCOnly);
}

void TORVSchema::Load(TORVMemoryStream& Stream) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Load(Stream);
  FBaseTables->Load(Stream);
  FViews->Load(Stream);
  FProcedures->Load(Stream);
  FFunctions->Load(Stream);
  // The combined lists are not in the stream, so they are built from the loaded collections once
  // all four are complete.
  RefreshRoutines();
  RefreshVirtualTables();
}

void TORVSchema::RefreshRoutines() {
  // The base constructor may reach here before the lists exist.
  if (FRoutines == nullptr || FProcedures == nullptr || FFunctions == nullptr) return;
  // Emptied and filled anew each time, so a routine that was removed or moved leaves no stale
  // entry. RefreshVirtualTables takes more care because its list is the larger concern when tables
  // are made one by one.
  FRoutines->Clear();
  for (int32_t Index = 0; Index < FFunctions->GetCount(); ++Index) FRoutines->Add(FFunctions->GetObjects(Index));
  for (int32_t Index = 0; Index < FProcedures->GetCount(); ++Index) FRoutines->Add(FProcedures->GetObjects(Index));
}

int32_t TORVSchema::GetMemoryCount() {
  return TORVCatalogBound<TORVPrivilegedConfigObject>::GetMemoryCount() + FBaseTables->GetMemoryCount() +
         FViews->GetMemoryCount() + FProcedures->GetMemoryCount() + FFunctions->GetMemoryCount();
}

void TORVSchema::CheckInvariants() const {
  TORVCatalogBound<TORVPrivilegedConfigObject>::CheckInvariants();
  // The selection and the difference are not among the lists checked here.
  CheckListInvariants({FVirtualTables, FBaseTables, FTemporaryTables, FBatchTables,
                       FTransactionTables, FViews, FTemporaryViews, FRoutines,
                       FProcedures, FFunctions});
}

namespace {

// Any other lock type stops at the schema and never touches the transaction tables.
bool TransactionLock(TORVLockType LockType) { return LockType == ltWrite || LockType == ltTransaction; }

}  // namespace

void TORVSchema::Lock(TORVLockType LockType) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Lock(LockType);
  if (!TransactionLock(LockType)) return;
  // Counts the tables locked so far and is declared outside the try block so that the handler can
  // read it. With three tables, if the one at index 2 throws, Locked is 2: the handler unlocks
  // index 1, then 0, then the schema, and passes the error on. The failing table is not unlocked,
  // as it never got its lock.
  int32_t Locked = 0;
  try {
    for (; Locked < FTransactionTables->GetCount(); ++Locked) FTransactionTables->GetTable(Locked)->Lock(LockType);
  } catch (...) {
    while (Locked > 0) FTransactionTables->GetTable(--Locked)->Unlock(LockType);
    TORVCatalogBound<TORVPrivilegedConfigObject>::Unlock(LockType);
    throw;
  }
}

void TORVSchema::Unlock(TORVLockType LockType) {
  // Walks the list as it stands now, so the transaction tables must stay the same between Lock and
  // Unlock. LockType must also be the one given to Lock: another type could skip the tables and
  // leave them locked.
  if (TransactionLock(LockType))
    for (int32_t Index = 0; Index < FTransactionTables->GetCount(); ++Index)
      FTransactionTables->GetTable(Index)->Unlock(LockType);
  TORVCatalogBound<TORVPrivilegedConfigObject>::Unlock(LockType);
}

void TORVSchema::IncTransactionLockCount() {
  TORVCatalogBound<TORVPrivilegedConfigObject>::IncTransactionLockCount();
  // The count on each table must match that of the schema, so tables may not join or leave the
  // list between this call and DecTransactionLockCount.
  for (int32_t Index = 0; Index < FTransactionTables->GetCount(); ++Index)
    FTransactionTables->GetTable(Index)->IncTransactionLockCount();
}

void TORVSchema::DecTransactionLockCount() {
  for (int32_t Index = 0; Index < FTransactionTables->GetCount(); ++Index)
    FTransactionTables->GetTable(Index)->DecTransactionLockCount();
  TORVCatalogBound<TORVPrivilegedConfigObject>::DecTransactionLockCount();
}

void TORVSchema::StartTransaction() {
  // The schema enters the transaction before its tables, and EndTransaction lets the tables leave
  // before the schema.
  TORVCatalogBound<TORVPrivilegedConfigObject>::StartTransaction();
  for (int32_t Index = 0; Index < FTransactionTables->GetCount(); ++Index)
    FTransactionTables->GetTable(Index)->StartTransaction();
}

void TORVSchema::EndTransaction() {
  for (int32_t Index = 0; Index < FTransactionTables->GetCount(); ++Index)
    FTransactionTables->GetTable(Index)->EndTransaction();
  TORVCatalogBound<TORVPrivilegedConfigObject>::EndTransaction();
}

void TORVSchema::RefreshVirtualTables() {
  // Collections report changes while the schema is still being built.
  if (FVirtualTables == nullptr || FBaseTables == nullptr || FViews == nullptr) return;
  const int32_t Tables = FBaseTables->GetCount();
  const int32_t Total = Tables + FViews->GetCount();
  // Gives the entry that belongs at a position of the combined list. With 3 tables and 2 views,
  // positions 0 to 2 are the tables, and position 4 is the view at index 1.
  auto Expected = [&](int32_t Index) {
    return Index < Tables ? FBaseTables->GetObjects(Index) : FViews->GetObjects(Index - Tables);
  };
  // Most changes add one table or view behind the others: the entries in
  // place stay, and only what follows them is added (a schema's tables are
  // made one by one, each change a walk over all of them otherwise).
  const int32_t Listed = FVirtualTables->GetCount();
  // Counts the leading entries that are already right. With 3 tables and 2 views listed, a third
  // view gives Kept 5, and only position 5 is added. A fourth table belongs at position 3, where
  // the first view stands, so Kept stops at 3.
  int32_t Kept = 0;
  while (Kept < Listed && Kept < Total && FVirtualTables->GetObjects(Kept) == Expected(Kept)) ++Kept;
  // An entry that is wrong or surplus cannot be mended by adding at the end, so the list starts
  // over. This also covers a removed last view: 5 listed and 4 expected stops Kept at 4.
  if (Kept < Listed) {
    FVirtualTables->Clear();
    Kept = 0;
  }
  for (int32_t Index = Kept; Index < Total; ++Index) FVirtualTables->Add(Expected(Index));
  if (FVirtualTables->GetCount() > FVirtualTables->MaximumObjectsAllowed()) FVirtualTables->TooManyObjectsError();
}

void TORVSchema::CheckVirtualTableRoom() {
  // Asks for room for one more, hence the comparison with "or equal": at a limit of 4096, a schema
  // with 4095 tables and views passes and one with 4096 is refused. RefreshVirtualTables looks at
  // a list already filled and so refuses only what is above the limit.
  if (FBaseTables->GetCount() + FViews->GetCount() >= FVirtualTables->MaximumObjectsAllowed())
    FVirtualTables->TooManyObjectsError();
}

namespace {

// The schema that holds List as its tables or views; nil for the other
// lists of those classes (temporary, referenced) and outside a schema.
TORVSchema* HoldingSchema(TORVConfigObjects* List) {
  auto* Schema = dynamic_cast<TORVSchema*>(List->GetParent());
  if (Schema == nullptr) return nullptr;
  // The class alone does not decide, since derived tables sit in a list that is itself a kind of
  // TORVViews. Comparing addresses keeps them from using up room or setting off a refresh.
  if (List == &Schema->GetBaseTables() || List == static_cast<TORVConfigObjects*>(&Schema->GetViews())) return Schema;
  return nullptr;
}

}  // namespace

void TORVTableAndViewObjects::Add(TORVConfigObject* NewObject) {
  // Must come before the base class adds the object. A refusal then leaves the collection, and
  // with it the combined list, unchanged.
  if (TORVSchema* Schema = HoldingSchema(this)) Schema->CheckVirtualTableRoom();
  TORVPrivilegedCatalogObjects::Add(NewObject);
}

void TORVTableAndViewObjects::Insert(int32_t InsertPos, TORVConfigObject* NewObject) {
  if (TORVSchema* Schema = HoldingSchema(this)) Schema->CheckVirtualTableRoom();
  TORVPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

void TORVTableAndViewObjects::ObjectsChanged() {
  TORVPrivilegedCatalogObjects::ObjectsChanged();
  if (TORVSchema* Schema = HoldingSchema(this)) Schema->RefreshVirtualTables();
}

std::vector<TORVConfigObjects*> TORVSchema::GetUserObjectLists() const {
  return {FBaseTables, FViews, FProcedures, FFunctions};
}

namespace {

// A member the effective user may not see counts as missing, whether or not
// the caller wants the error.
TORVPrivilegedConfigObject* Visible(TORVPrivilegedCatalogObjects& List, const TORVString& Name, TORVUser* EffectiveUser) {
  // The lookup itself raises nothing, so an object that is missing and one that is hidden both end
  // as nil, and the caller raises the same error for either. A nil EffectiveUser skips the
  // visibility test.
  TORVPrivilegedConfigObject* Object = List.FindByName(Name, nullptr, false);
  if (Object != nullptr && EffectiveUser != nullptr && !Object->ObjectVisible(EffectiveUser)) return nullptr;
  return Object;
}

}  // namespace

TORVBaseTable* TORVSchema::FindBaseTable(const TORVString& Name, TORVUser* EffectiveUser, bool RaiseException) {
  auto* Table = static_cast<TORVBaseTable*>(Visible(*FBaseTables, Name, EffectiveUser));
  if (Table == nullptr && RaiseException) FBaseTables->ObjectNameNotFoundError(Name);
  return Table;
}

TORVVirtualTable* TORVSchema::FindVirtualTable(const TORVString& Name, TORVUser* EffectiveUser,
                                               bool RaiseException) {
  // A table the user may not see does not end the search; the views are still tried. The error,
  // too, is raised only after both have failed.
  if (auto* Table = Visible(*FBaseTables, Name, EffectiveUser)) return static_cast<TORVVirtualTable*>(Table);
  if (auto* View = Visible(*FViews, Name, EffectiveUser)) return static_cast<TORVVirtualTable*>(View);
  if (RaiseException) FBaseTables->ObjectNameNotFoundError(Name);
  return nullptr;
}

void CheckDuplicatesOnce(bool& Checking, const std::function<void()>& Check) {
  if (Checking) return;
  Checking = true;
  try {
    Check();
  } catch (...) {
    // A duplicate name is reported by an exception, so the flag has to be cleared on this path as
    // well. Left set, it would make the collection skip the check for every later name.
    Checking = false;
    throw;
  }
  Checking = false;
}

void CheckSchemaTableNames(TORVConfigObjects* List, TORVConfigObject* NewObject) {
  auto* Owner = dynamic_cast<TORVSchema*>(List->GetParent());
  if (Owner == nullptr) return;
  // Each list asked here asks the others in turn. A list whose check is already under way returns
  // at once, so the chain ends after at most the four lists. Adding a table, for example, asks the
  // views, and their question back to the tables does nothing.
  for (TORVConfigObjects* Other : {static_cast<TORVConfigObjects*>(&Owner->GetBaseTables()),
                                   static_cast<TORVConfigObjects*>(&Owner->GetTemporaryTables()),
                                   static_cast<TORVConfigObjects*>(&Owner->GetViews()),
                                   static_cast<TORVConfigObjects*>(&Owner->GetTemporaryViews())})
    // An empty list cannot hold the name, and the lists it would look at
    // in turn are looked at here.
    if (Other != List && Other->GetCount() > 0) Other->CheckForDuplicateObject(NewObject);
}

void TORVBaseTables::CheckForDuplicateObject(TORVConfigObject* NewObject) {
  CheckDuplicatesOnce(FCheckingDuplicates, [&] {
    // The collection's own members are checked first, so a clash within it is reported by the
    // collection itself before the other lists are asked.
    TORVTableAndViewObjects::CheckForDuplicateObject(NewObject);
    CheckSchemaTableNames(this, NewObject);
  });
}

void TORVBaseTables::ResetPublishIDs() {
  for (int32_t Index = 0; Index < GetCount(); ++Index) GetTable(Index)->ResetPublishID();
}

void TORVTemporaryTables::CheckForDuplicateObject(TORVConfigObject* NewObject) {
  // A working copy stands in for its table under the table's own name.
  if (auto* Table = dynamic_cast<TORVBaseTable*>(NewObject); Table != nullptr && Table->GetMaintenance()) return;
  CheckDuplicatesOnce(FCheckingDuplicates, [&] {
    TORVPrivilegedCatalogObjects::CheckForDuplicateObject(NewObject);
    CheckSchemaTableNames(this, NewObject);
  });
}

void TORVTemporaryTables::ObjectsChanged() {
  TORVPrivilegedCatalogObjects::ObjectsChanged();
  FMembersStamp = NextMembersStamp();
}

uint64_t TORVTemporaryTables::NextMembersStamp() {
  // Process-wide, so that a list made where a freed one stood never
  // repeats a stamp read from the freed one.
  static std::atomic<uint64_t> Last{0};
  // Relaxed order is enough because only the uniqueness of the number matters; no other data is
  // published with it. The first stamp is 1, so 0 is never handed out while the counter has not
  // wrapped.
  return Last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool TORVTemporaryTables::CheckForDuplicate(TORVConfigObject* NewObject, TORVConfigObject* Member) const {
  // Asked of the same new table against every member: the cast remembers
  // its class.
  if (auto* Table = MemoCast<TORVBaseTable>(NewObject); Table != nullptr && Table->GetMaintenance()) return false;
  return TORVPrivilegedCatalogObjects::CheckForDuplicate(NewObject, Member);
}

void TORVViews::CheckForDuplicateObject(TORVConfigObject* NewObject) {
  CheckDuplicatesOnce(FCheckingDuplicates, [&] {
    TORVTableAndViewObjects::CheckForDuplicateObject(NewObject);
    CheckSchemaTableNames(this, NewObject);
  });
}

void TORVTemporaryViews::DuplicateObjectError(TORVConfigObject* Member) {
  RaiseError(ORV_EXISTS_ERROR, {Member->GetTypeName(), Member->GetName()});
}

TORVProcedure* TORVSchema::FindProcedure(const TORVString& Name, TORVUser* EffectiveUser, bool RaiseException) {
  auto* Procedure = static_cast<TORVProcedure*>(Visible(*FProcedures, Name, EffectiveUser));
  if (Procedure == nullptr && RaiseException) FProcedures->ObjectNameNotFoundError(Name);
  return Procedure;
}

TORVFunction* TORVSchema::FindFunction(const TORVString& Name, TORVUser* EffectiveUser, bool RaiseException) {
  auto* Function = static_cast<TORVFunction*>(Visible(*FFunctions, Name, EffectiveUser));
  if (Function == nullptr && RaiseException) FFunctions->ObjectNameNotFoundError(Name);
  return Function;
}

void TORVSchemaObjects::SelectObjects() {
  // A selection made for its information table has no schema.
  if (FSchema == nullptr) return;
  // The functions come before the procedures, as in RefreshRoutines but unlike the saved stream.
  // Code that walks the selection sees this order.
  FSchema->GetBaseTables().AddObjects(*this);
  FSchema->GetViews().AddObjects(*this);
  FSchema->GetFunctions().AddObjects(*this);
  FSchema->GetProcedures().AddObjects(*this);
}

TORVConfigObject* TORVSchemaObjects::CopyObject(TORVConfigObject* Object) {
  if (FSchema == nullptr) return nullptr;
  TORVPrivilegedCatalogObjects* Collection = nullptr;
  // Tests the concrete class, since tables and views also share a common base that could not tell
  // which collection is meant.
  if (dynamic_cast<TORVBaseTable*>(Object) != nullptr)
    Collection = &FSchema->GetBaseTables();
  else if (dynamic_cast<TORVView*>(Object) != nullptr)
    Collection = &FSchema->GetViews();
  else if (dynamic_cast<TORVProcedure*>(Object) != nullptr)
    Collection = &FSchema->GetProcedures();
  else if (dynamic_cast<TORVFunction*>(Object) != nullptr)
    Collection = &FSchema->GetFunctions();
  if (Collection == nullptr) return nullptr;
  // The cast needs no test: a collection was chosen only for the four classes above, all of them
  // members of privileged collections.
  return Collection->GetNewObject(static_cast<TORVPrivilegedConfigObject*>(Object)->GetOwner());
}

const TORVConfigObjectsClass& SchemaObjectsClass() {
  // Made without a schema, so its SelectObjects returns at once and CopyObject gives nil. It
  // serves to name and describe the table, and shares the description used for every selection.
  static const TORVConfigObjectsClass Class{
      [](TORVConfig* Config) { return new TORVSchemaObjects(Config, nullptr); }, u"SchemaObjects",
      SelectedConfigObjectsClass().Description};
  return Class;
}

const TORVConfigObjectsClass& SchemaDifferenceClass() {
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVSchemaDifference(); },
                                            u"SchemaDifference", ConfigObjectsDifferenceClass().Description};
  return Class;
}

const TORVConfigObjectsClass& SchemasClass() {
  // Static because the class record keeps its address. Both are built on the first call and last
  // until the program ends, so callers may hold on to the returned reference. The functions below
  // follow the same pattern.
  static const TORVTableDescription Description{{TableText(u"Name", 80, true), TableClob(u"Description", false)},
                                                {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVSchemas(Config); }, u"Schema",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ViewsClass() {
  static const TORVTableDescription Description{
      {TableText(u"Name", 80, true), TableClob(u"Description", false), TableClob(u"Attributes", false),
       TableColumn(u"Version", dtDecimal, 2), TableClob(u"Definition", false), TableColumn(u"Updateable", dtBoolean),
       TableColumn(u"WithCheck", dtBoolean), TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)},
      {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVViews(Config); }, u"Views",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ViewColumnsClass() {
  // The pairs after the columns give a name and the column's position counted from 1: ViewName is
  // {1} and Name is {2}. A column inserted ahead of them means these numbers must change too.
  static const TORVTableDescription Description{
      {TableText(u"ViewName", 80, true), TableText(u"Name", 80, true), TableText(u"Origin", 240, true),
       TableText(u"Type", 30, true), TableText(u"Collation", 80, true), TableColumn(u"Length", dtInteger),
       TableColumn(u"Precision", dtInteger), TableColumn(u"Scale", dtInteger), TableColumn(u"OrdinalPos", dtInteger)},
      {{u"ViewName", {1}}, {u"Name", {2}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVViewColumns(); }, u"ViewColumns",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ViewIndexesClass() {
  static const TORVTableDescription Description{
      {TableText(u"ViewName", 80, true), TableText(u"Name", 80, true), TableClob(u"Description", false),
       TableText(u"Type", 15, true), TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)},
      {{u"ViewName", {1}}, {u"Name", {2}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVViewIndexes(); }, u"ViewIndexes",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ViewIndexColumnsClass() {
  // Built by the helper from the name of the leading column, then kept in a static so that its
  // address stays valid.
  static const TORVTableDescription Description = IndexColumnsTableDescription(u"ViewName");
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVViewIndexColumns(); },
                                            u"ViewIndexColumns", &Description};
  return Class;
}

const TORVConfigObjectsClass& ViewPrivilegesClass() {
  // Points at the shared privileges description instead of keeping a copy, so a change to that
  // description also changes this table.
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVViewPrivileges(Config); },
                                            u"ViewPrivileges", &PrivilegesTableDescription()};
  return Class;
}

const TORVConfigObjectsClass& TemporaryViewsClass() {
  // Has fewer columns than the description of stored views: attributes, version, the check option
  // and the create and drop statements are left out.
  static const TORVTableDescription Description{
      {TableText(u"Name", 80, true), TableClob(u"Description", false), TableClob(u"Definition", false),
       TableColumn(u"Updateable", dtBoolean)},
      {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVTemporaryViews(Config); },
                                            u"TemporaryViews", &Description};
  return Class;
}

}  // namespace orv
