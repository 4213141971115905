// Processes killed while they commit: a child runs transactions over two
// or three tables (large objects in two) through prepared SQL and dies by
// SIGKILL at a chosen write of a commit (that write left out whole or half
// written) or at a random moment; the parent then opens the database with
// a file manager of its own and judges what the files hold against a
// model. After a killed commit no table asks for repair, VERIFY TABLE
// finds each clean, no two tables read at different transactions and
// nothing acknowledged is lost.
// The loops that kill at each write of a commit visit a sample of them,
// from a seed that changes from run to run; ORV_CRASH_FULL visits all.
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvjournal.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvchildprocess.h"
#include "platform/orvplatformfile.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvwritesample.h"

namespace orv {
namespace {

using TParam = std::variant<int32_t, std::string>;

// A table's rows by id, each row's other columns as text ("NULL" for none).
using TRows = std::map<int32_t, std::vector<std::string>>;

struct TState {
  TRows T;
  TRows C;
  TRows H;
  bool operator==(const TState&) const = default;
};

// The tables of d: t (an index on k), c and h (each with large objects).
struct TCrashTable {
  const char* Name;
  std::vector<const char16_t*> Columns;
  TRows TState::*Rows;
  bool LargeObjects;
};
const TCrashTable CrashTables[] = {{"t", {u"id", u"k", u"v"}, &TState::T, false},
                                   {"c", {u"id", u"body"}, &TState::C, true},
                                   {"h", {u"id", u"amount", u"note"}, &TState::H, true}};

// Each row's id and the length of its values, for a failure message.
std::string Described(const TRows& Rows) {
  std::string Text;
  for (const auto& [Id, Values] : Rows) {
    Text += "row " + std::to_string(Id) + ":";
    for (const std::string& Value : Values) Text += " " + (Value == "NULL" ? Value : std::to_string(Value.size()));
    Text += "; ";
  }
  return Text;
}

// Failures show a state's rows by table as Described gives them.
void PrintTo(const TState& State, std::ostream* Out) {
  *Out << "t: " << Described(State.T) << "c: " << Described(State.C) << "h: " << Described(State.H);
}

// What a repair's log says of a large-object value it set to NULL.
std::string NamedNull(int32_t Id) { return "(BLOB value in the row " + std::to_string(Id) + " set to NULL)"; }

std::string Joined(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\n";
  return Text;
}

// A body that tells its row and its writer apart at every position, so that
// a value pieced from two writes never passes for either.
std::string Body(int32_t Id, int32_t Writer, int32_t Length) {
  std::string Text;
  Text.reserve(static_cast<size_t>(Length));
  const std::string Mark = "<" + std::to_string(Id) + ":" + std::to_string(Writer) + ">";
  while (static_cast<int32_t>(Text.size()) < Length) Text += Mark;
  Text.resize(static_cast<size_t>(Length));
  return Text;
}

// One statement of a transaction, with the change it makes to the model.
struct TStatement {
  std::string Sql;
  std::vector<TParam> Params;
  std::function<void(TState&)> Apply;
};

// A session of an engine of its own (so a file manager of its own) on the
// database d of Folder's configuration.
class TConnection {
 public:
  explicit TConnection(const TORVString& Folder) : FEngine(test::NewFaultEngine(Folder)) {
    FSession = CreateSessionManager<TORVLocalSessionManager>(FEngine.get(), false, true);
    FSession->Open(u"Tests", u"Crash", u"");
    FSession->Login(test::AdminName, test::AdminPassword);
    FSession->SetOnLogMessage([this](const TORVString& Line) {
      if (Line.rfind(u"Verification of the ", 0) != 0) Log.push_back(StringToUtf8(Line));
    });
  }
  ~TConnection() {
    try {
      FreeSessionManager(FSession);
    } catch (...) {
      // The test judges the files, not this close.
    }
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  void CreateDatabase() { test::CreateDatabase(*FSession, u"d", u"d"); }
  TORVLocalDatabaseManager& Database() {
    if (FDatabase == nullptr)
      FDatabase = static_cast<TORVLocalDatabaseManager*>(FSession->OpenDatabase(u"d", ltShared));
    return *FDatabase;
  }
  test::TFaultPlan& Faults() { return FEngine->Faults(); }

  void Run(const std::string& Sql, const std::vector<TParam>& Params = {}) {
    TORVStatementManager* Statement = Database().PrepareStatement(Utf8ToString(Sql));
    try {
      for (size_t Index = 0; Index < Params.size(); ++Index) {
        TORVValue* Value = Statement->GetParamValues()->GetItems(static_cast<int32_t>(Index));
        if (const auto* Number = std::get_if<int32_t>(&Params[Index]))
          Value->SetAsInteger(*Number);
        else
          Value->SetAsString(Utf8ToString(std::get<std::string>(Params[Index])));
      }
      std::unique_ptr<TORVCursor> Result(Statement->Execute());
    } catch (...) {
      Database().FreeStatementManager(Statement);
      throw;
    }
    Database().FreeStatementManager(Statement);
  }

  TRows Read(bool OfT) { return Read(CrashTables[OfT ? 0 : 1]); }
  TRows Read(const TCrashTable& Table) {
    std::string Sql;
    for (const char16_t* Name : Table.Columns) Sql += (Sql.empty() ? "SELECT " : ", ") + StringToUtf8(Name);
    Sql += std::string(" FROM ") + Table.Name;
    TORVStatementManager* Statement = Database().PrepareStatement(Utf8ToString(Sql));
    TRows Rows;
    try {
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      std::vector<int32_t> Positions;
      for (const char16_t* Name : Table.Columns)
        Positions.push_back(Cursor->GetColumns()->FindByName(Name, true)->GetPosition());
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        std::vector<std::string> Values;
        for (size_t Index = 1; Index < Positions.size(); ++Index) {
          TORVValue* Value = Row->GetValues()->GetItems(Positions[Index]);
          Values.push_back(Value->GetNull() ? "NULL" : StringToUtf8(Value->GetAsString()));
        }
        Rows[Row->GetValues()->GetItems(Positions[0])->GetAsInteger()] = Values;
      }
    } catch (...) {
      Database().FreeStatementManager(Statement);
      throw;
    }
    Database().FreeStatementManager(Statement);
    return Rows;
  }

  void Transaction(const std::vector<TStatement>& Statements, const std::function<void()>& BeforeCommit = {},
                   bool Flush = true) {
    Database().StartTransaction({}, -1);
    for (const TStatement& Statement : Statements) Run(Statement.Sql, Statement.Params);
    if (BeforeCommit) BeforeCommit();
    Database().Commit(Flush, false);
  }

  // The database as a reader finds it: each table of the catalog by name
  // with its columns and indexes, then its rows, every visible column as
  // text. A table that refuses to be read says so.
  std::string Contents() {
    TORVBaseTables& Tables = Database().GetCatalog()->GetDefaultSchema()->GetBaseTables();
    std::map<std::string, std::string> ByName;
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
      TORVBaseTable* Table = Tables.GetTable(Index);
      std::string Text = "columns";
      for (int32_t Column = 0; Column < Table->GetColumns().GetCount(); ++Column)
        Text += " " + StringToUtf8(Table->GetColumns().GetColumn(Column)->GetName());
      Text += "; indexes";
      for (int32_t Key = 0; Key < Table->GetIndexes().GetCount(); ++Key)
        Text += " " + StringToUtf8(Table->GetIndexes().GetIndex(Key)->GetName());
      ByName[StringToUtf8(Table->GetName())] = Text;
    }
    std::string Text;
    for (const auto& [Name, Shape] : ByName) {
      Text += Name + ": " + Shape + "\n";
      try {
        Text += RowsOf(Name);
      } catch (const EORVException& Error) {
        Text += std::string("refused: ") + Error.what() + "\n";
      }
    }
    return Text;
  }

  // Findings of VERIFY TABLE (or of REPAIR TABLE) of Name, the log's
  // lines; empty when nothing was found.
  std::vector<std::string> Check(const std::string& Name, bool Repair) {
    Log.clear();
    const bool Found = Repair ? Database().RepairTable(Utf8ToString(Name), false)
                              : Database().VerifyTable(Utf8ToString(Name), false);
    if (Found && Log.empty()) Log.push_back("errors found without a finding");
    return Log;
  }

  std::vector<std::string> Log;

 private:
  std::string RowsOf(const std::string& Name) {
    TORVStatementManager* Statement = Database().PrepareStatement(Utf8ToString("SELECT * FROM \"" + Name + "\""));
    std::multiset<std::string> Rows;
    try {
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        std::string Line;
        for (int32_t Index = 0; Index < Cursor->GetColumns()->GetCount(); ++Index) {
          TORVColumn* Column = Cursor->GetColumns()->GetColumn(Index);
          if (Column->GetName().rfind(u"__", 0) == 0) continue;
          TORVValue* Value = Row->GetValues()->GetItems(Column->GetPosition());
          Line += (Value->GetNull() ? std::string("NULL") : StringToUtf8(Value->GetAsString())) + "|";
        }
        Rows.insert(Line);
      }
    } catch (...) {
      Database().FreeStatementManager(Statement);
      throw;
    }
    Database().FreeStatementManager(Statement);
    std::string Text;
    for (const std::string& Line : Rows) Text += "  " + Line + "\n";
    return Text;
  }

  std::unique_ptr<test::TFaultEngine> FEngine;
  TORVLocalSessionManager* FSession = nullptr;
  TORVLocalDatabaseManager* FDatabase = nullptr;
};

// The figures of a run, printed at its end.
struct TFigures {
  int32_t Rounds = 0;
  int32_t KilledInCommit = 0;
  int32_t Repairs = 0;
  int32_t NamedNull = 0;
};

class CrashedCommit : public test::TempFolderTest {
 protected:
  // d with t (an index on k), c and h, six rows in t, three bodies in c
  // and two notes in h.
  TState MakeTables() {
    TConnection Maker(FolderName());
    Maker.CreateDatabase();
    Maker.Run("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, v VARCHAR(40))");
    Maker.Run("CREATE INDEX tk ON t (k)");
    Maker.Run("CREATE TABLE c (id INTEGER NOT NULL PRIMARY KEY, body CLOB)");
    Maker.Run("CREATE TABLE h (id INTEGER NOT NULL PRIMARY KEY, amount INTEGER, note CLOB)");
    TState State;
    for (int32_t Id = 1; Id <= 6; ++Id) {
      Maker.Run("INSERT INTO t (id, k, v) VALUES (?, ?, ?)", {Id, Id * 10, "v" + std::to_string(Id)});
      State.T[Id] = {std::to_string(Id * 10), "v" + std::to_string(Id)};
    }
    const int32_t Lengths[] = {40, 3000, 40};
    for (int32_t Id = 1; Id <= 3; ++Id) {
      const std::string Text = Body(Id, 0, Lengths[Id - 1]);
      Maker.Run("INSERT INTO c (id, body) VALUES (?, ?)", {Id, Text});
      State.C[Id] = {Text};
    }
    for (int32_t Id = 1; Id <= 2; ++Id) {
      const std::string Note = Body(Id, 0, Id * 2500);
      Maker.Run("INSERT INTO h (id, amount, note) VALUES (?, ?, ?)", {Id, Id * 100, Note});
      State.H[Id] = {std::to_string(Id * 100), Note};
    }
    return State;
  }

  // FixedTransaction with a third table: a note of 20,000 characters
  // inserted in h and one rewritten, grown from 2,500 to 12,000.
  static std::vector<TStatement> ThreeTableTransaction() {
    std::vector<TStatement> Statements = FixedTransaction();
    Statements.push_back({"INSERT INTO h (id, amount, note) VALUES (?, ?, ?)", {3, 7, Body(3, 1, 20000)},
                          [](TState& S) { S.H[3] = {"7", Body(3, 1, 20000)}; }});
    Statements.push_back({"UPDATE h SET amount = amount - 7, note = ? WHERE id = ?", {Body(1, 1, 12000), 1},
                          [](TState& S) { S.H[1] = {"93", Body(1, 1, 12000)}; }});
    return Statements;
  }

  // The transaction of the reproducers: an insert, an update and a delete
  // on each table, the new bodies 2,500 and 6,000 characters long.
  static std::vector<TStatement> FixedTransaction() {
    return {
        {"INSERT INTO t (id, k, v) VALUES (?, ?, ?)", {7, 70, "v7"},
         [](TState& S) { S.T[7] = {"70", "v7"}; }},
        {"UPDATE t SET k = ?, v = ? WHERE id = ?", {25, "w2", 2},
         [](TState& S) { S.T[2] = {"25", "w2"}; }},
        {"DELETE FROM t WHERE id = ?", {5}, [](TState& S) { S.T.erase(5); }},
        {"INSERT INTO c (id, body) VALUES (?, ?)", {4, Body(4, 1, 2500)},
         [](TState& S) { S.C[4] = {Body(4, 1, 2500)}; }},
        {"UPDATE c SET body = ? WHERE id = ?", {Body(2, 1, 6000), 2},
         [](TState& S) { S.C[2] = {Body(2, 1, 6000)}; }},
        {"DELETE FROM c WHERE id = ?", {3}, [](TState& S) { S.C.erase(3); }},
    };
  }

  // Row Id of Table holding Values (the columns after id, as Params sets
  // them): an insert when Model has no such row, else an update.
  static TStatement PutRow(const TState& Model, const TCrashTable& Table, int32_t Id, const std::vector<TParam>& Params,
                           const std::vector<std::string>& Values) {
    TStatement Statement;
    if ((Model.*Table.Rows).count(Id) == 0) {
      std::string Names = "id";
      std::string Marks = "?";
      for (size_t Index = 1; Index < Table.Columns.size(); ++Index) {
        Names += ", " + StringToUtf8(Table.Columns[Index]);
        Marks += ", ?";
      }
      Statement.Sql = std::string("INSERT INTO ") + Table.Name + " (" + Names + ") VALUES (" + Marks + ")";
      Statement.Params.push_back(Id);
      Statement.Params.insert(Statement.Params.end(), Params.begin(), Params.end());
    } else {
      std::string Sets;
      for (size_t Index = 1; Index < Table.Columns.size(); ++Index)
        Sets += (Sets.empty() ? "" : ", ") + StringToUtf8(Table.Columns[Index]) + " = ?";
      Statement.Sql = std::string("UPDATE ") + Table.Name + " SET " + Sets + " WHERE id = ?";
      Statement.Params = Params;
      Statement.Params.push_back(Id);
    }
    Statement.Apply = [Rows = Table.Rows, Id, Values](TState& S) { (S.*Rows)[Id] = Values; };
    return Statement;
  }

  // Seeded statements of one transaction over the three tables, applied to
  // Model as they are made.
  static std::vector<TStatement> RandomTransaction(std::mt19937& Random, int32_t Writer, TState& Model) {
    std::vector<TStatement> Statements;
    auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
    const int32_t Count = 1 + Pick(5);
    for (int32_t Index = 0; Index < Count; ++Index) {
      const int32_t Id = 1 + Pick(40);
      TStatement Statement;
      switch (Pick(9)) {
        case 0: {
          const int32_t K = Pick(1000);
          const std::string V = "w" + std::to_string(Writer);
          Statement = PutRow(Model, CrashTables[0], Id, {K, V}, {std::to_string(K), V});
          break;
        }
        case 1: {
          const int32_t Last = Id + Pick(8);
          Statement = {"UPDATE t SET k = k + 1 WHERE id BETWEEN ? AND ?", {Id, Last}, [=](TState& S) {
                         for (auto It = S.T.lower_bound(Id); It != S.T.end() && It->first <= Last; ++It)
                           It->second[0] = std::to_string(std::stoi(It->second[0]) + 1);
                       }};
          break;
        }
        case 2:
          Statement = {"DELETE FROM t WHERE id = ?", {Id}, [=](TState& S) { S.T.erase(Id); }};
          break;
        case 3:
        case 4: {
          // Mostly short bodies, now and then one of tens of thousands.
          const int32_t Length = Pick(8) == 0 ? 1 + Pick(60000) : 1 + Pick(3000);
          const std::string Text = Body(Id, Writer, Length);
          Statement = PutRow(Model, CrashTables[1], Id, {Text}, {Text});
          break;
        }
        case 5:
          Statement = {"DELETE FROM c WHERE id = ?", {Id}, [=](TState& S) { S.C.erase(Id); }};
          break;
        case 6:
        case 7: {
          const int32_t Amount = Pick(1000);
          const std::string Note = Body(Id, Writer, Pick(4) == 0 ? 1 + Pick(40000) : 1 + Pick(2000));
          Statement = PutRow(Model, CrashTables[2], Id, {Amount, Note}, {std::to_string(Amount), Note});
          break;
        }
        default:
          Statement = {"DELETE FROM h WHERE id = ?", {Id}, [=](TState& S) { S.H.erase(Id); }};
          break;
      }
      Statement.Apply(Model);
      Statements.push_back(std::move(Statement));
    }
    return Statements;
  }

  // Transaction's commit with its child killed at each of its writes in
  // turn, that write left out whole or half written, each time on the
  // tables MakeTables made, until the commit completes; prints the figures
  // and answers them.
  TFigures KillAtEveryWrite(const std::function<std::vector<TStatement>()>& Transaction, const test::TWriteSample& Sample) {
    TFigures Figures;
    const TState Before = MakeTables();
    const TSnapshot Made = Snapshot();
    TState After = Before;
    for (const TStatement& Statement : Transaction()) Statement.Apply(After);
    for (const int32_t Torn : {0, -1})
      for (int32_t Write = 1;; ++Write) {
        if (!Sample.Visits(Write)) continue;
        const std::string Where = Sample.Described() + ": write " + std::to_string(Write) +
                                  (Torn == 0 ? " left out" : " half written");
        if (Write >= 400) {
          ADD_FAILURE() << "the commit never completed";
          return Figures;
        }
        Restore(Made);
        test::ChildProcess Child([&](test::ChildProcess& Self) {
          TConnection Writer(FolderName());
          Writer.Transaction(Transaction(),
                             [&] { Writer.Faults().FailNext(test::fkWrite, Write, test::fmCrash, Torn); });
          // The commit is down; its close is not judged.
          Writer.Faults().Clear();
          Self.Tell('c');
        });
        const bool Completed = Child.Expect() == 'c';
        const int Status = Child.Finish();
        ++Figures.Rounds;
        if (Completed) {
          EXPECT_EQ(Status, 0) << Where;
          {
            TConnection Reader(FolderName());
            for (const TCrashTable& Table : CrashTables) EXPECT_EQ(Reader.Read(Table), After.*Table.Rows) << Where;
          }
          RemoveAll();
          break;
        }
        if (Status != 99) {
          ADD_FAILURE() << Where << ": the child failed instead of dying at the write";
          return Figures;
        }
        ++Figures.KilledInCommit;
        Judge(Before, After, Where, Figures);
        RemoveAll();
      }
    std::cout << Sample.Described() << ": rounds " << Figures.Rounds << ", killed inside the commit "
              << Figures.KilledInCommit << ", repairs " << Figures.Repairs << ", values named NULL "
              << Figures.NamedNull << "\n";
    return Figures;
  }

  // The new table c after a kill while its files were made.
  void JudgeNewTable(const TRows& Inserted) {
    TConnection Judge(FolderName());
    std::string Refused = "no error";
    TRows Rows;
    try {
      Rows = Judge.Read(false);
    } catch (const EORVException& Error) {
      Refused = Error.what();
    }
    if (Refused == "no error") {
      EXPECT_TRUE(Rows.empty() || Rows == Inserted) << Described(Rows);
    } else {
      EXPECT_NE(Refused.find("a repair is required"), std::string::npos) << Refused;
      const std::vector<std::string> Repaired = Judge.Check("c", true);
      EXPECT_FALSE(Repaired.empty());
      EXPECT_EQ(Judge.Check("c", false), std::vector<std::string>{});
      try {
        Rows = Judge.Read(false);
        const bool Named = Rows.size() == 1 && Rows.begin()->second[0] == "NULL" &&
                           Joined(Repaired).find(NamedNull(Rows.begin()->first)) != std::string::npos;
        EXPECT_TRUE(Rows.empty() || Rows == Inserted || Named)
            << Described(Rows) << "; the repair logged:\n" << Joined(Repaired);
      } catch (const EORVException& Error) {
        ADD_FAILURE() << "after one repair: " << Error.what();
      }
    }
  }

  // A child commits ThreeTableTransaction with Arm's faults set at its
  // commit, then runs Later: while the faults stand (when Stuck, which
  // must refuse it with the journal's write error) and after they are
  // cleared; then it dies. Refused: whether the commit must raise, in
  // which case its record must be marked done unless Stuck. The next
  // open must read Expected, every table VERIFY clean, no record left.
  // A write made after the faulted commit.
  using TLaterWrite = std::function<void(TConnection&)>;
  static TLaterWrite Statement(const std::string& Sql) {
    return [Sql](TConnection& Writer) { Writer.Run(Sql); };
  }
  // t's row 1 changed through a cursor that holds t exclusively: the files
  // cache the change and write it as the cursor closes, outside any commit.
  static void ExclusiveUpdate(TConnection& Writer) {
    std::unique_ptr<TORVCursor> Cursor(Writer.Database().OpenTable(u"", u"t", false, true));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
    auto At = [&](const TORVString& Name) {
      for (int32_t Column = 0; Column < Columns.GetCount(); ++Column)
        if (TORVColumn& Source = *Columns.GetCursorColumn(Column)->GetSourceColumn(); Source.GetName() == Name)
          return Source.GetPosition();
      return -1;
    };
    Cursor->First();
    Cursor->GetCurrentRow(*Row, true);
    ASSERT_EQ(Row->GetValues()->GetItems(At(u"id"))->GetAsInteger(), 1);
    Row->GetValues()->GetItems(At(u"v"))->SetAsString(u"later");
    ASSERT_TRUE(Cursor->Update(*Row));
  }

  void CommitFaultedThenLater(const std::function<void(test::TFaultPlan&)>& Arm, const TLaterWrite& Later,
                              bool Refused, bool Stuck, const std::string& Expected) {
    // The child tells each step's outcome in a letter.
    test::ChildProcess Child([&](test::ChildProcess& Self) {
      TConnection Writer(FolderName());
      bool Raised = false;
      try {
        Writer.Transaction(ThreeTableTransaction(), [&] { Arm(Writer.Faults()); });
      } catch (const EORVException&) {
        Raised = true;
        // A refused commit leaves its transaction to be rolled back.
        Writer.Database().Rollback();
      }
      Self.Tell(Raised ? 'r' : 'c');
      Self.Tell(JournalHoldsCommit() ? 'h' : 'e');
      if (Stuck) {
        std::string Error;
        try {
          Later(Writer);
        } catch (const EORVException& Failure) {
          Error = Failure.what();
        }
        Self.Tell(Error.find("orv.journal") != std::string::npos ? 'x' : 'y');
      }
      Writer.Faults().Clear();
      Later(Writer);
      Self.Tell(JournalHoldsCommit() ? 'h' : 'e');
      std::raise(SIGKILL);
    });
    EXPECT_EQ(Child.Expect(), Refused ? 'r' : 'c') << (Refused ? "the commit was reported done" : "the commit raised");
    EXPECT_EQ(Child.Expect(), Refused && !Stuck ? 'e' : 'h') << "the record left after the commit";
    if (Stuck) {
      EXPECT_EQ(Child.Expect(), 'x') << "a write went around the unmarked record";
    }
    EXPECT_EQ(Child.Expect(), 'e') << "the later write left a record in the journal";
    ASSERT_EQ(Child.Finish(), 99);
    TConnection Judge(FolderName());
    EXPECT_EQ(Judge.Contents(), Expected);
    for (const TCrashTable& Table : CrashTables)
      EXPECT_EQ(Judge.Check(Table.Name, false), std::vector<std::string>{}) << Table.Name;
    EXPECT_FALSE(JournalHoldsCommit());
  }

  // Whether the database's commit journal holds a commit to put down.
  bool JournalHoldsCommit() {
    const std::filesystem::path Path = Folder() / "d" / "orv.journal";
    if (!std::filesystem::exists(Path)) return false;
    const std::string Bytes = test::ReadBytes(Path);
    return TORVCommitJournal::HoldsCommit(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  }

  // The bytes of the database's undo record of restructurings.
  uintmax_t UndoRecordSize() {
    const std::filesystem::path Path = Folder() / "d" / "orv.undo";
    return std::filesystem::exists(Path) ? std::filesystem::file_size(Path) : 0;
  }

  // The names of the database's files that a table or the catalog lives
  // in: no backup copy, no catalog's scratch file (taken over by the next
  // write), no journal or undo record.
  std::set<std::string> LiveFileNames() {
    std::set<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder() / "d")) {
      const std::string Name = Entry.path().filename().string();
      const std::string Extension = Entry.path().extension().string();
      if (Extension == ".Old" || Extension == ".New") continue;
      if (Name == "orv.undo" || Name == "orv.journal") continue;
      Names.insert(Name);
    }
    return Names;
  }

  // The operations of Kind that Sql makes on d, run on a copy of the
  // folder that is then put back.
  int32_t StepsOf(const std::string& Sql, test::TFaultKind Kind) {
    const TSnapshot Files = Snapshot();
    int32_t Steps = 0;
    {
      TConnection Counter(FolderName());
      Counter.Database();
      const int32_t Start = Counter.Faults().GetCount(Kind);
      Counter.Run(Sql);
      Steps = Counter.Faults().GetCount(Kind) - Start;
    }
    Restore(Files);
    return Steps;
  }

  // A child that runs Sql on d, killed at the Nth operation of Kind (a
  // write left out whole or torn, a rename or a delete): True when it was
  // killed, False when Sql completed.
  bool RunKilledStatement(const std::string& Sql, test::TFaultKind Kind, int32_t N, int32_t Torn) {
    test::ChildProcess Child([&](test::ChildProcess& Self) {
      TConnection Writer(FolderName());
      Writer.Database();
      Writer.Faults().FailNext(Kind, N, test::fmCrash, Torn);
      Writer.Run(Sql);
      Writer.Faults().Clear();
      Self.Tell('c');
    });
    const bool Completed = Child.Expect() == 'c';
    const int Status = Child.Finish();
    if (Completed) {
      EXPECT_EQ(Status, 0);
    } else {
      EXPECT_EQ(Status, 99) << "the child failed instead of dying at the step";
    }
    return !Completed;
  }

  // A child killed at the first write in place of ThreeTableTransaction's
  // commit, after its journal went down whole: the journal holds a commit
  // that the next open must finish.
  void KillAfterTheJournal() {
    test::ChildProcess Child([&](test::ChildProcess&) {
      TConnection Writer(FolderName());
      Writer.Transaction(ThreeTableTransaction(),
                         [&] { Writer.Faults().FailNext(test::fkWrite, 2, test::fmCrash, 0); });
    });
    ASSERT_EQ(Child.Finish(), 99) << "the child was not killed inside its commit";
    ASSERT_TRUE(JournalHoldsCommit()) << "the kill left no journal to recover";
  }

  void RemoveAll() {
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directory(Folder());
  }

  // Every file of the folder by its path within it: rounds start from a
  // copy instead of making their tables again.
  using TSnapshot = std::map<std::filesystem::path, std::string>;
  TSnapshot Snapshot() {
    TSnapshot Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder()))
      if (Entry.is_regular_file())
        Files[std::filesystem::relative(Entry.path(), Folder())] = test::ReadBytes(Entry.path());
    return Files;
  }
  // A file the folder still holds is written over in place: a journal
  // names the files it wrote by their inodes, and a file made anew under
  // the name is not the one it wrote.
  void Restore(const TSnapshot& Files) {
    std::vector<std::filesystem::path> Others;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder()))
      if (Entry.is_regular_file() && Files.count(std::filesystem::relative(Entry.path(), Folder())) == 0)
        Others.push_back(Entry.path());
    for (const std::filesystem::path& Path : Others) std::filesystem::remove(Path);
    for (const auto& [Path, Bytes] : Files) {
      std::filesystem::create_directories((Folder() / Path).parent_path());
      test::WriteBytes(Folder() / Path, Bytes);
    }
  }

  // Judges the files after a kill: Before is the state of the last
  // acknowledged transaction, After the one in flight (Before when none
  // was). Answers the state the tables now hold.
  TState Judge(const TState& Before, const TState& After, const std::string& Where, TFigures& Figures) {
    SCOPED_TRACE(Where);
    TConnection Judge(FolderName());
    TState Now;
    // Of each table that read clean and that the transaction changed:
    // whether it holds the state before it.
    std::vector<bool> AsBefore;
    for (const TCrashTable& Table : CrashTables) {
      const std::string Name = Table.Name;
      TRows& Rows = Now.*Table.Rows;
      const TRows& Old = Before.*Table.Rows;
      const TRows& New = After.*Table.Rows;
      std::string Refused;
      bool Clean = false;
      try {
        Rows = Judge.Read(Table);
        Clean = true;
      } catch (const EORVException& Error) {
        Refused = Error.what();
        // The commit journal finishes or drops every interrupted commit at
        // the next open: no table is left asking for repair.
        ADD_FAILURE() << Name << " asks for repair after the kill: " << Refused;
      }
      if (Clean) {
        EXPECT_TRUE(Rows == Old || Rows == New) << Name << " reads clean in neither state";
        EXPECT_EQ(Judge.Check(Name, false), std::vector<std::string>{}) << Name << " read clean";
        if (Old != New) AsBefore.push_back(Rows == Old);
        continue;
      }
      ++Figures.Repairs;
      const std::vector<std::string> Repaired = Judge.Check(Name, true);
      EXPECT_EQ(Judge.Check(Name, false), std::vector<std::string>{})
          << Name << " after one repair, which logged:\n" << Joined(Repaired);
      try {
        Rows = Judge.Read(Table);
      } catch (const EORVException& Error) {
        ADD_FAILURE() << Name << " after one repair: " << Error.what();
        return After;
      }
      for (const auto& [Id, Values] : Rows) {
        const auto InOld = Old.find(Id);
        const auto InNew = New.find(Id);
        const bool AsOld = InOld != Old.end() && InOld->second == Values;
        const bool AsNew = InNew != New.end() && InNew->second == Values;
        // A large-object value neither state can give back comes back as
        // NULL, named in the repair's log.
        bool Named = false;
        if (Table.LargeObjects && Values.back() == "NULL" && !AsOld && !AsNew) {
          for (const std::string& Line : Repaired)
            Named = Named || Line.find(NamedNull(Id)) != std::string::npos;
          if (Named) ++Figures.NamedNull;
        }
        EXPECT_TRUE(AsOld || AsNew || Named)
            << Name << " row " << Id << " holds neither state (" << Values.back().size() << " characters)";
      }
      // A row that both states hold was not lost.
      for (const auto& [Id, Values] : Old) {
        if (New.count(Id) != 0 && New.at(Id) == Values) {
          EXPECT_EQ(Rows.count(Id), 1u) << Name << " lost row " << Id;
        }
      }
    }
    EXPECT_FALSE(JournalHoldsCommit()) << "the open left the journal behind";
    // The tables that read clean hold one transaction's state.
    EXPECT_EQ(std::adjacent_find(AsBefore.begin(), AsBefore.end(), std::not_equal_to<>()), AsBefore.end())
        << "the tables read clean at different transactions";
    return Now;
  }
};

// One two-table commit, its child killed at each of the commit's writes in
// turn with that write left out whole or half written, each time on fresh
// tables, until the commit completes.
TEST_F(CrashedCommit, EveryWriteOfATwoTableCommitKilledLeavesOneTransactionOrARepairableTable) {
  KillAtEveryWrite(FixedTransaction, test::TWriteSample(3));
}

// The same over three tables, each with large objects inserted, grown,
// shrunk and deleted: every table holds the commit or none does, and none
// asks for repair.
TEST_F(CrashedCommit, EveryWriteOfAThreeTableCommitKilledLeavesItWholeOrAbsent) {
  const TFigures Figures = KillAtEveryWrite(ThreeTableTransaction, test::TWriteSample(3));
  EXPECT_EQ(Figures.Repairs, 0);
}

// Large-object values rewritten at their own length, grown, shrunk, and
// one given to a new row in the slot of a row deleted by the same
// transaction: after a kill at any write of the commit and one repair,
// every value is as it was or as the commit left it, or a NULL the
// repair's log names, never pieced from both.
TEST_F(CrashedCommit, EveryWriteOfACommitKilledLeavesEachLargeObjectWhole) {
  const TFigures Figures = KillAtEveryWrite([] {
    return std::vector<TStatement>{
        {"UPDATE c SET body = ? WHERE id = ?", {Body(2, 2, 3000), 2},
         [](TState& S) { S.C[2] = {Body(2, 2, 3000)}; }},
        {"UPDATE c SET body = ? WHERE id = ?", {Body(3, 2, 9000), 3},
         [](TState& S) { S.C[3] = {Body(3, 2, 9000)}; }},
        {"DELETE FROM c WHERE id = ?", {1}, [](TState& S) { S.C.erase(1); }},
        {"INSERT INTO c (id, body) VALUES (?, ?)", {5, Body(5, 2, 2500)},
         [](TState& S) { S.C[5] = {Body(5, 2, 2500)}; }},
        {"UPDATE c SET body = ? WHERE id = ?", {Body(2, 3, 3000), 2},
         [](TState& S) { S.C[2] = {Body(2, 3, 3000)}; }},
        {"UPDATE t SET v = ? WHERE id = ?", {"w3", 3}, [](TState& S) { S.T[3][1] = "w3"; }},
    };
  }, test::TWriteSample(3));
  // No write of this commit overwrites a block that the rows on disk point
  // at, so the repair has each value as it was or as the commit left it,
  // and none need become NULL.
  EXPECT_EQ(Figures.NamedNull, 0) << "values lost to NULL although both of their states were on disk";
}

// The first open after CREATE TABLE makes the table's files; a child
// killed at each of those writes in turn (and of the insert after them)
// leaves files that ask for repair, and one REPAIR TABLE makes them whole
// from the catalog: empty, or with the row when its write completed.
TEST_F(CrashedCommit, ATableKilledWhileItsFilesAreMadeIsMadeWholeByOneRepair) {
  {
    TConnection Maker(FolderName());
    Maker.CreateDatabase();
    Maker.Run("CREATE TABLE c (id INTEGER NOT NULL PRIMARY KEY, body CLOB)");
  }
  const TSnapshot Made = Snapshot();
  const test::TWriteSample Sample(3);
  for (const int32_t Torn : {0, -1})
    for (int32_t Write = 1;; ++Write) {
      if (!Sample.Visits(Write)) continue;
      const std::string Where = Sample.Described() + ": write " + std::to_string(Write) +
                                (Torn == 0 ? " left out" : " half written");
      SCOPED_TRACE(Where);
      ASSERT_LT(Write, 100) << "the insert never completed";
      Restore(Made);
      const TRows Inserted{{1, {Body(1, 1, 2500)}}};
      test::ChildProcess Child([&](test::ChildProcess& Self) {
        TConnection Writer(FolderName());
        Writer.Faults().FailNext(test::fkWrite, Write, test::fmCrash, Torn);
        Writer.Run("INSERT INTO c (id, body) VALUES (?, ?)", {1, Body(1, 1, 2500)});
        Writer.Faults().Clear();
        Self.Tell('c');
      });
      const bool Completed = Child.Expect() == 'c';
      const int Status = Child.Finish();
      if (Completed) {
        EXPECT_EQ(Status, 0);
        EXPECT_EQ(TConnection(FolderName()).Read(false), Inserted);
        RemoveAll();
        break;
      }
      ASSERT_EQ(Status, 99) << "the child failed instead of dying at the write";
      JudgeNewTable(Inserted);
      RemoveAll();
    }
}

// Seeded transactions over the three tables, a child killed in each round at a
// random moment or at a chosen write of one of its commits; the tables go
// on from what the judge found. ORV_CRASH_SEED and ORV_CRASH_ROUNDS run
// other and more rounds.
TEST_F(CrashedCommit, SeededTransactionsKilledAtRandomLoseNothingAcknowledged) {
  const char* SeedText = std::getenv("ORV_CRASH_SEED");
  const char* RoundsText = std::getenv("ORV_CRASH_ROUNDS");
  const uint32_t Seed = SeedText != nullptr ? static_cast<uint32_t>(std::strtoul(SeedText, nullptr, 10)) : 20261212u;
  const int32_t Rounds = RoundsText != nullptr ? std::atoi(RoundsText) : 6;
  TFigures Figures;
  TState Model = MakeTables();
  int32_t Writer = 1;
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    std::mt19937 Random(Seed + static_cast<uint32_t>(Round));
    auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
    // The transactions and the state after each.
    std::vector<std::vector<TStatement>> Transactions;
    std::vector<TState> States{Model};
    const int32_t Count = 1 + Pick(6);
    for (int32_t Index = 0; Index < Count; ++Index) {
      TState Next = States.back();
      Transactions.push_back(RandomTransaction(Random, Writer++, Next));
      States.push_back(std::move(Next));
    }
    // Killed at write KillWrite of commit KillAt (left out or half
    // written), or else after KillMilliseconds.
    const bool InCommit = Pick(2) == 0;
    const int32_t KillAt = Pick(Count);
    const int32_t KillWrite = 1 + Pick(40);
    const int32_t Torn = Pick(2) == 0 ? 0 : -1;
    const int32_t KillMilliseconds = 1 + Pick(60);
    std::ostringstream Where;
    Where << "seed " << Seed << " (ORV_CRASH_SEED), round " << Round << ": "
          << (InCommit ? "commit " + std::to_string(KillAt + 1) + " of " + std::to_string(Count) + ", write " +
                             std::to_string(KillWrite) + (Torn == 0 ? " left out" : " half written")
                       : "after " + std::to_string(KillMilliseconds) + " ms");
    test::ChildProcess Child([&](test::ChildProcess& Self) {
      if (!InCommit) {
        std::signal(SIGALRM, [](int) { std::raise(SIGKILL); });
        itimerval Timer{};
        Timer.it_value.tv_sec = KillMilliseconds / 1000;
        Timer.it_value.tv_usec = (KillMilliseconds % 1000) * 1000;
        setitimer(ITIMER_REAL, &Timer, nullptr);
      }
      TConnection Writer(FolderName());
      for (int32_t Index = 0; Index < Count; ++Index) {
        Writer.Transaction(Transactions[static_cast<size_t>(Index)], [&] {
          if (InCommit && Index == KillAt) Writer.Faults().FailNext(test::fkWrite, KillWrite, test::fmCrash, Torn);
        });
        Self.Tell('a');
      }
      Writer.Faults().Clear();
      Self.Tell('e');
    });
    int32_t Acknowledged = 0;
    char Said = Child.Expect();
    for (; Said == 'a'; Said = Child.Expect()) ++Acknowledged;
    const int Status = Child.Finish();
    ++Figures.Rounds;
    if (Said == 'e') {
      EXPECT_EQ(Status, 0) << Where.str();
      Model = States.back();
      continue;
    }
    ASSERT_EQ(Status, 99) << Where.str() << ": the child failed instead of being killed";
    if (InCommit && Acknowledged == KillAt) ++Figures.KilledInCommit;
    const size_t Last = static_cast<size_t>(Acknowledged);
    Model = Judge(States[Last], States[std::min(Last + 1, States.size() - 1)], Where.str(), Figures);
    if (HasFailure()) break;
  }
  std::cout << "seed " << Seed << ": rounds " << Figures.Rounds << ", killed inside a commit "
            << Figures.KilledInCommit << ", repairs " << Figures.Repairs << ", values named NULL "
            << Figures.NamedNull << "\n";
}

// A commit killed after its journal went down is finished by the next
// open; that open killed in turn at each of its writes (left out or half
// written) leaves the journal for the open after it, which finishes the
// same commit: the tables read as the commit left them, VERIFY clean.
TEST_F(CrashedCommit, ARecoveryKilledAtAnyWriteIsFinishedByTheNextOpen) {
  const test::TWriteSample Sample(2);
  const TState Before = MakeTables();
  TState After = Before;
  for (const TStatement& Statement : ThreeTableTransaction()) Statement.Apply(After);
  KillAfterTheJournal();
  if (HasFatalFailure()) return;
  const TSnapshot Killed = Snapshot();
  int32_t KilledInRecovery = 0;
  for (const int32_t Torn : {0, -1})
    for (int32_t Write = 1;; ++Write) {
      if (!Sample.Visits(Write)) continue;
      const std::string Where = Sample.Described() + ": recovery write " + std::to_string(Write) +
                                (Torn == 0 ? " left out" : " half written");
      SCOPED_TRACE(Where);
      ASSERT_LT(Write, 100) << "the recovery never completed";
      Restore(Killed);
      test::ChildProcess Recovering([&](test::ChildProcess& Self) {
        TConnection Opener(FolderName());
        Opener.Faults().FailNext(test::fkWrite, Write, test::fmCrash, Torn);
        Opener.Read(true);
        Opener.Faults().Clear();
        Self.Tell('c');
      });
      const bool Completed = Recovering.Expect() == 'c';
      const int Status = Recovering.Finish();
      if (!Completed) {
        ASSERT_EQ(Status, 99) << "the opening child failed instead of dying at the write";
        ++KilledInRecovery;
      }
      TFigures Figures;
      EXPECT_EQ(Judge(Before, After, Where, Figures), After);
      if (Completed) break;
    }
  EXPECT_GT(KilledInRecovery, 0);
  std::cout << Sample.Described() << ": opens killed while they recovered: " << KilledInRecovery << "\n";
}

// A second process opens the database while the first is putting a dead
// commit's journal down (held at its first write in place): it waits for
// the journal's lock and reads the finished commit, never a table that
// asks for repair nor one half put down.
TEST_F(CrashedCommit, AProcessOpeningDuringARecoveryWaitsForIt) {
  const TState Before = MakeTables();
  TState After = Before;
  for (const TStatement& Statement : ThreeTableTransaction()) Statement.Apply(After);
  KillAfterTheJournal();
  if (HasFatalFailure()) return;
  const std::string Journal = (Folder() / "d" / "orv.journal").string();
  test::ChildProcess Recovering([&](test::ChildProcess& Self) {
    TConnection Opener(FolderName());
    bool Told = false;
    Opener.Faults().SetOnWrite([&](const TORVString& FileName) {
      // The first write in place of a table file: the journal's lock is held.
      const std::string Name = StringToUtf8(FileName);
      if (Told || Name.find("/d/") == std::string::npos || Name == Journal) return;
      Told = true;
      Self.Tell('r');
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    const TRows T = Opener.Read(true);
    Opener.Faults().SetOnWrite({});
    Self.Tell(Told && T == After.T ? 'c' : 'x');
  });
  ASSERT_EQ(Recovering.Expect(), 'r') << "the opening child wrote nothing in place";
  {
    TConnection Second(FolderName());
    for (const TCrashTable& Table : CrashTables) {
      EXPECT_EQ(Second.Read(Table), After.*Table.Rows) << Table.Name;
      EXPECT_EQ(Second.Check(Table.Name, false), std::vector<std::string>{}) << Table.Name;
    }
  }
  EXPECT_EQ(Recovering.Expect(), 'c');
  EXPECT_EQ(Recovering.Finish(), 0);
  EXPECT_FALSE(JournalHoldsCommit());
}

// The journal a killed commit left, its record whole, cut short, under a
// header that moved on to the next record's sequence (the trailer and the
// body of an older record of the same length behind a new header), or the
// file emptied as the first layout emptied it: only the whole record is
// put down; the others leave every table as before the commit.
TEST_F(CrashedCommit, OnlyAWholeJournalRecordOfItsOwnSequenceIsPutDown) {
  const TState Before = MakeTables();
  TState After = Before;
  for (const TStatement& Statement : ThreeTableTransaction()) Statement.Apply(After);
  KillAfterTheJournal();
  if (HasFatalFailure()) return;
  const TSnapshot Killed = Snapshot();
  const std::filesystem::path Journal = Folder() / "d" / "orv.journal";
  const std::string Record = test::ReadBytes(Journal);
  uint64_t BodySize = 0;
  ASSERT_GE(Record.size(), 32u);
  std::memcpy(&BodySize, Record.data() + 16, 8);
  const size_t RecordSize = 32 + static_cast<size_t>(BodySize) + 24;
  ASSERT_LE(RecordSize, Record.size());
  struct TCase {
    const char* Name;
    std::function<std::string(std::string)> Change;
    bool PutDown;
  };
  const TCase Cases[] = {
      {"whole", [](std::string Bytes) { return Bytes; }, true},
      {"cut inside its trailer", [&](std::string Bytes) { return Bytes.substr(0, RecordSize - 1); }, false},
      {"a later sequence in its header",
       [](std::string Bytes) {
         uint64_t Sequence = 0;
         std::memcpy(&Sequence, Bytes.data() + 24, 8);
         ++Sequence;
         std::memcpy(Bytes.data() + 24, &Sequence, 8);
         return Bytes;
       },
       false},
      {"emptied", [](const std::string&) { return std::string(); }, false},
  };
  for (const TCase& Case : Cases) {
    Restore(Killed);
    test::WriteBytes(Journal, Case.Change(Record));
    TFigures Figures;
    EXPECT_EQ(Judge(Before, After, Case.Name, Figures), Case.PutDown ? After : Before) << Case.Name;
    // A commit after it finds the journal as its own.
    TConnection Writer(FolderName());
    Writer.Transaction({{"UPDATE t SET v = ? WHERE id = ?", {"x", 1}, {}}});
    EXPECT_EQ(Writer.Read(true).at(1)[1], "x") << Case.Name;
    EXPECT_FALSE(JournalHoldsCommit()) << Case.Name;
  }
}

// A commit whose done mark cannot be written stands: the call reports it
// done, every table holds it, and its record stays in the journal. The
// next write marks the record first (or is refused while the mark still
// fails): a later commit, or a restructuring that rewrites t's files in
// place around the journal. The process is then killed, and the next open
// puts nothing of the old record down over that write: the database reads
// as a run without the fault leaves it, every table VERIFY clean.
TEST_F(CrashedCommit, ACommitWhoseDoneMarkFailsStandsAndIsNeverPutDownOverALaterWrite) {
  struct TCase {
    const char* Name;
    TLaterWrite Later;
    // The mark keeps failing until the later write was tried once.
    bool Sticky;
  };
  const TCase Cases[] = {
      {"a later commit", Statement("UPDATE t SET v = 'later' WHERE id = 1"), false},
      {"a later commit while the mark fails", Statement("UPDATE t SET v = 'later' WHERE id = 1"), true},
      {"an ALTER", Statement("ALTER TABLE t RENAME COLUMN v TO w"), false},
      {"an index made while the mark fails", Statement("CREATE INDEX tv ON t (v)"), true},
      {"a write of a table held exclusively", ExclusiveUpdate, false},
  };
  MakeTables();
  const TSnapshot Files = Snapshot();
  // The commit's writes by file: the last of them to the journal is the mark.
  int32_t Mark = 0;
  {
    TConnection Counter(FolderName());
    int32_t Writes = 0;
    Counter.Transaction(ThreeTableTransaction(), [&] {
      Counter.Faults().SetOnWrite([&](const TORVString& FileName) {
        ++Writes;
        if (FileName.ends_with(TORVCommitJournal::JournalFileName)) Mark = Writes;
      });
    });
    Counter.Faults().SetOnWrite({});
  }
  ASSERT_GT(Mark, 2);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name) + ", the mark at write " + std::to_string(Mark));
    std::string Expected;
    Restore(Files);
    {
      TConnection Reference(FolderName());
      Reference.Transaction(ThreeTableTransaction());
      Case.Later(Reference);
      Expected = Reference.Contents();
    }
    Restore(Files);
    CommitFaultedThenLater(
        [&](test::TFaultPlan& Faults) {
          Faults.FailNext(test::fkWrite, Mark, Case.Sticky ? test::fmSticky : test::fmFail);
        },
        Case.Later, false, Case.Sticky, Expected);
  }
}

// A flushed commit whose journal record is written but cannot be synced is
// refused, and its writes are dropped: the record, whole in the journal, is
// marked done at once, or, while that mark fails too, before the next write
// (which is refused meanwhile). The process is then killed after a later
// commit, and the next open reads the database as a run that never tried
// the refused commit leaves it, every table VERIFY clean.
TEST_F(CrashedCommit, ACommitWhoseRecordCannotBeSyncedIsRefusedAndNeverPutDown) {
  const std::string Later = "UPDATE t SET v = 'later' WHERE id = 1";
  MakeTables();
  const TSnapshot Files = Snapshot();
  // Counted in a run without faults: the journal's record is the commit's
  // first write to it, one call, and its sync the next flush.
  int32_t RecordWrite = 0;
  int32_t RecordSync = 0;
  {
    TConnection Counter(FolderName());
    int32_t Writes = 0;
    int32_t Flushes = 0;
    Counter.Transaction(ThreeTableTransaction(), [&] {
      Flushes = Counter.Faults().GetCount(test::fkFlush);
      Counter.Faults().SetOnWrite([&](const TORVString& FileName) {
        ++Writes;
        if (RecordWrite == 0 && FileName.ends_with(TORVCommitJournal::JournalFileName)) {
          RecordWrite = Writes;
          RecordSync = Counter.Faults().GetCount(test::fkFlush) - Flushes + 1;
        }
      });
    });
    Counter.Faults().SetOnWrite({});
  }
  ASSERT_GT(RecordWrite, 0);
  std::string Expected;
  Restore(Files);
  {
    TConnection Reference(FolderName());
    Reference.Run(Later);
    Expected = Reference.Contents();
  }
  for (const bool MarkFails : {false, true}) {
    SCOPED_TRACE(std::string(MarkFails ? "the mark failing too" : "the mark written") + ", the sync at flush " +
                 std::to_string(RecordSync));
    Restore(Files);
    CommitFaultedThenLater(
        [&](test::TFaultPlan& Faults) {
          Faults.FailNext(test::fkFlush, RecordSync);
          if (MarkFails) Faults.FailNext(test::fkWrite, RecordWrite + 1, test::fmSticky);
        },
        Statement(Later), true, MarkFails, Expected);
  }
}

// Commits of one shape write their journal records over the last one's
// bytes: the file keeps its length from one to the next.
TEST_F(CrashedCommit, TheJournalKeepsItsLengthBetweenCommits) {
  MakeTables();
  const std::filesystem::path Journal = Folder() / "d" / "orv.journal";
  TConnection Writer(FolderName());
  std::vector<uintmax_t> Sizes;
  for (int32_t Round = 0; Round < 3; ++Round) {
    Writer.Transaction({{"UPDATE t SET v = ? WHERE id = ?", {"r" + std::to_string(Round), 1}, {}}});
    Sizes.push_back(std::filesystem::file_size(Journal));
    EXPECT_FALSE(JournalHoldsCommit());
  }
  EXPECT_GT(Sizes[0], 0u);
  EXPECT_EQ(Sizes[1], Sizes[0]);
  EXPECT_EQ(Sizes[2], Sizes[0]);
}

// A flushed commit over two tables (five files) syncs its journal alone:
// the files in place wait for the journal's restart; an unflushed one
// syncs nothing.
TEST_F(CrashedCommit, AFlushedCommitSyncsItsJournalAloneAndAnUnflushedOneNothing) {
  const TState Before = MakeTables();
  TConnection Writer(FolderName());
  Writer.Read(true);
  Writer.Read(false);
  const uint64_t BeforeFlushed = PlatformFileSyncCount();
  Writer.Transaction(FixedTransaction());
  const uint64_t Flushed = PlatformFileSyncCount() - BeforeFlushed;
  EXPECT_EQ(Flushed, 1u);
  const uint64_t BeforeUnflushed = PlatformFileSyncCount();
  Writer.Transaction({{"UPDATE t SET v = ? WHERE id = ?", {"u1", 1}, {}},
                      {"UPDATE c SET body = ? WHERE id = ?", {Body(1, 9, 5000), 1}, {}}},
                     {}, false);
  EXPECT_EQ(PlatformFileSyncCount() - BeforeUnflushed, 0u);
  std::cout << "syncs of a flushed two-table commit: " << Flushed << "\n";
}

// Statements that move, copy, rebuild, rename or replace a table's files
// and the catalog, their child killed at one of their steps: a rename, a
// delete, or a write left out whole or half written. The next open finds
// the undo record emptied, every table readable and VERIFY clean, the
// database as it was before the statement or as the statement left it,
// never a mix of the two, and the files a table or the catalog lives in
// those of that state. Each statement is killed at one step drawn by the
// seed (ORV_CRASH_SEED); with ORV_CRASH_FULL set, at every rename, every
// delete and every write in turn.
TEST_F(CrashedCommit, EveryStepOfARestructuringKilledLeavesItWholeOrUndone) {
  const bool Full = std::getenv("ORV_CRASH_FULL") != nullptr;
  const char* SeedText = std::getenv("ORV_CRASH_SEED");
  const uint32_t Seed = SeedText != nullptr ? static_cast<uint32_t>(std::strtoul(SeedText, nullptr, 10)) : 20261217u;
  std::mt19937 Random(Seed);
  MakeTables();
  const TSnapshot Made = Snapshot();
  const std::string Before = TConnection(FolderName()).Contents();
  const std::set<std::string> BeforeFiles = LiveFileNames();
  const std::string Statements[] = {
      "ALTER TABLE t ADD COLUMN w INTEGER",
      "ALTER TABLE c ADD COLUMN n INTEGER",
      "CREATE INDEX tv ON t (v)",
      "ALTER INDEX tk ON t (k DESC)",
      "RENAME INDEX tk ON t TO tj",
      "DROP INDEX tk FROM t",
      "DROP TABLE c",
      "RENAME TABLE c TO r",
      "CREATE TABLE n (id INTEGER NOT NULL PRIMARY KEY, body CLOB)",
      "OPTIMIZE TABLE c",
      "OPTIMIZE TABLE t NO BACKUP FILES",
      "EMPTY TABLE c",
  };
  // A step: the Nth operation of its kind, a write torn when Torn is -1.
  struct TStep {
    test::TFaultKind Kind;
    int32_t N;
    int32_t Torn;
  };
  int32_t Rounds = 0;
  int32_t Undone = 0;
  int32_t Finished = 0;
  int32_t StepsSeen = 0;
  for (const std::string& Sql : Statements) {
    Restore(Made);
    std::string After;
    int32_t Counts[3] = {};
    const test::TFaultKind Kinds[3] = {test::fkRename, test::fkDelete, test::fkWrite};
    {
      TConnection Maker(FolderName());
      Maker.Database();
      int32_t Start[3];
      for (int32_t Kind = 0; Kind < 3; ++Kind) Start[Kind] = Maker.Faults().GetCount(Kinds[Kind]);
      Maker.Run(Sql);
      for (int32_t Kind = 0; Kind < 3; ++Kind) Counts[Kind] = Maker.Faults().GetCount(Kinds[Kind]) - Start[Kind];
      After = Maker.Contents();
    }
    const std::set<std::string> AfterFiles = LiveFileNames();
    std::vector<TStep> Steps;
    for (int32_t Kind = 0; Kind < 3; ++Kind)
      for (int32_t N = 1; N <= Counts[Kind]; ++N)
        for (const int32_t Torn : {0, -1})
          if (Torn == 0 || Kinds[Kind] == test::fkWrite) Steps.push_back({Kinds[Kind], N, Torn});
    StepsSeen += static_cast<int32_t>(Steps.size());
    if (!Full && !Steps.empty()) Steps = {Steps[Random() % Steps.size()]};
    for (const TStep& Step : Steps) {
      const std::string Kind = Step.Kind == test::fkRename   ? "rename"
                               : Step.Kind == test::fkDelete ? "delete"
                               : Step.Torn == 0              ? "write left out"
                                                             : "write half written";
      SCOPED_TRACE("seed " + std::to_string(Seed) + " (ORV_CRASH_SEED), round " + std::to_string(Rounds) + ": " + Sql +
                   ", " + Kind + " " + std::to_string(Step.N) + " of " +
                   std::to_string(Counts[Step.Kind == test::fkRename ? 0 : Step.Kind == test::fkDelete ? 1 : 2]));
      Restore(Made);
      ASSERT_TRUE(RunKilledStatement(Sql, Step.Kind, Step.N, Step.Torn)) << "the statement completed";
      ++Rounds;
      TConnection Judge(FolderName());
      const std::string Now = Judge.Contents();
      EXPECT_EQ(UndoRecordSize(), 0u);
      EXPECT_TRUE(Now == Before || Now == After) << "before:\n" << Before << "after:\n" << After << "found:\n" << Now;
      EXPECT_EQ(LiveFileNames(), Now == Before ? BeforeFiles : AfterFiles);
      ++(Now == Before ? Undone : Finished);
      for (const std::string Name : {"t", "c", "h", "n", "r"})
        if (Now.find(Name + ": ") != std::string::npos) {
          EXPECT_EQ(Judge.Check(Name, false), std::vector<std::string>{}) << Name;
        }
      if (HasFailure()) return;
    }
  }
  std::cout << "restructurings killed: seed " << Seed << ", " << Rounds << " rounds of " << StepsSeen
            << " steps, " << Undone << " undone, " << Finished << " found finished\n";
}

// A DROP TABLE killed once its files are set aside leaves an undo record;
// the open that puts it back is itself killed at each of its file
// replaces in turn, and the open after it still finds the table as before.
TEST_F(CrashedCommit, AnUndoKilledAtEachReplaceIsFinishedByTheNextOpen) {
  MakeTables();
  const std::string Before = TConnection(FolderName()).Contents();
  const TSnapshot Made = Snapshot();
  const int32_t Renames = StepsOf("DROP TABLE c", test::fkRename);
  ASSERT_GE(Renames, 2);
  for (int32_t N = 1;; ++N) {
    SCOPED_TRACE("the undo killed at its replace " + std::to_string(N));
    ASSERT_LT(N, 20) << "the undo never completed";
    Restore(Made);
    ASSERT_TRUE(RunKilledStatement("DROP TABLE c", test::fkRename, Renames, 0));
    ASSERT_GT(UndoRecordSize(), 0u) << "the kill left no undo record";
    test::ChildProcess Child([&](test::ChildProcess& Self) {
      TConnection Opener(FolderName());
      Opener.Faults().FailNext(test::fkRename, N, test::fmCrash);
      Opener.Database();
      Opener.Faults().Clear();
      Self.Tell('o');
    });
    const bool Opened = Child.Expect() == 'o';
    const int Status = Child.Finish();
    TConnection Judge(FolderName());
    EXPECT_EQ(Judge.Contents(), Before);
    EXPECT_EQ(Judge.Check("c", false), std::vector<std::string>{});
    EXPECT_EQ(UndoRecordSize(), 0u);
    if (Opened) {
      EXPECT_EQ(Status, 0);
      break;
    }
    ASSERT_EQ(Status, 99);
  }
}

// A process that opens the database while another puts back a dead
// writer's undo record waits for it, and finds the files as before the
// interrupted change, not as that change left them.
TEST_F(CrashedCommit, AProcessOpeningWhileAnUndoIsPutBackWaitsForIt) {
  MakeTables();
  const std::string Before = TConnection(FolderName()).Contents();
  // Killed at its last rename, the catalog's replace: the table's files
  // are set aside, and the catalog still lists it.
  ASSERT_TRUE(RunKilledStatement("DROP TABLE c", test::fkRename, StepsOf("DROP TABLE c", test::fkRename), 0));
  ASSERT_GT(UndoRecordSize(), 0u) << "the kill left no undo record";
  test::ChildProcess Recovering([&](test::ChildProcess& Self) {
    TConnection Opener(FolderName());
    bool Told = false;
    Opener.Faults().SetOnReplace([&](const TORVString&) {
      if (Told) return;
      Told = true;
      Self.Tell('r');
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    const std::string Found = Opener.Contents();
    Opener.Faults().SetOnReplace({});
    Self.Tell(Told && Found == Before ? 'c' : 'x');
  });
  ASSERT_EQ(Recovering.Expect(), 'r') << "the opening child put nothing back";
  {
    TConnection Second(FolderName());
    EXPECT_EQ(Second.Contents(), Before);
  }
  EXPECT_EQ(Recovering.Expect(), 'c');
  EXPECT_EQ(Recovering.Finish(), 0);
  EXPECT_EQ(UndoRecordSize(), 0u);
}

}  // namespace
}  // namespace orv
