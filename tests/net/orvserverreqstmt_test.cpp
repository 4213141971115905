// Prepared statements, procedures, scripts and the script debugger over the
// wire, against a live server on loopback: replies by client version,
// hostile parameter lists, callbacks during a run, and debug runs stepped
// from requests and from inside the client's notification handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <functional>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvcharset.h"
#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverdispatch.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverlayout.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserverthread.h"
#include "tests/net/orvservertabletest.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwirecursor.h"
#include "tests/support/orvwiresql.h"

namespace orv {
// Named apart: the unity build shares one unit among the folder's tests.
namespace stmtrequests {
namespace {

using test::TWireBody;
using test::TWireClient;
using test::TWireIdentity;
using test::TWireReader;
using test::TWireReply;

constexpr int32_t InvalidRequest = 1103;

TORVCurrency Version(int32_t Scaled) { return TORVCurrency::FromScaled(Scaled); }

// A prepared object as the client holds it: its handle and parameter list.
struct TPrepared {
  TWireReply Reply;
  int32_t Handle = 0;
  std::unique_ptr<TORVParamValues> Params = std::make_unique<TORVParamValues>(CharacterSetUnicode);
};

std::unique_ptr<TORVMemoryStream> StreamOf(const TORVBytes& Body) {
  auto Stream = std::make_unique<TORVMemoryStream>(CharacterSetUnicode);
  if (!Body.empty()) Stream->Write(Body.data(), static_cast<int32_t>(Body.size()));
  Stream->SetPosition(0);
  return Stream;
}

TORVBytes BytesOf(TORVMemoryStream& Stream) {
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

TORVBytes Concat(TORVBytes Head, const TORVBytes& Tail) {
  Head.insert(Head.end(), Tail.begin(), Tail.end());
  return Head;
}

TORVBytes ParamBytes(TORVParamValues& Params) {
  TORVMemoryStream Stream(CharacterSetUnicode);
  Params.Save(Stream);
  return BytesOf(Stream);
}

struct TWants {
  bool Progress = false;
  bool StatusMessages = false;
  bool LogMessages = false;
};

TWireBody& Wants(TWireBody& Body, const TWants& W) {
  return Body.Boolean(W.Progress).Boolean(W.StatusMessages).Boolean(W.LogMessages);
}

// The reply of Execute Statement as a client of Version reads it; the
// cursor part is read up to its handle.
struct TStatementResult {
  bool LiveResult = false;
  TORVString ExecutionPlan;
  int32_t AffectedRowCount = 0;
  int32_t ElapsedTime = 0;
  bool StmtResult = false;
  int32_t CursorHandle = 0;
  int64_t Left = 0;
};

// The fields of the reply up to the cursor part.
TStatementResult ReadStatementFields(TWireReader& Reader, bool WithStmtResult) {
  TStatementResult Result;
  Result.LiveResult = Reader.Boolean();
  Result.ExecutionPlan = Reader.String();
  Result.AffectedRowCount = Reader.Int32();
  Result.ElapsedTime = Reader.Int32();
  if (WithStmtResult) Result.StmtResult = Reader.Boolean();
  return Result;
}

TStatementResult ReadStatementResult(const TWireReply& Reply, bool WithStmtResult) {
  TWireReader Reader = Reply.Reader();
  TStatementResult Result = ReadStatementFields(Reader, WithStmtResult);
  Result.CursorHandle = Reader.Int32();
  Result.Left = Reader.Left();
  return Result;
}

class StatementRequestsTest : public test::ServerTest {
 protected:
  std::unique_ptr<TWireClient> Client(TWireIdentity Identity = TWireIdentity()) {
    auto Made = Server().LoggedInClient(std::move(Identity));
    EXPECT_NE(Made, nullptr);
    return Made;
  }

  static int32_t OpenDatabase(TWireClient& Client, const TORVString& Name) {
    TWireReply Reply = Client.Request(fcOpenDatabase, TWireBody().String(Name).Byte(ltShared).Bytes());
    EXPECT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
    return Reply.Reader().Int32();
  }

  static TPrepared Prepare(TWireClient& Client, int32_t Code, int32_t Database, const TORVString& Text) {
    TPrepared Prepared;
    Prepared.Reply = Client.Request(Code, TWireBody().Int32(Database).String(Text).Bytes());
    if (Prepared.Reply.Code != 0) return Prepared;
    auto Stream = StreamOf(Prepared.Reply.Body);
    Prepared.Handle = Stream->ReadInteger();
    Prepared.Params->Load(*Stream);
    return Prepared;
  }

  static TORVBytes ExecuteStatementBody(int32_t Handle, const TWants& W, const TORVBytes& Params) {
    TWireBody Body;
    Body.Int32(Handle).Boolean(true).Boolean(false).Boolean(false).Int32(0);
    return Concat(Wants(Body, W).Bytes(), Params);
  }

  // A logged-in client of the wire's version.
  std::unique_ptr<TWireClient> CurrentClient() {
    TWireIdentity Identity;
    Identity.Version = WireProtocolVersion;
    return Client(Identity);
  }

  // Execute Statement as a client of the wire's version sends it: FirstRows
  // read ahead, the cursors of Freed freed before the run.
  static TWireReply ExecuteCurrent(TWireClient& Client, TPrepared& Statement, const TWants& W, int32_t FirstRows,
                                   const std::vector<int32_t>& Freed = {}) {
    TWireBody Body;
    Body.Int32(Statement.Handle).Boolean(true).Boolean(false).Boolean(false).Int32(0);
    Wants(Body, W).Int32(FirstRows).Int32(static_cast<int32_t>(Freed.size()));
    for (const int32_t Handle : Freed) Body.Int32(Handle);
    return Client.Request(fcExecuteStatement, Concat(Body.Bytes(), ParamBytes(*Statement.Params)));
  }

  // A First Row of Rows on the cursor of Handle answers Batch.
  static void ExpectFirstRowAnswers(TWireClient& Client, int32_t Handle, int32_t Rows,
                                    const test::TWireRowBatch& Batch) {
    const TWireReply First = Client.Request(fcFirstRow, TWireBody().Int32(Handle).Int32(Rows).Bytes());
    ASSERT_EQ(First.Code, 0) << StringToUtf8(First.Message());
    TWireReader Again = First.Reader();
    test::ReadCursorState(Again);
    const test::TWireRowBatch Asked = test::ReadRowBatch(Again);
    EXPECT_EQ(Asked.Bytes, Batch.Bytes);
    EXPECT_EQ(Asked.AtBOF, Batch.AtBOF);
    EXPECT_EQ(Asked.AtEOF, Batch.AtEOF);
  }

  static TWireReply ExecuteStatement(TWireClient& Client, TPrepared& Statement, const TWants& W = TWants()) {
    return Client.Request(fcExecuteStatement, ExecuteStatementBody(Statement.Handle, W, ParamBytes(*Statement.Params)));
  }

  static TWireReply ExecuteScript(TWireClient& Client, TPrepared& Script, const TWants& W = TWants()) {
    TWireBody Body;
    Body.Int32(Script.Handle);
    return Client.Request(fcExecuteScript, Concat(Wants(Body, W).Bytes(), ParamBytes(*Script.Params)));
  }

  // Prepares and runs Text in Database; the reply of the execution.
  static TWireReply Run(TWireClient& Client, int32_t Database, const TORVString& Text) {
    TPrepared Statement = Prepare(Client, fcPrepareStatement, Database, Text);
    EXPECT_EQ(Statement.Reply.Code, 0) << StringToUtf8(Text) << ": " << StringToUtf8(Statement.Reply.Message());
    TWireReply Reply = ExecuteStatement(Client, Statement);
    EXPECT_EQ(Reply.Code, 0) << StringToUtf8(Text) << ": " << StringToUtf8(Reply.Message());
    EXPECT_EQ(Client.Request(fcFreeStatement, TWireBody().Int32(Statement.Handle).Bytes()).Code, 0);
    return Reply;
  }

  // A database "Test" with table T (ID, Name) of Rows rows, opened.
  int32_t TestDatabase(TWireClient& Client, int32_t Rows = 3) {
    const int32_t Configuration = OpenDatabase(Client, u"Configuration");
    Run(Client, Configuration,
        u"CREATE DATABASE \"Test\" PATH '" + Utf8ToString(FolderName8()) + u"Test'");
    const int32_t Database = OpenDatabase(Client, u"Test");
    Run(Client, Database, u"CREATE TABLE T (ID INTEGER, Name VARCHAR(20))");
    for (int32_t Row = 1; Row <= Rows; ++Row)
      Run(Client, Database,
          u"INSERT INTO T VALUES (" + IntToString(Row) + u", 'Name " + IntToString(Row) + u"')");
    return Database;
  }

  std::string FolderName8() { return StringToUtf8(FolderName()); }
};

TEST_F(StatementRequestsTest, AnUpdateAnswersNoCursorAndItsRowCountInTheLayoutOfEachVersion) {
  struct TCase {
    int32_t Version;
    bool StmtResult;
  };
  const TCase Cases[] = {{23800, true}, {20800, true}, {20700, false}, {10500, false}};
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  TestDatabase(*Admin);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Version);
    TWireIdentity Identity;
    Identity.Version = Version(Case.Version);
    Identity.ProcessName = u"Version:" + IntToString(Case.Version);
    auto Older = Client(Identity);
    ASSERT_NE(Older, nullptr);
    const int32_t Database = OpenDatabase(*Older, u"Test");
    TPrepared Update = Prepare(*Older, fcPrepareStatement, Database, u"UPDATE T SET Name = 'x' WHERE ID >= ?");
    ASSERT_EQ(Update.Reply.Code, 0) << StringToUtf8(Update.Reply.Message());
    ASSERT_EQ(Update.Params->GetCount(), 1);
    Update.Params->GetParams(0)->SetAsInteger(2);
    const TWireReply Reply = ExecuteStatement(*Older, Update);
    ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
    const TStatementResult Result = ReadStatementResult(Reply, Case.StmtResult);
    EXPECT_EQ(Result.AffectedRowCount, 2);
    EXPECT_EQ(Result.CursorHandle, 0);
    EXPECT_EQ(Result.Left, 0);
  }
}

TEST_F(StatementRequestsTest, ExecuteRoutinesCarryOutputParamsAndElapsedTimeByVersion) {
  // A 1.05 client reads the script's reply without the elapsed time; the
  // statement reply of such a client begins with LiveResult.
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin);
  for (const int32_t Scaled : {23800, 10600, 10500}) {
    SCOPED_TRACE(Scaled);
    TWireIdentity Identity;
    Identity.Version = Version(Scaled);
    Identity.ProcessName = u"Version:" + IntToString(Scaled);
    auto Older = Client(Identity);
    ASSERT_NE(Older, nullptr);
    const int32_t Opened = OpenDatabase(*Older, u"Test");
    TPrepared Script =
        Prepare(*Older, fcPrepareScript, Opened, u"SCRIPT (IN p INTEGER, OUT r INTEGER) BEGIN SET r = p * 2; END");
    ASSERT_EQ(Script.Reply.Code, 0) << StringToUtf8(Script.Reply.Message());
    ASSERT_EQ(Script.Params->GetCount(), 2);
    Script.Params->GetParams(0)->SetAsInteger(21);
    const TWireReply Reply = ExecuteScript(*Older, Script);
    ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
    auto Stream = StreamOf(Reply.Body);
    Script.Params->LoadOutputParams(*Stream);
    EXPECT_EQ(Script.Params->GetParams(1)->GetAsInteger(), 42);
    if (Scaled >= 10600) Stream->ReadInteger();
    EXPECT_EQ(Stream->ReadInteger(), 0);
    EXPECT_EQ(Stream->GetAvailable(), 0);
    EXPECT_EQ(Older->Request(fcFreeScript, TWireBody().Int32(Script.Handle).Bytes()).Code, 0);
    // The freed handle is gone.
    EXPECT_EQ(ExecuteScript(*Older, Script).Code, InvalidRequest);
  }
  (void)Database;
}

TEST_F(StatementRequestsTest, AParameterListOfTheWrongLengthOrCutShortChangesNothing) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin);
  TPrepared Update = Prepare(*Admin, fcPrepareStatement, Database, u"UPDATE T SET Name = ? WHERE ID = ?");
  ASSERT_EQ(Update.Reply.Code, 0) << StringToUtf8(Update.Reply.Message());
  ASSERT_EQ(Update.Params->GetCount(), 2);
  Update.Params->GetParams(0)->SetAsString(u"changed");
  Update.Params->GetParams(1)->SetAsInteger(1);
  const TORVBytes Good = ParamBytes(*Update.Params);
  // The code a local load of the first Size bytes of Good raises.
  const auto LoaderError = [&](size_t Size) {
    TORVParamValues Model(CharacterSetUnicode);
    auto Stream = StreamOf(TORVBytes(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Size)));
    try {
      Model.Load(*Stream);
    } catch (const EORVException& E) {
      return E.ErrorCode();
    }
    return 0;
  };

  // Lists of one and three parameters built from the statement's own.
  const auto ListOf = [&](std::initializer_list<int32_t> Positions) {
    TORVMemoryStream Stream(CharacterSetUnicode);
    Stream.WriteInteger(static_cast<int32_t>(Positions.size()));
    for (const int32_t Position : Positions) Update.Params->GetParams(Position)->Save(Stream);
    return BytesOf(Stream);
  };
  struct TCase {
    const char* Name;
    TORVBytes Params;
    int32_t Code;
  };
  const TCase Cases[] = {
      {"one parameter", ListOf({0}), InvalidRequest},
      {"three parameters", ListOf({0, 1, 1}), InvalidRequest},
      {"a huge count", TWireBody().Int32(0x7fffffff).Bytes(), InvalidRequest},
      {"a negative count", TWireBody().Int32(-1).Bytes(), InvalidRequest},
      {"the last record cut short", TORVBytes(Good.begin(), Good.end() - 3), LoaderError(Good.size() - 3)},
      {"no list at all", TORVBytes(), LoaderError(0)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TWireReply Reply =
        Admin->Request(fcExecuteStatement, ExecuteStatementBody(Update.Handle, TWants(), Case.Params));
    EXPECT_EQ(Reply.Code, Case.Code) << StringToUtf8(Reply.Message());
  }
  // Nothing ran and the statement kept its parameters: the good list runs
  // and changes exactly one row.
  const TWireReply Reply = Admin->Request(fcExecuteStatement, ExecuteStatementBody(Update.Handle, TWants(), Good));
  ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
  EXPECT_EQ(ReadStatementResult(Reply, true).AffectedRowCount, 1);
  const TWireReply Count = Run(*Admin, Database, u"UPDATE T SET ID = ID WHERE Name = 'changed'");
  EXPECT_EQ(ReadStatementResult(Count, true).AffectedRowCount, 1);
}

TEST_F(StatementRequestsTest, EveryExecutionRefusesAParameterListOfAnotherLength) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin);
  Run(*Admin, Database, u"CREATE PROCEDURE p (INOUT x INTEGER) BEGIN SET x = x + 1; END");
  TPrepared Statement = Prepare(*Admin, fcPrepareStatement, Database, u"DELETE FROM T WHERE ID = ?");
  TPrepared Procedure = Prepare(*Admin, fcPrepareProcedure, Database, u"p");
  TPrepared Script = Prepare(*Admin, fcPrepareScript, Database, u"SCRIPT (IN p INTEGER) BEGIN END");
  const TORVBytes NoWants = TWireBody().Boolean(false).Boolean(false).Boolean(false).Bytes();
  const TORVBytes Empty = TWireBody().Int32(0).Bytes();
  struct TCase {
    int32_t Code;
    TORVBytes Head;
  };
  const TCase Cases[] = {
      {fcExecuteStatement, TWireBody().Int32(Statement.Handle).Boolean(true).Boolean(false).Boolean(false).Int32(0)
                               .Boolean(false).Boolean(false).Boolean(false).Bytes()},
      {fcExecuteProcedure, Concat(TWireBody().Int32(Procedure.Handle).Bytes(), NoWants)},
      {fcExecuteScript, Concat(TWireBody().Int32(Script.Handle).Bytes(), NoWants)},
      {fcDebugScript, Concat(Concat(TWireBody().Int32(Script.Handle).Bytes(), NoWants),
                             TWireBody().Boolean(true).Boolean(false).Bytes())},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Code);
    EXPECT_EQ(Admin->Request(Case.Code, Concat(Case.Head, Empty)).Code, InvalidRequest);
  }
  // Nothing ran: the statement with its own list deletes the row.
  Statement.Params->GetParams(0)->SetAsInteger(2);
  EXPECT_EQ(ReadStatementResult(ExecuteStatement(*Admin, Statement), true).AffectedRowCount, 1);
}

TEST_F(StatementRequestsTest, UnknownHandlesAreAnsweredInvalidAndTheNextRequestWorks) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin);
  TPrepared Statement = Prepare(*Admin, fcPrepareStatement, Database, u"UPDATE T SET ID = ID");
  TPrepared Script = Prepare(*Admin, fcPrepareScript, Database, u"SCRIPT BEGIN END");
  ASSERT_EQ(Script.Reply.Code, 0) << StringToUtf8(Script.Reply.Message());
  const int32_t Unknown = 987654;
  const TORVBytes Empty = ParamBytes(*Statement.Params);
  struct TCase {
    int32_t Code;
    TORVBytes Body;
  };
  const TCase Cases[] = {
      {fcPrepareStatement, TWireBody().Int32(Unknown).String(u"SELECT * FROM T").Bytes()},
      {fcPrepareProcedure, TWireBody().Int32(Unknown).String(u"P").Bytes()},
      {fcPrepareScript, TWireBody().Int32(Unknown).String(u"SCRIPT BEGIN END").Bytes()},
      {fcExecuteStatement, ExecuteStatementBody(Unknown, TWants(), Empty)},
      {fcExecuteScript, Concat(TWireBody().Int32(Unknown).Boolean(false).Boolean(false).Boolean(false).Bytes(), Empty)},
      {fcExecuteProcedure, Concat(TWireBody().Int32(Unknown).Boolean(false).Boolean(false).Boolean(false).Bytes(),
                                  Empty)},
      {fcFreeStatement, TWireBody().Int32(Unknown).Bytes()},
      {fcFreeProcedure, TWireBody().Int32(Unknown).Bytes()},
      {fcFreeScript, TWireBody().Int32(Unknown).Bytes()},
      {fcDebugScript, TWireBody().Int32(Unknown).Bytes()},
      {fcGetScriptCursor, TWireBody().Int32(Unknown).Bytes()},
      {fcSetScriptBreakpoint, TWireBody().Int32(Unknown).Int32(1).Bytes()},
      {fcPauseScript, TWireBody().Int32(Unknown).Bytes()},
      {fcGetScriptVariableNames, TWireBody().Int32(Unknown).Bytes()},
      {fcGetScriptVariableData, TWireBody().Int32(Unknown).String(u"x").Bytes()},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Code);
    const TWireReply Reply = Admin->Request(Case.Code, Case.Body);
    EXPECT_EQ(Reply.Code, InvalidRequest);
    EXPECT_EQ(Reply.Message(), ORV_INVALID_REQUEST_ERROR.Format);
  }
  EXPECT_EQ(ReadStatementResult(ExecuteStatement(*Admin, Statement), true).AffectedRowCount, 3);
}

TEST_F(StatementRequestsTest, ErrorsOfPreparingAndExecutingCarryTheirPosition) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin);
  const TPrepared Bad = Prepare(*Admin, fcPrepareStatement, Database, u"SELECT * FROM\r\n  Missing");
  EXPECT_NE(Bad.Reply.Code, 0);
  TWireReader Reader = Bad.Reply.Reader();
  Reader.String();
  EXPECT_EQ(Reader.Int32(), 2);
  EXPECT_GT(Reader.Int32(), 0);
  // The session goes on.
  EXPECT_EQ(ReadStatementResult(Run(*Admin, Database, u"DELETE FROM T WHERE ID = 1"), true).AffectedRowCount, 1);
}

TEST_F(StatementRequestsTest, ACachedStatementComesBackUnderItsHandle) {
  TWireIdentity Identity;
  TORVBytes Connect = test::WireConnectBody(Identity);
  // The statement cache size is the connect body's last field but one.
  TORVMemoryStream Patch(CharacterSetUnicode);
  Patch.WriteInteger(4);
  std::copy(Patch.GetMemory(), Patch.GetMemory() + 4, Connect.end() - 8);
  auto Admin = Server().NewClient(Identity);
  Admin->Send(fcConnectSession, Connect);
  ASSERT_EQ(Admin->ReadReply().Code, 0);
  ASSERT_EQ(Admin->Login(test::ServerAdminName, test::ServerAdminPassword).Code, 0);
  const int32_t Database = TestDatabase(*Admin);
  const TORVString Text = u"UPDATE T SET ID = ID WHERE ID = ?";
  const TPrepared First = Prepare(*Admin, fcPrepareStatement, Database, Text);
  ASSERT_EQ(First.Reply.Code, 0);
  EXPECT_EQ(Admin->Request(fcFreeStatement, TWireBody().Int32(First.Handle).Bytes()).Code, 0);
  TPrepared Second = Prepare(*Admin, fcPrepareStatement, Database, Text);
  ASSERT_EQ(Second.Reply.Code, 0);
  EXPECT_EQ(Second.Handle, First.Handle);
  Second.Params->GetParams(0)->SetAsInteger(2);
  EXPECT_EQ(ReadStatementResult(ExecuteStatement(*Admin, Second), true).AffectedRowCount, 1);
  // Freed again and then dropped from the cache: a new prepare makes a
  // new statement.
  EXPECT_EQ(Admin->Request(fcFreeStatement, TWireBody().Int32(Second.Handle).Bytes()).Code, 0);
  EXPECT_EQ(Admin->Request(fcFreeCachedStatements, TWireBody().String(u"Test").Bytes()).Code, 0);
  EXPECT_EQ(ExecuteStatement(*Admin, Second).Code, InvalidRequest);
}


TEST_F(StatementRequestsTest, ASelectAnswersACursorWhoseRowsTheCursorRequestsRead) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin, 5);
  TPrepared Select =
      Prepare(*Admin, fcPrepareStatement, Database, u"SELECT ID, Name FROM T WHERE ID > ? ORDER BY ID DESC");
  ASSERT_EQ(Select.Reply.Code, 0) << StringToUtf8(Select.Reply.Message());
  Select.Params->GetParams(0)->SetAsInteger(2);
  const TWireReply Reply = ExecuteStatement(*Admin, Select);
  ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
  TWireReader Reader = Reply.Reader();
  ReadStatementFields(Reader, true);
  test::TWireCursor Cursor(Admin->Identity().Version, CharacterSetUnicode);
  ASSERT_TRUE(Cursor.ReadResultCursor(Reader));
  EXPECT_EQ(Reader.Left(), 0);
  EXPECT_NE(Cursor.Handle, 0);
  EXPECT_EQ(Cursor.State.RowCount, 3);
  for (const int32_t RowsToRead : {1, 2, 10}) {
    SCOPED_TRACE(RowsToRead);
    const TWireReply First = Admin->Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(RowsToRead).Bytes());
    ASSERT_EQ(First.Code, 0) << StringToUtf8(First.Message());
    TWireReader Rows = First.Reader();
    test::ReadCursorState(Rows);
    const test::TWireRowBatch Batch = test::ReadRowBatch(Rows);
    const std::vector<TORVString> All = {u"5", u"4", u"3"};
    // Position 0 holds the row's own ID; the selected columns follow.
    EXPECT_EQ(Cursor.ColumnText(Batch, 1),
              std::vector<TORVString>(All.begin(), All.begin() + std::min<size_t>(RowsToRead, All.size())));
  }
  EXPECT_EQ(Admin->Request(fcFreeCursor, TWireBody().Int32(Cursor.Handle).Bytes()).Code, 0);
  EXPECT_EQ(Admin->Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(1).Bytes()).Code, InvalidRequest);
}

// A client of the wire's version gets, behind a result cursor's
// description, the state and rows First Row would answer, and the cursor
// stays where a run leaves it: a First Row afterwards answers the same and
// a Next Row from an empty synchronize state goes on from the first row.
// An older client's reply ends with the description. The cursors a run
// names are freed before it runs; handles the session does not hold are
// passed over.
TEST_F(StatementRequestsTest, ASelectCarriesItsFirstBatchAndFreesTheCursorsItNamesFromTheWiresVersion) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  TestDatabase(*Admin, 5);
  for (const TORVCurrency ClientVersion : {Version(23800), WireProtocolVersion}) {
    SCOPED_TRACE(ClientVersion.Scaled());
    const bool Current = ClientVersion >= WireProtocolVersion;
    TWireIdentity Identity;
    Identity.Version = ClientVersion;
    Identity.ProcessName = u"Version:" + IntToString(ClientVersion.Scaled());
    auto Peer = Client(Identity);
    ASSERT_NE(Peer, nullptr);
    const int32_t Database = OpenDatabase(*Peer, u"Test");
    TPrepared Select =
        Prepare(*Peer, fcPrepareStatement, Database, u"SELECT ID, Name FROM T WHERE ID > ? ORDER BY ID DESC");
    ASSERT_EQ(Select.Reply.Code, 0) << StringToUtf8(Select.Reply.Message());
    Select.Params->GetParams(0)->SetAsInteger(2);
    // Each run asks for two rows and frees the cursor of the one before.
    auto Execute = [&](std::initializer_list<int32_t> Freed) {
      TWireBody Body;
      Body.Int32(Select.Handle).Boolean(true).Boolean(false).Boolean(false).Int32(0);
      Wants(Body, TWants());
      if (Current) {
        Body.Int32(2).Int32(static_cast<int32_t>(Freed.size()));
        for (const int32_t Handle : Freed) Body.Int32(Handle);
      }
      return Peer->Request(fcExecuteStatement, Concat(Body.Bytes(), ParamBytes(*Select.Params)));
    };
    const TWireReply Reply = Execute({});
    ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
    TWireReader Reader = Reply.Reader();
    ReadStatementFields(Reader, true);
    test::TWireCursor Cursor(ClientVersion, CharacterSetUnicode);
    ASSERT_TRUE(Cursor.ReadResultCursor(Reader));
    if (Current) {
      const test::TWireCursorState State = test::ReadCursorState(Reader);
      const test::TWireRowBatch Batch = test::ReadRowBatch(Reader);
      EXPECT_EQ(State.RowCount, 3);
      EXPECT_TRUE(Batch.AtBOF);
      EXPECT_FALSE(Batch.AtEOF);
      EXPECT_EQ(Cursor.ColumnText(Batch, 1), (std::vector<TORVString>{u"5", u"4"}));
      ExpectFirstRowAnswers(*Peer, Cursor.Handle, 2, Batch);
    }
    EXPECT_EQ(Reader.Left(), 0);
    const TWireReply Second = Execute({Cursor.Handle, 987654});
    ASSERT_EQ(Second.Code, 0) << StringToUtf8(Second.Message());
    TWireReader SecondReader = Second.Reader();
    ReadStatementFields(SecondReader, true);
    test::TWireCursor Next(ClientVersion, CharacterSetUnicode);
    ASSERT_TRUE(Next.ReadResultCursor(SecondReader));
    // The batch moved the cursor as First Row does; Next Row from the
    // first row (the client's synchronize state names it) goes to the
    // second.
    TWireBody Step;
    Step.Int32(Next.Handle);
    if (Current) {
      test::ReadCursorState(SecondReader);
      const test::TWireRowBatch Batch = test::ReadRowBatch(SecondReader);
      Next.WriteSync(Step, Batch.Records(Next.RowImageSize()).at(0).Image, false, false).Int32(1);
    } else {
      Next.WriteEmptySync(Step, false, false).Int32(1);
    }
    const TWireReply Moved = Peer->Request(fcNextRow, Step.Bytes());
    ASSERT_EQ(Moved.Code, 0) << StringToUtf8(Moved.Message());
    TWireReader MovedReader = Moved.Reader();
    test::ReadCursorState(MovedReader);
    EXPECT_EQ(Next.ColumnText(test::ReadRowBatch(MovedReader), 1), std::vector<TORVString>{u"4"});
    // Only the run of the wire's version freed the first cursor (whose
    // handle the second may have taken).
    EXPECT_EQ(Peer->Request(fcFreeCursor, TWireBody().Int32(Next.Handle).Bytes()).Code, 0);
    const int32_t FirstAfter = Peer->Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(1).Bytes()).Code;
    EXPECT_EQ(FirstAfter, Current ? InvalidRequest : 0);
  }
}

// A point SELECT of the wire's version, run again after another session
// changed its row between the runs: each reply's first batch holds the
// row as written, and is what First Row answers right after; the writer
// is never held off by what a run kept. Alike whether the run reads its
// batch within the run's own read hold (no callbacks asked for) or after
// it (status messages asked for).
TEST_F(StatementRequestsTest, APointSelectsBatchIsTheRowAnotherSessionWroteBetweenRuns) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t AdminDatabase = TestDatabase(*Admin, 4);
  auto Peer = CurrentClient();
  ASSERT_NE(Peer, nullptr);
  const int32_t Database = OpenDatabase(*Peer, u"Test");
  TPrepared Select = Prepare(*Peer, fcPrepareStatement, Database, u"SELECT ID, Name FROM T WHERE ID = ?");
  ASSERT_EQ(Select.Reply.Code, 0) << StringToUtf8(Select.Reply.Message());
  int32_t Previous = 0;
  for (const bool StatusMessages : {false, true}) {
    for (int32_t Round = 1; Round <= 3; ++Round) {
      SCOPED_TRACE(std::to_string(StatusMessages) + " round " + std::to_string(Round));
      const TORVString Name = u"Round " + IntToString(Round) + (StatusMessages ? u" s" : u"");
      const int32_t Id = 1 + Round % 2;
      Run(*Admin, AdminDatabase, u"UPDATE T SET Name = '" + Name + u"' WHERE ID = " + IntToString(Id));
      Select.Params->GetParams(0)->SetAsInteger(Id);
      TWants W;
      W.StatusMessages = StatusMessages;
      const TWireReply Reply =
          ExecuteCurrent(*Peer, Select, W, 1, Previous != 0 ? std::vector<int32_t>{Previous} : std::vector<int32_t>{});
      ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
      TWireReader Reader = Reply.Reader();
      ReadStatementFields(Reader, true);
      test::TWireCursor Cursor(WireProtocolVersion, CharacterSetUnicode);
      ASSERT_TRUE(Cursor.ReadResultCursor(Reader));
      EXPECT_EQ(Cursor.State.RowCount, 1);
      test::ReadCursorState(Reader);
      const test::TWireRowBatch Batch = test::ReadRowBatch(Reader);
      EXPECT_EQ(Reader.Left(), 0);
      EXPECT_EQ(Cursor.ColumnText(Batch, 2), std::vector<TORVString>{Name});
      ExpectFirstRowAnswers(*Peer, Cursor.Handle, 1, Batch);
      Previous = Cursor.Handle;
    }
  }
}

// The fields a run of the wire's version adds are checked before anything
// runs or is allocated: a negative row count, more cursors than a run may
// free, and a count the body cannot hold are refused, and nothing ran.
TEST_F(StatementRequestsTest, AHostileFirstBatchOrFreedCursorCountIsRefusedBeforeTheRun) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  TestDatabase(*Admin);
  auto Peer = CurrentClient();
  ASSERT_NE(Peer, nullptr);
  const int32_t Database = OpenDatabase(*Peer, u"Test");
  TPrepared Delete = Prepare(*Peer, fcPrepareStatement, Database, u"DELETE FROM T");
  ASSERT_EQ(Delete.Reply.Code, 0) << StringToUtf8(Delete.Reply.Message());
  const TORVBytes Params = ParamBytes(*Delete.Params);
  struct TCase {
    const char* Name;
    int32_t FirstRows;
    int32_t FreedCount;
    int32_t HandlesSent;
  };
  const TCase Cases[] = {{"negative rows", -1, 0, 0},
                         {"most negative rows", INT32_MIN, 0, 0},
                         {"too many cursors", 1, 65, 65},
                         {"huge cursor count", 1, 0x7fffffff, 0},
                         {"negative cursor count", 1, -1, 0},
                         {"count beyond the body", 1, 60, 0}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWireBody Body;
    Body.Int32(Delete.Handle).Boolean(true).Boolean(false).Boolean(false).Int32(0);
    Wants(Body, TWants()).Int32(Case.FirstRows).Int32(Case.FreedCount);
    for (int32_t Handle = 0; Handle < Case.HandlesSent; ++Handle) Body.Int32(Handle + 1);
    EXPECT_EQ(Peer->Request(fcExecuteStatement, Concat(Body.Bytes(), Params)).Code, InvalidRequest);
  }
  const TWireReply Count = Run(*Admin, OpenDatabase(*Admin, u"Test"), u"UPDATE T SET ID = ID");
  EXPECT_EQ(ReadStatementResult(Count, true).AffectedRowCount, 3);
}

TEST_F(StatementRequestsTest, AProcedureSendsTheMessagesItsClientWantsAndOlderClientsSendNoWants) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin);
  Run(*Admin, Database,
      u"CREATE PROCEDURE p (INOUT x INTEGER) BEGIN SET STATUS MESSAGE TO 'busy'; "
      u"SET LOG MESSAGE TO 'noted'; SET x = x + 1; END");
  struct TCase {
    int32_t Version;
    TWants Wants;
    std::vector<std::string> Callbacks;
  };
  const TCase Cases[] = {
      {23800, {false, true, true}, {"status busy", "log noted"}},
      {23800, {false, false, true}, {"log noted"}},
      {23800, {false, false, false}, {}},
      // Before 1.02 there are no wants: the procedure runs without callbacks.
      {10100, {}, {}},
      {10500, {false, true, false}, {"status busy"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Version);
    TWireIdentity Identity;
    Identity.Version = Version(Case.Version);
    Identity.ProcessName = u"Procedure:" + IntToString(Case.Version);
    auto Caller = Client(Identity);
    ASSERT_NE(Caller, nullptr);
    // The procedure's own messages; the engine adds status lines of its own.
    std::vector<std::string> Callbacks;
    int32_t StatusLines = 0;
    Caller->SetCallbackHandler([&](int32_t Code, TWireReader& Callback, TWireBody& Answer) {
      const std::string Text = StringToUtf8(Callback.String());
      if (Code == fcStatusMessageCallback) ++StatusLines;
      if (Code == fcStatusMessageCallback && Text == "busy") Callbacks.push_back("status " + Text);
      if (Code == fcLogMessageCallback) Callbacks.push_back("log " + Text);
      if (Code == fcProgressCallback) Answer.Boolean(true);
      return true;
    });
    const int32_t Opened = OpenDatabase(*Caller, u"Test");
    TPrepared Procedure = Prepare(*Caller, fcPrepareProcedure, Opened, u"p");
    ASSERT_EQ(Procedure.Reply.Code, 0) << StringToUtf8(Procedure.Reply.Message());
    ASSERT_EQ(Procedure.Params->GetCount(), 1);
    Procedure.Params->GetParams(0)->SetAsInteger(41);
    TWireBody Body;
    Body.Int32(Procedure.Handle);
    if (Case.Version >= 10200) Wants(Body, Case.Wants);
    const TWireReply Reply =
        Caller->Request(fcExecuteProcedure, Concat(Body.Bytes(), ParamBytes(*Procedure.Params)));
    ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
    EXPECT_EQ(Callbacks, Case.Callbacks);
    EXPECT_EQ(StatusLines > 0, Case.Wants.StatusMessages);
    auto Stream = StreamOf(Reply.Body);
    Procedure.Params->LoadOutputParams(*Stream);
    EXPECT_EQ(Procedure.Params->GetParams(0)->GetAsInteger(), 42);
    if (Case.Version >= 10600) Stream->ReadInteger();
    EXPECT_EQ(Stream->ReadInteger(), 0);
    EXPECT_EQ(Stream->GetAvailable(), 0);
    EXPECT_EQ(Caller->Request(fcFreeProcedure, TWireBody().Int32(Procedure.Handle).Bytes()).Code, 0);
  }
}

TEST_F(StatementRequestsTest, WithoutProgressAStatementStillStopsWhenAReconnectCancelsIt) {
  auto Admin = Client();
  ASSERT_NE(Admin, nullptr);
  const int32_t Database = TestDatabase(*Admin, 25);
  for (int32_t Round = 0; Round < 3; ++Round)
    Run(*Admin, Database, u"INSERT INTO T SELECT ID + (SELECT MAX(ID) FROM T), Name FROM T");
  std::atomic<int32_t> Progress{0};
  Admin->SetCallbackHandler([&](int32_t Code, TWireReader&, TWireBody& Answer) {
    if (Code == fcProgressCallback) {
      ++Progress;
      Answer.Boolean(true);
    }
    return true;
  });
  // Far more rows than the test waits for: only the cancel ends it soon.
  TPrepared Join =
      Prepare(*Admin, fcPrepareStatement, Database, u"SELECT COUNT(*) FROM T a, T b, T c WHERE a.Name <> c.Name");
  ASSERT_EQ(Join.Reply.Code, 0) << StringToUtf8(Join.Reply.Message());
  const auto Started = std::chrono::steady_clock::now();
  Admin->Send(fcExecuteStatement, ExecuteStatementBody(Join.Handle, TWants(), ParamBytes(*Join.Params)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TWireIdentity Identity;
  auto Successor = Server().NewClient(Identity);
  const TWireReply Reconnected = Successor->Reconnect(Admin->Handle(), Admin->UniqueID());
  EXPECT_EQ(Reconnected.Code, 0) << StringToUtf8(Reconnected.Message());
  // The statement stopped at its next progress decision, without a
  // progress callback, and answered before the old connection closed.
  Admin->ReadReply();
  EXPECT_TRUE(Admin->WaitClosed());
  EXPECT_EQ(Progress, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(20));
  // The session serves its new connection.
  EXPECT_EQ(ReadStatementResult(Run(*Successor, Database, u"DELETE FROM T WHERE ID = 1"), true).AffectedRowCount, 1);
}

TEST_F(StatementRequestsTest, AnAdministratorsSelectOfServerSessionsListsEachClientSession) {
  std::vector<std::unique_ptr<TWireClient>> Clients;
  for (int32_t Number = 1; Number <= 3; ++Number) {
    TWireIdentity Identity;
    Identity.ProcessName = u"Process" + IntToString(Number);
    Identity.SessionName = u"Session" + IntToString(Number);
    Identity.Description = u"Client " + IntToString(Number);
    Clients.push_back(Client(Identity));
    ASSERT_NE(Clients.back(), nullptr);
  }
  TWireClient& Admin = *Clients.front();
  const int32_t Configuration = test::OpenWireDatabase(Admin, u"Configuration");
  ASSERT_NE(Configuration, 0);
  const std::vector<std::string> Rows =
      test::SelectWireRows(Admin, Configuration, u"SELECT * FROM ServerSessions ORDER BY ID");
  ASSERT_EQ(Rows.size(), Clients.size());
  for (size_t Number = 0; Number < Clients.size(); ++Number) {
    SCOPED_TRACE(Rows[Number]);
    std::vector<std::string> Columns;
    for (size_t Start = 0;;) {
      const size_t End = Rows[Number].find('|', Start);
      Columns.push_back(Rows[Number].substr(Start, End - Start));
      if (End == std::string::npos) break;
      Start = End + 1;
    }
    // ID, Name, Description, Created, LastConnected, Connected, Encrypted,
    // IPAddress, User, Process.
    ASSERT_EQ(Columns.size(), 10u);
    const std::string Suffix = std::to_string(Number + 1);
    EXPECT_EQ(Columns[0], std::to_string(Clients[Number]->Handle()));
    EXPECT_EQ(Columns[1], "Session" + Suffix);
    // A large object: a row image carries only its reference.
    EXPECT_NE(Columns[2], "NULL");
    EXPECT_NE(Columns[3], "NULL");
    EXPECT_NE(Columns[4], "NULL");
    EXPECT_EQ(Columns[5], "TRUE");
    EXPECT_EQ(Columns[6], "FALSE");
    EXPECT_EQ(Columns[7], "127.0.0.1");
    EXPECT_EQ(Columns[8], StringToUtf8(test::ServerAdminName));
    EXPECT_EQ(Columns[9], "Process" + Suffix);
  }
  std::vector<std::string> Descriptions;
  for (size_t Number = 0; Number < Clients.size(); ++Number)
    Descriptions.push_back(std::to_string(Clients[Number]->Handle()) + "|Client " + std::to_string(Number + 1));
  EXPECT_EQ(test::SelectWireRows(Admin, Configuration,
                                 u"SELECT ID, CAST(Description AS VARCHAR(40)) FROM ServerSessions ORDER BY ID"),
            Descriptions);
  EXPECT_EQ(test::SelectWireRows(Admin, Configuration, u"SELECT Process FROM ServerSessions ORDER BY ID"),
            (std::vector<std::string>{"Process1", "Process2", "Process3"}));
}

using TracedStatementTest = test::TracedServerTableTest;

TEST_F(TracedStatementTest, RequestsTraceTheirTextOrHandleAndPreparesTheNewHandle) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  const TWireReply Prepared = Client->Request(fcPrepareStatement, TWireBody().Int32(Db).String(u"SELECT id FROM t").Bytes());
  ASSERT_EQ(Prepared.Code, 0);
  const int32_t Handle = Prepared.Reader().Int32();
  const TWireReply Script = Client->Request(fcPrepareScript, TWireBody().Int32(Db).String(u"SCRIPT BEGIN END").Bytes());
  ASSERT_EQ(Script.Code, 0);
  EXPECT_EQ(Client->Request(fcFreeScript, TWireBody().Int32(Script.Reader().Int32()).Bytes()).Code, 0);
  EXPECT_EQ(Client->Request(fcFreeStatement, TWireBody().Int32(Handle).Bytes()).Code, 0);
  EXPECT_EQ(Client->Request(fcFreeCachedStatements, TWireBody().String(u"Test").Bytes()).Code, 0);
  struct TExpected {
    int32_t Function;
    int32_t Result;
    TORVString Info;
  };
  const TORVString HandleText = u"Handle: " + IntToString(Handle);
  const TExpected Expected[] = {
      {fcPrepareStatement, -1, u"SQL: SELECT id FROM t"},
      {fcPrepareStatement, 0, HandleText},
      {fcPrepareScript, -1, u"Script: SCRIPT BEGIN END"},
      {fcFreeStatement, -1, HandleText},
      {fcFreeCachedStatements, -1, u"Name: Test"},
  };
  const std::vector<TTraced> Traces = TakeTraces();
  for (const TExpected& Want : Expected) {
    SCOPED_TRACE(StringToUtf8(Want.Info));
    bool Seen = false;
    for (const TTraced& Trace : Traces)
      Seen = Seen || (Trace.Function == Want.Function && Trace.Result == Want.Result && Trace.Info == Want.Info);
    EXPECT_TRUE(Seen);
  }
}

// The lines of a script, joined as a client sends them.
TORVString ScriptText(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  return Utf8ToString(Text);
}

const std::vector<std::string> Straight = {
    "SCRIPT",                          // 1
    "BEGIN",                           // 2
    "  DECLARE x INTEGER DEFAULT 0;",  // 3
    "  SET x = 1;",                    // 4
    "  SET x = 2;",                    // 5
    "  SET x = 3;",                    // 6
    "  SET x = 4;",                    // 7
    "  SET x = 5;",                    // 8
    "END",                             // 9
};

// What a client's debugger saw, in order: "pause N" for a notification of
// line N, "end" or "stopped" for the completion, and "reply C" for each
// reply to a debugger request.
using TEvents = std::vector<std::string>;

class DebugScriptTest : public StatementRequestsTest {
 protected:
  void SetUp() override {
    StatementRequestsTest::SetUp();
    Admin = Client();
    ASSERT_NE(Admin, nullptr);
    Database = TestDatabase(*Admin);
    RecordDebuggerEvents();
  }

  // The debugger events of Admin go to Events.
  void RecordDebuggerEvents() {
    Admin->SetCallbackHandler([this](int32_t Code, TWireReader& Callback, TWireBody& Answer) {
      if (Code == fcDebugNotificationCallback) {
        const int32_t Line = Callback.Int32();
        const int32_t Error = Callback.Int32();
        Events.push_back("pause " + std::to_string(Line) + (Error != 0 ? " error " + std::to_string(Error) : ""));
        if (InNotification) InNotification(Line);
      } else if (Code == fcDebugCompletionCallback) {
        Events.push_back(Callback.Boolean() ? "stopped" : "end");
      } else if (Code == fcProgressCallback) {
        Events.push_back("progress");
        Answer.Boolean(true);
      }
      return true;
    });
  }

  TPrepared PrepareScript(const std::vector<std::string>& Lines) {
    TPrepared Script = Prepare(*Admin, fcPrepareScript, Database, ScriptText(Lines));
    EXPECT_EQ(Script.Reply.Code, 0) << StringToUtf8(Script.Reply.Message());
    return Script;
  }

  TWireReply Debug(TPrepared& Script, bool WantDebug = true) {
    TWireBody Body;
    Body.Int32(Script.Handle);
    Wants(Body, TWants()).Boolean(WantDebug).Boolean(false);
    return Note(Admin->Request(fcDebugScript, Concat(Body.Bytes(), ParamBytes(*Script.Params))));
  }

  // The straight script in a debug run that stands at its breakpoint on
  // line 5, the events so far taken.
  TPrepared PausedAtLineFive() {
    TPrepared Script = PrepareScript(Straight);
    Admin->Request(fcSetScriptBreakpoint, TWireBody().Int32(Script.Handle).Int32(5).Bytes());
    Debug(Script);
    EXPECT_EQ(TakeEvents(), (TEvents{"pause 5", "reply 0"}));
    return Script;
  }

  TWireReply Control(int32_t Code, int32_t Handle) {
    return Note(Admin->Request(Code, TWireBody().Int32(Handle).Bytes()));
  }

  TWireReply Note(TWireReply Reply) {
    Events.push_back("reply " + std::to_string(Reply.Code));
    return Reply;
  }

  std::vector<std::string> TakeEvents() { return std::exchange(Events, {}); }

  std::vector<TORVString> VariableNames(int32_t Handle) {
    const TWireReply Reply = Admin->Request(fcGetScriptVariableNames, TWireBody().Int32(Handle).Bytes());
    std::vector<TORVString> Names;
    if (Reply.Code != 0) return Names;
    auto Stream = StreamOf(Reply.Body);
    TORVStringsList List;
    List.Load(*Stream);
    for (int32_t I = 0; I < List.GetCount(); ++I) Names.push_back(List.GetStrings(I));
    return Names;
  }

  // VariableType and Value of a variable.
  std::pair<int32_t, TORVString> VariableData(int32_t Handle, const TORVString& Name) {
    const TWireReply Reply =
        Admin->Request(fcGetScriptVariableData, TWireBody().Int32(Handle).String(Name).Bytes());
    TWireReader Reader = Reply.Reader();
    Reader.String();
    const int32_t Type = Reader.Int32();
    Reader.Int32();
    Reader.Int32();
    Reader.String();
    Reader.Int32();
    return {Type, Reader.String()};
  }

  std::unique_ptr<TWireClient> Admin;
  int32_t Database = 0;
  std::vector<std::string> Events;
  std::function<void(int32_t Line)> InNotification;
};

TEST_F(DebugScriptTest, EachRequestIsAnsweredAfterTheNotificationItLeadsToWasAcknowledged) {
  TPrepared Script = PrepareScript(Straight);
  const TWireReply Set = Admin->Request(fcSetScriptBreakpoint, TWireBody().Int32(Script.Handle).Int32(4).Bytes());
  ASSERT_EQ(Set.Code, 0);
  EXPECT_TRUE(Set.Reader().Boolean());
  EXPECT_TRUE(Admin->Request(fcScriptBreakpoint, TWireBody().Int32(Script.Handle).Int32(4).Bytes()).Reader().Boolean());
  EXPECT_FALSE(Admin->Request(fcScriptBreakpoint, TWireBody().Int32(Script.Handle).Int32(5).Bytes()).Reader().Boolean());
  // Variables are read from inside the notification.
  std::vector<TORVString> NamesInPause;
  std::pair<int32_t, TORVString> Unknown{0, u""};
  InNotification = [&](int32_t) {
    NamesInPause = VariableNames(Script.Handle);
    Unknown = VariableData(Script.Handle, u"nothing");
    InNotification = nullptr;
  };
  Debug(Script);
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 4", "reply 0"}));
  EXPECT_EQ(NamesInPause, std::vector<TORVString>{u"x"});
  EXPECT_EQ(Unknown.first, -1);
  EXPECT_EQ(VariableData(Script.Handle, u"x"), (std::pair<int32_t, TORVString>{0, u"0"}));
  // A paused script that is neither stepped nor resumed answers at once.
  Control(fcPauseScript, Script.Handle);
  Control(fcStepIntoScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"reply 0", "reply 0"}));
  Control(fcStepOverScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 5", "reply 0"}));
  EXPECT_EQ(VariableData(Script.Handle, u"x").second, u"1");
  // A step sent from inside the notification takes effect once it was
  // acknowledged, and the waiting request answers after the pause it led
  // to.
  InNotification = [&](int32_t Line) {
    if (Line == 6) Control(fcStepOverScript, Script.Handle);
  };
  Control(fcStepOverScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 6", "reply 0", "pause 7", "reply 0"}));
  InNotification = nullptr;
  EXPECT_EQ(VariableData(Script.Handle, u"x").second, u"3");
  Control(fcResumeScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"end", "reply 0"}));
  // The run is over: the cursor request answers no cursor and the debugger
  // refuses to step.
  const TWireReply Cursor = Admin->Request(fcGetScriptCursor, TWireBody().Int32(Script.Handle).Bytes());
  ASSERT_EQ(Cursor.Code, 0);
  TWireReader Reader = Cursor.Reader();
  Reader.Int32();
  EXPECT_EQ(Reader.Int32(), 0);
  EXPECT_EQ(Reader.Left(), 0);
  EXPECT_EQ(Control(fcStepOverScript, Script.Handle).Code, ORV_DEBUGGER_ERROR.Code);
}

TEST_F(DebugScriptTest, ARunWithoutPausesIsAnsweredAfterItsEnd) {
  TPrepared Script = PrepareScript(Straight);
  Debug(Script);
  EXPECT_EQ(TakeEvents(), (TEvents{"end", "reply 0"}));
  // Without WantDebug the client hears nothing, and the request still
  // ends with the run, breakpoints or not.
  Admin->Request(fcSetScriptBreakpoint, TWireBody().Int32(Script.Handle).Int32(5).Bytes());
  Debug(Script, false);
  EXPECT_EQ(TakeEvents(), (TEvents{"reply 0"}));
  // The script ran to its end: it can run again at once.
  Debug(Script);
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 5", "reply 0"}));
  Control(fcStopScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"stopped", "reply 0"}));
}

TEST_F(DebugScriptTest, APausedRunWaitsForItsClientToComeBackOnANewConnection) {
  TPrepared Script = PausedAtLineFive();
  const int32_t Handle = Admin->Handle();
  const TORVString UniqueID = Admin->UniqueID();
  Admin->Close();
  ASSERT_TRUE(test::WaitUntil([&] { return Server().ActiveThreads() == 0; }));
  // The session waits with its paused run; its client reconnects and goes
  // on debugging, the notifications now reaching the new connection.
  Admin = Server().NewClient();
  ASSERT_EQ(Admin->Reconnect(Handle, UniqueID).Code, 0);
  RecordDebuggerEvents();
  EXPECT_EQ(VariableData(Script.Handle, u"x").second, u"1");
  Control(fcStepOverScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 6", "reply 0"}));
  Control(fcResumeScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"end", "reply 0"}));
}

// A reconnect can take the session over while the server still serves its
// old connection. The run paused under the old connection keeps its
// debugger handlers: the next step pauses and is answered, rather than
// the run going on unheard while the step waits for ever under the
// session's lock.
TEST_F(DebugScriptTest, AReconnectTakingOverAPausedRunKeepsItsDebugger) {
  TPrepared Script = PausedAtLineFive();
  auto Successor = Server().NewClient();
  ASSERT_EQ(Successor->Reconnect(Admin->Handle(), Admin->UniqueID()).Code, 0);
  EXPECT_TRUE(Admin->WaitClosed());
  Admin = std::move(Successor);
  RecordDebuggerEvents();
  Control(fcStepOverScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 6", "reply 0"}));
  Control(fcResumeScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"end", "reply 0"}));
  // Nothing holds the session: it serves other work.
  EXPECT_EQ(ReadStatementResult(Run(*Admin, Database, u"DELETE FROM T"), true).AffectedRowCount, 3);
}

// A step whose pause the client never answers waits under the session's
// lock while its connection stays open. A reconnect of the session from a
// new connection ends that wait, instead of waiting for the lock until it
// fails with 506, and the run goes on under the new connection.
TEST_F(DebugScriptTest, AReconnectEndsAStepWaitingForAPauseItsClientDoesNotAnswer) {
  Server().Engine().SetSessionLockWait(5000);
  TPrepared Script = PausedAtLineFive();
  const int32_t Handle = Admin->Handle();
  const TORVString UniqueID = Admin->UniqueID();
  std::atomic<bool> Paused{false};
  std::atomic<bool> Reconnected{false};
  InNotification = [&](int32_t) {
    Paused = true;
    test::WaitUntil([&] { return Reconnected.load(); }, 60000);
  };
  // The server closes this connection while the pause goes unanswered,
  // so the request may fail.
  std::thread Step([&] {
    try {
      Admin->Request(fcStepOverScript, TWireBody().Int32(Script.Handle).Bytes());
    } catch (const std::exception&) {
    }
  });
  EXPECT_TRUE(test::WaitUntil([&] { return Paused.load(); }));
  auto Successor = Server().NewClient();
  const TWireReply Reply = Successor->Reconnect(Handle, UniqueID);
  Reconnected = true;
  Step.join();
  ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 6"}));
  InNotification = nullptr;
  Admin = std::move(Successor);
  RecordDebuggerEvents();
  Control(fcResumeScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"end", "reply 0"}));
  EXPECT_EQ(ReadStatementResult(Run(*Admin, Database, u"DELETE FROM T"), true).AffectedRowCount, 3);
}

TEST_F(DebugScriptTest, ARunWhoseCursorWasFetchedEarlyStillEndsTheNextRequestsWait) {
  TPrepared Script = PausedAtLineFive();
  // Fetched mid-run: no cursor yet, and the client's handlers are gone.
  const TWireReply Cursor = Admin->Request(fcGetScriptCursor, TWireBody().Int32(Script.Handle).Bytes());
  ASSERT_EQ(Cursor.Code, 0);
  TWireReader Reader = Cursor.Reader();
  Reader.Int32();
  EXPECT_EQ(Reader.Int32(), 0);
  // The run goes on unheard and the resume answers at its end.
  Control(fcResumeScript, Script.Handle);
  EXPECT_EQ(TakeEvents(), (TEvents{"reply 0"}));
  EXPECT_EQ(Control(fcResumeScript, Script.Handle).Code, ORV_DEBUGGER_ERROR.Code);
}

TEST_F(DebugScriptTest, AStopFromInsideTheNotificationEndsTheRunBeforeTheRequestAnswers) {
  TPrepared Script = PrepareScript(Straight);
  Admin->Request(fcSetScriptBreakpoint, TWireBody().Int32(Script.Handle).Int32(6).Bytes());
  InNotification = [&](int32_t) { Control(fcStopScript, Script.Handle); };
  Debug(Script);
  EXPECT_EQ(TakeEvents(), (TEvents{"pause 6", "reply 0", "stopped", "reply 0"}));
  InNotification = nullptr;
  // The session is free for other work.
  EXPECT_EQ(ReadStatementResult(Run(*Admin, Database, u"DELETE FROM T"), true).AffectedRowCount, 3);
}

}  // namespace
}  // namespace stmtrequests
}  // namespace orv
