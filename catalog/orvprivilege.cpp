/*
 * Records who may do what on configuration objects and works out a user's rights from those
 * grants. A grant stores a privilege number with the names of its grantee and grantor; the
 * pointers beside the names are caches that lapse when the configuration's role generation moves.
 * A privileged object owns a list of grants and an owner name, and folds the grants that reach a
 * user into a bit set, cached for the last user asked. Default grants may be deferred, so code
 * needing the full list makes them first. Renaming or deleting an authorization advances the
 * generation, then walks the referring lists so that stored names follow.
 */
#include "catalog/orvprivilege.h"

#include <array>
#include <memory>
#include <utility>

#include "catalog/orvcatalogobject.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvjob.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvwords.h"

namespace orv {

namespace {

// Indexed directly by privilege number, so the order must follow the Privilege constants and the
// last entry must belong to PrivilegeAll.
constexpr const char16_t* PrivilegeNames[] = {u"Select", u"Insert", u"Update",  u"Delete",  u"Create",  u"Alter",
                                              u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All"};

// Without a configuration the generation reads as a constant 0, which lets callers compare
// generations without a null check of their own.
uint64_t RoleGenerationOf(TORVConfig* Config) { return Config != nullptr ? Config->GetRoleGeneration() : 0; }

// The configuration's lists that can name an authorization, in the order
// the dependency walks visit them.
std::array<TORVConfigObjects*, 5> AuthorizationReferrers(TORVConfig& Config) {
  return {&Config.GetUsers(), &Config.GetRoles(), &Config.GetDatabases(), &Config.GetJobs(), &Config.GetStores()};
}

}  // namespace

// The set keeps one bit per privilege number: with Set 9 (binary 1001) and Number 3, 9 >> 3 is 1
// and the answer is true. Masking with 31 keeps the shift defined but wraps larger numbers, so 32
// would test bit 0; range checks belong to the caller.
bool PrivilegeSet(int32_t Set, int32_t Number) {
  return ((static_cast<uint32_t>(Set) >> (static_cast<uint32_t>(Number) & 31u)) & 1u) != 0;
}

// Adds the bit and leaves the others alone: Set 1 with Number 3 becomes 1 | 8 = 9. The work is
// done unsigned so that bit 31 can be shifted into without signed overflow.
void SetPrivilege(int32_t& Set, int32_t Number) {
  Set = static_cast<int32_t>(static_cast<uint32_t>(Set) | (1u << (static_cast<uint32_t>(Number) & 31u)));
}

// A number outside the table gives an empty string. PrivilegeAll has a name here although the
// granting loops below stop before it.
TORVString GetPrivilegeName(int32_t Number) {
  if (Number < PrivilegeSelect || Number > PrivilegeAll) return TORVString();
  return PrivilegeNames[Number];
}

// Returns -1 for an unknown name. Test for that before using the result as a bit number, because
// the masking in PrivilegeSet and SetPrivilege would turn -1 into bit 31.
int32_t GetPrivilegeNumber(const TORVString& Name) {
  for (int32_t Number = PrivilegeSelect; Number <= PrivilegeAll; ++Number)
    if (SameString(Name, PrivilegeNames[Number])) return Number;
  return -1;
}

// ------------------------------------------------------- authorizations

TORVString TORVAuthorization::GetTypeName() const { return u"authorization"; }

bool TORVAuthorization::IsValidIdentifier(const TORVString& Name) { return ValidSecurityIdentifier(Name); }

// The search runs from the referrers' side: each list is handed this authorization, and privileged
// objects that name it add themselves to its dependencies.
void TORVAuthorization::SetDependencies() {
  if (FConfig == nullptr) return;
  for (TORVConfigObjects* List : AuthorizationReferrers(*FConfig)) List->AddDependenciesToObject(this);
}

// Must run while the authorization still carries its old name, because referrers compare their
// stored names with GetName(). Advancing the generation makes pointers and effective sets cached
// under the old one lapse.
void TORVAuthorization::RenameDependencies(const TORVString& NewName) {
  if (FConfig == nullptr) return;
  FConfig->AdvanceRoleGeneration();
  for (TORVConfigObjects* List : AuthorizationReferrers(*FConfig)) List->RenameDependenciesToObject(this, NewName);
}

// Must run while the authorization is still alive and named, since referrers read its name to find
// what to drop. The new generation keeps grants from handing out a pointer cached before the
// deletion.
void TORVAuthorization::DeleteDependencies() {
  if (FConfig == nullptr) return;
  FConfig->AdvanceRoleGeneration();
  for (TORVConfigObjects* List : AuthorizationReferrers(*FConfig)) List->DeleteDependenciesToObject(this);
}

TORVString TORVAuthorizations::GetTypeName() const { return u"authorization"; }

const TORVConfigObjectsClass& AuthorizationsClass() {
  // Static because the class record below keeps working from this description's address; a local
  // would be gone after the first call. Index columns are counted from 1.
  static const TORVTableDescription Description{
      {TableText(u"Name", 80, true), TableClob(u"Description", false), TableClob(u"Attributes", false),
       TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)},
      {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVAuthorizations(Config); },
                                            u"Authorizations", &Description};
  return Class;
}

const TORVTableDescription& PrivilegesTableDescription() {
  // Column numbers in the indexes start at 1, so GrantedTo, the third column, is 3. Inserting a
  // column before it means changing that number too.
  static const TORVTableDescription Description{
      {TableText(u"Name", 80, true), TableText(u"Privilege", 15, true), TableText(u"GrantedTo", 80, true),
       TableText(u"Grantor", 80, true)},
      {{u"Name", {1}}, {u"GrantedTo", {3}}}};
  return Description;
}

// ----------------------------------------------------------- privileges

TORVString TORVPrivilege::GetTypeName() const { return u"privilege"; }

// Pointers found under an older generation may refer to a renamed or deleted authorization, so
// both are dropped together. The names stay, and the getters look them up again. For example,
// pointers cached at generation 4 are cleared on the first call at generation 5, and later calls
// return early.
void TORVPrivilege::CheckReferences() {
  const uint64_t Generation = RoleGenerationOf(FConfig);
  if (Generation == FReferenceGeneration) return;
  FGrantedTo = nullptr;
  FGrantor = nullptr;
  FReferenceGeneration = Generation;
}

// The generation stamp can stay as it is: null pointers are looked up on the next get in either
// case.
void TORVPrivilege::ResetReferences() {
  TORVConfigObject::ResetReferences();
  FGrantedTo = nullptr;
  FGrantor = nullptr;
}

void TORVPrivilege::SetNumber(int32_t Value) {
  if (Value == FNumber) return;
  FNumber = Value;
  SetModified(true);
}

// Resolves the stored name on demand and without raising. A null result means the name matches no
// authorization; it is not remembered, so the next call searches again.
TORVAuthorization* TORVPrivilege::GetGrantedTo() {
  CheckReferences();
  if (FGrantedTo == nullptr && FConfig != nullptr)
    FGrantedTo = static_cast<TORVAuthorization*>(FConfig->GetAuthorizations().FindByName(FGrantedToName, false));
  return FGrantedTo;
}

// Copies the authorization's name into Name and reports whether the text changed, which callers
// use to decide on marking as modified. A null Value leaves the old name in place.
bool TORVPrivilege::TakeName(const TORVAuthorization* Value, TORVString& Name) {
  if (Value == nullptr || SameString(Value->GetAuthorizationName(), Name)) return false;
  Name = Value->GetAuthorizationName();
  return true;
}

// Passing null clears just the pointer. The stored name survives, so the next GetGrantedTo
// resolves the former grantee again.
void TORVPrivilege::SetGrantedTo(TORVAuthorization* Value) {
  // Brings the generation stamp up to date before the pointer is stored; otherwise the next getter
  // could see an old stamp and throw the new pointer away.
  CheckReferences();
  FGrantedTo = Value;
  if (TakeName(Value, FGrantedToName)) SetModified(true);
}

// The pointer is dropped before the comparison, so setting an equal name still forces a fresh
// lookup without marking anything as modified.
void TORVPrivilege::SetGrantedToName(const TORVString& Value) {
  FGrantedTo = nullptr;
  if (Value == FGrantedToName) return;
  FGrantedToName = Value;
  SetModified(true);
}

TORVUser* TORVPrivilege::GetGrantor() {
  CheckReferences();
  if (FGrantor == nullptr && FConfig != nullptr) {
    FGrantor = static_cast<TORVUser*>(FConfig->GetUsers().FindByName(FGrantorName, false));
    // A grantor that can't be found is shown as the system user, but FGrantorName keeps its text.
    // The returned user's name can therefore differ from GetGrantorName().
    if (FGrantor == nullptr) FGrantor = FConfig->GetSystemUser();
  }
  return FGrantor;
}

void TORVPrivilege::SetGrantor(TORVUser* Value) {
  CheckReferences();
  FGrantor = Value;
  if (TakeName(Value, FGrantorName)) SetModified(true);
}

// Sets all three parts of a grant and marks it at most once, where the separate setters could mark
// it three times.
void TORVPrivilege::SetGrant(int32_t Number, TORVAuthorization* GrantedTo, TORVUser* Grantor) {
  CheckReferences();
  bool Changed = false;
  if (Number != FNumber) {
    FNumber = Number;
    Changed = true;
  }
  FGrantedTo = GrantedTo;
  // TakeName stands left of the || on purpose: it must run even when Changed is already true, or
  // short-circuiting would skip copying the name.
  Changed = TakeName(GrantedTo, FGrantedToName) || Changed;
  FGrantor = Grantor;
  Changed = TakeName(Grantor, FGrantorName) || Changed;
  // Marking reads none of the fields above, and a second mark changes
  // nothing the first did not.
  if (Changed) SetModified(true);
}

void TORVPrivilege::SetGrantorName(const TORVString& Value) {
  FGrantor = nullptr;
  if (Value == FGrantorName) return;
  FGrantorName = Value;
  SetModified(true);
}

// Copies number and names straight into the fields, so this part does not mark the grant as
// modified. If the source is not a privilege, just the base part is copied.
void TORVPrivilege::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVPrivilege*>(FromObject);
  if (From == nullptr) return;
  FNumber = From->FNumber;
  FGrantedToName = From->FGrantedToName;
  FGrantorName = From->FGrantorName;
}

// The grantor counts here, unlike in the list's duplicate check: two grants that differ only in
// grantor are duplicates there but unequal here.
bool TORVPrivilege::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVPrivilege*>(ObjectToCompare);
  return Other != nullptr && FNumber == Other->FNumber && SameString(FGrantedToName, Other->FGrantedToName) &&
         SameString(FGrantorName, Other->FGrantorName);
}

// Load reads the number, grantee name and grantor name back in this order, so both methods must
// change together. Pointers are not written, as the names can restore them.
void TORVPrivilege::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FNumber);
  Stream.WriteString(FGrantedToName);
  Stream.WriteString(FGrantorName);
}

void TORVPrivilege::Load(TORVMemoryStream& Stream) {
  TORVConfigObject::Load(Stream);
  FNumber = Stream.ReadInteger();
  FGrantedToName.clear();
  Stream.ReadString(FGrantedToName);
  FGrantorName.clear();
  Stream.ReadString(FGrantorName);
  // The old pointers belong to the names held before the load, and the generation need not have
  // moved, so CheckReferences alone might keep them.
  FGrantedTo = nullptr;
  FGrantor = nullptr;
}

int32_t TORVPrivilege::GetMemorySize() {
  return TORVConfigObject::GetMemorySize() + StringSize(FGrantedToName) + StringSize(FGrantorName);
}

// Inside a catalog, IDs come from the catalog's own counter, and a nonzero ID is kept. Otherwise
// the base class assigns it.
void TORVPrivilege::AssignID() {
  TORVCatalog* Catalog = CatalogOf(this);
  if (Catalog == nullptr) {
    TORVConfigObject::AssignID();
    return;
  }
  if (FID == 0) FID = CatalogNextID(Catalog);
}

// Inside a catalog the mark goes straight to the catalog. Grants without a parent, and system or
// temporary ones, do not mark it.
void TORVPrivilege::SetModified(bool Value) {
  TORVCatalog* Catalog = CatalogOf(this);
  if (Catalog == nullptr) {
    TORVConfigObject::SetModified(Value);
    return;
  }
  if (FParent == nullptr || FSystemObject || FTemporary || FTemporaryForSession) return;
  CatalogSetModified(Catalog, Value);
}

TORVString TORVPrivileges::GetTypeName() const { return u"privilege"; }

// A duplicate is the same privilege for the same grantee, whoever granted it. FindPrivilege
// applies the same test, which is what allows GrantPrivilege to use AddNonDuplicate; change the
// two together.
bool TORVPrivileges::CheckForDuplicate(TORVConfigObject* NewObject, TORVConfigObject* Member) const {
  auto* New = static_cast<TORVPrivilege*>(NewObject);
  auto* Old = static_cast<TORVPrivilege*>(Member);
  return New->GetNumber() == Old->GetNumber() && SameString(New->GetGrantedToName(), Old->GetGrantedToName());
}

// The list has no modified state of its own: it reads and writes the flag of the object that holds
// it, and reports false while it has no parent.
bool TORVPrivileges::GetModified() const { return FParent != nullptr && FParent->GetModified(); }

void TORVPrivileges::SetModified(bool Value) {
  if (FParent != nullptr) FParent->SetModified(Value);
}

// ---------------------------------------------------- privileged objects

TORVPrivilegedConfigObject::TORVPrivilegedConfigObject(TORVConfig* OwnerConfig)
    : TORVLockableConfigObject(OwnerConfig),
      FOwnerName(SystemUserName()),
      FPrivileges(std::make_unique<TORVPrivileges>(OwnerConfig)) {
  // The parent link is how a change marked on the list reaches this object.
  FPrivileges->SetParent(this);
}

TORVPrivilegedConfigObject::TORVPrivilegedConfigObject(TORVConfig* OwnerConfig, TORVUser* OwnerUser)
    : TORVLockableConfigObject(OwnerConfig),
      FOwner(OwnerUser),
      FPrivileges(std::make_unique<TORVPrivileges>(OwnerConfig)) {
  if (OwnerUser != nullptr) FOwnerName = OwnerUser->GetName();
  // Covers both a null user and a user without a name. The pointer is cleared along with the
  // fallback so that pointer and name can't disagree; GetOwner then resolves the system user by
  // name.
  if (FOwnerName.empty()) {
    FOwner = nullptr;
    FOwnerName = SystemUserName();
  }
  // Stamps the pointer as current, so GetOwner accepts it until the roles change.
  FOwnerGeneration = RoleGenerationOf(OwnerConfig);
  FPrivileges->SetParent(this);
}

TORVPrivilegedConfigObject::~TORVPrivilegedConfigObject() = default;

TORVUser* TORVPrivilegedConfigObject::SystemUser() const {
  return FConfig != nullptr ? FConfig->GetSystemUser() : nullptr;
}

TORVString TORVPrivilegedConfigObject::SystemUserName() const {
  TORVUser* System = SystemUser();
  return System != nullptr ? System->GetName() : TORVString();
}

// Privileges must not be null. The incoming list gets this object's parent link and flags before
// it is swapped in, and the old list with its grants is destroyed by the move.
void TORVPrivilegedConfigObject::ReplacePrivileges(std::unique_ptr<TORVPrivileges> Privileges) {
  Privileges->SetParent(this);
  Privileges->SetSystemObject(FSystemObject);
  Privileges->SetTemporary(FTemporary);
  Privileges->SetTemporaryForSession(FTemporaryForSession);
  FPrivileges = std::move(Privileges);
}

TORVString TORVPrivilegedConfigObject::GetTypeName() const { return u"privileged object"; }

// This flag and the two temporary ones are repeated on the grant list so that list and object stay
// in agreement.
void TORVPrivilegedConfigObject::SetSystemObject(bool Value) {
  TORVLockableConfigObject::SetSystemObject(Value);
  FPrivileges->SetSystemObject(Value);
}

void TORVPrivilegedConfigObject::SetTemporary(bool Value) {
  TORVLockableConfigObject::SetTemporary(Value);
  FPrivileges->SetTemporary(Value);
}

void TORVPrivilegedConfigObject::SetTemporaryForSession(bool Value) {
  TORVLockableConfigObject::SetTemporaryForSession(Value);
  FPrivileges->SetTemporaryForSession(Value);
}

// Drops pointers and the cached set but keeps the names, from which the pointers can be found
// again.
void TORVPrivilegedConfigObject::ResetReferences() {
  TORVLockableConfigObject::ResetReferences();
  ClearEffectivePrivileges();
  FOwner = nullptr;
  FPrivileges->ResetReferences();
}

void TORVPrivilegedConfigObject::Reset() {
  TORVLockableConfigObject::Reset();
  // Deferred defaults stay deferred: a reset only drops references, and
  // grants made later hold none yet.
  FPrivileges->Reset();
}

void TORVPrivilegedConfigObject::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVPrivilegedConfigObject*>(FromObject);
  if (From == nullptr) return;
  // The source's deferred defaults are made first, or the copied list would lack them. This
  // object's own flag is then cleared, because the copy is complete and defaults added later would
  // mix with it.
  From->GrantDeferredPrivileges();
  FDefaultPrivilegesDeferred = false;
  FOwnerName = From->FOwnerName;
  FOwner = nullptr;
  FPrivileges->Assign(From->FPrivileges.get(), CopyReferences);
}

void TORVPrivilegedConfigObject::Validate() {
  TORVLockableConfigObject::Validate();
  // Deferred defaults are valid as made: they are not made for this.
  FPrivileges->Validate();
}

// Making the deferred grants first means that asking for the size can enlarge the list, but the
// result matches what Save would write.
int32_t TORVPrivilegedConfigObject::GetMemorySize() {
  GrantDeferredPrivileges();
  return TORVLockableConfigObject::GetMemorySize() + StringSize(FOwnerName) + FPrivileges->GetMemorySize();
}

// Counts one for the object itself plus one for each grant.
int32_t TORVPrivilegedConfigObject::GetMemoryCount() {
  GrantDeferredPrivileges();
  return 1 + FPrivileges->GetCount();
}

void TORVPrivilegedConfigObject::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVLockableConfigObject::Save(Stream, CRCOnly);
  // A checksum covers just the base part, so changing the owner or the grants leaves it the same.
  if (CRCOnly) return;
  GrantDeferredPrivileges();
  // Versions before OwnerNameVersion identify the owner by ID. If no owner can be resolved, the ID
  // from the last load is written back. Load branches on the same test.
  if (GetConfigVersion() < OwnerNameVersion) {
    TORVUser* Owner = GetOwner();
    Stream.WriteInteger(Owner != nullptr ? Owner->GetID() : FOwnerID);
  } else {
    // An empty name means that the owner is known by ID alone, so it is resolved now and written
    // as a name.
    if (FOwnerName.empty()) {
      TORVUser* Owner = GetOwner();
      if (Owner != nullptr) FOwnerName = Owner->GetName();
    }
    Stream.WriteString(FOwnerName);
  }
  FPrivileges->Save(Stream, CRCOnly);
}

void TORVPrivilegedConfigObject::CheckInvariants() const {
  TORVLockableConfigObject::CheckInvariants();
  CheckListInvariants({FPrivileges.get()});
}

void TORVPrivilegedConfigObject::Load(TORVMemoryStream& Stream) {
  TORVLockableConfigObject::Load(Stream);
  FOwner = nullptr;
  // The name must be empty before GetOwner runs for an older version, since a leftover name would
  // take precedence over the ID just read.
  FOwnerName.clear();
  // The stream carries the full list of grants, so defaults must not be added on top.
  FDefaultPrivilegesDeferred = false;
  if (GetConfigVersion() < OwnerNameVersion) {
    FOwnerID = Stream.ReadInteger();
    // The users come before databases, jobs and stores in the stream.
    GetOwner();
  } else {
    Stream.ReadString(FOwnerName);
  }
  FPrivileges->Load(Stream);
  ClearEffectivePrivileges();
}

// Creation is put off until first use; objects not marked for it, or already created, pass
// straight through.
void TORVPrivilegedConfigObject::CheckDynamicCreation() {
  if (FDynamicCreation && !FDynamicallyCreated) DynamicallyCreate();
}

// Tries the cached pointer while its generation is current, then the stored name, then the stored
// ID. Returns null when there is no configuration to search.
TORVUser* TORVPrivilegedConfigObject::GetOwner() {
  const uint64_t Generation = RoleGenerationOf(FConfig);
  if (FOwner != nullptr && FOwnerGeneration == Generation) return FOwner;
  FOwner = nullptr;
  if (FConfig == nullptr) return nullptr;
  if (!FOwnerName.empty()) {
    FOwner = static_cast<TORVUser*>(FConfig->GetUsers().FindByName(FOwnerName, false));
    // The owner's name no longer exists, so the system user takes over. The stored name is
    // rewritten as well, without marking the object as modified.
    if (FOwner == nullptr) {
      FOwner = FConfig->GetSystemUser();
      FOwnerName = SystemUserName();
    }
  } else {
    // Asks for an exception when the ID is unknown, which is why the result can be used on the
    // next line without a null check.
    FOwner = static_cast<TORVUser*>(FConfig->GetUsers().FindByID(FOwnerID, true));
    FOwnerName = FOwner->GetName();
  }
  FOwnerGeneration = Generation;
  return FOwner;
}

// Null clears just the pointer, so GetOwner goes back to the stored name. Grants are not touched
// here; GrantOwnerPrivileges gives the new owner theirs.
void TORVPrivilegedConfigObject::SetOwner(TORVUser* Value) {
  FOwner = Value;
  FOwnerGeneration = RoleGenerationOf(FConfig);
  if (Value == nullptr || SameString(Value->GetName(), FOwnerName)) return;
  FOwnerName = Value->GetName();
  SetModified(true);
}

// Hands ownership to the system user without marking the object as modified or changing grants.
// DeleteDependenciesToObject is the call that does both.
void TORVPrivilegedConfigObject::RemoveOwner(TORVUser* OwnerToRemove) {
  if (!SameString(FOwnerName, OwnerToRemove->GetName())) return;
  FOwner = SystemUser();
  FOwnerGeneration = RoleGenerationOf(FConfig);
  FOwnerName = SystemUserName();
}

// Changes the owner name alone; grants that mention the old name keep it. Dropping the references
// makes the next GetOwner search for the new name.
void TORVPrivilegedConfigObject::UpdateOwner(TORVUser* OwnerToUpdate, const TORVString& NewName) {
  if (!SameString(FOwnerName, OwnerToUpdate->GetName())) return;
  FOwnerName = NewName;
  ResetReferences();
}

// Stops at PrivilegeExecute, so PrivilegeAll is never stored here as a grant of its own. Numbers
// already granted are skipped by GrantPrivilege, as is a null GrantTo.
void TORVPrivilegedConfigObject::GrantAllPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  for (int32_t Number = PrivilegeSelect; Number <= PrivilegeExecute; ++Number)
    GrantPrivilege(EffectiveUser, GrantTo, Number);
}

// Covers Select, Insert, Update and Delete, the first four entries of the name table.
void TORVPrivilegedConfigObject::GrantRestrictedPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  for (int32_t Number = PrivilegeSelect; Number <= PrivilegeDelete; ++Number)
    GrantPrivilege(EffectiveUser, GrantTo, Number);
}

// On an empty list, an ordinary object with a separate owner gets 11 grants each for the system
// user, the administrators and the owner, plus 4 for the public role: 37 in all. A system object
// gets 11 + 4 + 4 = 19, which leaves administrators without the privileges to alter or drop it.
void TORVPrivilegedConfigObject::GrantDefaultPrivileges() {
  if (FConfig == nullptr) return;
  TORVUser* System = FConfig->GetSystemUser();
  TORVRole* Administrators = FConfig->GetAdminRole();
  if (FSystemObject) {
    GrantAllPrivileges(System, System);
    GrantRestrictedPrivileges(System, Administrators);
  } else {
    TORVUser* Owner = GetOwner();
    // When the system user is the owner, the owner's call below makes these grants, so they are
    // not attempted twice.
    if (Owner != System) GrantAllPrivileges(System, System);
    GrantAllPrivileges(System, Administrators);
    GrantAllPrivileges(System, Owner);
  }
  GrantRestrictedPrivileges(System, FConfig->GetPublicRole());
}

void TORVPrivilegedConfigObject::GrantDeferredDefaults() {
  // Cleared first: the grants below read the list through the guarded
  // calls.
  FDefaultPrivilegesDeferred = false;
  GrantDefaultPrivileges();
}

void TORVPrivilegedConfigObject::GrantOwnerPrivileges() {
  GrantAllPrivileges(FConfig != nullptr ? FConfig->GetSystemUser() : nullptr, GetOwner());
}

// Index receives the position of the match, or -1 if there is none. Matching goes by name, so a
// grant is found even if its grantee pointer is unresolved. GrantTo must not be null.
bool TORVPrivilegedConfigObject::FindPrivilege(TORVAuthorization* GrantTo, int32_t Number, int32_t& Index) {
  GrantDeferredPrivileges();
  const TORVString& Name = GrantTo->GetAuthorizationName();
  for (Index = 0; Index < FPrivileges->GetCount(); ++Index) {
    TORVPrivilege* Privilege = FPrivileges->GetPrivilege(Index);
    if (Privilege->GetNumber() == Number && SameString(Privilege->GetGrantedToName(), Name)) return true;
  }
  Index = -1;
  return false;
}

// Granting something already held changes nothing, and the first grantor stays on record.
void TORVPrivilegedConfigObject::GrantPrivilege(TORVUser* EffectiveUser, TORVAuthorization* GrantTo,
                                                int32_t PrivilegeToGrant) {
  if (GrantTo == nullptr) return;
  GrantDeferredPrivileges();
  int32_t Index = 0;
  if (FindPrivilege(GrantTo, PrivilegeToGrant, Index)) return;
  std::unique_ptr<TORVPrivilege> Privilege(static_cast<TORVPrivilege*>(FPrivileges->GetNewObject()));
  Privilege->SetGrant(PrivilegeToGrant, GrantTo, EffectiveUser);
  // FindPrivilege asked every member what the list's duplicate check asks.
  FPrivileges->AddNonDuplicate(Privilege.get());
  // The list owns the grant only once the add has succeeded. Releasing it earlier would leak the
  // grant if the add raised.
  Privilege.release();
  ClearEffectivePrivileges();
}

// Revoking a privilege that was not granted does nothing. WasGrantedTo must not be null, as
// FindPrivilege reads its name.
void TORVPrivilegedConfigObject::RevokePrivilege(TORVAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke) {
  int32_t Index = 0;
  if (!FindPrivilege(WasGrantedTo, PrivilegeToRevoke, Index)) return;
  // Takes over ownership before the list lets go of the entry; the grant is freed when this method
  // returns, after Delete has removed it.
  std::unique_ptr<TORVConfigObject> Privilege(FPrivileges->GetObjects(Index));
  FPrivileges->Delete(Index);
  ClearEffectivePrivileges();
}

// Removes direct grants only. A user can still hold the same privileges through a role.
void TORVPrivilegedConfigObject::RevokeAllPrivileges(TORVAuthorization* WasGrantedTo) {
  for (int32_t Number = PrivilegeSelect; Number <= PrivilegeExecute; ++Number)
    RevokePrivilege(WasGrantedTo, Number);
}

// FEffectivePrivilegesSet is what decides validity, because an empty set of 0 is also a legitimate
// cached answer.
void TORVPrivilegedConfigObject::ClearEffectivePrivileges() {
  FEffectiveUserID = 0;
  FEffectivePrivileges = 0;
  FEffectivePrivilegesSet = false;
}

// Combines the user's direct grants with those of roles the user holds. A direct grant numbered 0
// and a role grant numbered 2 give 1 | 4 = 5. Only one user's result is kept, so alternating
// between two users repeats the walk each time. A null user has no privileges.
int32_t TORVPrivilegedConfigObject::SetEffectivePrivileges(TORVUser* User) {
  if (User == nullptr) return 0;
  // Read before the walk: if the roles change meanwhile, the result is stored under the old
  // generation and the next call computes it again.
  const uint64_t Generation = RoleGenerationOf(FConfig);
  if (FEffectivePrivilegesSet && FEffectiveUserID == User->GetID() && FEffectiveGeneration == Generation)
    return FEffectivePrivileges;
  GrantDeferredPrivileges();
  int32_t Set = 0;
  for (int32_t Index = 0; Index < FPrivileges->GetCount(); ++Index) {
    TORVPrivilege* Privilege = FPrivileges->GetPrivilege(Index);
    TORVAuthorization* GrantedTo = Privilege->GetGrantedTo();
    // A grant whose grantee name no longer resolves gives nobody anything.
    if (GrantedTo == nullptr) continue;
    bool Counts = false;
    // A role counts through membership. IDs are compared only once the grantee is known to be a
    // user.
    if (auto* Role = dynamic_cast<TORVRole*>(GrantedTo))
      Counts = User->HasBeenGrantedRole(Role);
    else
      Counts = dynamic_cast<TORVUser*>(GrantedTo) != nullptr && GrantedTo->GetID() == User->GetID();
    if (Counts) SetPrivilege(Set, Privilege->GetNumber());
  }
  // Valid only once the walk is whole: a walk that raised leaves no cache.
  FEffectivePrivileges = Set;
  FEffectiveUserID = User->GetID();
  FEffectiveGeneration = Generation;
  FEffectivePrivilegesSet = true;
  return Set;
}

bool TORVPrivilegedConfigObject::CheckPrivilege(TORVUser* EffectiveUser, int32_t PrivilegeToCheck) {
  // The range check comes first because PrivilegeSet wraps its number: 32 would otherwise be
  // answered from bit 0. Asking for PrivilegeAll gives false, even for a user who holds all the
  // single privileges.
  if (PrivilegeToCheck < PrivilegeSelect || PrivilegeToCheck > PrivilegeExecute) return false;
  return PrivilegeSet(SetEffectivePrivileges(EffectiveUser), PrivilegeToCheck);
}

// Either Select or Execute is enough to see an object; holding just other privileges, such as
// Alter, leaves it invisible.
bool TORVPrivilegedConfigObject::ObjectVisible(TORVUser* EffectiveUser) {
  CheckDynamicCreation();
  const int32_t Set = SetEffectivePrivileges(EffectiveUser);
  return PrivilegeSet(Set, PrivilegeSelect) || PrivilegeSet(Set, PrivilegeExecute);
}

void TORVPrivilegedConfigObject::AddDependenciesToObject(TORVConfigObject* Obj) {
  TORVLockableConfigObject::AddDependenciesToObject(Obj);
  auto* Authorization = dynamic_cast<TORVAuthorization*>(Obj);
  if (Authorization == nullptr) return;
  // Default grants name users and roles too, so they must exist before the names are compared.
  GrantDeferredPrivileges();
  const TORVString& Name = Authorization->GetName();
  if (SameString(FOwnerName, Name)) Authorization->GetDependencies()->Add(this);
  for (int32_t Index = 0; Index < FPrivileges->GetCount(); ++Index) {
    TORVPrivilege* Privilege = FPrivileges->GetPrivilege(Index);
    if (SameString(Privilege->GetGrantedToName(), Name) || SameString(Privilege->GetGrantorName(), Name))
      Authorization->GetDependencies()->Add(this);
  }
}

// Covers the three places that store a name: the owner, the grantees and the grantors. The old
// name is still needed for matching, so the authorization itself must be renamed afterwards.
void TORVPrivilegedConfigObject::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  TORVLockableConfigObject::RenameDependenciesToObject(Obj, NewName);
  auto* Authorization = dynamic_cast<TORVAuthorization*>(Obj);
  if (Authorization == nullptr) return;
  GrantDeferredPrivileges();
  const TORVString Name = Authorization->GetName();
  if (SameString(FOwnerName, Name)) {
    FOwnerName = NewName;
    FOwner = nullptr;
    // The owner name is written directly and needs its own mark; the grant setters below mark
    // their changes themselves.
    SetModified(true);
  }
  for (int32_t Index = 0; Index < FPrivileges->GetCount(); ++Index) {
    TORVPrivilege* Privilege = FPrivileges->GetPrivilege(Index);
    if (SameString(Privilege->GetGrantedToName(), Name)) Privilege->SetGrantedToName(NewName);
    if (SameString(Privilege->GetGrantorName(), Name)) Privilege->SetGrantorName(NewName);
  }
  ClearEffectivePrivileges();
}

// Grants made to the authorization disappear, while grants it made to others survive with the
// system user as grantor. Ownership also passes to the system user.
void TORVPrivilegedConfigObject::DeleteDependenciesToObject(TORVConfigObject* Obj) {
  TORVLockableConfigObject::DeleteDependenciesToObject(Obj);
  auto* Authorization = dynamic_cast<TORVAuthorization*>(Obj);
  if (Authorization == nullptr) return;
  GrantDeferredPrivileges();
  const TORVString Name = Authorization->GetName();
  const TORVString System = SystemUserName();
  if (SameString(FOwnerName, Name)) {
    FOwnerName = System;
    FOwner = nullptr;
    SetModified(true);
  }
  // Runs backwards because a deletion shifts later entries down: removing index 1 of 4 moves
  // entries 2 and 3, which have already been visited.
  for (int32_t Index = FPrivileges->GetCount() - 1; Index >= 0; --Index) {
    TORVPrivilege* Privilege = FPrivileges->GetPrivilege(Index);
    // Tested before the grantor, so a grant that names the authorization on both sides is removed
    // rather than reassigned.
    if (SameString(Privilege->GetGrantedToName(), Name)) {
      std::unique_ptr<TORVConfigObject> Freed(Privilege);
      FPrivileges->Delete(Index);
    } else if (SameString(Privilege->GetGrantorName(), Name)) {
      Privilege->SetGrantorName(System);
    }
  }
  ClearEffectivePrivileges();
}

// ------------------------------------------------ privileged collections

TORVConfigObject* TORVPrivilegedConfigObjects::GetNewObject(TORVUser* OwnerUser) {
  // The new object gets its parent and flags but is not added to the list, so the caller still has
  // to add or free it. Null from CreateObject is passed on.
  TORVConfigObject* Object = CreateObject(OwnerUser);
  if (Object == nullptr) return nullptr;
  Object->SetParent(this);
  PassFlagsToNewObject(*Object);
  return Object;
}

// Visibility is tested only when a user is given and RaiseException is true; otherwise Hidden
// stays false and the object comes back whatever the user's rights. Callers that look up quietly
// must check privileges themselves.
TORVPrivilegedConfigObject* TORVPrivilegedConfigObjects::Found(TORVConfigObject* Object, TORVUser* EffectiveUser,
                                                               bool RaiseException, bool& Hidden) {
  Hidden = false;
  if (Object == nullptr) return nullptr;
  auto* Privileged = static_cast<TORVPrivilegedConfigObject*>(Object);
  Privileged->CheckDynamicCreation();
  Hidden = EffectiveUser != nullptr && RaiseException && !Privileged->ObjectVisible(EffectiveUser);
  return Privileged;
}

TORVPrivilegedConfigObject* TORVPrivilegedConfigObjects::FindByID(int32_t SearchID, TORVUser* EffectiveUser,
                                                                  bool RaiseException) {
  bool Hidden = false;
  TORVPrivilegedConfigObject* Object =
      Found(TORVConfigObjects::FindByID(SearchID, RaiseException), EffectiveUser, RaiseException, Hidden);
  // An object the user may not see is reported as not found rather than as forbidden.
  if (Hidden) ObjectIDNotFoundError(SearchID);
  return Object;
}

TORVPrivilegedConfigObject* TORVPrivilegedConfigObjects::FindByName(const TORVString& SearchName,
                                                                    TORVUser* EffectiveUser, bool RaiseException) {
  bool Hidden = false;
  TORVPrivilegedConfigObject* Object =
      Found(TORVConfigObjects::FindByName(SearchName, RaiseException), EffectiveUser, RaiseException, Hidden);
  if (Hidden) ObjectNameNotFoundError(SearchName);
  return Object;
}

// Goes through the same Found step as the other two searches, so a change to the visibility rule
// there applies to all three.
TORVPrivilegedConfigObject* TORVPrivilegedConfigObjects::FindByInternalName(const TORVString& SearchName,
                                                                            TORVUser* EffectiveUser,
                                                                            bool RaiseException) {
  bool Hidden = false;
  TORVPrivilegedConfigObject* Object = Found(TORVConfigObjects::FindByInternalName(SearchName, RaiseException),
                                             EffectiveUser, RaiseException, Hidden);
  if (Hidden) ObjectNameNotFoundError(SearchName);
  return Object;
}

}  // namespace orv
