#include "catalog/orvcatalogobject.h"

#include "base/orvmemocast.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"

namespace orv {

TORVCatalog* CatalogOf(const TORVConfigObject* Object) {
  for (TORVConfigObject* Holder = Object != nullptr ? Object->GetParent() : nullptr; Holder != nullptr;
       Holder = Holder->GetParent())
    // Every stream version and modified flag asks this, a few levels up
    // each time: one flag a level, where a cast searches the class
    // hierarchy and even an exact type test compares names at each holder
    // that is no catalog.
    if (Holder->IsCatalog()) return static_cast<TORVCatalog*>(Holder);
  return nullptr;
}

int32_t CatalogNextID(TORVCatalog* Catalog) { return Catalog->GetNextID(); }

bool CatalogModified(TORVCatalog* Catalog) { return Catalog->GetModified(); }

void CatalogSetModified(TORVCatalog* Catalog, bool Value) { Catalog->SetModified(Value); }

TORVCurrency CatalogVersion(TORVCatalog* Catalog) { return Catalog->GetVersion(); }

int32_t CatalogCharacterSet(TORVCatalog* Catalog) { return Catalog->GetConfigCharacterSet(); }

bool GivenCatalogVersion(const TORVConfigObject* Object, TORVCurrency& Version) {
  for (const TORVConfigObject* Holder = Object; Holder != nullptr; Holder = Holder->GetParent())
    if (const auto* Objects = MemoCast<const TORVCatalogObjects>(Holder))
      if (Objects->GetCatalogVersionGiven()) {
        Version = const_cast<TORVCatalogObjects*>(Objects)->GetCatalogVersion();
        return true;
      }
  return false;
}

TORVCurrency TORVCatalogObject::GetConfigVersion() {
  if (GetCatalog() != nullptr) return TORVCatalogBound<TORVConfigObject>::GetConfigVersion();
  TORVCurrency Version;
  return GivenCatalogVersion(GetParent(), Version) ? Version : TORVCatalogBound<TORVConfigObject>::GetConfigVersion();
}

TORVCurrency TORVCatalogObjects::GetCatalogVersion() {
  TORVCatalog* Catalog = GetCatalog();
  if (Catalog != nullptr) return CatalogVersion(Catalog);
  if (FCatalogVersionGiven) return FCatalogVersion;
  TORVCurrency Version;
  return GivenCatalogVersion(GetParent(), Version) ? Version : TORVCatalogBound<TORVConfigObjects>::GetConfigVersion();
}

void TORVCatalogObject::SetModified(bool Value) {
  // Neither the catalog's flag nor the configuration's is marked for these.
  if (FParent == nullptr || FSystemObject || FTemporary || FTemporaryForSession) return;
  if (TORVCatalog* Catalog = CatalogOf(this))
    Catalog->SetModified(Value);
  else if (FConfig != nullptr)
    FConfig->SetModified(Value);
}

int32_t TORVCatalogObject::GetConfigCharacterSet() {
  for (TORVConfigObject* Holder = FParent; Holder != nullptr; Holder = Holder->GetParent())
    if (auto* Objects = MemoCast<TORVCatalogObjects>(Holder)) return Objects->GetCatalogCharacterSet();
  return CharacterSetAnsi;
}

}  // namespace orv
