// The pieces of a cursor that every request on it shares, read from a
// request or written into a reply: the synchronize state (Sync), the rows
// to read ahead (Read), the cursor's state, the row batch, and the cursor's
// description (columns, cursor columns, indexes) that a client receives
// when a cursor is handed to it (a table it opens, the result of a
// statement, procedure or script). Also the frame helpers that look a
// request's handle up.
//
// Every piece reads from the request's read stream and writes into the
// reply's write stream; the two are apart, so a handler may read its
// remaining fields after it has begun the reply.
//
// Requests on cursors:
// - A handler reads its fields in the order of its layout. Scalar fields and
//   the client versions that carry them are data (`TORVWireField` lists in
//   the handler's file, `TORVRowEncoding` lists for rows, `TORVCursorPart`
//   lists for a cursor's description): a field an older client does not send
//   takes the value its layout names, and no handler tests a version itself.
// - A cursor handed to a client (Open Table, a result cursor) gets its
//   synchronize row, the row buffer of every row request on it. Its columns
//   and indexes are written in the layout of the client's version for the
//   time of the save, then go back to their own.
// - The road of a cursor request: handle (and a leading Int32), trace,
//   look-up (1103 for a handle the logged-in session does not have), then
//   the row or values, the synchronize state (the bookmark of the client's
//   row: the cursor is put back on it unless no batch moved it since), the
//   rows to read, the work, and the reply: the cursor's state and a batch of
//   rows read ahead in the thread's rows stream, which is emptied on every
//   way out. The batch moves the cursor, so it ends unsynchronized.
// - In physical order (a cursor without an active index, such as a
//   procedure's result) the bookmark is the row ID; the cursor seeks it from
//   its position backwards, then forwards.
// - Counts a handler reads itself are checked against the bytes left before
//   anything is allocated (1103); bulk data (cursor and update streams) is
//   read in place and the stream is left just past it. A batch or cursor
//   stream that would pass the maximum message size ends as an error reply
//   before it grows beyond it.
// - Edits (insert, update, delete) bind the session's progress, abort,
//   status and log handlers for the time of the operation
//   (`TORVCallbackScope`); the session stays locked throughout.
#pragma once

#include <cstdint>
#include <span>

#include "base/orvtype.h"
#include "net/orvserverlayout.h"

namespace orv {

class TORVCommsRequest;
class TORVCursor;
class TORVLocalCursor;
class TORVMemoryStream;
class TORVServerThread;
class TORVServerUserSessionManager;

// Rows mode of the batch: the backward requests (Last Row, Prior Row) fill
// the batch so that the current row is its last record.
inline constexpr int32_t RowsForward = 0;
inline constexpr int32_t RowsBackward = 2;

// Reads the synchronize state (the bookmark values of the client's row,
// then BookmarkBOF and BookmarkEOF) and puts the cursor on that row unless
// it is still synchronized.
void SynchronizeCursorRow(TORVMemoryStream& Stream, TORVLocalCursor& Cursor);
// Reads RowsToRead into the thread; it stays until the next Read.
void LoadCursorRowsToRead(TORVServerThread& Thread, TORVMemoryStream& Stream);
// ActiveIndex, FiltersInEffect, FilterExecutionTime, RangeInEffect,
// RowCount, TotalRowCount.
void SaveCursorState(TORVMemoryStream& Stream, TORVCursor& Cursor);
// The row batch read ahead from the cursor's position: BOF and EOF as the
// request's operation left them, the batch size and records (row number,
// plain row image of the synchronize row), and the offset of the client's
// current record. The first row is read with a lock when LockFirst. The
// cursor is no longer synchronized afterwards: it moved. A batch that would
// pass the connection's maximum message size is refused before it grows
// beyond it.
void SaveCursorRows(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVLocalCursor& Cursor, bool LockFirst,
                    int32_t Mode);
// State, then the row batch.
void SaveCursorStateRows(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVLocalCursor& Cursor,
                         bool LockFirst = false, int32_t Mode = RowsForward);

// The parts of a cursor's description in a reply, each with the client
// versions that read it.
enum TORVCursorPart : uint8_t {
  cpHandle,         // Int32
  cpName,           // String
  cpReadOnly,       // Boolean
  cpExclusive,      // Boolean
  cpColumns,        // TORVColumns.Save, CRCOnly False
  cpCursorColumns,  // TORVCursorColumns.Save, CRCOnly False
  cpIndexes,        // TORVCursorIndexes.Save, CRCOnly False
  cpState           // SaveCursorState
};

struct TORVCursorPartField {
  TORVCursorPart Part;
  TORVWireVersions Versions = WireAlways;
};

using TORVCursorLayout = std::span<const TORVCursorPartField>;

// A table a client opens (Open Table): no ReadOnly before 1.06, no cursor
// columns before 2.03; no rows.
inline constexpr TORVCursorPartField OpenTableCursorLayout[] = {
    {cpHandle},
    {cpReadOnly, WireFrom(WireVersion(1, 6))},
    {cpColumns},
    {cpCursorColumns, WireFrom(WireVersion(2, 3))},
    {cpIndexes},
    {cpState},
};
// The result cursor of a statement, procedure or script; no rows.
inline constexpr TORVCursorPartField ResultCursorLayout[] = {
    {cpHandle},  {cpName},    {cpReadOnly}, {cpExclusive}, {cpColumns},
    {cpCursorColumns}, {cpIndexes}, {cpState},
};

// Writes Layout's parts of Cursor for the thread's client. The columns and
// indexes are written in the layout of the client's version and go back to
// their own afterwards.
void SaveCursorDescription(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVLocalCursor& Cursor,
                           TORVCursorLayout Layout);
// A cursor handed to a client gets its synchronize row.
void HandOutCursor(TORVLocalCursor& Cursor);
// The cursor part of an execution reply: the result cursor's description
// (ResultCursorLayout) after HandOutCursor, or a single Int32 0 without a
// cursor. A result that is no local cursor is refused (1103).
void SaveCursorPart(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVCursor* Cursor);

// Binds the session's callback handlers (TORVServerThread::BindCallbacks)
// for the time of a handler and clears them however it ends.
class TORVCallbackScope {
 public:
  TORVCallbackScope(TORVServerThread& Thread, TORVServerUserSessionManager& Session, bool WantProgress = true,
                    bool WantStatusMessages = true, bool WantLogMessages = true);
  ~TORVCallbackScope();
  TORVCallbackScope(const TORVCallbackScope&) = delete;
  TORVCallbackScope& operator=(const TORVCallbackScope&) = delete;

 private:
  TORVServerUserSessionManager& FSession;
};

// Frame helpers: the object of Handle, or nil with the request answered
// 1103 (the handler then stops). A cursor must be a local one with its
// synchronize row.
TORVLocalCursor* FindServedCursor(TORVServerThread& Thread, TORVCommsRequest& Request,
                                  TORVServerUserSessionManager& Session, int32_t Handle);
// "Handle: " and Handle in decimal, the request trace info of most
// handlers.
TORVString HandleTrace(int32_t Handle);
// Refuses (1103) a count that is negative or that would need more than the
// body's bytes left at MinBytes each.
void CheckWireCount(TORVMemoryStream& Stream, int32_t Count, int32_t MinBytes);

}  // namespace orv
