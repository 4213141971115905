#include "local/orvlocaldbcache.h"

#include <utility>
#include <vector>

#include "core/orvpreparedmgr.h"

namespace orv {

// What the object cache holds: the manager with the text and position it
// was prepared from. It frees its manager unless Release took it away.
class TORVCachedManagers::TEntry : public TORVBaseObject {
 public:
  TEntry(TORVCachedManagers& Owner, const TORVString& Text, int32_t StartLine, int32_t StartColumn,
         TORVPreparedManager* Manager)
      : FOwner(Owner), FText(Text), FStartLine(StartLine), FStartColumn(StartColumn), FManager(Manager) {}
  ~TEntry() override {
    if (FManager == nullptr) return;
    FOwner.FEntries.erase(FManager);
    delete FManager;
  }

  bool Matches(const TORVString& Text, int32_t StartLine, int32_t StartColumn) const {
    return FStartLine == StartLine && FStartColumn == StartColumn && FText == Text;
  }

  TORVCachedManagers& FOwner;
  TORVString FText;
  int32_t FStartLine;
  int32_t FStartColumn;
  TORVPreparedManager* FManager;
};

TORVCachedManagers::TORVCachedManagers(TORVLocalDatabaseManager* ADatabaseManager, int32_t Size,
                                       TORVSetCachedEvent SetCached)
    : FDatabaseManager(ADatabaseManager), FSetCached(std::move(SetCached)), FManagers(Size) {
  // Clear(true) hands over the entries still in use: their managers stay
  // with their users, who free them once they are no longer cached.
  FManagers.SetOnRemove([this](TORVBaseObject* Object) { Release(static_cast<TEntry*>(Object)); });
}

TORVCachedManagers::~TORVCachedManagers() { Clear(false); }

TORVPreparedManager* TORVCachedManagers::Get(const TORVString& Text, int32_t StartLine, int32_t StartColumn) {
  const uint32_t ID = CalculateCRC32(Text);
  // Entries of another text under the same CRC-32 are held in use while
  // the search goes on past them, then given back.
  std::vector<TEntry*> Others;
  TEntry* Found = nullptr;
  while (auto* Entry = static_cast<TEntry*>(FManagers.Get(ID))) {
    if (Entry->Matches(Text, StartLine, StartColumn)) {
      Found = Entry;
      break;
    }
    Others.push_back(Entry);
  }
  for (TEntry* Other : Others) FManagers.Put(Other);
  return Found != nullptr ? Found->FManager : nullptr;
}

void TORVCachedManagers::Add(const TORVString& Text, int32_t StartLine, int32_t StartColumn,
                             TORVPreparedManager* Manager) {
  auto* Entry = new TEntry(*this, Text, StartLine, StartColumn, Manager);
  FEntries.emplace(Manager, Entry);
  try {
    FManagers.Add(CalculateCRC32(Text), Entry);
  } catch (...) {
    // The caller still owns the manager it could not cache.
    FEntries.erase(Manager);
    Entry->FManager = nullptr;
    delete Entry;
    throw;
  }
  FSetCached(*Manager, true);
}

bool TORVCachedManagers::Put(TORVPreparedManager* Manager) {
  auto Found = FEntries.find(Manager);
  if (Found == FEntries.end()) return false;
  FManagers.Put(Found->second);
  return true;
}

void TORVCachedManagers::Release(TEntry* Entry) {
  FSetCached(*Entry->FManager, false);
  FEntries.erase(Entry->FManager);
  Entry->FManager = nullptr;
  delete Entry;
}

void TORVCachedManagers::Clear(bool FreeManagers) {
  if (FreeManagers) {
    FManagers.Clear(true);
    return;
  }
  std::vector<TEntry*> Entries;
  Entries.reserve(FEntries.size());
  for (auto& [Manager, Entry] : FEntries) {
    FSetCached(*Entry->FManager, false);
    Entry->FManager = nullptr;
    Entries.push_back(Entry);
  }
  FEntries.clear();
  FManagers.Clear(false);
  for (TEntry* Entry : Entries) delete Entry;
}

}  // namespace orv
