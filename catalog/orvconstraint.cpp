/*
 * Implements the constraints of a table in the catalog model: primary, unique and foreign keys and
 * check constraints, with their streaming, validation, SQL text and dependency tracking. The
 * constraint type decides which sub-objects exist, so a type is set, loaded or assigned first and
 * AdjustSubObjects runs before the sub-objects are used. Tables, indexes and other constraints are
 * stored as IDs and resolved to pointers on first use; ResetReferences drops the pointers and
 * keeps the IDs. A foreign key holds the IDs of its target, and the targeted key holds links back,
 * which its validation prunes. A check expression fills the lists of referenced columns and
 * functions while it compiles, and the dependency hooks read them.
 */
#include "catalog/orvconstraint.h"

#include <stdexcept>

#include "catalog/orvcatalog.h"
#include "catalog/orvindexes.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "sql/orvbuilder.h"

namespace orv {

namespace {

// The first catalog version whose constraint streams carry the error code
// and message.
constexpr TORVCurrency ConstraintErrorVersion = TORVCurrency::FromScaled(20400);

// The types a foreign key can target, and so the ones that carry source constraints, the links
// back to the foreign keys.
bool IsKeyType(int32_t Type) { return Type == ctPrimaryKey || Type == ctUnique; }
// A range test, so it rests on the foreign key's constant lying between those of the primary key
// and the unique constraint. These three have constraint columns and an enforcing index; a check
// constraint has neither.
bool HasColumns(int32_t Type) { return Type >= ctPrimaryKey && Type <= ctUnique; }

// The constraint that holds a member of one of its sub-collections.
TORVConstraint* ConstraintAbove(const TORVConfigObject* Member) {
  // Two steps up: the member's parent is its collection, and the collection's parent is the
  // constraint, as AdjustSubObjects sets it. Null for a member that is in no collection yet or
  // whose collection hangs under something else.
  TORVConfigObject* Collection = Member->GetParent();
  return Collection != nullptr ? dynamic_cast<TORVConstraint*>(Collection->GetParent()) : nullptr;
}

// The schema that holds Table, through its table collection.
TORVSchema* ConstraintSchemaOf(const TORVBaseTable* Table) {
  // The same two steps as for a constraint's members: table, table collection, schema. A null
  // table, or one without a parent, gives null.
  TORVConfigObject* Tables = Table != nullptr ? Table->GetParent() : nullptr;
  return Tables != nullptr ? dynamic_cast<TORVSchema*>(Tables->GetParent()) : nullptr;
}

// A base table by ID among the schema's tables; while a table is being
// maintained its working copy, which keeps its ID among the temporary
// tables, stands in for it.
TORVBaseTable* FindSchemaTable(TORVSchema* Schema, int32_t ID) {
  // Without a schema the answer is null, but an ID that the schema's tables do not hold raises the
  // not-found error.
  if (Schema == nullptr) return nullptr;
  auto* Table = static_cast<TORVBaseTable*>(Schema->GetBaseTables().FindByID(ID, true));
  // The second look-up does not raise: a table under maintenance whose copy is not among the
  // temporary tables is itself the answer.
  if (Table->GetMaintaining())
    if (auto* Copy = static_cast<TORVBaseTable*>(Schema->GetTemporaryTables().FindByID(ID, false))) return Copy;
  return Table;
}

// Two collections whose members pair by position and match by Compare.
bool SameMembers(TORVConfigObjects* Left, TORVConfigObjects* Right, bool CompareID) {
  // Two absent collections match; an absent one and a present one do not, even when the present
  // one is empty.
  if (Left == nullptr || Right == nullptr) return Left == Right;
  // Must come before the loop, which indexes Right by Left's positions and would raise past a
  // shorter Right. Pairing by position makes the order count: a key on columns A, B is not the
  // same as one on B, A.
  if (Left->GetCount() != Right->GetCount()) return false;
  for (int32_t I = 0; I < Left->GetCount(); ++I)
    if (!Left->GetObjects(I)->Compare(Right->GetObjects(I), CompareID)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TORVConstraintColumn

TORVVirtualTable* TORVConstraintColumn::ReferencedTable() const {
  // A key's own columns are looked up in the table that holds the constraint, unlike the target
  // columns of a foreign key below.
  TORVConstraint* Constraint = ConstraintAbove(this);
  return Constraint != nullptr ? Constraint->GetOwnerTable() : nullptr;
}

// ValidateError can be overridden, so the second call stops an override that returns from letting
// validation carry on with the refused column.
void TORVConstraintColumn::BlobColumnError() {
  ValidateError(FormatString(ORV_CONSTRAINT_BLOB_COLUMN_MSG, {GetName()}), 0, 0);
  ValidateErrorReturned();
}

// Refuses a large object column as part of a key. The inherited checks run first; a reference that
// yields no column has no data type to test and is left to them.
void TORVConstraintColumn::Validate() {
  TORVColumnReference::Validate();
  TORVColumn* Column = GetColumn();
  if (Column != nullptr && Column->GetDataType() == dtLargeObject) BlobColumnError();
}

// ---------------------------------------------------------------------------
// TORVTargetTableColumn

TORVVirtualTable* TORVTargetTableColumn::ReferencedTable() const {
  // Resolves the columns listed after REFERENCES in the target table instead of the owner.
  // GetTargetTable may have to look the table up by ID here, which raises when the schema does not
  // have it.
  TORVConstraint* Constraint = ConstraintAbove(this);
  return Constraint != nullptr ? Constraint->GetTargetTable() : nullptr;
}

// ---------------------------------------------------------------------------
// TORVSourceConstraint

TORVConstraint* TORVSourceConstraint::OwnerConstraint() const { return ConstraintAbove(this); }

// A link sits in the key it points back from, so its source table is sought in the schema of the
// key's table. Both ends of a foreign key therefore lie in one schema.
TORVSchema* TORVSourceConstraint::GetSourceSchema() const {
  TORVConstraint* Constraint = OwnerConstraint();
  return Constraint != nullptr ? Constraint->GetTargetSchema() : nullptr;
}

// Drops the two cached pointers and keeps the IDs, so the next getter resolves them afresh.
// Skipping this after a table has been replaced would leave the link pointing at the old instance.
void TORVSourceConstraint::ResetReferences() {
  TORVCatalogObject::ResetReferences();
  FSourceTable = nullptr;
  FSourceTableConstraint = nullptr;
}

// Resolved once and then cached. While the table is being maintained the answer can be its working
// copy, so the pointer must be reset when maintenance ends.
TORVBaseTable* TORVSourceConstraint::GetSourceTable() {
  if (FSourceTable == nullptr) FSourceTable = FindSchemaTable(GetSourceSchema(), FSourceTableID);
  return FSourceTable;
}

// The pointer is taken over even when the ID stays the same, because another instance, such as a
// working copy, can carry that ID. Just a new ID marks the link modified, since the ID is what
// gets streamed. Null stores ID 0.
void TORVSourceConstraint::SetSourceTable(TORVBaseTable* Value) {
  FSourceTable = Value;
  const int32_t ID = Value != nullptr ? Value->GetID() : 0;
  if (ID == FSourceTableID) return;
  FSourceTableID = ID;
  SetModified(true);
}

// Resolves the table first, then the constraint inside it. Null without a table; with one, an ID
// the table does not hold raises the not-found error.
TORVConstraint* TORVSourceConstraint::GetSourceTableConstraint() {
  if (FSourceTableConstraint != nullptr) return FSourceTableConstraint;
  TORVBaseTable* Table = GetSourceTable();
  if (Table != nullptr)
    FSourceTableConstraint =
        static_cast<TORVConstraint*>(Table->GetConstraints().FindByID(FSourceTableConstraintID, true));
  return FSourceTableConstraint;
}

// Works as SetSourceTable does: the pointer follows Value in each case, and the change mark is set
// when the ID differs.
void TORVSourceConstraint::SetSourceTableConstraint(TORVConstraint* Value) {
  FSourceTableConstraint = Value;
  const int32_t ID = Value != nullptr ? Value->GetID() : 0;
  if (ID == FSourceTableConstraintID) return;
  FSourceTableConstraintID = ID;
  SetModified(true);
}

// Re-points the link by ID alone, as when the source table gets a new one
// (ResetDependenciesToObject of the constraint). The cached table belongs to the old ID and has to
// go, or GetSourceTable would go on returning it.
void TORVSourceConstraint::SetSourceTableID(int32_t Value) {
  if (Value == FSourceTableID) return;
  FSourceTableID = Value;
  FSourceTable = nullptr;
  SetModified(true);
}

// Fills in a table ID that is still 0 and leaves one already set alone; it compares nothing and
// raises nothing. With a stored ID of 5 a call with 8 changes nothing.
void TORVSourceConstraint::CheckSourceTable(int32_t Value) {
  if (FSourceTableID != 0) return;
  FSourceTableID = Value;
  SetModified(true);
}

// Copies the IDs and not the pointers, which may belong to another catalog's objects; this link
// then resolves them in its own schema. Another class of object, or the link itself, gives nothing
// more to copy than the base does.
void TORVSourceConstraint::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVSourceConstraint*>(FromObject);
  if (From == nullptr || From == this) return;
  FSourceTableID = From->FSourceTableID;
  FSourceTableConstraintID = From->FSourceTableConstraintID;
}

// With CompareID both stored IDs must agree. Without it the links are resolved and the names of
// table and constraint decide, so links with different IDs can still match; both links must then
// be able to resolve their objects.
bool TORVSourceConstraint::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TORVSourceConstraint*>(ObjectToCompare);
  if (Other == nullptr) return false;
  if (CompareID)
    return FSourceTableID == Other->FSourceTableID && FSourceTableConstraintID == Other->FSourceTableConstraintID;
  return SameString(GetSourceTable()->GetName(), Other->GetSourceTable()->GetName()) &&
         SameString(GetSourceTableConstraint()->GetName(), Other->GetSourceTableConstraint()->GetName());
}

// The base record, then the table ID, then the constraint ID. Load reads in the same order, so the
// two have to change together.
void TORVSourceConstraint::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FSourceTableID);
  Stream.WriteInteger(FSourceTableConstraintID);
}

void TORVSourceConstraint::Load(TORVMemoryStream& Stream) {
  TORVCatalogObject::Load(Stream);
  FSourceTableID = Stream.ReadInteger();
  FSourceTableConstraintID = Stream.ReadInteger();
}

// ---------------------------------------------------------------------------
// TORVSourceConstraints

void TORVSourceConstraints::Validate() {
  TORVCatalogObjects::Validate();
  // Links are judged against the key that holds them; without such a parent there is nothing to
  // compare with and they are left alone.
  auto* Key = dynamic_cast<TORVConstraint*>(FParent);
  if (Key == nullptr) return;
  TORVCatalog* Catalog = GetCatalog();
  // Read before the loop, because the removals below can set the catalog's flag and the earlier
  // state has to be put back afterwards.
  const bool WasModified = Catalog != nullptr && CatalogModified(Catalog);
  bool Removed = false;
  // Runs backwards because Delete(I) moves later members down. Those have been visited already, so
  // no link is skipped and the index stays inside the shrinking list.
  for (int32_t I = FCount - 1; I >= 0; --I) {
    TORVSourceConstraint* Link = GetSourceConstraint(I);
    TORVSchema* Schema = Link->GetSourceSchema();
    // Both look-ups are told not to raise: a missing table or constraint is the very case sought
    // here and turns into null. The link's own getters would raise instead.
    auto* Table = Schema != nullptr
                      ? static_cast<TORVBaseTable*>(Schema->GetBaseTables().FindByID(Link->GetSourceTableID(), false))
                      : nullptr;
    auto* ForeignKey = Table != nullptr ? static_cast<TORVConstraint*>(Table->GetConstraints().FindByID(
                                              Link->GetSourceTableConstraintID(), false))
                                        : nullptr;
    // A link stays when its foreign key still exists and still targets this key. In the key with
    // ID 7, a link whose foreign key now targets constraint 9 is dropped, as is one whose table is
    // gone.
    if (ForeignKey != nullptr && ForeignKey->GetTargetTableConstraintID() == Key->GetID()) continue;
    // Delete takes the entry out without freeing it, so the link is freed by hand, and in this
    // order: freeing it first would leave the collection with a dangling entry while it changes
    // its list.
    Delete(I);
    delete Link;
    Removed = true;
  }
  // Dropping a stale link is housekeeping: it must neither mark the catalog
  // nor forget the changes of the statement that validates the key.
  if (Removed && Catalog != nullptr) CatalogSetModified(Catalog, WasModified);
}

// ---------------------------------------------------------------------------
// TORVConstraint

TORVConstraint::TORVConstraint() = default;

TORVConstraint::~TORVConstraint() = default;

// The constraint's parent is the table's constraint collection, whose parent is the table. Null
// until the constraint has been added to such a collection, which is why the callers test the
// result.
TORVBaseTable* TORVConstraint::GetOwnerTable() const {
  return FParent != nullptr ? dynamic_cast<TORVBaseTable*>(FParent->GetParent()) : nullptr;
}

// The schema of the owning table is also the one searched for the target table, so a foreign key
// cannot reach into another schema.
TORVSchema* TORVConstraint::GetTargetSchema() const { return ConstraintSchemaOf(GetOwnerTable()); }

// Makes the sub-objects that Type needs and keeps existing ones with their content, so a repeated
// call does no harm. A foreign key, for example, gets constraint columns and target columns but no
// source constraints. With FreeUnused the ones of other types are freed as well. Code elsewhere
// tests the type and then uses the sub-objects without a null test, relying on this having run.
void TORVConstraint::AdjustSubObjects(int32_t Type, bool FreeUnused) {
  // One lambda serves three collection classes by taking the class from the unique_ptr's element
  // type.
  auto Make = [this](auto& Member) {
    using TMember = typename std::remove_reference_t<decltype(Member)>::element_type;
    if (Member == nullptr) {
      Member = std::make_unique<TMember>();
      // The parent link is what ConstraintAbove climbs; without it the columns could not find
      // their table. The flags are copied because PassFlag reaches just the collections that
      // existed when a flag was set.
      Member->SetParent(this);
      Member->SetSystemObject(FSystemObject);
      Member->SetTemporary(FTemporary);
      Member->SetTemporaryForSession(FTemporaryForSession);
    }
  };
  const bool Columns = HasColumns(Type);
  const bool Sources = IsKeyType(Type);
  const bool Targets = Type == ctForeignKey;
  const bool Check = Type == ctCheck;
  if (FreeUnused) {
    if (!Columns) FConstraintColumns.reset();
    if (!Sources) FSourceConstraints.reset();
    if (!Targets) FTargetTableColumns.reset();
    if (!Check) {
      FCheckExpr.reset();
      FReferencedCheckColumns.reset();
      FReferencedCheckFunctions.reset();
    }
  }
  if (Columns) Make(FConstraintColumns);
  if (Sources) Make(FSourceConstraints);
  if (Targets) Make(FTargetTableColumns);
  if (Check) {
    // The expression keeps a pointer back to this constraint, which owns it and so outlives it.
    // Its catalog is the one the constraint belongs to at this moment.
    if (FCheckExpr == nullptr) {
      FCheckExpr = std::make_unique<TORVCheckExpr>(this);
      FCheckExpr->SetCatalog(GetCatalog());
    }
    if (FReferencedCheckColumns == nullptr) FReferencedCheckColumns = std::make_unique<TORVSelectedColumns>();
    if (FReferencedCheckFunctions == nullptr)
      FReferencedCheckFunctions = std::make_unique<TORVSelectedFunctions>();
  }
}

// Once this returns, the sub-objects of the new type exist and can be filled. Those of the former
// type are kept in memory, but code that goes by the type no longer looks at them.
void TORVConstraint::SetConstraintType(int32_t Value) {
  if (Value == FConstraintType) return;
  FConstraintType = Value;
  AdjustSubObjects(Value, false);
  SetModified(true);
}

// An ALTER may not turn one type of constraint into another: any type but the present one raises.
void TORVConstraint::CheckConstraintTypeAlter(int32_t NewConstraintType) {
  if (NewConstraintType != FConstraintType) ValidateError(ORV_CONSTRAINT_TYPE_ALTER_MSG, 0, 0);
}

TORVString TORVConstraint::GetConstraintTypeName() const {
  switch (FConstraintType) {
    case ctPrimaryKey: return u"primary key constraint";
    case ctForeignKey: return u"foreign key constraint";
    case ctUnique: return u"unique constraint";
    case ctCheck: return u"check constraint";
    default: return TORVString();
  }
}

// GetSQL puts these words in capitals and writes them into the statement, so "Foreign Key" becomes
// FOREIGN KEY. They must stay valid SQL, while the lower-case phrases above are not used for that.
// An unknown type gives an empty text.
TORVString TORVConstraint::GetCreateConstraintTypeName() const {
  switch (FConstraintType) {
    case ctPrimaryKey: return u"Primary Key";
    case ctForeignKey: return u"Foreign Key";
    case ctUnique: return u"Unique";
    case ctCheck: return u"Check";
    default: return TORVString();
  }
}

// Names all five actions for the SQL text, although Validate accepts just No Action and Restrict.
TORVString TORVConstraint::GetCreateActionName(int32_t Action) {
  switch (Action) {
    case caNoAction: return u"No Action";
    case caCascade: return u"Cascade";
    case caSetNull: return u"Set Null";
    case caSetDefault: return u"Set Default";
    case caRestrict: return u"Restrict";
    default: return TORVString();
  }
}

// Setter points to a virtual method, so the call lands in the collection's override, which hands
// the flag on to its members too. The null tests cover a flag set before the sub-objects have been
// made.
void TORVConstraint::PassFlag(void (TORVConfigObject::*Setter)(bool), bool Value) {
  if (HasColumns(FConstraintType) && FConstraintColumns != nullptr) (FConstraintColumns.get()->*Setter)(Value);
  if (IsKeyType(FConstraintType) && FSourceConstraints != nullptr) (FSourceConstraints.get()->*Setter)(Value);
  if (FConstraintType == ctForeignKey && FTargetTableColumns != nullptr) (FTargetTableColumns.get()->*Setter)(Value);
}

// This setter and the next two set the constraint's own flag first and then pass it down.
// Collections made later copy the flag from the constraint in AdjustSubObjects.
void TORVConstraint::SetSystemObject(bool Value) {
  TORVCatalogObject::SetSystemObject(Value);
  PassFlag(&TORVConfigObject::SetSystemObject, Value);
}

void TORVConstraint::SetTemporary(bool Value) {
  TORVCatalogObject::SetTemporary(Value);
  PassFlag(&TORVConfigObject::SetTemporary, Value);
}

void TORVConstraint::SetTemporaryForSession(bool Value) {
  TORVCatalogObject::SetTemporaryForSession(Value);
  PassFlag(&TORVConfigObject::SetTemporaryForSession, Value);
}

// Unlike the inherited setter this marks a change, so an equal value has to return early or a
// repeated call would mark the catalog for nothing.
void TORVConstraint::SetHidden(bool Value) {
  if (Value == FHidden) return;
  TORVCatalogObject::SetHidden(Value);
  SetModified(true);
}

// Resolved in the owning table's indexes and cached until ResetReferences. Null without an owning
// table; an ID that the table's indexes do not hold raises.
TORVIndex* TORVConstraint::GetEnforcingIndex() {
  if (FEnforcingIndex != nullptr) return FEnforcingIndex;
  TORVBaseTable* Table = GetOwnerTable();
  if (Table != nullptr)
    FEnforcingIndex = static_cast<TORVIndex*>(Table->GetIndexes().FindByID(FEnforcingIndexID, true));
  return FEnforcingIndex;
}

// Takes the pointer in each case, so a rebuilt index with the same ID replaces the old instance
// without marking a change.
void TORVConstraint::SetEnforcingIndex(TORVIndex* Value) {
  FEnforcingIndex = Value;
  const int32_t ID = Value != nullptr ? Value->GetID() : 0;
  if (ID == FEnforcingIndexID) return;
  FEnforcingIndexID = ID;
  SetModified(true);
}

// Goes through FindSchemaTable, so during maintenance of the target this can be the working copy.
// ResetReferences has to run before the original can be seen again.
TORVBaseTable* TORVConstraint::GetTargetTable() {
  if (FTargetTable == nullptr) FTargetTable = FindSchemaTable(GetTargetSchema(), FTargetTableID);
  return FTargetTable;
}

// Keeps ordinary tables and temporary tables of a session from referencing each other. The check
// raises before any field is written, so a refused target leaves the constraint as it was.
void TORVConstraint::SetTargetTable(TORVBaseTable* Value) {
  TORVBaseTable* Owner = GetOwnerTable();
  if (Owner != nullptr && Value != nullptr &&
      Owner->GetTemporaryForSession() != Value->GetTemporaryForSession()) {
    // A maintenance copy stands in for an ordinary table while it is
    // rebuilt, so its keys may reference ordinary tables.
    const TORVBaseTable* SessionTable = Owner->GetTemporaryForSession() ? Owner : Value;
    // The flags differ here, so exactly one of the two tables is the session table and
    // SessionTable is that one. An ordinary Owner with a session Value is thus refused unless
    // Value is a maintenance copy.
    if (!SessionTable->GetMaintenance()) ValidateError(ORV_CONSTRAINT_TEMPORARY_MSG, 0, 0);
  }
  FTargetTable = Value;
  const int32_t ID = Value != nullptr ? Value->GetID() : 0;
  if (ID == FTargetTableID) return;
  FTargetTableID = ID;
  SetModified(true);
}

// Sets the target ID if it is still 0; an ID already there is kept, whatever Value is.
void TORVConstraint::CheckTargetTable(int32_t Value) {
  if (FTargetTableID != 0) return;
  FTargetTableID = Value;
  SetModified(true);
}

// Depends on the target table being resolvable: first the table by ID, then the key among its
// constraints. A missing key raises, while a missing schema gives null.
TORVConstraint* TORVConstraint::GetTargetTableConstraint() {
  if (FTargetTableConstraint != nullptr) return FTargetTableConstraint;
  TORVBaseTable* Table = GetTargetTable();
  if (Table != nullptr)
    FTargetTableConstraint =
        static_cast<TORVConstraint*>(Table->GetConstraints().FindByID(FTargetTableConstraintID, true));
  return FTargetTableConstraint;
}

void TORVConstraint::SetTargetTableConstraint(TORVConstraint* Value) {
  FTargetTableConstraint = Value;
  const int32_t ID = Value != nullptr ? Value->GetID() : 0;
  if (ID == FTargetTableConstraintID) return;
  FTargetTableConstraintID = ID;
  SetModified(true);
}

// Drops the link back from the foreign key Value, found by that constraint's ID. Calling it on a
// constraint without source constraints is a programming error and throws std::logic_error rather
// than a catalog error.
void TORVConstraint::RemoveSourceConstraint(TORVConstraint* Value) {
  if (FSourceConstraints == nullptr) throw std::logic_error("TORVConstraint::RemoveSourceConstraint: not a key");
  for (int32_t I = 0; I < FSourceConstraints->GetCount(); ++I) {
    TORVSourceConstraint* Link = FSourceConstraints->GetSourceConstraint(I);
    if (Link->GetSourceTableConstraintID() != Value->GetID()) continue;
    FSourceConstraints->Delete(I);
    delete Link;
    SetModified(true);
    return;
  }
  // Reached when no link carries the ID: a foreign key that was never linked is reported instead
  // of being passed over.
  FSourceConstraints->ObjectIDNotFoundError(Value->GetID());
}

void TORVConstraint::SetUpdateAction(int32_t Value) {
  if (Value == FUpdateAction) return;
  FUpdateAction = Value;
  SetModified(true);
}

void TORVConstraint::SetDeleteAction(int32_t Value) {
  if (Value == FDeleteAction) return;
  FDeleteAction = Value;
  SetModified(true);
}

void TORVConstraint::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  SetModified(true);
}

// Compares the text exactly, so that a small change of wording or case is still recorded; Compare
// matches messages by SameString.
void TORVConstraint::SetErrorMessage(const TORVString& Value) {
  if (Value == FErrorMessage) return;
  FErrorMessage = Value;
  SetModified(true);
}

// Forgets the resolved objects and keeps their IDs, so they are looked up again on demand. The
// sub-collections are not reached from here; Reset goes on to those.
void TORVConstraint::ResetReferences() {
  TORVCatalogObject::ResetReferences();
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
}

// Ends an update for the constraint and then for the collections its type uses. The null tests
// allow a constraint whose sub-objects have not been made.
void TORVConstraint::Reset() {
  TORVCatalogObject::Reset();
  if (HasColumns(FConstraintType) && FConstraintColumns != nullptr) FConstraintColumns->Reset();
  if (IsKeyType(FConstraintType) && FSourceConstraints != nullptr) FSourceConstraints->Reset();
  if (FConstraintType == ctForeignKey && FTargetTableColumns != nullptr) FTargetTableColumns->Reset();
}

void TORVConstraint::ConstraintTypeError() {
  ValidateError(ORV_CONSTRAINT_TYPE_MSG, 0, 0);
  ValidateErrorReturned();
}

void TORVConstraint::ConstraintActionError() {
  ValidateError(ORV_CONSTRAINT_ACTION_MSG, 0, 0);
  ValidateErrorReturned();
}

void TORVConstraint::Validate() {
  TORVCatalogObject::Validate();
  // Relies on the primary key having the lowest constant and the check constraint the highest. A
  // type read from a stream is not tested until here.
  if (FConstraintType < ctPrimaryKey || FConstraintType > ctCheck) ConstraintTypeError();
  if (HasColumns(FConstraintType)) FConstraintColumns->Validate();
  // This can change the key: links to foreign keys that are gone or point elsewhere are dropped,
  // without leaving a mark on the catalog.
  if (IsKeyType(FConstraintType)) FSourceConstraints->Validate();
  if (FConstraintType == ctForeignKey) {
    // Cascade, Set Null and Set Default can be stored and written as SQL, but a foreign key using
    // one of them for either action is refused here.
    auto Supported = [](int32_t Action) { return Action == caNoAction || Action == caRestrict; };
    if (!Supported(FUpdateAction) || !Supported(FDeleteAction)) ConstraintActionError();
  }
}

// Compares the definition, by stored IDs with CompareID and by names without it. The source
// constraints are left out on purpose: they tell who references the key and not what the key is,
// so a new foreign key elsewhere does not make it differ.
bool TORVConstraint::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVConstraint*>(ObjectToCompare);
  if (Other == nullptr || Other->FConstraintType != FConstraintType || Other->FErrorCode != FErrorCode ||
      !SameString(Other->FErrorMessage, FErrorMessage))
    return false;
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      // The index ID counts with CompareID alone, since the same key in another catalog is
      // normally enforced by an index with another ID.
      return SameMembers(FConstraintColumns.get(), Other->FConstraintColumns.get(), CompareID) &&
             (!CompareID || FEnforcingIndexID == Other->FEnforcingIndexID);
    case ctForeignKey:
      if (!SameMembers(FConstraintColumns.get(), Other->FConstraintColumns.get(), CompareID)) return false;
      if (CompareID) {
        if (FEnforcingIndexID != Other->FEnforcingIndexID || FTargetTableID != Other->FTargetTableID) return false;
      } else if (!SameString(GetTargetTable()->GetName(), Other->GetTargetTable()->GetName())) {
        return false;
      }
      if (!SameMembers(FTargetTableColumns.get(), Other->FTargetTableColumns.get(), CompareID)) return false;
      // Without CompareID the targeted key is not compared itself; the target table's name and the
      // target columns stand for it.
      if (CompareID && FTargetTableConstraintID != Other->FTargetTableConstraintID) return false;
      return FUpdateAction == Other->FUpdateAction && FDeleteAction == Other->FDeleteAction;
    case ctCheck:
      return FCheckExpr->Compare(Other->FCheckExpr.get());
    default:
      return true;
  }
}

// A table has at most one primary key (CheckForDuplicate), so two primary keys count as the same
// constraint whatever their names. BuildAlterSQL then expresses the difference in name as a
// rename. Other types also need the same name.
bool TORVConstraint::Same(TORVConfigObject* ObjectToCompare) {
  auto* Other = dynamic_cast<TORVConstraint*>(ObjectToCompare);
  if (Other == nullptr || Other->FConstraintType != FConstraintType) return false;
  if (FConstraintType == ctPrimaryKey) return true;
  return TORVCatalogObject::Same(ObjectToCompare);
}

void TORVConstraint::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVConstraint*>(FromObject);
  if (From == nullptr || From == this) return;
  FConstraintType = From->FConstraintType;
  // Has to stand between taking the type and copying, because the switch uses the sub-objects
  // without null tests. Passing true also frees what the former type left behind.
  AdjustSubObjects(FConstraintType, true);
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      FConstraintColumns->Assign(From->FConstraintColumns.get(), CopyReferences);
      FEnforcingIndexID = From->FEnforcingIndexID;
      FSourceConstraints->Assign(From->FSourceConstraints.get(), CopyReferences);
      break;
    case ctForeignKey:
      FConstraintColumns->Assign(From->FConstraintColumns.get(), CopyReferences);
      FEnforcingIndexID = From->FEnforcingIndexID;
      FTargetTableID = From->FTargetTableID;
      FTargetTableColumns->Assign(From->FTargetTableColumns.get(), CopyReferences);
      FTargetTableConstraintID = From->FTargetTableConstraintID;
      FUpdateAction = From->FUpdateAction;
      FDeleteAction = From->FDeleteAction;
      break;
    case ctCheck:
      // Takes over the expression's text. The lists of referenced columns and functions are not
      // copied; compiling this constraint fills them with objects of its own catalog.
      FCheckExpr->SetExpression(From->FCheckExpr->GetExpression());
      break;
    default:
      break;
  }
  FErrorCode = From->FErrorCode;
  FErrorMessage = From->FErrorMessage;
}

// Keys have nothing to compile. For a check constraint this is also what fills the lists of
// referenced objects, so the dependency hooks below call it first.
void TORVConstraint::Compile() {
  if (FConstraintType == ctCheck) FCheckExpr->Compile();
}

void TORVConstraint::Decompile() {
  if (FConstraintType == ctCheck) FCheckExpr->Decompile();
}

// The order of the fields is the stream format, and Load has to follow it step by step. The type
// comes first because it decides the rest: a unique constraint writes its type, columns, index ID
// and source constraints, then the error code and message.
void TORVConstraint::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FConstraintType);
  if (HasColumns(FConstraintType)) {
    FConstraintColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FEnforcingIndexID);
  }
  if (IsKeyType(FConstraintType)) FSourceConstraints->Save(Stream, CRCOnly);
  if (FConstraintType == ctForeignKey) {
    Stream.WriteInteger(FTargetTableID);
    FTargetTableColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FTargetTableConstraintID);
    Stream.WriteInteger(FUpdateAction);
    Stream.WriteInteger(FDeleteAction);
  }
  if (FConstraintType == ctCheck) FCheckExpr->Save(Stream);
  Stream.WriteInteger(FErrorCode);
  Stream.WriteString(FErrorMessage);
}

void TORVConstraint::Load(TORVMemoryStream& Stream) {
  TORVCatalogObject::Load(Stream);
  FConstraintType = Stream.ReadInteger();
  // The sub-objects must match the type just read before any of them is loaded. The instance may
  // be one that is reloaded with another type, so unused ones are freed.
  AdjustSubObjects(FConstraintType, true);
  if (HasColumns(FConstraintType)) {
    FConstraintColumns->Load(Stream);
    FEnforcingIndexID = Stream.ReadInteger();
  }
  if (IsKeyType(FConstraintType)) FSourceConstraints->Load(Stream);
  if (FConstraintType == ctForeignKey) {
    FTargetTableID = Stream.ReadInteger();
    FTargetTableColumns->Load(Stream);
    FTargetTableConstraintID = Stream.ReadInteger();
    FUpdateAction = Stream.ReadInteger();
    FDeleteAction = Stream.ReadInteger();
  }
  if (FConstraintType == ctCheck) FCheckExpr->Load(Stream);
  // Cleared before the version test: a reloaded instance would otherwise keep its old error code
  // and message when the stream has none.
  FErrorCode = 0;
  FErrorMessage.clear();
  // At scaled version 20300 the record ends with the fields of the type and nothing more may be
  // read; at 20400 and 20500 the code and message follow. Without a configuration the version is
  // 0, so they are not read either.
  if (GetConfigVersion() >= ConstraintErrorVersion) {
    FErrorCode = Stream.ReadInteger();
    Stream.ReadString(FErrorMessage);
  }
}

int32_t TORVConstraint::GetMemorySize() {
  int32_t Size = TORVCatalogObject::GetMemorySize();
  if (HasColumns(FConstraintType)) Size += FConstraintColumns->GetMemorySize();
  if (IsKeyType(FConstraintType)) Size += FSourceConstraints->GetMemorySize();
  if (FConstraintType == ctForeignKey) Size += FTargetTableColumns->GetMemorySize();
  if (FConstraintType == ctCheck) {
    Size += FCheckExpr->GetMemorySize();
    Size += FReferencedCheckColumns->GetMemorySize() + FReferencedCheckFunctions->GetMemorySize();
  }
  // The message is counted in bytes, two for each UTF-16 unit: 10 characters add 20.
  return Size + static_cast<int32_t>(FErrorMessage.size() * sizeof(char16_t));
}

int32_t TORVConstraint::GetMemoryCount() {
  int32_t Count = TORVCatalogObject::GetMemoryCount();
  if (HasColumns(FConstraintType)) Count += FConstraintColumns->GetMemoryCount();
  if (IsKeyType(FConstraintType)) Count += FSourceConstraints->GetMemoryCount();
  if (FConstraintType == ctForeignKey) Count += FTargetTableColumns->GetMemoryCount();
  return Count;
}

// All three lists are named whatever the type, because CheckListInvariants leaves out those that
// do not exist.
void TORVConstraint::CheckInvariants() const {
  TORVCatalogObject::CheckInvariants();
  CheckListInvariants({FConstraintColumns.get(), FTargetTableColumns.get(), FSourceConstraints.get()});
}

// The text after the constraint's name, shared by CREATE, ADD and ALTER. A primary key gives
// PRIMARY KEY and its columns in brackets; a foreign key adds REFERENCES with the target and both
// actions, for instance ON UPDATE NO ACTION ON DELETE RESTRICT.
TORVString TORVConstraint::GetSQL(bool IncludeDescription) {
  TORVString Result = UpperCaseString(GetCreateConstraintTypeName());
  if (HasColumns(FConstraintType))
    Result += u" (" + FConstraintColumns->GetCreateSQL(false, false, false) + u")";
  if (FConstraintType == ctForeignKey) {
    // The target is stored as an ID, so its present name is fetched here. The table must be found
    // for the text to be made.
    Result += u" REFERENCES " + QuotedName(GetTargetTable()->GetName()) + u" (" +
              FTargetTableColumns->GetCreateSQL(false, false, false) + u")\r\n   ON UPDATE " +
              UpperCaseString(GetCreateActionName(FUpdateAction)) + u" ON DELETE " +
              UpperCaseString(GetCreateActionName(FDeleteAction));
  }
  if (FConstraintType == ctCheck) Result += u" " + FCheckExpr->GetExpression();
  // An error code of 0 means there is none, and the message is then left out as well, even when it
  // has text.
  if (FErrorCode != 0)
    Result += u"\r\nERROR CODE " + IntToString(FErrorCode) + u" MESSAGE " +
              QuotedString(TrimCatalogExpression(FErrorMessage), u'\'');
  // BuildAlterSQL passes false and writes the description itself, so that it appears there just
  // when it has changed.
  if (IncludeDescription && !FDescription.empty())
    Result += u"\r\nDESCRIPTION " + QuotedString(TrimCatalogExpression(FDescription), u'\'');
  return Result;
}

// Foreign keys count as dependent objects, so that tables can be created first and their
// references added when the targets exist. With DependentObjectsOnly just foreign keys answer, as
// ADD CONSTRAINT; otherwise a foreign key answers if dependents are included, and other types do
// in any case. An empty text is left out by the collection.
TORVString TORVConstraint::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool) {
  if (DependentObjectsOnly) {
    if (FConstraintType != ctForeignKey) return TORVString();
    return u"ADD CONSTRAINT " + QuotedName(FName) + u" " + GetSQL(true);
  }
  if (FConstraintType == ctForeignKey && !IncludeDependentObjects) return TORVString();
  return u"CONSTRAINT " + QuotedName(FName) + u" " + GetSQL(true);
}

TORVString TORVConstraint::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  const bool Foreign = FConstraintType == ctForeignKey;
  // The same split as for CREATE. With DependentObjectsOnly a unique constraint gives nothing and
  // a foreign key its DROP; with both arguments false it is the other way round.
  if (DependentObjectsOnly ? !Foreign : (Foreign && !IncludeDependentObjects)) return TORVString();
  return u"DROP CONSTRAINT " + QuotedName(FName);
}

void TORVConstraint::BuildAlterSQL(int32_t Action, TORVConfigObject* Target, char16_t) {
  FAlterSQL.clear();
  if (Action == 0) {
    // Dependents are included so that a foreign key also yields its text, which starts with
    // CONSTRAINT and completes the ADD. The drop below passes true for the same reason.
    FAlterSQL = u"ADD " + GetCreateSQL(true, false, false);
    return;
  }
  if (Action == 2) {
    FAlterSQL = GetDropSQL(true, false);
    return;
  }
  auto* Other = dynamic_cast<TORVConstraint*>(Target);
  // Compared by name and definition, not by ID, since Target may come from another catalog. When
  // nothing differs the text stays empty, as cleared above.
  if (Other == nullptr || Compare(Other, false)) return;
  // Same pairs constraints of the other types by name, so a primary key is the one type that can
  // meet its counterpart under another name.
  if (FConstraintType == ctPrimaryKey && !SameString(FName, Other->FName))
    FAlterSQL = u"RENAME CONSTRAINT " + QuotedName(FName) + u" TO " + QuotedName(Other->FName) + u",\r\n";
  // After a rename the ALTER has to use the new name. PK_A becoming PK_B gives RENAME CONSTRAINT
  // PK_A TO PK_B, then ALTER CONSTRAINT PK_B; without a rename FAlterSQL is still empty here and
  // the present name is used.
  FAlterSQL += u"ALTER CONSTRAINT " + QuotedName(FAlterSQL.empty() ? FName : Other->FName) + u" AS " +
               Other->GetSQL(false);
  // Written for an empty new description too, which clears the old one; GetSQL would leave an
  // empty description out.
  if (FDescription != Other->FDescription)
    FAlterSQL += u"\r\nDESCRIPTION " + QuotedString(TrimCatalogExpression(Other->FDescription), u'\'');
}

// Dependency lists treat the constraint as part of its table, so the table stands for it. A
// constraint outside a table stands for itself.
TORVConfigObject* TORVConstraint::GetDependencyParentObject() {
  TORVBaseTable* Table = GetOwnerTable();
  return Table != nullptr ? static_cast<TORVConfigObject*>(Table) : this;
}

// Asks the tables and views of the default schema to enter themselves as dependents of this
// constraint. Without a catalog there is nobody to ask.
void TORVConstraint::SetDependencies() {
  TORVCatalog* Catalog = GetCatalog();
  if (Catalog == nullptr) return;
  TORVSchema* Schema = Catalog->GetDefaultSchema();
  Schema->GetBaseTables().AddDependenciesToObject(this);
  Schema->GetViews().AddDependenciesToObject(this);
}

void TORVConstraint::AddDependenciesToObject(TORVConfigObject* Obj) {
  // The lists of referenced columns and functions exist only in compiled form; without this a
  // check constraint would miss its dependencies.
  Compile();
  const int32_t ID = Obj->GetID();
  auto AddThis = [&] { Obj->GetDependencies()->Add(this); };
  if (IsKeyType(FConstraintType)) {
    // Class and ID are tested together, as a bare ID does not tell what kind of object is meant.
    // The foreign key branch does the same for its index, target table and target key.
    if (dynamic_cast<TORVIndex*>(Obj) != nullptr && ID == FEnforcingIndexID) AddThis();
  } else if (FConstraintType == ctForeignKey) {
    if ((dynamic_cast<TORVIndex*>(Obj) != nullptr && ID == FEnforcingIndexID) ||
        (dynamic_cast<TORVBaseTable*>(Obj) != nullptr && ID == FTargetTableID) ||
        (dynamic_cast<TORVConstraint*>(Obj) != nullptr && ID == FTargetTableConstraintID))
      AddThis();
  }
  if (HasColumns(FConstraintType)) FConstraintColumns->AddDependenciesToObject(Obj);
  if (FConstraintType == ctCheck) {
    // Columns are matched by instance, so the list must hold the very column objects of the table
    // that Obj comes from.
    for (int32_t I = 0; I < FReferencedCheckColumns->GetCount(); ++I)
      if (FReferencedCheckColumns->GetObjects(I) == Obj) AddThis();
    FReferencedCheckFunctions->AddDependenciesToObject(Obj);
  }
}

void TORVConstraint::ResetDependenciesToObject(TORVConfigObject* Obj, int32_t NewID) {
  Compile();
  // Obj must still carry its old ID, because the stored fields are matched against it.
  const int32_t ID = Obj->GetID();
  // Changes a field that holds the old ID and leaves others alone. When table 12 becomes 40, a
  // target table ID of 12 turns into 40 and the constraint is marked modified; an ID of 15 stays.
  auto Retarget = [&](int32_t& Field) {
    if (Field != ID) return false;
    Field = NewID;
    SetModified(true);
    return true;
  };
  if (dynamic_cast<TORVIndex*>(Obj) != nullptr && HasColumns(FConstraintType)) {
    Retarget(FEnforcingIndexID);
  } else if (FConstraintType == ctForeignKey && dynamic_cast<TORVBaseTable*>(Obj) != nullptr) {
    Retarget(FTargetTableID);
  } else if (FConstraintType == ctForeignKey && dynamic_cast<TORVConstraint*>(Obj) != nullptr) {
    Retarget(FTargetTableConstraintID);
  }
  if (HasColumns(FConstraintType)) FConstraintColumns->ResetDependenciesToObject(Obj, NewID);
  if (FConstraintType == ctForeignKey) FTargetTableColumns->ResetDependenciesToObject(Obj, NewID);
  // The links back store the source table's ID as well. A link left with the old one would find no
  // table at the key's next validation and be dropped as stale.
  if (IsKeyType(FConstraintType) && dynamic_cast<TORVBaseTable*>(Obj) != nullptr) {
    for (int32_t I = 0; I < FSourceConstraints->GetCount(); ++I) {
      TORVSourceConstraint* Link = FSourceConstraints->GetSourceConstraint(I);
      if (Link->GetSourceTableID() == ID) Link->SetSourceTableID(NewID);
    }
  }
  if (FConstraintType == ctCheck) {
    FReferencedCheckColumns->ResetDependenciesToObject(Obj, NewID);
    FReferencedCheckFunctions->ResetDependenciesToObject(Obj, NewID);
  }
}

void TORVConstraint::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  Compile();
  // Keys refer to objects by ID and take the names when their SQL is made, so a rename does not
  // touch them. The text of a check expression contains the names themselves.
  if (FConstraintType != ctCheck) return;
  bool Renamed = false;
  for (int32_t I = 0; I < FReferencedCheckColumns->GetCount(); ++I) {
    if (FReferencedCheckColumns->GetObjects(I) != Obj) continue;
    // The symbol is sought by Obj's present name, so this has to run before Obj takes NewName. The
    // token kind keeps a function with the same name out of a column's rename.
    FCheckExpr->RenameSymbols(ttCOLUMNREF, Obj->GetName(), NewName);
    Renamed = true;
    break;
  }
  // Entered only when no column matched, as Obj cannot be both; the loop condition ends it after
  // the first function found.
  for (int32_t I = 0; !Renamed && I < FReferencedCheckFunctions->GetCount(); ++I) {
    if (FReferencedCheckFunctions->GetObjects(I) != Obj) continue;
    FCheckExpr->RenameSymbols(ttFUNCREF, Obj->GetName(), NewName);
    Renamed = true;
  }
  if (Renamed) SetModified(true);
}

// Tells what altering OldConstraint into this constraint asks of the table. A changed set or order
// of key columns calls for a rebuild of table and indexes, while a changed target, action or check
// expression adds just its own state. FAltered is set even when nothing differs.
TORVAlterStates TORVConstraint::GetAlterState(TORVConstraint* OldConstraint) {
  FAltered = true;
  const TORVAlterStates Altered{asConstraintsAltered};
  const TORVAlterStates Rebuilt{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
  switch (FConstraintType) {
    case ctPrimaryKey:
    case ctUnique:
      return SameMembers(FConstraintColumns.get(), OldConstraint->FConstraintColumns.get(), true) ? Altered
                                                                                                   : Rebuilt;
    case ctForeignKey:
      if (!SameMembers(FConstraintColumns.get(), OldConstraint->FConstraintColumns.get(), true)) return Rebuilt;
      if (FTargetTableID == OldConstraint->FTargetTableID &&
          SameMembers(FTargetTableColumns.get(), OldConstraint->FTargetTableColumns.get(), true) &&
          FTargetTableConstraintID == OldConstraint->FTargetTableConstraintID &&
          FUpdateAction == OldConstraint->FUpdateAction && FDeleteAction == OldConstraint->FDeleteAction)
        return Altered;
      // The key's own columns are unchanged, so its index still fits: the reference has to be
      // handled again, but no rebuild is asked for.
      return Altered + TORVAlterStates{asKeyConstraintAltered};
    case ctCheck:
      // An old constraint without an expression counts as changed. The null test has to come
      // first, as Compare needs an object.
      return OldConstraint->FCheckExpr != nullptr && FCheckExpr->Compare(OldConstraint->FCheckExpr.get())
                 ? Altered
                 : Altered + TORVAlterStates{asCheckConstraintAltered};
    default:
      return Altered;
  }
}

// ---------------------------------------------------------------------------
// TORVConstraints

bool TORVConstraints::CheckForDuplicate(TORVConfigObject* NewObject, TORVConfigObject* Member) const {
  // The inherited rule comes first; beyond it two primary keys clash whatever their names, which
  // limits a table to one. Add and Insert reach this through CheckForDuplicateObject and raise the
  // exists error.
  if (TORVCatalogObjects::CheckForDuplicate(NewObject, Member)) return true;
  auto* New = dynamic_cast<TORVConstraint*>(NewObject);
  auto* Old = dynamic_cast<TORVConstraint*>(Member);
  return New != nullptr && Old != nullptr && New->GetConstraintType() == ctPrimaryKey &&
         Old->GetConstraintType() == ctPrimaryKey;
}

// ---------------------------------------------------------------------------
// TORVCheckExpr

TORVCheckExpr::TORVCheckExpr(TORVConstraint* Constraint) : TORVCatalogExpr(Constraint), FConstraint(Constraint) {}

TORVString TORVCheckExpr::GetTypeName() const { return FConstraint->GetName() + u" check constraint expression"; }

TORVVirtualTable* TORVCheckExpr::DefaultTable() { return FConstraint->GetOwnerTable(); }

// Unqualified names in the expression take the schema of the constraint's table. Without a schema
// Name keeps what the caller put in it.
void TORVCheckExpr::DefaultSchemaName(TORVExprToken*, TORVString& Name) {
  TORVSchema* Schema = FConstraint->GetTargetSchema();
  if (Schema != nullptr) Name = Schema->GetName();
}

void TORVCheckExpr::DefaultTableName(TORVExprToken*, TORVString& Name) {
  TORVBaseTable* Table = FConstraint->GetOwnerTable();
  if (Table != nullptr) Name = Table->GetName();
}

// ColumnFound and FunctionFound add an entry for each token, so Price > 0 AND Price < 100 lists
// Price twice. Duplicates are removed once the whole expression has been seen.
void TORVCheckExpr::ExpressionCompiled() {
  SortUniqueByID(*FConstraint->GetReferencedCheckColumns());
  SortUniqueByID(*FConstraint->GetReferencedCheckFunctions());
}

// The lists belong to the compiled form. Left filled, they would mix old references with those of
// the next compilation.
void TORVCheckExpr::ExpressionDecompiled() {
  FConstraint->GetReferencedCheckColumns()->Clear();
  FConstraint->GetReferencedCheckFunctions()->Clear();
}

void TORVCheckExpr::ColumnFound(TORVExprToken* Token) {
  TORVBaseTable* Table = FConstraint->GetOwnerTable();
  // A token with a source token is not recorded, and without an owning table there are no columns
  // to record.
  if (Table == nullptr || Token->FSourceToken != nullptr) return;
  // The token's position picks the column in the owning table. The list refers to that object and
  // does not own it.
  FConstraint->GetReferencedCheckColumns()->Add(Table->GetColumns().GetColumn(Token->FPosition));
}

void TORVCheckExpr::FunctionFound(TORVExprToken* Token) {
  TORVCatalog* Catalog = GetCatalog();
  // Only toUDF tokens are looked up among the schema's functions. The look-up raises for a name
  // the schema lacks, so an expression that calls an unknown function does not get through.
  if (Catalog == nullptr || Token->FTokenOperator != toUDF) return;
  FConstraint->GetReferencedCheckFunctions()->Add(
      Catalog->GetDefaultSchema()->GetFunctions().FindByName(Token->FName, true));
}

// ---------------------------------------------------------------------------
// Information tables

const TORVConfigObjectsClass& ConstraintsClass() {
  // Made once, at the first call, and static because the class object keeps its address. The
  // numbers in the index list are 1-based column positions: Type is the fourth column, hence 4,
  // and TargetTable the sixth. Adding a column before one of them means renumbering.
  static const TORVTableDescription Description{
      {TableText(u"TableName", 80, true), TableText(u"Name", 80, true), TableClob(u"Description", false),
       TableText(u"Type", 15, true), TableText(u"EnforcingIndex", 80, true), TableText(u"TargetTable", 80, true),
       TableText(u"TargetTableConstraint", 80, true), TableText(u"UpdateAction", 15, true),
       TableText(u"DeleteAction", 15, true), TableClob(u"CheckExpr", false), TableColumn(u"ErrorCode", dtInteger),
       TableClob(u"ErrorMessage", false), TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)},
      {{u"TableName", {1}}, {u"Name", {2}}, {u"Type", {4}}, {u"TargetTable", {6}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVConstraints(); }, u"Constraints",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ConstraintColumnsClass() {
  // One row per constraint column, with an index on each of the three names; OrdinalPos has none.
  static const TORVTableDescription Description{
      {TableText(u"TableName", 80, true), TableText(u"ConstraintName", 80, true),
       TableText(u"ColumnName", 80, true), TableColumn(u"OrdinalPos", dtInteger)},
      {{u"TableName", {1}}, {u"ConstraintName", {2}}, {u"ColumnName", {3}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVConstraintColumns(); },
                                            u"ConstraintColumns", &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCPrimaryKeysClass() {
  // The first six columns are those ODBC defines for SQLPrimaryKeys; REMARKS and ENFORCING_INDEX
  // follow, since ODBC programs may read by position. The ODBC index covers catalog, schema, table
  // and KEY_SEQ (1, 2, 3, 5), the order ODBC prescribes for the result.
  static const TORVTableDescription Description{
      {TableText(u"TABLE_CAT", 80, true), TableText(u"TABLE_SCHEM", 80, true), TableText(u"TABLE_NAME", 80, true),
       TableText(u"COLUMN_NAME", 80, true), TableColumn(u"KEY_SEQ", dtSmallInt), TableText(u"PK_NAME", 80, true),
       TableClob(u"REMARKS", false), TableText(u"ENFORCING_INDEX", 80, true)},
      {{u"ODBC", {1, 2, 3, 5}}, {u"TABLE_NAME", {3}}, {u"COLUMN_NAME", {4}}, {u"PK_NAME", {6}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVODBCPrimaryKeys(); },
                                            u"SQLPrimaryKeys", &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCForeignKeysClass() {
  // The first 14 columns follow the layout of ODBC's SQLForeignKeys, with the engine's own two at
  // the end. There are two orders because ODBC sorts by the foreign key's table when the caller
  // names the primary key's table (ODBC1, from column 5), and by the primary key's table in the
  // opposite case (ODBC2, from column 1). Both end in KEY_SEQ, column 9.
  static const TORVTableDescription Description{
      {TableText(u"PKTABLE_CAT", 80, true), TableText(u"PKTABLE_SCHEM", 80, true),
       TableText(u"PKTABLE_NAME", 80, true), TableText(u"PKCOLUMN_NAME", 80, true),
       TableText(u"FKTABLE_CAT", 80, true), TableText(u"FKTABLE_SCHEM", 80, true),
       TableText(u"FKTABLE_NAME", 80, true), TableText(u"FKCOLUMN_NAME", 80, true),
       TableColumn(u"KEY_SEQ", dtSmallInt), TableColumn(u"UPDATE_RULE", dtSmallInt),
       TableColumn(u"DELETE_RULE", dtSmallInt), TableText(u"FK_NAME", 80, true), TableText(u"PK_NAME", 80, true),
       TableColumn(u"DEFERRABILITY", dtSmallInt), TableClob(u"REMARKS", false),
       TableText(u"ENFORCING_INDEX", 80, true)},
      {{u"ODBC1", {5, 6, 7, 9}},
       {u"ODBC2", {1, 2, 3, 9}},
       {u"PKTABLE_NAME", {3}},
       {u"PKCOLUMN_NAME", {4}},
       {u"FKTABLE_NAME", {7}},
       {u"FKCOLUMN_NAME", {8}},
       {u"FK_NAME", {12}},
       {u"PK_NAME", {13}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVODBCForeignKeys(); },
                                            u"SQLForeignKeys", &Description};
  return Class;
}

}  // namespace orv
