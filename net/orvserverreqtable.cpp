/*
 * Serves client requests on databases, transactions, tables and open cursors. Database handlers
 * are plain functions that read a handle, look the database up and act on it; cursor requests go
 * through ServeCursor, which resolves the handle and passes a TCursorCall to a Work function. A
 * typical Work function loads its own arguments, puts the cursor back on the client's row with
 * Sync, takes the rows-to-read setting with Read, acts, and replies with the cursor's state and
 * rows. The request is one sequential stream, so the order of these reads is the message format
 * and cannot be changed on one side alone.
 */
#include "net/orvserverreqtable.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "eval/orvloadupdates.h"
#include "eval/orvschemaobjmgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaldbmgr.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverdispatch.h"
#include "net/orvserverlayout.h"
#include "net/orvserverreqcursor.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserverthread.h"

namespace orv {

namespace {

// ---------------------------------------------------------------------------
// Layouts of the scalar fields, by request.

// 40, after the table names.
constexpr TORVWireField StartTransactionTail[] = {{wkInt32, WireFrom(WireVersion(2, 3)), -1}};
// Each of these enums indexes the layout above it by position, so a field added, dropped or moved
// there needs the same change here. A client older than 2.3 sends no timeout, and stLockTimeout
// then reads as -1.
enum { stLockTimeout };
// 41, after the handle: Flush and KeepLocks; an older client sends the
// handle alone and gets a flushed commit that gives its locks back.
constexpr TORVWireField CommitRequest[] = {{wkBoolean, WireFrom(WireProtocolVersion), 1},
                                           {wkBoolean, WireFrom(WireProtocolVersion), 0}};
enum { ctFlush, ctKeepLocks };
// 123, after the handle.
constexpr TORVWireField OpenTableRequest[] = {{wkString}, {wkString}, {wkBoolean}, {wkBoolean}};
enum { otSchemaName, otTableName, otReadOnly, otExclusive };
// 180's reply before the state.
constexpr TORVWireField RefreshReply[] = {{wkBoolean, WireFrom(WireVersion(2, 1))}};
// 190, after the handle.
constexpr TORVWireField ReadBlobRequest[] = {{wkInt32}, {wkInt32}, {wkBoolean}};
enum { rbRowVersion, rbBlockNumber, rbDecompress };
// 218, after the columns and their values.
constexpr TORVWireField LocateTail[] = {{wkInt32}, {wkBoolean}};
enum { loPartialLength, loCaseInsensitive };
// 219, after the key values.
constexpr TORVWireField FindTail[] = {{wkBoolean}, {wkBoolean}};
enum { fiNearestMatch, fiCaseInsensitive };
// 222, after the handle.
constexpr TORVWireField CreateFilterRequest[] = {{wkString}, {wkBoolean}, {wkBoolean}, {wkBoolean}};
enum { cfExpression, cfCaseInsensitiveMatch, cfNoPartialMatch, cfOptimizationCosts };
// 230, after the row reference.
constexpr TORVWireField LockRowTail[] = {{wkInt32, WireFrom(WireVersion(2, 4)), -1},
                                         {wkInt32, WireFrom(WireVersion(2, 4)), -1}};
// For a client older than 2.4 neither field is on the wire, so WorkLockRow passes -1 for both the
// retry count and the wait time.
enum { lrRetryCount, lrWaitTime };
// 243, after the handle: one flag before 2.29, three from it.
constexpr TORVWireField ApplyUpdatesRequest[] = {
    {wkBoolean, WireFrom(WireVersion(2, 29))}, {wkBoolean}, {wkBoolean, WireFrom(WireVersion(2, 29))}};
// The single flag of a client before 2.29 is the middle entry, so it sets auIgnoreMissingUpdates;
// from 2.29 the same flag is the second of three.
enum { auMergeDuplicateInserts, auIgnoreMissingUpdates, auInsertMissingUpdates };
// 245 and 246: the file and store, then the column names, then the format.
constexpr TORVWireField TransferHead[] = {{wkString}, {wkString}};
enum { thFileName, thStoreName };
constexpr TORVWireField TransferTail[] = {{wkInt32},  {wkInt32},  {wkChar},   {wkChar},    {wkString},
                                          {wkString}, {wkString}, {wkString}, {wkChar},    {wkString},
                                          {wkString}, {wkBoolean}, {wkInt32}};
// The thirteen names follow TransferTail entry by entry. Counting from 0, ttDecimalChar is 8, the
// wkChar that comes after the four strings ttDateFormat to ttPMString; a slip of one would read a
// string field as a character.
enum {
  ttFormat,
  ttEncoding,
  ttDelimiterChar,
  ttQuoteChar,
  ttDateFormat,
  ttTimeFormat,
  ttAMString,
  ttPMString,
  ttDecimalChar,
  ttTrueString,
  ttFalseString,
  ttHeaders,
  ttMaxRows
};

// The smallest wire form of a string: its count.
constexpr int32_t MinStringBytes = 4;

// ---------------------------------------------------------------------------
// The frame of a cursor request.

// What a cursor handler works with: the thread, the request's read stream,
// the reply, the session and the cursor.
struct TCursorCall {
  TORVServerThread& Thread;
  TORVCommsRequest& Request;
  TORVServerUserSessionManager& Session;
  TORVLocalCursor& Cursor;
  // The Int32 sent right after the handle, or 0 when the request was registered without one.
  int32_t Leading;

  TORVMemoryStream& In() { return Request.GetReadStream(); }
  TORVCurrency Version() const { return Thread.GetClientVersion(); }
  // The cursor's own synchronize row, not a copy. Loading a row from the request and then editing,
  // locking or cancelling it go through this one object, so what LoadRow put there is what the
  // action sees.
  TORVCursorRow& Row() { return *Cursor.GetSynchronizeRow(); }
  // Consumes bytes of the request as well as moving the cursor, so it must be called exactly where
  // the client wrote its row, after the arguments that precede it.
  void Sync() { SynchronizeCursorRow(In(), Cursor); }
  // Hands the rows-to-read part of the request to the thread, which SaveCursorStateRows is later
  // given. The handlers here finish all their reading before they call BeginReply.
  void Read() { LoadCursorRowsToRead(Thread, In()); }
  // The body goes into the returned stream before EndReply. Handlers do their failing work before
  // this call where they can, so that an error is raised with no reply begun.
  TORVMemoryStream& BeginReply() {
    Request.StartWriting(0);
    return Request.GetWriteStream();
  }
  void EndReply() { Request.FinishWriting(); }
  void EmptyReply() {
    BeginReply();
    EndReply();
  }
  // State and rows, then what Tail writes.
  template <typename TTail>
  void StateRowsReply(bool LockFirst, int32_t Mode, TTail Tail) {
    // State and rows come first and Tail's value last. A reply that needs something in front of
    // the state, such as the refresh result, cannot use this and is built by hand.
    TORVMemoryStream& Out = BeginReply();
    SaveCursorStateRows(Thread, Out, Cursor, LockFirst, Mode);
    Tail(Out);
    EndReply();
  }
  // The common form: nothing after the rows, and LockFirst off.
  void StateRowsReply(int32_t Mode = RowsForward) {
    StateRowsReply(false, Mode, [](TORVMemoryStream&) {});
  }
};

using TCursorWork = void (*)(TCursorCall& Call);

// Reads the handle (and the Int32 after it when Leading), traces, finds the
// cursor and runs Work; an unknown handle is answered 1103.
template <bool Leading, TCursorWork Work>
void ServeCursor(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  // Both numbers are taken before the lookup, so Work starts reading just behind them. For
  // fcSetToRowNumber the stream holds the handle, the row number, then the rows-to-read part that
  // WorkMoveTo reads.
  const int32_t LeadingValue = Leading ? Stream.ReadInteger() : 0;
  Thread.TraceRequest(Request, HandleTrace(Handle));
  TORVLocalCursor* Cursor = FindServedCursor(Thread, Request, Session, Handle);
  // The lookup has already answered the request when it gives nil, so no reply may be started
  // here.
  if (Cursor == nullptr) return;
  // Call holds references only and lives for this one request; a Work function must not keep it.
  TCursorCall Call{Thread, Request, Session, *Cursor, LeadingValue};
  Work(Call);
}

// A move or a change of what the cursor shows: the cursor first put back on
// the client's row when Synced, then Move (given the leading Int32 in the
// second form), then the state and the rows read ahead in Mode's
// direction.
//
// The move and the rows read after it are one walk of the server's own,
// as the rows are among themselves: the table's read lock taken by the
// move is kept for the rows (up to the hold's bound) instead of given back
// and taken again, two system calls on the lock file.
template <bool Synced, void (TORVCursor::*Move)(), int32_t Mode = RowsForward>
void WorkMove(TCursorCall& Call) {
  if (Synced) Call.Sync();
  Call.Read();
  TORVReadHoldScope Hold;
  // The table is added to the hold before the move, since it is the lock taken by the move that
  // has to be kept for the rows.
  Hold.Add(Call.Cursor.GetTableManager());
  (Call.Cursor.*Move)();
  Call.StateRowsReply(Mode);
  // Ends only after the reply is built, because the rows are read inside StateRowsReply.
  Hold.End();
}

// The second form, for moves that take a number: Call.Leading is the index, sequence number, row
// number or filter handle, depending on Move. Rows are read forward in every case. Where Synced is
// false the request carries no row of the client, and calling Sync would consume the rows-to-read
// part instead.
template <bool Synced, void (TORVCursor::*Move)(int32_t)>
void WorkMoveTo(TCursorCall& Call) {
  if (Synced) Call.Sync();
  Call.Read();
  TORVReadHoldScope Hold;
  Hold.Add(Call.Cursor.GetTableManager());
  (Call.Cursor.*Move)(Call.Leading);
  Call.StateRowsReply();
  Hold.End();
}

// ---------------------------------------------------------------------------
// Databases and transactions

void DoOpenDatabase(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  TORVString DatabaseName;
  Stream.ReadString(DatabaseName);
  const uint8_t LockType = Stream.ReadByte();
  Thread.TraceRequest(Request, DatabaseName);
  // The lock type is a raw byte from the wire, so values above ltTransaction are refused before
  // the cast turns it into a TORVLockType.
  if (LockType > ltTransaction) RaiseError(ORV_INVALID_REQUEST_ERROR, {});
  TORVDatabaseManager* Database = Session.OpenClientDatabase(DatabaseName, static_cast<TORVLockType>(LockType));
  if (Thread.GetTracing()) Thread.AddTraceReplyInfo(HandleTrace(Database->GetHandle()));
  Request.StartWriting(0);
  Request.GetWriteStream().WriteInteger(Database->GetHandle());
  Request.FinishWriting();
}

// Reads the handle, traces it and finds the database; nil when answered.
TORVDatabaseManager* ServedDatabase(TORVServerThread& Thread, TORVCommsRequest& Request,
                                    TORVServerUserSessionManager& Session) {
  // Leaves the read stream just behind the handle, which lets DoCommitTransaction read its two
  // flags after the lookup.
  const int32_t Handle = Request.GetReadStream().ReadInteger();
  Thread.TraceRequest(Request, HandleTrace(Handle));
  return Thread.FindDatabaseManager(Request, Session, Handle);
}

void EmptyReply(TORVCommsRequest& Request) {
  Request.StartWriting(0);
  Request.FinishWriting();
}

void DoCloseDatabase(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVDatabaseManager* Database = ServedDatabase(Thread, Request, Session);
  if (Database == nullptr) return;
  // The trace data is collected before the close, as Database must not be used once
  // CloseClientDatabase has run.
  if (Thread.GetTracing())
    if (auto* Local = dynamic_cast<TORVLocalDatabaseManager*>(Database))
      Thread.AddTraceReplyInfo(u"Additional Trace Data: " + Local->GetTraceData());
  Session.CloseClientDatabase(*Database);
  EmptyReply(Request);
}

void DoStartTransaction(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  const int32_t TableCount = Stream.ReadInteger();
  // The count is checked before it sizes the array. Each name takes at least MinStringBytes, so
  // 1000 names need 4000 bytes still to come; a negative count would turn into a huge size in the
  // cast below.
  CheckWireCount(Stream, TableCount, MinStringBytes);
  TORVStringsArray TableNames(static_cast<size_t>(TableCount));
  for (TORVString& Name : TableNames) Stream.ReadString(Name);
  TORVWireFields Tail;
  Tail.Read(Stream, StartTransactionTail, Thread.GetClientVersion());
  const int32_t LockTimeout = Tail.Int(stLockTimeout);
  // The text lists every table name, so it is put together only when tracing is on.
  if (Thread.GetTracing()) {
    TORVString Info = HandleTrace(Handle) + u"\r\nTimeout: " + IntToString(LockTimeout) + u"\r\nTables: ";
    for (size_t Index = 0; Index < TableNames.size(); ++Index) Info += (Index > 0 ? u"\r\n" : u"") + TableNames[Index];
    Thread.TraceRequest(Request, Info);
  }
  TORVDatabaseManager* Database = Thread.FindDatabaseManager(Request, Session, Handle);
  if (Database == nullptr) return;
  Database->StartTransaction(TableNames, LockTimeout);
  EmptyReply(Request);
}

void DoCommitTransaction(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVDatabaseManager* Database = ServedDatabase(Thread, Request, Session);
  if (Database == nullptr) return;
  // The flags are read even from a client that sends none: the layout then supplies Flush as true
  // and KeepLocks as false without touching the stream.
  TORVWireFields Fields;
  Fields.Read(Request.GetReadStream(), CommitRequest, Thread.GetClientVersion());
  Database->Commit(Fields.Bool(ctFlush), Fields.Bool(ctKeepLocks));
  EmptyReply(Request);
}

void DoRollbackTransaction(TORVServerThread& Thread, TORVCommsRequest& Request,
                           TORVServerUserSessionManager& Session) {
  TORVDatabaseManager* Database = ServedDatabase(Thread, Request, Session);
  if (Database == nullptr) return;
  Database->Rollback();
  EmptyReply(Request);
}

// ---------------------------------------------------------------------------
// Tables

void DoOpenTable(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetReadStream();
  const int32_t Handle = Stream.ReadInteger();
  TORVWireFields Fields;
  Fields.Read(Stream, OpenTableRequest, Thread.GetClientVersion());
  Thread.TraceRequest(Request, u"Name: " + Fields.Str(otTableName));
  TORVDatabaseManager* Database = Thread.FindDatabaseManager(Request, Session, Handle);
  if (Database == nullptr) return;
  TORVCursor* Opened = Database->OpenTable(Fields.Str(otSchemaName), Fields.Str(otTableName),
                                           Fields.Bool(otReadOnly), Fields.Bool(otExclusive));
  // Only a TORVLocalCursor can be described and served here. Any other cursor is still owned by
  // this function and is deleted before the error; if OpenTable gave nil, the cast gives nil too
  // and the delete does nothing.
  auto* Cursor = dynamic_cast<TORVLocalCursor*>(Opened);
  if (Cursor == nullptr) {
    delete Opened;
    RaiseError(ORV_INVALID_REQUEST_ERROR, {});
  }
  try {
    // From here until the reply is finished a failure has to take the cursor down again, so the
    // hand-out, the trace and the description all sit inside the try.
    HandOutCursor(*Cursor);
    if (Thread.GetTracing()) Thread.AddTraceReplyInfo(HandleTrace(Cursor->GetHandle()));
    Request.StartWriting(0);
    SaveCursorDescription(Thread, Request.GetWriteStream(), *Cursor, OpenTableCursorLayout);
    Request.FinishWriting();
  } catch (...) {
    // The client never learns the handle: the cursor must not outlive
    // the failed reply, and the reply's error is the one to send.
    std::unique_ptr<TORVLocalCursor> Owned(Cursor);
    // Destroy may throw as well. Its error is swallowed so that the rethrow below still carries
    // the first one, and Owned deletes the cursor either way.
    try {
      Cursor->Destroy();
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Cursor navigation

// 180 writes its result in front of the state, so it builds its own reply.
void WorkRefreshReply(TCursorCall& Call) {
  Call.Sync();
  Call.Read();
  TORVWireFields Result;
  // Refresh runs before the reply is begun, and its result is kept in Result until it can be
  // written.
  Result.SetBool(0, Call.Cursor.Refresh());
  TORVMemoryStream& Out = Call.BeginReply();
  // A client from 2.1 gets the flag and then the state; for an older one the layout writes nothing
  // and the reply begins with the state.
  Result.Write(Out, RefreshReply, Call.Version());
  SaveCursorStateRows(Call.Thread, Out, Call.Cursor);
  Call.EndReply();
}

// The flag comes before the rows-to-read part. There is no Sync, as the request names no row: the
// cursor's contents are being removed.
void WorkEmpty(TCursorCall& Call) {
  const bool IgnoreConstraints = Call.In().ReadBoolean();
  Call.Read();
  Call.Cursor.Empty(IgnoreConstraints);
  Call.StateRowsReply();
}

void WorkSetToRowValues(TCursorCall& Call) {
  // Values belongs to the cursor's synchronize row, so the values sent by the client replace what
  // that row held.
  TORVCursorRowValues& Values = *Call.Row().GetValues();
  Values.Load(Call.In(), false);
  Call.Read();
  Call.Cursor.SetToRowValues(Values);
  Call.StateRowsReply();
}

// The flag goes behind the state and rows, which are sent whether or not a row was found, so the
// client learns where the cursor stands in both cases.
void ReplyFound(TCursorCall& Call, bool Found) {
  Call.StateRowsReply(false, RowsForward, [Found](TORVMemoryStream& Out) { Out.WriteBoolean(Found); });
}

void WorkSetToBookmark(TCursorCall& Call) {
  // The bookmark is built on the cursor it is meant for before it is loaded. The cursor is not
  // synchronized first, since the bookmark itself says where to go.
  TORVContainedBookmarkValues Bookmark(&Call.Cursor);
  Bookmark.Load(Call.In());
  Call.Read();
  ReplyFound(Call, Call.Cursor.SetToBookmark(Bookmark));
}

void WorkLocate(TCursorCall& Call) {
  // Columns must be loaded before Values is, because the values are laid out by those columns. The
  // message runs: columns, values, partial length and case flag, the client's row, rows to read.
  TORVMappedCursorColumns Columns(&Call.Cursor);
  Columns.Load(Call.In());
  TORVContainedCursorColumnValues Values(&Columns);
  Values.Load(Call.In());
  TORVWireFields Tail;
  Tail.Read(Call.In(), LocateTail, Call.Version());
  Call.Sync();
  Call.Read();
  ReplyFound(Call, Call.Cursor.Locate(Columns, Values, Tail.Int(loPartialLength), Tail.Bool(loCaseInsensitive)));
}

void WorkFind(TCursorCall& Call) {
  TORVContainedCursorKeyValues Key(&Call.Cursor);
  Key.Load(Call.In());
  TORVWireFields Tail;
  Tail.Read(Call.In(), FindTail, Call.Version());
  // The key and both flags are off the stream by now, so Sync finds the client's row next; the
  // search then starts with the cursor where the client had it.
  Call.Sync();
  Call.Read();
  ReplyFound(Call, Call.Cursor.Find(Key, Tail.Bool(fiNearestMatch), Tail.Bool(fiCaseInsensitive)));
}

void WorkSetRange(TCursorCall& Call) {
  TORVContainedCursorKeyValues StartKey(&Call.Cursor);
  // The start key comes first on the wire and the end key second; loading them the other way round
  // would swap the bounds of the range.
  StartKey.Load(Call.In());
  TORVContainedCursorKeyValues EndKey(&Call.Cursor);
  EndKey.Load(Call.In());
  Call.Sync();
  Call.Read();
  Call.Cursor.SetRange(StartKey, EndKey);
  Call.StateRowsReply();
}

// ---------------------------------------------------------------------------
// Filters

void WorkCreateFilter(TCursorCall& Call) {
  TORVWireFields Fields;
  Fields.Read(Call.In(), CreateFilterRequest, Call.Version());
  // Creating a filter sends back its handle alone, with no state or rows. Activating, deactivating
  // and dropping are requests of their own that bring a handle as their leading Int32.
  const int32_t FilterHandle =
      Call.Cursor.CreateFilter(Fields.Str(cfExpression), Fields.Bool(cfCaseInsensitiveMatch),
                               Fields.Bool(cfNoPartialMatch), Fields.Bool(cfOptimizationCosts));
  Call.BeginReply().WriteInteger(FilterHandle);
  Call.EndReply();
}

// ---------------------------------------------------------------------------
// Rows, locks and large objects

void WorkReadBlob(TCursorCall& Call) {
  TORVWireFields Fields;
  Fields.Read(Call.In(), ReadBlobRequest, Call.Version());
  // The block is read into a stream of its own, in the cursor's character set, because its size
  // has to be written in front of it. It also means a failed read raises before the reply is
  // begun.
  TORVMemoryStream Blob(Call.Cursor.GetCharacterSet());
  Call.Cursor.ReadBlobStream(Fields.Int(rbRowVersion), Fields.Int(rbBlockNumber), Blob, Fields.Bool(rbDecompress));
  TORVMemoryStream& Out = Call.BeginReply();
  const int32_t Size = static_cast<int32_t>(Blob.GetSize());
  Out.WriteInteger(Size);
  // An empty block is sent as the count 0 with nothing behind it; a block of 5 bytes is the count
  // 5 and then those bytes.
  if (Size > 0) Out.Write(Blob.GetMemory(), Size);
  Call.EndReply();
}

// Fills the cursor's synchronize row with just enough to name a row. Inserts and updates load
// theirs with EditRowEncodings instead, as they bring new contents.
void LoadRowReference(TCursorCall& Call) { LoadRow(Call.In(), Call.Row(), RowReferenceEncodings, Call.Version()); }

void WorkLockRow(TCursorCall& Call) {
  LoadRowReference(Call);
  TORVWireFields Tail;
  Tail.Read(Call.In(), LockRowTail, Call.Version());
  Call.Cursor.LockRow(Call.Row(), Tail.Int(lrRetryCount), Tail.Int(lrWaitTime));
  Call.EmptyReply();
}

// The requests that name a row and want nothing back.
template <void (TORVLocalCursor::*Action)(TORVCursorRow&)>
void WorkOnRowReference(TCursorCall& Call) {
  // Action gets the very row loaded here. The cursor is not moved and no rows-to-read part is
  // read, which is why the reply can be empty.
  LoadRowReference(Call);
  (Call.Cursor.*Action)(Call.Row());
  Call.EmptyReply();
}

void WorkUnlockRow(TCursorCall& Call) { WorkOnRowReference<&TORVLocalCursor::UnlockRow>(Call); }

void WorkUnlockAllRows(TCursorCall& Call) {
  Call.Cursor.UnlockAllRows();
  Call.EmptyReply();
}

// Nothing follows the handle in this request. The cursor fills its synchronize row and that row
// alone is the reply, without state or read-ahead rows.
void WorkInitializeRow(TCursorCall& Call) {
  Call.Cursor.InitializeRow(Call.Row());
  SaveRow(Call.BeginReply(), Call.Row(), InitializedRowEncodings, Call.Version());
  Call.EndReply();
}

void WorkGetCurrentRow(TCursorCall& Call) {
  LoadRowReference(Call);
  Call.Sync();
  Call.Read();
  // The one use of StateRowsReply with LockFirst set; the other replies pass false.
  Call.StateRowsReply(true, RowsForward, [](TORVMemoryStream&) {});
}

// An edit of the loaded row (the cursor first moved to it where Sync),
// with the client's callbacks open while it runs (triggers may call
// back), then the cursor's state and rows.
template <bool (TORVLocalCursor::*Edit)(TORVCursorRow&)>
void EditRow(TCursorCall& Call, bool Sync) {
  if (Sync) Call.Sync();
  // The rest of the request is read before callbacks open, and the inner block ends before the
  // reply starts, so an exchange with the client during a trigger falls neither into the reading
  // nor into the reply.
  Call.Read();
  {
    TORVCallbackScope Callbacks(Call.Thread, Call.Session);
    (Call.Cursor.*Edit)(Call.Row());
  }
  Call.StateRowsReply();
}

void WorkInsertRow(TCursorCall& Call) {
  LoadRow(Call.In(), Call.Row(), EditRowEncodings, Call.Version());
  // An insert has no existing row to return to, so the cursor is not synchronized and the request
  // must not carry one.
  EditRow<&TORVLocalCursor::Insert>(Call, false);
}

void WorkUpdateRow(TCursorCall& Call) {
  // The new contents come first in the message and the client's position second; EditRow then
  // synchronizes before it updates.
  LoadRow(Call.In(), Call.Row(), EditRowEncodings, Call.Version());
  EditRow<&TORVLocalCursor::Update>(Call, true);
}

void WorkDeleteRow(TCursorCall& Call) {
  // A delete needs only the reference to the row, not its contents, but otherwise runs as an
  // update does.
  LoadRowReference(Call);
  EditRow<&TORVLocalCursor::Delete>(Call, true);
}

void WorkCancelRow(TCursorCall& Call) { WorkOnRowReference<&TORVLocalCursor::Cancel>(Call); }

// ---------------------------------------------------------------------------
// Cursor life, streams, cached updates, import and export

void WorkFlush(TCursorCall& Call) {
  Call.Cursor.Flush();
  Call.EmptyReply();
}

void WorkFree(TCursorCall& Call) {
  // The cursor must not be used after this call, so the reply is empty and touches only the
  // request.
  Call.Session.FreeClientCursor(Call.Cursor);
  Call.EmptyReply();
}

// Runs Load over the Count bytes that follow in the request, leaving the
// stream just past them whatever Load read.
template <typename TLoad>
void LoadInPlace(TORVMemoryStream& Stream, int32_t Count, TLoad Load) {
  // The end is fixed before Load moves the stream. With the position at 40 and a Count of 100, the
  // next read starts at 140 even if Load stopped at 120.
  const int64_t End = Stream.GetPosition() + Count;
  Load();
  Stream.SetPosition(End);
}

void WorkLoadFromStream(TCursorCall& Call) {
  TORVMemoryStream& In = Call.In();
  const int32_t Count = In.ReadInteger();
  CheckWireCount(In, Count, 1);
  // A load of 0 bytes would read the rest of the message as the stream.
  if (Count == 0) RaiseError(ORV_CURSOR_STREAM_ERROR, {ORV_STREAM_TRUNCATED_DETAIL});
  LoadInPlace(In, Count, [&] { Call.Cursor.LoadFromStream(In, Count); });
  // The client's row is applied after the load, not before it as in a move, so the state and rows
  // in the reply describe the loaded contents.
  Call.Sync();
  Call.Read();
  Call.StateRowsReply();
}

// The reply stream as a destination that refuses to grow past the
// connection's maximum message size, so that a large cursor stream ends
// as an error reply instead of an allocation beyond it.
class TBoundedReplyStream : public TORVStream {
 public:
  // Keeps a reference to the reply and does not own it, so the reply stream has to outlive this
  // object.
  TBoundedReplyStream(TORVMemoryStream& Reply, int64_t Limit) : FReply(Reply), FLimit(Limit) {}

  int64_t GetPosition() const override { return FReply.GetPosition(); }
  void SetPosition(int64_t Value) override { FReply.SetPosition(Value); }
  int64_t GetSize() const override { return FReply.GetSize(); }
  void SetSize(int64_t Value) override {
    Check(Value);
    FReply.SetSize(Value);
  }
  // Moving the position is not checked. A position beyond the limit is caught by the next write,
  // which is measured from there.
  int64_t Seek(int64_t Offset, TORVStreamOrigin Origin) override { return FReply.Seek(Offset, Origin); }
  int32_t Read(TORVBytes& Buffer, int32_t Offset, int32_t Count) override {
    return FReply.Read(Buffer, Offset, Count);
  }
  int32_t Read(uint8_t* Buffer, int32_t Count) override { return FReply.Read(Buffer, Count); }
  int32_t Write(const TORVBytes& Buffer, int32_t Offset, int32_t Count) override {
    Check(FReply.GetPosition() + Count);
    return FReply.Write(Buffer, Offset, Count);
  }
  int32_t Write(const uint8_t* Buffer, int32_t Count) override {
    Check(FReply.GetPosition() + Count);
    return FReply.Write(Buffer, Count);
  }

 private:
  // Size is where the write would end, and it is checked before the reply is touched. With a limit
  // of 1000 and the position at 990, 10 bytes pass because they end exactly at 1000, and 20 bytes
  // raise the error with 1010 in its text.
  void Check(int64_t Size) const {
    if (Size > FLimit)
      throw EORVBaseException(FormatString(ORV_STREAM_TOO_LARGE_MSG, {IntToString(Size), IntToString(FLimit)}));
  }

  TORVMemoryStream& FReply;
  int64_t FLimit;
};

void WorkSaveToStream(TCursorCall& Call) {
  Call.Sync();
  Call.Read();
  TORVMemoryStream& Out = Call.BeginReply();
  // Holds the cursor stream 1024 bytes short of the maximum: 1048576 would give a limit of
  // 1047552. Positions count from the start of the reply stream, so whatever already stands there
  // uses up part of the limit. The state and rows below are written to Out directly and are not
  // held to it.
  TBoundedReplyStream Bounded(Out, Call.Thread.GetCommsManager().GetMaxMessageSize() - 1024);
  Call.Cursor.SaveToStream(Bounded, true);
  SaveCursorStateRows(Call.Thread, Out, Call.Cursor);
  Call.EndReply();
}

void WorkApplyCachedUpdates(TCursorCall& Call) {
  TORVMemoryStream& In = Call.In();
  TORVWireFields Flags;
  Flags.Read(In, ApplyUpdatesRequest, Call.Version());
  // The flags become members of an option set; one that was not sent as true simply leaves its
  // option out.
  TORVLoadUpdatesOptions Options;
  if (Flags.Bool(auMergeDuplicateInserts)) Options.Include(loMergeDuplicateInserts);
  if (Flags.Bool(auIgnoreMissingUpdates)) Options.Include(loIgnoreMissingUpdates);
  if (Flags.Bool(auInsertMissingUpdates)) Options.Include(loInsertMissingUpdates);
  const int32_t UpdatesSize = In.ReadInteger();
  CheckWireCount(In, UpdatesSize, 1);
  // The updates are read straight from the request, and LoadInPlace puts the stream back at the
  // client's row for the Sync that follows.
  LoadInPlace(In, UpdatesSize, [&] { Call.Cursor.LoadCachedUpdates(In, UpdatesSize, Options); });
  Call.Sync();
  Call.Read();
  Call.StateRowsReply();
}

// The arguments of an import or export, read in place.
struct TTransferArguments {
  // The arguments are in three parts because the column list, whose length varies, stands between
  // two fixed layouts.
  TORVWireFields Head;
  std::vector<TORVString> Columns;
  TORVWireFields Tail;

  void Read(TCursorCall& Call) {
    TORVMemoryStream& In = Call.In();
    Head.Read(In, TransferHead, Call.Version());
    const int32_t ColumnCount = In.ReadInteger();
    // As with the table names of a transaction, the count is checked before it sizes the vector.
    CheckWireCount(In, ColumnCount, MinStringBytes);
    Columns.resize(static_cast<size_t>(ColumnCount));
    for (TORVString& Name : Columns) In.ReadString(Name);
    Tail.Read(In, TransferTail, Call.Version());
  }
};

// Import and Export take the same arguments.
template <auto Transfer>
void WorkTransfer(TCursorCall& Call) {
  TTransferArguments A;
  // Everything is read into A first, so the transfer works on complete arguments. Import and
  // Export have to keep the same parameter list, or one of the two instances no longer compiles.
  A.Read(Call);
  (Call.Cursor.*Transfer)(A.Head.Str(thFileName), A.Head.Str(thStoreName), A.Columns, A.Tail.Int(ttFormat),
                          A.Tail.Int(ttEncoding), A.Tail.Char(ttDelimiterChar), A.Tail.Char(ttQuoteChar),
                          A.Tail.Str(ttDateFormat), A.Tail.Str(ttTimeFormat), A.Tail.Str(ttAMString),
                          A.Tail.Str(ttPMString), A.Tail.Char(ttDecimalChar), A.Tail.Str(ttTrueString),
                          A.Tail.Str(ttFalseString), A.Tail.Bool(ttHeaders), A.Tail.Int(ttMaxRows));
  // The client's row and the rows-to-read part are still unread at this point. Taking them after
  // the transfer makes the reply show the cursor as the transfer left it.
  Call.Sync();
  Call.Read();
  Call.StateRowsReply();
}

}  // namespace

// Ties the function codes to their handlers, all of them in the dmRequest list. A code with no
// entry here is not served by this group.
void RegisterTableRequests(TORVServerDispatch& Dispatch) {
  Dispatch.Register(dmRequest, fcOpenDatabase, DoOpenDatabase);
  Dispatch.Register(dmRequest, fcCloseDatabase, DoCloseDatabase);
  Dispatch.Register(dmRequest, fcStartTransaction, DoStartTransaction);
  Dispatch.Register(dmRequest, fcCommitTransaction, DoCommitTransaction);
  Dispatch.Register(dmRequest, fcRollbackTransaction, DoRollbackTransaction);
  Dispatch.Register(dmRequest, fcOpenTable, DoOpenTable);
  struct TEntry {
    int32_t Code;
    TORVServerRequestHandler Handler;
  };
  // The first template argument must agree with the Work function: true goes with WorkMoveTo,
  // which uses the leading number. With false there, Leading would be 0 and the number would be
  // left in the stream to be read as the next argument. Last and Prior read their rows backward,
  // the way the client is moving.
  const TEntry Cursors[] = {
      {fcRefreshCursor, ServeCursor<false, WorkRefreshReply>},
      {fcFlushCursor, ServeCursor<false, WorkFlush>},
      {fcEmptyCursor, ServeCursor<false, WorkEmpty>},
      {fcFreeCursor, ServeCursor<false, WorkFree>},
      {fcReadBlob, ServeCursor<false, WorkReadBlob>},
      {fcSetActiveIndex, ServeCursor<true, WorkMoveTo<true, &TORVCursor::SetActiveIndex>>},
      {fcFirstRow, ServeCursor<false, WorkMove<false, &TORVCursor::First>>},
      {fcLastRow, ServeCursor<false, WorkMove<false, &TORVCursor::Last, RowsBackward>>},
      {fcNextRow, ServeCursor<false, WorkMove<true, &TORVCursor::Next>>},
      {fcPriorRow, ServeCursor<false, WorkMove<true, &TORVCursor::Prior, RowsBackward>>},
      {fcSetToSequenceNumber, ServeCursor<true, WorkMoveTo<false, &TORVCursor::SetToSequenceNumber>>},
      {fcSetToRowNumber, ServeCursor<true, WorkMoveTo<false, &TORVCursor::SetRowNumber>>},
      {fcSetToRowValues, ServeCursor<false, WorkSetToRowValues>},
      {fcSetToRowBookmark, ServeCursor<false, WorkSetToBookmark>},
      {fcLocateRow, ServeCursor<false, WorkLocate>},
      {fcFindRowByKey, ServeCursor<false, WorkFind>},
      {fcSetRange, ServeCursor<false, WorkSetRange>},
      {fcCancelRange, ServeCursor<false, WorkMove<true, &TORVCursor::CancelRange>>},
      {fcCreateFilter, ServeCursor<false, WorkCreateFilter>},
      {fcDropFilter, ServeCursor<true, WorkMoveTo<true, &TORVCursor::DropFilter>>},
      {fcActivateFilter, ServeCursor<true, WorkMoveTo<true, &TORVCursor::ActivateFilter>>},
      {fcDeactivateFilter, ServeCursor<true, WorkMoveTo<true, &TORVCursor::DeactivateFilter>>},
      {fcLockRow, ServeCursor<false, WorkLockRow>},
      {fcUnlockRow, ServeCursor<false, WorkUnlockRow>},
      {fcUnlockAllRows, ServeCursor<false, WorkUnlockAllRows>},
      {fcInitializeRow, ServeCursor<false, WorkInitializeRow>},
      {fcGetCurrentRow, ServeCursor<false, WorkGetCurrentRow>},
      {fcInsertRow, ServeCursor<false, WorkInsertRow>},
      {fcUpdateRow, ServeCursor<false, WorkUpdateRow>},
      {fcDeleteRow, ServeCursor<false, WorkDeleteRow>},
      {fcCancelRow, ServeCursor<false, WorkCancelRow>},
      {fcLoadFromStream, ServeCursor<false, WorkLoadFromStream>},
      {fcSaveToStream, ServeCursor<false, WorkSaveToStream>},
      {fcApplyCachedUpdates, ServeCursor<false, WorkApplyCachedUpdates>},
      {fcImportFromFile, ServeCursor<false, WorkTransfer<&TORVLocalCursor::Import>>},
      {fcExportToFile, ServeCursor<false, WorkTransfer<&TORVLocalCursor::Export>>},
  };
  for (const TEntry& Entry : Cursors) Dispatch.Register(dmRequest, Entry.Code, Entry.Handler);
}

}  // namespace orv
