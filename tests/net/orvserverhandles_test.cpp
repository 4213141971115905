// Handles over the wire: a request reaches only what the server gave its
// client (never the cursors, statements, databases and stores the engine
// made for itself), and closing a database takes what hangs from it along,
// so that a second close, or a request on what the close took, is refused
// instead of reaching freed memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvcharset.h"
#include "core/orvlocktype.h"
#include "tests/net/orvservertabletest.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwirecursor.h"
#include "tests/support/orvwiresql.h"

namespace orv {
// Named apart: the unity build shares one unit among the folder's tests.
namespace serverhandles {
namespace {

using test::TWireBody;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

const int32_t Invalid = ORV_INVALID_REQUEST_ERROR.Code;

class ServerHandlesTest : public test::ServerTableTest {
 protected:
  // The result cursor's handle of an execution reply; 0 without one.
  static int32_t ResultCursor(TWireClient& Client, const TWireReply& Reply) {
    if (Reply.Code != 0) return 0;
    TWireReader Reader = Reply.Reader();
    test::SkipWireStatementFields(Client, Reader);
    test::TWireCursor Cursor(Client.Identity().Version, CharacterSetUnicode);
    return Cursor.ReadResultCursor(Reader) ? Cursor.Handle : 0;
  }
  static TWireReply Execute(TWireClient& Client, const test::TWireStatement& Statement) {
    return test::ExecuteWireStatement(Client, Statement);
  }
  static TWireReply OnHandle(TWireClient& Client, int32_t Code, int32_t Handle) {
    return Client.Request(Code, TWireBody().Int32(Handle).Bytes());
  }
  static TWireReply FirstRow(TWireClient& Client, int32_t Cursor) {
    return Client.Request(fcFirstRow, TWireBody().Int32(Cursor).Int32(10).Bytes());
  }
  // The ids the SELECT of the tests reads through a fresh statement.
  std::vector<std::string> Ids(TWireClient& Client, int32_t DatabaseHandle) {
    return test::SelectWireRows(Client, DatabaseHandle, u"SELECT id FROM t WHERE id <= 3 ORDER BY id");
  }
};

const std::vector<std::string> FirstIds = {"1", "2", "3"};

// The engine's own objects sit in the session's tables beside the client's:
// the cursors a prepared SELECT reads through, the session's own databases
// and store. Every request that uses, frees or closes by handle is refused
// for every handle its client was not given, and what the client holds goes
// on working (a freed internal cursor made the execution read freed memory).
TEST_F(ServerHandlesTest, ARequestReachesOnlyWhatItsClientWasGiven) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  ASSERT_NE(Db, 0);
  const test::TWireStatement Select = test::PrepareWireStatement(*Client, Db, u"SELECT name FROM t WHERE id = 2");
  ASSERT_EQ(Select.Reply.Code, 0) << StringToUtf8(Select.Reply.Message());
  const test::TWireStatement Update = test::PrepareWireStatement(*Client, Db, u"UPDATE t SET note = note");
  ASSERT_EQ(Update.Reply.Code, 0) << StringToUtf8(Update.Reply.Message());

  struct TCase {
    const char* Name;
    int32_t Code;
    std::set<int32_t> Given;
  };
  const TCase Cases[] = {
      {"free cursor", fcFreeCursor, {}},
      {"flush cursor", fcFlushCursor, {}},
      {"free statement", fcFreeStatement, {Select.Handle, Update.Handle}},
      {"free procedure", fcFreeProcedure, {}},
      {"free script", fcFreeScript, {}},
      {"close database", fcCloseDatabase, {Db}},
      {"commit on a database", fcCommitTransaction, {Db}},
      {"close store", fcCloseStore, {}},
  };
  constexpr int32_t Highest = 12;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (int32_t Handle = 0; Handle <= Highest; ++Handle) {
      if (Case.Given.count(Handle) != 0) continue;
      SCOPED_TRACE(Handle);
      const TWireReply Reply = OnHandle(*Client, Case.Code, Handle);
      EXPECT_EQ(Reply.Code, Invalid) << StringToUtf8(Reply.Code > 0 ? Reply.Message() : u"");
    }
  }
  // The same over a statement's result cursor and a table's cursor, which
  // take further fields.
  for (int32_t Handle = 0; Handle <= Highest; ++Handle) {
    SCOPED_TRACE(Handle);
    EXPECT_EQ(FirstRow(*Client, Handle).Code, Invalid);
    if (Handle == Select.Handle || Handle == Update.Handle) continue;
    test::TWireStatement Unknown = Select;
    Unknown.Handle = Handle;
    EXPECT_EQ(Execute(*Client, Unknown).Code, Invalid);
  }
  // What the client holds still works, each of its objects whole.
  for (int32_t Run = 0; Run < 2; ++Run) {
    const TWireReply Reply = Execute(*Client, Select);
    ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
    const int32_t Cursor = ResultCursor(*Client, Reply);
    ASSERT_NE(Cursor, 0);
    EXPECT_EQ(FirstRow(*Client, Cursor).Code, 0);
    EXPECT_EQ(OnHandle(*Client, fcFreeCursor, Cursor).Code, 0);
    // Given back: a second free is refused.
    EXPECT_EQ(OnHandle(*Client, fcFreeCursor, Cursor).Code, Invalid);
  }
  EXPECT_EQ(Execute(*Client, Update).Code, 0);
  EXPECT_EQ(Ids(*Client, Db), FirstIds);
  for (const int32_t Statement : {Select.Handle, Update.Handle}) {
    EXPECT_EQ(OnHandle(*Client, fcFreeStatement, Statement).Code, 0);
    EXPECT_EQ(OnHandle(*Client, fcFreeStatement, Statement).Code, Invalid);
  }
  EXPECT_EQ(OnHandle(*Client, fcCloseDatabase, Db).Code, 0);
  // Another client of its own session holds none of these.
  auto Other = this->Client();
  ASSERT_NE(Other, nullptr);
  EXPECT_EQ(OnHandle(*Other, fcCloseDatabase, Db).Code, Invalid);
}

// A database is closed once per open for the client. The close of the last
// open frees the client's statements and cursors on it, so that nothing
// the close freed can be reached again; a further close is refused and
// never closes a second time (it freed the statement's values under it).
TEST_F(ServerHandlesTest, ClosingADatabaseTakesWhatHangsFromItAndASecondCloseIsRefused) {
  struct TCase {
    const char* Name;
    int32_t Opens;
  };
  const TCase Cases[] = {{"opened once", 1}, {"opened twice", 2}, {"opened three times", 3}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Client = this->Client();
    ASSERT_NE(Client, nullptr);
    int32_t Db = 0;
    for (int32_t Open = 0; Open < Case.Opens; ++Open) {
      const int32_t Again = OpenDatabase(*Client);
      ASSERT_NE(Again, 0);
      if (Db != 0) {
        EXPECT_EQ(Again, Db);
      }
      Db = Again;
    }
    const test::TWireStatement Select = test::PrepareWireStatement(*Client, Db, u"SELECT name FROM t");
    ASSERT_EQ(Select.Reply.Code, 0) << StringToUtf8(Select.Reply.Message());
    const int32_t Cursor = ResultCursor(*Client, Execute(*Client, Select));
    ASSERT_NE(Cursor, 0);
    auto TableCursor = OpenTable(*Client, Db, u"t");
    ASSERT_NE(TableCursor, nullptr);
    // Every close but the last leaves the client's objects working.
    for (int32_t Close = 1; Close < Case.Opens; ++Close) {
      EXPECT_EQ(OnHandle(*Client, fcCloseDatabase, Db).Code, 0);
      EXPECT_EQ(FirstRow(*Client, Cursor).Code, 0);
      EXPECT_EQ(FirstRow(*Client, TableCursor->Handle).Code, 0);
      EXPECT_EQ(Execute(*Client, Select).Code, 0);
    }
    EXPECT_EQ(OnHandle(*Client, fcCloseDatabase, Db).Code, 0);
    EXPECT_EQ(OnHandle(*Client, fcCloseDatabase, Db).Code, Invalid);
    EXPECT_EQ(OnHandle(*Client, fcFreeStatement, Select.Handle).Code, Invalid);
    EXPECT_EQ(Execute(*Client, Select).Code, Invalid);
    for (const int32_t Freed : {Cursor, TableCursor->Handle}) {
      EXPECT_EQ(FirstRow(*Client, Freed).Code, Invalid);
      EXPECT_EQ(OnHandle(*Client, fcFreeCursor, Freed).Code, Invalid);
    }
    // The database opens again and serves a new statement.
    const int32_t Reopened = OpenDatabase(*Client);
    ASSERT_NE(Reopened, 0);
    EXPECT_EQ(Ids(*Client, Reopened), FirstIds);
    EXPECT_EQ(OnHandle(*Client, fcCloseDatabase, Reopened).Code, 0);
  }
}

// A script remembers the cursor its run returned, which Get Script Cursor
// hands out again; once the client freed it (or the run's database went),
// the script must not hand out what is gone.
TEST_F(ServerHandlesTest, AScriptNeverHandsOutAResultCursorItsClientFreed) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  ASSERT_NE(Db, 0);
  const TWireReply Prepared = Client->Request(
      fcPrepareScript,
      TWireBody()
          .Int32(Db)
          .String(u"SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT name FROM t'; OPEN c; END")
          .Bytes());
  ASSERT_EQ(Prepared.Code, 0) << StringToUtf8(Prepared.Message());
  // The handle, then the parameter list the executions send back.
  test::TWireStatement Script;
  Script.Handle = Prepared.Reader().Int32();
  Script.Params.assign(Prepared.Body.begin() + 4, Prepared.Body.end());
  // Both replies: elapsed time, then the cursor part (no output parameters).
  const auto CursorOf = [](const TWireReply& Reply) {
    if (Reply.Code != 0) return -1;
    TWireReader Reader = Reply.Reader();
    Reader.Int32();
    return Reader.Int32();
  };
  const auto Run = [&] {
    TORVBytes Body = TWireBody().Int32(Script.Handle).Boolean(false).Boolean(false).Boolean(false).Bytes();
    Body.insert(Body.end(), Script.Params.begin(), Script.Params.end());
    return Client->Request(fcExecuteScript, Body);
  };
  const auto Fetch = [&] { return OnHandle(*Client, fcGetScriptCursor, Script.Handle); };
  const int32_t First = CursorOf(Run());
  ASSERT_GT(First, 0);
  // Fetched again while the client holds it: the same cursor.
  EXPECT_EQ(CursorOf(Fetch()), First);
  EXPECT_EQ(OnHandle(*Client, fcFreeCursor, First).Code, 0);
  EXPECT_EQ(CursorOf(Fetch()), 0);
  EXPECT_EQ(FirstRow(*Client, First).Code, Invalid);
  // A new run returns a new cursor that reads the rows.
  const int32_t Second = CursorOf(Run());
  ASSERT_GT(Second, 0);
  EXPECT_EQ(FirstRow(*Client, Second).Code, 0);
  EXPECT_EQ(OnHandle(*Client, fcCloseDatabase, Db).Code, 0);
  EXPECT_EQ(OnHandle(*Client, fcGetScriptCursor, Script.Handle).Code, Invalid);
}

}  // namespace
}  // namespace serverhandles
}  // namespace orv
