/*
 * Carries one field, the user version, through copying, comparing, saving and loading of a schema
 * object. Each override runs the base class first and handles the version after it, so Save and
 * Load stay in step. The setter marks the object modified, while Assign and Load write the field
 * directly.
 */
#include "catalog/orvschemaobject.h"

#include "base/orvmemocast.h"
#include "catalog/orvschema.h"
#include "core/orvstream.h"

namespace orv {

TORVPrivilegedSchemaObject::TORVPrivilegedSchemaObject(TORVConfig* OwnerConfig)
    : TORVCatalogBound<TORVPrivilegedConfigObject>(OwnerConfig) {}

TORVPrivilegedSchemaObject::TORVPrivilegedSchemaObject(TORVConfig* OwnerConfig, TORVUser* OwnerUser)
    : TORVCatalogBound<TORVPrivilegedConfigObject>(OwnerConfig, OwnerUser) {}

TORVSchema* TORVPrivilegedSchemaObject::GetSchema() const {
  return FParent != nullptr ? MemoCast<TORVSchema>(FParent->GetParent()) : nullptr;
}

void TORVPrivilegedSchemaObject::SetUserVersion(TORVCurrency Value) {
  if (Value == FUserVersion) return;
  FUserVersion = Value;
  SetModified(true);
}

void TORVPrivilegedSchemaObject::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TORVPrivilegedSchemaObject*>(FromObject)) FUserVersion = From->FUserVersion;
}

bool TORVPrivilegedSchemaObject::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVCatalogBound<TORVPrivilegedConfigObject>::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVPrivilegedSchemaObject*>(ObjectToCompare);
  // An object of another class has no user version to compare, so the base result stands.
  return Other == nullptr || Other->FUserVersion == FUserVersion;
}

void TORVPrivilegedSchemaObject::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Save(Stream, CRCOnly);
  Stream.WriteCurrency(FUserVersion);
}

void TORVPrivilegedSchemaObject::Load(TORVMemoryStream& Stream) {
  TORVCatalogBound<TORVPrivilegedConfigObject>::Load(Stream);
  // Older streams hold no version at this point, and reading one would consume bytes of whatever
  // follows. FUserVersion then keeps its value.
  if (GetConfigVersion() >= SchemaObjectVersionVersion) FUserVersion = Stream.ReadCurrency();
}

}  // namespace orv
