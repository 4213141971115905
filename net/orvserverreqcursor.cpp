/*
 * Writes cursors, their state and their rows into replies, and takes a client's position and batch
 * size from requests. The batch size LoadCursorRowsToRead leaves on the serving thread is the one
 * SaveCursorRows later uses. Rows are gathered in a stream the thread owns, so that their length
 * can go out ahead of them. A cursor given to a client passes through HandOutCursor before its
 * description is written for the client's version, and later requests reach it by handle through
 * FindServedCursor.
 */
#include "net/orvserverreqcursor.h"

#include <algorithm>
#include <array>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcatalogobject.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvtablecursor.h"
#include "net/orvcommsmgr.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserverthread.h"

namespace orv {

void SynchronizeCursorRow(TORVMemoryStream& Stream, TORVLocalCursor& Cursor) {
  TORVContainedBookmarkValues Bookmark(&Cursor);
  Bookmark.Load(Stream);
  // The two flags follow the bookmark on the wire, so the bookmark has to be loaded first.
  const bool BookmarkBOF = Stream.ReadBoolean();
  const bool BookmarkEOF = Stream.ReadBoolean();
  Cursor.SynchronizeToBookmark(Bookmark, BookmarkBOF, BookmarkEOF);
}

void LoadCursorRowsToRead(TORVServerThread& Thread, TORVMemoryStream& Stream) {
  Thread.SetRowsToRead(Stream.ReadInteger());
}

// The values carry no tags, so their order and width are the contract with the reader. A
// description's state part uses the same sequence.
void SaveCursorState(TORVMemoryStream& Stream, TORVCursor& Cursor) {
  Stream.WriteInteger(Cursor.GetActiveIndex());
  Stream.WriteBoolean(Cursor.GetFiltersInEffect());
  Stream.WriteDouble(Cursor.GetFilterExecutionTime());
  Stream.WriteBoolean(Cursor.GetRangeInEffect());
  Stream.WriteInteger(Cursor.GetRowCount());
  Stream.WriteInteger(Cursor.GetTotalRowCount());
}

void SaveCursorRows(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVLocalCursor& Cursor, bool LockFirst,
                    int32_t Mode) {
  TORVMemoryStream& Rows = Thread.GetRowsStream();
  struct TEmpty {
    TORVMemoryStream& Rows;
    // Runs on a raise as well, so the thread's stream does not carry rows over into a later
    // request.
    ~TEmpty() {
      Rows.SetSize(0);
      Rows.SetPosition(0);
    }
  } Empty{Rows};
  Rows.SetSize(0);
  Rows.SetPosition(0);
  if (Cursor.GetSynchronizeRow() == nullptr) Cursor.CreateSynchronizeRow();
  TORVCursorRow& Row = *Cursor.GetSynchronizeRow();
  // Both flags are taken before the walk, because Prior and Next below change them; the reply
  // tells where the cursor stood when the batch began.
  const bool AtBOF = Cursor.GetBOF();
  const bool AtEOF = Cursor.GetEOF();
  // One request's steps are the server's own walk: they keep the table's
  // read lock between them up to the hold's bound instead of taking it and
  // reading the headers again for every row.
  TORVReadHoldScope Hold;
  Hold.Add(Cursor.GetTableManager());
  const int32_t RowsToRead = Thread.GetRowsToRead();
  int32_t Count = RowsToRead;
  // A backward batch steps back first and then reads forward, so its rows still go out in
  // ascending order. With five rows wanted and the cursor on the third, two steps reach the first
  // row, the next one meets BOF, and Count stays 3. Count starts at 1 for the current row, so even
  // a wanted count of 0 tries one row here, while a forward batch then sends none.
  if (Mode >= RowsBackward) {
    Count = 1;
    while (!Cursor.GetBOF() && Count < RowsToRead) {
      Cursor.Prior();
      if (!Cursor.GetBOF()) ++Count;
    }
  }
  // The reply also carries the header, the state and the flags; what the
  // batch may take is bounded well inside the message.
  const int64_t Limit = Thread.GetCommsManager().GetMaxMessageSize() - 1024;
  int64_t LastRecord = 0;
  bool First = true;
  while (Count > 0) {
    // Each record is a row number followed by the row image; its starting offset is kept for the
    // last field of the reply.
    const int64_t Start = Rows.GetSize();
    Rows.WriteInteger(Cursor.GetRowNumber());
    // Only the first row read is locked, and only when the caller asked for it.
    Cursor.GetCurrentRow(Row, First && LockFirst);
    First = false;
    Row.Save(Rows);
    // Tested after the row is added: a batch that grows too big raises and is not cut short. With
    // a maximum message of 10000 the limit is 8976, so 8976 bytes pass and 8977 raise; the error
    // text adds the 1024 back.
    if (Rows.GetSize() > Limit)
      throw EORVBaseException(
          FormatString(ORV_STREAM_TOO_LARGE_MSG, {IntToString(Rows.GetSize()), IntToString(Limit + 1024)}));
    LastRecord = Start;
    Cursor.Next();
    if (Cursor.GetEOF()) break;
    --Count;
  }
  // What follows works from memory alone, so the read lock need not be held while the reply is
  // written.
  Hold.End();
  // The walk may have left the cursor on another row than the client's, so its position no longer
  // counts as synchronized.
  Cursor.SetSynchronized(false);
  Stream.WriteBoolean(AtBOF);
  Stream.WriteBoolean(AtEOF);
  // The length goes first, and an empty batch is a length of 0 with no bytes after it.
  Stream.WriteInteger(static_cast<int32_t>(Rows.GetSize()));
  if (Rows.GetSize() > 0) Stream.Write(Rows.GetMemory(), static_cast<int32_t>(Rows.GetSize()));
  // A byte offset into the rows block, not a row count. Three records of 40 bytes start at 0, 40
  // and 80, so a backward batch sends 80, its last row, and a forward one sends 0.
  Stream.WriteInteger(Mode >= RowsBackward ? static_cast<int32_t>(LastRecord) : 0);
}

void SaveCursorStateRows(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVLocalCursor& Cursor, bool LockFirst,
                         int32_t Mode) {
  SaveCursorState(Stream, Cursor);
  SaveCursorRows(Thread, Stream, Cursor, LockFirst, Mode);
}

namespace {

// Gives each collection the client's version for the time of a save and
// then its own back.
class TVersionScope {
 public:
  // In place: a description is saved at every run.
  TVersionScope(std::array<TORVCatalogObjects*, 3> Collections, TORVCurrency Version) {
    for (size_t Index = 0; Index < Collections.size(); ++Index) {
      TORVCatalogObjects* Objects = Collections[Index];
      // Saved before the version is set, since setting it would overwrite both answers.
      FSaved[Index] = {Objects, Objects->GetCatalogVersionGiven(), Objects->GetCatalogVersion()};
      Objects->SetCatalogVersion(Version);
    }
  }
  ~TVersionScope() {
    for (const TSaved& Saved : FSaved) {
      // A collection that had no version of its own must go back to having none; setting the saved
      // value would turn it into a given one.
      if (Saved.Given)
        Saved.Objects->SetCatalogVersion(Saved.Version);
      else
        Saved.Objects->ForgetCatalogVersion();
    }
  }
  // A copy would restore the collections a second time, perhaps in the middle of another save.
  TVersionScope(const TVersionScope&) = delete;
  TVersionScope& operator=(const TVersionScope&) = delete;

 private:
  struct TSaved {
    TORVCatalogObjects* Objects;
    bool Given;
    TORVCurrency Version;
  };
  std::array<TSaved, 3> FSaved;
};

}  // namespace

void SaveCursorDescription(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVLocalCursor& Cursor,
                           TORVCursorLayout Layout) {
  const TORVCurrency ClientVersion = Thread.GetClientVersion();
  // Read, not handed out: the client gets copies, and a cursor whose
  // index copies were handed out can never be parked for the next run.
  TVersionScope Scope({Cursor.ReadColumns(), Cursor.ReadCursorColumns(), Cursor.ReadIndexes()}, ClientVersion);
  for (const TORVCursorPartField& Field : Layout) {
    // A part the client does not know writes nothing, not even a placeholder, so the parts after
    // it follow on directly.
    if (!Field.Versions.Contains(ClientVersion)) continue;
    switch (Field.Part) {
      case cpHandle:
        Stream.WriteInteger(Cursor.GetHandle());
        break;
      case cpName:
        Stream.WriteString(Cursor.GetName());
        break;
      case cpReadOnly:
        Stream.WriteBoolean(Cursor.GetReadOnly());
        break;
      case cpExclusive:
        Stream.WriteBoolean(Cursor.GetExclusive());
        break;
      case cpColumns:
        Cursor.ReadColumns()->Save(Stream, false);
        break;
      case cpCursorColumns:
        Cursor.ReadCursorColumns()->Save(Stream, false);
        break;
      case cpIndexes:
        Cursor.ReadIndexes()->Save(Stream, false);
        break;
      case cpState:
        SaveCursorState(Stream, Cursor);
        break;
    }
  }
}

// Makes the row buffer that later row requests by handle fill.
void HandOutCursor(TORVLocalCursor& Cursor) {
  Cursor.CreateSynchronizeRow();
  TORVServerUserSessionManager::HandOut(Cursor);
}

void SaveCursorPart(TORVServerThread& Thread, TORVMemoryStream& Stream, TORVCursor* Cursor) {
  // No cursor is a lone integer 0, with no description after it.
  if (Cursor == nullptr) {
    Stream.WriteInteger(0);
    return;
  }
  auto* Local = dynamic_cast<TORVLocalCursor*>(Cursor);
  // Only a local cursor can be described; another kind is refused before anything is written for
  // it.
  if (Local == nullptr) RaiseError(ORV_INVALID_REQUEST_ERROR, {});
  HandOutCursor(*Local);
  SaveCursorDescription(Thread, Stream, *Local, ResultCursorLayout);
}

// The session is held by reference and must outlive the scope.
TORVCallbackScope::TORVCallbackScope(TORVServerThread& Thread, TORVServerUserSessionManager& Session,
                                     bool WantProgress, bool WantStatusMessages, bool WantLogMessages)
    : FSession(Session) {
  Thread.BindCallbacks(Session, WantProgress, WantStatusMessages, WantLogMessages);
}

// Clears the callbacks on a raise too, so they do not stay bound to the session after the request.
TORVCallbackScope::~TORVCallbackScope() { TORVServerThread::ClearCallbacks(FSession); }

// A null result means the request has already been passed to DoInvalidRequest, so the caller has
// only to stop.
TORVLocalCursor* FindServedCursor(TORVServerThread& Thread, TORVCommsRequest& Request,
                                  TORVServerUserSessionManager& Session, int32_t Handle) {
  TORVCursor* Cursor = Session.GetLoggedIn() ? Session.FindCursor(Handle) : nullptr;
  // The cast of a null pointer gives null, so the one test below covers a session not logged in,
  // an unknown handle and a cursor of another kind.
  auto* Local = dynamic_cast<TORVLocalCursor*>(Cursor);
  if (Local == nullptr || Local->GetIsReset()) {
    Thread.DoInvalidRequest(Request);
    return nullptr;
  }
  // A cursor a client reaches by its handle serves row requests.
  if (Local->GetSynchronizeRow() == nullptr) Local->CreateSynchronizeRow();
  return Local;
}

TORVString HandleTrace(int32_t Handle) { return u"Handle: " + IntToString(Handle); }

// Checks a count from the wire against the bytes left, before a caller loops or allocates by it. A
// count of 100 with at least 4 bytes each needs 400 available and raises at 399; 0 passes. The
// product is taken in 64 bits because 1,000,000 times 5,000 would not fit in 32.
void CheckWireCount(TORVMemoryStream& Stream, int32_t Count, int32_t MinBytes) {
  if (Count < 0 || static_cast<int64_t>(Count) * MinBytes > Stream.GetAvailable())
    RaiseError(ORV_INVALID_REQUEST_ERROR, {});
}

}  // namespace orv
