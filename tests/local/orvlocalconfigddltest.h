// Helpers of the configuration DDL tests: statements driven as the
// evaluator drives them (Begin, fill, End, and Cancel when either raises),
// the status messages a session sends, and the configuration as a fresh
// session reads it back from the file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvstore.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocalsessiontest.h"

namespace orv::test {

// The names of the files in Path, sorted; empty when Path is missing.
inline std::set<std::string> FilesIn(const std::filesystem::path& Path) {
  std::set<std::string> Names;
  if (!std::filesystem::exists(Path)) return Names;
  for (const std::filesystem::directory_entry& Entry : std::filesystem::directory_iterator(Path))
    Names.insert(Entry.path().filename());
  return Names;
}

// CREATE as the evaluator runs it: Fill changes the new object between
// Begin and End; a failure of either is handed to Cancel and raised again.
template <typename TObject>
void RunCreate(const std::function<TObject*()>& Begin, const std::function<void(TObject&)>& Fill,
               const std::function<void(TObject*)>& End, const std::function<void(TObject*)>& Cancel) {
  TObject* Object = Begin();
  try {
    if (Fill) Fill(*Object);
    End(Object);
  } catch (...) {
    Cancel(Object);
    throw;
  }
}

inline void CreateDatabase(TORVLocalSessionManager& Session, const TORVString& Name, const TORVString& Path,
                           const std::function<void(TORVDatabaseContainer&)>& Fill = {}) {
  RunCreate<TORVDatabaseContainer>(
      [&] { return Session.BeginCreateDatabase(Name); },
      [&](TORVDatabaseContainer& Database) {
        Database.SetPath(Path);
        if (Fill) Fill(Database);
      },
      [&](TORVDatabaseContainer* Database) { Session.EndCreateDatabase(Database); },
      [&](TORVDatabaseContainer* Database) { Session.CancelCreateDatabase(Database); });
}

// A local store at Path.
inline void CreateStore(TORVLocalSessionManager& Session, const TORVString& Name, const TORVString& Path) {
  RunCreate<TORVStore>(
      [&] { return Session.BeginCreateStore(Name); },
      [&](TORVStore& Store) {
        Store.SetStoreType(LocalStoreType);
        Store.SetPath(Path);
      },
      [&](TORVStore* Store) { Session.EndCreateStore(Store); },
      [&](TORVStore* Store) { Session.CancelCreateStore(Store); });
}

// ALTER STORE as the evaluator runs it: the existing object is changed in
// place between Begin and End.
inline void AlterStore(TORVLocalSessionManager& Session, const TORVString& Name,
                       const std::function<void(TORVStore&)>& Change) {
  TORVStore* Existing = Session.BeginAlterStore(Name);
  try {
    Change(*Existing);
    Session.EndAlterStore(Existing);
  } catch (...) {
    Session.CancelAlterStore(Existing);
    throw;
  }
}

// ALTER DATABASE as the evaluator runs it: a separate new definition,
// assigned from the existing one, marked temporary and changed by Change.
inline void AlterDatabase(TORVLocalSessionManager& Session, const TORVString& Name,
                          const std::function<void(TORVDatabaseContainer&)>& Change) {
  TORVDatabaseContainer* Existing = Session.BeginAlterDatabase(Name);
  TORVDatabaseContainer* NewDefinition = nullptr;
  try {
    NewDefinition = static_cast<TORVDatabaseContainer*>(
        Session.GetConfig()->GetDatabases().GetNewObject(Session.GetCurrentUser()));
    NewDefinition->Assign(Existing, false);
    NewDefinition->SetTemporary(true);
    Change(*NewDefinition);
    Session.EndAlterDatabase(Existing, NewDefinition);
  } catch (...) {
    Session.CancelAlterDatabase(Existing, NewDefinition);
    EXPECT_EQ(NewDefinition, nullptr);
    throw;
  }
  EXPECT_EQ(NewDefinition, nullptr);
}

class ConfigDDLTest : public LocalDatabaseTest {
 protected:
  // A logged-in session whose status messages land in Sent.
  TORVLocalSessionManager* Watched(const TORVString& Name = u"Session") {
    TORVLocalSessionManager* Session = LoggedIn(Name);
    Session->SetOnStatusMessage([this](const TORVString& Msg) { Sent.push_back(StringToUtf8(Msg)); });
    return Session;
  }

  std::filesystem::path ConfigFile() const { return Folder() / "ORVConfig.ORVCfg"; }

  // The names of one list of the configuration, as a new session of this
  // process reads them from the file.
  std::set<std::string> NamesOnDisk(TORVConfigObjects& (*List)(TORVConfig&)) {
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader" + IntToString(++FReaders));
    std::set<std::string> Names;
    TORVConfigObjects& Objects = List(*Reader->GetConfig());
    for (int32_t Index = 0; Index < Objects.GetCount(); ++Index)
      if (!Objects.GetObjects(Index)->GetSystemObject())
        Names.insert(StringToUtf8(Objects.GetObjects(Index)->GetName()));
    FreeSession(Reader);
    return Names;
  }
  std::set<std::string> DatabasesOnDisk() {
    return NamesOnDisk([](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetDatabases(); });
  }
  std::set<std::string> StoresOnDisk() {
    return NamesOnDisk([](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetStores(); });
  }

  std::vector<std::string> Sent;

 private:
  int32_t FReaders = 0;
};

}  // namespace orv::test
