// Views, functions, procedures and triggers created, altered, dropped and
// renamed from their SQL text on a local database, ENABLE and DISABLE of
// triggers and defaults, and the locks the statements hold against other
// sessions and processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvtrigger.h"
#include "core/orvlocktype.h"
#include "core/orvprocmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvlocalddlfixture.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;

// Fixture for DDL tests that need two views of one database: Database is changed by the statements
// under test, while a second session shows what was stored and which locks are held. The probes
// return error text instead of throwing, and the tests compare its first four characters, such as
// "300 ", so a longer code with the same digits would not match.
class ObjectDDLTest : public test::TLocalDDLTest {
 protected:
  // The second database is closed before the base fixture tears down. Other is set only by
  // OtherSession, so a test that never called it has nothing to close.
  void TearDown() override {
    if (Other != nullptr) OtherDatabase->Close(true);
    TLocalDDLTest::TearDown();
  }

  // A second session of this process on d, opened once.
  TORVLocalDatabaseManager& OtherSession() {
    // Opened on first use, so the moment of a test's first call decides when this session first
    // opens the database. Later calls return the same manager.
    if (Other == nullptr) {
      Other = LoggedIn(u"Other");
      OtherDatabase = Manager(*Other, u"d", u"d");
      OtherDatabase->Open(ltShared);
    }
    return *OtherDatabase;
  }
  // How the other session's open of the table or view ends: "no error" or
  // the error.
  std::string OtherOpens(const TORVString& Name) {
    // Taken outside ErrorOf, so a failure to set up the second session leaves the helper as an
    // exception and is not mistaken for the outcome of the open.
    TORVLocalDatabaseManager& Reader = OtherSession();
    return ErrorOf([&] {
      TReaderScope Scope(Reader);
      Reader.OpenTableManager(u"", Name, false)->Close(false, true, true);
    });
  }

  // How the other session's take of the table's or view's shared lock, the
  // one its open waits for, ends. Its open itself would first wait out the
  // catalog's read lock, which a change holds from Begin to End, for 90 s
  // before the same 300.
  std::string OtherLocks(const TORVString& Name) {
    TORVLocalDatabaseManager& Reader = OtherSession();
    // The lookup is outside ErrorOf as well, so only an error from the lock calls can become the
    // result.
    TORVVirtualTable* Object =
        Reader.GetCatalog()->FindVirtualTable(Reader.GetCatalog()->GetDefaultSchema(), Name, nullptr, true, false);
    return ErrorOf([&] {
      // The lock is given back at once. If LockObject throws, UnlockObject is skipped, so the
      // probe leaves no lock behind in either case.
      Reader.GetLockManager().LockObject(Object, ltShared, 0);
      Reader.GetLockManager().UnlockObject(Object, ltShared);
    });
  }

  // Looks in this session's own catalog, not the stored one, and gives null for an unknown name.
  // Tests that dereference the result need the view to exist.
  TORVView* View(const TORVString& Name) {
    return static_cast<TORVView*>(
        Database->GetCatalog()->GetDefaultSchema()->GetViews().FindByName(Name, nullptr, false));
  }
  std::vector<std::string> ViewNames() {
    std::vector<std::string> Names;
    TORVViews& Views = Database->GetCatalog()->GetDefaultSchema()->GetViews();
    for (int32_t Index = 0; Index < Views.GetCount(); ++Index)
      Names.push_back(StringToUtf8(Views.GetView(Index)->GetName()));
    return Names;
  }
  // Names come in list order, with "(off)" after a disabled trigger, so one comparison checks
  // order and enabled state together.
  std::vector<std::string> TriggerNames(const TORVString& Name) {
    std::vector<std::string> Names;
    TORVTriggers& Triggers = Table(Name)->GetTriggers();
    for (int32_t Index = 0; Index < Triggers.GetCount(); ++Index)
      Names.push_back(StringToUtf8(Triggers.GetTrigger(Index)->GetName()) +
                      (Triggers.GetTrigger(Index)->GetEnabled() ? "" : "(off)"));
    return Names;
  }
  // Rows of t with only a given: b takes its default when there is one.
  static void InsertA(TORVLocalDatabaseManager& Into, const TORVString& Name, int32_t A) {
    // Column a, the first declared, is item 1 of the row and not item 0. Column b is never set
    // here, so what ends up in it comes from the default or is null.
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", Name, false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Row->GetValues()->GetItems(1)->SetAsInteger(A);
    Cursor->Insert(*Row);
  }

  // Both stay null until OtherSession has run. Code that reads OtherDatabase directly must call
  // OtherSession first.
  TORVLocalSessionManager* Other = nullptr;
  TORVLocalDatabaseManager* OtherDatabase = nullptr;
};

using test::TRows;

// ---------------------------------------------------------------------------
// Catalog changes seen by another session

// Seeded runs of CREATE and DROP TABLE in this session, each followed by
// opens in another session that has read the catalog many times before:
// every open finds exactly the tables the model holds.
TEST_F(ObjectDDLTest, AnotherSessionOpensExactlyTheTablesTheLastDDLLeft) {
  // The seed goes into the trace of each failure, so a failing sequence can be repeated.
  const uint32_t Seed = test::TestSeed(7203);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // Numbers of the tables that should exist now: 2 is present exactly while c2 is.
  std::set<int32_t> Model;
  for (int32_t Step = 0; Step < 24; ++Step) {
    const int32_t Number = static_cast<int32_t>(Random() % 4);
    const std::string Name = "c" + std::to_string(Number);
    // A number drawn again undoes its last statement: draws of 2, 2, 2 create c2, drop it and
    // create it once more. With only four names, 24 steps are bound to reuse some.
    if (Model.count(Number) == 0) {
      Ok("CREATE TABLE " + Name + " (a INTEGER)");
      Model.insert(Number);
    } else {
      Ok("DROP TABLE " + Name);
      Model.erase(Number);
    }
    // Three rounds over four names make 12 opens after each statement. The later rounds check that
    // repeated opens agree with the first one after the change.
    for (int32_t Round = 0; Round < 3; ++Round) {
      // This Other is a table number and hides the fixture's session pointer inside the loop.
      // OtherOpens still uses the pointer.
      for (int32_t Other = 0; Other < 4; ++Other) {
        SCOPED_TRACE("step " + std::to_string(Step) + ", table c" + std::to_string(Other));
        const std::string Opened = OtherOpens(u"c" + Utf8ToString(std::to_string(Other)));
        if (Model.count(Other) != 0)
          EXPECT_EQ(Opened, "no error");
        else
          EXPECT_NE(Opened, "no error");
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Views

TEST_F(ObjectDDLTest, ViewsAreCreatedAlteredAndDroppedAndOtherSessionsSeeTheStoredDefinition) {
  MakeT();
  // Drops the messages left by MakeT, because the whole list is compared below.
  Sent.clear();
  Ok("CREATE VIEW v AS SELECT a, b FROM t WHERE b > 0");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Creating the view v...", "The view v was created successfully"}));
  ASSERT_NE(View(u"v"), nullptr);
  EXPECT_NE(View(u"v")->GetLockSlot(), 0);
  EXPECT_EQ(Rows(u"v"), (std::vector<std::string>{"1,10", "2,20"}));
  EXPECT_EQ(RowsOf(OtherSession(), u"v"), (std::vector<std::string>{"1,10", "2,20"}));

  // The two conditions pick different rows of t: b > 0 gives 1,10 and 2,20, while b < 0 gives
  // 3,-30. A session still using the old definition would therefore show the wrong rows.
  Ok("ALTER VIEW v AS SELECT a, b FROM t WHERE b < 0");
  EXPECT_EQ(Sent.back(), "The view v was altered successfully");
  EXPECT_EQ(Rows(u"v"), (std::vector<std::string>{"3,-30"}));
  EXPECT_EQ(RowsOf(OtherSession(), u"v"), (std::vector<std::string>{"3,-30"}));

  EXPECT_EQ(Run("CREATE VIEW v AS SELECT a FROM t").substr(0, 4), "400 ");
  // Views and tables share their names: the table t blocks a view t just as the view v blocks a
  // second v.
  EXPECT_EQ(Run("CREATE VIEW t AS SELECT a FROM t").substr(0, 4), "400 ");
  Ok("DROP VIEW v");
  EXPECT_EQ(Sent.back(), "The view v was dropped successfully");
  EXPECT_TRUE(ViewNames().empty());
  EXPECT_NE(OtherOpens(u"v"), "no error");
  EXPECT_EQ(Run("DROP VIEW v").substr(0, 4), "401 ");
}

TEST_F(ObjectDDLTest, DropOfAViewWithDependentsIsRefusedAndKeepsIt) {
  MakeT();
  Ok("CREATE VIEW v AS SELECT a, b FROM t WHERE b > 0");
  Ok("CREATE VIEW w AS SELECT a FROM v");
  // The stored catalog is captured before the refused drop. Equal bytes afterwards show that the
  // refusal wrote nothing.
  const std::string Catalog = CatalogBytes();
  EXPECT_EQ(Run("DROP VIEW v").substr(0, 4), "201 ");
  EXPECT_EQ(Sent.back(), "The drop of the view v did not complete");
  EXPECT_EQ(CatalogBytes(), Catalog);
  EXPECT_EQ(ViewNames(), (std::vector<std::string>{"v", "w"}));
  EXPECT_EQ(Rows(u"w"), (std::vector<std::string>{"1", "2"}));
  // The reader goes first. With w gone, nothing depends on v and its drop succeeds.
  Ok("DROP VIEW w");
  Ok("DROP VIEW v");
}

TEST_F(ObjectDDLTest, RenameViewRewritesTheViewsThatReadItAndEveryOneOpensAfterwards) {
  MakeT();
  Ok("CREATE VIEW v AS SELECT a, b FROM t WHERE b > 0");
  Ok("CREATE VIEW w AS SELECT a FROM v");
  // x depends on v twice, through w and directly in its subquery. w gives 1 and 2, but b > 10
  // holds only for 20, so x returns just 2.
  Ok("CREATE VIEW x AS SELECT a FROM w WHERE a IN (SELECT a FROM v WHERE b > 10)");
  EXPECT_EQ(Run("RENAME VIEW v TO t").substr(0, 4), "400 ");
  Ok("RENAME VIEW v TO r");
  EXPECT_EQ(Sent.back(), "The view r was renamed successfully");
  EXPECT_EQ(ViewNames(), (std::vector<std::string>{"r", "w", "x"}));
  for (const char16_t* Name : {u"w", u"x"}) {
    const std::string Text = StringToUtf8(View(Name)->GetDefinition().GetExpression());
    // The leading space makes this match the name after FROM. The old name must be gone from both
    // texts and the new one present.
    EXPECT_EQ(Text.find(" v"), std::string::npos) << Text;
    EXPECT_NE(Text.find(" r"), std::string::npos) << Text;
  }
  // Expected rows in the order of the loop below, r, w, x, with At as the index.
  const std::vector<std::vector<std::string>> Expected = {{"1,10", "2,20"}, {"1", "2"}, {"2"}};
  int32_t At = 0;
  for (const char16_t* Name : {u"r", u"w", u"x"}) {
    EXPECT_EQ(Rows(Name), Expected[At]) << StringToUtf8(Name);
    // From the stored catalog, as another session reads it.
    EXPECT_EQ(RowsOf(OtherSession(), Name), Expected[At]) << StringToUtf8(Name);
    ++At;
  }
  // The dependents follow the view under its new name.
  EXPECT_EQ(Run("DROP VIEW r").substr(0, 4), "201 ");
}

TEST_F(ObjectDDLTest, AlterViewHoldsTheViewFromBeginToEndOrCancel) {
  MakeT();
  Ok("CREATE VIEW v AS SELECT a, b FROM t WHERE b > 0");
  EXPECT_EQ(OtherOpens(u"v"), "no error");
  // Cancel runs first, so the End pass also shows that a cancelled change left nothing that blocks
  // the next one.
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "End" : "Cancel");
    // Begin takes the lock and returns the view, which must go to exactly one of End or Cancel.
    // Nothing is edited in between, as only the locking matters here.
    TORVView* Altered = Database->BeginAlterView(u"v");
    EXPECT_EQ(OtherLocks(u"v").substr(0, 4), "300 ");
    if (Commit)
      Database->EndAlterView(Altered);
    else
      Database->CancelAlterView(Altered);
    EXPECT_EQ(OtherOpens(u"v"), "no error");
    // Either way out must also end the catalog manager's updating state, not just release the
    // view.
    EXPECT_FALSE(Database->GetCatalogManager()->GetUpdating());
  }
}

// ---------------------------------------------------------------------------
// Functions and procedures

TEST_F(ObjectDDLTest, RenameFunctionRewritesTheRoutinesAndViewsThatCallIt) {
  MakeT();
  Ok("CREATE FUNCTION f(x INTEGER) RETURNS INTEGER BEGIN RETURN x + 1; END");
  EXPECT_EQ(Sent.back(), "The function f was created successfully");
  Ok("CREATE FUNCTION g(x INTEGER) RETURNS INTEGER BEGIN RETURN f(x) * 2; END");
  // A view that calls f, beside the function g that does. f adds 1, so a = 1, 2, 3 gives 1,2 and
  // 2,3 and 3,4, both before and after the rename.
  Ok("CREATE VIEW v AS SELECT a, f(a) AS fa FROM t GROUP BY a");
  EXPECT_EQ(Run("DROP FUNCTION f").substr(0, 4), "201 ");
  Ok("RENAME FUNCTION f TO h");
  EXPECT_EQ(Sent.back(), "The function h was renamed successfully");
  TORVSchema* Schema = Database->GetCatalog()->GetDefaultSchema();
  EXPECT_EQ(Schema->FindFunction(u"f", nullptr, false), nullptr);
  ASSERT_NE(Schema->FindFunction(u"h", nullptr, false), nullptr);
  TORVFunction* G = Schema->FindFunction(u"g", nullptr, false);
  const std::string Body = StringToUtf8(G->GetDefinition().GetExpression());
  EXPECT_NE(Body.find("h(x)"), std::string::npos) << Body;
  const std::string Query = StringToUtf8(View(u"v")->GetDefinition().GetExpression());
  EXPECT_NE(Query.find("h(a)"), std::string::npos) << Query;
  const std::vector<std::string> Expected = {"1,2", "2,3", "3,4"};
  EXPECT_EQ(Rows(u"v"), Expected);
  EXPECT_EQ(RowsOf(OtherSession(), u"v"), Expected);
  // Callers are dropped before the function they call, since h is refused while v or g still uses
  // it.
  Ok("DROP VIEW v");
  Ok("DROP FUNCTION g");
  Ok("DROP FUNCTION h");
  EXPECT_EQ(Sent.back(), "The function h was dropped successfully");
}

TEST_F(ObjectDDLTest, ProceduresAreAlteredAndARefusedDropLeavesThemStored) {
  Ok("CREATE PROCEDURE p(IN x INTEGER) BEGIN END");
  EXPECT_EQ(Sent.back(), "The procedure p was created successfully");
  EXPECT_NE(Database->GetCatalog()->GetDefaultSchema()->FindProcedure(u"p", nullptr, false)->GetLockSlot(), 0);
  Ok("ALTER PROCEDURE p(IN x INTEGER, IN y INTEGER) BEGIN END");
  EXPECT_EQ(Sent.back(), "The procedure p was altered successfully");
  EXPECT_EQ(Run("ALTER PROCEDURE q(IN x INTEGER) BEGIN END").substr(0, 4), "401 ");
  // Bob is given no rights here, so his drop must fail. Only the failure is checked, not its code.
  TORVUser* Bob = test::AddUser(*Session, u"Bob");
  Session->SetCurrentUser(Bob);
  EXPECT_NE(Run("DROP PROCEDURE p"), "no error");
  // The administrator must be current again before the rename and drop below, or they would run as
  // Bob.
  Session->SetCurrentUser(
      static_cast<TORVUser*>(Session->GetConfig()->GetUsers().FindByName(test::AdminName, true)));
  ASSERT_NE(Database->GetCatalog()->GetDefaultSchema()->FindProcedure(u"p", nullptr, false), nullptr);
  Ok("RENAME PROCEDURE p TO q");
  Ok("DROP PROCEDURE q");
  EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->FindProcedure(u"q", nullptr, false), nullptr);
}

TEST_F(ObjectDDLTest, DropProcedureWhileAnotherProcessHasItPreparedIsRefused) {
  Ok("CREATE PROCEDURE p(IN x INTEGER) BEGIN END");
  // Parent and child move in lockstep: the child prepares p and tells 'r', the parent tries the
  // drop and calls Go, then the child frees p and tells 'd'. The alarm ends a child whose partner
  // never answers.
  test::ChildProcess Child([&](test::ChildProcess& Self) {
    ::alarm(120);
    {
      // The inner block destroys the child's database object before 'd' is sent, so the parent's
      // second drop cannot run ahead of that.
      TProcessDatabase Child(FolderName(), u"Child");
      TORVProcedureManager* Prepared = Child.Database().PrepareProcedure(u"p");
      Self.Tell('r');
      Self.Await();
      Child.Database().FreeProcedureManager(Prepared);
    }
    Self.Tell('d');
  });
  ASSERT_EQ(Child.Expect(), 'r');
  EXPECT_EQ(Run("DROP PROCEDURE p").substr(0, 4), "300 ");
  EXPECT_EQ(Sent.back(), "The drop of the procedure p did not complete");
  ASSERT_NE(Database->GetCatalog()->GetDefaultSchema()->FindProcedure(u"p", nullptr, false), nullptr);
  Child.Go();
  EXPECT_EQ(Child.Expect(), 'd');
  EXPECT_EQ(Child.Finish(), 0);
  Ok("DROP PROCEDURE p");
}

// ---------------------------------------------------------------------------
// Triggers

TEST_F(ObjectDDLTest, CreateTriggerPlacesTheTriggerAtTheRequestedPosition) {
  struct TCase {
    std::string At;
    std::vector<std::string> Order;
  };
  // Positions count from 1 and are clamped. With t1 and t2 present, AT 3, AT 99 and no position
  // all append, while AT 0 acts like AT 1.
  const TCase Cases[] = {
      {"", {"t1", "t2", "n"}},        {" AT 99", {"t1", "t2", "n"}}, {" AT 3", {"t1", "t2", "n"}},
      {" AT 2", {"t1", "n", "t2"}},   {" AT 1", {"n", "t1", "t2"}},  {" AT 0", {"n", "t1", "t2"}},
  };
  MakeT();
  // t1, t2 and n fire on different events, which shows that a table keeps one order across all of
  // them.
  Ok("CREATE TRIGGER t1 BEFORE INSERT ON t BEGIN END");
  Ok("CREATE TRIGGER t2 AFTER UPDATE ON t BEGIN END");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.At);
    Ok("CREATE TRIGGER n BEFORE DELETE ON t" + Case.At + " BEGIN END");
    EXPECT_EQ(Sent.back(), "The trigger n was created successfully");
    EXPECT_EQ(TriggerNames(u"t"), Case.Order);
    // Removing n restores the list t1, t2, from which each case starts.
    Ok("DROP TRIGGER n FROM t");
    EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t1", "t2"}));
  }
  // The stored order is the one another session fires in.
  Ok("CREATE TRIGGER n BEFORE DELETE ON t AT 1 BEGIN END");
  // OtherSession is called before the arguments are evaluated, as C++17 orders them, so
  // OtherDatabase is already set when it is read below.
  TORVBaseTable* Stored =
      OtherSession().GetCatalog()->FindTable(OtherDatabase->GetCatalog()->GetDefaultSchema(), u"t", nullptr, false,
                                             false);
  ASSERT_NE(Stored, nullptr);
  ASSERT_EQ(Stored->GetTriggers().GetCount(), 3);
  EXPECT_EQ(StringToUtf8(Stored->GetTriggers().GetTrigger(0)->GetName()), "n");
}

TEST_F(ObjectDDLTest, AlterTriggerMovesItAndRenameAndDropFollowTheList) {
  MakeT();
  for (const char* Name : {"t1", "t2", "t3"})
    Ok(std::string("CREATE TRIGGER ") + Name + " BEFORE INSERT ON t BEGIN END");
  // The position applies to the list without the moved trigger: t3 leaves t1, t2 and goes in
  // front. AT 99 then puts it last again.
  Ok("ALTER TRIGGER t3 BEFORE INSERT ON t AT 1 BEGIN END");
  EXPECT_EQ(Sent.back(), "The trigger t3 was altered successfully");
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t3", "t1", "t2"}));
  Ok("ALTER TRIGGER t3 BEFORE INSERT ON t AT 99 BEGIN END");
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_EQ(Run("RENAME TRIGGER t1 ON t TO t2").substr(0, 4), "400 ");
  // A rename keeps the trigger's place, so t0 stands where t1 was.
  Ok("RENAME TRIGGER t1 ON t TO t0");
  EXPECT_EQ(Sent.back(), "The trigger t0 was renamed successfully");
  Ok("DROP TRIGGER t2 FROM t");
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t0", "t3"}));
  EXPECT_EQ(Run("DROP TRIGGER t2 FROM t").substr(0, 4), "401 ");
  EXPECT_EQ(Rows(u"t"), TRows);
}

TEST_F(ObjectDDLTest, CreatingOrAlteringATriggerHoldsTheTableFromBeginToEndOrCancel) {
  MakeT();
  Ok("CREATE TRIGGER t1 BEFORE INSERT ON t BEGIN END");
  EXPECT_EQ(OtherOpens(u"t"), "no error");
  // Filled by the Begin calls with the locked table. It must be passed back, along with the
  // trigger, to the matching End or Cancel.
  TORVBaseTable* Locked = nullptr;
  TORVTrigger* Made = Database->BeginCreateTrigger(u"t", Locked, u"n");
  EXPECT_EQ(OtherLocks(u"t").substr(0, 4), "300 ");
  Database->CancelCreateTrigger(Locked, Made);
  EXPECT_EQ(OtherOpens(u"t"), "no error");
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "End" : "Cancel");
    TORVTrigger* Altered = Database->BeginAlterTrigger(u"t", Locked, u"t1");
    EXPECT_EQ(OtherLocks(u"t").substr(0, 4), "300 ");
    Commit ? Database->EndAlterTrigger(Locked, Altered) : Database->CancelAlterTrigger(Locked, Altered);
    EXPECT_EQ(OtherOpens(u"t"), "no error");
    EXPECT_FALSE(Database->GetCatalogManager()->GetUpdating());
  }
  // The cancelled n was never added, and cancelling or ending the change of t1 neither lost nor
  // doubled it.
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t1"}));
}

// ---------------------------------------------------------------------------
// ENABLE and DISABLE

TEST_F(ObjectDDLTest, EnableAndDisableTriggersChangeOnlyThisSessionsCatalog) {
  MakeT();
  for (const char* Name : {"t1", "t2", "t3"})
    Ok(std::string("CREATE TRIGGER ") + Name + " BEFORE INSERT ON t BEGIN END");
  const std::string Catalog = CatalogBytes();
  Sent.clear();
  Ok("DISABLE TRIGGERS ON t");
  // One message is sent for each trigger switched: three for the whole table, one for a single
  // name.
  EXPECT_EQ(Sent.size(), 3u);
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t1(off)", "t2(off)", "t3(off)"}));
  Sent.clear();
  Ok("ENABLE TRIGGER t2 ON t");
  EXPECT_EQ(Sent.size(), 1u);
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t1(off)", "t2", "t3(off)"}));
  Sent.clear();
  Ok("ENABLE TRIGGERS ON t");
  EXPECT_EQ(Sent.size(), 3u);
  EXPECT_EQ(TriggerNames(u"t"), (std::vector<std::string>{"t1", "t2", "t3"}));
  // Leaves t3 off in this session, so the checks below compare a real difference with the stored
  // state.
  Ok("DISABLE TRIGGER t3 ON t");
  EXPECT_EQ(CatalogBytes(), Catalog);
  // The second session first opens here, after the DISABLE, and still finds t3, at index 2,
  // enabled. The switch was therefore not stored.
  TORVBaseTable* Stored = OtherSession().GetCatalog()->FindTable(OtherDatabase->GetCatalog()->GetDefaultSchema(),
                                                                 u"t", nullptr, false, false);
  EXPECT_TRUE(Stored->GetTriggers().GetTrigger(2)->GetEnabled());
  EXPECT_EQ(Run("ENABLE TRIGGER nope ON t").substr(0, 4), "401 ");
}

TEST_F(ObjectDDLTest, DisabledDefaultsLeaveNullWhileAnotherSessionKeepsThem) {
  Ok("CREATE TABLE d (a INTEGER, b INTEGER DEFAULT 7)");
  InsertA(*Database, u"d", 1);
  const std::string Catalog = CatalogBytes();
  Ok("DISABLE DEFAULTS ON d");
  EXPECT_EQ(Sent.back(), "The table d was defaults disabled successfully");
  InsertA(*Database, u"d", 2);
  // The other session inserts while defaults are off here and still gets 7, so row 3 reads 3,7.
  // Row 2, from this session, shows its null as "-", and row 4 has 7 again after ENABLE.
  InsertA(OtherSession(), u"d", 3);
  Ok("ENABLE DEFAULTS ON d");
  EXPECT_EQ(Sent.back(), "The table d was defaults enabled successfully");
  InsertA(*Database, u"d", 4);
  EXPECT_EQ(Rows(u"d"), (std::vector<std::string>{"1,7", "2,-", "3,7", "4,7"}));
  // Neither the switches nor the inserts changed the stored catalog.
  EXPECT_EQ(CatalogBytes(), Catalog);
  Ok("DISABLE GENERATED ON d");
  EXPECT_EQ(Sent.back(), "The table d was generated disabled successfully");
  // The generated switch is a flag on this session's table object, read back directly because d
  // has no generated column to show its effect.
  EXPECT_FALSE(Table(u"d")->GetGeneratedEnabled());
  Ok("ENABLE GENERATED ON d");
  EXPECT_TRUE(Table(u"d")->GetGeneratedEnabled());
}

}  // namespace
}  // namespace orv
