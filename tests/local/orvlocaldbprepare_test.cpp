// Preparing and freeing statements on a local database, with its statement
// cache: which prepare gets which manager, and which points of the
// database's life free the idle ones.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvschema.h"
#include "core/orvcommon.h"
#include "core/orvlocktype.h"
#include "core/orvprocmgr.h"
#include "core/orvstmtmgr.h"
#include "exec/orvpreparedproc.h"
#include "exec/orvpreparedstmt.h"
#include "local/orvlocaldbcache.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"
#include "core/orvliteral.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

using test::ErrorOf;

// Two statement texts of one length that share a CRC-32.
const TORVString CollidingA = u"SELECT 'ahlkraftgs'";
// The last test on checksums asserts that the two still collide before it relies on it, so a
// changed letter in either text stops that test instead of letting it pass without testing
// anything.
const TORVString CollidingB = u"SELECT 'oagctxirrm'";

// The tests tell managers apart by address and watch two counts: the cache's entries, and the
// managers registered with the database, which include those in use and those idle in the cache.
class LocalPrepareTest : public test::LocalDatabaseTest {
 protected:
  // A new database Name of the configuration, in the folder of that name,
  // opened shared by a new logged-in session whose statement and procedure
  // caches hold CacheSize managers each; Tables are stored in it first.
  TORVLocalDatabaseManager* OpenWithCache(int32_t CacheSize, const std::vector<const char16_t*>& Tables = {},
                                          const TORVString& Name = u"d") {
    Session = LoggedIn();
    // Both sizes are in place before the database is opened. With a size of 0
    // GetCachedStatementManagers returns null, so only tests that pass a larger size may
    // dereference it.
    Session->SetStatementCacheSize(CacheSize);
    Session->SetProcedureCacheSize(CacheSize);
    test::CreateDatabase(*Session, Name, Name);
    auto* Database = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(Name, ltShared));
    if (!Tables.empty()) test::StoreTables(*Database, Tables);
    return Database;
  }
  // The statement managers the database's handle table holds.
  static int32_t Registered(TORVLocalDatabaseManager& Database) {
    // NextObject advances Handle and Object itself, so both start at zero and null and the loop
    // body only counts. An idle cached manager still counts here: it stays registered until it is
    // really freed.
    int32_t Count = 0;
    int32_t Handle = 0;
    TORVHandleObject* Object = nullptr;
    while (Database.GetStatementManagers().NextObject(Handle, Object)) ++Count;
    return Count;
  }
  // The cast is unchecked and relies on the manager coming from a local database; GetCached is
  // called through the local type.
  static TORVLocalStatementManager* Local(TORVStatementManager* Manager) {
    return static_cast<TORVLocalStatementManager*>(Manager);
  }

  // Set by each OpenWithCache call, which overwrites the previous session. A test that opens
  // several databases in turn frees the session before the next call.
  TORVLocalSessionManager* Session = nullptr;
};

TEST_F(LocalPrepareTest, ASecondPrepareOfATextInUseMakesASecondManagerAndAFreedOneComesBack) {
  TORVLocalDatabaseManager* Database = OpenWithCache(4);
  TORVStatementManager* First = Database->PrepareStatement(u"SELECT 1");
  TORVStatementManager* Second = Database->PrepareStatement(u"SELECT 1");
  EXPECT_NE(First, Second);
  EXPECT_TRUE(Local(First)->GetCached());
  // FreeStatementManager sets the caller's pointer to null, so the address is copied first for the
  // comparison with the third prepare.
  TORVStatementManager* Freed = First;
  Database->FreeStatementManager(First);
  EXPECT_EQ(First, nullptr);
  TORVStatementManager* Third = Database->PrepareStatement(u"SELECT 1");
  EXPECT_EQ(Third, Freed);
  Database->FreeStatementManager(Second);
  Database->FreeStatementManager(Third);
  // Three prepares made two managers, since the third took over the first one's. Both are idle now
  // under the same text, so the cache holds duplicates of a text as separate entries.
  EXPECT_EQ(Database->GetCachedStatementManagers()->GetCount(), 2);
}

TEST_F(LocalPrepareTest, WithoutACacheEveryPrepareMakesAManagerAndEveryFreeFreesIt) {
  TORVLocalDatabaseManager* Database = OpenWithCache(0);
  EXPECT_EQ(Database->GetCachedStatementManagers(), nullptr);
  TORVStatementManager* First = Database->PrepareStatement(u"SELECT 1");
  TORVStatementManager* Second = Database->PrepareStatement(u"SELECT 1");
  EXPECT_NE(First, Second);
  EXPECT_FALSE(Local(First)->GetCached());
  // With no cache to count, the registered managers show the frees: 2, then 1, then 0.
  EXPECT_EQ(Registered(*Database), 2);
  Database->FreeStatementManager(First);
  EXPECT_EQ(Registered(*Database), 1);
  Database->FreeStatementManager(Second);
  EXPECT_EQ(Second, nullptr);
  EXPECT_EQ(Registered(*Database), 0);
}

TEST_F(LocalPrepareTest, AFailedPrepareLeavesTheCacheAsItWasAndNamesTheLargerTextsPosition) {
  TORVLocalDatabaseManager* Database = OpenWithCache(4, {u"t"});
  TORVStatementManager* Idle = Database->PrepareStatement(u"SELECT 1");
  TORVStatementManager* Kept = Idle;
  Database->FreeStatementManager(Idle);
  for (const TORVString& Text : {TORVString(u"SELEC 1"), TORVString(u"SELECT nothing FROM t")}) {
    EXPECT_NE(ErrorOf([&] { Database->PrepareStatement(Text); }), "no error");
    // The 1 in both counts is the idle manager of SELECT 1. A 2 in either would mean that the
    // failed prepare had left its own manager behind.
    EXPECT_EQ(Database->GetCachedStatementManagers()->GetCount(), 1);
    EXPECT_EQ(Registered(*Database), 1);
  }
  // A compile error of a text placed in a larger one is reported at the
  // larger text's position.
  try {
    Database->PrepareStatement(u"SELEC 1", 5, 7);
    // Without this the test would pass silently if the prepare did not throw.
    ADD_FAILURE() << "prepared";
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorLine(), 5);
    EXPECT_EQ(E.ErrorColumn(), 7);
  }
  TORVStatementManager* Again = Database->PrepareStatement(u"SELECT 1");
  EXPECT_EQ(Again, Kept);
  Database->FreeStatementManager(Again);
}

TEST_F(LocalPrepareTest, ACreateTableFreesTheIdleManagersAndLetsGoOfItsOwn) {
  TORVLocalDatabaseManager* Database = OpenWithCache(4, {u"t"});
  TORVStatementManager* Idle = Database->PrepareStatement(u"SELECT 1");
  Database->FreeStatementManager(Idle);
  TORVStatementManager* Create = Database->PrepareStatement(u"CREATE TABLE u (a INTEGER)");
  // The two entries are the idle SELECT and the CREATE TABLE itself, which is cached while in use.
  ASSERT_EQ(Database->GetCachedStatementManagers()->GetCount(), 2);
  EXPECT_EQ(Create->Execute(), nullptr);
  // Both entries go during Execute, but only the idle manager is freed with its entry. The one
  // executing stays registered, hence 1 below, until its user frees it.
  EXPECT_EQ(Database->GetCachedStatementManagers()->GetCount(), 0);
  EXPECT_FALSE(Local(Create)->GetCached());
  EXPECT_EQ(Registered(*Database), 1);
  Database->FreeStatementManager(Create);
  EXPECT_EQ(Registered(*Database), 0);
}

TEST_F(LocalPrepareTest, CloseDropsTheEntriesAndTheDatabaseFreesTheManagers) {
  TORVLocalDatabaseManager* Database = OpenWithCache(4);
  TORVStatementManager* Idle = Database->PrepareStatement(u"SELECT 1");
  Database->FreeStatementManager(Idle);
  TORVStatementManager* Busy = Database->PrepareStatement(u"SELECT 2");
  EXPECT_EQ(Registered(*Database), 2);
  // Busy is still in use here, yet Close frees its manager too, taking the registered count from 2
  // to 0. The pointer dangles from now on and must be neither read nor freed, only assigned anew.
  Database->Close(false);
  EXPECT_EQ(Database->GetCachedStatementManagers()->GetCount(), 0);
  EXPECT_EQ(Registered(*Database), 0);
  // Reopened, the text is prepared afresh.
  Database->Open(ltShared);
  Busy = Database->PrepareStatement(u"SELECT 2");
  EXPECT_TRUE(Local(Busy)->GetCached());
  EXPECT_EQ(Registered(*Database), 1);
  Database->FreeStatementManager(Busy);
}

TEST_F(LocalPrepareTest, TwoTextsWithOneCrcGetTwoManagers) {
  ASSERT_EQ(CalculateCRC32(CollidingA), CalculateCRC32(CollidingB));
  TORVLocalDatabaseManager* Database = OpenWithCache(4);
  TORVStatementManager* A = Database->PrepareStatement(CollidingA);
  TORVStatementManager* KeptA = A;
  Database->FreeStatementManager(A);
  TORVStatementManager* B = Database->PrepareStatement(CollidingB);
  // The manager of CollidingA is idle at this moment, so a lookup that compared checksums alone
  // would hand it out for CollidingB.
  EXPECT_NE(B, KeptA);
  // The same text placed elsewhere in a larger text is not the same either.
  TORVStatementManager* Placed = Database->PrepareStatement(CollidingA, 4, 9);
  EXPECT_NE(Placed, KeptA);
  // Prepared without a position, as the first time, so text and position both match and the idle
  // manager comes back.
  TORVStatementManager* AgainA = Database->PrepareStatement(CollidingA);
  EXPECT_EQ(AgainA, KeptA);
  // The loop variable is a copy, so only it is set to null; B, Placed and AgainA keep their old
  // addresses and are not used again.
  for (TORVStatementManager* Manager : {B, Placed, AgainA}) Database->FreeStatementManager(Manager);
}

// Each point frees the idle cached managers and lets go of those in use,
// which their user's free then frees.
TEST_F(LocalPrepareTest, PointsThatChangeTheCatalogOrTakeATableExclusivelyFreeTheIdleManagers) {
  struct TCase {
    const char* Name;
    std::function<void(TORVLocalSessionManager&, TORVLocalDatabaseManager&)> Point;
  };
  const TCase Cases[] = {
      {"catalog update",
       [](TORVLocalSessionManager&, TORVLocalDatabaseManager& Database) {
         // Nothing is changed between the two calls: an empty update is enough to free the idle
         // managers.
         Database.GetCatalogManager()->BeginUpdate();
         Database.GetCatalogManager()->EndUpdate();
       }},
      {"exclusive table open",
       [](TORVLocalSessionManager&, TORVLocalDatabaseManager& Database) {
         // The caller owns the opened table and deletes it at once, since opening it is all this
         // case needs.
         delete Database.OpenTable(u"", u"t", false, true);
       }},
      {"FREE CACHED STATEMENTS of the database",
       [](TORVLocalSessionManager& Session, TORVLocalDatabaseManager& Database) {
         Session.FreeCachedStatementManagers(Database.GetDatabase()->GetName());
       }},
      {"FREE CACHED STATEMENTS of every open database",
       [](TORVLocalSessionManager& Session, TORVLocalDatabaseManager&) {
         Session.FreeCachedStatementManagers(u"");
       }},
  };
  int32_t Databases = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case gets its own database, d1 to d4, so no case meets a name, table or cache left by
    // an earlier one.
    TORVLocalDatabaseManager* Database = OpenWithCache(4, {u"t"}, u"d" + IntToString(++Databases));
    TORVStatementManager* Idle = Database->PrepareStatement(u"SELECT 1");
    TORVStatementManager* Busy = Database->PrepareStatement(u"SELECT 2");
    Database->FreeStatementManager(Idle);
    // The reference is taken before the point and read after it, which works because the points
    // empty the cache object and do not replace it.
    TORVCachedManagers& Cache = *Database->GetCachedStatementManagers();
    ASSERT_EQ(Cache.GetCount(), 2);
    Case.Point(*Session, *Database);
    EXPECT_EQ(Cache.GetCount(), 0);
    EXPECT_FALSE(Cache.Holds(Busy));
    EXPECT_FALSE(Local(Busy)->GetCached());
    Database->FreeStatementManager(Busy);
    // Had Busy still been cached, its free would have left an entry behind. Let go earlier, it is
    // freed outright and the count stays 0.
    EXPECT_EQ(Cache.GetCount(), 0);
    FreeSession(Session);
  }
}

// The procedure cache keeps the same rules, keyed by the procedure's name.
TEST_F(LocalPrepareTest, ProceduresAreCachedByNameAndFreedOnRequest) {
  TORVLocalDatabaseManager* Database = OpenWithCache(4);
  TORVCatalog& Catalog = *Database->GetCatalog();
  for (const char16_t* Name : {u"p", u"q"})
    test::AddRoutine(Catalog, Catalog.GetDefaultSchema()->GetProcedures(), Name,
                     TORVString(u"PROCEDURE ") + Name + u" () BEGIN END", {});
  TORVProcedureManager* First = Database->PrepareProcedure(u"p");
  TORVProcedureManager* Second = Database->PrepareProcedure(u"p");
  TORVProcedureManager* Other = Database->PrepareProcedure(u"q");
  EXPECT_NE(First, Second);
  TORVProcedureManager* Kept = First;
  Database->FreeProcedureManager(First);
  Database->FreeProcedureManager(Other);
  TORVProcedureManager* Again = Database->PrepareProcedure(u"p");
  EXPECT_EQ(Again, Kept);
  EXPECT_TRUE(static_cast<TORVLocalProcedureManager*>(Again)->GetCached());
  TORVCachedManagers& Cache = *Database->GetCachedProcedureManagers();
  // The three are two managers for p, one of them reused, and one for q.
  EXPECT_EQ(Cache.GetCount(), 3);
  // Only the manager of q is idle here. The two of p are in use, so they lose their entries and
  // live until the frees at the end.
  Session->FreeCachedProcedureManagers(u"");
  EXPECT_EQ(Cache.GetCount(), 0);
  EXPECT_FALSE(static_cast<TORVLocalProcedureManager*>(Again)->GetCached());
  // The statement cache is not the procedure cache's to free.
  TORVStatementManager* Statement = Database->PrepareStatement(u"SELECT 1");
  // The statement's manager has to be idle for the next call to prove anything, since an idle one
  // is what that call would free if it reached the statement cache.
  Database->FreeStatementManager(Statement);
  Session->FreeCachedProcedureManagers(u"");
  EXPECT_EQ(Database->GetCachedStatementManagers()->GetCount(), 1);
  Database->FreeProcedureManager(Again);
  Database->FreeProcedureManager(Second);
  EXPECT_EQ(Cache.GetCount(), 0);
}

TEST_F(LocalPrepareTest, FreeCachedOperationsCheckTheUserAndTheName) {
  struct TCase {
    const char* Name;
    bool LogIn;
    TORVString DatabaseName;
    std::string Error;  // code and start of the message; empty for none
  };
  const TCase Cases[] = {
      {"an empty name and no open database", true, u"", ""},
      {"a known database this session has not opened", true, u"d", ""},
      {"an unknown database", true, u"nowhere", "401 "},
      {"no user logged in", false, u"", "500 "},
  };
  // A separate session creates d and none opens it, so the second case has a name that is known
  // but not open. That is accepted, while an unknown name fails.
  test::CreateDatabase(*LoggedIn(), u"d", u"d");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalSessionManager* Checked = LoggedIn();
    if (!Case.LogIn) Checked->Logout();
    // Both calls run on the same session, so each case checks that the two kinds of cache apply
    // the same rules.
    for (bool Statements : {true, false}) {
      const std::string Error = ErrorOf([&] {
        if (Statements)
          Checked->FreeCachedStatementManagers(Case.DatabaseName);
        else
          Checked->FreeCachedProcedureManagers(Case.DatabaseName);
      });
      if (Case.Error.empty())
        EXPECT_EQ(Error, "no error");
      else
        EXPECT_EQ(Error.substr(0, Case.Error.size()), Case.Error) << Error;
    }
    FreeSession(Checked);
  }
}

TEST_F(LocalPrepareTest, APrepareOnAClosedDatabaseFailsAndLeavesTheCacheAsItWas) {
  TORVLocalDatabaseManager* Database = OpenWithCache(4);
  Database->Close(false);
  const std::string Error = ErrorOf([&] { Database->PrepareStatement(u"SELECT 1"); });
  EXPECT_EQ(Error.substr(0, 4), "402 ") << Error;
  // The message also carries the statement's text, so the caller can tell which prepare failed.
  EXPECT_NE(Error.find("PREPARE STATEMENT SELECT 1"), std::string::npos) << Error;
  EXPECT_EQ(Database->GetCachedStatementManagers()->GetCount(), 0);
}

}  // namespace
}  // namespace orv
