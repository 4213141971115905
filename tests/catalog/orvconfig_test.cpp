/*
 * Tests the root of the configuration: the objects it starts with, the stream it saves and loads,
 * and how two sessions share it through one file. The stream tests save a root, or let TOldStream
 * write the bytes of an older layout, then load them into a fresh root and compare names, owners,
 * IDs and counts. The file tests make changes in one session between BeginUpdate and EndUpdate and
 * look for them in the other after its open or next read. Of the built-in objects the
 * Administrator alone is streamed, so a load has to merge what it reads with what the root already
 * holds.
 */
#include "catalog/orvconfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "catalog/orvdatabase.h"
#include "catalog/orvjob.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvstore.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvstream.h"
#include "tests/catalog/orvconfigroot.h"
#include "tests/storage/orvlocktestobjects.h"
#include "tests/support/orvconfignames.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::ObjectNames;

// The scaled form is the version times 10000, so 20400 is 2.04 and 10200 is 1.02.
TORVCurrency Version(int64_t Scaled) { return TORVCurrency::FromScaled(Scaled); }

// Counts grants by the exact name they were given to. Role membership is not followed: a grant to
// Administrators adds nothing for the user Administrator.
int32_t PrivilegesGrantedTo(TORVPrivilegedConfigObject& Object, const TORVString& Name) {
  int32_t Count = 0;
  for (int32_t Index = 0; Index < Object.GetPrivileges().GetCount(); ++Index)
    if (Object.GetPrivileges().GetPrivilege(Index)->GetGrantedToName() == Name) ++Count;
  return Count;
}

TEST(ConfigRoot, ANewConfigurationHoldsTheBuiltInObjects) {
  auto Config = test::NewRoot();
  EXPECT_EQ(Config->GetID(), 1);
  EXPECT_EQ(ObjectNames(Config->GetUsers()), (std::vector<TORVString>{u"System", u"Administrator"}));
  EXPECT_EQ(ObjectNames(Config->GetRoles()), (std::vector<TORVString>{u"Administrators", u"Public"}));
  EXPECT_EQ(ObjectNames(Config->GetDatabases()), (std::vector<TORVString>{u"Configuration", u"__Cursor__Cache"}));
  EXPECT_EQ(ObjectNames(Config->GetStores()), (std::vector<TORVString>{u"__Temp_Files"}));
  EXPECT_EQ(ObjectNames(Config->GetWordGenerators()), (std::vector<TORVString>{u"Default"}));
  EXPECT_EQ(Config->GetDefaultWordGenerator()->GetDescription(), u"Default Word Generator");
  // IDs are handed out from 3 in the order the objects are made.
  EXPECT_EQ(Config->GetDefaultWordGenerator()->GetID(), 3);
  // The word generator was made first and took 3, so System follows with 4. The order of creation
  // matters beyond this test, because the users in TOldStream name a built-in role by such an ID.
  EXPECT_EQ(Config->GetSystemUser()->GetID(), 4);
  // A root that has not been saved yet counts as modified; Save clears the mark.
  EXPECT_TRUE(Config->GetModified());

  TORVUser* System = Config->GetSystemUser();
  TORVUser* Admin = Config->GetAdminUser();
  EXPECT_TRUE(System->GetSystemObject());
  // Lock slots are numbered apart from IDs: System has ID 4 but slot 1.
  EXPECT_EQ(System->GetLockSlot(), 1);
  EXPECT_EQ(System->GetPassword(), u"");
  EXPECT_FALSE(Admin->GetSystemObject());
  EXPECT_EQ(Admin->GetLockSlot(), 2);
  EXPECT_EQ(Admin->GetPassword(), u"PlumeHaven");
  EXPECT_EQ(Admin->GetDescription(), u"Administrator User");
  // Stops the test when the role grant is missing, since the next lines index entry 0.
  ASSERT_EQ(Admin->GetUserRoles().GetCount(), 1);
  EXPECT_EQ(Admin->GetUserRoles().GetUserRole(0)->GetRole(), Config->GetAdminRole());
  EXPECT_EQ(Admin->GetUserRoles().GetUserRole(0)->GetGrantor(), System);

  TORVDatabaseContainer* ConfigDb = Config->GetConfigDatabase();
  EXPECT_TRUE(ConfigDb->GetReadOnly());
  EXPECT_TRUE(ConfigDb->GetSystemObject());
  EXPECT_TRUE(ConfigDb->GetSessionIsolation());
  EXPECT_EQ(ConfigDb->GetOwner(), System);
  // The two built-in databases share out their grants differently: here System holds seven and
  // Public a single one, while in the cursor cache below Public itself holds seven.
  EXPECT_EQ(PrivilegesGrantedTo(*ConfigDb, u"Public"), 1);
  EXPECT_EQ(PrivilegesGrantedTo(*ConfigDb, u"System"), 7);
  EXPECT_EQ(PrivilegesGrantedTo(*ConfigDb, u"Administrators"), 1);
  TORVDatabaseContainer* Cache = Config->GetCacheDatabase();
  EXPECT_FALSE(Cache->GetReadOnly());
  EXPECT_TRUE(Cache->GetSessionIsolation());
  EXPECT_EQ(Cache->GetDescription(), u"Cached Cursors Database");
  EXPECT_EQ(PrivilegesGrantedTo(*Cache, u"Public"), 7);
  TORVStore* Temp = Config->GetTemporaryStore();
  EXPECT_TRUE(Temp->GetTemporary());
  // The four are select, create, alter and drop, as the list in DeferredDefaultGrantsSurviveAReset
  // spells out.
  EXPECT_EQ(PrivilegesGrantedTo(*Temp, u"System"), 4);
  EXPECT_EQ(PrivilegesGrantedTo(*Temp, u"Public"), 0);
}

// The stream of a new configuration: the Administrator with its one role
// grant, every other list empty.
TEST(ConfigStream, ANewConfigurationStoresOnlyTheAdministrator) {
  auto Config = test::NewRoot();
  TORVMemoryStream Stream(CharacterSetUnicode);
  // Passing false asks for the full record; with true an object writes the shorter form that its
  // checksum is taken over.
  Config->Save(Stream, false);
  EXPECT_FALSE(Config->GetModified());
  Stream.SetPosition(0);
  // The header comes before the lists: first the catalog version, then the last ID handed out.
  EXPECT_EQ(Stream.ReadCurrency(), EngineCatalogVersion);
  EXPECT_EQ(Stream.ReadInteger(), Config->GetLastID());
  // The lists ahead of the users, the migrators being the third of them. A stream holds a count
  // for an empty list too, so a reader can walk the lists without any markers.
  for (int32_t List = 0; List < 3; ++List) EXPECT_EQ(Stream.ReadInteger(), 0);
  // One user, although the list in memory has two: System is a built-in system object and is left
  // out.
  EXPECT_EQ(Stream.ReadInteger(), 1);
  TORVUser Stored(Config.get());
  // Loading the record through TORVUser leaves the stream at the count of the next list. A load
  // that took too few or too many bytes would show up in the zero counts read after it.
  Stored.Load(Stream);
  EXPECT_EQ(Stored.GetName(), u"Administrator");
  EXPECT_EQ(Stored.GetPassword(), u"PlumeHaven");
  EXPECT_EQ(Stored.GetPasswordChanged(), Config->GetAdminUser()->GetPasswordChanged());
  EXPECT_EQ(Stored.GetUserRoles().GetCount(), 1);
  // Databases and stores are among these five zero counts, even though the root has two databases
  // and one store in memory.
  for (int32_t List = 0; List < 5; ++List) EXPECT_EQ(Stream.ReadInteger(), 0);
  EXPECT_EQ(Stream.GetAvailable(), 0);
}

// Two sessions on one configuration file, each with its own root, as the
// session manager sets them up: named, Unicode, and saving at the current
// version.
class ConfigFileTest : public test::TempFolderTest {
 protected:
  // The order of the members matters: they are destroyed from last to first, so the container goes
  // before the lock manager and the configuration, to both of which it was given raw pointers.
  struct TSession {
    std::unique_ptr<TORVConfig> Config;
    std::unique_ptr<test::TTestLockManager> Locks;
    std::unique_ptr<test::TTestContainer> File;
  };

  void SetUp() override {
    test::TempFolderTest::SetUp();
    Files = test::NewSharedOSFileManager();
  }

  // Builds a session that has not read anything yet; the test opens its File when it wants the
  // load. Sessions made by one test get the same file manager, lock file and configuration file,
  // but each gets a configuration and lock manager of its own, so changes can pass between them
  // only through the file.
  TSession NewSession() {
    TSession Session;
    Session.Config = std::make_unique<TORVConfig>();
    Session.Config->SetName(u"ORVConfig");
    Session.Config->SetCharacterSet(CharacterSetUnicode);
    Session.Config->SetPath(FolderName());
    Session.Locks = std::make_unique<test::TTestLockManager>(Session.Config.get(), Files.get(),
                                                             FolderName() + u"orv.lock", 13316);
    // The lock manager is opened before the container that works through it is made.
    Session.Locks->Open();
    Session.File = std::make_unique<test::TTestContainer>(Session.Config.get(), Session.Locks.get(), Files.get(),
                                                          FolderName() + u"orv.ORVCfg");
    // The callback captures the plain pointer and not the local Session. The configuration stays
    // at its address when the session is returned, so the pointer remains good for as long as the
    // session lives.
    TORVConfig* Config = Session.Config.get();
    Session.File->SetOnSaveConfigObject(
        [Config](TORVConfigObject*) { Config->SetVersion(EngineCatalogVersion); });
    return Session;
  }

  // A member of the fixture, so it outlives the sessions, which are locals of the test body and
  // hold raw pointers to it.
  std::unique_ptr<test::TFaultOSFileManager> Files;
};

TEST_F(ConfigFileTest, ASecondSessionLoadsTheSavedConfigurationKeepingItsBuiltIns) {
  TSession A = NewSession();
  A.File->Open();
  // The changes up to EndUpdate form one update, and B is created after it ends, so B can know
  // them only from the file.
  A.File->BeginUpdate();
  TORVUser* Bob = test::NewUser(*A.Config, u"Bob");
  test::NewDatabase(*A.Config, u"Sales", Bob);
  // Changes a built-in object as well, to show that stored values reach the Administrator which B
  // made for itself.
  A.Config->GetAdminUser()->SetAttributes(u"Desk='1'");
  A.File->EndUpdate();

  TSession B = NewSession();
  // Taken before the load so that the checks below can compare addresses: the load must fill the
  // existing Administrator in place, since a replaced object would leave pointers such as this one
  // dangling.
  TORVUser* BuiltInAdmin = B.Config->GetAdminUser();
  B.File->Open();
  EXPECT_EQ(B.Config->GetVersion(), EngineCatalogVersion);
  EXPECT_FALSE(B.Config->GetModified());
  EXPECT_EQ(ObjectNames(B.Config->GetUsers()), (std::vector<TORVString>{u"System", u"Administrator", u"Bob"}));
  EXPECT_EQ(B.Config->GetUsers().GetUser(1), BuiltInAdmin);
  EXPECT_EQ(B.Config->GetAdminUser(), BuiltInAdmin);
  EXPECT_EQ(BuiltInAdmin->GetAttributes(), u"Desk='1'");
  EXPECT_EQ(ObjectNames(B.Config->GetDatabases()),
            (std::vector<TORVString>{u"Configuration", u"__Cursor__Cache", u"Sales"}));
  auto* Sales = static_cast<TORVDatabaseContainer*>(B.Config->GetDatabases().FindByName(u"Sales", true));
  auto* BBob = static_cast<TORVUser*>(B.Config->GetUsers().FindByName(u"Bob", true));
  // The owner has to be the very user object of B's list and not just one with the same name.
  EXPECT_EQ(Sales->GetOwner(), BBob);
  EXPECT_TRUE(Sales->CheckPrivilege(BBob, PrivilegeDrop));
  EXPECT_TRUE(BBob->Login(u"secret"));
  // Authorizations join users and roles in one list, users first.
  EXPECT_EQ(ObjectNames(B.Config->GetAuthorizations()),
            (std::vector<TORVString>{u"System", u"Administrator", u"Bob", u"Administrators", u"Public"}));

  // A's drop of Bob reaches B at its next read; B's references follow.
  A.File->BeginUpdate();
  // Index 2 is Bob, behind System and Administrator.
  test::Drop(A.Config->GetUsers().GetUser(2));
  A.File->EndUpdate();
  B.File->BeginRead();
  B.File->EndRead();
  EXPECT_EQ(ObjectNames(B.Config->GetUsers()), (std::vector<TORVString>{u"System", u"Administrator"}));
  // Looked up afresh instead of using the pointer from before the read, as the load that BeginRead
  // brings may have changed the list.
  Sales = static_cast<TORVDatabaseContainer*>(B.Config->GetDatabases().FindByName(u"Sales", true));
  // Sales outlives its owner: with Bob gone, the System user stands as the owner, so the reference
  // does not end up null or stale.
  EXPECT_EQ(Sales->GetOwner(), B.Config->GetSystemUser());
}

// A configuration stream written by hand in the layout of an older engine.
class TOldStream {
 public:
  // Writes the header, version and then last ID. The last ID of 100 lies above the IDs the records
  // use, and the test expects it back from GetLastID.
  explicit TOldStream(int64_t ScaledVersion) : FVersion(ScaledVersion) {
    FStream.WriteCurrency(TORVCurrency::FromScaled(ScaledVersion));
    FStream.WriteInteger(100);
  }

  void Count(int32_t Value) { FStream.WriteInteger(Value); }
  void Text(const TORVString& Value) { FStream.WriteString(Value); }
  // The part each record starts with: ID, name, an empty description, then the hidden and
  // read-only flags, both off.
  void Base(int32_t ID, const TORVString& Name) {
    FStream.WriteInteger(ID);
    Text(Name);
    Text(u"");
    FStream.WriteBoolean(false);
    FStream.WriteBoolean(false);
  }
  // Writes nothing below 2.04. The field is then absent, not empty, so the next field moves up in
  // its place.
  void Attributes(const TORVString& Value) {
    if (FVersion >= 20400) Text(Value);
  }
  // A user with one grant of the role RoleID by System.
  void User(int32_t ID, const TORVString& Name, int32_t RoleID) {
    Base(ID, Name);
    Attributes(u"Desk='9'");
    Text(u"pw");
    // The time of the last password change, expected back as GetPasswordChanged from 2.04 on and
    // as 0 for older streams.
    if (FVersion >= 20400) FStream.WriteLargeInt(123456);
    FStream.WriteBoolean(false);
    // The lock slot, which the test expects back as 7.
    FStream.WriteInteger(7);
    FStream.WriteInteger(10);
    Count(1);
    // The grant takes the ID after its user's. That is why Write numbers users in steps of two:
    // users 20 and 22 leave 21 and 23 for their grants.
    FStream.WriteInteger(ID + 1);
    FStream.WriteBoolean(false);
    FStream.WriteBoolean(false);
    FStream.WriteInteger(RoleID);
    Text(u"System");
  }
  // A database owned by the user OwnerID (OwnerName from 2.00), without
  // privileges.
  void Database(int32_t ID, const TORVString& Name, int32_t OwnerID, const TORVString& OwnerName) {
    Base(ID, Name);
    Attributes(u"");
    // The parameter that does not fit the version goes unused: version 10300 writes only the ID,
    // version 20000 only the name.
    if (FVersion < 20000)
      FStream.WriteInteger(OwnerID);
    else
      Text(OwnerName);
    Count(0);
    Text(u"/data");
    FStream.WriteBoolean(false);
    // The encrypted catalog flag, held by versions above 1.06: a 10600 stream lacks it and a 10700
    // stream has it.
    if (FVersion > 10600) FStream.WriteBoolean(true);
    FStream.WriteInteger(50);
    // The default collation; a database from an older stream is expected to report 0.
    if (FVersion >= 20400) FStream.WriteInteger(1033);
  }
  // Needs no version test for its owner: Write calls it from 2.00 on, where owners are stored by
  // name. Its attributes still depend on the version, so a 2.00 store has none.
  void Store(int32_t ID, const TORVString& Name) {
    Base(ID, Name);
    Attributes(u"");
    Text(u"Administrator");
    Count(0);
    FStream.WriteInteger(1);
    Text(u"/backups");
    FStream.WriteBoolean(false);
    for (const char16_t* Value : {u"127.0.0.1", u""}) Text(Value);
    FStream.WriteInteger(12010);
    for (const char16_t* Value : {u"", u"sig"}) Text(Value);
    FStream.WriteBoolean(false);
    Text(u"pw");
    for (int32_t Value : {6, 180}) FStream.WriteInteger(Value);
    FStream.WriteBoolean(true);
    FStream.WriteInteger(30);
    for (const char16_t* Value : {u"", u"", u""}) Text(Value);
    FStream.WriteInteger(1);
  }
  // The record of a migrator, the common part and the name of its module. The name may point at a
  // module the stream does not hold, as in version 10300, which has migrators but no module list.
  void NamedModuleUser(int32_t ID, const TORVString& Name, const TORVString& Module) {
    Base(ID, Name);
    Text(Module);
  }
  // A module is written with ID 0 and no attributes, and Write gives it the slot Index + 1, so M0
  // has slot 1.
  void Module(const TORVString& Name, int32_t Slot) {
    Base(0, Name);
    Text(u"modules/" + Name + u".so");
    FStream.WriteInteger(Slot);
  }

  // The lists in stream order, each only when the version holds it.
  void Write(int32_t Users, int32_t Databases, int32_t Migrators, int32_t Stores, int32_t Modules) {
    Count(0);
    Count(0);
    // The bounds follow the layout exactly: migrators need a version above 1.02, while stores and
    // modules start with 2.00 and 2.04 themselves. A count written for a version without that list
    // would be taken for the count of the next one.
    if (FVersion > 10200) {
      Count(Migrators);
      for (int32_t Index = 0; Index < Migrators; ++Index) NamedModuleUser(40 + Index, u"Mig" + Digit(Index), u"M0");
    }
    Count(Users);
    // Role 5 is the built-in Administrators role. No roles are streamed here, so the number must
    // match the ID that a fresh root gives it.
    for (int32_t Index = 0; Index < Users; ++Index) User(20 + 2 * Index, u"User" + Digit(Index), 5);
    Count(0);
    Count(Databases);
    // Owned by the first user: user 20, "User0".
    for (int32_t Index = 0; Index < Databases; ++Index) Database(30 + Index, u"Db" + Digit(Index), 20, u"User0");
    Count(0);
    if (FVersion >= 20000) {
      Count(Stores);
      for (int32_t Index = 0; Index < Stores; ++Index) Store(50 + Index, u"Store" + Digit(Index));
    }
    if (FVersion >= 20400) {
      Count(Modules);
      for (int32_t Index = 0; Index < Modules; ++Index) Module(u"M" + Digit(Index), Index + 1);
    }
  }

  // Rewinds before handing out the stream, so writing has to be finished by then. The reference is
  // good only while this object lives.
  TORVMemoryStream& Get() {
    FStream.SetPosition(0);
    return FStream;
  }

 private:
  // Makes one character by adding to '0', so it suits indexes 0 to 9.
  static TORVString Digit(int32_t Index) { return TORVString(1, static_cast<char16_t>(u'0' + Index)); }

  int64_t FVersion;
  TORVMemoryStream FStream{CharacterSetUnicode};
};

TEST(ConfigStream, EachVersionReadsTheListsItHolds) {
  // The counts expected after the load, built-in objects included. Stores is therefore 1 when the
  // stream has no store list, which is the temporary store alone, and 2 when one was read.
  struct TCase {
    int64_t Version;
    int32_t Migrators;
    int32_t Stores;
    int32_t Modules;
  };
  // Migrators above 1.02, stores from 2.00, modules from 2.04.
  for (const TCase& Case : {TCase{10200, 0, 1, 0}, TCase{10300, 1, 1, 0}, TCase{10600, 1, 1, 0},
                            TCase{10700, 1, 1, 0}, TCase{20000, 1, 2, 0},
                            TCase{20400, 1, 2, 1}, TCase{20500, 1, 2, 1}}) {
    SCOPED_TRACE(Case.Version);
    TOldStream Old(Case.Version);
    Old.Write(1, 1, 1, 1, 1);
    auto Config = test::NewRoot();
    TORVMemoryStream& Stream = Old.Get();
    Config->Load(Stream);
    // With nothing left over, the reader and the hand-written layout agree on the length of the
    // whole stream, including fields that are not checked one by one.
    EXPECT_EQ(Stream.GetAvailable(), 0);
    // The root takes the version of the stream and is not raised to the current one by loading.
    EXPECT_EQ(Config->GetVersion(), Version(Case.Version));
    EXPECT_EQ(Config->GetLastID(), 100);
    EXPECT_FALSE(Config->GetModified());
    EXPECT_EQ(Config->GetMigrators().GetCount(), Case.Migrators);
    EXPECT_EQ(Config->GetStores().GetCount(), Case.Stores);
    EXPECT_EQ(Config->GetModules().GetCount(), Case.Modules);
    if (Case.Modules > 0) {
      EXPECT_EQ(Config->GetModules().GetModule(0)->GetLockSlot(), 1);
    }

    // The user: PasswordChanged and attributes from 2.04 only.
    auto* User = static_cast<TORVUser*>(Config->GetUsers().FindByName(u"User0", true));
    EXPECT_EQ(User->GetPasswordChanged(), Case.Version >= 20400 ? 123456 : 0);
    EXPECT_EQ(User->GetAttributes(), Case.Version >= 20400 ? u"Desk='9'" : u"");
    EXPECT_EQ(User->GetLockSlot(), 7);
    EXPECT_TRUE(User->HasBeenGrantedRole(Config->GetAdminRole()));
    // The database's owner: by ID before 2.00, resolved to the user's name.
    auto* Db = static_cast<TORVDatabaseContainer*>(Config->GetDatabases().FindByName(u"Db0", true));
    // Streams before 2.00 carry just the ID 20. The name can be found because the users come ahead
    // of the databases in the stream.
    EXPECT_EQ(Db->GetOwnerName(), u"User0");
    EXPECT_EQ(Db->GetOwner(), User);
    EXPECT_EQ(Db->GetDefaultCollation(), Case.Version >= 20400 ? 1033 : 0);
    EXPECT_EQ(Db->GetEncryptedCatalog(), Case.Version > 10600);
  }
}

TEST(ConfigStream, AStreamOfANewerEngineIsRefusedBeforeItsLists) {
  auto Config = test::NewRoot();
  TOldStream Newer(20600);
  Newer.Write(1, 1, 1, 1, 1);
  // Taken before the load, to show that the 100 in the stream's header is not adopted.
  const int32_t LastID = Config->GetLastID();
  EXPECT_EQ(ErrorOf([&] { Config->Load(Newer.Get()); }),
            "100 There is an error in the metadata for the configuration ORVConfig (The object has been updated by "
            "a newer version of the engine)");
  // The version is already taken over when the load is refused, but the last ID and the lists are
  // still those of the fresh root.
  EXPECT_EQ(Config->GetVersion(), Version(20600));
  EXPECT_EQ(Config->GetLastID(), LastID);
  EXPECT_EQ(ObjectNames(Config->GetUsers()), (std::vector<TORVString>{u"System", u"Administrator"}));
  EXPECT_EQ(Config->GetMigrators().GetCount(), 0);
}

TEST(ConfigStream, ALoadThatFailsPartWayIsNeverSavedOverTheFile) {
  auto Config = test::NewRoot();
  // The database's owner, user 99, does not exist.
  TOldStream Broken(10300);
  // Five empty lists, the fourth being the users, bring the stream to the databases. Version 10300
  // has the migrator list but neither stores nor modules.
  Broken.Count(0);
  Broken.Count(0);
  Broken.Count(0);
  Broken.Count(0);
  Broken.Count(0);
  Broken.Count(1);
  // The empty owner name is not written, as this version stores the owner by ID.
  Broken.Database(30, u"Orphan", 99, u"");
  Broken.Count(0);
  EXPECT_EQ(ErrorOf([&] { Config->Load(Broken.Get()); }),
            "401 The user 99 does not exist in the configuration ORVConfig");
  // This flag is what Save goes by: while it is false, Save raises an error before its first byte,
  // so a half-read configuration cannot replace a complete one.
  EXPECT_FALSE(Config->GetLoadComplete());
  TORVMemoryStream Out(CharacterSetUnicode);
  EXPECT_EQ(ErrorOf([&] { Config->Save(Out, false); }),
            "100 There is an error in the metadata for the configuration ORVConfig (The configuration was not "
            "read properly)");
  EXPECT_EQ(Out.GetSize(), 0);

  TOldStream Good(20500);
  Good.Write(1, 0, 0, 0, 0);
  // A later load that runs to its end lifts the block on the same root.
  Config->Load(Good.Get());
  EXPECT_TRUE(Config->GetLoadComplete());
  Config->Save(Out, false);
  EXPECT_GT(Out.GetSize(), 0);
}

TEST(ConfigStream, JobsStreamTheirScheduleAndRoutine) {
  auto Config = test::NewRoot();
  auto Job = std::make_unique<TORVJob>(Config.get());
  Job->SetName(u"Nightly");
  Job->SetRunUserName(u"Administrator");
  Job->SetLockSlot(Config->GetNewJobLockSlot());
  // The list takes over the job, hence the release.
  Config->GetJobs().Add(Job.release());
  TORVMemoryStream Stream(CharacterSetUnicode);
  Config->Save(Stream, false);
  auto Other = test::NewRoot();
  Stream.SetPosition(0);
  Other->Load(Stream);
  EXPECT_EQ(Stream.GetAvailable(), 0);
  ASSERT_EQ(Other->GetJobs().GetCount(), 1);
  EXPECT_EQ(Other->GetJobs().GetJob(0)->GetRunUserName(), u"Administrator");
  EXPECT_EQ(Other->GetJobs().GetJob(0)->GetLockSlot(), 1);
  // The test does not set a user version, so the 1 is what a new job starts with, carried through
  // the stream.
  EXPECT_EQ(Other->GetJobs().GetJob(0)->GetUserVersion(), TORVCurrency::FromInt(1));
}

TEST(ConfigRoot, ValidateResetAndTheEventsReachTheLists) {
  auto Config = test::NewRoot();
  Config->Validate();
  std::vector<TORVString> Removed;
  // Copies the name during the callback, so the check after the load needs no pointer to a removed
  // object.
  Config->SetOnObjectRemoved([&](TORVConfigObject* Object) { Removed.push_back(Object->GetName()); });
  TORVMemoryStream Empty(CharacterSetUnicode);
  {
    auto Fresh = test::NewRoot();
    // Without the Administrator the saved stream has no users at all, which makes the load below
    // drop the one that Config holds.
    test::Drop(Fresh->GetAdminUser());
    Fresh->Save(Empty, false);
  }
  Empty.SetPosition(0);
  Config->Load(Empty);
  // System is missing from the stream as well but is not removed, because system objects are not
  // expected there.
  EXPECT_EQ(Removed, std::vector<TORVString>{u"Administrator"});
  // Code that asks for the Administrator has to be ready for null after such a load.
  EXPECT_EQ(Config->GetAdminUser(), nullptr);
  // Without a handler the name is empty; once one is set, its answer is passed on.
  EXPECT_EQ(Config->DoGetInformationCollationName(5), u"");
  Config->SetOnGetInformationCollationName([](int32_t ID) { return ID == 5 ? TORVString(u"ENU") : TORVString(); });
  EXPECT_EQ(Config->DoGetInformationCollationName(5), u"ENU");
  Config->Reset();
  EXPECT_GT(Config->GetMemoryCount(), 8);
}

// Grants as (number, granted to, grantor), in list order.
using TGrantList = std::vector<std::tuple<int32_t, TORVString, TORVString>>;

// Leaves out the privilege IDs, so that lists of different objects can be compared. Reading the
// privileges here also makes this a first reader of deferred grants.
TGrantList GrantList(TORVPrivilegedConfigObject& Object) {
  TGrantList Grants;
  for (int32_t Index = 0; Index < Object.GetPrivileges().GetCount(); ++Index) {
    TORVPrivilege* Privilege = Object.GetPrivileges().GetPrivilege(Index);
    Grants.emplace_back(Privilege->GetNumber(), Privilege->GetGrantedToName(), Privilege->GetGrantorName());
  }
  return Grants;
}

// Default grants left for their first reader come out as those made at
// once, whether or not a reset of the configuration (as the end of every
// update makes) comes before that reader.
TEST(ConfigRoot, DeferredDefaultGrantsSurviveAReset) {
  const TGrantList TemporaryStoreGrants{{PrivilegeSelect, u"System", u"System"},
                                        {PrivilegeCreate, u"System", u"System"},
                                        {PrivilegeAlter, u"System", u"System"},
                                        {PrivilegeDrop, u"System", u"System"}};
  for (const bool ResetFirst : {false, true}) {
    SCOPED_TRACE(ResetFirst ? "reset first" : "read first");
    auto Config = test::NewRoot();
    TORVStore* Temp = Config->GetTemporaryStore();
    // The yardstick: a database with the same owner whose grants are not deferred.
    TORVDatabaseContainer* AtOnce = test::NewDatabase(*Config, u"AtOnce", Config->GetAdminUser());
    std::unique_ptr<TORVDatabaseContainer> Made(
        static_cast<TORVDatabaseContainer*>(Config->GetDatabases().GetNewObject(Config->GetAdminUser())));
    Made->SetName(u"Deferred");
    Config->GetDatabases().Add(Made.get());
    // Released only after Add has returned, so an exception before that point still frees the
    // database.
    TORVDatabaseContainer* Deferred = Made.release();
    Deferred->DeferDefaultPrivileges();
    // Nothing has read the grants of Deferred yet, so in this round the reset meets them while
    // they are still to be made.
    if (ResetFirst) Config->Reset();
    EXPECT_EQ(GrantList(*Temp), TemporaryStoreGrants);
    EXPECT_EQ(GrantList(*Deferred), GrantList(*AtOnce));
    for (int32_t Index = 0; Index < Temp->GetPrivileges().GetCount(); ++Index)
      EXPECT_EQ(Temp->GetPrivileges().GetPrivilege(Index)->GetID(), Index + 1) << "numbered in the store's list";
    EXPECT_TRUE(Temp->CheckPrivilege(Config->GetSystemUser(), PrivilegeCreate));
    // The default grants name System alone, and the Administrator gets no access through his role
    // either.
    EXPECT_FALSE(Temp->CheckPrivilege(Config->GetAdminUser(), PrivilegeSelect));
    // By now the grants exist in both rounds, so this reset tests made grants and not pending
    // ones.
    Config->Reset();
    EXPECT_EQ(GrantList(*Temp), TemporaryStoreGrants) << "made grants stay through a reset";
  }
}

}  // namespace
}  // namespace orv
