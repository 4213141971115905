/*
 * Runs the statements that create, alter, drop, rename and grant configuration objects through a
 * local session manager, and checks their errors, their status messages and what ends up in the
 * files. One table-driven test takes seven kinds of object through the same steps, with TKindRow
 * hiding their different method names; the other tests cover what is special to users, roles and
 * privileges. Results are mostly read back through a second session or as raw file bytes, because
 * the session that made a change could show state that was never written. Sent gathers the status
 * messages and is cleared before a statement whose full message list is compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvjob.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvstore.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::ReadBytes;

using ConfigDDLKinds = test::ConfigDDLTest;
using ConfigDDLUsers = test::ConfigDDLTest;
using ConfigDDLGrants = test::ConfigDDLTest;

// One kind as the statements reach it.
struct TKindRow {
  // Goes into the expected messages as it stands: "text filter" gives "Creating the text filter
  // a...".
  std::string TypeName;
  std::function<void(TORVLocalSessionManager&, const TORVString&)> Create;
  // The change takes the base class, so a single test body can set a description on any kind
  // without knowing its type.
  std::function<void(TORVLocalSessionManager&, const TORVString&, const std::function<void(TORVConfigObject&)>&)>
      Alter;
  std::function<void(TORVLocalSessionManager&, const TORVString&)> Drop;
  std::function<void(TORVLocalSessionManager&, const TORVString&, const TORVString&)> Rename;
  // A plain function pointer is enough, because the lambdas given for it capture nothing.
  TORVConfigObjects& (*List)(TORVConfig&);
};

using S = TORVLocalSessionManager;

// A kind whose statements have nothing to fill but what a test changes.
template <typename TObject>
TKindRow PlainKind(const std::string& TypeName, TObject* (S::*BeginCreate)(const TORVString&),
                   void (S::*EndCreate)(TObject*), void (S::*CancelCreate)(TObject*),
                   TObject* (S::*BeginAlter)(const TORVString&), void (S::*EndAlter)(TObject*),
                   void (S::*CancelAlter)(TObject*), void (S::*Drop)(const TORVString&),
                   void (S::*Rename)(const TORVString&, const TORVString&), TORVConfigObjects& (*List)(TORVConfig&)) {
  // The lambdas capture by copy: the member pointers are parameters of this function, and the
  // returned row is called long after it has ended.
  return {TypeName,
          [=](S& Session, const TORVString& Name) {
            // RunCreate gets the begin, change, end and cancel steps as separate callables. The
            // change is empty here, as a plain kind needs nothing filled in before its end step.
            test::RunCreate<TObject>([&] { return (Session.*BeginCreate)(Name); }, {},
                                     [&](TObject* O) { (Session.*EndCreate)(O); },
                                     [&](TObject* O) { (Session.*CancelCreate)(O); });
          },
          [=](S& Session, const TORVString& Name, const std::function<void(TORVConfigObject&)>& Change) {
            test::RunCreate<TObject>([&] { return (Session.*BeginAlter)(Name); },
                                     [&](TObject& O) {
                                       // Change may be empty, and calling an empty std::function
                                       // would throw std::bad_function_call.
                                       if (Change) Change(O);
                                     },
                                     [&](TObject* O) { (Session.*EndAlter)(O); },
                                     [&](TObject* O) { (Session.*CancelAlter)(O); });
          },
          [=](S& Session, const TORVString& Name) { (Session.*Drop)(Name); },
          [=](S& Session, const TORVString& From, const TORVString& To) { (Session.*Rename)(From, To); }, List};
}

// The user, role and job rows go through the test helpers, the rest through PlainKind. In those
// first three rows the lambda parameter S is the session and hides the alias S, which the
// PlainKind rows use to name the member functions.
std::vector<TKindRow> KindRows() {
  return {
      {"user", [](auto& S, const TORVString& N) { test::CreateUser(S, N); },
       [](auto& S, const TORVString& N, const auto& C) { test::AlterUser(S, N, [&](TORVUser& U) { C(U); }); },
       [](auto& S, const TORVString& N) { S.DropUser(N); },
       [](auto& S, const TORVString& N, const TORVString& M) { S.RenameUser(N, M); },
       [](TORVConfig& C) -> TORVConfigObjects& { return C.GetUsers(); }},
      {"role", [](auto& S, const TORVString& N) { test::CreateRole(S, N); },
       [](auto& S, const TORVString& N, const auto& C) { test::AlterRole(S, N, [&](TORVRole& R) { C(R); }); },
       [](auto& S, const TORVString& N) { S.DropRole(N); },
       [](auto& S, const TORVString& N, const TORVString& M) { S.RenameRole(N, M); },
       [](TORVConfig& C) -> TORVConfigObjects& { return C.GetRoles(); }},
      {"job", [](auto& S, const TORVString& N) { test::CreateJob(S, N); },
       [](auto& S, const TORVString& N, const auto& C) { test::AlterJob(S, N, [&](TORVJob& J) { C(J); }); },
       [](auto& S, const TORVString& N) { S.DropJob(N); },
       [](auto& S, const TORVString& N, const TORVString& M) { S.RenameJob(N, M); },
       [](TORVConfig& C) -> TORVConfigObjects& { return C.GetJobs(); }},
      PlainKind<TORVModule>("module", &S::BeginCreateModule, &S::EndCreateModule, &S::CancelCreateModule,
                            &S::BeginAlterModule, &S::EndAlterModule, &S::CancelAlterModule, &S::DropModule,
                            &S::RenameModule, [](TORVConfig& C) -> TORVConfigObjects& { return C.GetModules(); }),
      PlainKind<TORVTextFilter>("text filter", &S::BeginCreateTextFilter, &S::EndCreateTextFilter,
                                &S::CancelCreateTextFilter, &S::BeginAlterTextFilter, &S::EndAlterTextFilter,
                                &S::CancelAlterTextFilter, &S::DropTextFilter, &S::RenameTextFilter,
                                [](TORVConfig& C) -> TORVConfigObjects& { return C.GetTextFilters(); }),
      PlainKind<TORVWordGenerator>("word generator", &S::BeginCreateWordGenerator, &S::EndCreateWordGenerator,
                                   &S::CancelCreateWordGenerator, &S::BeginAlterWordGenerator,
                                   &S::EndAlterWordGenerator, &S::CancelAlterWordGenerator, &S::DropWordGenerator,
                                   &S::RenameWordGenerator,
                                   [](TORVConfig& C) -> TORVConfigObjects& { return C.GetWordGenerators(); }),
      PlainKind<TORVMigrator>("migrator", &S::BeginCreateMigrator, &S::EndCreateMigrator, &S::CancelCreateMigrator,
                              &S::BeginAlterMigrator, &S::EndAlterMigrator, &S::CancelAlterMigrator,
                              &S::DropMigrator, &S::RenameMigrator,
                              [](TORVConfig& C) -> TORVConfigObjects& { return C.GetMigrators(); }),
  };
}

// The steps build on each other: a is created, altered, renamed to b and dropped, with failing
// statements in between. Reordering them changes which names exist and so which errors are
// expected.
TEST_F(ConfigDDLKinds, EachKindSendsItsStatusesAndEveryFailureLeavesTheFileAndNoLock) {
  TORVLocalSessionManager* Session = Watched();
  for (const TKindRow& Kind : KindRows()) {
    SCOPED_TRACE(Kind.TypeName);
    const std::string K = Kind.TypeName;
    // Reads the description through a new session, so the answer does not come from the objects
    // Session has in memory. The text is copied out before the reader, whose configuration holds
    // the object, is freed.
    auto Described = [&](const TORVString& Name) {
      TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
      const std::string Description =
          StringToUtf8(Kind.List(*Reader->GetConfig()).FindByName(Name, true)->GetDescription());
      FreeSession(Reader);
      return Description;
    };
    // Error holds the exact text, "no error" for success, or "fails" where any error will do. Sent
    // is the full list of messages in order; it is empty where the name lookup fails before the
    // first message. What is also compared in the loop below, so renaming the "alter" step would
    // silently drop its description check.
    struct TStep {
      std::string What;
      std::function<void()> Run;
      std::string Error;
      std::vector<std::string> Sent;
    };
    // Names match without regard to case: creating A collides with a. The error quotes the stored
    // name a, while the status messages quote A as the statement gave it.
    const std::vector<TStep> Steps = {
        {"create", [&] { Kind.Create(*Session, u"a"); }, "no error",
         {"Creating the " + K + " a...", "The " + K + " a was created successfully"}},
        {"create a taken name", [&] { Kind.Create(*Session, u"A"); }, "400 The " + K + " a already exists in the configuration ORVConfig",
         {"Creating the " + K + " A...", "The creation of the " + K + " A did not complete"}},
        {"alter a missing one", [&] { Kind.Alter(*Session, u"zz", {}); }, "401 The " + K + " zz does not exist in the configuration ORVConfig", {}},
        {"alter whose write fails",
         [&] {
           // The fault is armed inside the change, after the alteration has begun, so it hits the
           // write that should save the object and not anything done while beginning. The
           // description "lost" must not reach the file.
           Kind.Alter(*Session, u"a", [&](TORVConfigObject& Object) {
             Object.SetDescription(u"lost");
             Engine->Faults().FailNext(test::fkWrite, 1);
           });
         },
         "fails", {"Altering the " + K + " a...", "The alteration of the " + K + " a did not complete"}},
        {"alter", [&] { Kind.Alter(*Session, u"a", [](TORVConfigObject& O) { O.SetDescription(u"kept"); }); },
         "no error", {"Altering the " + K + " a...", "The " + K + " a was altered successfully"}},
        {"rename a missing one", [&] { Kind.Rename(*Session, u"zz", u"y"); }, "401 The " + K + " zz does not exist in the configuration ORVConfig",
         {}},
        {"rename", [&] { Kind.Rename(*Session, u"a", u"b"); }, "no error",
         {"Renaming the " + K + " a...", "The " + K + " b was renamed successfully"}},
        {"drop", [&] { Kind.Drop(*Session, u"b"); }, "no error",
         {"Dropping the " + K + " b...", "The " + K + " b was dropped successfully"}},
        {"drop a missing one", [&] { Kind.Drop(*Session, u"b"); }, "401 The " + K + " b does not exist in the configuration ORVConfig", {}},
    };
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(Step.What);
      // Taken anew for each step, since the successful steps before it have changed the file.
      const std::string Before = ReadBytes(ConfigFile());
      Sent.clear();
      const std::string Error = ErrorOf(Step.Run);
      // Disarms a fault the step did not use up; otherwise it could strike the reader session or
      // the next step.
      Engine->Faults().Clear();
      if (Step.Error == "fails")
        EXPECT_NE(Error, "no error");
      else
        EXPECT_EQ(Error, Step.Error);
      EXPECT_EQ(Sent, Step.Sent);
      // Checked after failures as well as successes: an update left open by a failed statement
      // would show here.
      EXPECT_FALSE(Session->GetConfigManager()->GetUpdating());
      if (Error != "no error") {
        // Byte equality is stricter than reading the objects back: a failed statement may not even
        // rewrite the file with the same content.
        EXPECT_EQ(ReadBytes(ConfigFile()), Before);
      }
      if (Step.What == "alter") {
        EXPECT_EQ(Described(u"a"), "kept");
      }
    }
    // With false as the second argument a missing name gives null, so this confirms the drop in
    // the session's own configuration too.
    EXPECT_EQ(Kind.List(*Session->GetConfig()).FindByName(u"b", false), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Users

TEST_F(ConfigDDLUsers, ANewUserIsInThePublicRoleGrantedByItsCreator) {
  // The creator is boss and not the watched administrator, so the grantor recorded below can be
  // told apart from a default. The role has to be granted before boss logs in and creates a user.
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"boss");
  Admin->GrantRole(u"boss", u"Administrators");
  TORVLocalSessionManager* Boss = NewSession();
  Boss->Open(u"Tests", u"Boss", u"");
  Boss->Login(u"boss", u"secret");
  test::CreateUser(*Boss, u"u");

  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVConfig& Config = *Reader->GetConfig();
  auto* User = static_cast<TORVUser*>(Config.GetUsers().FindByName(u"u", true));
  ASSERT_TRUE(User->HasBeenGrantedRole(Config.GetPublicRole()));
  std::vector<std::string> Grantors;
  // Collects "role by grantor" for each membership, so one comparison proves the role, its grantor
  // and that there is no second membership.
  for (int32_t I = 0; I < User->GetUserRoles().GetCount(); ++I) {
    auto* Grant = static_cast<TORVUserRole*>(User->GetUserRoles().GetObjects(I));
    Grantors.push_back(StringToUtf8(Grant->GetName() + u" by " + Grant->GetGrantorName()));
  }
  EXPECT_EQ(Grantors, std::vector<std::string>{"Public by boss"});
  // Logging in on the object read back shows that the password was stored with the new user.
  EXPECT_TRUE(User->Login(u"secret"));
}

TEST_F(ConfigDDLUsers, AUserAltersItsOwnNameInAnyCaseButNoOtherUser) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"bob");
  test::CreateUser(*Admin, u"eve");
  TORVLocalSessionManager* Bob = NewSession();
  Bob->Open(u"Tests", u"Bob", u"");
  Bob->Login(u"bob", u"secret");
  // Bob's own login holds the shared lock on bob: his own ALTER takes no
  // lock, or it would refuse him.
  for (const char16_t* Name : {u"bob", u"BOB", u"Bob"}) {
    SCOPED_TRACE(StringToUtf8(Name));
    // Each spelling sets its own password, pw-bob, then pw-BOB, then pw-Bob. A pass that altered
    // nothing would leave the previous password in place and fail the login below.
    const TORVString Password = TORVString(u"pw-") + Name;
    EXPECT_EQ(ErrorOf([&] { test::AlterUser(*Bob, Name, [&](TORVUser& U) { U.SetPassword(Password); }); }),
              "no error");
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
    // Looked up as bob each time: altering under another spelling must change the one user and not
    // add a second.
    EXPECT_TRUE(static_cast<TORVUser*>(Reader->GetConfig()->GetUsers().FindByName(u"bob", true))->Login(Password));
    FreeSession(Reader);
  }
  // A failed own ALTER cancels without touching the login's lock.
  EXPECT_NE(ErrorOf([&] {
              // As in the kinds test, the write fault is armed once the alteration is under way,
              // so the statement fails while saving and has to cancel.
              test::AlterUser(*Bob, u"bob", [&](TORVUser& U) {
                U.SetPassword(u"lost");
                Engine->Faults().FailNext(test::fkWrite, 1);
              });
            }),
            "no error");
  Engine->Faults().Clear();
  // The refusal shows that Bob's shared lock outlived his failed alteration. Had the cancel
  // released it, this drop would have succeeded.
  EXPECT_EQ(ErrorOf([&] { Admin->DropUser(u"bob"); }), "300 Cannot lock the user bob in the configuration ORVConfig for exclusive access");
  const std::string Before = ReadBytes(ConfigFile());
  // The user eve exists, so the error comes from the missing privilege and not from the lookup.
  // The empty change is never reached, and the file stays as it was.
  EXPECT_EQ(ErrorOf([&] { test::AlterUser(*Bob, u"eve", {}); }),
            "502 Administrator privileges are required to perform this operation (ALTER USER eve)");
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  // The administrator's ALTER of a logged-in user waits for no one and is
  // refused.
  EXPECT_EQ(ErrorOf([&] { test::AlterUser(*Admin, u"bob", {}); }), "300 Cannot lock the user bob in the configuration ORVConfig for exclusive access");
}

// Covers two holders of the login lock, another process and then a session in this one, before
// showing that both statements work once nobody is logged in.
TEST_F(ConfigDDLUsers, DropAndRenameOfALoggedInUserFailAndLeaveIt) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"u");
  // Copied into the child's lambda by value, so the child needs nothing of the fixture and builds
  // its own engine on the same folder.
  const TORVString Path = FolderName();
  // Logged in as u in another process.
  test::ChildProcess Child([Path](test::ChildProcess& Self) {
    auto ChildEngine = test::NewFaultEngine(Path);
    auto* Other = CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
    Other->Open(u"Child", u"U", u"");
    Other->Login(u"u", u"secret");
    Self.Tell('i');
    Self.Await();
    FreeSessionManager(Other);
  });
  // Waiting for 'i' makes sure the lock is held before the first statement; without it the drop
  // could run ahead of the child's login and succeed.
  ASSERT_EQ(Child.Expect(), 'i');
  struct TCase {
    std::string Who;
    std::function<void()> Run;
  };
  const std::string Refused = "300 Cannot lock the user u in the configuration ORVConfig for exclusive access";
  const std::string Before = ReadBytes(ConfigFile());
  // A refused drop leaves the user there for the rename to try, so both meet the same lock and
  // give the same error.
  for (const auto& Run : std::vector<std::function<void()>>{[&] { Admin->DropUser(u"u"); },
                                                            [&] { Admin->RenameUser(u"u", u"v"); }}) {
    EXPECT_EQ(ErrorOf(Run), Refused);
    EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  }
  // Finish has to come before the rest of the test: the child must be gone so that the refusals
  // below can only come from Self's own lock.
  Child.Go();
  EXPECT_EQ(Child.Finish(), 0);

  // This session logged in as the user: its own lock refuses too.
  Admin->GrantRole(u"u", u"Administrators");
  // Self was made an administrator just above, so a refusal here is about the lock (300) and not
  // about missing privileges (502).
  TORVLocalSessionManager* Self = NewSession();
  Self->Open(u"Tests", u"Self", u"");
  Self->Login(u"u", u"secret");
  EXPECT_EQ(ErrorOf([&] { Self->DropUser(u"u"); }), Refused);
  EXPECT_EQ(ErrorOf([&] { Self->RenameUser(u"U", u"v"); }), Refused);
  EXPECT_TRUE(UsersOnDisk().count("u"));
  // Gives up the last login lock on u; the rename below would be refused while it is held.
  FreeSession(Self);

  // Nobody logged in as u: the rename carries the new name, and the user's
  // lock slot, into the file.
  const int32_t Slot = static_cast<TORVUser*>(Admin->GetConfig()->GetUsers().FindByName(u"u", true))->GetLockSlot();
  Admin->RenameUser(u"u", u"v");
  // Looked up again under the new name, because the check is on the entry v as the configuration
  // now holds it.
  auto* Renamed = static_cast<TORVUser*>(Admin->GetConfig()->GetUsers().FindByName(u"v", true));
  EXPECT_EQ(Renamed->GetLockSlot(), Slot);
  Admin->DropUser(u"v");
  EXPECT_FALSE(UsersOnDisk().count("v"));
}

// Grants on tables live in the database's own catalog file and not in the configuration, so the
// drop has to change two files.
TEST_F(ConfigDDLUsers, DropOfAUserRemovesItsGrantsFromEveryDatabaseCatalog) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"u");
  test::CreateDatabase(*Admin, u"d", u"d");
  TORVLocalDatabaseManager* D =
      Admin->GetDatabaseManager(static_cast<TORVDatabaseContainer*>(Admin->GetConfig()->GetDatabases().FindByName(u"d", true)));
  test::StoreTables(*D, {u"t"});
  // The grant needs the catalog open. It is closed again before the drop, so DropUser has to reach
  // the catalog of a database this test no longer holds open.
  D->Open(ltShared);
  D->GrantPrivilege(u"u", u"t", otTable, PrivilegeSelect);
  D->Close(false);
  // Taken after the grant, so a later difference is due to the drop and not to the grant itself.
  const std::string CatalogBefore = ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat");

  // The privileges the catalog file holds on t, as a fresh session reads them.
  auto GranteesOfT = [&] {
    // Opens the database in a new session on every call, so the result follows the file. The names
    // are copied into the set before the database is closed and the session freed, as the
    // privileges belong to that catalog.
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
    TORVDatabaseManager* Opened = Reader->OpenDatabase(u"d", ltShared);
    auto* Table = static_cast<TORVBaseTable*>(
        static_cast<TORVLocalDatabaseManager*>(Opened)->GetCatalog()->GetDefaultSchema()->GetBaseTables().FindByName(
            u"t", true));
    std::set<std::string> Names;
    for (int32_t I = 0; I < Table->GetPrivileges().GetCount(); ++I)
      Names.insert(StringToUtf8(static_cast<TORVPrivilege*>(Table->GetPrivileges().GetObjects(I))->GetGrantedToName()));
    Reader->CloseDatabase(Opened);
    FreeSession(Reader);
    return Names;
  };
  // Proves the grant was stored at all; without it the check after the drop would pass even if
  // nothing had been granted.
  ASSERT_TRUE(GranteesOfT().count("u"));
  Admin->DropUser(u"u");
  EXPECT_FALSE(GranteesOfT().count("u"));
  EXPECT_NE(ReadBytes(Folder() / "d" / "ORVDatabase.ORVCat"), CatalogBefore);
  EXPECT_FALSE(UsersOnDisk().count("u"));
}

// ---------------------------------------------------------------------------
// Roles and privileges

TEST_F(ConfigDDLGrants, GrantingARoleHeldOrRevokingOneNotHeldChangesNothingAndSucceeds) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"u");
  test::CreateRole(*Admin, u"r");
  // The rows run in order on the same user and role: grant, grant, revoke, revoke, with the role
  // held after them as true, true, false, false.
  struct TCase {
    bool Grant;
    bool HeldAfter;
  };
  // Each twice: the second is the one that changes nothing.
  for (const TCase Case : {TCase{true, true}, TCase{true, true}, TCase{false, false}, TCase{false, false}}) {
    Sent.clear();
    if (Case.Grant)
      Admin->GrantRole(u"u", u"r");
    else
      Admin->RevokeRole(u"u", u"r");
    const std::string Verb = Case.Grant ? "granted" : "revoked";
    // The same two messages are expected both times, so a grant or revoke that changes nothing
    // still reports success to the user.
    EXPECT_EQ(Sent, (std::vector<std::string>{std::string(Case.Grant ? "Granting" : "Revoking") +
                                                  " the role r on the user u...",
                                              "The role r was " + Verb + " successfully on the user u"}));
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
    TORVConfig& Config = *Reader->GetConfig();
    EXPECT_EQ(static_cast<TORVUser*>(Config.GetUsers().FindByName(u"u", true))
                  ->HasBeenGrantedRole(static_cast<TORVRole*>(Config.GetRoles().FindByName(u"r", true))),
              Case.HeldAfter);
    // Freed in each pass, so the next pass reads the configuration after its own statement.
    FreeSession(Reader);
  }
  // Lookups fail before any message; the System user's roles stay.
  const std::string Before = ReadBytes(ConfigFile());
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] { Admin->GrantRole(u"nobody", u"r"); }), "401 The user nobody does not exist in the configuration ORVConfig");
  EXPECT_EQ(ErrorOf([&] { Admin->GrantRole(u"u", u"none"); }), "401 The role none does not exist in the configuration ORVConfig");
  // Only the code 200 and the space after it are compared; the wording of this refusal is not
  // fixed here.
  EXPECT_EQ(ErrorOf([&] { Admin->RevokeRole(u"System", u"Administrators"); }).substr(0, 4), "200 ");
  EXPECT_TRUE(Sent.empty());
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
}

TEST_F(ConfigDDLGrants, AllOnAStoreIsItsFourPrivilegesAndRevokeAllTakesEveryOne) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"u");
  test::CreateStore(*Admin, u"s", u"s");
  test::CreateDatabase(*Admin, u"d", u"d");
  // The numbers u holds on Name's object, as a fresh session reads them.
  auto Held = [&](TORVPrivilegedConfigObjectType Type, const TORVString& Name) {
    TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
    TORVConfig& Config = *Reader->GetConfig();
    // The two lists have different types, so both branches are cast to the common base to let the
    // conditional yield one reference.
    TORVConfigObjects& List = Type == otStore ? static_cast<TORVConfigObjects&>(Config.GetStores())
                                              : static_cast<TORVConfigObjects&>(Config.GetDatabases());
    auto* Object = static_cast<TORVPrivilegedConfigObject*>(List.FindByName(Name, true));
    auto* User = static_cast<TORVAuthorization*>(Config.GetUsers().FindByName(u"u", true));
    std::set<int32_t> Numbers;
    // PrivilegeAll is the excluded upper end: it stands for the others in a statement and is not
    // looked for as a privilege of its own. Index is only an output the call requires.
    for (int32_t Number = PrivilegeSelect; Number < PrivilegeAll; ++Number) {
      int32_t Index = 0;
      if (Object->FindPrivilege(User, Number, Index)) Numbers.insert(Number);
    }
    FreeSession(Reader);
    return Numbers;
  };
  Admin->GrantPrivilege(u"u", u"s", otStore, PrivilegeAll);
  EXPECT_EQ(Held(otStore, u"s"),
            (std::set<int32_t>{PrivilegeSelect, PrivilegeCreate, PrivilegeAlter, PrivilegeDrop}));
  // The object gets single privileges, yet the message names the All of the statement.
  EXPECT_EQ(Sent.back(), "The privilege All was granted successfully on the store s");

  // Insert and Execute are granted first, so All meets privileges that are already there. The
  // result must still be the full set of nine for a database.
  Admin->GrantPrivilege(u"u", u"d", otDatabase, PrivilegeInsert);
  Admin->GrantPrivilege(u"u", u"d", otDatabase, PrivilegeExecute);
  Admin->GrantPrivilege(u"u", u"d", otDatabase, PrivilegeAll);
  EXPECT_EQ(Held(otDatabase, u"d"),
            (std::set<int32_t>{PrivilegeSelect, PrivilegeInsert, PrivilegeCreate, PrivilegeAlter, PrivilegeDrop,
                               PrivilegeMaintain, PrivilegeBackup, PrivilegeRestore, PrivilegeExecute}));
  // Takes all nine at once, including the two that were granted on their own before All.
  Admin->RevokePrivilege(u"u", u"d", otDatabase, PrivilegeAll);
  EXPECT_EQ(Held(otDatabase, u"d"), std::set<int32_t>{});
  // Revoking one of the four granted through All leaves the other three, which shows they are held
  // separately.
  Admin->RevokePrivilege(u"u", u"s", otStore, PrivilegeDrop);
  EXPECT_EQ(Held(otStore, u"s"), (std::set<int32_t>{PrivilegeSelect, PrivilegeCreate, PrivilegeAlter}));
  // Revoking what is not held changes nothing.
  Admin->RevokePrivilege(u"u", u"s", otStore, PrivilegeDrop);
  EXPECT_EQ(Sent.back(), "The privilege Drop was revoked successfully on the store s");
}

// Unlike a failed name lookup, this refusal comes after the statement has announced itself, so two
// messages are expected and the started update has to be undone.
TEST_F(ConfigDDLGrants, PrivilegesOnTheConfigurationDatabaseChangeOnlyForSystem) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"u");
  const std::string Before = ReadBytes(ConfigFile());
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] { Admin->GrantPrivilege(u"u", u"Configuration", otDatabase, PrivilegeInsert); }),
            "200 This operation cannot be performed on the system database Configuration or any privileges granted "
            "to it");
  EXPECT_EQ(Sent, (std::vector<std::string>{
                      "Granting the privilege Insert on the database Configuration...",
                      "The grant of the privilege Insert on the database Configuration did not complete"}));
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  EXPECT_FALSE(Admin->GetConfigManager()->GetUpdating());

  // Internal work running as System may.
  Admin->SetCurrentUser(Admin->GetConfig()->GetSystemUser());
  // The very same call as above. Only the session's current user has changed, so the refusal
  // depends on who asks and not on the privilege or the database.
  EXPECT_EQ(ErrorOf([&] { Admin->GrantPrivilege(u"u", u"Configuration", otDatabase, PrivilegeInsert); }),
            "no error");
}

TEST_F(ConfigDDLGrants, DroppingARoleTakesItsMembershipsAndPrivilegesFirst) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"u");
  test::CreateRole(*Admin, u"r");
  test::CreateStore(*Admin, u"s", u"s");
  // The role gets a member and a privilege before the drop, so both kinds of reference to it exist
  // and have to disappear with it.
  Admin->GrantRole(u"u", u"r");
  Admin->GrantPrivilege(u"r", u"s", otStore, PrivilegeSelect);
  Admin->DropRole(u"r");
  EXPECT_FALSE(RolesOnDisk().count("r"));
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVConfig& Config = *Reader->GetConfig();
  auto* User = static_cast<TORVUser*>(Config.GetUsers().FindByName(u"u", true));
  // Only the Public membership is left.
  EXPECT_EQ(User->GetUserRoles().GetCount(), 1);
  auto* Store = static_cast<TORVStore*>(Config.GetStores().FindByName(u"s", true));
  // Walks the whole list by grantee name, since the dropped role can no longer be looked up to
  // search for its privileges.
  for (int32_t I = 0; I < Store->GetPrivileges().GetCount(); ++I)
    EXPECT_NE(static_cast<TORVPrivilege*>(Store->GetPrivileges().GetObjects(I))->GetGrantedToName(), u"r");
  // A renamed role carries its members with it.
  test::CreateRole(*Admin, u"q");
  Admin->GrantRole(u"u", u"q");
  Admin->RenameRole(u"q", u"p");
  // The old reader was loaded before the rename, so a new one is needed. User and Store belong to
  // its configuration and must not be used after this.
  FreeSession(Reader);
  Reader = LoggedIn(u"Reader");
  TORVConfig& After = *Reader->GetConfig();
  // Finds the role by its new name p and expects the membership granted under q, so the member
  // needs no new grant.
  EXPECT_TRUE(static_cast<TORVUser*>(After.GetUsers().FindByName(u"u", true))
                  ->HasBeenGrantedRole(static_cast<TORVRole*>(After.GetRoles().FindByName(u"p", true))));
}

TEST_F(ConfigDDLGrants, ARevokedPrivilegeIsRefusedAtTheGranteesNextStatement) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateUser(*Admin, u"u");
  test::CreateDatabase(*Admin, u"d", u"d");
  // New users belong to Public, so u could still open d through that role. Taking Public's
  // privileges away makes the Select granted next the only access u has.
  Admin->RevokePrivilege(u"Public", u"d", otDatabase, PrivilegeAll);
  Admin->GrantPrivilege(u"u", u"d", otDatabase, PrivilegeSelect);
  TORVLocalSessionManager* User = NewSession();
  User->Open(u"Tests", u"U", u"");
  User->Login(u"u", u"secret");
  // This first open has to succeed: it shows the Select is enough, so the later refusal is caused
  // by the revoke.
  TORVDatabaseManager* Opened = User->OpenDatabase(u"d", ltShared);
  User->CloseDatabase(Opened);
  Admin->RevokePrivilege(u"u", u"d", otDatabase, PrivilegeSelect);
  // The user's session is the same one, with no new login in between, so the revoke made by Admin
  // has to be noticed here. The error says the database does not exist, and so gives no hint that
  // a privilege is missing.
  EXPECT_EQ(ErrorOf([&] { User->OpenDatabase(u"d", ltShared); }), "401 The database d does not exist");
}

}  // namespace
}  // namespace orv
