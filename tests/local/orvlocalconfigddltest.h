// Helpers of the configuration DDL tests: statements driven as the
// evaluator drives them (Begin, fill, End, and Cancel when either raises),
// the status messages a session sends, and the configuration as a fresh
// session reads it back from the file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvjob.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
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
// ALTER of the kinds changed in place (users, roles, jobs) takes the same
// shape with the existing object.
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

inline void CreateUser(TORVLocalSessionManager& Session, const TORVString& Name,
                       const TORVString& Password = u"secret") {
  RunCreate<TORVUser>(
      [&] { return Session.BeginCreateUser(Name); }, [&](TORVUser& User) { User.SetPassword(Password); },
      [&](TORVUser* User) { Session.EndCreateUser(User); }, [&](TORVUser* User) { Session.CancelCreateUser(User); });
}

inline void AlterUser(TORVLocalSessionManager& Session, const TORVString& Name,
                      const std::function<void(TORVUser&)>& Change) {
  RunCreate<TORVUser>(
      [&] { return Session.BeginAlterUser(Name); }, Change, [&](TORVUser* User) { Session.EndAlterUser(User); },
      [&](TORVUser* User) { Session.CancelAlterUser(User); });
}

inline void CreateRole(TORVLocalSessionManager& Session, const TORVString& Name) {
  RunCreate<TORVRole>(
      [&] { return Session.BeginCreateRole(Name); }, {}, [&](TORVRole* Role) { Session.EndCreateRole(Role); },
      [&](TORVRole* Role) { Session.CancelCreateRole(Role); });
}

inline void AlterRole(TORVLocalSessionManager& Session, const TORVString& Name,
                      const std::function<void(TORVRole&)>& Change) {
  RunCreate<TORVRole>(
      [&] { return Session.BeginAlterRole(Name); }, Change, [&](TORVRole* Role) { Session.EndAlterRole(Role); },
      [&](TORVRole* Role) { Session.CancelAlterRole(Role); });
}

// A job due at once and always while it has not run: ONCE, over every
// date and time of the day, running Body ("BEGIN ... END").
inline void CreateJob(TORVLocalSessionManager& Session, const TORVString& Name, const TORVString& Body = u"BEGIN END",
                      const std::function<void(TORVJob&)>& Fill = {}) {
  RunCreate<TORVJob>(
      [&] { return Session.BeginCreateJob(Name); },
      [&](TORVJob& Job) {
        Job.GetDefinition().SetExpression(u"JOB " + Name + u" " + Body);
        Job.SetRunType(jrOnce);
        Job.SetStartDate(0);
        Job.SetEndDate(10000000);
        Job.SetStartTime(0);
        Job.SetEndTime(86399999);
        if (Fill) Fill(Job);
      },
      [&](TORVJob* Job) { Session.EndCreateJob(Job); }, [&](TORVJob* Job) { Session.CancelCreateJob(Job); });
}

inline void AlterJob(TORVLocalSessionManager& Session, const TORVString& Name,
                     const std::function<void(TORVJob&)>& Change) {
  RunCreate<TORVJob>(
      [&] { return Session.BeginAlterJob(Name); }, Change, [&](TORVJob* Job) { Session.EndAlterJob(Job); },
      [&](TORVJob* Job) { Session.CancelAlterJob(Job); });
}

// Column of the configuration table Table as Session reads it now, row by
// row, NULL as "NULL".
inline std::vector<std::string> ConfigTableColumn(TORVLocalSessionManager& Session, const TORVString& Table,
                                                  const TORVString& Column) {
  std::unique_ptr<TORVCursor> Cursor(Session.GetConfigDatabaseManager()->OpenQueryTable(u"", Table, true));
  const int32_t Position = static_cast<TORVColumn*>(Cursor->GetColumns()->FindByName(Column, true))->GetPosition();
  std::vector<std::string> Result;
  const int32_t Count = Cursor->GetRowCount();
  Cursor->First();
  for (int32_t Number = 0; Number < Count; ++Number, Cursor->Next()) {
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    Cursor->GetCurrentRow(*Row, false);
    TORVValue& Value = *Row->GetValues()->GetItems(Position);
    Result.push_back(Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
  }
  return Result;
}

// A child process's session on Path that runs Work logged in as the
// Administrator.
inline void InChildSession(const TORVString& Path, const TORVString& Name,
                           const std::function<void(TORVLocalSessionManager&)>& Work) {
  auto ChildEngine = NewFaultEngine(Path);
  auto* Session = CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
  try {
    Session->Open(u"Child", Name, u"");
    Session->Login(AdminName, AdminPassword);
    Work(*Session);
  } catch (...) {
    FreeSessionManager(Session);
    throw;
  }
  FreeSessionManager(Session);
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
  std::set<std::string> UsersOnDisk() {
    return NamesOnDisk([](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetUsers(); });
  }
  std::set<std::string> RolesOnDisk() {
    return NamesOnDisk([](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetRoles(); });
  }
  std::set<std::string> JobsOnDisk() {
    return NamesOnDisk([](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetJobs(); });
  }

  std::vector<std::string> Sent;

 private:
  int32_t FReaders = 0;
};

}  // namespace orv::test
