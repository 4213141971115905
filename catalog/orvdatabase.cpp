/*
 * Implements the configuration object that describes one database: its field copy, its streamed
 * form, its SQL text and the two table descriptions for databases and their privileges. A
 * container may own a catalog, and lock and transaction calls then pass through to that catalog's
 * default schema, container first on the way in and schema first on the way out. Dependency walks
 * go through the same schema, bracketed by events raised on FConfig. FCatalog is tested only after
 * the begin event, so a handler of that event can attach the catalog in time for the walk.
 */
#include "catalog/orvdatabase.h"

#include <memory>

#include "base/orverrors.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvschema.h"
#include "catalog/orvwordgen.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"

namespace orv {

namespace {

constexpr char16_t CatalogReadMsg[] = u"The catalog was not read properly";

// Catalogs name authorizations (owners, grantees, grantors) and word
// generators (text indexes); a rename or drop of either must reach them, or
// an index would keep the name of a generator that no longer exists.
bool ReachesCatalog(TORVConfigObject* Obj) {
  // A cast of nullptr yields nullptr, so a null Obj reaches no catalog. Classes derived from
  // either type match too.
  return dynamic_cast<TORVAuthorization*>(Obj) != nullptr || dynamic_cast<TORVWordGenerator*>(Obj) != nullptr;
}

}  // namespace

// FMaxSessionCount stays 0 here, from the header's initializer, until Load or a setter gives it a
// value.
TORVDatabaseContainer::TORVDatabaseContainer(TORVConfig* OwnerConfig) : TORVPrivilegedConfigObject(OwnerConfig) {
  ReplacePrivileges(std::make_unique<TORVDatabasePrivileges>(OwnerConfig));
}

TORVDatabaseContainer::TORVDatabaseContainer(TORVConfig* OwnerConfig, TORVUser* OwnerUser)
    : TORVPrivilegedConfigObject(OwnerConfig, OwnerUser), FMaxSessionCount(4096) {
  ReplacePrivileges(std::make_unique<TORVDatabasePrivileges>(OwnerConfig));
}

// Defined here rather than in the header because the header only forward-declares TORVCatalog, and
// unique_ptr needs the complete type to delete it.
TORVDatabaseContainer::~TORVDatabaseContainer() = default;

TORVString TORVDatabaseContainer::GetTypeName() const { return u"database"; }

void TORVDatabaseContainer::SetCatalog(std::unique_ptr<TORVCatalog> Value) {
  FCatalog = std::move(Value);
  // The parent is set only once the container owns the catalog; a null Value simply leaves none
  // attached.
  if (FCatalog != nullptr) FCatalog->SetParent(this);
}

std::unique_ptr<TORVCatalog> TORVDatabaseContainer::ReleaseCatalog() {
  // The back pointer is cleared before ownership passes on, since the caller may keep the catalog
  // longer than this container lives.
  if (FCatalog != nullptr) FCatalog->SetParent(nullptr);
  return std::move(FCatalog);
}

void TORVDatabaseContainer::GrantAllPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeSelect);
  // Relies on the privilege numbers from Create to Restore being consecutive: a new constant
  // placed between them would be granted here as well.
  for (int32_t Number = PrivilegeCreate; Number <= PrivilegeRestore; ++Number)
    GrantPrivilege(EffectiveUser, GrantTo, Number);
}

void TORVDatabaseContainer::GrantRestrictedPrivileges(TORVUser* EffectiveUser, TORVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, PrivilegeSelect);
}

// An object of another class gives only what the base copies. The catalog is not copied, as it has
// a single owner, and FSessionIsolation keeps its value too. Fields are written directly, so the
// setters' change tracking is not triggered by these lines.
void TORVDatabaseContainer::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVPrivilegedConfigObject::Assign(FromObject, CopyReferences);
  auto* From = dynamic_cast<TORVDatabaseContainer*>(FromObject);
  if (From == nullptr) return;
  FPath = From->FPath;
  FInMemory = From->FInMemory;
  FEncryptedCatalog = From->FEncryptedCatalog;
  FMaxSessionCount = From->FMaxSessionCount;
  FDefaultCollation = From->FDefaultCollation;
}

// The fields carry no tags, so this order is the format: Load must read the same types in the same
// sequence, and a new field needs a version test there.
void TORVDatabaseContainer::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVPrivilegedConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(FPath);
  Stream.WriteBoolean(FInMemory);
  Stream.WriteBoolean(FEncryptedCatalog);
  Stream.WriteInteger(FMaxSessionCount);
  Stream.WriteInteger(FDefaultCollation);
}

void TORVDatabaseContainer::Load(TORVMemoryStream& Stream) {
  TORVPrivilegedConfigObject::Load(Stream);
  const TORVCurrency Version = GetConfigVersion();
  FPath.clear();
  Stream.ReadString(FPath);
  FInMemory = Stream.ReadBoolean();
  // The test is strict: a 1.06 stream has no such flag. Reading one anyway would consume the first
  // part of the session limit and shift everything after it.
  FEncryptedCatalog = Version > EncryptedCatalogVersion ? Stream.ReadBoolean() : false;
  FMaxSessionCount = Stream.ReadInteger();
  // Here the boundary version itself counts: a 2.04 stream has the collation, while an older one
  // ends its fields at the session limit and gets 0.
  FDefaultCollation = Version >= AttributesVersion ? Stream.ReadInteger() : 0;
}

// The figure rises and falls as a catalog is attached or released.
int32_t TORVDatabaseContainer::GetMemorySize() {
  return TORVPrivilegedConfigObject::GetMemorySize() + StringSize(FPath) +
         (FCatalog != nullptr ? FCatalog->GetMemorySize() : 0);
}

int32_t TORVDatabaseContainer::GetMemoryCount() {
  return TORVPrivilegedConfigObject::GetMemoryCount() + (FCatalog != nullptr ? FCatalog->GetMemoryCount() : 0);
}

void TORVDatabaseContainer::CheckInvariants() const {
  TORVPrivilegedConfigObject::CheckInvariants();
  if (FCatalog != nullptr) FCatalog->CheckInvariants();
}

// An in-memory database yields three parts on separate lines: CREATE DATABASE with the quoted
// name, IN MEMORY, and the catalog encryption, followed by the description lines. Restricted keeps
// the PATH clause but empties it, so the location is not disclosed. The session limit and default
// collation do not appear in the text.
TORVString TORVDatabaseContainer::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                               bool Restricted) {
  TORVString Result = u"CREATE DATABASE " + QuotedString(FName, u'"') + u"\r\n";
  if (FInMemory)
    Result += u"IN MEMORY";
  else
    Result += u"PATH " + QuotedString(Restricted ? TORVString() : FPath, u'\'');
  Result += FEncryptedCatalog ? u"\r\nENCRYPTED CATALOG" : u"\r\nUNENCRYPTED CATALOG";
  return Result + DescriptionLines(FDescription, FAttributes);
}

TORVString TORVDatabaseContainer::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP DATABASE " + QuotedString(FName, u'"');
}

void TORVDatabaseContainer::Lock(TORVLockType LockType) {
  TORVPrivilegedConfigObject::Lock(LockType);
  if (FCatalog == nullptr) return;
  // If the schema cannot be locked, the container lock just taken is given back before the error
  // goes on; otherwise it would stay held by a caller who believes Lock failed. A failure of the
  // base Lock is outside the try, as there is nothing to undo yet.
  try {
    FCatalog->GetDefaultSchema()->Lock(LockType);
  } catch (...) {
    TORVPrivilegedConfigObject::Unlock(LockType);
    throw;
  }
}

void TORVDatabaseContainer::Unlock(TORVLockType LockType) {
  // Pairs with Lock only if the same catalog is attached for both calls, because the schema is
  // looked up afresh each time.
  if (FCatalog != nullptr) FCatalog->GetDefaultSchema()->Unlock(LockType);
  TORVPrivilegedConfigObject::Unlock(LockType);
}

void TORVDatabaseContainer::IncTransactionLockCount() {
  TORVPrivilegedConfigObject::IncTransactionLockCount();
  if (FCatalog != nullptr) FCatalog->GetDefaultSchema()->IncTransactionLockCount();
}

void TORVDatabaseContainer::DecTransactionLockCount() {
  if (FCatalog != nullptr) FCatalog->GetDefaultSchema()->DecTransactionLockCount();
  TORVPrivilegedConfigObject::DecTransactionLockCount();
}

void TORVDatabaseContainer::StartTransaction() {
  TORVPrivilegedConfigObject::StartTransaction();
  if (FCatalog != nullptr) FCatalog->GetDefaultSchema()->StartTransaction();
}

void TORVDatabaseContainer::EndTransaction() {
  if (FCatalog != nullptr) FCatalog->GetDefaultSchema()->EndTransaction();
  TORVPrivilegedConfigObject::EndTransaction();
}

void TORVDatabaseContainer::AddDependenciesToObject(TORVConfigObject* Obj) {
  TORVPrivilegedConfigObject::AddDependenciesToObject(Obj);
  if (FConfig == nullptr || dynamic_cast<TORVAuthorization*>(Obj) == nullptr) return;
  // Raised outside the try, so a begin event that throws gets no matching end event.
  FConfig->DoBeginReadCatalog(this);
  try {
    // CatalogReadError is virtual, and an override must throw as well: the next statement
    // dereferences FCatalog.
    if (FCatalog == nullptr) CatalogReadError();
    for (TORVConfigObjects* List : FCatalog->GetDefaultSchema()->GetUserObjectLists())
      List->AddDependenciesToObject(Obj);
  } catch (...) {
    // The end event is raised on both ways out, here and after the block. Unlike in UpdateCatalog,
    // the error then reaches the caller.
    FConfig->DoEndReadCatalog(this);
    throw;
  }
  FConfig->DoEndReadCatalog(this);
}

// Without a configuration there are no events to raise, and Walk is not run.
void TORVDatabaseContainer::UpdateCatalog(const std::function<void(TORVConfigObjects&)>& Walk) {
  if (FConfig == nullptr) return;
  try {
    // Inside the try, unlike the read event above, so that a failed begin is also reported through
    // the cancel event. The same holds for a failing end event: an update that cannot be completed
    // is cancelled.
    FConfig->DoBeginUpdateCatalog(this);
    if (FCatalog == nullptr) CatalogReadError();
    for (TORVConfigObjects* List : FCatalog->GetDefaultSchema()->GetUserObjectLists()) Walk(*List);
    FConfig->DoEndUpdateCatalog(this);
  } catch (const std::exception& E) {
    // The authorization is renamed or dropped in the configuration whatever
    // a database's catalog says; the session reports the database it could
    // not update.
    FConfig->DoCancelUpdateCatalog(this, &E);
  }
}

void TORVDatabaseContainer::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  TORVPrivilegedConfigObject::RenameDependenciesToObject(Obj, NewName);
  if (!ReachesCatalog(Obj)) return;
  // NewName is captured by reference, which holds because UpdateCatalog finishes with Walk before
  // it returns; it must not store the function for later.
  UpdateCatalog([Obj, &NewName](TORVConfigObjects& List) { List.RenameDependenciesToObject(Obj, NewName); });
}

void TORVDatabaseContainer::DeleteDependenciesToObject(TORVConfigObject* Obj) {
  TORVPrivilegedConfigObject::DeleteDependenciesToObject(Obj);
  if (!ReachesCatalog(Obj)) return;
  UpdateCatalog([Obj](TORVConfigObjects& List) { List.DeleteDependenciesToObject(Obj); });
}

void TORVDatabaseContainer::CatalogReadError() { ValidateError(CatalogReadMsg, 0, 0); }

// This setter and the four below return early on an equal value, so that writing back what is
// already there does not mark the object as modified. SetSessionIsolation has no such marking, and
// Save does not write its field.
void TORVDatabaseContainer::SetPath(const TORVString& Value) {
  if (Value == FPath) return;
  FPath = Value;
  SetModified(true);
}

void TORVDatabaseContainer::SetInMemory(bool Value) {
  if (Value == FInMemory) return;
  FInMemory = Value;
  SetModified(true);
}

void TORVDatabaseContainer::SetEncryptedCatalog(bool Value) {
  if (Value == FEncryptedCatalog) return;
  FEncryptedCatalog = Value;
  SetModified(true);
}

void TORVDatabaseContainer::SetDefaultCollation(int32_t Value) {
  if (Value == FDefaultCollation) return;
  FDefaultCollation = Value;
  SetModified(true);
}

void TORVDatabaseContainer::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

TORVString TORVDatabaseContainers::GetTypeName() const { return u"database"; }

const TORVConfigObjectsClass& DatabasesClass() {
  // Both objects are static because Class keeps the address of Description and callers receive a
  // reference to Class. They are built on the first call. Index columns are numbered from 1, so
  // the Name index refers to the first column; reordering the columns means renumbering it.
  static const TORVTableDescription Description{
      {TableText(u"Name", 80, true), TableClob(u"Description", false), TableClob(u"Attributes", false),
       TableText(u"Path", 255, true), TableColumn(u"InMemory", dtBoolean), TableColumn(u"EncryptedCatalog", dtBoolean),
       TableText(u"DefaultCollation", 80, true), TableText(u"CatalogCharacterSet", 30, true),
       TableColumn(u"CatalogVersion", dtDecimal, 2), TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)},
      {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVDatabaseContainers(Config); },
                                            u"Databases", &Description};
  return Class;
}

const TORVConfigObjectsClass& DatabasePrivilegesClass() {
  // Uses the table layout that PrivilegesTableDescription supplies instead of defining one for
  // databases.
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVDatabasePrivileges(Config); },
                                            u"DatabasePrivileges", &PrivilegesTableDescription()};
  return Class;
}

}  // namespace orv
