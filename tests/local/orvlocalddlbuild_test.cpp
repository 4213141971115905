// The DDL object builders of the session's evaluator, run on statements
// compiled by the real compiler against a real configuration and catalog,
// filling real configuration and catalog objects.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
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
#include "tests/support/orvtesttext.h"

namespace orv {
namespace ddlbuildtest {

using test::Text;

using test::ErrorOf;

// The members of a set of alter states by name, in ordinal order.
std::string StatesText(const TORVAlterStates& States) {
  // The array is indexed directly by the numeric value of a state, so it must hold one name per
  // enumerator in declaration order. An enumerator added in the middle without its name would
  // shift every name after it.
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
    // The comma is written before a name and only when something precedes it, so an empty set
    // gives "" and a single state has no comma.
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
    // Hidden columns are left out, so the text doesn't show real positions: in "a,b" the column a
    // is at position 1, because the row ID holds 0.
    if (Column->GetHidden()) continue;
    if (!Result.empty()) Result += ",";
    Result += Text(Column->GetName());
  }
  return Result;
}

// Unlike the column list, this one keeps hidden constraints, so that tests can see the system key
// "__PrimaryKey" come and go.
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
    // The compiled trees are reset in reverse order of compilation. This happens in the destructor
    // body, while the evaluator and the statements are still alive.
    for (auto It = Statements.rbegin(); It != Statements.rend(); ++It) Evaluator.Reset((*It)->FTokens);
  }

  TORVExprToken* Compile(const std::string& Sql) {
    // The statement object is stored before it is compiled and stays in the fixture, so the tree
    // returned remains valid until the test ends. Callers read from it and must not free it.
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
    // The unique_ptr owns the table while it is outside the catalog. If a builder raises an error,
    // the half-built table is freed on the way out.
    std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject(nullptr)));
    TORVExprToken* Statement = Compile(Sql);
    Table->SetName(SlotOf(Statement, ObjectNameSlot)->FName);
    // The system columns come before any definition, so the row ID gets position 0 and the user's
    // columns start at 1.
    Table->CreateSystemColumns();
    TORVExprToken* Definitions = SlotOf(Statement, TableDefinitionsSlot);
    // Definitions are applied in the order written, so a constraint can find the columns declared
    // before it.
    for (int32_t Item = 0; Item < Definitions->GetNumArguments(); ++Item) {
      TORVExprToken* Definition = SlotOf(Definitions->GetArgument(Item), DefinitionItemSlot);
      switch (Definition->FTokenType) {
        case ttCOLUMN: Evaluator.EvaluateTableColumnAdd(Table.get(), Definition, false); break;
        case ttCONSTRAINT: Evaluator.EvaluateTableConstraintAdd(Table.get(), Definition, false); break;
        default: Evaluator.EvaluateTableLike(Table.get(), Definition); break;
      }
    }
    // This has to follow the definitions, because only then is it known whether one of them
    // declared a primary key. Without one the table ends up with "__PrimaryKey" as its last
    // constraint.
    Table->CheckForPrimaryKeyConstraint();
    return Table;
  }

  // Each alteration of an ALTER TABLE statement on Table (the table being
  // altered or its copy), as the statement hands them to the builders.
  void Alter(TORVBaseTable* Table, const std::string& Sql) {
    TORVExprToken* Items = SlotOf(Compile(Sql), TableDefinitionsSlot);
    // The items are applied one after another to the same table, so a later item sees the result
    // of an earlier one. An error leaves the loop with the earlier items already applied.
    for (int32_t Index = 0; Index < Items->GetNumArguments(); ++Index) {
      TORVExprToken* Item = Items->GetArgument(Index);
      TORVExprToken* Object = SlotOf(Item, DefinitionItemSlot);
      const bool IsColumn = Object->FTokenType == ttCOLUMN;
      // The operator chooses the action and the type of the inner token chooses between column and
      // constraint. Altering looks up the existing object first and passes it along; the other
      // actions hand over just the token. What isn't ADD, ALTER or RENAME is treated as a drop.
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

  // Table joins the default schema, as the end of CREATE TABLE adds it.
  TORVBaseTable* AddToCatalog(std::unique_ptr<TORVBaseTable> Table) {
    // Add is called before release, so the unique_ptr still owns the table if adding it raises an
    // error. From then on the returned pointer is a plain reference to a table that the schema
    // lists.
    Catalog->GetDefaultSchema()->GetBaseTables().Add(Table.get());
    TORVBaseTable* Added = Table.release();
    Added->GrantDefaultPrivileges();
    return Added;
  }

  // The working copy ALTER TABLE changes, made as the database manager
  // makes it: a session-temporary table of the original's ID and
  // definition, every column's old position its position, the original
  // marked as maintaining; its alter state cleared. The copy leaves the
  // temporary tables, and the original its mark, with the object.
  class TWorkingCopy {
   public:
    TWorkingCopy(TORVCatalog& Catalog, TORVBaseTable* Table) : FOriginal(Table) {
      TORVTemporaryTables& Temporary = Catalog.GetDefaultSchema()->GetTemporaryTables();
      std::unique_ptr<TORVBaseTable> Copy(static_cast<TORVBaseTable*>(Temporary.GetNewObject(nullptr)));
      Copy->Assign(Table, true);
      Copy->SetMaintenance(true);
      // Recording the position each column starts from lets the copy tell moved columns from added
      // ones later. A column added afterwards has an old position of -1.
      for (int32_t Position = 0; Position < Copy->GetColumns().GetCount(); ++Position)
        Copy->GetColumns().GetColumn(Position)->SetOldPosition(Position);
      Temporary.Add(Copy.get());
      FCopy = Copy.release();
      // Clearing comes after the copying and adding, so that the states a test reads later are
      // those of its own alterations.
      FCopy->SetAlterStates(TORVAlterStates());
      Table->SetMaintaining(true);
    }
    // The copy must leave its parent's list before it is deleted, or the list would keep a pointer
    // to freed memory. The mark on the original is lifted first.
    ~TWorkingCopy() {
      FOriginal->SetMaintaining(false);
      static_cast<TORVConfigObjects*>(FCopy->GetParent())->Remove(FCopy);
      delete FCopy;
    }
    // The object deletes its table in the destructor, so a copied instance would delete the same
    // table twice.
    TWorkingCopy(const TWorkingCopy&) = delete;
    TWorkingCopy& operator=(const TWorkingCopy&) = delete;
    TORVBaseTable* get() const { return FCopy; }
    TORVBaseTable& operator*() const { return *FCopy; }
    TORVBaseTable* operator->() const { return FCopy; }

   private:
    TORVBaseTable* FOriginal;
    TORVBaseTable* FCopy = nullptr;
  };
  // One working copy of a table at a time, as one ALTER TABLE makes it;
  // a new copy of the same table ends the one before.
  TORVBaseTable* CopyOf(TORVBaseTable* Table) {
    for (auto It = Copies.begin(); It != Copies.end(); ++It) {
      if (It->first != Table) continue;
      // The earlier copy is destroyed before the new one is made. In the other order its
      // destructor would clear the maintaining mark that the new copy had just set on the same
      // table. Pointers a test holds to the earlier copy become invalid here.
      Copies.erase(It);
      // Erasing invalidates the iterator, and a table has at most one entry, so the loop must stop
      // here.
      break;
    }
    Copies.emplace_back(Table, std::make_unique<TWorkingCopy>(*Catalog, Table));
    // The working copy sits behind a unique_ptr, so this pointer stays valid when the vector grows
    // for other tables.
    return Copies.back().second->get();
  }

  TORVColumn* ColumnOf(TORVVirtualTable& Table, const TORVString& Name) {
    return static_cast<TORVColumn*>(Table.GetColumns().FindByName(Name, true));
  }
  TORVConstraint* ConstraintOf(TORVBaseTable& Table, const TORVString& Name) {
    return static_cast<TORVConstraint*>(Table.GetConstraints().FindByName(Name, true));
  }

  // Members are destroyed in reverse order of declaration: the working copies go first, then the
  // statements, then the evaluator. The catalogs belong to a base class and outlive them all,
  // which the working copies need when they remove themselves from the schema.
  TORVLocalExprEvaluator Evaluator;
  TORVBaseTable* T = nullptr;
  std::vector<std::unique_ptr<TORVCatalogStatement>> Statements;
  std::vector<std::pair<TORVBaseTable*, std::unique_ptr<TWorkingCopy>>> Copies;
};

// ------------------------------------------------------ configuration objects

TEST_F(DDLBuildTest, DatabasePathDecidesBetweenMemoryAndDisk) {
  // The object is made by the configuration's list but not added to it, so the test owns it.
  std::unique_ptr<TORVDatabaseContainer> Database(
      static_cast<TORVDatabaseContainer*>(Config->GetDatabases().GetNewObject(Config->GetSystemUser())));
  // The three statements act on one object in turn, so each check also covers what the statement
  // before left behind.
  Evaluator.EvaluateDatabase(Database.get(), Compile("CREATE DATABASE d IN MEMORY DESCRIPTION 'kept'"));
  EXPECT_TRUE(Database->GetInMemory());
  EXPECT_EQ(Database->GetPath(), u"");
  EXPECT_EQ(Database->GetDescription(), u"kept");

  // Giving a path switches the database from memory to disk. The description isn't mentioned, so
  // it must still be 'kept' afterwards.
  Evaluator.EvaluateDatabase(Database.get(), Compile("ALTER DATABASE d PATH '/data/d' ENCRYPTED CATALOG"));
  EXPECT_FALSE(Database->GetInMemory());
  EXPECT_EQ(Database->GetPath(), u"/data/d");
  EXPECT_TRUE(Database->GetEncryptedCatalog());
  EXPECT_EQ(Database->GetDescription(), u"kept");

  Evaluator.EvaluateDatabase(Database.get(), Compile("ALTER DATABASE d IN MEMORY"));
  EXPECT_TRUE(Database->GetInMemory());
  // Going back to memory must drop "/data/d" as well; a path left in place would contradict the
  // flag.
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
  // The expected values show three rules. Options left out get defaults: compression 6, timeout
  // 180 and a ping interval of 30 with ping off. An interval below 10 is raised to 10, so PING 5
  // and PING 9 both give 10 while PING 50 stays. Naming HOST and SERVICE leaves the address empty
  // and the port 0.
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
    // These starting values make a leftover visible. In the HOST and SERVICE case the port 99 has
    // to become 0, and in the ADDRESS cases "old host" has to become empty.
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
  // A local store has a path and none of the connection settings, so it is checked apart from the
  // table of remote ones.
  std::unique_ptr<TORVStore> Local(static_cast<TORVStore*>(Config->GetStores().GetNewObject(Config->GetSystemUser())));
  Evaluator.EvaluateStore(Local.get(), Compile("CREATE STORE s AS LOCAL PATH '/dumps' DESCRIPTION 'd'"));
  EXPECT_EQ(Local->GetStoreType(), LocalStoreType);
  EXPECT_FALSE(Local->GetInMemory());
  EXPECT_EQ(Local->GetPath(), u"/dumps");
  EXPECT_EQ(Local->GetDescription(), u"d");
}

TEST_F(DDLBuildTest, JobsTakeTheirScheduleDaysAndMonths) {
  // Days and Months are strings of 0 and 1, one digit per day from Monday and per month from
  // January. Monday and Sunday together read "1000001".
  struct TCase {
    std::string Schedule;
    int32_t RunType, Interval;
    std::string Days, Months;
    int32_t DayNumber, DayOfMonth, DayOfWeek;
  };
  const std::string All7 = "1111111", None7 = "0000000", None12 = "000000000000";
  // Without an ON list the daily, hourly and every-hours schedules select all seven days, while
  // once, every-days, monthly and server start select none. For a monthly job, a weekday in a
  // given week fills the last two numbers: LAST Fri gives 5 and 5, SECOND Tue gives 2 and 2. ON
  // DAY 12 fills the day number and leaves those two at 0.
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
  // The user has to exist before the jobs are built, as a RUN AS name that isn't in the
  // configuration is refused.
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
    // The interval is preset for the same reason: ONCE and DAILY must bring it back to 0.
    Job.SetInterval(7);
    TORVExprToken* Statement = nullptr;
    // Compilation is checked separately with ASSERT, so a schedule that the compiler rejects ends
    // the test with its message instead of passing a null tree to the builder.
    ASSERT_EQ(ErrorOf([&] { Statement = Compile(Sql); }), "no error");
    Evaluator.EvaluateJob(&Job, Statement);
    EXPECT_EQ(Job.GetRunType(), Case.RunType);
    EXPECT_EQ(Job.GetInterval(), Case.Interval);
    std::string Days, Months;
    // Days and months are numbered from 1, so both loops start there and include the upper bound.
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
    // A version is held as a number scaled by 10000, so 1.5 is compared as 15000.
    EXPECT_EQ(Job.GetUserVersion(), TORVCurrency::FromScaled(15000));
    // Times are in milliseconds since midnight: 01:00 is 60 * 60 * 1000 = 3600000.
    EXPECT_EQ(Job.GetStartTime(), 3600000);
    EXPECT_LT(Job.GetStartDate(), Job.GetEndDate());
    // Dates count in days. From 1 January to 31 December of a year with 365 days the difference is
    // 364.
    EXPECT_EQ(Job.GetEndDate() - Job.GetStartDate(), 364);
    // The text that the job runs is what the compiler left in the statement's constant, taken over
    // unchanged.
    EXPECT_EQ(Job.GetDefinition().GetExpression(), Statement->FTokenConstant);
  }
}

TEST_F(DDLBuildTest, JobsRunOnlyAsAUserThatExists) {
  TORVJob Job(Config.get());
  // Compiling stands outside ErrorOf on purpose: the compiler accepts an unknown user, and the
  // refusal comes from the builder.
  TORVExprToken* Statement = Compile("CREATE JOB j RUN AS nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' "
                                     "ONCE BETWEEN TIME '01:00' AND TIME '02:00' BEGIN END");
  EXPECT_EQ(ErrorOf([&] { Evaluator.EvaluateJob(&Job, Statement); }),
            "401 The user nobody does not exist in the configuration ORVConfig");
}

// ------------------------------------------------------------- CREATE TABLE

// What a column definition made of a column, in one line.
std::string Describe(TORVColumn& Column) {
  // The properties follow in a fixed order after the type number, and those not set add nothing,
  // so a plain INTEGER column is just "type 6". An unexpected property therefore shows up as extra
  // text in the comparison.
  std::string Result = "type " + std::to_string(Column.GetDataType());
  if (Column.GetIdentity()) {
    Result += Column.GetDefaultIdentity() ? " identity by default" : " identity";
    Result += " " + std::to_string(Column.GetSeedValue()) + "/" + std::to_string(Column.GetIncrementValue());
  }
  if (Column.GetReadOnly()) Result += " readonly";
  if (Column.GetDefaulted()) Result += " default [" + Text(Column.GetDefaultExpr()->GetExpression()) + "]";
  if (Column.GetGenerated()) Result += " generated [" + Text(Column.GetGenerateExpr()->GetExpression()) + "]";
  if (Column.GetComputed()) Result += " computed [" + Text(Column.GetComputeExpr()->GetExpression()) + "]";
  if (Column.GetRequired()) Result += " required";
  if (Column.GetErrorCode() != 0)
    Result += " error " + std::to_string(Column.GetErrorCode()) + " [" + Text(Column.GetErrorMessage()) + "]";
  if (Column.GetIgnoreCase()) Result += " ignore case";
  if (Column.GetBlobCompression() != 0) Result += " compression " + std::to_string(Column.GetBlobCompression());
  if (!Column.GetDescription().empty()) Result += " [" + Text(Column.GetDescription()) + "]";
  return Result;
}

TEST_F(DDLBuildTest, ColumnDefinitionsBecomeColumnProperties) {
  struct TCase {
    std::string Definition, Expected;
  };
  // Identity columns generated ALWAYS, generated columns and computed columns become read-only,
  // but an identity BY DEFAULT doesn't. Expressions keep their source text, including the comment
  // after 7. A case-insensitive collation shows as "ignore case".
  const TCase Cases[] = {
      {"c INTEGER", "type 6"},
      {"c INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 5, INCREMENT BY 2)", "type 6 identity 5/2 readonly"},
      {"c INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 1, INCREMENT BY 3)",
       "type 6 identity by default 1/3"},
      {"c INTEGER DEFAULT 7 /* seven */", "type 6 default [7 /* seven */]"},
      {"c BYTE(2) DEFAULT X'0A0B'", "type 2 default [X'0A0B']"},
      {"c INTEGER GENERATED ALWAYS AS a + 1", "type 6 readonly generated [a + 1]"},
      {"c VARCHAR(10) COMPUTED ALWAYS AS UPPER(c)", "type 1 readonly computed [UPPER(c)]"},
      {"c INTEGER NOT NULL", "type 6 required"},
      {"c INTEGER NOT NULL ERROR CODE 10001 MESSAGE 'c is needed'", "type 6 required error 10001 [c is needed]"},
      {"c VARCHAR(10) COLLATE ENU_CI DESCRIPTION 'names'", "type 1 ignore case [names]"},
      {"c BLOB COMPRESSION 6", "type 3 compression 6"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Definition);
    // The column under test follows a column a, which gives the generated expression a + 1
    // something to refer to.
    std::unique_ptr<TORVBaseTable> Table = CreateTable("CREATE TABLE x (a INTEGER, " + Case.Definition + ")");
    EXPECT_EQ(Describe(*ColumnOf(*Table, u"c")), Case.Expected);
  }
}

TEST_F(DDLBuildTest, UnnamedConstraintsTakeNumberedOrColumnNames) {
  std::unique_ptr<TORVBaseTable> Table = CreateTable(
      "CREATE TABLE x (Amount INTEGER CHECK Amount > 0, b INTEGER UNIQUE, c INTEGER, CHECK b > 0, CHECK c < 10, "
      "UNIQUE (c), CONSTRAINT named CHECK b <> c)");
  // A constraint written on a column is named after that column, and one written on the table gets
  // a number. Each kind counts for itself and column constraints use up no number: the two table
  // checks are Check_1 and Check_2 although Check_Amount came first, and the table's unique key is
  // UniqueKey_1.
  EXPECT_EQ(ConstraintNames(*Table), "Check_Amount,UniqueKey_b,Check_1,Check_2,UniqueKey_1,named,__PrimaryKey");
  EXPECT_EQ(Text(ConstraintOf(*Table, u"Check_Amount")->GetCheckExpr()->GetExpression()), "Amount > 0");
  // The text is checked as well as the name, which shows that the numbers follow the order of
  // writing.
  EXPECT_EQ(Text(ConstraintOf(*Table, u"Check_2")->GetCheckExpr()->GetExpression()), "c < 10");
}

TEST_F(DDLBuildTest, ConstraintErrorClausesReachTheConstraint) {
  std::unique_ptr<TORVBaseTable> Table = CreateTable(
      "CREATE TABLE x (a INTEGER UNIQUE ERROR CODE 10001 MESSAGE 'a is taken', b INTEGER CHECK b > 0 ERROR CODE "
      "10002 MESSAGE 'b must count', CONSTRAINT k UNIQUE (b) ERROR CODE 10003 MESSAGE 'k' DESCRIPTION 'the k')");
  struct TCase {
    const char16_t* Name;
    int32_t Code;
    const char16_t* Message;
  };
  // The first two constraints are written on a column and the third on the table, so both ways of
  // attaching an error clause are covered.
  for (const TCase& Case : {TCase{u"UniqueKey_a", 10001, u"a is taken"}, TCase{u"Check_b", 10002, u"b must count"},
                            TCase{u"k", 10003, u"k"}}) {
    SCOPED_TRACE(Text(Case.Name));
    EXPECT_EQ(ConstraintOf(*Table, Case.Name)->GetErrorCode(), Case.Code);
    EXPECT_EQ(ConstraintOf(*Table, Case.Name)->GetErrorMessage(), Case.Message);
  }
  EXPECT_EQ(ConstraintOf(*Table, u"k")->GetDescription(), u"the k");
}

// Each key constraint of a new table gets an index of its name, kind and
// columns that it owns; a declared primary key leaves no system key.
TEST_F(DDLBuildTest, KeyConstraintsOfANewTableGetTheirEnforcingIndexes) {
  // The referenced table must be in the catalog before the next statement is compiled and built,
  // since the foreign key is resolved by looking p up.
  AddToCatalog(CreateTable("CREATE TABLE p (k INTEGER PRIMARY KEY, v INTEGER)"));
  std::unique_ptr<TORVBaseTable> Table = CreateTable(
      "CREATE TABLE c (id INTEGER, pid INTEGER REFERENCES p (k), w INTEGER UNIQUE, CONSTRAINT pk PRIMARY KEY (id), "
      "CONSTRAINT two UNIQUE (pid, w))");
  // The list has no "__PrimaryKey", because pk was declared.
  EXPECT_EQ(ConstraintNames(*Table), "ForeignKey_pid,UniqueKey_w,pk,two");
  struct TCase {
    const char16_t* Name;
    int32_t IndexType;
    std::vector<TORVString> Columns;
  };
  // A foreign key gets an index as well, over its own columns in the referencing table:
  // ForeignKey_pid is built on pid and not on k.
  const TCase Cases[] = {{u"ForeignKey_pid", itForeignKey, {u"pid"}},
                         {u"UniqueKey_w", itUnique, {u"w"}},
                         {u"pk", itPrimaryKey, {u"id"}},
                         {u"two", itUnique, {u"pid", u"w"}}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Text(Case.Name));
    TORVConstraint* Constraint = ConstraintOf(*Table, Case.Name);
    TORVIndex* Index = Constraint->GetEnforcingIndex();
    // ASSERT stops here when there is no index, because the next lines read through the pointer.
    ASSERT_NE(Index, nullptr);
    EXPECT_EQ(Index->GetName(), Case.Name);
    EXPECT_EQ(Index->GetIndexType(), Case.IndexType);
    // The link must hold in both directions: the constraint knows its index and the index knows
    // its owner.
    EXPECT_EQ(Index->GetOwnerConstraint(), Constraint);
    std::vector<TORVString> Keys;
    // The columns are read in key order, so a two-column key stored as (w, pid) would fail against
    // (pid, w).
    for (int32_t Key = 0; Key < Index->GetIndexColumns()->GetCount(); ++Key)
      Keys.push_back(Index->GetIndexColumns()->GetIndexColumn(Key)->GetSourceColumn()->GetName());
    EXPECT_EQ(Keys, Case.Columns);
  }
  // Four constraints and four indexes: no extra index was made, in particular none for a system
  // key.
  EXPECT_EQ(Table->GetIndexes().GetCount(), 4);
}

TEST_F(DDLBuildTest, ForeignKeysLinkTheTargetKeyAndTakeTheirActions) {
  TORVBaseTable* Parent = AddToCatalog(CreateTable("CREATE TABLE p (k INTEGER PRIMARY KEY, v INTEGER UNIQUE)"));
  std::unique_ptr<TORVBaseTable> Table = CreateTable(
      "CREATE TABLE c (a INTEGER, b INTEGER, c INTEGER, FOREIGN KEY (a) REFERENCES p (k) ON UPDATE CASCADE ON DELETE "
      "SET NULL, FOREIGN KEY (b) REFERENCES p (v) ON UPDATE RESTRICT ON DELETE SET DEFAULT, FOREIGN KEY (c) "
      "REFERENCES p (k) ON DELETE NO ACTION)");
  struct TCase {
    const char16_t* Name;
    const char16_t* Key;
    int32_t Update, Delete;
  };
  // The target key is chosen by the referenced column: k leads to PrimaryKey and v to UniqueKey_v.
  // The third statement names no update action and gets caNoAction.
  const TCase Cases[] = {{u"ForeignKey_1", u"PrimaryKey", caCascade, caSetNull},
                         {u"ForeignKey_2", u"UniqueKey_v", caRestrict, caSetDefault},
                         {u"ForeignKey_3", u"PrimaryKey", caNoAction, caNoAction}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Text(Case.Name));
    TORVConstraint* Foreign = ConstraintOf(*Table, Case.Name);
    EXPECT_EQ(Foreign->GetTargetTable(), Parent);
    EXPECT_EQ(Foreign->GetTargetTableConstraint(), ConstraintOf(*Parent, Case.Key));
    EXPECT_EQ(Foreign->GetUpdateAction(), Case.Update);
    EXPECT_EQ(Foreign->GetDeleteAction(), Case.Delete);
  }
  // A target key lists the foreign keys that point at it. Two of the three reference k and one
  // references v, hence 2 and 1.
  EXPECT_EQ(ConstraintOf(*Parent, u"PrimaryKey")->GetSourceConstraints()->GetCount(), 2);
  EXPECT_EQ(ConstraintOf(*Parent, u"UniqueKey_v")->GetSourceConstraints()->GetCount(), 1);
  // Building the child also marks the parent, because its key gained references although no
  // statement named the parent as its object.
  EXPECT_TRUE(Parent->GetAlteringConstraint());

  // A table may reference its own key.
  std::unique_ptr<TORVBaseTable> Tree =
      CreateTable("CREATE TABLE tree (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree (id))");
  // The target must be the very table under construction. It isn't in the catalog yet, so an
  // ordinary lookup there wouldn't find it.
  EXPECT_EQ(ConstraintOf(*Tree, u"ForeignKey_parent")->GetTargetTable(), Tree.get());
}

TEST_F(DDLBuildTest, AForeignKeyMatchingNoKeyOfItsTargetIsRefused) {
  TORVBaseTable* Parent = AddToCatalog(CreateTable("CREATE TABLE p (k INTEGER PRIMARY KEY, v INTEGER, w INTEGER)"));
  struct TCase {
    std::string Sql, Columns;
  };
  // The referenced columns have to match a key as a whole. In the last case k alone is the primary
  // key, but together with w it matches nothing and is refused. The message lists the columns in
  // the order the statement gave them.
  const TCase Cases[] = {
      {"CREATE TABLE c (a INTEGER REFERENCES p (v))", "v"},
      {"CREATE TABLE c (a INTEGER, b INTEGER, FOREIGN KEY (a, b) REFERENCES p (v, w))", "v,w"},
      {"CREATE TABLE c (a INTEGER, b INTEGER, FOREIGN KEY (a, b) REFERENCES p (w, k))", "w,k"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    EXPECT_EQ(ErrorOf([&] { CreateTable(Case.Sql); }),
              "100 There is an error in the metadata for the table p in the schema Default (No candidate keys exist "
              "in the p table for the foreign key columns [" +
                  Case.Columns + "])");
  }
  // A refused foreign key must leave no entry behind in the parent, or the parent would point at a
  // constraint that was freed with its table.
  EXPECT_EQ(ConstraintOf(*Parent, u"PrimaryKey")->GetSourceConstraints()->GetCount(), 0);
  EXPECT_EQ(ErrorOf([&] { CreateTable("CREATE TABLE c (a INTEGER REFERENCES missing (k))"); }).substr(0, 4), "401 ");
}

TEST_F(DDLBuildTest, LikeCopiesOnlyColumnsWithNewIDs) {
  // The source has one column for each property that LIKE can take or leave: an identity, a
  // default, a generated value, and a required column with a check.
  TORVBaseTable* Source = AddToCatalog(CreateTable(
      "CREATE TABLE src (n INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 5, INCREMENT BY 2) PRIMARY KEY, "
      "d INTEGER DEFAULT 3, g INTEGER GENERATED ALWAYS AS d * 2, v VARCHAR(8) NOT NULL CHECK v <> '')"));
  struct TCase {
    std::string Including;
    std::vector<std::string> Columns;
  };
  // Without options the data type and NOT NULL are taken over. The read-only state comes along
  // only with the identity or the generated expression that causes it. Naming constraints, indexes
  // and triggers gives the same columns as a plain LIKE.
  const TCase Cases[] = {
      {"", {"type 6", "type 6", "type 6", "type 1 required"}},
      {"INCLUDING IDENTITY", {"type 6 identity 5/2 readonly", "type 6", "type 6", "type 1 required"}},
      {"INCLUDING DEFAULTS INCLUDING GENERATED",
       {"type 6", "type 6 default [3]", "type 6 readonly generated [d * 2]", "type 1 required"}},
      {"INCLUDING CONSTRAINTS INCLUDING INDEXES INCLUDING TRIGGERS",
       {"type 6", "type 6", "type 6", "type 1 required"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Including);
    std::unique_ptr<TORVBaseTable> Table = CreateTable("CREATE TABLE copy (LIKE src " + Case.Including + ")");
    EXPECT_EQ(ColumnNames(*Table), "n,d,g,v");
    std::vector<std::string> Columns;
    for (const char16_t* Name : {u"n", u"d", u"g", u"v"}) {
      Columns.push_back(Describe(*ColumnOf(*Table, Name)));
      // A copied column needs an ID of its own, because it belongs to another table.
      EXPECT_NE(ColumnOf(*Table, Name)->GetID(), ColumnOf(*Source, Name)->GetID());
    }
    EXPECT_EQ(Columns, Case.Columns);
    // Only the system key: no constraint or index of the source came along.
    EXPECT_EQ(ConstraintNames(*Table), "__PrimaryKey");
    // The one index belongs to the system key; the source's primary key index wasn't copied.
    EXPECT_EQ(Table->GetIndexes().GetCount(), 1);
  }
}

// -------------------------------------------------------------- ALTER TABLE

// w (a INTEGER, b VARCHAR(10), n an identity column, the check chk on a
// and the unique key uq on b) in the catalog; each alteration works on a
// copy of it.
class DDLAlterTest : public DDLBuildTest {
 protected:
  DDLAlterTest() {
    // Column c takes part in no constraint, so it can be dropped, retyped and moved without
    // meeting a check or a key. No primary key is declared, so the table also carries the system
    // key.
    W = AddToCatalog(CreateTable(
        "CREATE TABLE w (a INTEGER, b VARCHAR(10), n INTEGER GENERATED ALWAYS AS IDENTITY, c INTEGER, "
        "CONSTRAINT chk CHECK a > 0, CONSTRAINT uq UNIQUE (b))"));
  }
  TORVBaseTable* W = nullptr;
};

TEST_F(DDLAlterTest, EachAlterationAddsWhatItChangesToTheAlterState) {
  struct TCase {
    std::string Alteration, States;
  };
  // States are listed in their numeric order, not in the order they were added. Changing a default
  // or a description needs no state, and moving a to position 1, where it already is, needs none
  // either. Adding a primary key also reports a dropped key, because the system key gives way.
  // Dropping a key asks for all indexes to be rebuilt, which adding one doesn't.
  const TCase Cases[] = {
      {"ALTER COLUMN a SET 5", ""},
      {"ALTER COLUMN a DROP DEFAULT", ""},
      {"ALTER COLUMN a DESCRIPTION 'x'", ""},
      {"ADD COLUMN z INTEGER", "Rebuild,RebuildRows,ColumnsAltered,ColumnAdded"},
      {"ADD COLUMN z INTEGER UNIQUE",
       "Rebuild,RebuildRows,ColumnsAltered,ColumnAdded,ConstraintsAltered,KeyConstraintAdded"},
      {"ALTER COLUMN n RESTART WITH 100", "IdentityColumnsAltered"},
      {"ALTER COLUMN c MOVE TO 1", "Rebuild,RebuildRows,ColumnsAltered"},
      {"ALTER COLUMN a MOVE TO 1", ""},
      {"ALTER COLUMN c AS BIGINT", "Rebuild,RebuildRows,ColumnsAltered,ColumnAltered"},
      {"RENAME COLUMN c TO d", "ColumnsAltered,ColumnAltered"},
      {"DROP COLUMN c", "Rebuild,RebuildRows,ColumnsAltered,ColumnDropped"},
      {"ADD CONSTRAINT c2 CHECK c > 1", "ConstraintsAltered,CheckConstraintAdded"},
      {"ADD CONSTRAINT u2 UNIQUE (c)", "Rebuild,RebuildIndexes,ConstraintsAltered,KeyConstraintAdded"},
      {"ADD PRIMARY KEY (c)",
       "Rebuild,RebuildIndexes,ConstraintsAltered,KeyConstraintAdded,KeyConstraintDropped"},
      {"RENAME CONSTRAINT chk TO chk2", "ConstraintsAltered,CheckConstraintAltered"},
      {"DROP CONSTRAINT chk", "ConstraintsAltered,CheckConstraintDropped"},
      {"DROP CONSTRAINT uq", "Rebuild,RebuildIndexes,RebuildAllIndexes,ConstraintsAltered,KeyConstraintDropped"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Alteration);
    // States build up over the statements run on one copy, so each case takes a new one that
    // starts with none.
    TORVBaseTable* Copy = CopyOf(W);
    Alter(Copy, "ALTER TABLE w " + Case.Alteration);
    EXPECT_EQ(StatesText(Copy->GetAlterStates()), Case.States);
  }
}

TEST_F(DDLAlterTest, ShortColumnFormsChangeOneProperty) {
  TORVBaseTable* Copy = CopyOf(W);
  // The three items touch three different columns, so each result below can be traced to one of
  // them.
  Alter(Copy, "ALTER TABLE w ALTER COLUMN a SET 5, ALTER COLUMN c DESCRIPTION 'the c', ALTER COLUMN n RESTART WITH 100");
  EXPECT_EQ(Describe(*ColumnOf(*Copy, u"a")), "type 6 default [5]");
  EXPECT_EQ(ColumnOf(*Copy, u"c")->GetDescription(), u"the c");
  // RESTART WITH changes the seed and also sets a flag on the column, which the next line reads.
  EXPECT_EQ(ColumnOf(*Copy, u"n")->GetSeedValue(), 100);
  EXPECT_TRUE(ColumnOf(*Copy, u"n")->GetAlterRestartIdentity());
  // This runs on the same copy, so the default removed is the 5 set just before.
  Alter(Copy, "ALTER TABLE w ALTER COLUMN a DROP DEFAULT");
  EXPECT_EQ(Describe(*ColumnOf(*Copy, u"a")), "type 6");
}

TEST_F(DDLAlterTest, AddedAndMovedColumnsLandWhereTheirPositionSays) {
  struct TCase {
    std::string Alteration, Columns;
  };
  // Positions count the hidden row ID as 0, so AT 0 and AT 1 both mean the first user column, and
  // 1000 means the end. A move counts positions before the column is taken out and puts it in
  // front of the one standing there: with a, b, n, c at 1 to 4, moving a to 3 puts it before n,
  // giving b, a, n, c. For the same reason moving b to 3 changes nothing.
  const TCase Cases[] = {
      {"ADD COLUMN z INTEGER", "a,b,n,c,z"},
      {"ADD COLUMN z INTEGER AT 0", "z,a,b,n,c"},
      {"ADD COLUMN z INTEGER AT 1", "z,a,b,n,c"},
      {"ADD COLUMN z INTEGER AT 3", "a,b,z,n,c"},
      {"ADD COLUMN z INTEGER AT 1000", "a,b,n,c,z"},
      {"ALTER COLUMN c MOVE TO 1", "c,a,b,n"},
      {"ALTER COLUMN c MOVE TO 0", "c,a,b,n"},
      {"ALTER COLUMN a MOVE TO 3", "b,a,n,c"},
      {"ALTER COLUMN a MOVE TO 1000", "b,n,c,a"},
      {"ALTER COLUMN b MOVE TO 3", "a,b,n,c"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Alteration);
    TORVBaseTable* Copy = CopyOf(W);
    Alter(Copy, "ALTER TABLE w " + Case.Alteration);
    EXPECT_EQ(ColumnNames(*Copy), Case.Columns);
    EXPECT_EQ(Copy->GetColumns().GetColumn(0)->GetName(), u"__RowID");
    // After an insertion or a move, the stored positions have to match the places in the list
    // again, without gaps, starting from the row ID at 0.
    for (int32_t Position = 0; Position < Copy->GetColumns().GetCount(); ++Position)
      EXPECT_EQ(Copy->GetColumns().GetColumn(Position)->GetPosition(), Position);
  }
  TORVBaseTable* Copy = CopyOf(W);
  Alter(Copy, "ALTER TABLE w ADD COLUMN z INTEGER AT 2");
  // An old position of -1 marks a column that has no counterpart in the original table.
  EXPECT_EQ(ColumnOf(*Copy, u"z")->GetOldPosition(), -1);
}

// A column a check reads cannot go, whether the copy's check was compiled
// against the copy or still reads the columns of the table it was copied
// from; the table keeps all its columns.
// A working copy's checks are in no schema, and they may still read the
// columns of the table they were copied from (compiled before the copy was
// made); either way a check keeps its column: a column it reads cannot go,
// and a renamed one is renamed in its text too.
class DDLCopyCheckTest : public DDLAlterTest, public ::testing::WithParamInterface<bool> {
 protected:
  TORVBaseTable* CheckedCopy() {
    TORVBaseTable* Copy = CopyOf(W);
    // With the parameter set, both checks are compiled and the copy's list of read columns is then
    // replaced by the original's column object. The copy's check thus points at a column of
    // another table, and a comparison of column addresses would miss it. With the parameter off,
    // the check isn't compiled here at all.
    if (GetParam()) {
      ConstraintOf(*W, u"chk")->Compile();
      TORVSelectedColumns* Read = ConstraintOf(*W, u"chk")->GetReferencedCheckColumns();
      ConstraintOf(*Copy, u"chk")->Compile();
      TORVSelectedColumns* CopyRead = ConstraintOf(*Copy, u"chk")->GetReferencedCheckColumns();
      // The swap takes the first entry of each list, which is right only because chk reads a
      // single column, a.
      EXPECT_EQ(Read->GetCount(), 1);
      EXPECT_EQ(CopyRead->GetCount(), 1);
      CopyRead->Clear();
      CopyRead->Add(Read->GetObjects(0));
    }
    return Copy;
  }
};

TEST_P(DDLCopyCheckTest, DroppingAColumnACheckReadsIsRefused) {
  TORVBaseTable* Copy = CheckedCopy();
  EXPECT_EQ(ErrorOf([&] { Alter(Copy, "ALTER TABLE w DROP COLUMN a"); }).substr(0, 4), "201 ");
  EXPECT_EQ(ColumnNames(*Copy), "a,b,n,c");
  // An empty state shows that the drop was refused before anything on the copy was marked as
  // changed.
  EXPECT_EQ(StatesText(Copy->GetAlterStates()), "");
}

TEST_P(DDLCopyCheckTest, ARenamedColumnIsRenamedInTheChecksThatReadIt) {
  TORVBaseTable* Copy = CheckedCopy();
  // Dropping c in the same statement is allowed, since chk doesn't read it.
  Alter(Copy, "ALTER TABLE w RENAME COLUMN a TO x, DROP COLUMN c");
  EXPECT_EQ(ColumnNames(*Copy), "x,b,n");
  EXPECT_EQ(Text(ConstraintOf(*Copy, u"chk")->GetCheckExpr()->GetExpression()), "x > 0");
  // The check now reads x, so the protection has to follow the new name.
  EXPECT_EQ(ErrorOf([&] { Alter(Copy, "ALTER TABLE w DROP COLUMN x"); }).substr(0, 4), "201 ");
  // The original keeps its own text.
  EXPECT_EQ(Text(ConstraintOf(*W, u"chk")->GetCheckExpr()->GetExpression()), "a > 0");
}

INSTANTIATE_TEST_SUITE_P(CheckCompiled, DDLCopyCheckTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           // The suffix tells which table's columns the check reads, so a failure
                           // names the variant without showing a bare true or false.
                           return Info.param ? std::string("OnTheOriginal") : std::string("OnTheCopy");
                         });

TEST_F(DDLAlterTest, SystemColumnsCannotBeDroppedOrRenamed) {
  TORVBaseTable* Copy = CopyOf(W);
  for (const char* Sql : {"ALTER TABLE w DROP COLUMN \"__RowID\"", "ALTER TABLE w RENAME COLUMN \"__RowID\" TO r"}) {
    SCOPED_TRACE(Sql);
    EXPECT_EQ(ErrorOf([&] { Alter(Copy, Sql); }),
              "200 This operation cannot be performed on the system column __RowID in the table w or any privileges "
              "granted to it");
    // The first statement may leave nothing changed, as the second one runs on the same copy.
    EXPECT_EQ(Copy->GetColumns().GetColumn(0)->GetName(), u"__RowID");
  }
}

TEST_F(DDLAlterTest, APrimaryKeyReplacesTheSystemKeyUntilItIsDropped) {
  TORVBaseTable* Copy = CopyOf(W);
  // The system key stands last because w was created without a primary key.
  EXPECT_EQ(ConstraintNames(*Copy), "chk,uq,__PrimaryKey");
  Alter(Copy, "ALTER TABLE w ADD CONSTRAINT pk PRIMARY KEY (c)");
  EXPECT_EQ(ConstraintNames(*Copy), "chk,uq,pk");
  // The states of adding pk are cleared here, so the list at the end belongs to the drop alone.
  Copy->SetAlterStates(TORVAlterStates());
  Alter(Copy, "ALTER TABLE w DROP CONSTRAINT pk");
  EXPECT_EQ(ConstraintNames(*Copy), "chk,uq,__PrimaryKey");
  EXPECT_TRUE(ConstraintOf(*Copy, SystemPrimaryKeyName)->GetHidden());
  // Dropping pk reports an added key as well, because the system key comes back in its place.
  EXPECT_EQ(StatesText(Copy->GetAlterStates()),
            "Rebuild,RebuildIndexes,RebuildAllIndexes,ConstraintsAltered,KeyConstraintAdded,KeyConstraintDropped");
}

TEST_F(DDLAlterTest, AlteredConstraintsKeepTheirKind) {
  struct TCase {
    std::string Alteration, Error;
  };
  // Going from unique to primary counts as a change of kind too, although both are keys with an
  // index. The last case names a constraint the table doesn't have.
  const TCase Cases[] = {
      {"ALTER CONSTRAINT chk AS UNIQUE (a)", "You cannot alter the constraint type"},
      {"ALTER CONSTRAINT uq AS CHECK a > 1", "You cannot alter the constraint type"},
      {"ALTER CONSTRAINT uq AS PRIMARY KEY (b)", "You cannot alter the constraint type"},
      {"ALTER CONSTRAINT missing AS CHECK a > 1", "The constraint missing does not exist in the table w"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Alteration);
    TORVBaseTable* Copy = CopyOf(W);
    const std::string Error = ErrorOf([&] { Alter(Copy, "ALTER TABLE w " + Case.Alteration); });
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Error;
    // The check is read after each refusal, to show that the new definition wasn't applied before
    // the kind was compared.
    EXPECT_EQ(Text(ConstraintOf(*Copy, u"chk")->GetCheckExpr()->GetExpression()), "a > 0");
  }
}

TEST_F(DDLAlterTest, AlteredConstraintsTakeTheirNewDefinition) {
  TORVBaseTable* Copy = CopyOf(W);
  Alter(Copy, "ALTER TABLE w ALTER CONSTRAINT chk DESCRIPTION 'positive'");
  EXPECT_EQ(ConstraintOf(*Copy, u"chk")->GetDescription(), u"positive");
  EXPECT_EQ(Text(ConstraintOf(*Copy, u"chk")->GetCheckExpr()->GetExpression()), "a > 0");
  // A new description alone is no reason to rebuild anything or to look at the constraint again.
  EXPECT_EQ(StatesText(Copy->GetAlterStates()), "");

  Alter(Copy, "ALTER TABLE w ALTER CONSTRAINT chk AS CHECK a > 5");
  EXPECT_EQ(Text(ConstraintOf(*Copy, u"chk")->GetCheckExpr()->GetExpression()), "a > 5");
  // The constraint is redefined but stays the same object to the catalog, so it keeps the ID it
  // has in the original table.
  EXPECT_EQ(ConstraintOf(*Copy, u"chk")->GetID(), ConstraintOf(*W, u"chk")->GetID());

  Alter(Copy, "ALTER TABLE w ALTER CONSTRAINT uq AS UNIQUE (b, c) ERROR CODE 10005 MESSAGE 'taken'");
  TORVConstraint* Unique = ConstraintOf(*Copy, u"uq");
  EXPECT_EQ(Unique->GetConstraintColumns()->GetCount(), 2);
  EXPECT_EQ(Unique->GetErrorCode(), 10005);
  EXPECT_EQ(Unique->GetErrorMessage(), u"taken");
  TORVIndex* Index = Unique->GetEnforcingIndex();
  ASSERT_NE(Index, nullptr);
  // The enforcing index has to follow the constraint's columns; an index left on b alone would no
  // longer enforce the pair.
  ASSERT_EQ(Index->GetIndexColumns()->GetCount(), 2);
  // The comparison is by address: the index on the copy must use the copy's column c and not the
  // one in the original table.
  EXPECT_EQ(Index->GetIndexColumns()->GetIndexColumn(1)->GetSourceColumn(), ColumnOf(*Copy, u"c"));
  // Each constraint stays where it was, so that it can be found and taken
  // out again.
  EXPECT_EQ(ConstraintNames(*Copy), "chk,uq,__PrimaryKey");
  for (int32_t Position = 0; Position < Copy->GetConstraints().GetCount(); ++Position)
    EXPECT_EQ(Copy->GetConstraints().GetConstraint(Position)->GetPosition(), Position);
}

// A key altered in place keeps the foreign keys that reference it.
TEST_F(DDLAlterTest, AnAlteredKeyKeepsTheForeignKeysThatReferenceIt) {
  TORVBaseTable* Parent = AddToCatalog(CreateTable("CREATE TABLE p (k INTEGER PRIMARY KEY, v INTEGER UNIQUE)"));
  // The referencing table is built after p is in the catalog, and that is what puts an entry in
  // the key's list. The ASSERT below confirms it, as otherwise there would be nothing to keep.
  AddToCatalog(CreateTable("CREATE TABLE c (x INTEGER, CONSTRAINT fk FOREIGN KEY (x) REFERENCES p (k))"));
  ASSERT_EQ(ConstraintOf(*Parent, u"PrimaryKey")->GetSourceConstraints()->GetCount(), 1);
  TORVBaseTable* Copy = CopyOf(Parent);
  Alter(Copy, "ALTER TABLE p ALTER CONSTRAINT PrimaryKey AS PRIMARY KEY (k) ERROR CODE 10009 MESSAGE 'k'");
  // The list is read from the copy's key, so the reference survived both the copying and the new
  // definition.
  EXPECT_EQ(ConstraintOf(*Copy, u"PrimaryKey")->GetSourceConstraints()->GetCount(), 1);
  EXPECT_EQ(ConstraintOf(*Copy, u"PrimaryKey")->GetErrorCode(), 10009);
}

// A foreign key altered to another key of its target leaves the old key's
// list of referencing keys for the new one's, and dropped leaves both.
TEST_F(DDLAlterTest, AnAlteredForeignKeyMovesToItsNewTargetKey) {
  TORVBaseTable* Parent = AddToCatalog(CreateTable("CREATE TABLE p (k INTEGER PRIMARY KEY, v INTEGER UNIQUE)"));
  TORVBaseTable* Child =
      AddToCatalog(CreateTable("CREATE TABLE c (x INTEGER, CONSTRAINT fk FOREIGN KEY (x) REFERENCES p (k))"));
  TORVConstraint* Primary = ConstraintOf(*Parent, u"PrimaryKey");
  TORVConstraint* Unique = ConstraintOf(*Parent, u"UniqueKey_v");
  TORVBaseTable* Copy = CopyOf(Child);
  Alter(Copy, "ALTER TABLE c ALTER CONSTRAINT fk AS FOREIGN KEY (x) REFERENCES p (v) ON DELETE CASCADE");
  TORVConstraint* Foreign = ConstraintOf(*Copy, u"fk");
  EXPECT_EQ(Foreign->GetTargetTableConstraint(), Unique);
  EXPECT_EQ(Foreign->GetDeleteAction(), caCascade);
  // The key it left has no entry any more and the new one has exactly one, so the foreign key is
  // never listed under both.
  EXPECT_EQ(Primary->GetSourceConstraints()->GetCount(), 0);
  EXPECT_EQ(Unique->GetSourceConstraints()->GetCount(), 1);
  EXPECT_TRUE(Parent->GetAlteringConstraint());

  Alter(Copy, "ALTER TABLE c DROP CONSTRAINT fk");
  // The drop removes the entry from the key it was moved to, which shows that the link is followed
  // from its current target and not from the first one.
  EXPECT_EQ(Unique->GetSourceConstraints()->GetCount(), 0);
  EXPECT_EQ(ConstraintNames(*Copy), "__PrimaryKey");
}

// ------------------------------------------------- triggers, indexes, views

TEST_F(DDLBuildTest, TriggersTakeTimingColumnsPositionAndCondition) {
  TORVTrigger Trigger;
  TORVExprToken* Statement =
      Compile("CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t AT 2 WHEN OldRow.a > 1 BEGIN END DESCRIPTION 'x'");
  // A starting position different from the one in the statement makes the change visible.
  Trigger.SetPosition(4);
  Evaluator.EvaluateTrigger(T, &Trigger, Statement);
  EXPECT_EQ(Trigger.GetActionTime(), taBefore);
  EXPECT_EQ(Trigger.GetActionType(), tyUpdate);
  ASSERT_EQ(Trigger.GetTriggerColumns()->GetCount(), 2);
  EXPECT_EQ(Trigger.GetTriggerColumns()->GetTriggerColumn(1)->GetColumn(), ColumnOf(*T, u"b"));
  EXPECT_TRUE(Trigger.GetPositionChanged());
  EXPECT_EQ(Trigger.GetOldPosition(), 4);
  // AT counts from 1 and the trigger stores its position from 0, so AT 2 becomes 1, and the 4 set
  // above is kept as the old position.
  EXPECT_EQ(Trigger.GetPosition(), 1);
  EXPECT_EQ(Text(Trigger.GetConditionExpr()->GetExpression()), "OldRow.a > 1");
  EXPECT_EQ(Trigger.GetDefinition()->GetExpression(), Statement->FTokenConstant);
  EXPECT_EQ(Trigger.GetDescription(), u"x");

  // The same object is filled again by a statement without columns, position or condition. All
  // three must be reset and not carried over from the first definition.
  Evaluator.EvaluateTrigger(T, &Trigger, Compile("ALTER TRIGGER tr AFTER DELETE ON t BEGIN END"));
  EXPECT_EQ(Trigger.GetActionTime(), taAfter);
  EXPECT_EQ(Trigger.GetActionType(), tyDelete);
  EXPECT_EQ(Trigger.GetTriggerColumns()->GetCount(), 0);
  EXPECT_FALSE(Trigger.GetPositionChanged());
  EXPECT_EQ(Text(Trigger.GetConditionExpr()->GetExpression()), "");
}

TEST_F(DDLBuildTest, IndexesTakeTheirColumnsDirectionsAndCollations) {
  TORVIndex Index;
  // A state is set beforehand to show that filling the index clears it.
  Index.SetAlterStateFlags({asRebuildIndex});
  Evaluator.EvaluateIndex(T, &Index, Compile("CREATE INDEX i ON t (a DESC, b COLLATE ENU_CI) DESCRIPTION 'x'"));
  EXPECT_EQ(Index.GetIndexType(), itIndex);
  EXPECT_EQ(StatesText(Index.GetAlterStateFlags()), "");
  ASSERT_EQ(Index.GetIndexColumns()->GetCount(), 2);
  TORVIndexColumn* First = Index.GetIndexColumns()->GetIndexColumn(0);
  TORVIndexColumn* Second = Index.GetIndexColumns()->GetIndexColumn(1);
  EXPECT_EQ(First->GetSourceColumn(), ColumnOf(*T, u"a"));
  EXPECT_TRUE(First->GetDescending());
  EXPECT_FALSE(Second->GetDescending());
  // The collation is tested for the one bit that makes comparisons ignore case, so the other bits
  // of its value don't matter.
  EXPECT_NE(Second->GetCollation() & CollationIgnoreCaseBit, 0);
  EXPECT_EQ(Index.GetDescription(), u"x");
  EXPECT_EQ(ErrorOf([&] { Evaluator.EvaluateIndex(T, &Index, Compile("CREATE INDEX i ON t (a)")); }), "no error");
  // Filling an index replaces its columns: after (a, b) and then (a) the count is 1 and not 3.
  EXPECT_EQ(Index.GetIndexColumns()->GetCount(), 1);

  TORVIndex TextIndex;
  // The type column must come back as the table's own column object, looked up by the name in the
  // statement.
  Evaluator.EvaluateTextIndex(T, &TextIndex, Compile("CREATE TEXT INDEX x ON t (b) INDEXED WORD LENGTH 12 FILTER TYPE COLUMN b"));
  EXPECT_EQ(TextIndex.GetIndexType(), itTextIndex);
  EXPECT_EQ(TextIndex.GetTextWordLength(), 12);
  EXPECT_EQ(TextIndex.GetTextFilterTypeColumn(), ColumnOf(*T, u"b"));
}

TEST_F(DDLBuildTest, ViewsKeepTheirColumnsAndIndexesWhileTheQueryStaysTheSame) {
  TORVViews& Views = Catalog->GetDefaultSchema()->GetViews();
  std::unique_ptr<TORVView> Created(static_cast<TORVView*>(Views.GetNewObject(nullptr)));
  Created->SetName(u"v");
  // GROUP BY is there to make the view one that can't be updated, which the check on GetUpdateable
  // relies on.
  Evaluator.EvaluateView(Created.get(), Compile("CREATE VIEW v AS SELECT a, b FROM t GROUP BY a, b DESCRIPTION 'd' VERSION 1.25"));
  // The schema gets the view before the unique_ptr releases it, so there is no moment without an
  // owner if adding fails.
  Views.Add(Created.get());
  TORVView* View = Created.release();
  // The columns come from compiling the view, not from the builder, so it has to be compiled
  // before they can be listed.
  View->Compile();
  EXPECT_EQ(ColumnNames(*View), "a,b");
  EXPECT_FALSE(View->GetUpdateable());
  EXPECT_EQ(View->GetDescription(), u"d");
  EXPECT_EQ(View->GetUserVersion(), TORVCurrency::FromScaled(12500));
  test::AddTestIndex(reinterpret_cast<TORVBaseTable*>(View), u"vi", itIndex, {u"a"});
  const int32_t Indexes = View->GetIndexes().GetCount();
  // Without at least one index, the equal counts below would hold trivially and prove nothing.
  ASSERT_GT(Indexes, 0);

  // The query text is the same as before and only the check option is new, so the columns and
  // indexes may stay as they are.
  Evaluator.EvaluateView(View, Compile("ALTER VIEW v AS SELECT a, b FROM t GROUP BY a, b WITH CHECK OPTION"));
  EXPECT_EQ(ColumnNames(*View), "a,b");
  EXPECT_EQ(View->GetIndexes().GetCount(), Indexes);
  EXPECT_TRUE(View->GetWithCheck());

  Evaluator.EvaluateView(View, Compile("ALTER VIEW v AS SELECT a AS x FROM t"));
  // A different query makes the old columns meaningless, and with them the indexes built on them,
  // so both are emptied. Until the next Compile the view has no columns at all.
  EXPECT_EQ(View->GetColumns().GetCount(), 0);
  EXPECT_EQ(View->GetIndexes().GetCount(), 0);
  View->Compile();
  EXPECT_EQ(ColumnNames(*View), "x");
  // The new query has no grouping, so compiling it also turns the view into one that can be
  // updated.
  EXPECT_TRUE(View->GetUpdateable());
}

TEST_F(DDLBuildTest, RoutinesTakeTheirTextParametersAndResult) {
  TORVFunctions& Functions = Catalog->GetDefaultSchema()->GetFunctions();
  std::unique_ptr<TORVFunction> Function(static_cast<TORVFunction*>(Functions.GetNewObject(nullptr)));
  TORVExprToken* Statement =
      Compile("CREATE FUNCTION f(x INTEGER, y VARCHAR(4)) RETURNS INTEGER BEGIN RETURN x; END DESCRIPTION 'd' VERSION 2");
  Evaluator.EvaluateFunction(Function.get(), Statement);
  // The routine keeps the text that the compiler left in the statement's constant, just as jobs
  // and triggers do.
  EXPECT_EQ(Function->GetDefinition().GetExpression(), Statement->FTokenConstant);
  ASSERT_EQ(Function->GetParams().GetCount(), 2);
  EXPECT_EQ(Function->GetResultParam().GetDataType(), dtInteger);
  EXPECT_EQ(Function->GetDescription(), u"d");
  // Version 2 is compared in its scaled form, 2 * 10000.
  EXPECT_EQ(Function->GetUserVersion(), TORVCurrency::FromScaled(20000));

  TORVProcedures& Procedures = Catalog->GetDefaultSchema()->GetProcedures();
  std::unique_ptr<TORVProcedure> Procedure(static_cast<TORVProcedure*>(Procedures.GetNewObject(nullptr)));
  Evaluator.EvaluateProcedure(Procedure.get(), Compile("CREATE PROCEDURE p(IN x INTEGER) BEGIN END"));
  ASSERT_EQ(Procedure->GetParams().GetCount(), 1);
  // A procedure declares no result, and rpNone in the result parameter is how that is told apart
  // from a function.
  EXPECT_EQ(Procedure->GetResultParam().GetParamType(), rpNone);
}

}  // namespace ddlbuildtest
}  // namespace orv
