// One prepared INSERT with parameters run many times, as a client runs it:
// each execution reuses the statement's target cursor, which only takes
// new rows. Rows, keys, the values
// handed back to the parameters, rollback and what another session sees
// are checked against a model of the table, and the row locks a
// transaction holds against what another session can lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;

// A statement prepared on a database and given back to it at the end.
class TPrepared {
 public:
  TPrepared(TORVLocalDatabaseManager& Database, const std::string& Sql)
      : FDatabase(Database), FManager(Database.PrepareStatement(Utf8ToString(Sql))) {}
  ~TPrepared() { FDatabase.FreeStatementManager(FManager); }
  TPrepared(const TPrepared&) = delete;
  TPrepared& operator=(const TPrepared&) = delete;
  TORVStatementManager* operator->() { return FManager; }
  TORVStatementManager& operator*() { return *FManager; }
  TORVParamValues& Params() { return *FManager->GetParamValues(); }

 private:
  TORVLocalDatabaseManager& FDatabase;
  TORVStatementManager* FManager;
};

// The model's row of key id: v (NULL when absent) and s.
struct TModelRow {
  bool VNull = false;
  int32_t V = 0;
  std::string S;
};
using TModel = std::map<int32_t, TModelRow>;

std::string RowText(int32_t Id, const TModelRow& Row) {
  return std::to_string(Id) + "," + (Row.VNull ? std::string("NULL") : std::to_string(Row.V)) + "," + Row.S;
}

class PreparedInsertTest : public test::LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    test::CreateDatabase(*Session, u"d", u"d");
    Database = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared));
    for (const char* Sql : {"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(12))",
                            "CREATE INDEX tv ON t (v)"}) {
      TPrepared Create(*Database, Sql);
      Create->Execute();
    }
  }

  // The database d opened by a second session.
  TORVLocalDatabaseManager& OtherDatabase() {
    if (FOther == nullptr) {
      FOtherSession = LoggedIn(u"Other");
      FOther = static_cast<TORVLocalDatabaseManager*>(FOtherSession->OpenDatabase(u"d", ltShared));
    }
    return *FOther;
  }

  // Whether the second session can lock the row of key Id of t, through a
  // cursor of its own that lets the lock go again when it closes.
  bool OtherLocksRow(int32_t Id) {
    OtherDatabase();
    std::unique_ptr<TORVCursor> Cursor(FOther->OpenTable(u"", u"t", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      if (Row->GetValues()->GetItems(1)->GetAsInteger() != Id) continue;
      const std::string Error = ErrorOf([&] { Cursor->GetCurrentRow(*Row, true); });
      if (Error == "no error") return true;
      EXPECT_NE(Error.find("Cannot lock the row"), std::string::npos) << Error;
      return false;
    }
    ADD_FAILURE() << "no row " << Id;
    return false;
  }

  // The second session gives up a refused row lock at once.
  void OtherRefusesAtOnce() {
    OtherDatabase();
    FOtherSession->SetRowLockRetries(0);
    FOtherSession->SetRowLockWait(0);
  }

  // Every row of t as "id,v,s" in key order, read through Into.
  static std::vector<std::string> Rows(TORVLocalDatabaseManager& Into) {
    return QueryRows(Into, "SELECT id, v, s FROM t ORDER BY id", 3);
  }

  // Every row of Sql's result as its first Count columns joined by commas.
  static std::vector<std::string> QueryRows(TORVLocalDatabaseManager& Into, const std::string& Sql, int32_t Count) {
    TPrepared Select(Into, Sql);
    std::unique_ptr<TORVCursor> Cursor(Select->Execute());
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    std::vector<std::string> Result;
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Text;
      for (int32_t Column = 0; Column < Count; ++Column) {
        TORVValue& Value = *Row->GetValues()->GetItems(Column + 1);
        Text += (Column > 0 ? "," : "") + (Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
      }
      Result.push_back(Text);
    }
    return Result;
  }

  static std::vector<std::string> Rows(const TModel& Model) {
    std::vector<std::string> Result;
    for (const auto& [Id, Row] : Model) Result.push_back(RowText(Id, Row));
    return Result;
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;

 private:
  TORVLocalSessionManager* FOtherSession = nullptr;
  TORVLocalDatabaseManager* FOther = nullptr;
};

// The keys of one run: ascending, descending or shuffled, with about one
// in eight a key given before (in this run or an earlier one).
std::vector<int32_t> Keys(const std::string& Order, int32_t Count, int32_t Base, std::mt19937& Random) {
  std::vector<int32_t> Result;
  for (int32_t I = 0; I < Count; ++I) Result.push_back(Base + I);
  if (Order == "descending") std::reverse(Result.begin(), Result.end());
  if (Order == "mixed") std::shuffle(Result.begin(), Result.end(), Random);
  for (int32_t I = 1; I < Count; ++I)
    if (Random() % 8 == 0) Result[static_cast<size_t>(I)] = Result[Random() % static_cast<uint32_t>(I)];
  return Result;
}

// Runs of one prepared statement in key orders that take the index's
// append path and its descents, outside and inside a transaction (one run
// rolled back, one committed): every stored row and only those, every
// duplicate refused by its key without ending the run, the parameters
// handed back the stored values, and the other session seeing committed
// rows only.
TEST_F(PreparedInsertTest, RepeatedExecutionsMatchAModelInEveryKeyOrder) {
  const uint32_t Seed = test::TestSeed(8111);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TPrepared Insert(*Database, "INSERT INTO t (id, v, s) VALUES (?, ?, ?)");
  TORVParamValues& Params = Insert.Params();
  TModel Model;
  struct TRun {
    const char* Order;
    // 0: no transaction, 1: committed, 2: rolled back.
    int32_t Transaction;
  };
  const TRun Runs[] = {{"ascending", 0}, {"descending", 0}, {"mixed", 0},
                       {"ascending", 2}, {"mixed", 1},      {"descending", 2}, {"mixed", 2}, {"ascending", 1}};
  int32_t Base = 1000;
  for (const TRun& Run : Runs) {
    SCOPED_TRACE(std::string(Run.Order) + " transaction " + std::to_string(Run.Transaction));
    const TModel Before = Model;
    TModel Written = Model;
    // Keys of earlier runs come back too: the next run starts inside them.
    Base -= 37;
    if (Run.Transaction != 0) Database->StartTransaction({}, 0);
    for (const int32_t Id : Keys(Run.Order, 300, Base, Random)) {
      // Outside a transaction the other session writes now and then between
      // two executions, a key the run gives later among them: the kept
      // target cursor sees its rows, and its key is refused here.
      if (Run.Transaction == 0 && Random() % 16 == 0) {
        const int32_t Theirs = Base + 150 + static_cast<int32_t>(Random() % 150);
        if (Written.count(Theirs) == 0) {
          TPrepared Other(OtherDatabase(), "INSERT INTO t (id, v, s) VALUES (" + std::to_string(Theirs) + ", 1, 'o')");
          Other->Execute();
          Written[Theirs] = TModelRow{false, 1, "o"};
        }
      }
      TModelRow Row;
      Row.VNull = Random() % 5 == 0;
      Row.V = static_cast<int32_t>(Random() % 40);
      Row.S = std::string(1 + Random() % 12, static_cast<char>('a' + Id % 26));
      Params.GetItems(0)->SetAsInteger(Id);
      if (Row.VNull)
        Params.GetItems(1)->SetAsNull(true);
      else
        Params.GetItems(1)->SetAsInteger(Row.V);
      Params.GetItems(2)->SetAsString(Utf8ToString(Row.S));
      if (Written.count(Id) != 0) {
        const std::string Error = ErrorOf([&] { Insert->Execute(); });
        EXPECT_NE(Error.find("Duplicate key"), std::string::npos) << Id << ": " << Error;
        EXPECT_NE(Error.find(std::to_string(Id)), std::string::npos) << Error;
        continue;
      }
      Insert->Execute();
      ASSERT_EQ(Insert->GetAffectedRowCount(), 1) << Id;
      ASSERT_EQ(Params.GetItems(0)->GetAsInteger(), Id);
      ASSERT_EQ(Params.GetItems(1)->GetNull(), Row.VNull);
      ASSERT_EQ(StringToUtf8(Params.GetItems(2)->GetAsString()), Row.S) << Id;
      Written[Id] = Row;
    }
    if (Run.Transaction != 0) {
      // Until the commit the other session sees the table as it was.
      EXPECT_EQ(Rows(OtherDatabase()), Rows(Before));
      if (Run.Transaction == 1)
        Database->Commit(true, false);
      else
        Database->Rollback();
    }
    if (Run.Transaction != 2) Model = Written;
    ASSERT_EQ(Rows(*Database), Rows(Model));
    ASSERT_EQ(Rows(OtherDatabase()), Rows(Model));
  }
}

// Rounds of a transaction that inserts rows through one prepared statement
// (in key orders that fill freed rows out of order), deletes some of them
// and updates rows committed before, then commits or rolls back. During
// the transaction the rows it updated stay locked to another session and
// the others do not; after it every row of the table is free to lock.
TEST_F(PreparedInsertTest, TransactionRowLocksHoldUntilItEndsAndThenEveryRowIsFree) {
  const uint32_t Seed = test::TestSeed(7127);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  OtherRefusesAtOnce();
  TPrepared Insert(*Database, "INSERT INTO t (id, v, s) VALUES (?, ?, ?)");
  TPrepared Delete(*Database, "DELETE FROM t WHERE id = ?");
  TPrepared Update(*Database, "UPDATE t SET v = v + 1 WHERE id = ?");
  std::vector<int32_t> Committed;
  int32_t Next = 1;
  const char* const Orders[] = {"ascending", "descending", "mixed"};
  for (int32_t Round = 0; Round < 6; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    const bool Commits = Round % 3 != 2;
    Database->StartTransaction({}, 0);
    std::vector<int32_t> Inserted;
    for (int32_t Id : Keys(Orders[Round % 3], 40, Next, Random)) {
      if (std::find(Inserted.begin(), Inserted.end(), Id) != Inserted.end()) continue;
      Insert.Params().GetItems(0)->SetAsInteger(Id);
      Insert.Params().GetItems(1)->SetAsInteger(Id % 7);
      Insert.Params().GetItems(2)->SetAsString(u"r");
      Insert->Execute();
      ASSERT_EQ(Insert.Params().GetItems(0)->GetAsInteger(), Id);
      Inserted.push_back(Id);
      // A row deleted now frees its slot for a later insert of the round.
      if (Random() % 6 == 0) {
        const int32_t Gone = Inserted[Random() % Inserted.size()];
        Delete.Params().GetItems(0)->SetAsInteger(Gone);
        Delete->Execute();
        Inserted.erase(std::find(Inserted.begin(), Inserted.end(), Gone));
      }
    }
    Next += 40;
    std::vector<int32_t> Updated;
    for (const int32_t Id : Committed)
      if (Random() % 8 == 0 && Updated.size() < 4) Updated.push_back(Id);
    for (const int32_t Id : Updated) {
      Update.Params().GetItems(0)->SetAsInteger(Id);
      Update->Execute();
      ASSERT_EQ(Update->GetAffectedRowCount(), 1) << Id;
    }
    for (const int32_t Id : Updated) EXPECT_FALSE(OtherLocksRow(Id)) << Id;
    for (const int32_t Id : Committed)
      if (std::find(Updated.begin(), Updated.end(), Id) == Updated.end() && Random() % 4 == 0) {
        EXPECT_TRUE(OtherLocksRow(Id)) << Id;
      }
    if (Commits) {
      Database->Commit(true, false);
      Committed.insert(Committed.end(), Inserted.begin(), Inserted.end());
    } else {
      Database->Rollback();
    }
    for (const int32_t Id : Committed) ASSERT_TRUE(OtherLocksRow(Id)) << Id;
  }
  EXPECT_EQ(Rows(OtherDatabase()).size(), Committed.size());
}

// One parameter as a client sets it before an execution: its kind
// ('n' NULL, 'i' integer, 'l' large integer, 'f' float, 'b' Boolean,
// 's' text) and the value in text.
struct TParamSetting {
  char Kind;
  const char* Text;
};

void SetParam(TORVValue& Param, const TParamSetting& Setting) {
  const std::string Text = Setting.Text;
  switch (Setting.Kind) {
    case 'n':
      Param.SetAsNull(true);
      break;
    case 'i':
      Param.SetAsInteger(std::stoi(Text));
      break;
    case 'l':
      Param.SetAsLargeInt(std::stoll(Text));
      break;
    case 'f':
      Param.SetAsDouble(std::stod(Text));
      break;
    case 'b':
      Param.SetAsBoolean(Text == "true");
      break;
    default:
      Param.SetAsString(Utf8ToString(Text));
      break;
  }
}

std::string ValueText(TORVValue& Value) {
  return Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString());
}

// Runs Statement, which refuses with a message holding Refusal when that
// is not empty and stores one row otherwise; whether it stored its row.
bool StoresItsRowUnlessRefused(TORVStatementManager& Statement, const std::string& Refusal) {
  if (!Refusal.empty()) {
    const std::string Error = ErrorOf([&] { Statement.Execute(); });
    EXPECT_NE(Error.find(Refusal), std::string::npos) << Error;
    return false;
  }
  Statement.Execute();
  EXPECT_EQ(Statement.GetAffectedRowCount(), 1);
  return Statement.GetAffectedRowCount() == 1;
}

// Runs Insert once with its parameters set as Given, which must store one
// row, and answers what the parameters hold afterwards, joined by commas.
std::string HandedBackAfterRun(TPrepared& Insert, const std::vector<TParamSetting>& Given) {
  TORVParamValues& Params = Insert.Params();
  for (size_t Index = 0; Index < Given.size(); ++Index)
    SetParam(*Params.GetItems(static_cast<int32_t>(Index)), Given[Index]);
  Insert->Execute();
  if (Insert->GetAffectedRowCount() != 1) return "stored " + std::to_string(Insert->GetAffectedRowCount()) + " rows";
  std::string HandedBack;
  for (int32_t Index = 0; Index < Params.GetCount(); ++Index)
    HandedBack += (Index > 0 ? "," : "") + ValueText(*Params.GetItems(Index));
  return HandedBack;
}

// One statement run again and again with its parameters' types and NULLs
// changing between executions: each stored row, the values handed back
// to the parameters and each refusal are those of the values given,
// whatever the execution before left in the statement's row and
// parameters; a refused row leaves the transaction's other rows in place.
TEST_F(PreparedInsertTest, ChangingParameterTypesAndNullsStoreWhatEachExecutionGives) {
  {
    TPrepared Create(*Database, "CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, i INTEGER, l BIGINT, f FLOAT, "
                                "b BOOLEAN, s VARCHAR(6))");
    Create->Execute();
  }
  TPrepared Insert(*Database, "INSERT INTO u (id, i, l, f, b, s) VALUES (?, ?, ?, ?, ?, ?)");
  TORVParamValues& Params = Insert.Params();
  struct TCase {
    std::vector<TParamSetting> Settings;
    // The stored row "i,l,f,b,s" (also what the parameters hold after the
    // execution), or a part of the refusal's message.
    const char* Stored;
    const char* Refusal;
  };
  const TCase Cases[] = {
      {{{'i', "1"}, {'i', "5"}, {'l', "1099511627776"}, {'f', "2.5"}, {'b', "true"}, {'s', "abc"}},
       "5,1099511627776,2.5,TRUE,abc", nullptr},
      {{{'i', "2"}, {'n', ""}, {'n', ""}, {'n', ""}, {'n', ""}, {'n', ""}}, "NULL,NULL,NULL,NULL,NULL", nullptr},
      {{{'i', "3"}, {'i', "-7"}, {'l', "-3"}, {'f', "0.125"}, {'b', "false"}, {'s', ""}}, "-7,-3,0.125,FALSE,",
       nullptr},
      {{{'i', "4"}, {'s', "42"}, {'i', "8"}, {'i', "3"}, {'s', "true"}, {'i', "123"}}, "42,8,3,TRUE,123", nullptr},
      {{{'i', "5"}, {'n', ""}, {'l', "9"}, {'n', ""}, {'b', "true"}, {'s', "x"}}, "NULL,9,NULL,TRUE,x", nullptr},
      {{{'i', "1"}, {'i', "6"}, {'l', "6"}, {'f', "6"}, {'b', "true"}, {'s', "dup"}}, nullptr, "Duplicate key"},
      {{{'i', "6"}, {'i', "1"}, {'l', "1"}, {'f', "1"}, {'b', "true"}, {'s', "toolongtext"}}, nullptr, "toolongtext"},
      {{{'i', "7"}, {'i', "0"}, {'l', "0"}, {'f', "-1.5"}, {'b', "false"}, {'s', "sixsix"}}, "0,0,-1.5,FALSE,sixsix",
       nullptr},
      {{{'n', ""}, {'i', "1"}, {'l', "1"}, {'f', "1"}, {'b', "true"}, {'s', "noid"}}, nullptr, "id"},
      {{{'i', "8"}, {'i', "2147483647"}, {'l', "-9223372036854775807"}, {'f', "1e300"}, {'b', "true"}, {'s', "zz"}},
       "2147483647,-9223372036854775807,1E300,TRUE,zz", nullptr},
  };
  Database->StartTransaction({}, 0);
  std::map<std::string, std::string> Written;
  for (const TCase& Case : Cases) {
    for (size_t Index = 0; Index < Case.Settings.size(); ++Index)
      SetParam(*Params.GetItems(static_cast<int32_t>(Index)), Case.Settings[Index]);
    const std::string Id = Case.Settings[0].Text;
    SCOPED_TRACE("id " + Id);
    if (Case.Refusal != nullptr) {
      const std::string Error = ErrorOf([&] { Insert->Execute(); });
      EXPECT_NE(Error.find(Case.Refusal), std::string::npos) << Error;
      continue;
    }
    Insert->Execute();
    ASSERT_EQ(Insert->GetAffectedRowCount(), 1);
    std::string HandedBack;
    for (int32_t Index = 1; Index < 6; ++Index)
      HandedBack += (Index > 1 ? "," : "") + ValueText(*Params.GetItems(Index));
    EXPECT_EQ(HandedBack, Case.Stored);
    Written[Id] = Case.Stored;
  }
  Database->Commit(true, false);
  TPrepared Select(*Database, "SELECT id, i, l, f, b, s FROM u ORDER BY id");
  std::unique_ptr<TORVCursor> Cursor(Select->Execute());
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  std::map<std::string, std::string> Stored;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    std::string Text;
    for (int32_t Column = 2; Column <= 6; ++Column)
      Text += (Column > 2 ? "," : "") + ValueText(*Row->GetValues()->GetItems(Column));
    Stored[ValueText(*Row->GetValues()->GetItems(1))] = Text;
  }
  EXPECT_EQ(Stored, Written);
}

// Parameters that share a row of values with literals and expressions,
// run twice each: every plain parameter is handed back the value stored
// in its own column (not a neighbour's), a parameter inside an expression
// keeps what the client gave, and the second execution hands back its
// own row, not the first one's.
TEST_F(PreparedInsertTest, EachParameterIsHandedBackItsOwnColumnBesideLiteralsAndExpressions) {
  {
    TPrepared Create(*Database, "CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, a INTEGER, b VARCHAR(4), "
                                "c INTEGER DEFAULT 9)");
    Create->Execute();
  }
  struct TCase {
    const char* Sql;
    // Per execution the parameters as given, then as handed back, and the
    // stored row "id,a,b,c".
    std::vector<std::vector<TParamSetting>> Given;
    std::vector<std::string> HandedBack;
    std::vector<std::string> Stored;
  };
  const TCase Cases[] = {
      {"INSERT INTO w (id, a, b, c) VALUES (?, 5, ?, ?)",
       {{{'i', "1"}, {'s', "xy"}, {'i', "3"}}, {{'i', "2"}, {'i', "77"}, {'n', ""}}},
       {"1,xy,3", "2,77,9"},
       {"1,5,xy,3", "2,5,77,9"}},
      {"INSERT INTO w (c, b, id) VALUES (?, 'k', ?)",
       {{{'s', "12"}, {'i', "3"}}, {{'i', "-4"}, {'s', "4"}}},
       {"12,3", "-4,4"},
       {"3,NULL,k,12", "4,NULL,k,-4"}},
      {"INSERT INTO w (id, a, b) VALUES (? + 10, ?, ?)",
       {{{'i', "1"}, {'s', "8"}, {'i', "15"}}, {{'i', "2"}, {'n', ""}, {'s', "z"}}},
       {"1,8,15", "2,NULL,z"},
       {"11,8,15,9", "12,NULL,z,9"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    {
      TPrepared Clear(*Database, "DELETE FROM w");
      Clear->Execute();
    }
    TPrepared Insert(*Database, Case.Sql);
    for (size_t Run = 0; Run < Case.Given.size(); ++Run)
      EXPECT_EQ(HandedBackAfterRun(Insert, Case.Given[Run]), Case.HandedBack[Run]) << "execution " << Run;
    EXPECT_EQ(QueryRows(*Database, "SELECT id, a, b, c FROM w ORDER BY id", 4), Case.Stored);
  }
}

// The model's row of m: v and d; g is d * 2.
struct TDefaultsRow {
  std::string V;
  int32_t D = 3;
};

std::string DefaultsRowText(int32_t Id, const TDefaultsRow& Row) {
  return std::to_string(Id) + "|" + Row.V + "|" + std::to_string(Row.D) + "|" + std::to_string(Row.D * 2) + "\n";
}

// Triggers that rewrite the row an insert was given, before the write or
// mending a refused row for a retry, where every parameter went into its
// column whole: after each of two executions every parameter holds what
// its column stored, not what the client gave.
TEST_F(PreparedInsertTest, ParametersAreHandedBackWhatATriggerRewroteInTheirRow) {
  struct TCase {
    const char* Name;
    std::vector<const char*> Setup;
    const char* Insert;
    // Per execution the parameters as given; each sets the key first.
    std::vector<std::vector<TParamSetting>> Given;
    // Per execution the parameters as handed back, joined by commas.
    std::vector<std::string> HandedBack;
  };
  const TCase Cases[] = {
      {"a BEFORE trigger rewrites a text and a number",
       {"CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(8))",
        "CREATE TRIGGER rw BEFORE INSERT ON r BEGIN SET NewRow.s = 'trig'; SET NewRow.v = NewRow.v + 100; END"},
       "INSERT INTO r (id, v, s) VALUES (?, ?, ?)",
       {{{'i', "1"}, {'i', "5"}, {'s', "abc"}}, {{'i', "2"}, {'i', "-7"}, {'s', "longtext"}}},
       {"1,105,trig", "2,93,trig"}},
      {"an ERROR trigger mends a refused number and retries",
       {"CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, v INTEGER CHECK v <> 13, s VARCHAR(8))",
        "CREATE TRIGGER rw ERROR INSERT ON r BEGIN SET NewRow.v = 14; RETRY; END"},
       "INSERT INTO r (id, v, s) VALUES (?, ?, ?)",
       {{{'i', "1"}, {'i', "13"}, {'s', "x"}}, {{'i', "2"}, {'i', "3"}, {'s', "y"}}},
       {"1,14,x", "2,3,y"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (const char* Sql : {"DROP TRIGGER r.rw", "DROP TABLE r"}) ErrorOf([&] { test::StatementText(*Database, Sql); });
    for (const char* Sql : Case.Setup) test::StatementText(*Database, Sql);
    TPrepared Insert(*Database, Case.Insert);
    for (size_t Run = 0; Run < Case.Given.size(); ++Run)
      EXPECT_EQ(HandedBackAfterRun(Insert, Case.Given[Run]), Case.HandedBack[Run]) << "execution " << Run;
  }
}

// A statement kept prepared (in the database's cache) across the making and
// dropping of a trigger on its table, by this session or another: each
// execution fires exactly the triggers that exist at its time (a BEFORE
// trigger rewrites the row, an AFTER trigger writes a second table, an
// ERROR trigger mends a taken key and retries), and none once the last is
// dropped. A table's answer to
// "has it triggers?" that went stale either way would fire a dropped
// trigger or skip a new one.
TEST_F(PreparedInsertTest, AKeptInsertFiresTheTriggersItsTableHasAtEachExecution) {
  struct TCase {
    const char* Name;
    const char* Trigger;
    // The keys of the runs before the trigger, with it, and after it went.
    int32_t Keys[3];
    std::vector<std::string> Stored;
    std::vector<std::string> Written;
  };
  const TCase Cases[] = {
      {"BEFORE",
       "CREATE TRIGGER tw BEFORE INSERT ON t BEGIN SET NewRow.s = 'trig'; END",
       {1, 2, 3},
       {"1,10,given", "2,10,trig", "3,10,given"},
       {}},
      {"AFTER",
       "CREATE TRIGGER tw AFTER INSERT ON t BEGIN EXECUTE IMMEDIATE 'INSERT INTO u (n) VALUES (?)' USING "
       "NEWROW.id; END",
       {1, 2, 3},
       {"1,10,given", "2,10,given", "3,10,given"},
       {"2"}},
      {"ERROR",
       "CREATE TRIGGER tw ERROR INSERT ON t BEGIN SET NewRow.id = NewRow.id + 1000; RETRY; END",
       {1, 1, 1},
       {"1,10,given", "1001,10,given"},
       {}},
  };
  test::StatementText(*Database, "CREATE TABLE u (n INTEGER)");
  for (const bool ByOther : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (ByOther ? " by another session" : " by this session"));
      TORVLocalDatabaseManager& Maker = ByOther ? OtherDatabase() : *Database;
      for (const char* Sql : {"DELETE FROM t", "DELETE FROM u"}) test::StatementText(*Database, Sql);
      // Given back to the database's cache between runs, which keeps it
      // prepared for the next of the same text and lets the table go, so
      // that the trigger can be made and dropped.
      auto Run = [&](int32_t Key) {
        TPrepared Insert(*Database, "INSERT INTO t (id, v, s) VALUES (?, ?, ?)");
        const std::string Id = std::to_string(Key);
        ErrorOf([&] { HandedBackAfterRun(Insert, {{'i', Id.c_str()}, {'i', "10"}, {'s', "given"}}); });
      };
      Run(Case.Keys[0]);
      test::StatementText(Maker, Case.Trigger);
      Run(Case.Keys[1]);
      test::StatementText(Maker, "DROP TRIGGER tw FROM t");
      Run(Case.Keys[2]);
      EXPECT_EQ(Rows(*Database), Case.Stored);
      EXPECT_EQ(QueryRows(*Database, "SELECT n FROM u ORDER BY n", 1), Case.Written);
    }
  }
}

// A statement kept prepared while another session changes its table between
// two executions (a column added, dropped or renamed, the table dropped and
// made again with its columns in another order): the kept statement's
// second execution stores and hands back what a statement prepared afresh
// after the change does, or both are refused, and a refused execution
// stores nothing. Whatever the kept statement found of its target's columns
// at its first execution must not outlive a change.
TEST_F(PreparedInsertTest, AKeptStatementAfterAnotherSessionsTableChangeActsAsAFreshOne) {
  const char* const InsertSql = "INSERT INTO t (id, v, s) VALUES (?, ?, ?)";
  struct TCase {
    const char* Name;
    std::vector<const char*> Change;
  };
  const TCase Cases[] = {
      {"a column added", {"ALTER TABLE t ADD COLUMN x INTEGER DEFAULT 7"}},
      {"a column added before the others", {"ALTER TABLE t ADD COLUMN x VARCHAR(3) DEFAULT 'q' AT 1"}},
      {"an unlisted column dropped", {"ALTER TABLE t ADD COLUMN x INTEGER", "ALTER TABLE t DROP COLUMN x"}},
      {"a listed column dropped", {"ALTER TABLE t DROP COLUMN v"}},
      {"a listed column renamed", {"ALTER TABLE t RENAME COLUMN v TO w"}},
      {"a listed column moved first", {"ALTER TABLE t ALTER COLUMN s MOVE TO 1"}},
      {"the table made again in another order",
       {"DROP TABLE t", "CREATE TABLE t (s VARCHAR(5), pad INTEGER DEFAULT 3, v INTEGER, id INTEGER NOT NULL PRIMARY KEY)"}},
  };
  const std::string NoError = ErrorOf([] {});
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ErrorOf([&] { test::StatementText(*Database, "DROP TABLE t"); });
    test::StatementText(*Database, "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(12))");
    auto Kept = std::make_unique<TPrepared>(*Database, InsertSql);
    ASSERT_EQ(HandedBackAfterRun(*Kept, {{'i', "1"}, {'i', "10"}, {'s', "first"}}), "1,10,first");
    // Another session's change while the statement keeps its table open,
    // then again once the statement went back to the database's cache,
    // which keeps it for the next prepare of the same text.
    auto Change = [&] {
      std::string Error;
      for (const char* Sql : Case.Change) {
        Error = ErrorOf([&] { test::StatementText(OtherDatabase(), Sql); });
        if (Error != NoError) break;
      }
      return Error;
    };
    auto Compare = [&](TPrepared& Kept, int32_t KeptId, int32_t FreshId) {
      const std::string KeptKey = std::to_string(KeptId);
      const std::string FreshKey = std::to_string(FreshId);
      std::string KeptResult;
      const std::string KeptError =
          ErrorOf([&] { KeptResult = HandedBackAfterRun(Kept, {{'i', KeptKey.c_str()}, {'i', "20"}, {'s', "second"}}); });
      std::string FreshResult;
      const std::string FreshError = ErrorOf([&] {
        TPrepared Fresh(*Database, InsertSql);
        FreshResult = HandedBackAfterRun(Fresh, {{'i', FreshKey.c_str()}, {'i', "20"}, {'s', "second"}});
      });
      EXPECT_EQ(KeptError == NoError, FreshError == NoError) << "kept: " << KeptError << "\nfresh: " << FreshError;
      if (KeptError == NoError && FreshError == NoError) {
        EXPECT_EQ(KeptResult, KeptKey + ",20,second");
        EXPECT_EQ(FreshResult, FreshKey + ",20,second");
        EXPECT_EQ(QueryRows(*Database,
                            "SELECT COUNT(*) FROM t WHERE id IN (" + KeptKey + ", " + FreshKey +
                                ") AND v = 20 AND s = 'second'",
                            1),
                  (std::vector<std::string>{"2"}));
      }
      if (KeptError != NoError) {
        EXPECT_EQ(QueryRows(*Database, "SELECT COUNT(*) FROM t WHERE id = " + KeptKey, 1),
                  (std::vector<std::string>{"0"}))
            << KeptError;
      }
    };
    {
      SCOPED_TRACE("kept open");
      const std::string Refused = Change();
      SCOPED_TRACE("change: " + Refused);
      Compare(*Kept, 2, 3);
    }
    Kept.reset();
    const std::string Made = Change();
    SCOPED_TRACE("change after the statement went back: " + Made);
    ASSERT_EQ(Made, NoError);
    const std::string AgainError = ErrorOf([&] { Kept = std::make_unique<TPrepared>(*Database, InsertSql); });
    if (AgainError == NoError) {
      Compare(*Kept, 4, 5);
    } else {
      EXPECT_NE(ErrorOf([&] { TPrepared Fresh(*Database, InsertSql); }), NoError) << AgainError;
    }
  }
}

// Three statements kept prepared over one table and run in turn, many times
// each: one leaves d to its default, one gives d (a NULL stores the
// default, and g follows it), one takes d
// from a sub-query that counts the rows below a parameter, which must run
// anew at every execution. Every refusal (a taken key, a NULL, an empty or too long v)
// names its cause, stores nothing and leaves the run going; runs are
// committed, rolled back or outside a transaction, where another session
// writes between executions. Halfway the statements go back to the cache
// while the other session indexes d, and come back prepared for it. The
// rows, the values handed back to the parameters and what each session
// sees follow a model.
TEST_F(PreparedInsertTest, KeptStatementsMatchAModelWithDefaultsRefusalsAndSubQueries) {
  const uint32_t Seed = test::TestSeed(5309);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::StatementText(*Database,
                      "CREATE TABLE m (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(8) NOT NULL CHECK v <> '', "
                      "d INTEGER DEFAULT 3, g INTEGER GENERATED ALWAYS AS d * 2)");
  const char* const Texts[] = {"INSERT INTO m (id, v) VALUES (?, ?)", "INSERT INTO m (id, v, d) VALUES (?, ?, ?)",
                               "INSERT INTO m (id, v, d) VALUES (?, ?, (SELECT COUNT(*) FROM m WHERE id < ?))"};
  std::vector<std::unique_ptr<TPrepared>> Statements;
  const auto PrepareAll = [&] {
    Statements.clear();
    for (const char* Text : Texts) Statements.push_back(std::make_unique<TPrepared>(*Database, Text));
  };
  PrepareAll();
  const auto Table = [](TORVLocalDatabaseManager& From, const std::string& Where) {
    return test::StatementText(From, "SELECT id, v, d, g FROM m" + Where + " ORDER BY id");
  };
  std::map<int32_t, TDefaultsRow> Model;
  const auto ModelText = [](const std::map<int32_t, TDefaultsRow>& Rows, bool OnlyDefault) {
    std::string Text;
    for (const auto& [Id, Row] : Rows)
      if (!OnlyDefault || Row.D == 3) Text += DefaultsRowText(Id, Row);
    return Text;
  };
  // 0: no transaction, 1: committed, 2: rolled back.
  const int32_t Runs[] = {0, 2, 1, 0, 1, 2, 0};
  for (size_t RunNumber = 0; RunNumber < std::size(Runs); ++RunNumber) {
    const int32_t Transaction = Runs[RunNumber];
    SCOPED_TRACE("run " + std::to_string(RunNumber) + " transaction " + std::to_string(Transaction));
    if (RunNumber == std::size(Runs) / 2) {
      Statements.clear();
      test::StatementText(OtherDatabase(), "CREATE INDEX md ON m (d)");
      PrepareAll();
    }
    const std::string Before = ModelText(Model, false);
    std::map<int32_t, TDefaultsRow> Written = Model;
    if (Transaction != 0) Database->StartTransaction({}, 0);
    for (int32_t Step = 0; Step < 120; ++Step) {
      if (Transaction == 0 && Random() % 16 == 0) {
        const int32_t Theirs = static_cast<int32_t>(Random() % 400);
        if (Written.count(Theirs) == 0) {
          test::StatementText(OtherDatabase(), "INSERT INTO m (id, v) VALUES (" + std::to_string(Theirs) + ", 'o')");
          Written[Theirs] = TDefaultsRow{"o", 3};
        }
      }
      const size_t Which = Random() % std::size(Texts);
      TPrepared& Insert = *Statements[Which];
      TORVParamValues& Params = Insert.Params();
      // At most one cause of refusal per execution, so that the one named
      // is known.
      const uint32_t Kind = Random() % 10;
      int32_t Id = static_cast<int32_t>(Random() % 400);
      if (Kind == 0 && !Written.empty()) {
        auto Taken = Written.begin();
        std::advance(Taken, Random() % Written.size());
        Id = Taken->first;
      } else {
        while (Written.count(Id) != 0) Id = static_cast<int32_t>(Random() % 400);
      }
      TDefaultsRow Row;
      Row.V = std::string(1 + Random() % 8, static_cast<char>('a' + Random() % 26));
      Params.GetItems(0)->SetAsInteger(Id);
      const char* Refusal = Kind == 0 && Written.count(Id) != 0 ? "Duplicate key" : nullptr;
      if (Kind == 1) {
        Params.GetItems(1)->SetAsNull(true);
        Refusal = "NULL";
      } else if (Kind == 2) {
        Params.GetItems(1)->SetAsString(u"");
        Refusal = "Check_v";
      } else if (Kind == 3) {
        Row.V = "ninechars";
        Params.GetItems(1)->SetAsString(Utf8ToString(Row.V));
        Refusal = "ninechars";
      } else {
        Params.GetItems(1)->SetAsString(Utf8ToString(Row.V));
      }
      if (Which == 1) {
        // A NULL given for d stores its default.
        if (Random() % 4 == 0) {
          Params.GetItems(2)->SetAsNull(true);
        } else {
          Row.D = static_cast<int32_t>(Random() % 50);
          Params.GetItems(2)->SetAsInteger(Row.D);
        }
      } else if (Which == 2) {
        const int32_t Below = static_cast<int32_t>(Random() % 400);
        Params.GetItems(2)->SetAsInteger(Below);
        Row.D = static_cast<int32_t>(std::distance(Written.begin(), Written.lower_bound(Below)));
      }
      SCOPED_TRACE("statement " + std::to_string(Which) + " id " + std::to_string(Id) + " kind " +
                   std::to_string(Kind));
      if (Refusal != nullptr) {
        const std::string Error = ErrorOf([&] { Insert->Execute(); });
        EXPECT_NE(Error.find(Refusal), std::string::npos) << Error;
        continue;
      }
      Insert->Execute();
      ASSERT_EQ(Insert->GetAffectedRowCount(), 1);
      EXPECT_EQ(Params.GetItems(0)->GetAsInteger(), Id);
      EXPECT_EQ(StringToUtf8(Params.GetItems(1)->GetAsString()), Row.V);
      if (Which == 1) {
        EXPECT_EQ(ValueText(*Params.GetItems(2)), std::to_string(Row.D));
      }
      Written[Id] = Row;
    }
    if (Transaction != 0) {
      EXPECT_EQ(Table(OtherDatabase(), ""), Before);
      if (Transaction == 1)
        Database->Commit(true, false);
      else
        Database->Rollback();
    }
    if (Transaction != 2) Model = Written;
    ASSERT_EQ(Table(*Database, ""), ModelText(Model, false));
    ASSERT_EQ(Table(OtherDatabase(), ""), ModelText(Model, false));
    // Through the index once there is one.
    ASSERT_EQ(Table(*Database, " WHERE d = 3"), ModelText(Model, true));
  }
}


// Seeded executions of one statement whose parameters are given text of
// random lengths around each column's (trailing blanks, one character
// more, characters beyond Latin-1), numbers for text and text for a
// number, and NULLs, inside and outside a transaction: each stored row,
// each value handed back to the parameters and each refusal (a text that
// would be cut, a taken key) follow a model, and
// the table read afresh, by this session and another, holds the model's
// rows.
TEST_F(PreparedInsertTest, TextParametersOfEveryLengthStoreAndComeBackAsTheModelSays) {
  const uint32_t Seed = test::TestSeed(7411);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::StatementText(*Database, "CREATE TABLE x (id INTEGER NOT NULL PRIMARY KEY, s VARCHAR(5), c CHAR(3), "
                                 "n INTEGER)");
  TPrepared Insert(*Database, "INSERT INTO x (id, s, c, n) VALUES (?, ?, ?, ?)");
  TORVParamValues& Params = Insert.Params();
  const char* const Units[] = {"a", "b", " ", " ", "\xC3\xA9", "\xE6\x97\xA5"};
  // A text of 0 .. Most characters, and its length in characters.
  const auto Text = [&](int32_t Most, int32_t& Length) {
    std::string Result;
    Length = static_cast<int32_t>(Random() % static_cast<uint32_t>(Most + 1));
    for (int32_t I = 0; I < Length; ++I) Result += Units[Random() % 6];
    return Result;
  };
  // The text's first Count characters.
  const auto Prefix = [](const std::string& Utf8, int32_t Count) {
    const TORVString Whole = Utf8ToString(Utf8);
    return StringToUtf8(Whole.substr(0, static_cast<size_t>(Count)));
  };
  std::map<int32_t, std::string> Model;
  for (int32_t Run = 0; Run < 4; ++Run) {
    const bool InTransaction = Run % 2 == 1;
    SCOPED_TRACE("run " + std::to_string(Run));
    if (InTransaction) Database->StartTransaction({}, 0);
    std::map<int32_t, std::string> Written = Model;
    for (int32_t Execution = 0; Execution < 150; ++Execution) {
      SCOPED_TRACE("execution " + std::to_string(Execution));
      const int32_t Id = static_cast<int32_t>(Random() % 400);
      Params.GetItems(0)->SetAsInteger(Id);
      std::string Refusal;
      // s: text within, at or beyond 5 characters, a number, or NULL.
      std::string S = "NULL";
      switch (Random() % 6) {
        case 0:
          Params.GetItems(1)->SetAsNull(true);
          break;
        case 1: {
          const int32_t Number = static_cast<int32_t>(Random() % 2000000) - 1000000;
          Params.GetItems(1)->SetAsInteger(Number);
          S = std::to_string(Number);
          if (S.size() > 5) Refusal = "truncation";
          break;
        }
        default: {
          int32_t Length = 0;
          S = Text(8, Length);
          Params.GetItems(1)->SetAsString(Utf8ToString(S));
          // Blanks beyond the length go; anything else refuses the row.
          const std::string Kept = Prefix(S, 5);
          if (Length > 5 && S.substr(Kept.size()).find_first_not_of(' ') != std::string::npos)
            Refusal = "truncation";
          S = Kept;
          break;
        }
      }
      // c: a CHAR(3) takes any text, cut or padded to 3.
      std::string C = "NULL";
      if (Random() % 5 == 0) {
        Params.GetItems(2)->SetAsNull(true);
      } else {
        int32_t Length = 0;
        C = Text(5, Length);
        Params.GetItems(2)->SetAsString(Utf8ToString(C));
        C = Prefix(C, 3) + std::string(static_cast<size_t>(std::max(0, 3 - Length)), ' ');
      }
      // n: a number, given as one or as its text, or NULL.
      std::string N = "NULL";
      switch (Random() % 3) {
        case 0:
          Params.GetItems(3)->SetAsNull(true);
          break;
        case 1:
          N = std::to_string(static_cast<int32_t>(Random() % 1000));
          Params.GetItems(3)->SetAsInteger(std::stoi(N));
          break;
        default:
          N = std::to_string(static_cast<int32_t>(Random() % 1000));
          Params.GetItems(3)->SetAsString(Utf8ToString(N));
          break;
      }
      if (Refusal.empty() && Written.count(Id) != 0) Refusal = "Duplicate key";
      if (!StoresItsRowUnlessRefused(*Insert, Refusal)) continue;
      const std::string Row = S + "," + C + "," + N;
      std::string HandedBack;
      for (int32_t Index = 1; Index < 4; ++Index) HandedBack += (Index > 1 ? "," : "") + ValueText(*Params.GetItems(Index));
      EXPECT_EQ(HandedBack, Row);
      Written[Id] = Row;
    }
    if (InTransaction && Run == 3) {
      Database->Rollback();
    } else {
      if (InTransaction) Database->Commit(true, false);
      Model = Written;
    }
    std::vector<std::string> Expected;
    for (const auto& [Id, Row] : Model) Expected.push_back(std::to_string(Id) + "," + Row);
    EXPECT_EQ(QueryRows(*Database, "SELECT id, s, c, n FROM x ORDER BY id", 4), Expected);
    EXPECT_EQ(QueryRows(OtherDatabase(), "SELECT id, s, c, n FROM x ORDER BY id", 4), Expected);
  }
}


// A data change's own stopwatch and the session's progress share their
// clock readings: every execution of an INSERT, UPDATE or DELETE, with a
// row or none, reports the time the session's progress measured.
TEST_F(PreparedInsertTest, ADataChangesTimeIsWhatTheSessionsProgressMeasured) {
  TPrepared Insert(*Database, "INSERT INTO t (id, v, s) VALUES (?, ?, ?)");
  TPrepared Update(*Database, "UPDATE t SET v = v + 1 WHERE id < ?");
  TPrepared Delete(*Database, "DELETE FROM t WHERE id = ?");
  for (int32_t Id = 0; Id < 300; ++Id) {
    Insert.Params().GetItems(0)->SetAsInteger(Id);
    Insert.Params().GetItems(1)->SetAsInteger(Id % 7);
    Insert.Params().GetItems(2)->SetAsString(u"some text");
    Update.Params().GetItems(0)->SetAsInteger(Id % 50);
    Delete.Params().GetItems(0)->SetAsInteger(Id % 2 == 0 ? Id : -1);
    for (TPrepared* Statement : {&Insert, &Update, &Delete}) {
      (*Statement)->Execute();
      ASSERT_EQ((*Statement)->GetElapsedTime(), Session->GetTotalProgressTime()) << "row " << Id;
    }
  }
  EXPECT_EQ(QueryRows(*Database, "SELECT COUNT(*) FROM t", 1), std::vector<std::string>{"150"});
}

// A parameter setting drawn for a column of h, and what h stores from it:
// the column's text (a NULL d the default 7, "?" for the identity a NULL k
// takes, read back), or a part of the refusal's message.
struct TDrawn {
  TParamSetting Setting;
  std::string Text;
  std::string Stored;
  std::string Refusal;
};

std::string Letters(std::mt19937& Random, int32_t Count) {
  std::string Text;
  for (int32_t I = 0; I < Count; ++I) Text += static_cast<char>('a' + Random() % 26);
  return Text;
}

// The setting's text is pointed at Text when it is applied, after the draw's copies.
TDrawn Drawn(char Kind, std::string Text, std::string Stored, std::string Refusal = "") {
  TDrawn Result{{Kind, nullptr}, std::move(Text), std::move(Stored), std::move(Refusal)};
  return Result;
}

// Two statements kept prepared over h, one of one row and one of two, run
// hundreds of times with every parameter drawn afresh: its type (integer,
// large integer, text of digits or letters), NULL, text of every length
// up to beyond the column's, a default, an identity and a computed column
// depending on what is given, a taken or NULL key, a too long text or a
// failed check refusing the row. After each execution every parameter holds
// the value its column stored, read anew from the table (NULLs turned to
// the default and the identity included), the second row's parameters
// their own row's; the table read at the end is the model's.
TEST_F(PreparedInsertTest, HandedBackParametersHoldTheStoredRowWhateverTypesNullsAndDefaultsGive) {
  const uint32_t Seed = test::TestSeed(8117);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::StatementText(*Database,
                      "CREATE TABLE h (id INTEGER NOT NULL PRIMARY KEY, k INTEGER GENERATED BY DEFAULT AS IDENTITY "
                      "(START WITH 1, INCREMENT BY 1), d INTEGER DEFAULT 7 CHECK d <> 13, s VARCHAR(6), b BIGINT, "
                      "g INTEGER GENERATED ALWAYS AS d * 2)");
  TPrepared One(*Database, "INSERT INTO h (id, k, d, s, b) VALUES (?, ?, ?, ?, ?)");
  TPrepared Two(*Database, "INSERT INTO h (d, id, s) VALUES (?, ?, ?), (?, ?, ?)");
  // The stored rows by id as "id,k,d,s,b,g".
  std::map<int32_t, std::string> Model;
  int32_t NextId = 1;
  const auto DrawId = [&](bool MayRefuse) {
    const uint32_t Pick = Random() % 10;
    if (MayRefuse && Pick == 0 && !Model.empty()) {
      auto Taken = Model.begin();
      std::advance(Taken, Random() % Model.size());
      return Drawn('i', std::to_string(Taken->first), "", "Duplicate key");
    }
    if (MayRefuse && Pick == 1) return Drawn('n', "", "", "id");
    const int32_t Id = NextId++;
    return Pick < 5 ? Drawn('i', std::to_string(Id), std::to_string(Id))
                    : Drawn('s', std::to_string(Id), std::to_string(Id));
  };
  // A whole number for an INTEGER column; Missing is what NULL stores.
  const auto DrawWhole = [&](bool MayRefuse, const std::string& Missing) {
    const uint32_t Pick = Random() % 10;
    std::string Number = std::to_string(static_cast<int32_t>(Random() % 20001) - 10000);
    if (Number == "13") Number = "14";
    if (MayRefuse && Pick == 0) return Drawn(Random() % 2 == 0 ? 'i' : 's', "13", "", "Check_d");
    if (Pick < 3) return Drawn('n', "", Missing);
    if (Pick < 5) return Drawn('s', Number, Number);
    if (Pick < 7) return Drawn('l', Number, Number);
    return Drawn('i', Number, Number);
  };
  const auto DrawText = [&](bool MayRefuse) {
    const uint32_t Pick = Random() % 10;
    if (Pick < 2) return Drawn('n', "", "NULL");
    if (Pick < 4) {
      const std::string Number = std::to_string(Random() % 100000);
      return Drawn('i', Number, Number);
    }
    const std::string Text = Letters(Random, static_cast<int32_t>(Random() % (MayRefuse ? 9 : 7)));
    return Text.size() > 6 ? Drawn('s', Text, "", Text) : Drawn('s', Text, Text);
  };
  const auto DrawLarge = [&] {
    const uint32_t Pick = Random() % 4;
    const std::string Number = std::to_string(static_cast<int64_t>(Random()) * 4099 - 8000000000LL);
    if (Pick == 0) return Drawn('n', "", "NULL");
    const std::string Small = std::to_string(Random() % 1000);
    if (Pick == 1) return Drawn('i', Small, Small);
    return Drawn('l', Number, Number);
  };
  const auto Apply = [](TORVParamValues& Params, std::vector<TDrawn>& Values) {
    for (size_t Index = 0; Index < Values.size(); ++Index) {
      Values[Index].Setting.Text = Values[Index].Text.c_str();
      SetParam(*Params.GetItems(static_cast<int32_t>(Index)), Values[Index].Setting);
    }
  };
  // The stored row of Id read anew as its columns' texts.
  const auto StoredRow = [&](const std::string& Id) {
    const std::vector<std::string> Rows =
        QueryRows(*Database, "SELECT id, k, d, s, b, g FROM h WHERE id = " + Id, 6);
    EXPECT_EQ(Rows.size(), 1U) << "id " << Id;
    std::vector<std::string> Columns;
    std::string Column;
    for (char Char : Rows.empty() ? std::string() : Rows[0] + ",") {
      if (Char != ',') {
        Column += Char;
        continue;
      }
      Columns.push_back(Column);
      Column.clear();
    }
    return Columns;
  };
  const auto Joined = [](const std::vector<std::string>& Columns) {
    std::string Text;
    for (size_t Index = 0; Index < Columns.size(); ++Index) Text += (Index > 0 ? "," : "") + Columns[Index];
    return Text;
  };
  const int32_t Executions = 240;
  for (int32_t Execution = 0; Execution < Executions; ++Execution) {
    SCOPED_TRACE("execution " + std::to_string(Execution));
    if (Execution == Executions / 2) Database->StartTransaction({}, 0);
    if (Random() % 4 != 0) {
      // At most one refusal per execution, so that its message is known.
      const int32_t Refusing = Random() % 3 == 0 ? static_cast<int32_t>(Random() % 4) : -1;
      std::vector<TDrawn> Values = {DrawId(Refusing == 0), DrawWhole(false, "?"), DrawWhole(Refusing == 2, "7"),
                                    DrawText(Refusing == 3), DrawLarge()};
      Apply(One.Params(), Values);
      std::string Refusal;
      for (const TDrawn& Value : Values)
        if (!Value.Refusal.empty()) Refusal = Value.Refusal;
      if (!StoresItsRowUnlessRefused(*One, Refusal)) continue;
      const std::vector<std::string> Stored = StoredRow(Values[0].Stored);
      ASSERT_EQ(Stored.size(), 6U);
      const int32_t Column[] = {0, 1, 2, 3, 4};
      for (size_t Index = 0; Index < Values.size(); ++Index) {
        const std::string Expected = Values[Index].Stored == "?" ? Stored[1] : Values[Index].Stored;
        EXPECT_EQ(Stored[static_cast<size_t>(Column[Index])], Expected) << "column " << Column[Index];
        EXPECT_EQ(ValueText(*One.Params().GetItems(static_cast<int32_t>(Index))), Expected)
            << "parameter " << Index;
      }
      const std::string D = Values[2].Stored;
      EXPECT_EQ(Stored[5], D == "NULL" ? "NULL" : std::to_string(std::stoi(D) * 2));
      Model[std::stoi(Values[0].Stored)] = Joined(Stored);
      continue;
    }
    std::vector<TDrawn> Values = {DrawWhole(false, "7"), DrawId(false), DrawText(false),
                                  DrawWhole(false, "7"), DrawId(false), DrawText(false)};
    Apply(Two.Params(), Values);
    Two->Execute();
    ASSERT_EQ(Two->GetAffectedRowCount(), 2);
    for (size_t First : {size_t{0}, size_t{3}}) {
      const std::vector<std::string> Stored = StoredRow(Values[First + 1].Stored);
      ASSERT_EQ(Stored.size(), 6U);
      // d, id and s of this row, in the statement's column order.
      const size_t Column[] = {2, 0, 3};
      for (size_t Index = 0; Index < 3; ++Index) {
        EXPECT_EQ(Stored[Column[Index]], Values[First + Index].Stored) << "column " << Column[Index];
        EXPECT_EQ(ValueText(*Two.Params().GetItems(static_cast<int32_t>(First + Index))), Values[First + Index].Stored)
            << "parameter " << First + Index;
      }
      Model[std::stoi(Values[First + 1].Stored)] = Joined(Stored);
    }
  }
  Database->Commit(true, false);
  std::vector<std::string> Expected;
  for (const auto& [Id, Row] : Model) Expected.push_back(Row);
  EXPECT_EQ(QueryRows(*Database, "SELECT id, k, d, s, b, g FROM h ORDER BY id", 6), Expected);
}

// Rows of a column of every type through one statement whose parameters
// are set in their own columns' types, drawn at random: NULLs, numbers at
// their types' bounds, dates, times and stamps, empty, short and
// full-length texts, and now and then a refused row (a taken key, NULL for
// the NOT NULL column, a failed check, a text too long). After each stored
// row every parameter holds what it was given and the row read back by its
// key is the model's; a refused row leaves no trace, neither in the table
// nor in the next row stored; the table read at the end in key order, both
// ways, is the model's.
TEST_F(PreparedInsertTest, RowsOfEveryColumnTypeGivenInTheirOwnTypesMatchAModel) {
  const uint32_t Seed = test::TestSeed(8123);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::StatementText(*Database,
                      "CREATE TABLE e (id INTEGER NOT NULL PRIMARY KEY, sm SMALLINT CHECK sm <> 13, "
                      "needed INTEGER NOT NULL, b BIGINT, f FLOAT, bo BOOLEAN, d DATE, tm TIME, ts TIMESTAMP, "
                      "s VARCHAR(40))");
  constexpr int32_t Columns = 10;
  const std::string ColumnList = "id, sm, needed, b, f, bo, d, tm, ts, s";
  TPrepared Insert(*Database, "INSERT INTO e (" + ColumnList + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  TORVParamValues& Params = Insert.Params();
  // Each column's value set on its parameter: one of Bounds now and then,
  // else one drawn across the type's range; NULL one time in six.
  const auto Pick = [&](const auto& Bounds, auto Drawn) {
    return Random() % 4 == 0 ? Bounds[Random() % std::size(Bounds)] : Drawn();
  };
  const int16_t SmallBounds[] = {-32768, 32767, 0, -1, 12, 14};
  const int32_t IntegerBounds[] = {INT32_MIN + 1, INT32_MAX, 0, -1};
  const int64_t LargeBounds[] = {INT64_MIN + 1, INT64_MAX, 0, -1, int64_t{1} << 40};
  const double FloatBounds[] = {1e300, -1e300, 0.0, -0.125, 5e-300};
  const int32_t DateBounds[] = {1, 693596, 730000, 2958465};
  const int32_t TimeBounds[] = {0, 86399999, 43200000};
  const int64_t StampBounds[] = {86400000, int64_t{2958465} * 86400000 + 86399999, int64_t{730000} * 86400000};
  // The model's rows by id, each as ColumnList's texts joined by commas.
  std::map<int32_t, std::string> Model;
  int32_t NextId = 1;
  const auto TableText = [&](const std::string& Order) {
    return QueryRows(*Database, "SELECT " + ColumnList + " FROM e ORDER BY id" + Order, Columns);
  };
  const int32_t Executions = 300;
  for (int32_t Execution = 0; Execution < Executions; ++Execution) {
    SCOPED_TRACE("execution " + std::to_string(Execution));
    if (Execution == Executions / 3) Database->StartTransaction({}, 0);
    if (Execution == 2 * Executions / 3) Database->Commit(true, false);
    const uint32_t Refusing = Random() % 12;
    int32_t Id = NextId;
    if (Refusing == 0 && !Model.empty()) {
      auto Taken = Model.begin();
      std::advance(Taken, Random() % Model.size());
      Id = Taken->first;
    }
    const bool Null[] = {false,
                         Refusing != 2 && Random() % 6 == 0,
                         Refusing == 1,
                         Random() % 6 == 0,
                         Random() % 6 == 0,
                         Random() % 6 == 0,
                         Random() % 6 == 0,
                         Random() % 6 == 0,
                         Random() % 6 == 0,
                         Refusing != 3 && Random() % 6 == 0};
    Params.GetItems(0)->SetAsInteger(Id);
    int16_t Small = Pick(SmallBounds, [&] { return static_cast<int16_t>(Random() % 65536 - 32768); });
    if (Small == 13) Small = 14;
    if (Refusing == 2) Small = 13;
    Params.GetItems(1)->SetAsSmallInt(Small);
    Params.GetItems(2)->SetAsInteger(Pick(IntegerBounds, [&] { return static_cast<int32_t>(Random()); }));
    Params.GetItems(3)->SetAsLargeInt(
        Pick(LargeBounds, [&] { return static_cast<int64_t>((uint64_t{Random()} << 32) | Random()); }));
    Params.GetItems(4)->SetAsDouble(
        Pick(FloatBounds, [&] { return (static_cast<double>(Random()) - 2147483648.0) / (1 + Random() % 1000); }));
    Params.GetItems(5)->SetAsBoolean(Random() % 2 == 0);
    Params.GetItems(6)->SetAsDate(Pick(DateBounds, [&] { return static_cast<int32_t>(1 + Random() % 2958465); }));
    Params.GetItems(7)->SetAsTime(Pick(TimeBounds, [&] { return static_cast<int32_t>(Random() % 86400000); }));
    Params.GetItems(8)->SetAsTimeStamp(Pick(StampBounds, [&] {
      return static_cast<int64_t>(1 + Random() % 2958465) * 86400000 + Random() % 86400000;
    }));
    const int32_t Length = Refusing == 3 ? 41 : Random() % 3 == 0 ? (Random() % 2 == 0 ? 0 : 40) : Random() % 41;
    const std::string Text = Letters(Random, Length);
    Params.GetItems(9)->SetAsString(Utf8ToString(Text));
    std::string Given;
    for (int32_t Index = 0; Index < Columns; ++Index) {
      if (Null[Index]) Params.GetItems(Index)->SetAsNull(true);
      Given += (Index > 0 ? "," : "") + ValueText(*Params.GetItems(Index));
    }
    SCOPED_TRACE("given " + Given);
    const char* Refusal = Id != NextId ? "Duplicate key"
                          : Refusing == 1 ? "needed"
                          : Refusing == 2 ? "Check_sm"
                          : Refusing == 3 ? Text.c_str()
                                          : nullptr;
    if (!StoresItsRowUnlessRefused(*Insert, Refusal != nullptr ? Refusal : "")) {
      ASSERT_EQ(QueryRows(*Database, "SELECT COUNT(*) FROM e", 1),
                std::vector<std::string>{std::to_string(Model.size())});
      continue;
    }
    ++NextId;
    std::string HandedBack;
    for (int32_t Index = 0; Index < Columns; ++Index)
      HandedBack += (Index > 0 ? "," : "") + ValueText(*Params.GetItems(Index));
    EXPECT_EQ(HandedBack, Given);
    EXPECT_EQ(QueryRows(*Database, "SELECT " + ColumnList + " FROM e WHERE id = " + std::to_string(Id), Columns),
              std::vector<std::string>{Given});
    Model[Id] = Given;
  }
  std::vector<std::string> Expected;
  for (const auto& [Id, Row] : Model) Expected.push_back(Row);
  EXPECT_EQ(TableText(""), Expected);
  EXPECT_EQ(TableText(" DESC"), std::vector<std::string>(Expected.rbegin(), Expected.rend()));
}

// Param given key number Key of a key column of Type, in an order that
// follows Key's: whole numbers across zero, days, milliseconds of a day,
// and stamps a day and some seconds apart.
void SetKey(TORVValue& Param, const std::string& Type, int32_t Key) {
  constexpr int32_t Day = 730000;
  if (Type == "SMALLINT")
    Param.SetAsSmallInt(static_cast<int16_t>(Key));
  else if (Type == "INTEGER")
    Param.SetAsInteger(Key);
  else if (Type == "BIGINT")
    Param.SetAsLargeInt(int64_t{Key} * 10000000007LL);
  else if (Type == "DATE")
    Param.SetAsDate(Day + Key);
  else if (Type == "TIME")
    Param.SetAsTime(40000000 + Key * 13000);
  else
    Param.SetAsTimeStamp((Day + int64_t{Key}) * 86400000LL + 40000000 +
                         Key * 13000);
}

// A key column of each number type whose new last keys an insert appends
// straight to the index's last page, filled in rising order (across zero),
// falling and at random, a repeated key now and then: every row stored
// once, each repeat refused by its key, the index read forward and back in
// the model's order, and each key found again by a point look-up.
TEST_F(PreparedInsertTest, KeysOfEveryNumberTypeInEveryOrderMatchAModel) {
  const uint32_t Seed = test::TestSeed(8112);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  struct TCase {
    const char *Type;
    const char *Key;
  };
  const TCase Cases[] = {{"SMALLINT", "PRIMARY KEY"},
                         {"BIGINT", "PRIMARY KEY"},
                         {"DATE", "PRIMARY KEY"},
                         {"TIME", "PRIMARY KEY"},
                         {"TIMESTAMP", "PRIMARY KEY"},
                         {"BIGINT", "UNIQUE"},
                         {"DATE", "UNIQUE"}};
  constexpr int32_t Count = 600;
  int32_t Table = 0;
  for (const TCase &Case : Cases) {
    for (const std::string Order : {"ascending", "descending", "mixed"}) {
      SCOPED_TRACE(std::string(Case.Type) + " " + Case.Key + " " + Order);
      const std::string Name = "k" + std::to_string(Table++);
      {
        TPrepared Create(*Database, "CREATE TABLE " + Name + " (k " +
                                        Case.Type + " " + Case.Key +
                                        ", n INTEGER)");
        Create->Execute();
      }
      TPrepared Insert(*Database,
                       "INSERT INTO " + Name + " (k, n) VALUES (?, ?)");
      // Key number to row number.
      std::map<int32_t, int32_t> Model;
      const std::vector<int32_t> Wanted =
          Keys(Order, Count, -Count / 2, Random);
      for (int32_t Row = 0; Row < Count; ++Row) {
        const int32_t Key = Wanted[static_cast<size_t>(Row)];
        SetKey(*Insert.Params().GetItems(0), Case.Type, Key);
        Insert.Params().GetItems(1)->SetAsInteger(Row);
        if (Model.count(Key) != 0) {
          const std::string Error = ErrorOf([&] { Insert->Execute(); });
          EXPECT_NE(Error.find("Duplicate key"), std::string::npos)
              << Key << ": " << Error;
          continue;
        }
        Insert->Execute();
        ASSERT_EQ(Insert->GetAffectedRowCount(), 1) << Key;
        Model[Key] = Row;
      }
      // The row numbers in the order of the keys read back.
      auto Numbers = [&](const std::string &Direction) {
        std::vector<std::string> Result;
        for (const std::string &Row : QueryRows(
                 *Database,
                 "SELECT k, n FROM " + Name + " ORDER BY k" + Direction, 2))
          Result.push_back(Row.substr(Row.rfind(',') + 1));
        return Result;
      };
      std::vector<std::string> Forward;
      for (const auto &[Key, Row] : Model)
        Forward.push_back(std::to_string(Row));
      ASSERT_EQ(Numbers(""), Forward);
      ASSERT_EQ(Numbers(" DESC"),
                std::vector<std::string>(Forward.rbegin(), Forward.rend()));
      TPrepared Find(*Database, "SELECT k, n FROM " + Name + " WHERE k = ?");
      for (int32_t Probe = 0; Probe < 20; ++Probe) {
        auto At = Model.begin();
        std::advance(At, Random() % Model.size());
        SetKey(*Find.Params().GetItems(0), Case.Type, At->first);
        std::unique_ptr<TORVCursor> Cursor(Find->Execute());
        std::unique_ptr<TORVCursorRow> Found = Cursor->CreateRow(true);
        Cursor->First();
        ASSERT_FALSE(Cursor->GetEOF()) << At->first;
        Cursor->GetCurrentRow(*Found, false);
        EXPECT_EQ(Found->GetValues()->GetItems(2)->GetAsInteger(), At->second)
            << At->first;
        Cursor->Next();
        EXPECT_TRUE(Cursor->GetEOF()) << At->first;
      }
    }
  }
}

} // namespace
} // namespace orv
