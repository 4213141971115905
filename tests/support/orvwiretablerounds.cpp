/*
 * Plays whole client sessions against table t and checks what comes back, stopping at the first
 * fault, which is left as text in Failure. A session goes through a TTableClient that is filled in
 * order: connection and login, database handle, then cursor, since each step needs the one before
 * it. The reader opens a new session per round and walks its result cursor batch by batch; the
 * writer keeps one session for its whole range of ids. Both end through the same clean-up, which
 * is reached only when the checks passed. Helpers name the refused step and the callers append the
 * client and round, or the row.
 */
#include "tests/support/orvwiretablerounds.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcursorrow.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstream.h"
#include "core/orvvalue.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwirecursor.h"
#include "tests/support/orvwiresql.h"

namespace orv::test {

namespace {

// A logged-in client with database "Test" open and a cursor: a writer's
// on table t, a reader's the result of its SELECT.
struct TTableClient {
  std::unique_ptr<TWireClient> Client;
  // The handle from the Open Database reply, sent again when opening the table, preparing the
  // statement and closing the database.
  int32_t Database = 0;
  // A reader's prepared statement; 0 for a writer.
  int32_t Statement = 0;
  // Null until the table or the SELECT was opened. Finish dereferences it without a test, so it
  // may be called only after that succeeded.
  std::unique_ptr<TWireCursor> Cursor;
};

// A row's text: Mark and the row's id, appended apart (a literal plus a
// temporary draws GCC's false -Wrestrict in the copy it inlines).
TORVString RoundText(char16_t Mark, int32_t Id) {
  // Mark u'w' with Id 12 gives "w12".
  TORVString Text(1, Mark);
  Text += IntToString(Id);
  return Text;
}

std::string Refused(const char* Step, const TWireReply& Reply) {
  return std::string(Step) + " answered " + std::to_string(Reply.Code) + " " + StringToUtf8(Reply.Message());
}

// Connects, logs in and opens database "Test"; False, with Failure set,
// when a step was refused.
bool OpenDatabaseClient(uint16_t Port, const TORVString& ProcessName, TTableClient& Result, std::string& Failure) {
  TWireIdentity Identity;
  Identity.ProcessName = ProcessName;
  Result.Client = std::make_unique<TWireClient>(Port, Identity);
  // Many clients log in at once, also in sanitized builds.
  Result.Client->SetWaitMs(60000);
  TWireReply Reply = Result.Client->Connect();
  // Login is tried only after a good handshake, so Reply holds the first refusal and the one test
  // below covers both steps.
  if (Reply.Code == 0) Reply = Result.Client->Login(ServerAdminName, ServerAdminPassword);
  if (Reply.Code != 0) {
    Failure = Refused("the handshake or login", Reply);
    return false;
  }
  Reply = Result.Client->Request(fcOpenDatabase, TWireBody().String(u"Test").Byte(ltShared).Bytes());
  if (Reply.Code != 0) {
    Failure = Refused("Open Database", Reply);
    return false;
  }
  Result.Database = Reply.Reader().Int32();
  return true;
}

// Gives a writer its cursor. Statement stays 0 on this path, which later tells Finish that there
// is no statement to free.
bool OpenTableClient(uint16_t Port, int32_t CharacterSet, const TORVString& ProcessName, TTableClient& Result,
                     std::string& Failure) {
  if (!OpenDatabaseClient(Port, ProcessName, Result, Failure)) return false;
  const TWireReply Reply = Result.Client->Request(
      fcOpenTable, TWireBody().Int32(Result.Database).String(u"").String(u"t").Boolean(false).Boolean(false).Bytes());
  if (Reply.Code != 0) {
    Failure = Refused("Open Table", Reply);
    return false;
  }
  Result.Cursor = std::make_unique<TWireCursor>(Result.Client->Identity().Version, CharacterSet);
  TWireReader Reader = Reply.Reader();
  Result.Cursor->ReadOpenTable(Reader);
  // Bytes left over mean that the cursor was decoded by a different layout than the server wrote,
  // so the fields already read can't be relied on either.
  if (Reader.Left() != 0) {
    Failure = "Open Table reply not read whole";
    return false;
  }
  return true;
}

// A reader: the client of OpenDatabaseClient with Text prepared (250) and
// executed (251), Cursor its result cursor.
bool ExecuteSelect(int32_t CharacterSet, const TORVString& Text, TTableClient& Result, std::string& Failure) {
  TWireClient& Client = *Result.Client;
  const TWireStatement Statement = PrepareWireStatement(Client, Result.Database, Text);
  if (Statement.Reply.Code != 0) {
    Failure = Refused("Prepare Statement", Statement.Reply);
    return false;
  }
  Result.Statement = Statement.Handle;
  const TWireReply Reply = ExecuteWireStatement(Client, Statement);
  if (Reply.Code != 0) {
    Failure = Refused("Execute Statement", Reply);
    return false;
  }
  TWireReader Reader = Reply.Reader();
  // These fields stand before the cursor in the reply; without the skip the cursor would be read
  // from the wrong position.
  SkipWireStatementFields(Client, Reader);
  Result.Cursor = std::make_unique<TWireCursor>(Client.Identity().Version, CharacterSet);
  if (!Result.Cursor->ReadResultCursor(Reader)) {
    Failure = "the SELECT answered no cursor";
    return false;
  }
  if (Reader.Left() != 0) {
    Failure = "Execute Statement reply not read whole";
    return false;
  }
  return true;
}

// A state-and-rows reply read whole; False, with Failure set, otherwise.
bool ReadBatch(const TWireReply& Reply, const char* Step, TWireRowBatch& Batch, std::string& Failure) {
  if (Reply.Code != 0) {
    Failure = Refused(Step, Reply);
    return false;
  }
  TWireReader Reader = Reply.Reader();
  // The state is read only to move Reader on to the rows behind it; its value is not used.
  ReadCursorState(Reader);
  Batch = ReadRowBatch(Reader);
  if (Reader.Left() != 0) {
    Failure = std::string(Step) + " reply not read whole";
    return false;
  }
  return true;
}

// Frees the cursor and the statement, closes the database, logs out;
// False, with Failure set, when a free was refused.
bool Finish(TTableClient& Table, std::string& Failure) {
  // The cursor goes before the statement that produced it. A refused cursor free skips the
  // statement free, so Reply keeps the refusal for the result; closing the database and logging
  // out follow in either case, and their outcome does not change the result.
  TWireReply Reply = Table.Client->Request(fcFreeCursor, TWireBody().Int32(Table.Cursor->Handle).Bytes());
  if (Reply.Code == 0 && Table.Statement != 0)
    Reply = Table.Client->Request(fcFreeStatement, TWireBody().Int32(Table.Statement).Bytes());
  if (Reply.Code != 0) Failure = Refused("Free Cursor or Free Statement", Reply);
  Table.Client->Request(fcCloseDatabase, TWireBody().Int32(Table.Database).Bytes());
  Table.Client->Logout();
  Table.Client->WaitClosed();
  return Reply.Code == 0;
}

}  // namespace

bool RunTableRounds(uint16_t Port, int32_t CharacterSet, int32_t ClientID, int32_t Rounds, int32_t BatchRows,
                    int32_t BaseRows, const std::function<std::vector<int32_t>()>& Committed,
                    std::string& Failure) {
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    const std::string Where = " (client " + std::to_string(ClientID) + ", round " + std::to_string(Round) + ")";
    // Taken before the SELECT is sent: a row committed later may or may not be in the result, so
    // only ids known by now can be demanded. Without a callback the list is empty and only the
    // base rows are checked.
    const std::vector<int32_t> MustSee = Committed ? Committed() : std::vector<int32_t>();
    TTableClient Table;
    if (!OpenDatabaseClient(Port, u"Reader:" + IntToString(ClientID), Table, Failure) ||
        !ExecuteSelect(CharacterSet, u"SELECT id, name FROM t ORDER BY id", Table, Failure)) {
      Failure += Where;
      return false;
    }
    TWireCursor& Cursor = *Table.Cursor;
    std::vector<int32_t> Seen;
    TWireRowBatch Batch;
    if (!ReadBatch(Table.Client->Request(fcFirstRow, TWireBody().Int32(Cursor.Handle).Int32(BatchRows).Bytes()),
                   "First Row", Batch, Failure)) {
      Failure += Where;
      return false;
    }
    // Bounded: the table never holds this many rows.
    for (int32_t Step = 0; Step < 100000; ++Step) {
      const std::vector<TWireRecord> Records = Batch.Records(Cursor.RowImageSize());
      for (const TWireRecord& Record : Records) {
        auto Row = Cursor.LoadRow(Record.Image);
        // Values count from 1 in the order of the SELECT list: 1 is id, 2 is name.
        const int32_t Id = Row->GetValues()->GetItems(1)->GetAsInteger();
        const TORVString Name = Row->GetValues()->GetItems(2)->GetAsString();
        const TORVString Digits = IntToString(Id);
        // A reader may meet a row between its insert and its rename, so for id 12 each of "n12",
        // "w12" and "u12" is accepted.
        if (Name != u"n" + Digits && Name != u"w" + Digits && Name != u"u" + Digits) {
          Failure = "row " + std::to_string(Id) + " has the name " + StringToUtf8(Name) + Where;
          return false;
        }
        // At the end a Next answers the last row again.
        if (Batch.AtEOF && !Seen.empty() && Id == Seen.back()) continue;
        // Equal ids fail too, so a row delivered twice is caught: after 12, another 12 passes only
        // through the end-of-table exception above.
        if (!Seen.empty() && Id <= Seen.back()) {
          Failure = "ids out of order: " + std::to_string(Id) + " after " + std::to_string(Seen.back()) + Where;
          return false;
        }
        Seen.push_back(Id);
      }
      // The test for no records also protects Records.back() below.
      if (Batch.AtEOF || Records.empty()) break;
      TWireBody Next;
      Next.Int32(Cursor.Handle);
      // The image of the last row read tells the server where to go on from. It must be the last
      // one of the batch, or rows would repeat and fail the order check.
      Cursor.WriteSync(Next, Records.back().Image, false, false).Int32(BatchRows);
      if (!ReadBatch(Table.Client->Request(fcNextRow, Next.Bytes()), "Next Row", Batch, Failure)) {
        Failure += Where;
        return false;
      }
      // The batch after the last row read: its first row follows it.
      if (!Batch.AtEOF && Batch.Bytes.empty()) break;
    }
    // Reading in order doesn't show gaps, and a walk that stopped early looks like a short table;
    // looking up the expected ids finds both.
    const std::set<int32_t> Found(Seen.begin(), Seen.end());
    for (int32_t Id = 1; Id <= BaseRows; ++Id)
      if (Found.count(Id) == 0) {
        Failure = "row " + std::to_string(Id) + " is missing" + Where;
        return false;
      }
    for (const int32_t Id : MustSee)
      if (Found.count(Id) == 0) {
        Failure = "committed row " + std::to_string(Id) + " is missing" + Where;
        return false;
      }
    if (!Finish(Table, Failure)) {
      Failure += Where;
      return false;
    }
  }
  return true;
}

bool RunTableWriter(uint16_t Port, int32_t CharacterSet, int32_t FirstID, int32_t Inserts,
                    const std::function<void(int32_t)>& OnCommitted, std::string& Failure) {
  TTableClient Table;
  if (!OpenTableClient(Port, CharacterSet, u"Writer:" + IntToString(FirstID), Table, Failure)) return false;
  TWireCursor& Cursor = *Table.Cursor;
  TWireClient& Client = *Table.Client;
  // FirstID 1001 with 3 Inserts writes 1001, 1002 and 1003.
  for (int32_t Id = FirstID; Id < FirstID + Inserts; ++Id) {
    const std::string Where = " (row " + std::to_string(Id) + ")";
    TWireReply Reply = Client.Request(fcInitializeRow, TWireBody().Int32(Cursor.Handle).Bytes());
    if (Reply.Code != 0) {
      Failure = Refused("Initialize Row", Reply) + Where;
      return false;
    }
    auto Row = Cursor.Cursor().CreateRow(false);
    TWireReader Initialized = Reply.Reader();
    // Loaded before the two values are set, since the server's initial row would otherwise
    // overwrite them. Columns not set here keep what the server gave.
    Row->Load(Initialized.Stream(), true, true);
    Row->GetValues()->GetItems(1)->SetAsInteger(Id);
    Row->GetValues()->GetItems(2)->SetAsString(RoundText(u'w', Id));
    TWireBody Insert;
    Insert.Int32(Cursor.Handle);
    Row->Save(Insert.Stream(), true, true);
    Insert.Int32(1);
    TWireRowBatch Batch;
    if (!ReadBatch(Client.Request(fcInsertRow, Insert.Bytes()), "Insert Row", Batch, Failure)) {
      Failure += Where;
      return false;
    }
    // Told only after the insert was answered with success, as a reader demands the id from then
    // on. The rename is still to come, so the row may be seen under either name.
    if (OnCommitted) OnCommitted(Id);
    // Found again by its key, then renamed.
    TORVContainedCursorKeyValues Key(&Cursor.Cursor());
    // Key values count from 0, unlike the row values, which count from 1.
    Key.GetItems(0)->SetAsInteger(Id);
    TWireBody Find;
    Find.Int32(Cursor.Handle);
    Key.Save(Find.Stream());
    Find.Boolean(false).Boolean(false);
    Cursor.WriteEmptySync(Find, true, false).Int32(1);
    Reply = Client.Request(fcFindRowByKey, Find.Bytes());
    if (Reply.Code != 0) {
      Failure = Refused("Find Row by Key", Reply) + Where;
      return false;
    }
    TWireReader Found = Reply.Reader();
    // Read by hand instead of through ReadBatch, because a found flag follows the rows and
    // ReadBatch would report it as unread bytes.
    ReadCursorState(Found);
    Batch = ReadRowBatch(Found);
    const std::vector<TWireRecord> Records = Batch.Records(Cursor.RowImageSize());
    if (!Found.Boolean() || Records.size() != 1) {
      Failure = "the inserted row was not found" + Where;
      return false;
    }
    // Starts from the row as the server returned it, so the update changes the name alone.
    auto Edited = Cursor.LoadRow(Records[0].Image);
    Edited->GetValues()->GetItems(2)->SetAsString(RoundText(u'u', Id));
    TWireBody Update;
    Update.Int32(Cursor.Handle);
    Edited->Save(Update.Stream(), true, true);
    // The sync takes the image as it was found, not the edited row, which already carries the new
    // name.
    Cursor.WriteSync(Update, Records[0].Image, false, false).Int32(1);
    if (!ReadBatch(Client.Request(fcUpdateRow, Update.Bytes()), "Update Row", Batch, Failure)) {
      Failure += Where;
      return false;
    }
  }
  return Finish(Table, Failure);
}

}  // namespace orv::test
