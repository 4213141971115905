// The DDL object builders of the session's evaluator, run on statements
// compiled by the real compiler against a real configuration and catalog,
// filling real configuration and catalog objects.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvjob.h"
#include "catalog/orvstore.h"
#include "catalog/orvtrigger.h"
#include "core/orvenginedefaults.h"
#include "local/orvlocaleval.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtreeutil.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace ddlbuildtest {

std::string Text(const TORVString& Value) { return StringToUtf8(Value); }

using test::ErrorOf;

// The members of a set of alter states by name, in ordinal order.
std::string StatesText(const TORVAlterStates& States) {
  static const char* const Names[] = {
      "Rebuild",           "RebuildAll",          "RebuildRows",         "RebuildIndexes",
      "RebuildAllIndexes", "RebuildUpdates",      "IdentityColumnsAltered", "ColumnsAltered",
      "ColumnAdded",       "ColumnAltered",       "ColumnDropped",       "IndexesAltered",
      "IndexesDropped",    "ConstraintsAltered",  "KeyConstraintAdded",  "KeyConstraintAltered",
      "KeyConstraintDropped", "CheckConstraintAdded", "CheckConstraintAltered", "CheckConstraintDropped",
      "IndexAltered",      "RebuildIndex"};
  std::string Result;
  for (int32_t State = asRebuild; State <= asRebuildIndex; ++State) {
    if (!States.Contains(static_cast<TORVAlterState>(State))) continue;
    if (!Result.empty()) Result += ",";
    Result += Names[State];
  }
  return Result;
}

// The user columns of a table by name, in position order.
std::string ColumnNames(TORVVirtualTable& Table) {
  std::string Result;
  for (int32_t Position = 0; Position < Table.GetColumns().GetCount(); ++Position) {
    TORVColumn* Column = Table.GetColumns().GetColumn(Position);
    if (Column->GetHidden()) continue;
    if (!Result.empty()) Result += ",";
    Result += Text(Column->GetName());
  }
  return Result;
}

std::string ConstraintNames(TORVBaseTable& Table) {
  std::string Result;
  for (int32_t Position = 0; Position < Table.GetConstraints().GetCount(); ++Position) {
    if (!Result.empty()) Result += ",";
    Result += Text(Table.GetConstraints().GetConstraint(Position)->GetName());
  }
  return Result;
}

// The main database's t (a INTEGER, b VARCHAR(10)) and statements compiled
// against its catalog; the evaluator has no context, as a builder needs
// none for the objects of one catalog.
class DDLBuildTest : public ::testing::Test, protected test::TCompilingCatalogs {
 protected:
  DDLBuildTest() : Evaluator(CharacterSetUnicode) { T = test::NewTableT(*Catalog); }
  ~DDLBuildTest() override {
    for (auto It = Statements.rbegin(); It != Statements.rend(); ++It) Evaluator.Reset((*It)->FTokens);
  }

  TORVExprToken* Compile(const std::string& Sql) {
    Statements.push_back(std::make_unique<TORVCatalogStatement>(T));
    TORVCatalogStatement& Statement = *Statements.back();
    Statement.SetCatalog(Catalog);
    Statement.SetExpression(Utf8ToString(Sql));
    Statement.Compile();
    return Statement.FTokens;
  }

  // A table of the default schema built as CREATE TABLE builds one: not
  // yet in the catalog, its hidden row ID first, each definition through
  // its builder.
  std::unique_ptr<TORVBaseTable> CreateTable(const std::string& Sql) {
    TORVBaseTables& Tables = Catalog->GetDefaultSchema()->GetBaseTables();
    std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject(nullptr)));
    TORVExprToken* Statement = Compile(Sql);
    Table->SetName(SlotOf(Statement, ObjectNameSlot)->FName);
    Table->CreateSystemColumns();
    TORVExprToken* Definitions = SlotOf(Statement, TableDefinitionsSlot);
    for (int32_t Item = 0; Item < Definitions->GetNumArguments(); ++Item) {
      TORVExprToken* Definition = SlotOf(Definitions->GetArgument(Item), DefinitionItemSlot);
      switch (Definition->FTokenType) {
        case ttCOLUMN: Evaluator.EvaluateTableColumnAdd(Table.get(), Definition, false); break;
        case ttCONSTRAINT: Evaluator.EvaluateTableConstraintAdd(Table.get(), Definition, false); break;
        default: Evaluator.EvaluateTableLike(Table.get(), Definition); break;
      }
    }
    Table->CheckForPrimaryKeyConstraint();
    return Table;
  }

  // Each alteration of an ALTER TABLE statement on Table (the table being
  // altered or its copy), as the statement hands them to the builders.
  void Alter(TORVBaseTable* Table, const std::string& Sql) {
    TORVExprToken* Items = SlotOf(Compile(Sql), TableDefinitionsSlot);
    for (int32_t Index = 0; Index < Items->GetNumArguments(); ++Index) {
      TORVExprToken* Item = Items->GetArgument(Index);
      TORVExprToken* Object = SlotOf(Item, DefinitionItemSlot);
      const bool IsColumn = Object->FTokenType == ttCOLUMN;
      switch (Item->FTokenOperator) {
        case toADD:
          if (IsColumn)
            Evaluator.EvaluateTableColumnAdd(Table, Object, true);
          else
            Evaluator.EvaluateTableConstraintAdd(Table, Object, true);
          break;
        case toALTER:
          if (IsColumn)
            Evaluator.EvaluateTableColumnAlter(
                Table, static_cast<TORVColumn*>(Table->GetColumns().FindByName(Object->FName, true)), Object);
          else
            Evaluator.EvaluateTableConstraintAlter(
                Table, static_cast<TORVConstraint*>(Table->GetConstraints().FindByName(Object->FName, true)),
                Object);
          break;
        case toRENAME:
          if (IsColumn)
            Evaluator.EvaluateTableColumnRename(Table, Object);
          else
            Evaluator.EvaluateTableConstraintRename(Table, Object);
          break;
        default:
          if (IsColumn)
            Evaluator.EvaluateTableColumnDrop(Table, Object);
          else
            Evaluator.EvaluateTableConstraintDrop(Table, Object);
          break;
      }
    }
  }

  TORVColumn* ColumnOf(TORVVirtualTable& Table, const TORVString& Name) {
    return static_cast<TORVColumn*>(Table.GetColumns().FindByName(Name, true));
  }
  TORVConstraint* ConstraintOf(TORVBaseTable& Table, const TORVString& Name) {
    return static_cast<TORVConstraint*>(Table.GetConstraints().FindByName(Name, true));
  }

  TORVLocalExprEvaluator Evaluator;
  TORVBaseTable* T = nullptr;
  std::vector<std::unique_ptr<TORVCatalogStatement>> Statements;
};

// ------------------------------------------------------ configuration objects

TEST_F(DDLBuildTest, DatabasePathDecidesBetweenMemoryAndDisk) {
  std::unique_ptr<TORVDatabaseContainer> Database(
      static_cast<TORVDatabaseContainer*>(Config->GetDatabases().GetNewObject(Config->GetSystemUser())));
  Evaluator.EvaluateDatabase(Database.get(), Compile("CREATE DATABASE d IN MEMORY DESCRIPTION 'kept'"));
  EXPECT_TRUE(Database->GetInMemory());
  EXPECT_EQ(Database->GetPath(), u"");
  EXPECT_EQ(Database->GetDescription(), u"kept");

  Evaluator.EvaluateDatabase(Database.get(), Compile("ALTER DATABASE d PATH '/data/d' ENCRYPTED CATALOG"));
  EXPECT_FALSE(Database->GetInMemory());
  EXPECT_EQ(Database->GetPath(), u"/data/d");
  EXPECT_TRUE(Database->GetEncryptedCatalog());
  EXPECT_EQ(Database->GetDescription(), u"kept");

  Evaluator.EvaluateDatabase(Database.get(), Compile("ALTER DATABASE d IN MEMORY"));
  EXPECT_TRUE(Database->GetInMemory());
  EXPECT_EQ(Database->GetPath(), u"");
}

TEST_F(DDLBuildTest, UsersAndRolesTakePasswordDescriptionAndAttributes) {
  TORVUser User(Config.get());
  Evaluator.EvaluateUser(&User, Compile("CREATE USER u PASSWORD 'pw' DESCRIPTION 'someone'"));
  EXPECT_EQ(User.GetPassword(), u"pw");
  EXPECT_EQ(User.GetDescription(), u"someone");
  TORVRole Role(Config.get());
  Evaluator.EvaluateRole(&Role, Compile("CREATE ROLE r DESCRIPTION 'group'"));
  EXPECT_EQ(Role.GetDescription(), u"group");
}

TEST_F(DDLBuildTest, StoresTakeTheDefaultsOfWhatIsNotGiven) {
  struct TCase {
    std::string Sql;
    int32_t Type;
    TORVString Address, Host, Service;
    int32_t Port;
    TORVString Signature, Password;
    bool Encrypted;
    int32_t Compression, Timeout;
    bool Ping;
    int32_t PingInterval;
  };
  const TCase Cases[] = {
      {"CREATE STORE s AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER u PASSWORD 'p' STORE x", RemoteStoreType,
       u"10.0.0.1", u"", u"", 12010, DefaultEngineSignature, DefaultEncryptionPassword, false, 6, 180, false, 30},
      {"CREATE STORE s AS REMOTE ADDRESS '10.0.0.1' PORT 1 USER u PASSWORD 'p' STORE x PING 5", RemoteStoreType,
       u"10.0.0.1", u"", u"", 1, DefaultEngineSignature, DefaultEncryptionPassword, false, 6, 180, true, 10},
      {"CREATE STORE s AS REMOTE ADDRESS '10.0.0.1' PORT 1 USER u PASSWORD 'p' STORE x PING 9", RemoteStoreType,
       u"10.0.0.1", u"", u"", 1, DefaultEngineSignature, DefaultEncryptionPassword, false, 6, 180, true, 10},
      {"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'svc' USER u PASSWORD 'p' STORE x SIGNATURE 'sig' "
       "ENCRYPTED WITH PASSWORD 'pw' COMPRESSION 3 TIMEOUT 20 PING 50",
       RemoteStoreType, u"", u"h", u"svc", 0, u"sig", u"pw", true, 3, 20, true, 50},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    std::unique_ptr<TORVStore> Store(
        static_cast<TORVStore*>(Config->GetStores().GetNewObject(Config->GetSystemUser())));
    // What the statement names replaces what the store had.
    Store->SetAddress(u"old address");
    Store->SetHostName(u"old host");
    Store->SetService(u"old service");
    Store->SetPort(99);
    Evaluator.EvaluateStore(Store.get(), Compile(Case.Sql));
    EXPECT_EQ(Store->GetStoreType(), Case.Type);
    EXPECT_EQ(Store->GetAddress(), Case.Address);
    EXPECT_EQ(Store->GetHostName(), Case.Host);
    EXPECT_EQ(Store->GetService(), Case.Service);
    EXPECT_EQ(Store->GetPort(), Case.Port);
    EXPECT_EQ(Store->GetSignature(), Case.Signature);
    EXPECT_EQ(Store->GetEncryptionPassword(), Case.Password);
    EXPECT_EQ(Store->GetEncrypted(), Case.Encrypted);
    EXPECT_EQ(Store->GetCompression(), Case.Compression);
    EXPECT_EQ(Store->GetTimeout(), Case.Timeout);
    EXPECT_EQ(Store->GetPing(), Case.Ping);
    EXPECT_EQ(Store->GetPingInterval(), Case.PingInterval);
    EXPECT_EQ(Store->GetUserName(), u"u");
    EXPECT_EQ(Store->GetPassword(), u"p");
    EXPECT_EQ(Store->GetRemoteStore(), u"x");
  }
  std::unique_ptr<TORVStore> Local(static_cast<TORVStore*>(Config->GetStores().GetNewObject(Config->GetSystemUser())));
  Evaluator.EvaluateStore(Local.get(), Compile("CREATE STORE s AS LOCAL PATH '/dumps' DESCRIPTION 'd'"));
  EXPECT_EQ(Local->GetStoreType(), LocalStoreType);
  EXPECT_FALSE(Local->GetInMemory());
  EXPECT_EQ(Local->GetPath(), u"/dumps");
  EXPECT_EQ(Local->GetDescription(), u"d");
}

TEST_F(DDLBuildTest, JobsTakeTheirScheduleDaysAndMonths) {
  struct TCase {
    std::string Schedule;
    int32_t RunType, Interval;
    std::string Days, Months;
    int32_t DayNumber, DayOfMonth, DayOfWeek;
  };
  const std::string All7 = "1111111", None7 = "0000000", None12 = "000000000000";
  const TCase Cases[] = {
      {"ONCE", jrOnce, 0, None7, None12, 0, 0, 0},
      {"DAILY", jrDaily, 0, All7, None12, 0, 0, 0},
      {"WEEKLY ON Mon, Sun", jrWeekly, 0, "1000001", None12, 0, 0, 0},
      {"DAILY ON Wed", jrDaily, 0, "0010000", None12, 0, 0, 0},
      {"HOURLY", jrHourly, 0, All7, None12, 0, 0, 0},
      {"EVERY 3 DAYS", jrEveryDays, 3, None7, None12, 0, 0, 0},
      {"EVERY 2 WEEKS ON Fri", jrEveryWeeks, 2, "0000100", None12, 0, 0, 0},
      {"EVERY 4 HOURS", jrEveryHours, 4, All7, None12, 0, 0, 0},
      {"EVERY 15 MINUTES ON Sat, Sun", jrEveryMinutes, 15, "0000011", None12, 0, 0, 0},
      {"MONTHLY ON LAST Fri OF Jan, Mar", jrMonthly, 0, None7, "101000000000", 0, 5, 5},
      {"MONTHLY ON SECOND Tue OF Jun", jrMonthly, 0, None7, "000001000000", 0, 2, 2},
      {"MONTHLY ON DAY 12 OF Dec", jrMonthly, 0, None7, "000000000001", 12, 0, 0},
      {"AT SERVER START", jrAtServerStart, 0, None7, None12, 0, 0, 0},
  };
  test::NewUser(*Config, u"Runner");
  for (const TCase& Case : Cases) {
    const std::string Sql = "CREATE JOB j RUN AS Runner FROM DATE '2026-01-01' TO DATE '2026-12-31' " +
                            Case.Schedule +
                            " BETWEEN TIME '01:00' AND TIME '02:00' CATEGORY 'nightly' BEGIN END DESCRIPTION 'd' "
                            "VERSION 1.5";
    SCOPED_TRACE(Sql);
    TORVJob Job(Config.get());
    // A job altered from another schedule keeps nothing of it.
    for (int32_t Day = 1; Day <= 7; ++Day) Job.SetDays(Day, true);
    Job.SetInterval(7);
    TORVExprToken* Statement = nullptr;
    ASSERT_EQ(ErrorOf([&] { Statement = Compile(Sql); }), "no error");
    Evaluator.EvaluateJob(&Job, Statement);
    EXPECT_EQ(Job.GetRunType(), Case.RunType);
    EXPECT_EQ(Job.GetInterval(), Case.Interval);
    std::string Days, Months;
    for (int32_t Day = 1; Day <= 7; ++Day) Days += Job.GetDays(Day) ? "1" : "0";
    for (int32_t Month = 1; Month <= 12; ++Month) Months += Job.GetMonths(Month) ? "1" : "0";
    EXPECT_EQ(Days, Case.Days);
    EXPECT_EQ(Months, Case.Months);
    EXPECT_EQ(Job.GetDayNumber(), Case.DayNumber);
    EXPECT_EQ(Job.GetDayOfMonth(), Case.DayOfMonth);
    EXPECT_EQ(Job.GetDayOfWeek(), Case.DayOfWeek);
    EXPECT_EQ(Job.GetRunUserName(), u"Runner");
    EXPECT_EQ(Job.GetRunCategory(), u"nightly");
    EXPECT_EQ(Job.GetDescription(), u"d");
    EXPECT_EQ(Job.GetUserVersion(), TORVCurrency::FromScaled(15000));
    EXPECT_EQ(Job.GetStartTime(), 3600000);
    EXPECT_LT(Job.GetStartDate(), Job.GetEndDate());
    EXPECT_EQ(Job.GetEndDate() - Job.GetStartDate(), 364);
    EXPECT_EQ(Job.GetDefinition().GetExpression(), Statement->FTokenConstant);
  }
}

TEST_F(DDLBuildTest, JobsRunOnlyAsAUserThatExists) {
  TORVJob Job(Config.get());
  TORVExprToken* Statement = Compile("CREATE JOB j RUN AS nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' "
                                     "ONCE BETWEEN TIME '01:00' AND TIME '02:00' BEGIN END");
  EXPECT_EQ(ErrorOf([&] { Evaluator.EvaluateJob(&Job, Statement); }),
            "401 The user nobody does not exist in the configuration ORVConfig");
}

}  // namespace ddlbuildtest
}  // namespace orv
