/*
 * Holds the catalog side of a stored table: its constraints, physical sizes, checksum and
 * publishing state, added to the columns, indexes and triggers of a virtual table. Setters round
 * or clamp a value and mark the table modified; Save and Load move the fields through a stream in
 * one fixed order, and Validate recomputes the row size and checks the limits. Foreign keys link
 * tables both ways, so the walks over them share one processing flag that stops cycles. For DDL,
 * two tables are selected into object lists, compared, and the differences joined into statements.
 * The list classes at the end sort related tables and describe the information tables.
 */
#include "catalog/orvbasetable.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "base/orverror.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "catalog/orvtrigger.h"
#include "catalog/orvuser.h"
#include "core/orvdatetime.h"
#include "core/orvguid.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"

namespace orv {

namespace {

// Stream versions at which the base table record changed.
constexpr TORVCurrency TriggersAtVirtualTableVersion = TORVCurrency::FromScaled(10300);
constexpr TORVCurrency BufferSizesVersion = TORVCurrency::FromScaled(10400);
constexpr TORVCurrency PublishingVersion = TORVCurrency::FromScaled(20000);

constexpr char16_t CRLF[] = u"\r\n";

// Detail texts of the physical settings.
constexpr char16_t IndexPageSizeMinimumText[] = u"The index page size is below the minimum of %s";
constexpr char16_t IndexPageSizeMultipleText[] = u"The index page size must be a multiple of %s";
constexpr char16_t IndexPageSizeMaximumText[] = u"The index page size is above the maximum of %s";
constexpr char16_t BlobBlockSizeMinimumText[] = u"The BLOB block size is below the minimum of %s";
constexpr char16_t BlobBlockSizeMultipleText[] = u"The BLOB block size must be a multiple of %s";
constexpr char16_t BlobBlockSizeMaximumText[] = u"The BLOB block size is above the maximum of %s";
constexpr char16_t PublishBlockSizeMinimumText[] = u"The published updates log block size is below the minimum of %s";
constexpr char16_t PublishBlockSizeMultipleText[] = u"The published updates log block size must be a multiple of %s";
constexpr char16_t PublishBlockSizeMaximumText[] = u"The published updates log block size is above the maximum of %s";
constexpr char16_t RowBufferMinimumText[] = u"The row buffer size is below the minimum of %s";
constexpr char16_t IndexBufferMinimumText[] = u"The index buffer size is below the minimum of %s";
constexpr char16_t BlobBufferMinimumText[] = u"The BLOB buffer size is below the minimum of %s";
constexpr char16_t PublishBufferMinimumText[] = u"The published updates log buffer size is below the minimum of %s";
constexpr char16_t InvalidCompressionText[] = u"The compression %s is invalid";
constexpr char16_t NoCandidateKeyText[] = u"No candidate keys exist in the %s table for the foreign key columns [%s]";

// Value rounded up to a multiple of 8, within Int32.
int32_t RoundUp8(int32_t Value) {
  // The sum is done in 64 bits because adding 7 near the top of Int32 would overflow. For 13 it is
  // 20, masked to 16; 16 gives 23, masked back to 16. A result beyond Int32 is cut to 2147483640,
  // the largest Int32 that is still a multiple of 8.
  const int64_t Rounded = (static_cast<int64_t>(Value) + 7) & ~int64_t{7};
  return static_cast<int32_t>(std::min<int64_t>(Rounded, std::numeric_limits<int32_t>::max() & ~7));
}

// A character set other than these two gives 0. For a minimum that means no lower bound, and
// callers that divide by the result must test it first, as CheckPageSize does.
int32_t BySet(int32_t CharacterSet, int32_t Ansi, int32_t Unicode) {
  if (CharacterSet == CharacterSetAnsi) return Ansi;
  if (CharacterSet == CharacterSetUnicode) return Unicode;
  return 0;
}

// Primary keys and unique constraints are handled alike below: either can be the target of a
// foreign key, and so either carries a list of source constraints.
bool IsKeyConstraint(TORVConstraint* Constraint) {
  return Constraint->GetConstraintType() == ctPrimaryKey || Constraint->GetConstraintType() == ctUnique;
}

TORVString Quoted(const TORVString& Name) { return QuotedString(Name, u'"'); }

// The text is trimmed before it is quoted, so blanks around a description or attribute text do not
// reach the SQL.
TORVString QuotedText(const TORVString& Text) { return QuotedString(TrimCatalogExpression(Text), u'\''); }

// The schema that holds Table through its collection; nil outside one.
TORVSchema* SchemaOf(const TORVBaseTable* Table) {
  // The parent of a table is the collection that holds it, and the schema is one level further up.
  // The cast gives nil when that owner is something other than a schema, so callers must be ready
  // for nil even when the table has a parent.
  TORVConfigObject* Collection = Table->GetParent();
  return Collection != nullptr ? dynamic_cast<TORVSchema*>(Collection->GetParent()) : nullptr;
}

}  // namespace

int32_t GetMinPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 1024, 2048); }
int32_t GetDefaultPageSize(int32_t CharacterSet) { return BySet(CharacterSet, 4096, 8192); }
int32_t GetDefaultBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }
int32_t GetMinPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 64, 128); }
int32_t GetDefaultPublishBlockSize(int32_t CharacterSet) { return BySet(CharacterSet, 512, 1024); }

// ------------------------------------------------------------ TORVBaseTable


TORVBaseTable::TORVBaseTable(TORVConfig* OwnerConfig, TORVUser* OwnerUser)
    : TORVVirtualTable(OwnerConfig, OwnerUser), FConstraints(std::make_unique<TORVConstraints>()) {
  FConstraints->SetParent(this);
  // The default sizes follow the character set, which comes from the configuration or, without
  // one, from the columns: 4096, 512 and 512 bytes for ANSI, twice as much for Unicode. The
  // columns already exist here, as the base constructor makes them.
  const int32_t CharacterSet = GetTableCharacterSet();
  FIndexPageSize = GetDefaultPageSize(CharacterSet);
  FBlobBlockSize = GetDefaultBlockSize(CharacterSet);
  FPublishBlockSize = GetDefaultPublishBlockSize(CharacterSet);
  FRowsetRowSize = RoundUp8(FColumns->GetRowsetRowSize());
}

// The difference and the selection refer to members of the collections,
// so they go first.
TORVBaseTable::~TORVBaseTable() {
  FTableDifference.reset();
  FTableObjects.reset();
  FConstraintTables.reset();
  FConstraints.reset();
}

TORVString TORVBaseTable::GetTypeName() const {
  // A table made for maintenance may carry a temporary flag as well, yet it is reported as a plain
  // table, so that messages about it read like those about the table it stands in for.
  if ((FTemporary || FTemporaryForSession) && !FMaintenance) return u"temporary table";
  return u"table";
}

int32_t TORVBaseTable::GetTableCharacterSet() const {
  if (FConfig != nullptr) return FConfig->GetConfigCharacterSet();
  return FColumns->GetCatalogCharacterSet();
}

void TORVBaseTable::SetSystemObject(bool Value) {
  // The flag is passed on to the constraints here because they belong to this class; the base
  // method does not know of them. The two temporary setters below follow the same pattern, and a
  // new flag of this kind needs the same step.
  TORVVirtualTable::SetSystemObject(Value);
  FConstraints->SetSystemObject(Value);
}

void TORVBaseTable::SetTemporary(bool Value) {
  TORVVirtualTable::SetTemporary(Value);
  FConstraints->SetTemporary(Value);
}

void TORVBaseTable::SetTemporaryForSession(bool Value) {
  TORVVirtualTable::SetTemporaryForSession(Value);
  FConstraints->SetTemporaryForSession(Value);
}

void TORVBaseTable::ResetReferences() {
  TORVVirtualTable::ResetReferences();
  // The flags and decisions of an ALTER last until this point: the maintenance mark, the delayed
  // constraint check, the alter state and the mark RemoveSourceConstraints sets on a target table.
  // Backup files go back to being wanted, which is the resting value.
  FMaintaining = false;
  FDelayedConstraintCheck = false;
  FAlteringConstraint = false;
  FAlterState = TORVAlterStates();
  FAlterBackupFiles = true;
  // The selection refers to members of the collections, so it is emptied rather than left to point
  // at objects of an earlier state. GetTableObjects hands out the same list again afterwards.
  if (FTableObjects != nullptr) FTableObjects->Clear();
}

void TORVBaseTable::Reset() {
  TORVVirtualTable::Reset();
  FConstraints->Reset();
}

void TORVBaseTable::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVVirtualTable::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVBaseTable*>(FromObject);
  // A source that is a virtual table but not a base table still passes on what the base class
  // copies; the physical and publishing fields of this table then keep their values.
  if (From == nullptr) return;
  FEncrypted = From->FEncrypted;
  FRowsetRowSize = From->FRowsetRowSize;
  FIndexPageSize = From->FIndexPageSize;
  FBlobBlockSize = From->FBlobBlockSize;
  FPublishBlockSize = From->FPublishBlockSize;
  FConstraints->Assign(From->FConstraints.get(), CopyReferences);
  FMaxRowBufferSize = From->FMaxRowBufferSize;
  FMaxIndexBufferSize = From->FMaxIndexBufferSize;
  FMaxBlobBufferSize = From->FMaxBlobBufferSize;
  FMaxPublishBufferSize = From->FMaxPublishBufferSize;
  FPublishCompression = From->FPublishCompression;
  FPublished = From->FPublished;
  FPublishedOn = From->FPublishedOn;
  FPublishID = From->FPublishID;
  FPublishType = From->FPublishType;
}

bool TORVBaseTable::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  // The base comparison runs first and settles most differences. An object of another kind that
  // passes it still counts as different, since it has none of the fields below.
  if (!TORVVirtualTable::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVBaseTable*>(ObjectToCompare);
  if (Other == nullptr) return false;
  return FCheckSum == Other->FCheckSum && FEncrypted == Other->FEncrypted &&
         FRowsetRowSize == Other->FRowsetRowSize && FIndexPageSize == Other->FIndexPageSize &&
         FBlobBlockSize == Other->FBlobBlockSize && FPublishBlockSize == Other->FPublishBlockSize &&
         FConstraints->Compare(Other->FConstraints.get(), CompareID) &&
         FMaxRowBufferSize == Other->FMaxRowBufferSize && FMaxIndexBufferSize == Other->FMaxIndexBufferSize &&
         FMaxBlobBufferSize == Other->FMaxBlobBufferSize;
}

void TORVBaseTable::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVVirtualTable::Save(Stream, CRCOnly);
  if (CRCOnly) {
    // The files carry this checksum: only what changes their layout.
    Stream.WriteBoolean(FEncrypted);
    Stream.WriteInteger(FRowsetRowSize);
    Stream.WriteInteger(FIndexPageSize);
    Stream.WriteInteger(FBlobBlockSize);
    Stream.WriteInteger(FPublishBlockSize);
    Stream.WriteInteger(FPublishCompression);
    Stream.WriteBoolean(FPublished);
    return;
  }
  // The checksum goes into the full form alone. The short form above leaves it out, so a checksum
  // computed from that form does not depend on the value it replaces.
  Stream.WriteTORVLongWord(FCheckSum);
  Stream.WriteBoolean(FEncrypted);
  Stream.WriteInteger(FRowsetRowSize);
  Stream.WriteInteger(FIndexPageSize);
  Stream.WriteInteger(FBlobBlockSize);
  Stream.WriteInteger(FPublishBlockSize);
  // The constraints are written between the block sizes and the buffer maxima, and Load reads them
  // at the same place. The stream has no field tags here, so a field added, dropped or moved in
  // Save needs the matching change in Load, guarded by a version.
  FConstraints->Save(Stream, false);
  Stream.WriteInteger(FMaxRowBufferSize);
  Stream.WriteInteger(FMaxIndexBufferSize);
  Stream.WriteInteger(FMaxBlobBufferSize);
  Stream.WriteInteger(FMaxPublishBufferSize);
  Stream.WriteInteger(FPublishCompression);
  Stream.WriteBoolean(FPublished);
  Stream.WriteLargeInt(FPublishedOn);
  Stream.WriteString(FPublishID);
  Stream.WriteInteger(FPublishType);
}

void TORVBaseTable::Load(TORVMemoryStream& Stream) {
  TORVVirtualTable::Load(Stream);
  const TORVCurrency Version = GetConfigVersion();
  // A field the stream's version does not carry takes the default of a new
  // table, also when an existing table is reloaded.
  const TORVBaseTable Defaults(FConfig);
  FCheckSum = Stream.ReadLongWord();
  // Older streams hold the user version at this point. It must be read even if its value were not
  // wanted, or every later field would be taken from the wrong position.
  if (Version < SchemaObjectVersionVersion) FUserVersion = Stream.ReadCurrency();
  FEncrypted = Stream.ReadBoolean();
  FRowsetRowSize = Stream.ReadInteger();
  FIndexPageSize = Stream.ReadInteger();
  FBlobBlockSize = Stream.ReadInteger();
  FPublishBlockSize = Version >= PublishingVersion ? Stream.ReadInteger() : Defaults.FPublishBlockSize;
  FConstraints->Load(Stream);
  // Streams before 1.03 keep the triggers here rather than after the
  // indexes.
  if (Version < TriggersAtVirtualTableVersion) FTriggers->Load(Stream);
  if (Version > BufferSizesVersion) {
    FMaxRowBufferSize = Stream.ReadInteger();
    FMaxIndexBufferSize = Stream.ReadInteger();
    FMaxBlobBufferSize = Stream.ReadInteger();
  } else {
    FMaxRowBufferSize = Defaults.FMaxRowBufferSize;
    FMaxIndexBufferSize = Defaults.FMaxIndexBufferSize;
    FMaxBlobBufferSize = Defaults.FMaxBlobBufferSize;
  }
  // All publishing fields arrive together at this version. For an older stream the table is set to
  // unpublished with no time or ID, so that reloading over a published table leaves nothing of its
  // earlier state.
  if (Version >= PublishingVersion) {
    FMaxPublishBufferSize = Stream.ReadInteger();
    FPublishCompression = Stream.ReadInteger();
    FPublished = Stream.ReadBoolean();
    FPublishedOn = Stream.ReadLargeInt();
    Stream.ReadString(FPublishID);
  } else {
    FMaxPublishBufferSize = Defaults.FMaxPublishBufferSize;
    FPublishCompression = Defaults.FPublishCompression;
    FPublished = false;
    FPublishedOn = 0;
    FPublishID.clear();
  }
  FPublishType = Version >= SchemaObjectVersionVersion ? Stream.ReadInteger() : Defaults.FPublishType;
}

void TORVBaseTable::Validate() {
  TORVVirtualTable::Validate();
  FConstraints->Validate();
  // The foreign key check reaches into other tables, so it is left out while this table is being
  // maintained and for the maintenance copy itself.
  if (!FMaintaining && !FMaintenance) CheckTargetConstraints();
  // The row size is derived from the columns and not trusted from a stream or setter: whatever
  // FRowsetRowSize held before, it matches the present columns after this line.
  FRowsetRowSize = RoundUp8(FColumns->GetRowsetRowSize());
  const int32_t CharacterSet = GetTableCharacterSet();
  const auto Fail = [this](const char16_t* Text, int32_t Number) {
    ValidateError(FormatString(Text, {IntToString(Number)}), 0, 0);
  };
  // Both tests of a size are needed: an ANSI index page of 1030 passes the minimum of 1024 but
  // fails the second, as 1030 % 8 is 6. The setter would have stored 1032; values that come
  // through Load are not rounded, so they are caught here.
  if (FIndexPageSize < GetMinPageSize(CharacterSet)) Fail(IndexPageSizeMinimumText, GetMinPageSize(CharacterSet));
  if (FIndexPageSize % 8 != 0) Fail(IndexPageSizeMultipleText, 8);
  if (FBlobBlockSize < GetMinBlockSize(CharacterSet)) Fail(BlobBlockSizeMinimumText, GetMinBlockSize(CharacterSet));
  if (FBlobBlockSize % 8 != 0) Fail(BlobBlockSizeMultipleText, 8);
  if (FPublishBlockSize < GetMinPublishBlockSize(CharacterSet))
    Fail(PublishBlockSizeMinimumText, GetMinPublishBlockSize(CharacterSet));
  if (FPublishBlockSize % 8 != 0) Fail(PublishBlockSizeMultipleText, 8);
  if (FMaxRowBufferSize < MinRowBufferSize) Fail(RowBufferMinimumText, MinRowBufferSize);
  if (FMaxIndexBufferSize < MinIndexBufferSize) Fail(IndexBufferMinimumText, MinIndexBufferSize);
  if (FMaxBlobBufferSize < MinBlobBufferSize) Fail(BlobBufferMinimumText, MinBlobBufferSize);
  if (FMaxPublishBufferSize < MinPublishBufferSize) Fail(PublishBufferMinimumText, MinPublishBufferSize);
  // Compression is the one numeric setting here with an upper bound, 0 to 9 inclusive.
  // SetPublishCompression stores any value unchanged, so a bad level is reported at this point.
  if (FPublishCompression < 0 || FPublishCompression > 9) InvalidPublishCompressionError();
}

void TORVBaseTable::Compile() {
  TORVVirtualTable::Compile();
  FConstraints->Compile();
}

void TORVBaseTable::Decompile() {
  TORVVirtualTable::Decompile();
  FConstraints->Decompile();
}

bool TORVBaseTable::DependencyExists(TORVConfigObject* SourceObject, bool OrderedOnly) {
  return TORVVirtualTable::DependencyExists(SourceObject, OrderedOnly) ||
         FConstraints->DependencyExists(SourceObject, OrderedOnly);
}

TORVBaseTable* TORVBaseTable::MaintenanceCopy() const {
  TORVSchema* Schema = SchemaOf(this);
  if (Schema == nullptr) return nullptr;
  // The copy carries the same ID as the table it replaces and lives among the schema's temporary
  // tables, which is how the two are matched. The result may be nil, and also is when this table
  // belongs to no schema.
  return static_cast<TORVBaseTable*>(Schema->GetTemporaryTables().FindByID(FID, true));
}

void TORVBaseTable::AddDependenciesToObject(TORVConfigObject* Obj) {
  // While the table is being maintained, the copy holds the definition that counts, so
  // dependencies are collected from its collections instead of from this table. If there is no
  // copy, nothing is added.
  if (FMaintaining) {
    TORVBaseTable* Copy = MaintenanceCopy();
    if (Copy == nullptr) return;
    Copy->FColumns->AddDependenciesToObject(Obj);
    Copy->FIndexes->AddDependenciesToObject(Obj);
    Copy->FConstraints->AddDependenciesToObject(Obj);
    Copy->FTriggers->AddDependenciesToObject(Obj);
    return;
  }
  TORVVirtualTable::AddDependenciesToObject(Obj);
  FConstraints->AddDependenciesToObject(Obj);
}

void TORVBaseTable::ResetDependenciesToObject(TORVConfigObject* Obj, int32_t NewID) {
  TORVVirtualTable::ResetDependenciesToObject(Obj, NewID);
  // The base call above always works on this table. The four collections of the target are then
  // visited: those of the copy during maintenance, otherwise this table's own.
  // RenameDependenciesToObject picks its target in the same way.
  TORVBaseTable* Target = FMaintaining ? MaintenanceCopy() : this;
  if (Target == nullptr) return;
  Target->FColumns->ResetDependenciesToObject(Obj, NewID);
  Target->FIndexes->ResetDependenciesToObject(Obj, NewID);
  Target->FConstraints->ResetDependenciesToObject(Obj, NewID);
  Target->FTriggers->ResetDependenciesToObject(Obj, NewID);
}

void TORVBaseTable::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  TORVVirtualTable::RenameDependenciesToObject(Obj, NewName);
  TORVBaseTable* Target = FMaintaining ? MaintenanceCopy() : this;
  if (Target == nullptr) return;
  Target->FColumns->RenameDependenciesToObject(Obj, NewName);
  Target->FIndexes->RenameDependenciesToObject(Obj, NewName);
  Target->FConstraints->RenameDependenciesToObject(Obj, NewName);
  Target->FTriggers->RenameDependenciesToObject(Obj, NewName);
}

void TORVBaseTable::GrantAllPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  // Walks the privilege numbers as one unbroken range, so a privilege numbered between select and
  // drop is granted without a change here, and one numbered outside the range is not.
  for (int32_t Number = PrivilegeSelect; Number <= PrivilegeDrop; ++Number)
    GrantPrivilege(EffectiveUser, GrantTo, Number);
}

void TORVBaseTable::GrantRestrictedPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeSelect);
  // On a system table the restricted grant stops at reading; the three privileges that change rows
  // are for other tables.
  if (FSystemObject) return;
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeInsert);
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeUpdate);
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeDelete);
}

int32_t TORVBaseTable::GetMemorySize() {
  int32_t Size = TORVVirtualTable::GetMemorySize() + FConstraints->GetMemorySize() +
                 static_cast<int32_t>(FPublishID.size() * sizeof(char16_t));
  // The constraint tables are made on first use, so they count only once they exist. The ID string
  // is counted by its characters at two bytes each: 10 characters add 20 bytes.
  if (FConstraintTables != nullptr) Size += FConstraintTables->GetMemorySize();
  return Size;
}

int32_t TORVBaseTable::GetMemoryCount() {
  int32_t Count = TORVVirtualTable::GetMemoryCount() + FConstraints->GetMemoryCount() + 1;
  if (FConstraintTables != nullptr) Count += FConstraintTables->GetMemoryCount();
  return Count;
}

void TORVBaseTable::CheckInvariants() const {
  TORVVirtualTable::CheckInvariants();
  CheckListInvariants({FConstraints.get(), FConstraintTables.get()});
}

void TORVBaseTable::TargetConstraintError(const std::vector<TORVColumn*>& TargetColumns) {
  // The column names are joined by commas without blanks, so columns A and B appear as [A,B] in
  // the message, after the name of the table that was searched for a key.
  TORVString Names;
  for (TORVColumn* Column : TargetColumns) {
    if (!Names.empty()) Names += u",";
    Names += Column->GetName();
  }
  ValidateError(FormatString(NoCandidateKeyText, {FName, Names}), 0, 0);
  // Marks that control must not come back from the error above; GetConstraintForColumns relies on
  // this, having no constraint to return after it.
  ValidateErrorReturned();
}

void TORVBaseTable::InvalidPublishCompressionError() {
  ValidateError(FormatString(InvalidCompressionText, {IntToString(FPublishCompression)}), 0, 0);
  ValidateErrorReturned();
}

// ----------------------------------------------------------------- settings

void TORVBaseTable::SetCheckSum() {
  FCheckSum = GetCRC32();
  SetModified(true);
}

void TORVBaseTable::AssignCheckSum(uint32_t NewCheckSum) {
  // Takes a checksum computed elsewhere as it stands, whereas SetCheckSum works it out from the
  // table's current definition.
  FCheckSum = NewCheckSum;
  SetModified(true);
}

namespace {

template <typename T>
void Store(TORVBaseTable& Table, T& Field, T Value) {
  // Storing the value a field already has leaves the table unmodified. The setters round or clamp
  // before they call this, so with an index page size of 4096 a request for 4090 rounds to 4096
  // and changes nothing.
  if (Field == Value) return;
  Field = Value;
  Table.SetModified(true);
}

}  // namespace

int32_t TORVBaseTable::CheckedBlockSize(int32_t Value, const char16_t* AboveMaximumText) {
  // The limit is tested on the value as given, before rounding. The text passed in tells which of
  // the three block sizes was too large.
  if (Value > MaxTableBlockSize) ValidateError(FormatString(AboveMaximumText, {IntToString(MaxTableBlockSize)}), 0, 0);
  return RoundUp8(Value);
}

void TORVBaseTable::SetEncrypted(bool Value) { Store(*this, FEncrypted, Value); }

// Computed from the columns at each call, while FRowsetRowSize keeps the last value stored. The
// two can differ after a column change until Validate runs.
int32_t TORVBaseTable::GetRowsetRowSize() const { return RoundUp8(FColumns->GetRowsetRowSize()); }

void TORVBaseTable::SetRowsetRowSize(int32_t Value) { Store(*this, FRowsetRowSize, RoundUp8(Value)); }

void TORVBaseTable::SetIndexPageSize(int32_t Value) {
  Store(*this, FIndexPageSize, CheckedBlockSize(Value, IndexPageSizeMaximumText));
}

void TORVBaseTable::SetBlobBlockSize(int32_t Value) {
  Store(*this, FBlobBlockSize, CheckedBlockSize(Value, BlobBlockSizeMaximumText));
}

void TORVBaseTable::SetPublishBlockSize(int32_t Value) {
  Store(*this, FPublishBlockSize, CheckedBlockSize(Value, PublishBlockSizeMaximumText));
}

void TORVBaseTable::SetMaxRowBufferSize(int32_t Value) {
  // A value under the minimum is raised to it without an error, as in the three setters that
  // follow. The tests in Validate therefore matter for values that were loaded or assigned rather
  // than set here.
  Store(*this, FMaxRowBufferSize, std::max(Value, MinRowBufferSize));
}

void TORVBaseTable::SetMaxIndexBufferSize(int32_t Value) {
  Store(*this, FMaxIndexBufferSize, std::max(Value, MinIndexBufferSize));
}

void TORVBaseTable::SetMaxBlobBufferSize(int32_t Value) {
  Store(*this, FMaxBlobBufferSize, std::max(Value, MinBlobBufferSize));
}

void TORVBaseTable::SetMaxPublishBufferSize(int32_t Value) {
  Store(*this, FMaxPublishBufferSize, std::max(Value, MinPublishBufferSize));
}

void TORVBaseTable::SetPublishCompression(int32_t Value) { Store(*this, FPublishCompression, Value); }

void TORVBaseTable::SetPublishType(int32_t Value) { Store(*this, FPublishType, Value); }

void TORVBaseTable::SetIsPublished(bool Value) {
  // A new time and ID are made only on the step from unpublished to published. Publishing a table
  // that is already published keeps both, so whoever remembers the ID still finds the same one.
  if (Value && !FPublished) {
    FPublishedOn = CurrentTimeStamp(false);
    FPublishID = GUIDAsString();
  } else if (!Value) {
    FPublishedOn = 0;
    FPublishID.clear();
  }
  FPublished = Value;
  SetModified(true);
}

TORVPublishState TORVBaseTable::GetPublishState() const {
  // The values are listed in the order of the members of TORVPublishState, so reordering that type
  // would need the same change here. The checksum travels with the state, as the published flag
  // and compression are part of what it covers.
  return {FPublished, FPublishType, FPublishedOn, FPublishID, FCheckSum};
}

void TORVBaseTable::SetPublishState(const TORVPublishState& State) {
  // Puts a saved state back field by field. SetIsPublished is not used, since it would replace the
  // time and ID with new ones.
  FPublished = State.Published;
  FPublishType = State.Type;
  FPublishedOn = State.On;
  FPublishID = State.ID;
  FCheckSum = State.CheckSum;
  SetModified(true);
}

void TORVBaseTable::ResetPublishID() {
  // An unpublished table has no ID to renew, and must not gain one, so it is left alone and not
  // marked modified. The time of publishing stays as it was.
  if (!FPublished) return;
  FPublishID = GUIDAsString();
  SetModified(true);
}

// --------------------------------------------------------- system primary key

void TORVBaseTable::CreateSystemConstraint(bool Altering) {
  // The key is placed on column 0, so the system columns must already exist; DynamicallyCreate
  // makes them just before.
  TORVColumn* RowID = FColumns->GetColumn(0);
  std::unique_ptr<TORVConstraint> Constraint(static_cast<TORVConstraint*>(FConstraints->GetNewObject()));
  Constraint->SetName(SystemPrimaryKeyName);
  Constraint->SetHidden(true);
  Constraint->SetConstraintType(ctPrimaryKey);
  TORVConstraintColumns& ConstraintColumns = *Constraint->GetConstraintColumns();
  std::unique_ptr<TORVConstraintColumn> ConstraintColumn(
      static_cast<TORVConstraintColumn*>(ConstraintColumns.GetNewObject()));
  ConstraintColumn->SetColumn(RowID);
  // The object is handed over in two steps: the smart pointer lets go only after Add has
  // succeeded, so a failure inside Add does not leak it. The constraint, index column and index
  // below are added in the same way.
  ConstraintColumns.Add(ConstraintColumn.get());
  ConstraintColumn.release();
  FConstraints->Add(Constraint.get());
  TORVConstraint* Added = Constraint.release();
  // During an ALTER only the constraint is made. RemoveSystemConstraint treats its own Altering in
  // the same way and leaves the index in place.
  if (Altering) return;

  std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(FIndexes->GetNewObject()));
  Index->SetName(SystemPrimaryKeyName);
  Index->SetHidden(true);
  Index->SetIndexType(itPrimaryKey);
  TORVIndexColumns& IndexColumns = *Index->GetIndexColumns();
  std::unique_ptr<TORVIndexColumn> IndexColumn(static_cast<TORVIndexColumn*>(IndexColumns.GetNewObject()));
  IndexColumn->SetSourceColumn(RowID);
  IndexColumns.Add(IndexColumn.get());
  IndexColumn.release();
  // The index refers to its constraint by ID and the constraint to its index by pointer. The ID is
  // read after the constraint has joined its collection, so the constraint has to be added before
  // the index is set up.
  Index->SetOwnerConstraintID(Added->GetID());
  FIndexes->Add(Index.get());
  Added->SetEnforcingIndex(Index.release());
}

bool TORVBaseTable::RemoveSystemConstraint(bool Altering) {
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    // Both the hidden mark and the name must match, so a visible constraint that happens to bear
    // the system name is not removed.
    if (!Constraint->GetHidden() || !SameString(Constraint->GetName(), SystemPrimaryKeyName)) continue;
    if (!Altering) {
      // The index is reached through the constraint, so it has to be taken out and freed before
      // the constraint is. With Altering it is left where it is.
      TORVIndex* Index = Constraint->GetEnforcingIndex();
      if (Index != nullptr) {
        FIndexes->Delete(Index->GetPosition());
        delete Index;
      }
    }
    FConstraints->Delete(Position);
    delete Constraint;
    return true;
  }
  return false;
}

void TORVBaseTable::CheckForPrimaryKeyConstraint() {
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position)
    if (FConstraints->GetConstraint(Position)->GetConstraintType() == ctPrimaryKey) return;
  CreateSystemConstraint(false);
}

void TORVBaseTable::CheckPageSize(TORVIndex* Index) {
  const int32_t Unit = GetDefaultPageSize(GetTableCharacterSet());
  const int64_t Required = Index->GetIndexColumns()->GetRequiredPageSize();
  // Rounds the need up to whole default pages. For ANSI the unit is 4096, so 5000 bytes give (5000
  // + 4095) / 4096 = 2 pages, or 8192. A unit of 0, from an unsupported character set, would
  // divide by zero, so the need is then used as it is.
  const int64_t Rounded = Unit > 0 ? (Required + Unit - 1) / Unit * Unit : Required;
  // The page size only grows here, since other indexes of the table may need the present size. The
  // setter applies the maximum, so a key too wide for the largest page is reported there.
  if (Rounded > FIndexPageSize) SetIndexPageSize(static_cast<int32_t>(Rounded));
}

// -------------------------------------------------------- constraint tables

bool TORVBaseTable::GetHasConstraintTables() const {
  return FConstraintTables != nullptr && FConstraintTables->GetCount() > 0;
}

TORVReferencedTables& TORVBaseTable::GetConstraintTables() {
  if (FConstraintTables == nullptr) {
    FConstraintTables = std::make_unique<TORVReferencedTables>();
    FConstraintTables->SetParent(this);
  }
  return *FConstraintTables;
}

namespace {

// Sets Flag for the scope and clears it again, also on failure.
class TFlagScope {
 public:
  // The flag is cleared at the end, not put back to an earlier value. A scope must therefore be
  // opened only while the flag is false, which is why each user returns early when it is already
  // set.
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

void TORVBaseTable::SetupConstraintTables() {
  // The first flag makes repeated calls cheap until ResetConstraintTables clears it. The second
  // stops a call that comes back to this table while its own lookups are still running, as tables
  // with foreign keys to each other can cause.
  if (FConstraintTablesSet || FProcessingConstraintTables) return;
  TFlagScope Processing(FProcessingConstraintTables);
  FIsTargetOfForeignKey = false;
  if (FConstraintTables != nullptr) FConstraintTables->Clear();
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    // References are dropped before the related tables are asked for, so that the lookups below
    // start from the current catalog. The same is done for the source constraints and the keys
    // they belong to.
    Constraint->ResetReferences();
    if (IsKeyConstraint(Constraint)) {
      TORVSourceConstraints& Sources = *Constraint->GetSourceConstraints();
      // One source constraint on one key is enough for the table to count as a foreign key target.
      // The mark was cleared at the start, so it is right again when the last source has gone.
      if (Sources.GetCount() > 0) FIsTargetOfForeignKey = true;
      for (int32_t Index = 0; Index < Sources.GetCount(); ++Index) {
        TORVSourceConstraint* Source = Sources.GetSourceConstraint(Index);
        Source->ResetReferences();
        if (TORVConstraint* Key = Source->GetSourceTableConstraint()) Key->ResetReferences();
        // Collects neighbours in both directions: here the tables whose foreign keys point at this
        // one, in the branch below the tables this one points at. A table related through two
        // constraints is added twice at first.
        if (TORVBaseTable* Table = Source->GetSourceTable()) GetConstraintTables().Add(Table);
      }
    } else if (Constraint->GetConstraintType() == ctForeignKey) {
      if (TORVBaseTable* Table = Constraint->GetTargetTable()) GetConstraintTables().Add(Table);
    }
  }
  if (FConstraintTables != nullptr) {
    // The sort must come before the removal, because RemoveDuplicates compares neighbours only and
    // entries for one table, sharing a lock slot, are brought together by it.
    FConstraintTables->SortByLockSlot();
    FConstraintTables->RemoveDuplicates();
  }
  // Set as the last step, so that a failure on the way leaves the list marked as not built and the
  // next call starts again from an empty one.
  FConstraintTablesSet = true;
}

void TORVBaseTable::ResetConstraintTables() {
  if (FProcessingConstraintTables) return;
  // Its destructor clears both flags however the method is left. Even if resetting a reference
  // fails midway, the list counts as not set up and the next SetupConstraintTables rebuilds it.
  struct TDone {
    TORVBaseTable* Table;
    ~TDone() {
      Table->FConstraintTablesSet = false;
      Table->FProcessingConstraintTables = false;
    }
  } Done{this};
  FProcessingConstraintTables = true;
  FIsTargetOfForeignKey = false;
  if (FConstraintTables != nullptr) FConstraintTables->Clear();
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    Constraint->ResetReferences();
    if (!IsKeyConstraint(Constraint)) continue;
    TORVSourceConstraints& Sources = *Constraint->GetSourceConstraints();
    for (int32_t Index = 0; Index < Sources.GetCount(); ++Index) Sources.GetSourceConstraint(Index)->ResetReferences();
  }
}

void TORVBaseTable::CheckTargetConstraints() {
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    if (Constraint->GetConstraintType() != ctForeignKey) continue;
    // Each foreign key is checked from both ends: first the constraint checks its target against
    // this table's ID, then the target table, if there is one, checks the sources recorded on its
    // keys for this table.
    Constraint->CheckTargetTable(FID);
    if (TORVBaseTable* Target = Constraint->GetTargetTable()) Target->CheckSourceConstraints(this);
  }
}

void TORVBaseTable::CheckSourceConstraints(TORVBaseTable* Table) {
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    if (!IsKeyConstraint(Constraint)) continue;
    TORVSourceConstraints& Sources = *Constraint->GetSourceConstraints();
    for (int32_t Index = 0; Index < Sources.GetCount(); ++Index)
      Sources.GetSourceConstraint(Index)->CheckSourceTable(Table->GetID());
  }
}

void TORVBaseTable::RemoveSourceConstraints() {
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    if (Constraint->GetConstraintType() != ctForeignKey) continue;
    TORVBaseTable* Target = Constraint->GetTargetTable();
    if (Target == nullptr) continue;
    // The target is marked as altered even if the key lookup on the next line finds nothing. The
    // mark stays on that table until its ResetReferences.
    Target->FAlteringConstraint = true;
    if (TORVConstraint* Key = Constraint->GetTargetTableConstraint()) Key->RemoveSourceConstraint(Constraint);
  }
}

bool TORVBaseTable::DependsUponTable(TORVBaseTable* TableToCheck) {
  // The flag marks the tables on the current path. With foreign keys from A to B and from B back
  // to A, asking A about C goes to B and returns to A, which answers false here, so the search
  // ends. SetupConstraintTables uses the same flag, so a question asked during it is answered
  // false too.
  if (FProcessingConstraintTables) return false;
  TFlagScope Processing(FProcessingConstraintTables);
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    if (Constraint->GetConstraintType() != ctForeignKey) continue;
    TORVBaseTable* Target = Constraint->GetTargetTable();
    if (Target == nullptr) continue;
    if (Target == TableToCheck || Target == this) return true;
    if (Target->DependsUponTable(TableToCheck)) return true;
  }
  return false;
}

TORVConstraint* TORVBaseTable::GetConstraintForColumns(const std::vector<TORVColumn*>& TargetColumns) {
  for (int32_t Position = 0; Position < FConstraints->GetCount(); ++Position) {
    TORVConstraint* Constraint = FConstraints->GetConstraint(Position);
    if (!IsKeyConstraint(Constraint)) continue;
    TORVConstraintColumns& Columns = *Constraint->GetConstraintColumns();
    // The columns must agree in number, order, ID and data type. A key on (A, B) is not found for
    // foreign key columns (B, A), nor for A alone. The first match in collection order is
    // returned.
    if (Columns.GetCount() != static_cast<int32_t>(TargetColumns.size())) continue;
    bool Same = true;
    for (int32_t Index = 0; Same && Index < Columns.GetCount(); ++Index) {
      TORVColumn* Column = Columns.GetConstraintColumn(Index)->GetColumn();
      TORVColumn* Target = TargetColumns[static_cast<size_t>(Index)];
      Same = Column->GetID() == Target->GetID() && Column->GetDataType() == Target->GetDataType();
    }
    if (Same) return Constraint;
  }
  TargetConstraintError(TargetColumns);
  ValidateErrorReturned();
}

void TORVBaseTable::UpdateConstraintCollations(TORVColumn* Column) {
  for (int32_t Position = 0; Position < FIndexes->GetCount(); ++Position) {
    TORVIndex* Index = FIndexes->GetIndex(Position);
    const int32_t Type = Index->GetIndexType();
    // Only indexes that enforce a constraint follow the collation of their column. Others may have
    // been given a collation of their own, which is kept.
    if (Type != itPrimaryKey && Type != itForeignKey && Type != itUnique) continue;
    TORVIndexColumns& Keys = *Index->GetIndexColumns();
    for (int32_t Key = 0; Key < Keys.GetCount(); ++Key)
      if (Keys.GetIndexColumn(Key)->GetSourceColumnID() == Column->GetID())
        Keys.GetIndexColumn(Key)->SetCollation(Column->GetCollation());
  }
}

TORVBaseTableObjects& TORVBaseTable::GetTableObjects() {
  if (FTableObjects == nullptr) FTableObjects = std::make_unique<TORVBaseTableObjects>(this);
  return *FTableObjects;
}

TORVBaseTableDifference& TORVBaseTable::GetTableDifference() {
  if (FTableDifference == nullptr) FTableDifference = std::make_unique<TORVBaseTableDifference>();
  return *FTableDifference;
}

// ------------------------------------------------------------- alter states

TORVAlterStates TORVBaseTable::GetAlterState(TORVBaseTable* OldTable) {
  // A change of encryption touches every file, so the complete rebuild is returned at once and the
  // finer states below would add nothing to it.
  if (FEncrypted != OldTable->FEncrypted) return {asRebuild, asRebuildAll};
  TORVAlterStates Result;
  for (int32_t Position = 0; Position < FIndexes->GetCount(); ++Position)
    if (FIndexes->GetIndex(Position)->GetResultSetIndex()) {
      // One such index is enough to ask for the index rebuild, hence the break. The states form a
      // set, so asking for the same rebuild again further down does no harm.
      Result += {asRebuild, asRebuildIndexes, asIndexesDropped};
      break;
    }
  // The states add up: a new index page size together with a new BLOB block size yields asRebuild
  // with asRebuildIndexes, asRebuildAllIndexes and asRebuildRows, and the updates file is left
  // alone.
  if (FIndexPageSize != OldTable->FIndexPageSize) Result += {asRebuild, asRebuildIndexes, asRebuildAllIndexes};
  if (FBlobBlockSize != OldTable->FBlobBlockSize) Result += {asRebuild, asRebuildRows};
  if (FPublishBlockSize != OldTable->FPublishBlockSize || FPublishCompression != OldTable->FPublishCompression)
    Result += {asRebuild, asRebuildUpdates};
  return Result;
}

void TORVBaseTable::DecompileDependentViews() {
  // The dependencies are brought up to date before they are read, so a view created since the last
  // look is included. Dependents other than views are passed over.
  UpdateDependencies();
  TORVSelectedConfigObjects* Dependents = GetDependencies();
  for (int32_t Index = 0; Index < Dependents->GetCount(); ++Index)
    if (auto* View = dynamic_cast<TORVView*>(Dependents->GetObjects(Index))) View->Decompile();
}

// ------------------------------------------------------------------ DDL text

void TORVBaseTable::AppendSizeClauses(TORVString& SQL) {
  // The string object in each line is needed, because CRLF and the clause text are both plain
  // arrays and could not be joined with + directly.
  SQL += CRLF + TORVString(u"INDEX PAGE SIZE ") + IntToString(FIndexPageSize);
  SQL += CRLF + TORVString(u"BLOB BLOCK SIZE ") + IntToString(FBlobBlockSize);
  SQL += CRLF + TORVString(u"PUBLISH BLOCK SIZE ") + IntToString(FPublishBlockSize);
  SQL += CRLF + TORVString(u"PUBLISH COMPRESSION ") + IntToString(FPublishCompression);
  SQL += CRLF + TORVString(u"MAX ROW BUFFER SIZE ") + IntToString(FMaxRowBufferSize);
  SQL += CRLF + TORVString(u"MAX INDEX BUFFER SIZE ") + IntToString(FMaxIndexBufferSize);
  SQL += CRLF + TORVString(u"MAX BLOB BUFFER SIZE ") + IntToString(FMaxBlobBufferSize);
  SQL += CRLF + TORVString(u"MAX PUBLISH BUFFER SIZE ") + IntToString(FMaxPublishBufferSize);
}

TORVString TORVBaseTable::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted) {
  TORVString SQL = u"CREATE TABLE " + Quoted(FName) + CRLF + u"(" + CRLF + FColumns->GetCreateSQL(true, false, false);
  const TORVString Constraints =
      FConstraints->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
  // The comma is written only when there is constraint text, as a trailing one before the closing
  // bracket would not parse. Hidden or left-out constraints can make the text empty.
  if (!Constraints.empty()) SQL += u"," + TORVString(CRLF) + Constraints;
  SQL += CRLF + TORVString(u")");
  if (!FDescription.empty()) SQL += CRLF + TORVString(u"DESCRIPTION ") + QuotedText(FDescription);
  SQL += CRLF + TORVString(u"VERSION ") + DecimalToSQLStr(FUserVersion, 2);
  SQL += CRLF + TORVString(FReadOnly ? u"READONLY" : u"READWRITE");
  SQL += CRLF + TORVString(FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
  AppendSizeClauses(SQL);
  if (!GetAttributes().empty()) SQL += CRLF + TORVString(u"ATTRIBUTES ") + QuotedText(GetAttributes());
  return SQL;
}

TORVString TORVBaseTable::GetPostCreateSQL() {
  // Tables whose foreign keys point at each other cannot both be created complete, whichever goes
  // first. The constraints concerned are added by this later ALTER TABLE, and GetPreDropSQL takes
  // them off again before the tables are dropped. Other tables get an empty text from both.
  if (!GetHasMutualDependencies()) return TORVString();
  return u"ALTER TABLE " + Quoted(FName) + CRLF + FConstraints->GetCreateSQL(true, true, false);
}

TORVString TORVBaseTable::GetPreDropSQL() {
  if (!GetHasMutualDependencies()) return TORVString();
  return u"ALTER TABLE " + Quoted(FName) + CRLF + FConstraints->GetDropSQL(true, true);
}

TORVString TORVBaseTable::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP TABLE " + Quoted(FName);
}

void TORVBaseTable::GetExtensionsAlterSQL(TORVBaseTable* NewTable, TORVString& SQL) {
  const auto Clause = [&SQL](const TORVString& Text) { SQL += CRLF + Text; };
  // This table is the old state and NewTable the wanted one: each clause carries the new value and
  // is written only where the two differ, so equal tables leave SQL unchanged.
  if (FDescription != NewTable->FDescription) Clause(u"DESCRIPTION " + QuotedText(NewTable->FDescription));
  if (FUserVersion != NewTable->FUserVersion) Clause(u"VERSION " + DecimalToSQLStr(NewTable->FUserVersion, 2));
  if (FReadOnly != NewTable->FReadOnly) Clause(NewTable->FReadOnly ? u"READONLY" : u"READWRITE");
  if (FEncrypted != NewTable->FEncrypted) Clause(NewTable->FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
  const auto Number = [&Clause](const char16_t* Word, int32_t Old, int32_t New) {
    if (Old != New) Clause(Word + IntToString(New));
  };
  Number(u"INDEX PAGE SIZE ", FIndexPageSize, NewTable->FIndexPageSize);
  Number(u"BLOB BLOCK SIZE ", FBlobBlockSize, NewTable->FBlobBlockSize);
  Number(u"PUBLISH BLOCK SIZE ", FPublishBlockSize, NewTable->FPublishBlockSize);
  Number(u"PUBLISH COMPRESSION ", FPublishCompression, NewTable->FPublishCompression);
  Number(u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize, NewTable->FMaxRowBufferSize);
  Number(u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize, NewTable->FMaxIndexBufferSize);
  Number(u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize, NewTable->FMaxBlobBufferSize);
  Number(u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize, NewTable->FMaxPublishBufferSize);
  if (GetAttributes() != NewTable->GetAttributes()) Clause(u"ATTRIBUTES " + QuotedText(NewTable->GetAttributes()));
}

void TORVBaseTable::BuildAlterSQL(int32_t Action, TORVConfigObject* Target, char16_t StatementTerminator) {
  const TORVString Terminator(1, StatementTerminator);
  const TORVString NextStatement = Terminator + CRLF + CRLF;
  FAlterSQL.clear();
  // Action 0 writes the whole creation, action 2 the drop, and any other number the change from
  // this table to Target. The text ends up in FAlterSQL, which is emptied first.
  if (Action == 0) {
    FAlterSQL = GetCreateSQL(true, false, false);
    for (int32_t Position = 0; Position < FIndexes->GetCount(); ++Position) {
      const TORVString Text = FIndexes->GetIndex(Position)->GetCreateSQL(true, false, false);
      // An index without text of its own is skipped, so that no empty statement appears between
      // two terminators.
      if (!Text.empty()) FAlterSQL += NextStatement + Text;
    }
    for (int32_t Position = 0; Position < FTriggers->GetCount(); ++Position)
      FAlterSQL += NextStatement + FTriggers->GetObjects(Position)->GetCreateSQL(true, false, false);
    return;
  }
  if (Action == 2) {
    FAlterSQL = GetDropSQL(true, false);
    return;
  }
  auto* NewTable = dynamic_cast<TORVBaseTable*>(Target);
  // A target that is missing or not a base table ends the work here, with the alter text empty.
  if (NewTable == nullptr) return;
  TORVBaseTableDifference& Difference = GetTableDifference();
  // Both selections are emptied first, so the comparison does not work on members picked for an
  // earlier call.
  GetTableObjects().Clear();
  NewTable->GetTableObjects().Clear();
  Difference.Build(GetTableObjects(), NewTable->GetTableObjects(), StatementTerminator);
  const auto InTableStatement = [](TORVConfigObject* Object) {
    return dynamic_cast<TORVColumn*>(Object) != nullptr || dynamic_cast<TORVConstraint*>(Object) != nullptr;
  };
  const auto StartAlterTable = [&]() {
    if (!FAlterSQL.empty()) FAlterSQL += NextStatement;
    FAlterSQL += u"ALTER TABLE " + Quoted(FName);
  };
  bool LastInTable = false;
  for (int32_t Index = 0; Index < Difference.GetCount(); ++Index) {
    TORVConfigObject* Object = Difference.GetObjects(Index);
    if (InTableStatement(Object)) {
      // Columns and constraints that follow each other share one ALTER TABLE. For a column, a
      // constraint, an index and another column, the result is an ALTER TABLE with two clauses and
      // a comma, the index statement, and a second ALTER TABLE. The order given by the difference
      // is kept, since later objects may rest on earlier ones.
      if (LastInTable)
        FAlterSQL += u",";
      else
        StartAlterTable();
      FAlterSQL += CRLF + Object->GetAlterSQL();
      LastInTable = true;
    } else {
      if (!FAlterSQL.empty()) FAlterSQL += NextStatement;
      FAlterSQL += Object->GetAlterSQL();
      LastInTable = false;
    }
  }
  TORVString Extensions;
  GetExtensionsAlterSQL(NewTable, Extensions);
  if (!Extensions.empty()) {
    // Table settings join the ALTER TABLE that is still open, without a comma, just as they follow
    // the column list in GetCreateSQL. If the last object was a statement of its own, or there was
    // none, a new ALTER TABLE is begun.
    if (!LastInTable) StartAlterTable();
    FAlterSQL += Extensions;
  }
  if (!FAlterSQL.empty()) FAlterSQL += Terminator;
}

// ------------------------------------------------------- dynamic creation

void TORVBaseTable::DynamicallyCreate() {
  // The order matters: the system key needs the first column, and Validate near the end works out
  // the row size, so the columns from the table description must be there by then.
  CreateSystemColumns();
  CreateSystemConstraint(false);
  GrantDefaultPrivileges();
  if (FConfig != nullptr && FConfig->GetPublicRole() != nullptr)
    GrantPrivilege(SystemUser(), FConfig->GetPublicRole(), PrivilegeSelect);
  if (FTableLoadClass != nullptr && FTableLoadClass->Description != nullptr)
    BuildInformationTable(*this, *FTableLoadClass->Description);
  Validate();
  TORVVirtualTable::DynamicallyCreate();
}

// ----------------------------------------------------- TORVBaseTableObjects

void TORVBaseTableObjects::SelectObjects() {
  FTable->GetColumns().AddObjects(*this);
  FTable->GetConstraints().AddObjects(*this);
  FTable->GetIndexes().AddObjects(*this);
  FTable->GetTriggers().AddObjects(*this);
}

TORVConfigObject* TORVBaseTableObjects::CopyObject(TORVConfigObject* Object) {
  // Despite the name, this gives a new, empty object of the same kind, made by this table's
  // matching collection so that it belongs there. Filling it is left to the caller; an object of
  // another kind gives nil.
  if (dynamic_cast<TORVColumn*>(Object) != nullptr) return FTable->GetColumns().GetNewObject();
  if (dynamic_cast<TORVConstraint*>(Object) != nullptr) return FTable->GetConstraints().GetNewObject();
  if (dynamic_cast<TORVIndex*>(Object) != nullptr) return FTable->GetIndexes().GetNewObject();
  if (dynamic_cast<TORVTrigger*>(Object) != nullptr) return FTable->GetTriggers().GetNewObject();
  return nullptr;
}

// ----------------------------------------------------- TORVReferencedTables

TORVReferencedTables::TORVReferencedTables() : TORVBaseTables(nullptr, false) {}

void TORVReferencedTables::SortByLockSlot() { Sort(ReferencedTableCompareLockSlot); }

void TORVReferencedTables::SortByID() { Sort(ReferencedTableCompareID); }

void TORVReferencedTables::SortByTimeStamp() { Sort(ReferencedTableCompareTimeStamp); }

void TORVReferencedTables::RemoveDuplicates() {
  // Runs from the end, so a deletion does not move entries still to be visited. Only neighbours
  // are compared: IDs 3, 3, 5, 3 become 3, 5, 3, so a suitable sort has to come first. A list of
  // none or one is left as it is.
  for (int32_t Index = FCount - 1; Index >= 1; --Index)
    if (GetObjects(Index)->GetID() == GetObjects(Index - 1)->GetID()) Delete(Index);
}

namespace {

// Compares instead of subtracting, because a difference of large values could overflow or be cut
// to the wrong sign when returned as 32 bits.
int32_t Order(int64_t A, int64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

}  // namespace

int32_t ReferencedTableCompareLockSlot(TORVConfigObject* A, TORVConfigObject* B) {
  return Order(static_cast<TORVBaseTable*>(A)->GetLockSlot(), static_cast<TORVBaseTable*>(B)->GetLockSlot());
}

int32_t ReferencedTableCompareID(TORVConfigObject* A, TORVConfigObject* B) { return Order(A->GetID(), B->GetID()); }

int32_t ReferencedTableCompareTimeStamp(TORVConfigObject* A, TORVConfigObject* B) {
  auto* First = static_cast<TORVBaseTable*>(A);
  auto* Second = static_cast<TORVBaseTable*>(B);
  const int32_t ByStamp = Order(First->GetBatchTimeStamp(), Second->GetBatchTimeStamp());
  if (ByStamp != 0) return ByStamp;
  // A table with a foreign key to itself would report that it depends on itself, so the same table
  // on both sides must be settled as equal before the dependency tests.
  if (First == Second) return 0;
  // With equal time stamps the table that holds the foreign key sorts after the one it points at:
  // if orders refer to customers, customers come first. Tables without such a link compare as
  // equal.
  if (First->DependsUponTable(Second)) return 1;
  if (Second->DependsUponTable(First)) return -1;
  return 0;
}

// -------------------------------------------------------- information tables

namespace {

// The columns both table lists start with; the buffer maxima follow.
std::vector<TORVTableColumnDef> TableListColumns(bool Published) {
  // Temporary tables get these nine columns and the three buffer maxima, 12 in all. Base tables
  // get 23: two publishing sizes before the maxima and nine more columns after them. The position
  // of a column is part of the layout, so code that fills rows by number has to follow a change
  // here.
  std::vector<TORVTableColumnDef> Columns{
      TableText(u"Name", 80, true),          TableClob(u"Description", false),
      TableClob(u"Attributes", false),       TableColumn(u"Version", dtDecimal, 2),
      TableColumn(u"ReadOnly", dtBoolean),   TableColumn(u"Encrypted", dtBoolean),
      TableColumn(u"RowSize", dtInteger),    TableColumn(u"IndexPageSize", dtInteger),
      TableColumn(u"BlobBlockSize", dtInteger)};
  if (Published) {
    Columns.push_back(TableColumn(u"PublishBlockSize", dtInteger));
    Columns.push_back(TableColumn(u"PublishCompression", dtInteger));
  }
  for (const char16_t* Name : {u"MaxRowBufferSize", u"MaxIndexBufferSize", u"MaxBlobBufferSize"})
    Columns.push_back(TableColumn(Name, dtInteger));
  if (!Published) return Columns;
  for (const TORVTableColumnDef& Column :
       {TableColumn(u"MaxPublishBufferSize", dtInteger), TableColumn(u"Published", dtBoolean),
        TableColumn(u"PublishedOn", dtTimeStamp), TableText(u"PublishID", 60, true),
        TableText(u"PublishType", 15, true), TableColumn(u"DefaultsEnabled", dtBoolean),
        TableColumn(u"GeneratedEnabled", dtBoolean), TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)})
    Columns.push_back(Column);
  return Columns;
}

}  // namespace

const TORVConfigObjectsClass& BaseTablesClass() {
  // The description is a static of its own because the class record keeps its address; both are
  // made on the first call and last until the program ends. The key entry refers to column 1, the
  // name, counting from 1.
  static const TORVTableDescription Description{TableListColumns(true), {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVBaseTables(Config); }, u"Tables",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& TemporaryTablesClass() {
  // The same layout without the publishing columns, under a class name of its own. The function
  // that creates the collection takes no captures, so it needs nothing but the configuration
  // passed to it.
  static const TORVTableDescription Description{TableListColumns(false), {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVTemporaryTables(Config); },
                                            u"TemporaryTables", &Description};
  return Class;
}

}  // namespace orv
