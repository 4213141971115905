/*
 * Implements the base behaviour of catalog objects and of the lists that hold them: identity,
 * naming, the record stream, checksums, named errors and dependency tracking. An object reaches
 * its configuration for IDs and the modified flag, and its parent list for the names its errors
 * quote. An owning list creates, numbers, validates, reloads and frees its members, while a
 * non-owning one holds plain pointers to objects kept elsewhere. Dependents are collected on
 * demand into a selection, cached until references are reset, and guarded by a processing flag
 * against cycles. The same selections work out an order in which objects come after what they
 * refer to.
 */
#include "catalog/orvconfigobject.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "base/orvsameclasscast.h"
#include "catalog/orvconfig.h"
#include "core/orvcollation.h"
#include "core/orvformat.h"
#include "core/orvliteral.h"
#include "core/orvmath.h"
#include "core/orvnodecache.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvwords.h"

namespace orv {

namespace {

// The smallest record a member can have in a collection stream: its ID and
// the hidden and read-only flags.
constexpr int32_t MinMemberRecordSize = 6;
constexpr int32_t ChecksumBlockSize = 16384;
// Slots are added in multiples of this, which CheckMembers asserts: a ninth member takes a list of
// 8 slots to at least 16.
constexpr int32_t CapacityStep = 8;

// Picks between the long form of an error, which names the parent, and the short one. Both texts
// must be there, since the long form has a place for each.
bool HasParentNames(const TORVConfigObject& Object) {
  return !Object.GetParentTypeName().empty() && !Object.GetParentName().empty();
}

}  // namespace

// One counter serves every list and thread of the process, so two callers at once draw different
// numbers.
int32_t GetNextUniqueNumber() {
  static std::atomic<int32_t> Counter{0};
  return LockedWrapIncInteger(Counter, 1);
}

// Blanks go first and line ends second, so a blank that stood before the line end stays: "x \r\n "
// becomes "x \r\n" and then "x ".
TORVString TrimCatalogExpression(const TORVString& Text) { return RTrimString(RTrimString(Text, u' '), u"\r\n"); }

// Each clause brings its own leading line break, so the result can be appended to a statement as
// it is; with both texts empty nothing is added.
TORVString DescriptionLines(const TORVString& Description, const TORVString& Attributes) {
  TORVString Result;
  if (!Description.empty()) Result += u"\r\nDESCRIPTION " + QuotedString(TrimCatalogExpression(Description), u'\'');
  if (!Attributes.empty()) Result += u"\r\nATTRIBUTES " + QuotedString(TrimCatalogExpression(Attributes), u'\'');
  return Result;
}

// ---------------------------------------------------------------------------
// TORVConfigObject

// Each query run builds its result table, the columns and indexes of that
// table and of every cursor it opens, and frees them all again: blocks of
// up to 512 bytes come from the thread's cache for their size, up to 64
// kept of each.
using TConfigObjectBlocks = TORVCachedArrayAllocator<std::byte, 8, 64, 64>;

void* TORVConfigObject::operator new(std::size_t Size) { return TConfigObjectBlocks().allocate(Size); }

// The destructor is virtual, so a delete through a base pointer passes the size of the object's
// real class. The block thus goes back under the same size that operator new asked for.
void TORVConfigObject::operator delete(void* Block, std::size_t Size) noexcept {
  TConfigObjectBlocks().deallocate(static_cast<std::byte*>(Block), Size);
}

TORVConfigObject::TORVConfigObject(TORVConfig* OwnerConfig) : FConfig(OwnerConfig) {}

TORVConfigObject::~TORVConfigObject() = default;

// Returns the exception and leaves the throw to the caller. The arguments are type and name, then
// parent type and parent name in the long form, then Trailing. A message in Trailing is therefore
// the third argument of Alone but the fifth of InParent, and the texts of both definitions must
// count accordingly.
EORVException TORVConfigObject::NamedError(const TORVErrorDef& InParent, const TORVErrorDef& Alone,
                                           const TORVString& Name, const std::vector<TORVString>& Trailing,
                                           int32_t Line, int32_t Column) const {
  std::vector<TORVString> Args{GetTypeName(), Name};
  const bool Long = HasParentNames(*this);
  if (Long) {
    Args.push_back(GetParentTypeName());
    Args.push_back(GetParentName());
  }
  Args.insert(Args.end(), Trailing.begin(), Trailing.end());
  return MakeError(Long ? InParent : Alone, Args, Line, Column);
}

// A std::logic_error, as for the other broken calling rules here, keeps this apart from the
// catalog errors that MakeError builds.
void ValidateErrorReturned() { throw std::logic_error("ValidateError returned"); }

// Line and Column go into the error as the source position; callers here that have none, such as
// the stream checks, pass 0 and 0.
void TORVConfigObject::ValidateError(const TORVString& Msg, int32_t Line, int32_t Column) {
  throw NamedError(ORV_METADATA_IN_ERROR, ORV_METADATA_ERROR, FName, {Msg}, Line, Column);
}

// The root overrides this with its own field, where the chain of calls ends; -1 stands for an
// object without a configuration.
int32_t TORVConfigObject::GetConfigCharacterSet() {
  return FConfig != nullptr ? FConfig->GetConfigCharacterSet() : -1;
}

TORVCurrency TORVConfigObject::GetConfigVersion() {
  return FConfig != nullptr ? FConfig->GetConfigVersion() : TORVCurrency();
}

bool TORVConfigObject::GetModified() const { return FConfig != nullptr && FConfig->GetModified(); }

// An object still being built has no parent and so marks nothing; AfterObjectAdded marks the
// change once it joins a list. System and temporary objects do not count as changes to the stored
// configuration. The root overrides this and holds the flag itself.
void TORVConfigObject::SetModified(bool Value) {
  if (FConfig == nullptr || FParent == nullptr || FSystemObject || FTemporary || FTemporaryForSession) return;
  FConfig->SetModified(Value);
}

// Takes the refused name rather than FName, because CheckRename tests a name the object does not
// have yet.
void TORVConfigObject::InvalidNameError(const TORVString& Name) {
  throw NamedError(ORV_IDENTIFIER_IN_ERROR, ORV_IDENTIFIER_ERROR, Name, {});
}

TORVString TORVConfigObject::GetTypeName() const { return u"object"; }

// The parent of a member is its list, which means nothing to a reader of an error. The list is
// passed over and the object holding it is named: a member of a list inside Orders answers
// "Orders". GetParentTypeName takes the same step, so that both texts describe one object.
TORVString TORVConfigObject::GetParentName() const {
  if (FParent == nullptr) return TORVString();
  if (dynamic_cast<const TORVConfigObjects*>(FParent) != nullptr) return FParent->GetParentName();
  return FParent->GetName();
}

TORVString TORVConfigObject::GetParentTypeName() const {
  if (FParent == nullptr) return TORVString();
  if (dynamic_cast<const TORVConfigObjects*>(FParent) != nullptr) return FParent->GetParentTypeName();
  return FParent->GetTypeName();
}

void TORVConfigObject::SystemObjectError() {
  throw NamedError(ORV_SYSTEM_OBJECT_IN_ERROR, ORV_SYSTEM_OBJECT_ERROR, FName, {});
}

// Clearing the flag together with the list makes the next UpdateDependencies collect anew. Both
// are needed: with the flag still set, the emptied list would pass for an object without
// dependents.
void TORVConfigObject::ResetReferences() {
  if (FDependencies != nullptr) FDependencies->Clear();
  FDependenciesSet = false;
}

// Looks at what has been collected and collects nothing itself, so UpdateDependencies has to run
// first for a complete answer.
bool TORVConfigObject::GetHasDependencies() const {
  return FDependencies != nullptr && FDependencies->GetCount() > 0;
}

// The list holds the objects that refer to this one. The dependency is mutual when this object is
// in turn among the dependents of one of them, or of the object that one belongs to.
bool TORVConfigObject::GetHasMutualDependencies() {
  UpdateDependencies();
  if (FDependencies == nullptr) return false;
  for (int32_t Index = 0; Index < FDependencies->GetCount(); ++Index) {
    TORVConfigObject* Dependent = FDependencies->GetObjects(Index);
    if (Dependent->GetDependencyParentObject()->DependencyExists(this, false)) return true;
  }
  return false;
}

// Made on first use, so an object nobody asks about carries a null pointer, and readers of
// FDependencies must allow for it. This object becomes the parent of the list and owns it.
TORVSelectedConfigObjects* TORVConfigObject::GetDependencies() {
  if (FDependencies == nullptr) {
    FDependencies = std::make_unique<TORVSelectedConfigObjects>();
    FDependencies->SetParent(this);
  }
  return FDependencies.get();
}

// Four error definitions cover the cases with and without parent names on either side. The
// arguments number 5 when neither has them, 7 when one has and 9 when both have. The chain of
// tests counts on RaiseError not coming back.
void TORVConfigObject::DependencyError(TORVConfigObject* Obj, const TORVString& OperationName) {
  const bool ObjectHas = HasParentNames(*this);
  const bool DependentHas = HasParentNames(*Obj);
  std::vector<TORVString> Args{GetTypeName(), FName};
  if (ObjectHas) {
    Args.push_back(GetParentTypeName());
    Args.push_back(GetParentName());
  }
  Args.push_back(OperationName);
  Args.push_back(Obj->GetTypeName());
  Args.push_back(Obj->GetName());
  if (DependentHas) {
    Args.push_back(Obj->GetParentTypeName());
    Args.push_back(Obj->GetParentName());
  }
  if (ObjectHas && DependentHas) RaiseError(ORV_DEPENDENCY_BOTH_IN_ERROR, Args);
  if (ObjectHas) RaiseError(ORV_DEPENDENCY_OBJECT_IN_ERROR, Args);
  if (DependentHas) RaiseError(ORV_DEPENDENCY_DEPENDENT_IN_ERROR, Args);
  RaiseError(ORV_DEPENDENCY_ERROR, Args);
}

// A reference to an object also counts as one to its part: besides the object itself, the one
// given by GetDependencyParentObject matches.
bool TORVConfigObject::IsDependentObject(TORVConfigObject* Obj) {
  if (Obj == this) return true;
  TORVConfigObject* Parent = GetDependencyParentObject();
  return Parent != this && Parent == Obj;
}

// The order is cleared here because SetDependencyOrder reads 0 as not yet ordered; a value left
// from an earlier selection would make the object pass for done.
void TORVConfigObject::AddObjects(TORVConfigObjects& List) {
  if (FHidden) return;
  FDependencyOrder = 0;
  List.Add(this);
}

// An ID is given once; an object that has one keeps it. Drawing one marks the configuration
// modified, and without a configuration the ID stays 0.
void TORVConfigObject::AssignID() {
  if (FConfig != nullptr && FID == 0) FID = FConfig->GetNextID();
}

// sizeof covers this base class alone, so the fields of a derived class are not in the number
// unless that class adds them.
int32_t TORVConfigObject::GetMemorySize() {
  int32_t Size = static_cast<int32_t>(sizeof(TORVConfigObject)) + StringSize(FName) + StringSize(FInternalName) +
                 StringSize(FDescription);
  if (FDependencies != nullptr) Size += FDependencies->GetMemorySize();
  return Size;
}

bool TORVConfigObject::IsValidIdentifier(const TORVString& Name) { return ValidIdentifier(Name); }

// An empty name is refused only where one is required; otherwise it passes without the identifier
// check. Temporary objects are free of the length limit but still have to be valid identifiers.
void TORVConfigObject::ValidateName(const TORVString& Name) {
  if (GetNameRequired() && Name.empty()) InvalidNameError(Name);
  if (Name.empty() || !GetNameValidation()) return;
  if (!IsValidIdentifier(Name)) InvalidNameError(Name);
  if (!FTemporary && StringLength(Name) > MaxIdentifierLength) InvalidNameError(Name);
}

// Draws a new ID but puts the old one back while the referrers are told, because they find this
// object by its old ID. If telling them fails, the object still ends with the new ID, which the
// referrers told so far already hold.
void TORVConfigObject::ResetID() {
  const int32_t OldID = FID;
  // AssignID gives a number only to an object whose ID is 0.
  FID = 0;
  AssignID();
  const int32_t NewID = FID;
  FID = OldID;
  try {
    ResetDependencies(NewID);
  } catch (...) {
    FID = NewID;
    throw;
  }
  FID = NewID;
}

// Copies identity, texts and the hidden and read-only flags. Parent, configuration, internal name
// and the system and temporary flags stay this object's own. The collected dependents belonged to
// the former identity and are dropped.
void TORVConfigObject::Assign(TORVConfigObject* FromObject, bool /*CopyReferences*/) {
  FPosition = FromObject->FPosition;
  FID = FromObject->FID;
  FName = FromObject->FName;
  // 0 has the key made again on its next use; the old key would belong to the old name.
  FNameKey = 0;
  FDescription = FromObject->FDescription;
  FHidden = FromObject->FHidden;
  FReadOnly = FromObject->FReadOnly;
  SetModified(true);
  ResetReferences();
}

// Names are compared under SameString, so a difference in case alone is none, while descriptions
// must match exactly. Position and flags are not looked at.
bool TORVConfigObject::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  return (!CompareID || FID == ObjectToCompare->FID) && SameString(GetName(), ObjectToCompare->GetName()) &&
         FDescription == ObjectToCompare->FDescription;
}

// Asks whether two objects stand for the same thing, not whether they are equal: the exact class
// and the name decide, so an object of a derived class does not match one of its base.
bool TORVConfigObject::Same(TORVConfigObject* ObjectToCompare) {
  return typeid(*this) == typeid(*ObjectToCompare) && SameString(GetName(), ObjectToCompare->GetName());
}

// The checksum form leaves out ID, description and read-only flag, so objects that differ in these
// alone give the same CRC. The ID must stay first in the full form, since PeekID reads it there.
// Without a name the full record is 4 + 1 + 1 = 6 bytes, which is MinMemberRecordSize.
void TORVConfigObject::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  if (!CRCOnly) Stream.WriteInteger(FID);
  if (GetNameRequired()) {
    Stream.WriteString(FName);
    if (!CRCOnly) Stream.WriteString(FDescription);
  }
  Stream.WriteBoolean(FHidden);
  if (!CRCOnly) Stream.WriteBoolean(FReadOnly);
}

// Reads the full form of Save, field by field in the same order; a change to one needs the same
// change in the other. The internal name starts out as the stored name.
void TORVConfigObject::Load(TORVMemoryStream& Stream) {
  FID = Stream.ReadInteger();
  if (GetNameRequired()) {
    Stream.ReadString(FName);
    FNameKey = 0;
    FInternalName = FName;
    Stream.ReadString(FDescription);
  }
  FHidden = Stream.ReadBoolean();
  FReadOnly = Stream.ReadBoolean();
  ResetReferences();
  // Tells ReloadByID that the stream held this member; those without the mark are removed
  // afterwards.
  FLoaded = true;
}

void TORVConfigObject::CheckSystemObject() {
  if (FSystemObject) SystemObjectError();
}

// Collects the dependents once and keeps them until ResetReferences or DropDependencies. The
// processing flag stops a collection that comes back to this object, in which case the caller sees
// the list as far as it has got. FDependenciesSet is set last, so a collection that throws is
// tried again.
void TORVConfigObject::UpdateDependencies() {
  if (FDependenciesSet || FProcessingDependencies) return;
  TORVFlagScope Processing(FProcessingDependencies);
  SetDependencies();
  if (GetHasDependencies()) {
    // RemoveDuplicates compares neighbours only, so equal IDs must first lie side by side: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7.
    FDependencies->SortByID();
    FDependencies->RemoveDuplicates();
  }
  FDependenciesSet = true;
}

// Refuses the operation when anything refers to this object. As the list is sorted by ID, the
// error names the dependent with the lowest one.
void TORVConfigObject::CheckDependencies(const TORVString& OperationName) {
  UpdateDependencies();
  if (GetHasDependencies()) DependencyError(FDependencies->GetObjects(0), OperationName);
}

// Objects that refer to each other would pass a rename round without end; the flag makes the
// second arrival at this object return at once.
void TORVConfigObject::AlterDependencies(const TORVString& NewName) {
  if (FProcessingDependencies) return;
  TORVFlagScope Processing(FProcessingDependencies);
  RenameDependencies(NewName);
}

void TORVConfigObject::DropDependencies() {
  if (FProcessingDependencies) return;
  TORVFlagScope Processing(FProcessingDependencies);
  DeleteDependencies();
  FDependenciesSet = false;
}

// Answers whether SourceObject refers to this object, directly or through a part of it. With
// OrderedOnly, dependents that already have a dependency order are passed over, which lets
// SetDependencyOrder ask about the unplaced ones.
bool TORVConfigObject::DependencyExists(TORVConfigObject* SourceObject, bool OrderedOnly) {
  // Has to come before the flag is set below: UpdateDependencies returns without collecting while
  // the flag is up.
  UpdateDependencies();
  if (FProcessingDependencies) return false;
  TORVFlagScope Processing(FProcessingDependencies);
  if (FDependencies == nullptr) return false;
  for (int32_t Index = 0; Index < FDependencies->GetCount(); ++Index) {
    TORVConfigObject* Dependent = FDependencies->GetObjects(Index);
    if (OrderedOnly && Dependent->FDependencyOrder != 0) continue;
    if (Dependent->IsDependentObject(SourceObject)) return true;
  }
  return false;
}

void TORVConfigObject::SetID(int32_t Value) {
  if (Value == FID) return;
  FID = Value;
  SetModified(true);
}

// Trailing blanks are dropped, so "Orders  " is stored as "Orders". The key must be cleared along
// with the name: FindByName compares keys first and would pass over a member whose key is that of
// its old name.
void TORVConfigObject::SetName(const TORVString& Value) {
  if (Value == FName) return;
  FName = RTrimString(Value, u' ');
  FNameKey = 0;
  SetModified(true);
}

void TORVConfigObject::SetDescription(const TORVString& Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  SetModified(true);
}

// Runs the checksum form of Save into a scratch stream, so whatever a class leaves out there does
// not affect the result. A change to that form changes the checksums of unchanged objects.
uint32_t TORVConfigObject::GetCRC32() {
  TORVMemoryStream Stream(GetConfigCharacterSet());
  Stream.SetBlockSize(ChecksumBlockSize);
  Save(Stream, true);
  return Stream.CalculateCRC32(0);
}

// Relies on every member record beginning with its ID. The position is put back, because Load
// reads the ID again as part of the record.
int32_t TORVConfigObject::PeekID(TORVMemoryStream& Stream) {
  const int64_t Position = Stream.GetPosition();
  const int32_t Result = Stream.ReadInteger();
  Stream.SetPosition(Position);
  return Result;
}

// The engine's own version passes; only a higher one is refused.
void TORVConfigObject::CheckEngineVersion(TORVCurrency Version) {
  if (Version > EngineCatalogVersion) ValidateError(ORV_NEWER_ENGINE_MSG, 0, 0);
}

// ---------------------------------------------------------------------------
// TORVConfigObjects

TORVConfigObjects::TORVConfigObjects(bool OwnsObjects, TORVConfig* OwnerConfig)
    : TORVConfigObject(OwnerConfig), FOwnsObjects(OwnsObjects) {}

TORVConfigObjects::~TORVConfigObjects() {
  if (FOwnsObjects) FreeObjects();
}

// Members follow the list's flag only when the list owns them. A selection points at objects of
// other lists, whose flags are not its to change. SetTemporary and SetTemporaryForSession keep the
// same rule.
void TORVConfigObjects::SetSystemObject(bool Value) {
  TORVConfigObject::SetSystemObject(Value);
  if (FOwnsObjects)
    for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->SetSystemObject(Value);
}

void TORVConfigObjects::SetTemporary(bool Value) {
  TORVConfigObject::SetTemporary(Value);
  if (FOwnsObjects)
    for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->SetTemporary(Value);
}

void TORVConfigObjects::SetTemporaryForSession(bool Value) {
  TORVConfigObject::SetTemporaryForSession(Value);
  if (FOwnsObjects)
    for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->SetTemporaryForSession(Value);
}

TORVString TORVConfigObjects::GetTypeName() const { return u"object"; }

TORVString TORVConfigObjects::GetParentName() const {
  return FParent != nullptr ? FParent->GetName() : TORVString();
}

// The members get new IDs one by one, each telling its own referrers; the list itself draws none.
void TORVConfigObjects::ResetID() {
  if (FOwnsObjects)
    for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->ResetID();
}

void TORVConfigObjects::Reset() {
  TORVConfigObject::Reset();
  if (FOwnsObjects)
    for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->Reset();
}

void TORVConfigObjects::ResetReferences() {
  TORVConfigObject::ResetReferences();
  if (FOwnsObjects)
    for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->ResetReferences();
}

// Members already here are kept and overwritten index by index; SetCount makes or frees the
// difference. With 5 here and 3 in the source, the last two are freed. A source of another class,
// or the list itself, changes nothing. A non-owning list takes over the pointers instead.
void TORVConfigObjects::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  auto* From = SameClassCast<TORVConfigObjects>(FromObject, this);
  if (From == nullptr || From == this) return;
  SetCount(From->GetCount());
  for (int32_t Index = 0; Index < FCount; ++Index) {
    if (FOwnsObjects)
      GetObjects(Index)->Assign(From->GetObjects(Index), CopyReferences);
    else
      FObjects[static_cast<size_t>(Index)] = From->GetObjects(Index);
  }
  // Each member's Assign copied the position of its source; in an owning list it must equal the
  // index here, because Remove goes by it.
  if (FOwnsObjects) ResetPositions(0);
  ObjectsChanged();
}

// Members are compared pair by pair, so the same members in another order are a difference. Lists
// that own nothing must point at the very same objects.
bool TORVConfigObjects::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TORVConfigObjects*>(ObjectToCompare);
  if (Other == nullptr || Other->GetCount() != FCount) return false;
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Mine = GetObjects(Index);
    TORVConfigObject* Theirs = Other->GetObjects(Index);
    if (FOwnsObjects ? !Mine->Compare(Theirs, CompareID) : Mine != Theirs) return false;
  }
  return true;
}

// System members are left out of both the count and the records: of 5 members with 2 system ones,
// the stream gets the number 3 and three records. A non-owning list writes not even a count, and
// Load reads none for it.
void TORVConfigObjects::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  if (!FOwnsObjects) return;
  int32_t Stored = 0;
  for (int32_t Index = 0; Index < FCount; ++Index)
    if (!GetObjects(Index)->GetSystemObject()) ++Stored;
  Stream.WriteInteger(Stored);
  if (Stored == 0) return;
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Object = GetObjects(Index);
    if (!Object->GetSystemObject()) Object->Save(Stream, CRCOnly);
  }
}

void TORVConfigObjects::Load(TORVMemoryStream& Stream) {
  if (FOwnsObjects) {
    const int32_t Count = Stream.ReadInteger();
    // Checked before anything is made: a count the stream cannot hold would
    // otherwise allocate that many members.
    if (Count < 0 || Count > MaximumObjectsAllowed() || Count > Stream.GetAvailable() / MinMemberRecordSize)
      ValidateError(FormatString(ORV_STREAM_COUNT_MSG, {IntToString(Count)}), 0, 0);
    // A filled list is matched by ID instead of being emptied and refilled, so pointers to members
    // that the stream still holds stay valid.
    if (Count > 0 && FCount == 0)
      LoadIntoEmpty(Stream, Count);
    else
      ReloadByID(Stream, Count);
    // Members are found by ID, on the next reload and by whatever refers to
    // them: a stream that gives two members one ID is damaged.
    if (const int32_t ID = FindStoredIDTwice(); ID != 0)
      ValidateError(FormatString(ORV_STREAM_ID_TWICE_MSG, {IntToString(ID)}), 0, 0);
    if constexpr (ORV_ASSERTIONS_ACTIVE) CheckOwnInvariants();
  }
  ObjectsChanged();
}

// AdjustCount makes the members with parent and flags in place and, unlike SetCount, does not mark
// the configuration modified.
void TORVConfigObjects::LoadIntoEmpty(TORVMemoryStream& Stream, int32_t Count) {
  AdjustCount(Count);
  for (int32_t Index = 0; Index < Count; ++Index) {
    TORVConfigObject* Object = GetObjects(Index);
    Object->Load(Stream);
    Object->SetPosition(Index);
  }
}

// Brings the list to the order of the stream while reusing members by ID. Take S, A(5), B(6), C(7)
// with S a system member, and a stream of 7 and 9. C moves behind S, a new member for 9 follows,
// giving S, C, new, A, B. Then B and A, which were not loaded, are removed, leaving S, C, new.
void TORVConfigObjects::ReloadByID(TORVMemoryStream& Stream, int32_t Count) {
  int32_t First = 0;
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Object = GetObjects(Index);
    Object->SetLoaded(false);
    // Stored members go behind the last system member, so that those created with the
    // configuration keep their places.
    if (Object->GetSystemObject()) First = Index + 1;
  }
  for (int32_t Loaded = 0; Loaded < Count; ++Loaded) {
    const int32_t Position = First + Loaded;
    const int32_t ID = PeekID(Stream);
    std::unique_ptr<TORVConfigObject> Made;
    TORVConfigObject* Object = nullptr;
    // The slots before Position are already settled. An ID that comes twice in the stream is thus
    // not found again but makes a second member, which the check in Load then refuses.
    for (int32_t Index = Position; Index < FCount; ++Index) {
      if (GetObjects(Index)->GetID() != ID) continue;
      Object = GetObjects(Index);
      // Takes the member out of its slot without freeing it; it goes back in at Position below.
      DeleteObject(Index);
      break;
    }
    if (Object == nullptr) {
      Made.reset(GetNewObject());
      if (Made == nullptr) throw std::logic_error("TORVConfigObjects::Load: the collection makes no members");
      Object = Made.get();
    }
    Object->SetPosition(Position);
    // The member joins the list before its record is read: if Load throws, the list owns it and
    // will free it. Until then Made does, which covers a failure while the slots grow.
    InsertObject(Position, Object);
    Made.release();
    Object->Load(Stream);
  }
  // From the end down, so that taking a member out does not shift one still to be looked at.
  // System members stay although the stream holds no record of them.
  for (int32_t Index = FCount - 1; Index >= 0; --Index) {
    TORVConfigObject* Object = GetObjects(Index);
    if (Object->GetLoaded() || Object->GetSystemObject()) continue;
    // The event comes while the object is still whole and in the list.
    if (FConfig != nullptr) FConfig->DoObjectRemoved(Object);
    DeleteObject(Index);
    delete Object;
  }
  ResetPositions(0);
}

void TORVConfigObjects::Validate() {
  TORVConfigObject::Validate();
  if (!FOwnsObjects) return;
  // A collection filled up to its limit by Add must stay loadable: only a
  // count past the limit is refused.
  if (FCount > MaximumObjectsAllowed()) TooManyObjectsError();
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->Validate();
}

void TORVConfigObjects::Compile() {
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->Compile();
}

void TORVConfigObjects::Decompile() {
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->Decompile();
}

// A list counts as referred to when any member is; the first one that matches ends the search.
bool TORVConfigObjects::DependencyExists(TORVConfigObject* SourceObject, bool OrderedOnly) {
  for (int32_t Index = 0; Index < FCount; ++Index)
    if (GetObjects(Index)->DependencyExists(SourceObject, OrderedOnly)) return true;
  return false;
}

// The list does not add itself, only passes the call on; each member decides whether it belongs in
// the selection.
void TORVConfigObjects::AddObjects(TORVConfigObjects& List) {
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->AddObjects(List);
}

// Obj is left out of the walk, so that it is not asked for references to itself and listed as its
// own dependent.
void TORVConfigObjects::AddDependenciesToObject(TORVConfigObject* Obj) {
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Member = GetObjects(Index);
    if (Member != Obj) Member->AddDependenciesToObject(Obj);
  }
}

// Unlike in AddDependenciesToObject, Obj is asked too; a selection in which it finds itself leaves
// the ID change to ResetID.
void TORVConfigObjects::ResetDependenciesToObject(TORVConfigObject* Obj, int32_t NewID) {
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->ResetDependenciesToObject(Obj, NewID);
}

void TORVConfigObjects::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->RenameDependenciesToObject(Obj, NewName);
}

void TORVConfigObjects::DeleteDependenciesToObject(TORVConfigObject* Obj) {
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->DeleteDependenciesToObject(Obj);
}

// The slots count by capacity, not by members: 16 slots add 64 even when 9 are in use. Members add
// their sizes only where the list owns them.
int32_t TORVConfigObjects::GetMemorySize() {
  int32_t Size = TORVConfigObject::GetMemorySize() + 4 * GetCapacity();
  if (FOwnsObjects)
    for (int32_t Index = 0; Index < FCount; ++Index) Size += GetObjects(Index)->GetMemorySize();
  return Size;
}

// One for the list, one for each owned member, and whatever the members report beyond that: three
// members that report 0 give 1 + 3 = 4.
int32_t TORVConfigObjects::GetMemoryCount() {
  int32_t Count = 1;
  if (FOwnsObjects) {
    Count += FCount;
    for (int32_t Index = 0; Index < FCount; ++Index) Count += GetObjects(Index)->GetMemoryCount();
  }
  return Count;
}

// The separator goes in only between two texts. With three members of which the second is hidden
// or gives no text, the result is two texts and one separator. GetDropSQL joins its texts in the
// same way, in list order as well.
TORVString TORVConfigObjects::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly,
                                           bool Restricted) {
  TORVString Result;
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Object = GetObjects(Index);
    if (Object->GetHidden()) continue;
    const TORVString Text = Object->GetCreateSQL(IncludeDependentObjects, DependentObjectsOnly, Restricted);
    if (Text.empty()) continue;
    if (!Result.empty()) Result += GetCreateSQLSeparator();
    Result += Text;
  }
  return Result;
}

TORVString TORVConfigObjects::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  TORVString Result;
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Object = GetObjects(Index);
    if (Object->GetHidden()) continue;
    const TORVString Text = Object->GetDropSQL(IncludeDependentObjects, DependentObjectsOnly);
    if (Text.empty()) continue;
    if (!Result.empty()) Result += GetCreateSQLSeparator();
    Result += Text;
  }
  return Result;
}

// In a keyed list equal names have equal keys, so a different key rules a member out without
// comparing names. Equal keys prove nothing and still go through CheckForDuplicate. Lists without
// keys compare the new object with every member.
void TORVConfigObjects::CheckForDuplicateObject(TORVConfigObject* NewObject) {
  const bool Keyed = GetNamesKeyed();
  const uint32_t Key = Keyed ? NewObject->GetNameKey() : 0;
  // Local bounds, as FindByName walks them: a member's key made on first
  // use would otherwise have the count and slots read again each time.
  for (TORVConfigObject* const* Slot = FObjects.data(), *const* End = Slot + FCount; Slot != End; ++Slot) {
    TORVConfigObject* Member = *Slot;
    const bool Candidate = !Keyed || Member->GetNameKey() == Key;
    ORV_ASSERT(Candidate || !CheckForDuplicate(NewObject, Member));
    if (Candidate && CheckForDuplicate(NewObject, Member)) DuplicateObjectError(Member);
  }
}

bool TORVConfigObjects::CheckForDuplicate(TORVConfigObject* NewObject, TORVConfigObject* Member) const {
  return NewObject->HasSameName(*Member);
}

// Names the member already in the list, in the spelling it has there, rather than the object that
// was refused.
void TORVConfigObjects::DuplicateObjectError(TORVConfigObject* Member) {
  std::vector<TORVString> Args{Member->GetTypeName(), Member->GetName()};
  if (HasParentNames(*this)) {
    Args.push_back(GetParentTypeName());
    Args.push_back(GetParentName());
    RaiseError(ORV_EXISTS_IN_ERROR, Args);
  }
  RaiseError(ORV_EXISTS_ERROR, Args);
}

// The type name is the list's own, as there is no member to ask. A search by ID comes here with
// the number as its text.
void TORVConfigObjects::RaiseNotFound(const TORVString& Name) {
  throw NamedError(ORV_NOT_FOUND_IN_ERROR, ORV_NOT_FOUND_ERROR, Name, {});
}

void TORVConfigObjects::ObjectIDNotFoundError(int32_t ID) { RaiseNotFound(IntToString(ID)); }

void TORVConfigObjects::ObjectNameNotFoundError(const TORVString& Name) { RaiseNotFound(Name); }

// The short form below is reached only without parent names, as RaiseError does not come back.
void TORVConfigObjects::TooManyObjectsError() {
  const TORVString Maximum = IntToString(MaximumObjectsAllowed());
  if (HasParentNames(*this))
    RaiseError(ORV_MAXIMUM_IN_ERROR, {GetTypeName(), GetParentTypeName(), GetParentName(), Maximum});
  RaiseError(ORV_MAXIMUM_ERROR, {GetTypeName(), Maximum});
}

template <typename TMatch>
TORVConfigObject* TORVConfigObjects::FindFirst(TMatch Match) const {
  // Empty slots are passed over: a non-owning list that SetCount has enlarged holds null pointers
  // until they are filled.
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Object = GetObjects(Index);
    if (Object != nullptr && Match(*Object)) return Object;
  }
  return nullptr;
}

TORVConfigObject* TORVConfigObjects::FindByID(int32_t SearchID, bool RaiseException) {
  TORVConfigObject* Found = FindFirst([&](const TORVConfigObject& Object) { return Object.GetID() == SearchID; });
  if (Found == nullptr && RaiseException) ObjectIDNotFoundError(SearchID);
  return Found;
}

// Returns the first match, or null when RaiseException is false. The search by key gives the same
// answer as the plain one only while members of keyed lists answer to their stored name; the
// assertion below compares the two. HasName has the last word, since different names may share a
// key.
TORVConfigObject* TORVConfigObjects::FindByName(const TORVString& SearchName, bool RaiseException) {
  TORVConfigObject* Found = nullptr;
  // An empty list (a schema's views, its derived tables) makes no key.
  if (FCount > 0 && GetNamesKeyed()) {
    // The slots are walked through local bounds: a member's key made on
    // first use is a store the compiler cannot keep apart from the list's
    // own count and slots, which it would otherwise read again for every
    // member. Neither the key nor HasName changes the list.
    const uint32_t Key = SameStringKey(SearchName);
    for (TORVConfigObject* const* Slot = FObjects.data(), *const* End = Slot + FCount; Slot != End; ++Slot) {
      TORVConfigObject* Object = *Slot;
      if (Object != nullptr && Object->GetNameKey() == Key && Object->HasName(SearchName)) {
        Found = Object;
        break;
      }
    }
    ORV_ASSERT(Found == FindFirst([&](const TORVConfigObject& Object) { return Object.HasName(SearchName); }));
  } else {
    Found = FindFirst([&](const TORVConfigObject& Object) { return Object.HasName(SearchName); });
  }
  if (Found == nullptr && RaiseException) ObjectNameNotFoundError(SearchName);
  return Found;
}

// Searches by the internal name, which SetName leaves as it was, so a renamed member is still
// found under it. There is no key for it, and every member up to the match is compared.
TORVConfigObject* TORVConfigObjects::FindByInternalName(const TORVString& SearchName, bool RaiseException) {
  TORVConfigObject* Found =
      FindFirst([&](const TORVConfigObject& Object) { return SameString(Object.GetInternalName(), SearchName); });
  if (Found == nullptr && RaiseException) ObjectNameNotFoundError(SearchName);
  return Found;
}

void TORVConfigObjects::Clear() {
  if (FOwnsObjects) {
    FreeObjects();
    SetModified(true);
  } else {
    // The objects live on elsewhere, but slots beyond the count must be null, as CheckMembers
    // asserts. The capacity is kept for the next filling.
    for (int32_t Index = 0; Index < FCount; ++Index) FObjects[static_cast<size_t>(Index)] = nullptr;
    FCount = 0;
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckMembers();
  ObjectsChanged();
}

void TORVConfigObjects::PassFlagsToNewObject(TORVConfigObject& Object) const {
  // A new object and every list it holds start with all three flags clear:
  // only a set flag is passed down, which spares the walk through those
  // lists for each clear one.
  ORV_ASSERT(!Object.GetSystemObject() && !Object.GetTemporary() && !Object.GetTemporaryForSession());
  if (FSystemObject) Object.SetSystemObject(true);
  if (FTemporary) Object.SetTemporary(true);
  if (FTemporaryForSession) Object.SetTemporaryForSession(true);
}

// The caller owns the result until it is inserted. Parent and flags are set, but ID and position
// are not, and the object is in no slot yet. Null means that the collection makes no members of
// its own.
TORVConfigObject* TORVConfigObjects::GetNewObject() {
  TORVConfigObject* Object = CreateObject();
  if (Object == nullptr) return nullptr;
  Object->SetParent(this);
  PassFlagsToNewObject(*Object);
  return Object;
}

// The refusals for number and name come first, so a refused object is left as it was. Flags are
// passed on before the ID is chosen, because the temporary flag decides where the ID comes from.
// Validate runs last and sees the object with parent and ID. Whenever this throws, the object is
// not yet in the list and stays with the caller.
void TORVConfigObjects::PrepareObject(TORVConfigObject* NewObject, bool CheckDuplicates) {
  CheckMaximumObjects();
  if (CheckDuplicates) {
    CheckForDuplicateObject(NewObject);
  } else if constexpr (ORV_ASSERTIONS_ACTIVE) {
    for (int32_t Index = 0; Index < FCount; ++Index) ORV_ASSERT(!CheckForDuplicate(NewObject, GetObjects(Index)));
  }
  NewObject->SetParent(this);
  if (FSystemObject && !NewObject->GetSystemObject()) NewObject->SetSystemObject(true);
  if (FTemporary && !NewObject->GetTemporary()) NewObject->SetTemporary(true);
  // Temporary objects are numbered by the list itself: they use up no configuration ID and do not
  // mark the configuration modified. An object that already has an ID keeps it in both cases.
  if (!NewObject->GetTemporary())
    NewObject->AssignID();
  else if (NewObject->GetID() == 0)
    NewObject->SetID(WrapIncInteger(FLastLocalID, 1));
  NewObject->Validate();
}

// Runs after the positions are set, as CheckMembers compares them with the indexes. A system or
// temporary object does not mark the configuration, even in a list that is neither.
void TORVConfigObjects::AfterObjectAdded(TORVConfigObject* NewObject) {
  if constexpr (ORV_ASSERTIONS_ACTIVE) {
    CheckMembers();
    CheckUnique(NewObject);
  }
  if (!NewObject->GetSystemObject() && !NewObject->GetTemporary()) SetModified(true);
  ObjectsChanged();
}

// A non-owning list takes the pointer without checks, so the same object may be in it twice. An
// owning list takes over the object once this returns.
void TORVConfigObjects::Add(TORVConfigObject* NewObject) {
  if (!FOwnsObjects) {
    InsertObject(FCount, NewObject);
    ObjectsChanged();
    return;
  }
  AppendOwned(NewObject, true);
}

// For callers that already know the name is new; builds with assertions check it. Adding 1,000
// members with the check looks at 0 + 1 + ... + 999 = 499,500 pairs, which this spares.
void TORVConfigObjects::AddNonDuplicate(TORVConfigObject* NewObject) {
  if (!FOwnsObjects) throw std::logic_error("TORVConfigObjects::AddNonDuplicate: not owning");
  AppendOwned(NewObject, false);
}

void TORVConfigObjects::AppendOwned(TORVConfigObject* NewObject, bool CheckDuplicates) {
  PrepareObject(NewObject, CheckDuplicates);
  // The count before the insertion is the index the new member is about to get.
  NewObject->SetPosition(FCount);
  InsertObject(FCount, NewObject);
  AfterObjectAdded(NewObject);
}

// A position equal to the count appends. In an owning list the new member and those shifted behind
// it are renumbered before AfterObjectAdded checks them: inserting at 1 in a list of 3 sets
// positions 1, 2 and 3.
void TORVConfigObjects::Insert(int32_t InsertPos, TORVConfigObject* NewObject) {
  if (InsertPos < 0 || InsertPos > FCount) throw std::out_of_range("TORVConfigObjects::Insert");
  if (!FOwnsObjects) {
    InsertObject(InsertPos, NewObject);
    ObjectsChanged();
    return;
  }
  PrepareObject(NewObject);
  InsertObject(InsertPos, NewObject);
  ResetPositions(InsertPos);
  AfterObjectAdded(NewObject);
}

void TORVConfigObjects::CheckRename(TORVConfigObject* ObjectToRename, const TORVString& NewName) {
  // The renamed member's own rules: a user must stay a valid security
  // identifier, or the next load would refuse it.
  ObjectToRename->ValidateName(NewName);
  if (!FOwnsObjects) return;
  // The member to be renamed is left out, so that changing only the case of its name is allowed.
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Member = GetObjects(Index);
    if (Member != ObjectToRename && SameString(Member->GetName(), NewName)) DuplicateObjectError(Member);
  }
}

void TORVConfigObjects::CheckRenameInNameSpace(TORVConfigObject* ObjectToRename, const TORVString& NewName) {
  CheckRename(ObjectToRename, NewName);
  // A change of case only keeps the member's own place in the name space.
  if (SameString(NewName, ObjectToRename->GetName())) return;
  // A throwaway member carries the new name through CheckForDuplicateObject, so the list's own
  // idea of a duplicate applies. It comes from CreateObject and not GetNewObject: without a
  // parent, its SetName does not mark the configuration modified.
  std::unique_ptr<TORVConfigObject> Probe(CreateObject());
  if (Probe == nullptr) return;
  Probe->SetName(NewName);
  CheckForDuplicateObject(Probe.get());
}

// Takes the member out and does not free it. With an owning list the object passes to the caller,
// who needs a pointer to it from before the call.
void TORVConfigObjects::Delete(int32_t DeletePos) {
  DeleteObject(DeletePos);
  if (FOwnsObjects) {
    ResetPositions(DeletePos);
    SetModified(true);
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckMembers();
  ObjectsChanged();
}

// Asked before an addition, hence >= where Validate uses >: with a limit of 10, a list of 10 is
// valid but takes no eleventh.
void TORVConfigObjects::CheckMaximumObjects() {
  if (FCount >= MaximumObjectsAllowed()) TooManyObjectsError();
}

// In an owning list the position is the index, so no search is needed; a mismatch means that the
// object is not a member. The caller owns the object afterwards. A non-owning list searches from
// the end, drops one entry at most and ignores an object it does not hold.
void TORVConfigObjects::Remove(TORVConfigObject* ObjectToRemove) {
  if (FOwnsObjects) {
    const int32_t Position = ObjectToRemove->GetPosition();
    if (GetObjects(Position) != ObjectToRemove) throw std::logic_error("TORVConfigObjects::Remove: not a member");
    Delete(Position);
    ObjectToRemove->SetRemoved(true);
    return;
  }
  for (int32_t Index = FCount - 1; Index >= 0; --Index) {
    if (FObjects[static_cast<size_t>(Index)] != ObjectToRemove) continue;
    Delete(Index);
    return;
  }
}

namespace {

// The numbers taken among the names Prefix and a number, one member at a
// time. HasSameName hands the name a member goes by to HasName of the
// object it is held against; this one reads the name there, while the
// text it was handed is alive, rather than keeping a copy of it for every
// member: a member answers to Prefix and a number only when its name holds
// that number's digits right after the prefix's length (a name compares
// unit by unit, digits have no other case), so those digits name the one
// number to ask the member about. The name asked about is Prefix and the
// number's digits, which are the member's own digits when they have no
// leading zero (a name with one never answers to a number's plain digits):
// one text reused for all, its digits written over the last member's.
// Only numbers up to Count + 1 can all be taken.
// Members of a keyed list keep the default HasName, so the name handed
// over is the one the member answers by: it answers to Prefix and its
// own digits when the units before the digits are the prefix's under
// SameString and nothing but blanks follows the digits (SameString
// drops trailing blanks; the digits, equal on both sides, decide
// nothing), which is read off the name without asking the member again.
class TTakenNumbers final : public TORVConfigObject {
 public:
  TTakenNumbers(const TORVString& Prefix, int32_t Count, bool DefaultNames)
      : FCandidate(Prefix), FStart(Prefix.size()), FLimit(int64_t{Count} + 1), FDefaultNames(DefaultNames),
        FTaken((static_cast<size_t>(Count) + 1) / 64 + 1, 0) {
    // Number 0 is never handed out: marked taken, so that the lowest clear
    // bit is the answer.
    FTaken[0] = 1;
    // Room for the digits of every number up to FLimit, written in place.
    size_t Digits = 1;
    // Counts the digits of the limit: 99 members give the limit 100 and room for three.
    for (int64_t Rest = FLimit; Rest >= 10; Rest /= 10) ++Digits;
    FCandidate.resize(FStart + Digits);
  }

  // HasSameName calls back into HasName below with the member's name. Its result is of no use
  // here, as HasName answers false and leaves what it found in FTaken.
  void Read(const TORVConfigObject& Member) {
    FMember = &Member;
    Member.HasSameName(*this);
  }
  // Read for a member that keeps the default HasSameName, which hands over
  // StoredName: read here without the two calls through the classes.
  void ReadStored(const TORVConfigObject& Member, std::u16string_view StoredName) {
    FMember = &Member;
    HasName(StoredName);
  }
  // Reads the number behind the prefix's length and marks it if the member answers to it. With the
  // prefix T and 3 members the limit is 4: "T2" marks 2, while "T02", "T9" and "T2b" mark nothing.
  // Reading stops once the number passes the limit, so a long row of digits cannot overflow it.
  bool HasName(std::u16string_view Name) const override {
    size_t End = FStart;
    int64_t Number = 0;
    while (End < Name.size() && Name[End] >= u'0' && Name[End] <= u'9' && Number <= FLimit)
      Number = Number * 10 + (Name[End++] - u'0');
    // A name no longer than the prefix leaves End at FStart and is turned away by the first test,
    // before Name[FStart] is read.
    if (End == FStart || Number < 1 || Number > FLimit || Name[FStart] == u'0') return false;
    if (FDefaultNames) {
      // Names made from the prefix hold it as it is written, most often.
      const std::u16string_view Prefix = std::u16string_view(FCandidate).substr(0, FStart);
      const auto Start = static_cast<int32_t>(FStart);
      const bool Taken = BlanksFrom(Name, End) && (SharedUnits(Name.data(), Prefix.data(), Start) == Start ||
                                                   SameString(Name.substr(0, FStart), Prefix));
      ORV_ASSERT(Taken == AsksTaken(Name, End));
      if (Taken) Take(Number);
      return false;
    }
    if (AsksTaken(Name, End)) Take(Number);
    return false;
  }
  void Take(int64_t Number) const {
    // Number 70 is bit 6 of word 1.
    FTaken[static_cast<size_t>(Number) / 64] |= uint64_t{1} << (static_cast<size_t>(Number) % 64);
  }
  // Whether the member answers to Prefix and the digits of Name up to End.
  bool AsksTaken(std::u16string_view Name, size_t End) const {
    // The digits fit the room made by the constructor: the number is at most FLimit and has no
    // leading zero.
    std::copy(Name.begin() + static_cast<std::ptrdiff_t>(FStart), Name.begin() + static_cast<std::ptrdiff_t>(End),
              FCandidate.begin() + static_cast<std::ptrdiff_t>(FStart));
    return FMember->HasName(std::u16string_view(FCandidate).substr(0, End));
  }
  static bool BlanksFrom(std::u16string_view Name, size_t At) {
    for (; At < Name.size(); ++At)
      if (Name[At] != u' ') return false;
    return true;
  }
  // The lowest number no member took, a word of numbers at a time.
  int64_t Lowest() const {
    for (size_t Word = 0; Word < FTaken.size(); ++Word) {
      if (FTaken[Word] == ~uint64_t{0}) continue;
      // The count of ones from the lowest bit is the place of the first clear one: with 0, 1, 2
      // and 4 taken, the word ends in 10111 and gives 3. Bits past FLimit stand for no number on
      // offer, hence the test that follows.
      const int64_t Number = static_cast<int64_t>(Word * 64) + std::countr_one(FTaken[Word]);
      return Number <= FLimit ? Number : 0;
    }
    return 0;
  }

 private:
  mutable TORVString FCandidate;
  size_t FStart;
  int64_t FLimit;
  bool FDefaultNames;
  // Bit N of word N / 64: number N is taken.
  mutable std::vector<uint64_t> FTaken;
  // The member being read; Read and ReadStored set it before HasName runs, as AsksTaken puts its
  // question to it.
  const TORVConfigObject* FMember = nullptr;
};

}  // namespace

TORVString TORVConfigObjects::GetUniqueName(const TORVString& Prefix) {
  // The lowest number whose name no member answers to, found in one pass
  // over the members rather than one per number tried.
  const bool Keyed = GetNamesKeyed();
  // Each member takes at most one number, so among 1 to FCount + 1 one is free. Members T1, T2 and
  // T4 with the prefix T give T3.
  TTakenNumbers Taken(Prefix, FCount, Keyed);
  for (int32_t Index = 0; Index < FCount; ++Index) {
    const TORVConfigObject& Member = *GetObjects(Index);
    if (Keyed)
      Taken.ReadStored(Member, Member.GetStoredName());
    else
      Taken.Read(Member);
  }
  if (const int64_t Number = Taken.Lowest(); Number != 0) {
    TORVString Name;
    Name.reserve(Prefix.size() + 20);
    Name.assign(Prefix);
    AppendIntToString(Name, Number);
    return Name;
  }
  throw std::logic_error("TORVConfigObjects::GetUniqueName: no number left");
}

namespace {

// Whether a member of List may hold Candidate as its internal name. The
// candidate ends in the digits of its number, and under SameString a digit
// matches only itself, where a trailing blank (which SameString drops)
// cannot stand: a member without those digits at those places is passed
// over here, without the comparison through its list's own look-up.
bool MayHoldInternalName(const TORVConfigObjects& List, const TORVString& Candidate) {
  size_t Digits = Candidate.size();
  while (Digits > 0 && Candidate[Digits - 1] >= u'0' && Candidate[Digits - 1] <= u'9') --Digits;
  // Without digits at its end the candidate gives nothing to filter by, so the full look-up has to
  // decide. True here means perhaps; only false is an answer.
  if (Digits == Candidate.size()) return true;
  for (int32_t Index = 0; Index < List.GetCount(); ++Index) {
    const TORVConfigObject* Member = List.GetObjects(Index);
    if (Member == nullptr) continue;
    const TORVString& Name = Member->GetInternalName();
    // The candidate ends in a digit, which SameString does not drop, so a shorter name cannot
    // equal it.
    if (Name.size() < Candidate.size()) continue;
    // From the last digit, where numbers drawn one after another differ.
    size_t At = Candidate.size();
    while (At > Digits && Name[At - 1] == Candidate[At - 1]) --At;
    if (At == Digits) return true;
  }
  return false;
}

}  // namespace

// Each try draws a fresh number from the process-wide counter. The list is still searched, because
// loaded members bring internal names that were not drawn from this counter.
TORVString TORVConfigObjects::GetUniqueInternalName(const TORVString& Prefix) {
  TORVString Candidate;
  // Room for the longest number, so that appending it moves nothing.
  Candidate.reserve(Prefix.size() + 11);
  for (;;) {
    Candidate.assign(Prefix);
    AppendIntToString(Candidate, GetNextUniqueNumber());
    MakeValidIdentifierInPlace(Candidate);
    if (!MayHoldInternalName(*this, Candidate)) {
      ORV_ASSERT(TORVConfigObjects::FindByInternalName(Candidate, false) == nullptr);
      return Candidate;
    }
    // The filter also lets through names that share only the digits: for B120, a member A120
    // passes it, and the look-up then finds no match.
    if (FindByInternalName(Candidate, false) == nullptr) return Candidate;
  }
}

// Moves slots only and leaves the members' positions alone. That suits selections, whose members
// are numbered by another list; an owning list would need ResetPositions afterwards. Members that
// compare equal may change places.
void TORVConfigObjects::Sort(const std::function<int32_t(TORVConfigObject*, TORVConfigObject*)>& CompareFunction) {
  if (FCount > 1) QuickSort(0, FCount - 1, CompareFunction);
}

void TORVConfigObjects::QuickSort(int32_t Low, int32_t High,
                                  const std::function<int32_t(TORVConfigObject*, TORVConfigObject*)>& CompareFunction) {
  // Recurses into the left part and loops on for the right one. IDs 5, 3, 9, 1 have the pivot 3:
  // swapping 5 and 1 gives 1, 3, 9, 5, and the loop goes on with 9, 5. The inner scans have no
  // bounds test of their own and rely on the pivot to stop them, so CompareFunction must be a
  // consistent order.
  while (Low < High) {
    int32_t I = Low;
    int32_t J = High;
    TORVConfigObject* Pivot = FObjects[static_cast<size_t>(Low + (High - Low) / 2)];
    while (I <= J) {
      while (CompareFunction(FObjects[static_cast<size_t>(I)], Pivot) < 0) ++I;
      while (CompareFunction(FObjects[static_cast<size_t>(J)], Pivot) > 0) --J;
      if (I <= J) {
        std::swap(FObjects[static_cast<size_t>(I)], FObjects[static_cast<size_t>(J)]);
        ++I;
        --J;
      }
    }
    if (Low < J) QuickSort(Low, J, CompareFunction);
    Low = I;
  }
}

TORVSpareConfigObjects::~TORVSpareConfigObjects() { Free(); }

// The source's count must be set to 0 by hand: a copied count on both sides would have each
// destructor free members.
TORVSpareConfigObjects::TORVSpareConfigObjects(TORVSpareConfigObjects&& Other) noexcept
    : FCount(Other.FCount), FObjects(std::move(Other.FObjects)) {
  Other.FCount = 0;
  Other.FObjects.clear();
}

// Members held so far are freed before the others are taken over; the test for self-assignment
// keeps that from freeing the very members to be kept.
TORVSpareConfigObjects& TORVSpareConfigObjects::operator=(TORVSpareConfigObjects&& Other) noexcept {
  if (this == &Other) return *this;
  Free();
  FCount = Other.FCount;
  FObjects = std::move(Other.FObjects);
  Other.FCount = 0;
  Other.FObjects.clear();
  return *this;
}

void TORVSpareConfigObjects::Free() noexcept {
  while (FCount > 0) {
    --FCount;
    delete FObjects[static_cast<size_t>(FCount)];
    FObjects[static_cast<size_t>(FCount)] = nullptr;
  }
}

// Hands all members to Spare by swapping the slot arrays, so nothing is allocated and nothing can
// throw. Spare must be empty. The parents are cleared because the objects may outlive this list.
// Neither this nor TakeMembers marks the configuration modified or calls ObjectsChanged.
void TORVConfigObjects::GiveMembers(TORVSpareConfigObjects& Spare) noexcept {
  ORV_ASSERT(FOwnsObjects && Spare.FCount == 0);
  for (int32_t Index = 0; Index < FCount; ++Index) FObjects[static_cast<size_t>(Index)]->SetParent(nullptr);
  std::swap(FObjects, Spare.FObjects);
  Spare.FCount = FCount;
  FCount = 0;
  // The slots Spare had are nil: this collection stays valid and empty.
  std::fill(FObjects.begin(), FObjects.end(), nullptr);
}

void TORVConfigObjects::TakeMembers(TORVSpareConfigObjects& Spare) noexcept {
  ORV_ASSERT(FOwnsObjects && FCount == 0);
  std::swap(FObjects, Spare.FObjects);
  FCount = Spare.FCount;
  Spare.FCount = 0;
  std::fill(Spare.FObjects.begin(), Spare.FObjects.end(), nullptr);
  // The members may come from a list with other flags, so all three are set to this list's values,
  // clear ones included. PassFlagsToNewObject can skip those, as its objects start out clear.
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Object = FObjects[static_cast<size_t>(Index)];
    Object->SetParent(this);
    Object->SetSystemObject(FSystemObject);
    Object->SetTemporary(FTemporary);
    Object->SetTemporaryForSession(FTemporaryForSession);
    Object->SetPosition(Index);
  }
}

// Shrinking an owning list frees its last members, and growing it makes new ones. An unchanged
// count does not mark the configuration modified.
void TORVConfigObjects::SetCount(int32_t Value) {
  if (Value < 0) throw std::out_of_range("TORVConfigObjects::SetCount");
  if (Value == FCount) return;
  AdjustCount(Value);
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckMembers();
  if (FOwnsObjects) SetModified(true);
}

void TORVConfigObjects::RaiseObjectsIndex() { throw std::out_of_range("TORVConfigObjects::GetObjects"); }

// For owning lists only: a position belongs to the list that owns the member. Members before From
// have not moved and are left out.
void TORVConfigObjects::ResetPositions(int32_t From) {
  for (int32_t Index = From; Index < FCount; ++Index) FObjects[static_cast<size_t>(Index)]->SetPosition(Index);
}

// Grows but does not shrink; the added slots are null, as CheckMembers expects of those beyond the
// count.
void TORVConfigObjects::SetCapacity(int32_t Count) {
  if (Count <= GetCapacity()) return;
  FObjects.resize(static_cast<size_t>(BlockOffset(Count, CapacityStep)), nullptr);
}

// Moves slots and nothing else: positions, the modified flag and ObjectsChanged are left to the
// caller, as in DeleteObject. Index must lie between 0 and FCount, which is not tested here.
void TORVConfigObjects::InsertObject(int32_t Index, TORVConfigObject* Object) {
  SetCapacity(FCount + 1);
  for (int32_t Slot = FCount; Slot > Index; --Slot)
    FObjects[static_cast<size_t>(Slot)] = FObjects[static_cast<size_t>(Slot - 1)];
  FObjects[static_cast<size_t>(Index)] = Object;
  ++FCount;
}

void TORVConfigObjects::DeleteObject(int32_t Index) {
  if (Index < 0 || Index >= FCount) throw std::out_of_range("TORVConfigObjects::Delete");
  for (int32_t Slot = Index; Slot < FCount - 1; ++Slot)
    FObjects[static_cast<size_t>(Slot)] = FObjects[static_cast<size_t>(Slot + 1)];
  --FCount;
  // The last slot still holds a copy of the pointer moved down from it and must be null beyond the
  // new count.
  FObjects[static_cast<size_t>(FCount)] = nullptr;
}

void TORVConfigObjects::FreeObjects() {
  // Last first; each member leaves the list before it is freed.
  while (FCount > 0) {
    --FCount;
    TORVConfigObject* Object = FObjects[static_cast<size_t>(FCount)];
    FObjects[static_cast<size_t>(FCount)] = nullptr;
    delete Object;
  }
}

// The plain change of size behind SetCount and LoadIntoEmpty, without the modified flag. A member
// leaves its slot before it is freed, and the count goes up only after a new one is in place, so
// the list stays consistent if making a member throws. In a non-owning list the new slots stay
// null for the caller to fill.
void TORVConfigObjects::AdjustCount(int32_t Value) {
  while (FCount > Value) {
    --FCount;
    TORVConfigObject* Object = FObjects[static_cast<size_t>(FCount)];
    FObjects[static_cast<size_t>(FCount)] = nullptr;
    if (FOwnsObjects) delete Object;
  }
  SetCapacity(Value);
  while (FCount < Value) {
    if (FOwnsObjects) {
      TORVConfigObject* Object = GetNewObject();
      if (Object == nullptr) throw std::logic_error("TORVConfigObjects::SetCount: the collection makes no members");
      Object->SetPosition(FCount);
      FObjects[static_cast<size_t>(FCount)] = Object;
    }
    ++FCount;
  }
}

// Null entries are skipped, so a caller may pass lists it has not made.
void CheckListInvariants(std::initializer_list<const TORVConfigObject*> Lists) {
  for (const TORVConfigObject* List : Lists)
    if (List != nullptr) List->CheckInvariants();
}

// Compares the full records byte by byte, so ID, description and read-only flag count here, unlike
// in a checksum. Both streams use one fixed character set, which makes the result independent of
// the configurations the objects belong to.
bool SameSavedRecord(TORVConfigObject& A, TORVConfigObject& B) {
  TORVMemoryStream First(CharacterSetUnicode);
  TORVMemoryStream Second(CharacterSetUnicode);
  A.Save(First, false);
  B.Save(Second, false);
  const std::vector<uint8_t> Written(First.GetMemory(), First.GetMemory() + First.GetSize());
  return std::vector<uint8_t>(Second.GetMemory(), Second.GetMemory() + Second.GetSize()) == Written;
}

void TORVConfigObjects::CheckInvariants() const {
  CheckOwnInvariants();
  if (!FOwnsObjects) return;
  for (int32_t Index = 0; Index < FCount; ++Index) GetObjects(Index)->CheckInvariants();
}

// Covers this list's own level without descending into the members; Load runs it in builds with
// assertions.
void TORVConfigObjects::CheckOwnInvariants() const {
  CheckMembers();
  ORV_ASSERT(FindStoredIDTwice() == 0);
}

void TORVConfigObjects::CheckMembers() const {
  ORV_ASSERT(FCount >= 0 && FCount <= GetCapacity());
  ORV_ASSERT(GetCapacity() % CapacityStep == 0);
  for (int32_t Index = FCount; Index < GetCapacity(); ++Index) ORV_ASSERT(FObjects[static_cast<size_t>(Index)] == nullptr);
  if (!FOwnsObjects) return;
  for (int32_t Index = 0; Index < FCount; ++Index) {
    const TORVConfigObject* Member = FObjects[static_cast<size_t>(Index)];
    ORV_ASSERT(Member != nullptr);
    ORV_ASSERT(Member->GetPosition() == Index);
    ORV_ASSERT(Member->GetParent() == this);
    ORV_ASSERT(!FSystemObject || Member->GetSystemObject());
    // A session's own tables and their working copies sit among the
    // internal ones, temporary for the session rather than temporary.
    ORV_ASSERT(!FTemporary || Member->GetTemporary() || Member->GetTemporaryForSession());
  }
}

// Compares one new member with the others, which takes a single pass per addition. Members without
// an ID, at 0, do not count as sharing one.
void TORVConfigObjects::CheckUnique(TORVConfigObject* Member) const {
  if (!FOwnsObjects) return;
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Other = FObjects[static_cast<size_t>(Index)];
    if (Other == Member) continue;
    ORV_ASSERT(Member->GetID() == 0 || Member->GetID() != Other->GetID());
    ORV_ASSERT(!CheckForDuplicate(Member, Other));
  }
}

// Returns the lowest ID held by two members, or 0 for none, which is why IDs of 0 are left out.
// Sorting puts equal ones side by side: 4, 9, 4 becomes 4, 4, 9 and gives 4.
int32_t TORVConfigObjects::FindStoredIDTwice() const {
  if (!FOwnsObjects) return 0;
  std::vector<int32_t> IDs;
  IDs.reserve(static_cast<size_t>(FCount));
  for (int32_t Index = 0; Index < FCount; ++Index)
    if (const int32_t ID = FObjects[static_cast<size_t>(Index)]->GetID(); ID != 0) IDs.push_back(ID);
  std::sort(IDs.begin(), IDs.end());
  const auto Twice = std::adjacent_find(IDs.begin(), IDs.end());
  return Twice != IDs.end() ? *Twice : 0;
}

// ---------------------------------------------------------------------------
// TORVSelectedConfigObjects

void TORVSelectedConfigObjects::SortByID() {
  // Compares instead of subtracting, as the difference of two IDs could overflow.
  Sort([](TORVConfigObject* A, TORVConfigObject* B) {
    return A->GetID() < B->GetID() ? -1 : (A->GetID() > B->GetID() ? 1 : 0);
  });
}

// Needs the list sorted by ID. Walking from the end, a deletion shifts only entries already looked
// at. The ID decides and not the address, so two copies of one object count as one.
void TORVSelectedConfigObjects::RemoveDuplicates() {
  for (int32_t Index = FCount - 1; Index >= 1; --Index)
    if (GetObjects(Index)->GetID() == GetObjects(Index - 1)->GetID()) Delete(Index);
}

void TORVSelectedConfigObjects::Clear() {
  TORVConfigObjects::Clear();
  // Without this the next Build would return at once and leave the selection empty.
  FBuilt = false;
}

// Here the selection is a list of references held by its parent: if Obj is in it, the parent
// depends on Obj and is added to Obj's dependents. The match goes by ID, so a copy of Obj counts
// too. Repeated entries are dropped later by UpdateDependencies.
void TORVSelectedConfigObjects::AddDependenciesToObject(TORVConfigObject* Obj) {
  if (FParent == nullptr) return;
  for (int32_t Index = 0; Index < FCount; ++Index)
    if (GetObjects(Index)->GetID() == Obj->GetID()) Obj->GetDependencies()->Add(FParent);
}

void TORVSelectedConfigObjects::ResetDependenciesToObject(TORVConfigObject* Obj, int32_t NewID) {
  for (int32_t Index = 0; Index < FCount; ++Index) {
    TORVConfigObject* Member = GetObjects(Index);
    if (Member->GetID() != Obj->GetID()) continue;
    // Obj itself takes the new ID from ResetID once every referrer has been
    // told; changing it now would hide it from the referrers told later,
    // which still look for the old ID.
    if (Member == Obj) return;
    // The member found is another object with the same ID, so it takes the new one here, and the
    // list is sorted again because its place by ID may have changed.
    Member->SetID(NewID);
    SortByID();
    return;
  }
}

void TORVSelectedConfigObjects::SortByName() {
  Sort([](TORVConfigObject* A, TORVConfigObject* B) { return CompareString(A->GetName(), B->GetName()); });
}

void TORVSelectedConfigObjects::SortByDependencyOrder() {
  Sort([](TORVConfigObject* A, TORVConfigObject* B) {
    return A->GetDependencyOrder() < B->GetDependencyOrder() ? -1
                                                              : (A->GetDependencyOrder() > B->GetDependencyOrder() ? 1 : 0);
  });
}

// Numbers the members from 1 so that each comes after those it refers to. With A referring to B
// and the list A, B, the first pass holds A back and gives B 1; the second gives A 2. Every member
// must start at 0, as AddObjects leaves it: the loop ends when Ordered reaches the count, which a
// member numbered beforehand would prevent.
void TORVSelectedConfigObjects::SetDependencyOrder() {
  int32_t Ordered = 0;
  while (Ordered < FCount) {
    const int32_t Before = Ordered;
    for (int32_t J = 0; J < FCount; ++J) {
      TORVConfigObject* Object = GetObjects(J);
      if (Object->GetDependencyOrder() != 0) continue;
      bool Blocked = false;
      for (int32_t K = 0; K < FCount; ++K) {
        TORVConfigObject* Other = GetObjects(K);
        if (K == J || Other->GetDependencyOrder() != 0) continue;
        // Object still needs Other, unless they need each other.
        if (Other->DependencyExists(Object, true)) {
          Blocked = !Object->DependencyExists(Other, true);
          break;
        }
      }
      // The number counts at once, so a member later in the same pass is no longer held back by
      // this one.
      if (!Blocked) Object->SetDependencyOrder(++Ordered);
    }
    // A pass that ordered nothing met a cycle: the rest in list order.
    if (Ordered == Before)
      for (int32_t J = 0; J < FCount; ++J)
        if (GetObjects(J)->GetDependencyOrder() == 0) GetObjects(J)->SetDependencyOrder(++Ordered);
  }
}

// Does its work once and keeps the result until Clear. Sorting by ID first makes the outcome
// independent of the order in which SelectObjects added the members, since SetDependencyOrder
// follows the list order where nothing else decides. FBuilt is set last, so a build that throws is
// done over.
void TORVSelectedConfigObjects::Build() {
  if (FBuilt) return;
  Clear();
  SelectObjects();
  SortByID();
  SetDependencyOrder();
  SortByDependencyOrder();
  FBuilt = true;
}

}  // namespace orv
