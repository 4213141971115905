#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvhandle.h"
#include "core/orvparam.h"
#include "core/orvstream.h"
#include "core/orvstmtmgr.h"
#include "core/orvstrings.h"
#include "core/orvvalue.h"
#include "net/orvremotecursor.h"
#include "net/orvremotedb.h"
#include "net/orvremotesession.h"
#include "net/orvremotestore.h"
#include "net/orvserverlayout.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtesttext.h"

namespace orv::test {

namespace {

TORVString ScriptText(const std::vector<std::string>& Lines) {
  std::string Joined;
  for (const std::string& Line : Lines) Joined += Line + "\r\n";
  return Utf8ToString(Joined);
}

// The bytes of an empty parameter list as a client saves it.
TORVBytes EmptyParams() {
  TORVParamValues Params(1);
  TORVMemoryStream Stream(1);
  Params.Save(Stream);
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

int32_t Registered(const TORVHandleObjects& Table) {
  int32_t Count = 0;
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (Table.NextObject(Handle, Object)) ++Count;
  return Count;
}

TORVBytes Concat(TORVBytes Left, const TORVBytes& Right) {
  Left.insert(Left.end(), Right.begin(), Right.end());
  return Left;
}

// What a client sees of a result, row by row: flags, numbers, counts and
// the ID of each row, from First to the end.
std::vector<std::string> Walk(TORVCursor& Cursor) {
  std::vector<std::string> Seen;
  std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
  auto Note = [&] {
    std::string Line = std::to_string(Cursor.GetBOF()) + std::to_string(Cursor.GetEOF()) + " #" +
                       std::to_string(Cursor.GetRowNumber()) + "/" + std::to_string(Cursor.GetRowCount());
    if (Cursor.GetRowCount() > 0) {
      Cursor.GetCurrentRow(*Row, false);
      Line += " id " + std::to_string(Row->GetValues()->GetItems(1)->GetAsInteger());
    }
    Seen.push_back(Line);
  };
  Cursor.First();
  Note();
  for (int32_t Step = 0; Step < 5 && !Cursor.GetEOF(); ++Step) {
    Cursor.Next();
    Note();
  }
  return Seen;
}

}  // namespace

class RemoteDatabaseTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    Session = NewSession();
    TORVDatabaseManager* Configuration = Session->OpenDatabase(u"Configuration", ltShared);
    Run(*Configuration, u"CREATE DATABASE \"Test\" PATH '" + FolderName() + u"Test'");
    Session->CloseDatabase(Configuration);
    Database = static_cast<TORVRemoteDatabaseManager*>(Session->OpenDatabase(u"Test", ltShared));
    Run(*Database, u"CREATE TABLE T (ID INTEGER, Name VARCHAR(20))");
  }
  void TearDown() override {
    if (Database != nullptr) {
      TORVDatabaseManager* Closing = Database;
      Database = nullptr;
      Session->CloseDatabase(Closing);
    }
    RemoteTest::TearDown();
  }

  // Prepares and runs Text; the rows it affected.
  static int32_t Run(TORVDatabaseManager& On, const TORVString& Text) {
    TORVStatementManager* Statement = On.PrepareStatement(Text);
    EXPECT_EQ(Statement->Execute(), nullptr);
    const int32_t Rows = Statement->GetAffectedRowCount();
    On.FreeStatementManager(Statement);
    return Rows;
  }

  TORVRemoteSessionManager* Session = nullptr;
  TORVRemoteDatabaseManager* Database = nullptr;
};

TEST_F(RemoteDatabaseTest, StatementWithoutResultAnswersNilWithItsFieldsSet) {
  TORVStatementManager* Insert = Database->PrepareStatement(u"INSERT INTO T VALUES (?, ?)");
  ASSERT_EQ(Insert->GetParamValues()->GetCount(), 2);
  Insert->SetWantExecutionPlan(true);
  for (int32_t ID = 1; ID <= 3; ++ID) {
    Insert->GetParamValues()->GetParams(0)->SetAsInteger(ID);
    Insert->GetParamValues()->GetParams(1)->SetAsString(u"row");
    EXPECT_EQ(Insert->Execute(), nullptr);
    EXPECT_EQ(Insert->GetAffectedRowCount(), 1);
    EXPECT_FALSE(Insert->GetExecutionPlan().empty());
    EXPECT_FALSE(Insert->GetLiveResult());
  }
  Database->FreeStatementManager(Insert);
  EXPECT_EQ(Insert, nullptr);
  EXPECT_EQ(Run(*Database, u"UPDATE T SET Name = 'x' WHERE ID >= 2"), 2);
}

TEST_F(RemoteDatabaseTest, PrepareErrorRaisesTheServersErrorAndCreatesNothing) {
  const int32_t Before = Registered(Database->GetStatementManagers());
  try {
    Database->PrepareStatement(u"SELECT * FROM\r\n  Missing");
    FAIL() << "no error";
  } catch (const EORVException& E) {
    EXPECT_NE(E.ErrorCode(), 0);
    EXPECT_GT(E.ErrorLine(), 0) << Text(E.ErrorMsg());
  }
  EXPECT_EQ(Registered(Database->GetStatementManagers()), Before);
}

TEST_F(RemoteDatabaseTest, ProcedureAndScriptReturnTheirOutputParameters) {
  Run(*Database, u"CREATE PROCEDURE Twice (INOUT x INTEGER) BEGIN SET x = x * 2; END");
  TORVProcedureManager* Procedure = Database->PrepareProcedure(u"Twice");
  ASSERT_EQ(Procedure->GetParamValues()->GetCount(), 1);
  Procedure->GetParamValues()->GetParams(0)->SetAsInteger(21);
  EXPECT_EQ(Procedure->Execute(), nullptr);
  EXPECT_EQ(Procedure->GetParamValues()->GetParams(0)->GetAsInteger(), 42);
  Database->FreeProcedureManager(Procedure);
  TORVScriptManager* Script = Database->PrepareScript(u"SCRIPT (IN p INTEGER, OUT r INTEGER) BEGIN SET r = p * 3; END");
  ASSERT_EQ(Script->GetParamValues()->GetCount(), 2);
  Script->GetParamValues()->GetParams(0)->SetAsInteger(5);
  EXPECT_EQ(Script->Execute(), nullptr);
  EXPECT_EQ(Script->GetParamValues()->GetParams(1)->GetAsInteger(), 15);
  Database->FreeScriptManager(Script);
}

TEST_F(RemoteDatabaseTest, TransactionsCommitAndRollBack) {
  Database->StartTransaction({}, 1000);
  Run(*Database, u"INSERT INTO T VALUES (1, 'a')");
  Database->Rollback();
  Database->StartTransaction({u"T"}, 1000);
  Run(*Database, u"INSERT INTO T VALUES (2, 'b')");
  Database->Commit(false, false);
  EXPECT_EQ(Run(*Database, u"DELETE FROM T"), 1);
}

// A run of a prepared SELECT brings the first batch, so that First asks
// nothing, and the cursor let go of is freed by the next run; any other
// request frees it first. The client sees the same as when First asks the
// server, which it does once anything else reached the server after the
// run, or when the cursor reads ahead another number of rows.
TEST_F(RemoteDatabaseTest, APreparedSelectIsOneRequestAndItsCursorIsFreedWithTheNextRun) {
  for (int32_t Id = 1; Id <= 3; ++Id)
    Run(*Database, u"INSERT INTO T VALUES (" + IntToString(Id) + u", 'n')");
  TORVStatementManager* Select = Database->PrepareStatement(u"SELECT ID FROM T WHERE ID >= ? ORDER BY ID");
  std::vector<int32_t> Codes;
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    if (Trace.ResultCode == -1) Codes.push_back(Trace.FunctionCode);
  });
  // From = 4 selects nothing, 3 one row, 1 three rows.
  struct TCase {
    int32_t From;
    std::vector<std::string> Seen;
    int32_t SecondRow;
  };
  const TCase Cases[] = {{4, {"11 #0/0"}, 0},
                         {3, {"10 #1/1 id 3", "01 #1/1 id 3"}, 1},
                         {1, {"10 #1/3 id 1", "00 #2/3 id 2", "00 #3/3 id 3", "01 #3/3 id 3"}, 2}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.From);
    Select->GetParamValues()->GetParams(0)->SetAsInteger(Case.From);
    Codes.clear();
    std::unique_ptr<TORVCursor> Prefetched(Select->Execute());
    ASSERT_NE(Prefetched, nullptr);
    Prefetched->First();
    EXPECT_EQ(Codes, std::vector<int32_t>{fcExecuteStatement});
    Prefetched.reset();
    // Another request since the run: First asks.
    std::unique_ptr<TORVCursor> Asked(Select->Execute());
    Session->GetRemoteServerName();
    EXPECT_EQ(Walk(*Asked), Case.Seen);
    // Another number of rows to read: First asks.
    std::unique_ptr<TORVCursor> Wider(Select->Execute());
    Wider->SetRowsToRead(2);
    EXPECT_EQ(Walk(*Wider), Case.Seen);
    std::unique_ptr<TORVCursor> Taken(Select->Execute());
    EXPECT_EQ(Walk(*Taken), Case.Seen);
    // Next before any First goes on from the row the run left the cursor
    // on, the batch's first.
    std::unique_ptr<TORVCursor> Stepped(Select->Execute());
    Stepped->Next();
    EXPECT_EQ(Stepped->GetRowNumber(), Case.SecondRow);
    Stepped.reset();
    Codes.clear();
    Asked.reset();
    Wider.reset();
    Taken.reset();
    EXPECT_TRUE(Codes.empty());
    Session->GetRemoteServerName();
    EXPECT_EQ(Codes, (std::vector<int32_t>{fcFreeCursor, fcFreeCursor, fcFreeCursor, fcFreeCursor, fcGetServerName}));
  }
  Session->SetTracing(false);
  Session->SetOnTrace(nullptr);
  Database->FreeStatementManager(Select);
}

// What a client sees of a point select's answer: its columns by name, then
// each row's values, or the code of the error it raised.
std::vector<std::string> PointAnswer(TORVStatementManager& Select, int32_t Key) {
  std::vector<std::string> Seen;
  Select.GetParamValues()->GetParams(0)->SetAsInteger(Key);
  const int32_t Code = RaisedCode([&] {
    std::unique_ptr<TORVCursor> Cursor(Select.Execute());
    std::string Names;
    TORVColumns* Columns = Cursor->GetColumns();
    for (int32_t Index = 0; Index < Columns->GetCount(); ++Index)
      Names += StringToUtf8(Columns->GetColumn(Index)->GetName()) + " ";
    Seen.push_back(Names);
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Values;
      for (int32_t Index = 0; Index < Columns->GetCount(); ++Index)
        Values += StringToUtf8(Row->GetValues()->GetItems(Index)->GetAsString()) + " ";
      Seen.push_back(Values);
    }
  });
  if (Code != 0) Seen = {"error " + std::to_string(Code)};
  return Seen;
}

// A point select run again, its last cursor let go of each time, answers
// as a new statement's first run would, whatever changed in between: rows
// another session wrote, and the table's columns and indexes changed while
// the statement was freed and prepared again (a prepared statement holds
// its table against them).
TEST_F(RemoteDatabaseTest, APointSelectRunAgainAnswersAsAFirstRunAfterChangesBetweenRuns) {
  Run(*Database, u"CREATE TABLE P (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))");
  for (int32_t Id = 1; Id <= 3; ++Id)
    Run(*Database, u"INSERT INTO P VALUES (" + IntToString(Id) + u", " + IntToString(Id * 10) + u")");
  TORVRemoteSessionManager* Writer = NewSession();
  TORVDatabaseManager* Other = Writer->OpenDatabase(u"Test", ltShared);
  const TORVString Text = u"SELECT * FROM P WHERE ID = ?";
  struct TStep {
    const char16_t* RowChange;
    const char16_t* TableChange;
    int32_t Key;
  };
  const TStep Steps[] = {{nullptr, nullptr, 1},
                         {nullptr, nullptr, 2},
                         {u"UPDATE P SET V = 11 WHERE ID = 1", nullptr, 1},
                         {u"DELETE FROM P WHERE ID = 1", nullptr, 1},
                         {u"INSERT INTO P VALUES (1, 12)", nullptr, 1},
                         {u"UPDATE P SET ID = 4 WHERE ID = 2", nullptr, 2},
                         {nullptr, nullptr, 4},
                         {nullptr, u"ALTER TABLE P ADD COLUMN W VARCHAR(10)", 1},
                         {u"UPDATE P SET W = 'w' WHERE ID = 3", nullptr, 3},
                         {nullptr, u"CREATE INDEX PV ON P (V)", 3},
                         {u"UPDATE P SET V = 31 WHERE ID = 3", nullptr, 3},
                         {nullptr, u"ALTER TABLE P DROP COLUMN W", 3},
                         {u"INSERT INTO P VALUES (5, 50)", nullptr, 5}};
  TORVStatementManager* Again = Database->PrepareStatement(Text);
  for (size_t Step = 0; Step < std::size(Steps); ++Step) {
    SCOPED_TRACE(Step);
    if (Steps[Step].RowChange != nullptr) {
      EXPECT_EQ(Run(*Other, Steps[Step].RowChange), 1);
    }
    if (Steps[Step].TableChange != nullptr) {
      Database->FreeStatementManager(Again);
      EXPECT_EQ(RaisedCode([&] { Run(*Database, Steps[Step].TableChange); }), 0);
      Again = Database->PrepareStatement(Text);
    }
    const std::vector<std::string> Answer = PointAnswer(*Again, Steps[Step].Key);
    TORVStatementManager* New = Database->PrepareStatement(Text);
    EXPECT_EQ(PointAnswer(*New, Steps[Step].Key), Answer);
    Database->FreeStatementManager(New);
    // Twice more: each run restarts what the last one let go of.
    EXPECT_EQ(PointAnswer(*Again, Steps[Step].Key), Answer);
    EXPECT_EQ(PointAnswer(*Again, Steps[Step].Key), Answer);
  }
  Database->FreeStatementManager(Again);
  Writer->CloseDatabase(Other);
}

// A run whose caller reads only rows, never the lists: the freed cursor
// hands its parsed description back for the next run. The columns it had.
const TORVColumns* QuietRun(TORVStatementManager& Select, int32_t Key) {
  Select.GetParamValues()->GetParams(0)->SetAsInteger(Key);
  std::unique_ptr<TORVCursor> Cursor(Select.Execute());
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) Cursor->GetCurrentRow(*Row, false);
  return Cursor->ReadColumns();
}

// The columns' and indexes' records of a result as the client parsed them,
// and its answer, for a run that adopted what the last run handed back.
struct TDescribedAnswer {
  TORVBytes Lists;
  std::vector<std::string> Answer;
  const TORVColumns* Columns = nullptr;
};

TDescribedAnswer DescribedAnswer(TORVStatementManager& Select, int32_t Key) {
  TDescribedAnswer Result;
  Select.GetParamValues()->GetParams(0)->SetAsInteger(Key);
  {
    std::unique_ptr<TORVCursor> Cursor(Select.Execute());
    Result.Columns = Cursor->ReadColumns();
    TORVMemoryStream Stream(1);
    Cursor->ReadColumns()->Save(Stream, false);
    Cursor->ReadCursorColumns()->Save(Stream, false);
    Cursor->ReadIndexes()->Save(Stream, false);
    Result.Lists.assign(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
    // Handed out here: this cursor's lists go no further.
    for (int32_t Index = 0; Index < Cursor->GetColumns()->GetCount(); ++Index) {
      const TORVColumn* Column = Cursor->GetColumns()->GetColumn(Index);
      EXPECT_EQ(Cursor->GetColumns()->FindByName(Column->GetName(), true), Column);
    }
  }
  Result.Answer = PointAnswer(Select, Key);
  return Result;
}

// A client reuses the description it parsed last only for the same bytes:
// a column added, dropped, renamed or retyped, the statement prepared
// again or another statement on the connection each give the answer and
// the lists of a new statement's first run, and a run with nothing changed
// takes the last run's lists instead of parsing its own.
TEST_F(RemoteDatabaseTest, AReusedResultDescriptionNeverOutlivesAChange) {
  Run(*Database, u"CREATE TABLE P (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))");
  Run(*Database, u"INSERT INTO P VALUES (1, 10)");
  Run(*Database, u"INSERT INTO P VALUES (2, 20)");
  const TORVString Text = u"SELECT * FROM P WHERE ID = ?";
  // First runs come from another session, whose lists this one never held.
  TORVRemoteSessionManager* Reader = NewSession();
  TORVDatabaseManager* Reference = Reader->OpenDatabase(u"Test", ltShared);
  struct TCase {
    const char16_t* TableChange;
    // Another statement's text run between the quiet run and the next.
    const char16_t* Between;
    bool Reused;
  };
  const TCase Cases[] = {{nullptr, nullptr, true},
                         {u"ALTER TABLE P ADD COLUMN W VARCHAR(10)", nullptr, false},
                         {u"ALTER TABLE P ALTER COLUMN W AS VARCHAR(20)", nullptr, false},
                         {u"ALTER TABLE P RENAME COLUMN W TO X", nullptr, false},
                         {u"ALTER TABLE P ALTER COLUMN V AS BIGINT", nullptr, false},
                         {u"CREATE INDEX PV ON P (V)", nullptr, false},
                         {u"ALTER TABLE P DROP COLUMN X", nullptr, false},
                         {nullptr, u"SELECT V FROM P WHERE ID = ?", false},
                         {nullptr, u"SELECT ID AS V, V AS ID FROM P WHERE ID = ?", false},
                         {u"", nullptr, true},
                         {nullptr, nullptr, true}};
  TORVStatementManager* Again = Database->PrepareStatement(Text);
  for (size_t Case = 0; Case < std::size(Cases); ++Case) {
    SCOPED_TRACE(Case);
    const TORVColumns* Quiet = QuietRun(*Again, 1);
    if (Cases[Case].TableChange != nullptr) {
      // A prepared statement holds its table: freed, changed, prepared again.
      Database->FreeStatementManager(Again);
      if (*Cases[Case].TableChange != 0) {
        EXPECT_EQ(RaisedCode([&] { Run(*Database, Cases[Case].TableChange); }), 0);
      }
      Again = Database->PrepareStatement(Text);
    }
    if (Cases[Case].Between != nullptr) {
      TORVStatementManager* Other = Database->PrepareStatement(Cases[Case].Between);
      const TDescribedAnswer Seen = DescribedAnswer(*Other, 2);
      TORVStatementManager* Fresh = Reference->PrepareStatement(Cases[Case].Between);
      const TDescribedAnswer First = DescribedAnswer(*Fresh, 2);
      EXPECT_EQ(Seen.Lists, First.Lists);
      EXPECT_EQ(Seen.Answer, First.Answer);
      EXPECT_NE(Seen.Columns, Quiet);
      Reference->FreeStatementManager(Fresh);
      Database->FreeStatementManager(Other);
      continue;
    }
    const TDescribedAnswer Seen = DescribedAnswer(*Again, 2);
    EXPECT_EQ(Seen.Columns == Quiet, Cases[Case].Reused);
    TORVStatementManager* Fresh = Reference->PrepareStatement(Text);
    const TDescribedAnswer First = DescribedAnswer(*Fresh, 2);
    EXPECT_EQ(Seen.Lists, First.Lists);
    EXPECT_EQ(Seen.Answer, First.Answer);
    Reference->FreeStatementManager(Fresh);
  }
  // A caller that renames a column of its result through the lists it was
  // handed changes only that result.
  QuietRun(*Again, 1);
  {
    Again->GetParamValues()->GetParams(0)->SetAsInteger(1);
    std::unique_ptr<TORVCursor> Renamed(Again->Execute());
    Renamed->GetColumns()->GetColumn(1)->SetName(u"Renamed");
  }
  const TDescribedAnswer Seen = DescribedAnswer(*Again, 2);
  TORVStatementManager* Fresh = Reference->PrepareStatement(Text);
  EXPECT_EQ(Seen.Lists, DescribedAnswer(*Fresh, 2).Lists);
  Reference->FreeStatementManager(Fresh);
  Database->FreeStatementManager(Again);
  Reader->CloseDatabase(Reference);
}

// An idle client does not keep a cursor it let go of on the server: the
// ping timer's next tick frees it.
TEST_F(RemoteDatabaseTest, ThePingFreesACursorTheClientLetGoOf) {
  Run(*Database, u"INSERT INTO T VALUES (1, 'n')");
  TORVStatementManager* Select = Database->PrepareStatement(u"SELECT ID FROM T");
  std::atomic<int32_t> Frees{0};
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    if (Trace.FunctionCode == fcFreeCursor && Trace.ResultCode == -1) ++Frees;
  });
  std::unique_ptr<TORVCursor>(Select->Execute()).reset();
  EXPECT_EQ(Frees, 0);
  Session->SetPingInterval(1);
  Session->SetPing(true);
  EXPECT_TRUE(WaitUntil([&] { return Frees > 0; }, 5000));
  Session->SetPing(false);
  Session->SetTracing(false);
  Session->SetOnTrace(nullptr);
  EXPECT_EQ(Frees, 1);
  Database->FreeStatementManager(Select);
}

TEST_F(RemoteDatabaseTest, ClosingADatabaseFreesScriptsProceduresAndStatementsBeforeTheCloseRequest) {
  Run(*Database, u"CREATE PROCEDURE P (INOUT x INTEGER) BEGIN SET x = x + 1; END");
  Database->PrepareStatement(u"DELETE FROM T");
  Database->PrepareProcedure(u"P");
  Database->PrepareScript(u"SCRIPT BEGIN END");
  Database->PrepareStatement(u"DELETE FROM T WHERE ID = 1");
  std::vector<int32_t> Codes;
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    if (Trace.ResultCode == -1) Codes.push_back(Trace.FunctionCode);
  });
  TORVDatabaseManager* Closing = Database;
  Database = nullptr;
  Session->CloseDatabase(Closing);
  EXPECT_EQ(Closing, nullptr);
  EXPECT_EQ(Codes, (std::vector<int32_t>{fcFreeScript, fcFreeProcedure, fcFreeStatement, fcFreeStatement,
                                         fcCloseDatabase}));
  EXPECT_EQ(Registered(Session->GetDatabaseManagers()), 0);
}

TEST_F(RemoteDatabaseTest, ClosingTheSessionFreesWhatIsStillOpen) {
  Database->PrepareStatement(u"DELETE FROM T");
  Database->PrepareScript(u"SCRIPT BEGIN END");
  Database = nullptr;
  Session->Close();
  EXPECT_EQ(Registered(Session->GetDatabaseManagers()), 0);
  EXPECT_FALSE(Session->GetConnected());
}

TEST_F(RemoteDatabaseTest, DebugRunDeliversPausesAndCompletionAndReadsVariables) {
  TORVScriptManager* Script = Database->PrepareScript(ScriptText({
      "SCRIPT",                          // 1
      "BEGIN",                           // 2
      "  DECLARE x INTEGER DEFAULT 0;",  // 3
      "  SET x = 1;",                    // 4
      "  SET x = 2;",                    // 5
      "  SET x = 3;",                    // 6
      "END",                             // 7
  }));
  std::vector<std::string> Events;
  Session->SetOnDebugNotification([&](int32_t Line, const std::exception* Error, bool) {
    Events.push_back("pause " + std::to_string(Line) + (Error != nullptr ? " error" : ""));
  });
  Session->SetOnDebugCompletion([&](bool Stopped) { Events.push_back(Stopped ? "stopped" : "end"); });
  EXPECT_TRUE(Script->SetBreakpoint(5));
  EXPECT_TRUE(Script->BreakpointSet(5));
  EXPECT_FALSE(Script->BreakpointSet(6));
  Script->SetWantDebug(true);
  Script->Debug();
  EXPECT_EQ(Events, std::vector<std::string>{"pause 5"});
  TORVStringsList Names;
  Script->GetVariableNames(Names);
  ASSERT_EQ(Names.GetCount(), 1);
  EXPECT_EQ(Text(Names.GetStrings(0)), "x");
  const TORVVariableData Data = Script->GetVariableData(u"x");
  EXPECT_EQ(Text(Data.Name), "x");
  EXPECT_EQ(Data.VariableType, 0);
  EXPECT_GT(Data.Line, 0);
  EXPECT_GT(Data.Column, 0);
  EXPECT_FALSE(Data.DataType.empty());
  EXPECT_EQ(Data.Value, u"1");
  Script->StepOver();
  EXPECT_EQ(Events, (std::vector<std::string>{"pause 5", "pause 6"}));
  EXPECT_EQ(Script->GetVariableData(u"x").Value, u"2");
  Script->Resume();
  EXPECT_EQ(Events, (std::vector<std::string>{"pause 5", "pause 6", "end"}));
  EXPECT_EQ(Script->GetDebugCursor(), nullptr);
  EXPECT_TRUE(Script->RemoveBreakpoint(5));
  Database->FreeScriptManager(Script);
}

// ---------------------------------------------------------------------------
// Version gates, against a fake server

class RemoteGateTest : public RemoteTest {
 protected:
  // A fake server of Version that opens databases and stores as handle 1,
  // prepares everything as handle 2 with no parameters and answers every
  // other request with an empty body (runs: no output, no cursor).
  static TFakeServer::THandler Plain(int64_t Version) {
    return [Version](TWireEnd& End, int32_t Code, TWireReader&) {
      switch (Code) {
        case fcOpenDatabase:
        case fcOpenStore:
          End.Send(0, TWireBody().Int32(1).Bytes());
          break;
        case fcPrepareStatement:
        case fcPrepareProcedure:
        case fcPrepareScript:
          End.Send(0, Concat(TWireBody().Int32(2).Bytes(), EmptyParams()));
          break;
        case fcExecuteProcedure: {
          TWireBody Reply;
          if (Version >= 10600) Reply.Int32(9);
          Reply.Int32(0);
          End.Send(0, Reply.Bytes());
          break;
        }
        default:
          End.Send(0, TORVBytes());
      }
      return true;
    };
  }
  // The body of the last request with Code the fake server saw.
  static TORVBytes LastBody(TFakeServer& Fake, int32_t Code) {
    TORVBytes Body;
    for (const auto& [Seen, Bytes] : Fake.Requests())
      if (Seen == Code) Body = Bytes;
    return Body;
  }
};

TEST_F(RemoteGateTest, StartTransactionSendsItsLockTimeoutFrom203) {
  for (const int64_t Version : {20200, 20300}) {
    TFakeServer Fake(Version, Plain(Version));
    TORVRemoteSessionManager* Session = NewSession(Fake.Port(), false);
    TORVDatabaseManager* Database = Session->OpenDatabase(u"Db", ltShared);
    Database->StartTransaction({}, 77);
    TWireBody Expected;
    Expected.Int32(1).Int32(0);
    if (Version >= 20300) Expected.Int32(77);
    EXPECT_EQ(LastBody(Fake, fcStartTransaction), Expected.Bytes()) << Version;
    Database->StartTransaction({u"A", u"B"}, 5);
    TWireBody Named;
    Named.Int32(1).Int32(2).String(u"A").String(u"B");
    if (Version >= 20300) Named.Int32(5);
    EXPECT_EQ(LastBody(Fake, fcStartTransaction), Named.Bytes()) << Version;
    Session->CloseDatabase(Database);
    Session->Close();
  }
}

// A server of an older build commits flushed and unlocked whatever it is
// sent, so the flags go only to one of the wire's version.
TEST_F(RemoteGateTest, CommitSendsFlushAndKeepLocksToAServerOfTheWiresVersion) {
  for (const int64_t Version : {int64_t{23800}, WireProtocolVersion.Scaled()}) {
    TFakeServer Fake(Version, Plain(Version));
    TORVRemoteSessionManager* Session = NewSession(Fake.Port(), false);
    TORVDatabaseManager* Database = Session->OpenDatabase(u"Db", ltShared);
    Database->Commit(false, true);
    TWireBody Expected;
    Expected.Int32(1);
    if (Version >= WireProtocolVersion.Scaled()) Expected.Boolean(false).Boolean(true);
    EXPECT_EQ(LastBody(Fake, fcCommitTransaction), Expected.Bytes()) << Version;
    Session->CloseDatabase(Database);
    Session->Close();
  }
}

// A server of an older build reads no first batch's rows and no released
// cursors after the wants.
TEST_F(RemoteGateTest, ExecuteStatementAsksForAFirstBatchFromAServerOfTheWiresVersion) {
  for (const int64_t Version : {int64_t{23800}, WireProtocolVersion.Scaled()}) {
    TFakeServer Fake(Version, Plain(Version));
    TORVRemoteSessionManager* Session = NewSession(Fake.Port(), false);
    TORVDatabaseManager* Database = Session->OpenDatabase(u"Db", ltShared);
    TORVStatementManager* Statement = Database->PrepareStatement(u"S");
    EXPECT_EQ(Statement->Execute(), nullptr);
    TWireBody Expected;
    Expected.Int32(2)
        .Boolean(Statement->GetWantLiveResult())
        .Boolean(Statement->GetWantConstrained())
        .Boolean(Statement->GetWantExecutionPlan())
        .Int32(0)
        .Boolean(Statement->GetWantProgress())
        .Boolean(Statement->GetWantStatusMessages())
        .Boolean(Statement->GetWantLogMessages());
    if (Version >= WireProtocolVersion.Scaled()) Expected.Int32(TORVRemoteCursor::FirstBatchRows).Int32(0);
    EXPECT_EQ(LastBody(Fake, fcExecuteStatement), Concat(Expected.Bytes(), EmptyParams())) << Version;
    Database->FreeStatementManager(Statement);
    Session->CloseDatabase(Database);
    Session->Close();
  }
}

TEST_F(RemoteGateTest, ProcedureRunSendsMessageFlagsFrom102AndReadsElapsedTimeFrom106) {
  for (const int64_t Version : {10100, 10200, 10600}) {
    TFakeServer Fake(Version, Plain(Version));
    TORVRemoteSessionManager* Session = NewSession(Fake.Port(), false);
    TORVDatabaseManager* Database = Session->OpenDatabase(u"Db", ltShared);
    TORVProcedureManager* Procedure = Database->PrepareProcedure(u"P");
    EXPECT_EQ(Procedure->Execute(), nullptr);
    TWireBody Expected;
    Expected.Int32(2);
    if (Version >= 10200) Expected.Boolean(false).Boolean(false).Boolean(false);
    EXPECT_EQ(LastBody(Fake, fcExecuteProcedure), Concat(Expected.Bytes(), EmptyParams())) << Version;
    EXPECT_EQ(Procedure->GetElapsedTime(), Version >= 10600 ? 9u : 0u);
    Database->FreeProcedureManager(Procedure);
    Session->CloseDatabase(Database);
    Session->Close();
  }
}

TEST_F(RemoteGateTest, FileReadCountOutsideTheReplyLosesTheConnectionAndLeavesTheStream) {
  // Count asked 8 with 4 bytes; 9 with 9 bytes; -1; then a good one.
  int32_t Round = 0;
  TFakeServer Fake(23800, [&Round](TWireEnd& End, int32_t Code, TWireReader& Body) {
    if (Code != fcReadFileFromStore) return Plain(23800)(End, Code, Body);
    Body.Int32();
    const int32_t Asked = Body.Int32();
    TWireBody Reply;
    switch (Round++) {
      case 0:
        Reply.Int32(8).Int32(0x04030201);
        break;
      case 1:
        Reply.Int32(Asked + 1);
        for (int32_t I = 0; I <= Asked; ++I) Reply.Byte(7);
        break;
      case 2:
        Reply.Int32(-1);
        break;
      default:
        Reply.Int32(4).Int32(0x04030201);
    }
    End.Send(0, Reply.Bytes());
    return true;
  });
  TORVRemoteSessionManager* Session = NewSession(Fake.Port(), false);
  TORVStoreManager* Store = Session->OpenStore(u"Store", ltShared, false);
  TORVMemoryStream Dest(-1);
  Dest.WriteInteger(99);
  for (int32_t Bad = 0; Bad < 3; ++Bad) {
    TORVString Message;
    EXPECT_EQ(RaisedCode([&] { Store->ReadFile(Dest, 8); }, &Message), ORV_SERVER_CONNECTION_LOST_ERROR.Code)
        << Bad;
    EXPECT_NE(Text(Message).find("There was an error while receiving the stream"), std::string::npos);
    EXPECT_EQ(Dest.GetSize(), 4);
    EXPECT_EQ(Dest.GetPosition(), 4);
    EXPECT_FALSE(Session->GetConnected());
  }
  EXPECT_EQ(Store->ReadFile(Dest, 8), 4);
  EXPECT_EQ(Dest.GetSize(), 8);
  // Each bad reply came once: nothing was sent again.
  int32_t Reads = 0;
  for (const auto& Request : Fake.Requests()) Reads += Request.first == fcReadFileFromStore;
  EXPECT_EQ(Reads, 4);
  Session->CloseStore(Store);
}

}  // namespace orv::test
