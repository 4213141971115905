/*
 * Implements the root object that holds the lists of users, roles, databases, jobs, stores,
 * modules and their like, and that hands out IDs and lock slots. The constructor makes the lists
 * first and the built-in objects after them, because later built-ins are granted to, or created
 * by, earlier ones. Save and Load pass the stored lists through one stream in the same fixed
 * order, and the version at its head decides which lists are read. A failed load leaves the object
 * marked as not read, and Save then refuses to run. Catalog and module events go out through
 * handlers that may be unset.
 */
#include "catalog/orvconfig.h"

#include <memory>

#include "base/orverrors.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvjob.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvstore.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvbitmap.h"
#include "core/orvmath.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"

namespace orv {

namespace {

// Bit counts for the slot search. Slot 0 stands for "no slot", so 4096 bits leave the slots 1 to
// 4095 to give out. Users, jobs and stores share this limit but are numbered separately, so a user
// and a job may hold the same number.
constexpr int32_t UserSlotCount = 4096;
constexpr int32_t ModuleSlotCount = 1024;

}  // namespace

TORVConfig::TORVConfig() : TORVLockableConfigObject(nullptr) {
  FID = 1;
  FDataTypes = std::make_unique<TORVDataTypes>(this);
  FCollations = std::make_unique<TORVCollations>(this);
  FModules = std::make_unique<TORVModules>(this);
  FTextFilters = std::make_unique<TORVTextFilters>(this);
  FWordGenerators = std::make_unique<TORVWordGenerators>(this);
  FMigrators = std::make_unique<TORVMigrators>(this);
  FAuthorizations = std::make_unique<TORVAuthorizations>(this);
  FUsers = std::make_unique<TORVUsers>(this);
  FRoles = std::make_unique<TORVRoles>(this);
  FDatabases = std::make_unique<TORVDatabaseContainers>(this);
  FJobs = std::make_unique<TORVJobs>(this);
  FStores = std::make_unique<TORVStores>(this);
  for (TORVConfigObject* List :
       std::initializer_list<TORVConfigObject*>{FDataTypes.get(), FCollations.get(), FModules.get(),
                                                FTextFilters.get(), FWordGenerators.get(), FMigrators.get(),
                                                FAuthorizations.get(), FUsers.get(), FRoles.get(),
                                                FDatabases.get(), FJobs.get(), FStores.get()})
    List->SetParent(this);
  // The order matters from here on. The Administrator is granted FAdminRole by FSystemUser, both
  // databases are created with FSystemUser and grant to FPublicRole, and the temporary store is
  // created with FSystemUser. Moving a call above the one that sets its pointer would pass on a
  // pointer that is not set yet.
  CreateDefaultWordGenerator();
  CreateSystemUser();
  CreateAdminRole();
  CreatePublicRole();
  CreateAdminUser();
  CreateConfigDatabase();
  CreateCacheDatabase();
  CreateTemporaryStore();
}

// Frees the lists in the reverse order of their making. reset() clears the pointer before it
// deletes the list, so code called back during the teardown finds null instead of a half-destroyed
// list; RefreshAuthorizations and ResetReferences test for exactly that.
TORVConfig::~TORVConfig() {
  FStores.reset();
  FJobs.reset();
  FDatabases.reset();
  FRoles.reset();
  FUsers.reset();
  FAuthorizations.reset();
  FMigrators.reset();
  FWordGenerators.reset();
  FTextFilters.reset();
  FModules.reset();
  FCollations.reset();
  FDataTypes.reset();
}

TORVString TORVConfig::GetTypeName() const { return u"configuration"; }

// ------------------------------------------------------- built-in objects

void TORVConfig::CreateDefaultWordGenerator() {
  auto Generator = std::make_unique<TORVWordGenerator>(this);
  Generator->SetName(u"Default");
  Generator->SetDescription(u"Default Word Generator");
  Generator->SetSystemObject(true);
  // The unique_ptr lets go only after Add has returned. From then on the list keeps the object,
  // and the member pointer is a plain reference that must not be deleted. The other built-in
  // objects are made the same way.
  FWordGenerators->Add(Generator.get());
  FDefaultWordGenerator = Generator.release();
}

void TORVConfig::CreateSystemUser() {
  auto User = std::make_unique<TORVUser>(this);
  User->SetName(u"System");
  User->SetDescription(u"System User");
  User->SetSystemObject(true);
  // The slot is chosen before Add, so the new user is not among the members searched. On the empty
  // list System gets slot 1, and the Administrator, made later, gets 2.
  User->SetLockSlot(GetNewUserLockSlot());
  FUsers->Add(User.get());
  FSystemUser = User.release();
}

void TORVConfig::CreateAdminRole() {
  auto Role = std::make_unique<TORVRole>(this);
  Role->SetName(u"Administrators");
  Role->SetDescription(u"Administrators Role");
  Role->SetSystemObject(true);
  FRoles->Add(Role.get());
  FAdminRole = Role.release();
}

void TORVConfig::CreatePublicRole() {
  auto Role = std::make_unique<TORVRole>(this);
  Role->SetName(u"Public");
  Role->SetDescription(u"Public Role");
  Role->SetSystemObject(true);
  FRoles->Add(Role.get());
  FPublicRole = Role.release();
}

// Unlike System, this user is not marked as a system object; it is stored with the others and can
// be dropped, so FAdminUser may become null later on.
void TORVConfig::CreateAdminUser() {
  auto User = std::make_unique<TORVUser>(this);
  User->SetName(AdminUserName);
  User->SetDescription(u"Administrator User");
  User->SetPassword(DefaultAdminPassword);
  User->SetLockSlot(GetNewUserLockSlot());
  FUsers->Add(User.get());
  FAdminUser = User.release();
  // The role is what makes this user an administrator: IsAdministrator looks for the grant and
  // does not compare with FAdminUser.
  FAdminUser->GrantRole(FSystemUser, FAdminRole);
}

void TORVConfig::CreateConfigDatabase() {
  auto Database = std::make_unique<TORVDatabaseContainer>(this, FSystemUser);
  Database->SetName(u"Configuration");
  Database->SetDescription(u"Configuration Database");
  Database->SetSystemObject(true);
  Database->SetReadOnly(true);
  Database->SetSessionIsolation(true);
  FDatabases->Add(Database.get());
  FConfigDatabase = Database.release();
  FConfigDatabase->GrantDefaultPrivileges();
  // Public may only select here, in a database that is also read-only, whereas the cursor cache
  // database below grants Public all privileges.
  FConfigDatabase->GrantPrivilege(FSystemUser, FPublicRole, PrivilegeSelect);
}

void TORVConfig::CreateCacheDatabase() {
  auto Database = std::make_unique<TORVDatabaseContainer>(this, FSystemUser);
  Database->SetName(u"__Cursor__Cache");
  Database->SetDescription(u"Cached Cursors Database");
  Database->SetSystemObject(true);
  Database->SetSessionIsolation(true);
  FDatabases->Add(Database.get());
  FCacheDatabase = Database.release();
  FCacheDatabase->GrantDefaultPrivileges();
  FCacheDatabase->GrantAllPrivileges(FSystemUser, FPublicRole);
}

void TORVConfig::CreateTemporaryStore() {
  auto Store = std::make_unique<TORVStore>(this, FSystemUser);
  Store->SetName(u"__Temp_Files");
  Store->SetDescription(u"Temporary Files Store");
  Store->SetSystemObject(true);
  Store->SetTemporary(true);
  FStores->Add(Store.get());
  FTemporaryStore = Store.release();
  // Every session makes this store and few read its grants. Its privileges
  // are temporary, numbered within their own list, so making them later
  // takes none of the configuration's IDs and numbers them alike.
  FTemporaryStore->DeferDefaultPrivileges();
}

// ------------------------------------------------------------ IDs, slots

int32_t TORVConfig::GetNextID() {
  WrapIncInteger(FLastID, 1);
  FModified = true;
  return FLastID;
}

void TORVConfig::SetVersion(TORVCurrency Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

// Marks the slots the members hold in a bitmap and takes the first clear one after 0. With slots
// 1, 2 and 4 held the result is 3, so the slot of a removed member is used again. The result is 0
// when no slot is free, and callers must read that as none. Nothing is reserved here: until the
// new member is in the list with its slot set, a second call returns the same number.
int32_t TORVConfig::GetNewLockSlot(TORVConfigObjects& Members, int32_t SlotCount) {
  TORVBitmap Used;
  Used.SetBitCount(SlotCount);
  for (int32_t Index = 0; Index < Members.GetCount(); ++Index) {
    const int32_t Slot = static_cast<TORVLockableConfigObject*>(Members.GetObjects(Index))->GetLockSlot();
    // Members without a slot hold 0 and must not mark a bit.
    if (Slot > 0) Used.SetBit(Slot);
  }
  int32_t Slot = 0;
  return Used.NextBitClear(Slot) ? Slot : 0;
}

int32_t TORVConfig::GetNewUserLockSlot() { return GetNewLockSlot(*FUsers, UserSlotCount); }

int32_t TORVConfig::GetNewJobLockSlot() { return GetNewLockSlot(*FJobs, UserSlotCount); }

int32_t TORVConfig::GetNewStoreLockSlot() { return GetNewLockSlot(*FStores, UserSlotCount); }

int32_t TORVConfig::GetNewModuleLockSlot() { return GetNewLockSlot(*FModules, ModuleSlotCount); }

void TORVConfig::UnloadAllModules() {
  for (int32_t I = 0; I < FModules->GetCount(); ++I) {
    TORVModule* Module = FModules->GetModule(I);
    // Either sign of use is enough: a loaded instance, or a count of instances still above zero.
    if (Module->GetModuleInstance() != 0 || Module->GetModuleInstanceCount() > 0) Module->UnloadModuleInstance(true);
  }
}

bool TORVConfig::IsAdministrator(TORVUser* EffectiveUser) {
  if (EffectiveUser == nullptr) return false;
  // System qualifies by identity, since it is never granted the role in this code; everyone else
  // needs the Administrators role. A null user is refused above.
  return EffectiveUser == FSystemUser || EffectiveUser->HasBeenGrantedRole(FAdminRole);
}

// Rebuilds the combined list from scratch, users first and then roles, so it has to run again
// after either list changes.
void TORVConfig::RefreshAuthorizations() {
  // Built while the lists are made and torn down: either may not exist.
  if (FAuthorizations == nullptr) return;
  FAuthorizations->Clear();
  bool AdminFound = false;
  if (FUsers != nullptr)
    for (int32_t Index = 0; Index < FUsers->GetCount(); ++Index) {
      TORVUser* User = FUsers->GetUser(Index);
      AdminFound = AdminFound || User == FAdminUser;
      FAuthorizations->Add(User);
    }
  // FAdminUser is only compared by address above, never followed, so it may already be stale at
  // this point. When no listed user matches, or there is no user list, it is cleared.
  if (!AdminFound) FAdminUser = nullptr;
  if (FRoles != nullptr)
    for (int32_t Index = 0; Index < FRoles->GetCount(); ++Index) FAuthorizations->Add(FRoles->GetRole(Index));
}

// ------------------------------------------------------ object overrides

void TORVConfig::Validate() {
  TORVLockableConfigObject::Validate();
  FUsers->Validate();
  FRoles->Validate();
  FDatabases->Validate();
  FJobs->Validate();
  FStores->Validate();
  FModules->Validate();
}

void TORVConfig::Reset() {
  TORVLockableConfigObject::Reset();
  FTextFilters->Reset();
  FWordGenerators->Reset();
  FUsers->Reset();
  FRoles->Reset();
  FDatabases->Reset();
  FJobs->Reset();
  FStores->Reset();
  FModules->Reset();
}

void TORVConfig::ResetReferences() {
  TORVLockableConfigObject::ResetReferences();
  // Done ahead of the check below, so the generation advances even while the lists are missing.
  AdvanceRoleGeneration();
  // Called by the base constructor's callers too: the lists may not exist.
  if (FStores == nullptr) return;
  // FStores is made last and freed first, so finding it set means that all the lists named here
  // exist. A list added to the constructor after FStores would break that test.
  for (TORVConfigObjects* List : std::initializer_list<TORVConfigObjects*>{
           FTextFilters.get(), FWordGenerators.get(), FMigrators.get(), FUsers.get(), FRoles.get(),
           FDatabases.get(), FJobs.get(), FStores.get(), FModules.get()})
    List->ResetReferences();
}

void TORVConfig::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVConfig*>(FromObject);
  // A source of another class has given its base part by now and has no version or ID counter to
  // copy. The lists themselves are not copied here.
  if (From == nullptr) return;
  FVersion = From->FVersion;
  FLastID = From->FLastID;
}

void TORVConfig::RunFillBuiltInLists() const {
  // Cleared first: the filler reaches the lists through their getters.
  std::function<void(TORVConfig&)> Fill = std::move(FOnFillBuiltInLists);
  FOnFillBuiltInLists = nullptr;
  // The root is never made const; the lists behind the const getters
  // change all the same.
  auto& Self = const_cast<TORVConfig&>(*this);
  // Filling the built-in lists is no change to the stored configuration, though it may set the
  // flag, for example by taking IDs. The earlier value is put back so that merely reading a list
  // does not call for a save.
  const bool Modified = FModified;
  Fill(Self);
  Self.FModified = Modified;
}

int32_t TORVConfig::GetMemorySize() {
  // The lists are filled first; otherwise the size would depend on whether someone had already
  // read them.
  FillBuiltInLists();
  int32_t Size = TORVLockableConfigObject::GetMemorySize() + StringSize(FPath);
  for (TORVConfigObjects* List : std::initializer_list<TORVConfigObjects*>{
           FDataTypes.get(), FCollations.get(), FModules.get(), FTextFilters.get(), FWordGenerators.get(),
           FMigrators.get(), FAuthorizations.get(), FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(),
           FStores.get()})
    Size += List->GetMemorySize();
  return Size;
}

int32_t TORVConfig::GetMemoryCount() {
  FillBuiltInLists();
  // Starts at 1 for the configuration itself, then adds the direct members of each list; what
  // those members contain is not counted here.
  int32_t Count = 1;
  for (TORVConfigObjects* List : std::initializer_list<TORVConfigObjects*>{
           FDataTypes.get(), FCollations.get(), FModules.get(), FTextFilters.get(), FWordGenerators.get(),
           FMigrators.get(), FAuthorizations.get(), FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(),
           FStores.get()})
    Count += List->GetCount();
  return Count;
}

void TORVConfig::CheckInvariants() const {
  TORVLockableConfigObject::CheckInvariants();
  CheckListInvariants({FDataTypes.get(), FCollations.get(), FModules.get(), FTextFilters.get(), FWordGenerators.get(),
                       FMigrators.get(), FAuthorizations.get(), FUsers.get(), FRoles.get(), FDatabases.get(),
                       FJobs.get(), FStores.get()});
}

// ---------------------------------------------------------------- stream

void TORVConfig::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  // FLoadComplete stays false after a load that failed midway. Writing then would replace the
  // stored configuration with a partly read one.
  if (!FLoadComplete) ValidateError(ORV_CONFIG_NOT_READ_MSG, 0, 0);
  Stream.WriteCurrency(FVersion);
  Stream.WriteInteger(FLastID);
  // This order is the stream format and must match LoadLists. The data types, collations and
  // authorizations are not written. Migrators, stores and modules are written whatever FVersion
  // says, while reading them back depends on it.
  FTextFilters->Save(Stream, CRCOnly);
  FWordGenerators->Save(Stream, CRCOnly);
  FMigrators->Save(Stream, CRCOnly);
  FUsers->Save(Stream, CRCOnly);
  FRoles->Save(Stream, CRCOnly);
  FDatabases->Save(Stream, CRCOnly);
  FJobs->Save(Stream, CRCOnly);
  FStores->Save(Stream, CRCOnly);
  FModules->Save(Stream, CRCOnly);
  FModified = false;
}

void TORVConfig::LoadLists(TORVMemoryStream& Stream) {
  FLastID = Stream.ReadInteger();
  FTextFilters->Load(Stream);
  FWordGenerators->Load(Stream);
  // Mind the two kinds of comparison: a stream of exactly MigratorsVersion has no migrators, but
  // one of exactly StoresVersion or ModulesVersion does have that list. Reading a list that is
  // absent, or skipping one that is present, would shift every later read.
  if (FVersion > MigratorsVersion) FMigrators->Load(Stream);
  FUsers->Load(Stream);
  FRoles->Load(Stream);
  FDatabases->Load(Stream);
  FJobs->Load(Stream);
  if (FVersion >= StoresVersion) FStores->Load(Stream);
  if (FVersion >= ModulesVersion) FModules->Load(Stream);
}

void TORVConfig::Load(TORVMemoryStream& Stream) {
  // The version comes first because LoadLists branches on it, and it is checked before any list is
  // touched.
  FVersion = Stream.ReadCurrency();
  CheckEngineVersion(FVersion);
  FLoadComplete = false;
  try {
    LoadLists(Stream);
  } catch (...) {
    // Members already freed or replaced must not stay referenced.
    ResetReferences();
    // FLoadComplete is still false here, so the caller gets the error and Save stays blocked until
    // a later load succeeds.
    throw;
  }
  ResetReferences();
  FLoadComplete = true;
  // Cleared last, so nothing set while the lists were read makes a freshly loaded configuration
  // look changed.
  FModified = false;
}

// ---------------------------------------------------------------- events

void TORVConfig::DoObjectRemoved(TORVConfigObject* ConfigObject) {
  // The Administrator is stored, so another session may have dropped it.
  if (ConfigObject == FAdminUser) FAdminUser = nullptr;
  // The handler runs after FAdminUser is cleared, so it cannot reach the removed user through that
  // pointer.
  if (FOnObjectRemoved) FOnObjectRemoved(ConfigObject);
}

void TORVConfig::DoBeginReadCatalog(TORVDatabaseContainer* Database) {
  if (FOnBeginReadCatalog) FOnBeginReadCatalog(Database);
}

void TORVConfig::DoEndReadCatalog(TORVDatabaseContainer* Database) {
  if (FOnEndReadCatalog) FOnEndReadCatalog(Database);
}

void TORVConfig::DoBeginUpdateCatalog(TORVDatabaseContainer* Database) {
  if (FOnBeginUpdateCatalog) FOnBeginUpdateCatalog(Database);
}

void TORVConfig::DoCancelUpdateCatalog(TORVDatabaseContainer* Database, const std::exception* Error) {
  if (FOnCancelUpdateCatalog) FOnCancelUpdateCatalog(Database, Error);
}

void TORVConfig::DoEndUpdateCatalog(TORVDatabaseContainer* Database) {
  if (FOnEndUpdateCatalog) FOnEndUpdateCatalog(Database);
}

void TORVConfig::DoModuleLoad(TORVModule* Module) {
  if (FOnModuleLoad) FOnModuleLoad(Module);
}

void TORVConfig::DoModuleLoadError(TORVModule* Module, const std::exception& LoadException) {
  if (FOnModuleLoadError) FOnModuleLoadError(Module, LoadException);
}

// DataSize is passed by reference so the handler can change it; without a handler it keeps the
// caller's value.
void TORVConfig::DoModuleCallback(TORVModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize) {
  if (FOnModuleCallback) FOnModuleCallback(Module, ID, Data, DataSize);
}

void TORVConfig::DoModuleUnload(TORVModule* Module) {
  if (FOnModuleUnload) FOnModuleUnload(Module);
}

TORVString TORVConfig::DoGetInformationCollationName(int32_t Collation) {
  // Without a handler the name is empty, which callers must be ready for.
  return FOnGetInformationCollationName ? FOnGetInformationCollationName(Collation) : TORVString();
}

}  // namespace orv
