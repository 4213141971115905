// MIGRATE DATABASE end to end: the statement runs on database d against the
// test migrator libraries, an object migrator with parameterised inserts
// and a table migrator with plain INSERTs, both reading their objects,
// parameters and rows from a source file in the configuration folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvindexes.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvtrigger.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;

// What both migrators read. The object migrator takes the object list and
// its create and post entries; the table migrator the table list and the
// view, function and procedure entries. "orders" has a column with a
// default and a generated one, whose values the rows give as they are.
const std::string MigrateSchema =
    "param|MaxRows|0\n"
    "param|Label|none\n"
    "object|early|TABLE\n"
    "object|orders|TABLE\n"
    "object|items|TABLE\n"
    "object|recent|VIEW\n"
    "object|twice|FUNCTION\n"
    "table|early\n"
    "table|orders\n"
    "table|items\n"
    "create|early|CREATE TABLE early (id INTEGER NOT NULL PRIMARY KEY)\n"
    "create|orders|CREATE TABLE orders (id INTEGER NOT NULL PRIMARY KEY, note VARCHAR(20) DEFAULT 'none', "
    "doubled INTEGER GENERATED ALWAYS AS id * 2)\n"
    "create|recent|CREATE VIEW recent AS SELECT id FROM items WHERE id > 10\n"
    "create|twice|CREATE FUNCTION twice(x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END\n"
    "post|items|CREATE INDEX late ON items (orderid)\n"
    "view|recent|CREATE VIEW recent AS SELECT id FROM items WHERE id > 10\n"
    "function|twice|CREATE FUNCTION twice(x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END\n"
    "procedure|nothing|CREATE PROCEDURE nothing() BEGIN END\n"
    "index|orders|bynote|CREATE INDEX bynote ON orders (note)\n"
    "trigger|orders|stamp|CREATE TRIGGER stamp BEFORE INSERT ON orders BEGIN END\n"
    "row|early|1\n"
    "row|early|2\n";

const std::string MigrateItemsTable =
    "create|items|CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, orderid INTEGER)\n";
const std::string MigrateItemsRows = "row|items|10|1\nrow|items|11|3\n";
// The rows of orders: a NULL for the column with a default and values the
// generated column would not compute.
const std::string MigrateOrdersRows = "row|orders|1|'first'|7\nrow|orders|2|NULL|9\nrow|orders|3|'third'|NULL\n";
const std::string MigrateOrdersText = "1|first|7\n2|NULL|9\n3|third|NULL\n";

struct TMigratorKind {
  const char* Name;
  const char16_t* Library;
  // Whether the kind creates views and routines after all tables rather
  // than in list order, and runs the object list's second pass.
  bool Objects;
};

void PrintTo(const TMigratorKind& Kind, std::ostream* Out) { *Out << Kind.Name; }

const TMigratorKind MigratorKinds[] = {
    {"object migrator", u"orvtm_migrator", true},
    {"table migrator", u"orvtm_migrator_flat", false},
};

class LocalMigrateTest : public test::ConfigDDLTest, public ::testing::WithParamInterface<TMigratorKind> {
 protected:
  void SetUp() override {
    ConfigDDLTest::SetUp();
    Session = Watched();
    UseDatabase(u"d");
  }

  // A new database Name, the one the statements run on from now on.
  void UseDatabase(const TORVString& Name) {
    test::CreateDatabase(*Session, Name, Name);
    Db = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(Name, ltShared));
  }

  // Migrator m over the test library of the kind, reading Source.
  void UseMigrator(const std::string& Source) {
    const TMigratorKind& Kind = GetParam();
    test::RunCreate<TORVModule>(
        [&] { return Session->BeginCreateModule(u"mod"); },
        [&](TORVModule& Module) { Module.SetPath(u"" ORV_TEST_MODULE_DIR "/" + TORVString(Kind.Library) + u".so"); },
        [&](TORVModule* Module) { Session->EndCreateModule(Module); },
        [&](TORVModule* Module) { Session->CancelCreateModule(Module); });
    test::RunCreate<TORVMigrator>(
        [&] { return Session->BeginCreateMigrator(u"m"); },
        [&](TORVMigrator& Migrator) { Migrator.SetModuleName(u"mod"); },
        [&](TORVMigrator* Migrator) { Session->EndCreateMigrator(Migrator); },
        [&](TORVMigrator* Migrator) { Session->CancelCreateMigrator(Migrator); });
    std::ofstream(std::filesystem::path(StringToUtf8(Session->GetSettings().GetConfigPath())) / "migrator.source")
        << Source;
  }

  void Exec(const std::string& Sql) { test::StatementText(*Db, Sql); }
  // The statement's error, "no error" when it ran; the status messages it
  // sent are in Sent.
  std::string Migrate(const std::string& Clauses = "WITH DATA") {
    Sent.clear();
    return ErrorOf([&] { Exec("MIGRATE DATABASE FROM m " + Clauses); });
  }

  std::string Rows(const std::string& Table) {
    std::unique_ptr<TORVCursor> Cursor(Db->OpenTable(u"", Utf8ToString(Table), true, false));
    return test::CursorText(*Cursor);
  }
  TORVBaseTable* Table(const TORVString& Name) {
    TORVCatalog& Catalog = *Db->GetCatalog();
    return Catalog.FindTable(Catalog.GetDefaultSchema(), Name, nullptr, false, false);
  }
  // The default schema's objects: tables with their indexes and triggers
  // ("orders:bynote"), then views, functions and procedures, by name.
  std::vector<std::string> Objects() {
    std::vector<std::string> Names;
    TORVSchema& Schema = *Db->GetCatalog()->GetDefaultSchema();
    TORVBaseTables& Tables = Schema.GetBaseTables();
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
      TORVBaseTable& Each = *Tables.GetTable(Index);
      const std::string Name = StringToUtf8(Each.GetName());
      Names.push_back(Name);
      for (int32_t Key = 0; Key < Each.GetIndexes().GetCount(); ++Key) {
        const std::string IndexName = StringToUtf8(Each.GetIndexes().GetObjects(Key)->GetName());
        // The primary key's own index comes with every table.
        if (IndexName != "PrimaryKey") Names.push_back(Name + ":" + IndexName);
      }
      for (int32_t Trigger = 0; Trigger < Each.GetTriggers().GetCount(); ++Trigger)
        Names.push_back(Name + ":" + StringToUtf8(Each.GetTriggers().GetObjects(Trigger)->GetName()));
    }
    for (TORVConfigObjects* List :
         {static_cast<TORVConfigObjects*>(&Schema.GetViews()), static_cast<TORVConfigObjects*>(&Schema.GetFunctions()),
          static_cast<TORVConfigObjects*>(&Schema.GetProcedures())})
      for (int32_t Index = 0; Index < List->GetCount(); ++Index)
        Names.push_back(StringToUtf8(List->GetObjects(Index)->GetName()));
    return Names;
  }
  // The defaults and generated values of orders work again: a row given
  // only its key gets both.
  void ExpectOrdersFlagsBack(int32_t Id) {
    TORVBaseTable* Orders = Table(u"orders");
    ASSERT_NE(Orders, nullptr);
    EXPECT_TRUE(Orders->GetDefaultsEnabled());
    EXPECT_TRUE(Orders->GetGeneratedEnabled());
    Exec("INSERT INTO orders (id) VALUES (" + std::to_string(Id) + ")");
    Exec("DELETE FROM orders WHERE id <> " + std::to_string(Id));
    EXPECT_EQ(Rows("orders"), std::to_string(Id) + "|none|" + std::to_string(Id * 2) + "\n");
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Db = nullptr;
};

TEST_P(LocalMigrateTest, EveryObjectIsCreatedAndTheModulesRowsAreStoredAsGiven) {
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateOrdersRows + MigrateItemsRows);
  ASSERT_EQ(Migrate(), "no error");
  const std::vector<std::string> Expected =
      GetParam().Objects ? std::vector<std::string>{"early", "orders", "orders:bynote", "orders:stamp", "items",
                                                    "items:late", "recent", "twice"}
                         : std::vector<std::string>{"early", "orders", "orders:bynote", "orders:stamp", "items",
                                                    "recent", "twice", "nothing"};
  EXPECT_EQ(Objects(), Expected);
  EXPECT_EQ(Rows("early"), "1\n2\n");
  EXPECT_EQ(Rows("orders"), MigrateOrdersText);
  EXPECT_EQ(Rows("items"), "10|1\n11|3\n");
  ASSERT_FALSE(Sent.empty());
  EXPECT_EQ(Sent.front(), "Migrating the database d...");
  EXPECT_EQ(Sent.back(), "The database d was migrated successfully");
  EXPECT_NE(std::find(Sent.begin(), Sent.end(), "Migrating the table orders..."), Sent.end());
  ExpectOrdersFlagsBack(4);
}

TEST_P(LocalMigrateTest, RandomRowsArriveExactlyAsTheModuleGaveThem) {
  const uint32_t Seed = test::TestSeed(20261212);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // More rows than one batch holds, so that the batch is written out on
  // the way; keys in random order.
  std::vector<int32_t> Keys(600);
  for (size_t Index = 0; Index < Keys.size(); ++Index) Keys[Index] = static_cast<int32_t>(Index) * 3 + 1;
  std::shuffle(Keys.begin(), Keys.end(), Random);
  std::string Source;
  std::map<int32_t, std::string> Model;
  for (const int32_t Key : Keys) {
    const bool NullNote = Random() % 4 == 0;
    const bool NullDoubled = Random() % 4 == 0;
    const std::string Note = "n" + std::to_string(Random() % 1000);
    const std::string Doubled = std::to_string(static_cast<int32_t>(Random() % 2001) - 1000);
    Source += "row|orders|" + std::to_string(Key) + "|" + (NullNote ? "NULL" : "'" + Note + "'") + "|" +
              (NullDoubled ? "NULL" : Doubled) + "\n";
    Model[Key] = std::to_string(Key) + "|" + (NullNote ? "NULL" : Note) + "|" + (NullDoubled ? "NULL" : Doubled) + "\n";
  }
  std::string Expected;
  for (const auto& [Key, Line] : Model) Expected += Line;
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateItemsRows + Source);
  ASSERT_EQ(Migrate(), "no error");
  EXPECT_EQ(Rows("orders"), Expected);
}

TEST_P(LocalMigrateTest, StartTableSkipsEveryObjectBeforeTheFirstTableOfThatName) {
  struct TCase {
    const char16_t* Database;
    const char* Start;
    std::vector<std::string> ObjectKind;
    std::vector<std::string> TableKind;
  };
  const TCase Cases[] = {
      // The name is matched without regard to case.
      {u"s1", "ORDERS",
       {"orders", "orders:bynote", "orders:stamp", "items", "items:late", "recent", "twice"},
       {"orders", "orders:bynote", "orders:stamp", "items", "recent", "twice", "nothing"}},
      {u"s2", "items", {"items", "items:late", "recent", "twice"}, {"items", "recent", "twice", "nothing"}},
      // Only a table starts the run: a view of the name starts nothing.
      {u"s3", "recent", {}, {}},
  };
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateOrdersRows + MigrateItemsRows);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Start);
    UseDatabase(Case.Database);
    ASSERT_EQ(Migrate(std::string("WITH DATA START AT TABLE ") + Case.Start), "no error");
    EXPECT_EQ(Objects(), GetParam().Objects ? Case.ObjectKind : Case.TableKind);
    if (Table(u"items") != nullptr) {
      EXPECT_EQ(Rows("items"), "10|1\n11|3\n");
    }
    if (Table(u"orders") != nullptr) {
      EXPECT_EQ(Rows("orders"), MigrateOrdersText);
    }
    EXPECT_EQ(Sent.back(), "The database " + StringToUtf8(Case.Database) + " was migrated successfully");
  }
}

TEST_P(LocalMigrateTest, WithoutDataObjectsIndexesAndTriggersAreCreatedButNoRows) {
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateOrdersRows + MigrateItemsRows);
  ASSERT_EQ(Migrate("WITH NO DATA"), "no error");
  const std::vector<std::string> Found = Objects();
  for (const char* Name : {"early", "orders", "items", "orders:bynote", "orders:stamp", "recent", "twice"})
    EXPECT_NE(std::find(Found.begin(), Found.end(), Name), Found.end()) << Name;
  for (const char* Name : {"early", "orders", "items"}) EXPECT_EQ(Rows(Name), "") << Name;
  EXPECT_EQ(Sent.back(), "The database d was migrated successfully");
}

TEST_P(LocalMigrateTest, AFailingStatementStopsTheRunAndKeepsWhatWasCreated) {
  UseMigrator(MigrateSchema + "create|items|CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, \n" +
              MigrateOrdersRows);
  EXPECT_NE(Migrate(), "no error");
  EXPECT_EQ(Sent.back(), "The migrate of the database d did not complete");
  // The objects before items stay; the object migrator creates every
  // object before any row, the table migrator loads each table as it
  // creates it.
  if (GetParam().Objects) {
    EXPECT_EQ(Objects(), (std::vector<std::string>{"early", "orders"}));
    EXPECT_EQ(Rows("orders"), "");
  } else {
    EXPECT_EQ(Objects(), (std::vector<std::string>{"early", "orders", "orders:bynote", "orders:stamp"}));
    EXPECT_EQ(Rows("orders"), MigrateOrdersText);
  }
  ExpectOrdersFlagsBack(5);
}

TEST_P(LocalMigrateTest, ARowThatFailsRestoresTheTablesDefaultsAndGeneratedValues) {
  // The third row repeats the first one's key.
  UseMigrator(MigrateSchema + MigrateItemsTable + "row|orders|1|'a'|1\nrow|orders|2|NULL|2\nrow|orders|1|'b'|3\n");
  EXPECT_NE(Migrate(), "no error");
  EXPECT_EQ(Sent.back(), "The migrate of the database d did not complete");
  ExpectOrdersFlagsBack(6);
}

TEST_P(LocalMigrateTest, AWriteThatFailsWhileRowsLoadKeepsWholeRowsAndPutsTheFlagsBack) {
  // Rows enough for several batches, each row telling its key.
  std::string Source;
  std::vector<std::string> Given;
  for (int32_t Key = 1; Key <= 60; ++Key) {
    const std::string Id = std::to_string(Key);
    Source += "row|orders|" + Id + "|'n" + Id + "'|-" + Id + "\n";
    Given.push_back(Id + "|n" + Id + "|-" + Id);
  }
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateItemsRows + Source);
  Session->SetProgressInterval(0);
  // The writes of the load of orders are counted from its first row to the
  // first row of the table after it.
  int32_t Start = -1;
  int32_t End = -1;
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    Continue = true;
    if (Start < 0 && Sent.back() == "Migrating the table orders...") Start = Engine->Faults().GetCount(test::fkWrite);
    if (End < 0 && Sent.back() == "Migrating the table items...") End = Engine->Faults().GetCount(test::fkWrite);
  });
  ASSERT_EQ(Migrate(), "no error");
  ASSERT_GT(End, Start);
  // The load writes several times a row: the first writes and then a
  // spread of the others, so that the test stays short.
  const int32_t Step = std::max(1, (End - Start) / 16);
  for (int32_t FailAt = 1; FailAt <= End - Start; FailAt += FailAt < 4 ? 1 : Step) {
    SCOPED_TRACE("failing write " + std::to_string(FailAt));
    const TORVString Name = u"f" + IntToString(FailAt);
    UseDatabase(Name);
    int32_t Before = -1;
    Session->SetOnProgress([&](int32_t, bool& Continue) {
      Continue = true;
      if (Before >= 0 || Sent.back() != "Migrating the table orders...") return;
      Before = Engine->Faults().GetCount(test::fkWrite);
      Engine->Faults().FailNext(test::fkWrite, FailAt);
    });
    const std::string Error = Migrate();
    const bool Hit = Before >= 0 && Engine->Faults().GetCount(test::fkWrite) - Before >= FailAt;
    Engine->Faults().Clear();
    if (!Hit) continue;
    // A write in place that failed after the commit's journal was complete
    // is put down again from the journal, and the load goes on: then every
    // row is there. Otherwise the run stops with whole rows, the first ones.
    const bool Completed = Error == "no error";
    EXPECT_EQ(Sent.back(), Completed ? "The database " + StringToUtf8(Name) + " was migrated successfully"
                                     : "The migrate of the database " + StringToUtf8(Name) + " did not complete");
    TORVBaseTable* Orders = Table(u"orders");
    ASSERT_NE(Orders, nullptr);
    EXPECT_TRUE(Orders->GetDefaultsEnabled());
    EXPECT_TRUE(Orders->GetGeneratedEnabled());
    // What stays of the load is whole rows, the first ones given.
    std::string Kept;
    const std::string Read = ErrorOf([&] { Kept = Rows("orders"); });
    ASSERT_EQ(Read, "no error");
    std::vector<std::string> Lines;
    for (size_t At = 0; At < Kept.size();) {
      const size_t Next = Kept.find('\n', At);
      Lines.push_back(Kept.substr(At, Next - At));
      At = Next + 1;
    }
    std::sort(Lines.begin(), Lines.end());
    if (Completed) {
      EXPECT_EQ(Lines.size(), Given.size());
    }
    std::vector<std::string> First(Given.begin(), Given.begin() + static_cast<std::ptrdiff_t>(std::min(Lines.size(), Given.size())));
    std::sort(First.begin(), First.end());
    EXPECT_EQ(Lines, First);
  }
}

TEST_P(LocalMigrateTest, ARowWithMoreValuesThanTheTableHasColumnsFailsTheRun) {
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateOrdersRows + "row|items|10|1\nrow|items|11|1|5\n");
  const std::string Error = Migrate();
  // The parameterised INSERT has a marker for each value of the first
  // row: the module itself gave a row that does not fit it.
  if (GetParam().Objects) {
    EXPECT_EQ(Error, "202 An error occurred with the module mod (The module gave 3 insert parameters for the 2 "
                     "parameters of the statement INSERT INTO items VALUES (?, ?))");
  } else {
    EXPECT_EQ(Error.substr(0, 4), "700 ") << Error;
  }
  EXPECT_EQ(Sent.back(), "The migrate of the database d did not complete");
}

TEST_P(LocalMigrateTest, ParametersGoToTheModuleByNameAndAnUnknownOneGives401) {
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateOrdersRows + MigrateItemsRows);
  EXPECT_EQ(Migrate("USING Label = 'x', Missing = 1 WITH DATA"), "401 The parameter Missing does not exist");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Migrating the database d...",
                                            "The migrate of the database d did not complete"}));
  EXPECT_EQ(Objects(), std::vector<std::string>{});
  // The module sees the value given: one row of each table.
  ASSERT_EQ(Migrate("USING maxrows = 1 WITH DATA"), "no error");
  EXPECT_EQ(Rows("early"), "1\n");
  EXPECT_EQ(Rows("orders"), "1|first|7\n");
}

TEST_P(LocalMigrateTest, AnUnknownMigratorGives401AndSendsStatusOne) {
  UseMigrator(MigrateSchema);
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] { Exec("MIGRATE DATABASE FROM other"); }),
            "401 The migrator other does not exist in the configuration ORVConfig");
  EXPECT_EQ(Sent.back(), "The migrate of the database d did not complete");
}

TEST_P(LocalMigrateTest, CancelThroughProgressStopsTheRunWithStatusOne) {
  UseMigrator(MigrateSchema + MigrateItemsTable + MigrateOrdersRows + MigrateItemsRows);
  Session->SetProgressInterval(0);
  Session->SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  ASSERT_EQ(Migrate(), "no error");
  EXPECT_EQ(Sent.back(), "The migrate of the database d did not complete");
  // The first table keeps the row loaded before the stop; nothing after
  // it is loaded, and no index or trigger is made.
  EXPECT_EQ(Rows("early"), "1\n");
  if (GetParam().Objects) {
    EXPECT_EQ(Objects(), (std::vector<std::string>{"early", "orders", "items", "recent", "twice"}));
    EXPECT_EQ(Rows("orders"), "");
  } else {
    EXPECT_EQ(Objects(), std::vector<std::string>{"early"});
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalMigrateTest, ::testing::ValuesIn(MigratorKinds),
                         [](const ::testing::TestParamInfo<TMigratorKind>& Info) {
                           return std::string(Info.param.Objects ? "ObjectMigrator" : "TableMigrator");
                         });

}  // namespace
}  // namespace orv
