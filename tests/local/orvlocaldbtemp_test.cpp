/*
 * Checks how a local database manager makes, names, finds and drops temporary tables, when it
 * grants their privileges, and how it lists the tables of a batch. Creation has two stages:
 * BeginCreateTemporaryTable makes the table, then EndCreateTemporaryTable lists it in the default
 * schema, while CancelCreateTemporaryTable gives up one not yet listed. A session's table keeps
 * the name it is given; for an internal one the name is a prefix that gets a number, or the
 * internal name stands in when it is empty. The catalog owns a listed table, so a pointer to it
 * holds until the table is removed or the database closes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvuser.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvwords.h"
#include "local/orvlocaldbmgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::LocalDatabaseTest;

namespace fs = std::filesystem;

// PutTemporary and Created fill the same list by two roads: one writes the catalog directly, the
// other goes through the manager. Tests mix them to see that the manager judges by what is listed,
// not by what it made itself.
class LocalTemporaryTableTest : public LocalDatabaseTest {
 protected:
  // A temporary table named Name put straight into Database's catalog.
  static TORVBaseTable* PutTemporary(TORVLocalDatabaseManager& Database, const TORVString& Name,
                                     bool Maintenance = false) {
    TORVTemporaryTables& Tables = Database.GetCatalog()->GetDefaultSchema()->GetTemporaryTables();
    // The unique_ptr owns the table until Add has returned, so a refused table is freed; release
    // then leaves it to the list.
    std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject()));
    Table->SetName(Name);
    Table->SetInternalName(Name + u"_file");
    Table->SetMaintenance(Maintenance);
    Tables.Add(Table.get());
    return Table.release();
  }

  // An opened database d of a new session.
  TORVLocalDatabaseManager* Opened(const TORVString& SessionName = u"Session") {
    // The configuration entry is in memory only, so each session gets its own entry d while all of
    // them share the folder at path d. The shared lock lets two such sessions have it open
    // together.
    TORVLocalDatabaseManager* Database = Manager(*LoggedIn(SessionName), u"d", u"d");
    Database->Open(ltShared);
    return Database;
  }
  // Runs both stages of creation. With SessionScope false, Name is a prefix: asking for t twice
  // lists t1 and t2, so a caller reads the final name from the returned table.
  static TORVBaseTable* Created(TORVLocalDatabaseManager& Database, const TORVString& Name, bool SessionScope) {
    TORVBaseTable* Table = Database.BeginCreateTemporaryTable(Name, SessionScope);
    Database.EndCreateTemporaryTable(Table);
    return Table;
  }
  // The names come in list order, and a new table goes to the end, so a reused number shows up
  // last rather than in its old place.
  static std::vector<std::string> TemporaryNames(TORVLocalDatabaseManager& Database) {
    std::vector<std::string> Names;
    TORVTemporaryTables& Tables = Database.GetCatalog()->GetDefaultSchema()->GetTemporaryTables();
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index)
      Names.push_back(StringToUtf8(Tables.GetTable(Index)->GetName()));
    return Names;
  }
};

// The numbers run t1, t2 for internal tables, while the session's table stays plain t and uses up
// no number.
TEST_F(LocalTemporaryTableTest, InternalTablesTakeTheSmallestFreeNumber) {
  TORVLocalDatabaseManager* Database = Opened();
  TORVBaseTable* First = Created(*Database, u"t", false);
  TORVBaseTable* Second = Created(*Database, u"t", false);
  Created(*Database, u"t", true);
  EXPECT_EQ(TemporaryNames(*Database), (std::vector<std::string>{"t1", "t2", "t"}));
  EXPECT_TRUE(First->GetTemporary());
  EXPECT_FALSE(First->GetTemporaryForSession());
  EXPECT_NE(First->GetInternalName(), Second->GetInternalName());

  // The pointer is taken by reference and set to null, so First cannot be used by mistake after
  // its table is gone.
  Database->RemoveTemporaryTable(First);
  EXPECT_EQ(First, nullptr);
  EXPECT_EQ(Database->FindTemporaryTable(u"t1"), nullptr);
  // With t1 removed and t2 still listed, 1 is the smallest free number again, not 3.
  Created(*Database, u"t", false);
  EXPECT_EQ(TemporaryNames(*Database), (std::vector<std::string>{"t2", "t", "t1"}));

  // Without a name a table is known by its internal name.
  TORVBaseTable* Unnamed = Created(*Database, u"", false);
  EXPECT_EQ(Unnamed->GetName(), Unnamed->GetInternalName());
  EXPECT_FALSE(Unnamed->GetName().empty());
  // A null pointer is accepted and does nothing. It has to be a variable because the call writes
  // back to its argument.
  TORVBaseTable* Nothing = nullptr;
  EXPECT_NO_THROW(Database->RemoveTemporaryTable(Nothing));
  Database->Close(false);
}

// The smallest free number holds after each way the list changes between
// two names: a table removed, one listed by another road, a session's
// table renamed away from a number, a creation cancelled, and a base table
// that holds the next number. Each step makes one more internal table and
// names what the list then holds.
TEST_F(LocalTemporaryTableTest, InternalTablesTakeTheSmallestFreeNumberAcrossChanges) {
  TORVLocalDatabaseManager* Database = Opened();
  // Tables are kept in the order they were made, so after the first step Made[1] is t2, the one
  // the second step removes. That removal sets the entry to null.
  std::vector<TORVBaseTable*> Made;
  auto Make = [&] { Made.push_back(Created(*Database, u"t", false)); };
  struct TStep {
    const char* What;
    std::function<void()> Change;
    std::vector<std::string> Names;
  };
  // The steps build on one another and cannot be reordered or run alone: each list of names
  // includes what the earlier steps left. For example, t6 is first a session's table, which pushes
  // the next internal one to t7; once it is renamed to away, 6 is free and the next table takes
  // it, ahead of 8.
  const TStep Steps[] = {
      {"one after another", [&] { Make(), Make(); }, {"t1", "t2", "t3"}},
      {"the second removed", [&] { Database->RemoveTemporaryTable(Made[1]); }, {"t1", "t3", "t2"}},
      {"the next number listed directly", [&] { PutTemporary(*Database, u"t4"); }, {"t1", "t3", "t2", "t4", "t5"}},
      {"a session's table of the next number",
       [&] { Created(*Database, u"t6", true); },
       {"t1", "t3", "t2", "t4", "t5", "t6", "t7"}},
      {"that table renamed away",
       [&] { Database->RenameTable(u"t6", u"away"); },
       {"t1", "t3", "t2", "t4", "t5", "away", "t7", "t6"}},
      {"a cancelled creation",
       [&] { Database->CancelCreateTemporaryTable(Database->BeginCreateTemporaryTable(u"t", false)); },
       {"t1", "t3", "t2", "t4", "t5", "away", "t7", "t6", "t8"}},
      {"a base table of the next number",
       [&] {
         // T9 goes into the base tables, so it is missing from the expected temporary names, yet
         // it blocks t9 despite the different case and the next table becomes t10.
         TORVBaseTables& Tables = Database->GetCatalog()->GetDefaultSchema()->GetBaseTables();
         std::unique_ptr<TORVConfigObject> Table(Tables.GetNewObject());
         Table->SetName(u"T9");
         Tables.Add(Table.get());
         Table.release();
       },
       {"t1", "t3", "t2", "t4", "t5", "away", "t7", "t6", "t8", "t10"}},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.What);
    Step.Change();
    // Make runs after the change, so the last name expected in each step is the number chosen
    // under the new state.
    Make();
    EXPECT_EQ(TemporaryNames(*Database), Step.Names);
  }
  Database->Close(false);
}

// An internal table's internal name is the computer's name, the process,
// thread and tick numbers and the database's name, then a number, made a
// valid identifier: each table's is made afresh, never from what the one
// before it left, in this database and in another session's.
TEST_F(LocalTemporaryTableTest, InternalNamesHoldProcessThreadTickAndDatabase) {
  TORVEnvironment& Env = Environment();
  // Only the computer, process and thread parts can be compared as fixed text. The tick is known
  // just as a range, so Check looks for it separately.
  const TORVString Start =
      MakeValidIdentifier(Env.GetComputerName() + IntToString(Env.GetProcessID()) + IntToString(Env.GetThreadID()));
  auto Check = [&](TORVBaseTable& Table, uint32_t Before, uint32_t After) {
    const TORVString& Name = Table.GetInternalName();
    SCOPED_TRACE(StringToUtf8(Name));
    ASSERT_EQ(Name.substr(0, Start.size()), Start);
    bool Matched = false;
    // Tries each tick from Before to After inclusive. The end is tested by equality inside the
    // loop because the 32-bit count can wrap: with Before 4294967295 and After 1 it tries
    // 4294967295, 0 and 1, where a less-than test would stop at once.
    for (uint32_t Tick = Before; !Matched; ++Tick) {
      // Widening to 64 bits keeps ticks above 2147483647 from being written as negative numbers.
      const TORVString Middle = IntToString(static_cast<int64_t>(Tick)) + u"d";
      const TORVString Rest = Name.substr(Start.size());
      // At least one digit must follow the database's name, and nothing but digits. For tick 500,
      // 500d12 matches, while 500d and 500dx1 do not.
      Matched = Rest.size() > Middle.size() && Rest.compare(0, Middle.size(), Middle) == 0 &&
                Rest.find_first_not_of(u"0123456789", Middle.size()) == TORVString::npos;
      if (Tick == After) break;
    }
    EXPECT_TRUE(Matched);
  };
  std::vector<TORVLocalDatabaseManager*> Databases{Opened(u"One"), Opened(u"Two")};
  std::set<TORVString> Seen;
  // Makes 3 x 2 x 2 = 12 tables, taking turns between the databases and the scopes, so a name
  // carried over from either would show as a repeat in Seen.
  for (int32_t Round = 0; Round < 3; ++Round)
    for (TORVLocalDatabaseManager* Database : Databases)
      for (const bool SessionScope : {false, true}) {
        const uint32_t Before = Env.GetTickCount();
        // A session's table needs a new name each round, s0, s1 and s2, because a listed name is
        // refused; the internal ones can all ask for t and are numbered.
        TORVBaseTable* Table = Created(*Database, SessionScope ? u"s" + IntToString(Round) : u"t", SessionScope);
        // The tick is read again here, after the table is made, so the two readings enclose the
        // one used in the name.
        Check(*Table, Before, Env.GetTickCount());
        EXPECT_TRUE(Seen.insert(Table->GetInternalName()).second);
      }
  for (TORVLocalDatabaseManager* Database : Databases) Database->Close(false);
}

// The computer, process and thread part of an internal name is that of the
// thread making the table, even when one database's tables are made by
// turns from different threads: a part kept from the last name must not
// outlive the thread it names.
TEST_F(LocalTemporaryTableTest, InternalNamesFollowTheThreadThatMakesThem) {
  TORVLocalDatabaseManager* Database = Opened();
  // The thread number is read inside the lambda, so the expected start belongs to whichever thread
  // runs it, not to the test's own thread.
  auto MakeAndCheck = [&](bool SessionScope, const TORVString& Name) {
    TORVEnvironment& Env = Environment();
    const TORVString Start =
        MakeValidIdentifier(Env.GetComputerName() + IntToString(Env.GetProcessID()) + IntToString(Env.GetThreadID()));
    TORVBaseTable* Table = Created(*Database, Name, SessionScope);
    const TORVString& Internal = Table->GetInternalName();
    EXPECT_EQ(Internal.substr(0, Start.size()), Start) << StringToUtf8(Internal);
  };
  // The order crosses from this thread to another and back, with both scopes, so a start kept from
  // the previous table would be wrong in either direction.
  const struct {
    bool OtherThread;
    bool SessionScope;
    const char16_t* Name;
  } Cases[] = {{false, false, u"t"}, {true, false, u"t"}, {true, true, u"s1"},
               {false, true, u"s2"}, {false, false, u"t"}, {true, false, u"t"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Name) + (Case.OtherThread ? " on another thread" : " on this thread"));
    // The thread is joined at once, so the database is used by one thread at a time and the cases
    // keep their order.
    if (Case.OtherThread)
      std::thread([&] { MakeAndCheck(Case.SessionScope, Case.Name); }).join();
    else
      MakeAndCheck(Case.SessionScope, Case.Name);
  }
  Database->Close(false);
}

// A numbered name that a base table or a view of the schema holds is
// skipped as well: adding the temporary table would refuse it, and every
// query's result table would then fail to be made.
TEST_F(LocalTemporaryTableTest, InternalTablesSkipNumbersTablesAndViewsHold) {
  TORVLocalDatabaseManager* Database = Opened();
  TORVSchema& Schema = *Database->GetCatalog()->GetDefaultSchema();
  // Base tables and views are filled through their common list type. The names differ in case to
  // show that T1 blocks t1 as well.
  for (const auto& [List, Name] : {std::pair<TORVConfigObjects*, const char16_t*>{&Schema.GetBaseTables(), u"T1"},
                                   {&Schema.GetViews(), u"t2"},
                                   {&Schema.GetBaseTables(), u"t3"}}) {
    std::unique_ptr<TORVConfigObject> Object(List->GetNewObject());
    Object->SetName(Name);
    List->Add(Object.get());
    Object.release();
  }
  // With 1, 2 and 3 held by stored objects and 5 by this session's table, the first internal table
  // gets t4 and the second has to jump to t6.
  Created(*Database, u"t5", true);
  Created(*Database, u"t", false);
  Created(*Database, u"t", false);
  EXPECT_EQ(TemporaryNames(*Database), (std::vector<std::string>{"t5", "t4", "t6"}));
  Database->Close(false);
}

// A query's result table makes its default grants only when something
// reads its privileges, and they are then those a session's own table gets
// at once, for the same owner; a check through them sees them too.
TEST_F(LocalTemporaryTableTest, AResultTableGrantsItsDefaultsWhenFirstAsked) {
  TORVLocalDatabaseManager* Database = Opened();
  // Own is the model with its grants made at once. Result is asked through its privilege list and
  // Checked through a privilege check, the two ways that must bring the deferred grants about.
  TORVBaseTable* Own = Created(*Database, u"own", true);
  TORVBaseTable* Result = Created(*Database, u"r", false);
  TORVBaseTable* Checked = Created(*Database, u"c", false);
  EXPECT_FALSE(Own->GetDefaultPrivilegesDeferred());
  EXPECT_TRUE(Result->GetDefaultPrivilegesDeferred());
  // Calling this is itself a first reading of the privileges, so the deferred flag has to be
  // tested before it. A multiset ignores the order of the grants but still notices a doubled one.
  auto Grants = [](TORVBaseTable& Table) {
    std::multiset<std::string> Listed;
    TORVPrivileges& Privileges = Table.GetPrivileges();
    for (int32_t Index = 0; Index < Privileges.GetCount(); ++Index) {
      TORVPrivilege* Privilege = Privileges.GetPrivilege(Index);
      Listed.insert(StringToUtf8(Privilege->GetGrantedToName() + u" " + IntToString(Privilege->GetNumber()) + u" " +
                                 Privilege->GetGrantorName()));
    }
    return Listed;
  };
  const std::multiset<std::string> Expected = Grants(*Own);
  EXPECT_FALSE(Expected.empty());
  EXPECT_EQ(Grants(*Result), Expected);
  EXPECT_FALSE(Result->GetDefaultPrivilegesDeferred());
  TORVUser* Owner = Checked->GetOwner();
  ASSERT_NE(Owner, nullptr);
  EXPECT_TRUE(Checked->CheckPrivilege(Owner, PrivilegeDrop));
  // Tested before Grants reads the table, since otherwise that reading, and not CheckPrivilege,
  // could have made the grants.
  EXPECT_FALSE(Checked->GetDefaultPrivilegesDeferred());
  EXPECT_EQ(Grants(*Checked), Expected);
  Database->Close(false);
}

// Cancelling has two outcomes: a table that was only begun is given up, while one already listed
// is left in place and can still be found.
TEST_F(LocalTemporaryTableTest, CancelFreesOnlyWhatWasNeverListed) {
  TORVLocalDatabaseManager* Database = Opened();
  Database->CancelCreateTemporaryTable(Database->BeginCreateTemporaryTable(u"gone", true));
  EXPECT_TRUE(TemporaryNames(*Database).empty());
  TORVBaseTable* Kept = Created(*Database, u"kept", true);
  Database->CancelCreateTemporaryTable(Kept);
  EXPECT_EQ(Database->FindTemporaryTable(u"kept"), Kept);
  // A second table of a listed name is refused when it is listed.
  TORVBaseTable* Twin = Database->BeginCreateTemporaryTable(u"kept", true);
  EXPECT_EQ(ErrorOf([&] { Database->EndCreateTemporaryTable(Twin); }).substr(0, 4), "400 ");
  // The refused table was never listed and so still belongs to the caller, who must cancel it; the
  // listed table of the same name is untouched.
  Database->CancelCreateTemporaryTable(Twin);
  EXPECT_EQ(TemporaryNames(*Database), (std::vector<std::string>{"kept"}));
  Database->Close(false);
}

// The open state is checked first, then the read-only flag. Both refusals come from the begin
// stage, so there is no table to cancel after them.
TEST_F(LocalTemporaryTableTest, SessionTablesNeedAnOpenWritableDatabase) {
  TORVLocalDatabaseManager* Database = Manager(*LoggedIn(), u"d", u"d");
  EXPECT_EQ(ErrorOf([&] { Database->BeginCreateTemporaryTable(u"x", true); }),
            "402 The database d must be open in order to perform this operation (CREATE TEMPORARY TABLE x)");
  Database->Open(ltShared);
  Database->GetDatabase()->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { Database->BeginCreateTemporaryTable(u"x", true); }),
            "403 The database d is read-only and this operation cannot be performed (CREATE TEMPORARY TABLE x)");
  // Queries make their result tables in a read-only database too.
  Database->CancelCreateTemporaryTable(Database->BeginCreateTemporaryTable(u"x", false));
  Database->GetDatabase()->SetReadOnly(false);
  Database->Close(false);
}

TEST_F(LocalTemporaryTableTest, SessionsGetTheirOwnFilesAndCloseDropsThem) {
  // The folder for temporary tables is made beforehand, and the path is set on each session before
  // it opens.
  fs::create_directories(Folder() / "temp");
  auto OpenedWithTemporaryPath = [&](const TORVString& Name) {
    TORVLocalSessionManager* Session = NewSession();
    Session->GetSettings().SetTempTablesPath(PathName("temp"));
    Session->Open(u"Tests", Name, u"");
    Session->Login(test::AdminName, test::AdminPassword);
    TORVLocalDatabaseManager* Database = Manager(*Session, u"d", u"d");
    Database->Open(ltShared);
    return Database;
  };
  TORVLocalDatabaseManager* First = OpenedWithTemporaryPath(u"A");
  TORVLocalDatabaseManager* Second = OpenedWithTemporaryPath(u"B");
  TORVBaseTable* Mine = Created(*First, u"scratch", true);
  TORVBaseTable* Theirs = Created(*Second, u"scratch", true);
  EXPECT_NE(Mine->GetInternalName(), Theirs->GetInternalName());
  EXPECT_EQ(First->FindTemporaryTable(u"scratch"), Mine);
  EXPECT_EQ(Second->FindTemporaryTable(u"scratch"), Theirs);

  // Each session's table, opened, has files of its own in the temporary
  // tables path; they last until the database closes.
  std::vector<fs::path> Files;
  // The row ID column is added by hand, as Created adds none, and opening the table is what puts
  // its files on disk. Files then holds First's two at 0 and 1 and Second's two at 2 and 3.
  for (auto [Database, Table] : {std::pair{First, Mine}, std::pair{Second, Theirs}}) {
    AddTestColumn(Table->GetColumns(), u"__RowID", dtInteger)->SetHidden(true);
    Database->GetTableManagers().Open(Table, ltShared);
    for (const char* Extension : {".ORVTbl", ".ORVIdx"}) {
      Files.push_back(Folder() / "temp" / (StringToUtf8(Table->GetInternalName()) + Extension));
      EXPECT_TRUE(fs::exists(Files.back())) << Files.back();
    }
  }
  // An internal table is listed beside the session's one, so the close below has to clear both
  // kinds. It is not opened and adds nothing to Files.
  Created(*First, u"t", false);

  First->Close(false);
  EXPECT_TRUE(TemporaryNames(*First).empty());
  EXPECT_EQ(First->FindTemporaryTable(u"scratch"), nullptr);
  // After First closes, files 0 and 1 must be gone while 2 and 3 remain, as Second still has its
  // database open.
  for (size_t Index = 0; Index < Files.size(); ++Index)
    EXPECT_EQ(fs::exists(Files[Index]), Index >= 2) << Files[Index];
  Second->Close(false);
  for (const fs::path& File : Files) EXPECT_FALSE(fs::exists(File)) << File;
}

// ---------------------------------------------------------------------------
// Batch tables

TEST_F(LocalTemporaryTableTest, BatchTablesAreListedByObjectIDWithClearedPositions) {
  TORVLocalDatabaseManager* Database = Opened();
  std::vector<TORVBaseTable*> Tables;
  for (const char16_t* Name : {u"a", u"b", u"c"}) Tables.push_back(test::NewTable(*Database->GetCatalog(), Name));
  // The marks are set to values other than the cleared ones, so that a reset by SetupBatchTables
  // can be seen.
  for (TORVBaseTable* Table : Tables) {
    Table->SetBatchPos(7);
    Table->SetBatchOperation(true);
  }
  TORVReferencedTables& Batch = Database->GetCatalog()->GetDefaultSchema()->GetBatchTables();
  auto Listed = [&Batch] {
    std::vector<std::string> Names;
    for (int32_t Index = 0; Index < Batch.GetCount(); ++Index)
      Names.push_back(StringToUtf8(Batch.GetTable(Index)->GetName()));
    return Names;
  };
  struct TCase {
    const char* Name;
    TORVStringsArray TableNames;
    std::vector<std::string> Listed;
  };
  // An empty list of names stands for all tables. Otherwise c, A, c gives a, c: case is ignored,
  // the repeat is dropped, and the order is that of the tables' making, not of the names.
  const std::vector<TCase> Cases{
      {"every table", {}, {"a", "b", "c"}},
      {"named backwards, one twice", {u"c", u"A", u"c"}, {"a", "c"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Database->SetupBatchTables(Case.TableNames);
    EXPECT_EQ(Listed(), Case.Listed);
    for (int32_t Index = 0; Index < Batch.GetCount(); ++Index) {
      EXPECT_EQ(Batch.GetTable(Index)->GetBatchPos(), 0);
      EXPECT_FALSE(Batch.GetTable(Index)->GetBatchOperation());
    }
    // The positions go back to 7 on all three tables, for the next case and for the check of
    // ClearBatchTables after the loop.
    for (TORVBaseTable* Table : Tables) Table->SetBatchPos(7);
  }
  // Clearing resets only the tables in the batch, here a and c from the last case: a goes to 0,
  // while b was not listed and keeps its 7.
  Database->ClearBatchTables();
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(Tables[0]->GetBatchPos(), 0);
  EXPECT_EQ(Tables[1]->GetBatchPos(), 7);

  // A batch is set up first so that the failed call has something to drop: an unknown name leaves
  // the list empty, with neither the old a nor the valid b in it.
  Database->SetupBatchTables({u"a"});
  EXPECT_EQ(ErrorOf([&] { Database->SetupBatchTables({u"b", u"nope"}); }).substr(0, 4), "401 ");
  EXPECT_TRUE(Listed().empty());
  Database->Close(false);
}

TEST_F(LocalTemporaryTableTest, LookupFindsTemporaryTablesOnlyAndSkipsWorkingCopies) {
  TORVLocalDatabaseManager* Database = Manager(*LoggedIn(), u"d", u"d");
  Database->Open(ltShared);
  test::NewTable(*Database->GetCatalog(), u"stored");
  // The maintenance flag marks this as a working copy, and it shares its name with the stored
  // table. The lookup of that name must therefore pass over both and return null.
  TORVBaseTable* Copy = PutTemporary(*Database, u"stored", true);
  TORVBaseTable* Hiding = PutTemporary(*Database, u"Shadow");
  EXPECT_EQ(Database->FindTemporaryTable(u"stored"), nullptr);
  // Found under another case than it was listed with, as is Other below.
  EXPECT_EQ(Database->FindTemporaryTable(u"shadow"), Hiding);
  EXPECT_EQ(Database->FindTemporaryTable(u"nothing"), nullptr);
  TORVBaseTable* Plain = PutTemporary(*Database, u"Other");
  EXPECT_EQ(Database->FindTemporaryTable(u"OTHER"), Plain);
  EXPECT_NE(Copy, Plain);
  Database->Close(false);
}

}  // namespace
}  // namespace orv
