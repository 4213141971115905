/*
 * Runs a cursor that lives on a server: the client keeps a batch of its rows and asks the server
 * for more when a move leaves that batch. A description must load first, since it creates the
 * column lists that give the record size and the row and bookmark objects later calls use. Most
 * operations then go through one path: send the server's handle and the arguments, often with the
 * client's bookmark and BOF and EOF flags, then read back the cursor state and a new batch. Moves
 * inside the batch stay local, so the bookmark is brought up to date just before it is sent.
 * Parsed descriptions pass from one cursor to the next through a slot shared by the database
 * manager, and cached updates sit in a local cursor found by its handle.
 */
#include "net/orvremotecursor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvliteral.h"
#include "core/orvnavigator.h"
#include "core/orvstream.h"
#include "sql/orvexprtoken.h"
#include "exec/orvindexcursor.h"
#include "local/orvlocalcacheupd.h"
#include "net/orvremotedb.h"
#include "net/orvremoteeval.h"
#include "net/orvremotesession.h"

namespace orv {

namespace {

// Servers from 1.03 initialize rows.
constexpr int64_t InitializeRowVersion = 10300;
// Servers from 2.01 answer a refresh with its result.
constexpr int64_t RefreshResultVersion = 20100;
// Servers from 2.03 send a table's cursor columns.
constexpr int64_t TableCursorColumnsVersion = 20300;
// Servers from 2.04 read a row lock's retry count and wait.
constexpr int64_t LockRetriesVersion = 20400;
// Servers from 2.05 send an initialized row with its modified flags, from
// 2.07 also with its large objects.
constexpr int64_t InitializedModifiedVersion = 20500;
constexpr int64_t InitializedBlobsVersion = 20700;
// Servers from 2.29 read three apply options.
constexpr int64_t ApplyOptionsVersion = 22900;

constexpr int32_t FilterCapacity = 256;

// A row the request names: no modified flags, its large objects.
void SaveRowReference(TORVMemoryStream& Writer, TORVCursorRow& Row) { Row.Save(Writer, false, true); }

}  // namespace

// The cursor has no columns or rows of its own yet: LoadDescription fills them from a reply. The
// server handle passed here is what later requests send first to name the cursor on the server.
TORVRemoteCursor::TORVRemoteCursor(TORVRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                                   const TORVString& CursorName, bool OpenReadOnly, bool OpenExclusive)
    : TORVCursor(CursorName, DatabaseManagerToUse->GetSessionManager()->GetCharacterSet(),
                 OpenReadOnly, OpenExclusive),
      FDatabaseManager(DatabaseManagerToUse),
      FServerHandle(ServerHandleToUse) {
  FCachedRowsStream = std::make_unique<TORVMemoryStream>(FCharacterSet);
  FFilters = std::make_unique<TORVHandleObjects>(FilterCapacity, false);
  FDatabaseManager->GetCursors().AddObject(this, false);
}

// Tears down in a fixed order: the caching cursor, the local lock list, the registration with the
// database manager, the server's cursor, the filters and rows, and last the description lists.
// Exceptions from the cache, the server and the slot are caught, because a destructor that throws
// ends the program.
TORVRemoteCursor::~TORVRemoteCursor() {
  try {
    if (FCachedUpdatesCursorHandle != 0)
      if (TORVCachedUpdatesManager* Cache = Session().GetCachedUpdatesManager())
        Cache->FreeCachingCursor(FCachedUpdatesCursorHandle);
  } catch (const std::exception&) {
    // The cache goes with its session either way.
  }
  // The base version is named on purpose: it clears the client's side without the request that
  // this class's override would send.
  TORVCursor::UnlockAllRows();
  FDatabaseManager->GetCursors().RemoveObject(this, false);
  // The request goes out on its own just when ReleaseCursor does not take the handle over. A
  // cursor whose description did not load completely skips both.
  if (FDescribed && !Session().ReleaseCursor(FServerHandle, FName)) {
    try {
      TORVRemoteRequest Request(Session(), fcFreeCursor);
      Request.Writer().WriteInteger(FServerHandle);
      Request.Exchange(FName);
    } catch (const std::exception&) {
      // The server frees a lost session's cursors itself.
    }
  }
  if (FFilters != nullptr) FFilters->FreeObjects();
  FFilters.reset();
  // The range values, the bookmark and the row were built for this cursor's columns and indexes,
  // so they are gone before HandBack can move those lists out of it.
  FRangeStartValues.reset();
  FRangeEndValues.reset();
  FSynchronizeBookmarkValues.reset();
  FSynchronizeRow.reset();
  FCachedRowsStream.reset();
  // The slot is read under the session's lock, within the exchange that
  // describes a result.
  if (FDescriptionGeneration != 0)
    Session().UnderLock([this] {
      try {
        FDatabaseManager->GetResultDescription().HandBack(*this, FDescriptionGeneration,
                                                          FColumnsHandedOut || FIndexesHandedOut);
      } catch (const std::exception&) {
        // Kept or not, the lists are this cursor's own to free.
      }
    });
}

TORVRemoteSessionManager& TORVRemoteCursor::Session() const { return *FDatabaseManager->GetSessionManager(); }

// A cached record is a 4-byte row number followed by the row image. With an image of 20 bytes a
// record takes 24, so records start at offsets 0, 24, 48 and their images at 4, 28, 52. The
// position arithmetic of the whole row cache rests on this layout.
int32_t TORVRemoteCursor::RecordSize() const { return FColumns->GetRowsetRowSize() + 4; }

int64_t TORVRemoteCursor::GetCachedBytes() const { return FCachedRowsStream->GetSize(); }

int32_t TORVRemoteCursor::GetCachedRecordCount() const {
  return static_cast<int32_t>(FCachedRowsStream->GetSize() / RecordSize());
}

TORVString TORVRemoteCursor::NamedTrace(int64_t Value) const { return FName + u": " + IntToString(Value); }

// Treats a reply whose lengths do not add up like a lost connection. The length checks call it
// before they copy, so a wrong count cannot make the client read past the reply's end.
void TORVRemoteCursor::ReplyFault() {
  Session().CommLostError(ORV_STREAM_RECEIVE_MSG, false);
  // An override may forget that the call must not return.
  throw std::logic_error("a lost connection returned");
}

// ---------------------------------------------------------------------------
// Description, state and the row cache

bool TORVResultDescriptionSlot::Adopt(TORVCursor& Cursor, TORVMemoryStream& Reply, const void* Parser,
                                      uint64_t& Generation) {
  // The lists can be taken when they are in the slot, were compiled with the same parser and the
  // reply continues with the very bytes they were read from. Comparing bytes avoids parsing and
  // compiling again; any difference returns false with the reply's position untouched, so the
  // caller can load normally.
  const auto Count = static_cast<int64_t>(FBytes.size());
  if (FParsed.Columns == nullptr || FParser != Parser || Count == 0 || Reply.GetAvailable() < Count ||
      std::memcmp(Reply.GetMemory() + Reply.GetPosition(), FBytes.data(), FBytes.size()) != 0)
    return false;
  // The lists move to the cursor and the slot keeps just their bytes, so two open cursors cannot
  // share one set. The reply is moved past the description, where the cursor state follows.
  Cursor.AdoptDescription(std::move(FParsed));
  FParsed = TORVCursor::TORVDescription();
  Reply.SetPosition(Reply.GetPosition() + Count);
  Generation = FGeneration;
  return true;
}

// Stores the bytes of a description a cursor has just parsed, while the parsed lists stay with
// that cursor until HandBack. The new generation voids the claims of earlier cursors. Example: A
// loads and gets 1, closes and hands back; B adopts with 1; C finds the slot empty, loads the same
// bytes and gets 2; B's close is then ignored and C's is accepted.
uint64_t TORVResultDescriptionSlot::Remember(const uint8_t* Start, int64_t Count, const void* Parser) {
  FParsed = TORVCursor::TORVDescription();
  FBytes.assign(Start, Start + Count);
  FParser = Parser;
  return ++FGeneration;
}

void TORVResultDescriptionSlot::HandBack(TORVCursor& Cursor, uint64_t Generation, bool HandedOut) {
  // A cursor of an older generation holds lists that need not match the remembered bytes, and a
  // filled slot needs no second set.
  if (Generation != FGeneration || FParsed.Columns != nullptr) return;
  if (HandedOut) {
    // A caller may have changed lists it was handed (a row's values are a
    // way to them too): they go back only while they still save as the
    // bytes they were read from.
    TORVMemoryStream Saved(Cursor.GetCharacterSet());
    Saved.SetCapacity(static_cast<int32_t>(FBytes.size()));
    // The lists are saved in the order LoadDescription reads them, columns, cursor columns,
    // indexes, because the result is compared byte for byte with the remembered reply.
    Cursor.ReadColumns()->Save(Saved, false);
    Cursor.ReadCursorColumns()->Save(Saved, false);
    Cursor.ReadIndexes()->Save(Saved, false);
    if (static_cast<size_t>(Saved.GetSize()) != FBytes.size() ||
        std::memcmp(Saved.GetMemory(), FBytes.data(), FBytes.size()) != 0)
      return;
  }
  FParsed = Cursor.TakeDescription();
}

// Reads the columns, cursor columns and indexes and then the first cursor state. A query result
// tries the shared slot first; a table's description neither uses nor fills it.
void TORVRemoteCursor::LoadDescription(TORVMemoryStream& Reply, bool ForTable) {
  TORVRemoteSessionManager& Remote = Session();
  TORVResultDescriptionSlot& Slot = FDatabaseManager->GetResultDescription();
  if (ForTable || !Slot.Adopt(*this, Reply, Remote.GetParser(), FDescriptionGeneration)) {
    const int64_t Start = Reply.GetPosition();
    const TORVCurrency Version = Remote.GetServerEngineVersion();
    FColumns->SetCatalogVersion(Version);
    FCursorColumns->SetCatalogVersion(Version);
    FIndexes->SetCatalogVersion(Version);
    FColumns->Load(Reply);
    // Compile comes after the parser, validater and builder are set on the columns, and before any
    // row is made from them.
    FColumns->SetParser(Remote.GetParser());
    FColumns->SetValidater(Remote.GetValidater());
    FColumns->SetBuilder(Remote.GetBuilder());
    FColumns->Compile();
    // An older server's table reply goes straight from the columns to the indexes. Reading cursor
    // columns there would take index bytes for them, so they are mapped from the loaded lists
    // instead.
    const bool CursorColumnsSent = !ForTable || Remote.ServerAtLeast(TableCursorColumnsVersion);
    if (CursorColumnsSent) FCursorColumns->Load(Reply);
    FIndexes->Load(Reply);
    if (!CursorColumnsSent) MapDefaultTableColumns();
    if (!ForTable)
      FDescriptionGeneration =
          Slot.Remember(Reply.GetMemory() + Start, Reply.GetPosition() - Start, Remote.GetParser());
  }
  // The state's index first: the rows InitializeIndex makes follow it. A
  // batch always loads into the synchronize row, also for a cursor whose
  // first state names no index, which makes none.
  const int32_t Described = FActiveIndex;
  // LoadCursorState calls InitializeIndex itself when the index changes, so the comparison below
  // makes it run once in either case.
  LoadCursorState(Reply);
  if (FActiveIndex == Described) InitializeIndex();
  // Set last, so that the destructor releases the server's cursor only after a complete
  // description.
  FDescribed = true;
}

// A cursor state's bytes: active index, filters in effect, filter time,
// range in effect, row count, total row count.
constexpr int64_t FirstBatchStateBytes = 4 + 1 + 8 + 1 + 4 + 4;

// Checks and sets aside a batch that came before First was called, without showing it to the
// client. The bytes are kept raw, from the state to the current offset, and read by TakeFirstBatch
// or DropFirstBatch. With 24-byte records and three rows that is 22 + 2 + 4 + 72 + 4 = 104 bytes.
void TORVRemoteCursor::LoadFirstBatch(TORVMemoryStream& Reply, int32_t Rows) {
  constexpr int64_t StateBytes = FirstBatchStateBytes;
  constexpr int64_t FlagBytes = 2;
  const int64_t Start = Reply.GetPosition();
  // The smallest batch has 32 bytes: 22 of state, 2 flags, a byte count of 0 and a current offset
  // of 0.
  if (Reply.GetAvailable() < StateBytes + FlagBytes + 8) ReplyFault();
  Reply.SetPosition(Start + StateBytes + FlagBytes);
  const int32_t Bytes = Reply.ReadInteger();
  const int64_t Record = RecordSize();
  // The count must be a whole number of records and leave room for the offset behind them. The sum
  // is made in 64 bits, as a count near the Int32 limit would overflow when 4 is added.
  if (Bytes < 0 || Bytes % Record != 0 || static_cast<int64_t>(Bytes) + 4 > Reply.GetAvailable()) ReplyFault();
  Reply.SetPosition(Reply.GetPosition() + Bytes);
  const int32_t Current = Reply.ReadInteger();
  // The offset must name the start of a record in the batch. For 72 bytes of 24-byte records 0, 24
  // and 48 pass, while 72 and 30 fail; an empty batch allows just 0.
  if (Current < 0 || Current % Record != 0 || (Bytes == 0 ? Current != 0 : Current >= Bytes)) ReplyFault();
  const int64_t End = Reply.GetPosition();
  FFirstBatch.assign(Reply.GetMemory() + Start, Reply.GetMemory() + End);
  FFirstBatchRows = Rows;
  // Records the session's request count at this moment; TakeFirstBatch compares it to learn
  // whether the batch still directly precedes the call to First.
  FFirstBatchRequest = Session().GetRequestCount();
}

// Lets First be answered without a round trip. The batch is given up in either case; it is used
// only if the client still wants the same number of rows and the session's request count has not
// changed, since the rows may be out of date otherwise. On false, First asks the server.
bool TORVRemoteCursor::TakeFirstBatch() {
  if (FFirstBatch.empty()) return false;
  TORVBytes Batch = std::move(FFirstBatch);
  FFirstBatch.clear();
  if (FFirstBatchRows != FRowsToRead || FFirstBatchRequest != Session().GetRequestCount()) return false;
  TORVMemoryStream Reply(FCharacterSet);
  // The copy starts with the cursor state, so it is read by the same two calls, in the same order,
  // as a fresh reply.
  Reply.Write(Batch.data(), static_cast<int32_t>(Batch.size()));
  Reply.SetPosition(0);
  LoadCursorState(Reply);
  LoadCachedRows(Reply);
  return true;
}

// Gives up the held batch when another request needs a position first. Its rows do not enter the
// cache; just the first record's bookmark is kept, so that WriteSync can name a row the client has
// not loaded yet.
void TORVRemoteCursor::DropFirstBatch() {
  TORVBytes Batch = std::move(FFirstBatch);
  FFirstBatch.clear();
  TORVMemoryStream Reply(FCharacterSet);
  Reply.Write(Batch.data(), static_cast<int32_t>(Batch.size()));
  Reply.SetPosition(0);
  // Past the state, which First has not yet given the client, and BOF and
  // EOF; a run's First keeps the active index, which shapes the bookmark.
  Reply.SetPosition(FirstBatchStateBytes + 2);
  if (Reply.ReadInteger() == 0) return;
  // Skips the row number in front of the first record, which leaves the position at the row image
  // that Load expects.
  Reply.ReadInteger();
  FSynchronizeRow->Load(Reply);
  FSynchronizeBookmarkValues->Assign(*FSynchronizeRow->GetBookmarkValues());
}

// Rebuilds the objects whose shape depends on the active index. The range values start out blank
// again, so anything assigned to them before a change of index is lost.
void TORVRemoteCursor::InitializeIndex() {
  FSynchronizeRow.reset();
  FSynchronizeRow = CreateRow(true);
  FSynchronizeBookmarkValues = std::make_unique<TORVContainedBookmarkValues>(this);
  FRangeStartValues = std::make_unique<TORVContainedCursorKeyValues>(this);
  FRangeEndValues = std::make_unique<TORVContainedCursorKeyValues>(this);
}

// Reads the 22 state bytes that come before a batch. It must run before LoadCachedRows, because a
// change of index replaces the synchronize row and bookmark which that call fills.
void TORVRemoteCursor::LoadCursorState(TORVMemoryStream& Reply) {
  const int32_t Active = Reply.ReadInteger();
  if (Active != FActiveIndex) {
    // The base version sets the index locally; the override of this class would send a request and
    // end up here again.
    TORVCursor::SetActiveIndex(Active);
    FActiveIndex = Active;
    InitializeIndex();
  }
  FFiltersInEffect = Reply.ReadBoolean();
  FFilterExecutionTime = Reply.ReadDouble();
  FRangeInEffect = Reply.ReadBoolean();
  FRowCount = Reply.ReadInteger();
  FTotalRowCount = Reply.ReadInteger();
}

// Replaces the row cache with the reply's batch and puts the client on the row the server names.
// The lengths are checked before the flags and the cache are touched, so a malformed batch leaves
// the former rows in place.
void TORVRemoteCursor::LoadCachedRows(TORVMemoryStream& Reply) {
  const bool BOF = Reply.ReadBoolean();
  const bool EOF_ = Reply.ReadBoolean();
  if (Reply.GetAvailable() < 8) ReplyFault();
  const int32_t Bytes = Reply.ReadInteger();
  const int64_t Record = RecordSize();
  // The batch and the Int32 behind it must lie inside the reply.
  if (Bytes < 0 || Bytes % Record != 0 || static_cast<int64_t>(Bytes) + 4 > Reply.GetAvailable()) ReplyFault();
  const int64_t Start = Reply.GetPosition();
  Reply.SetPosition(Start + Bytes);
  const int32_t Current = Reply.ReadInteger();
  if (Current < 0 || Current % Record != 0 || (Bytes == 0 ? Current != 0 : Current >= Bytes)) ReplyFault();
  FCachedBOF = BOF;
  FCachedEOF = EOF_;
  FCachedRowsStream->SetSize(Bytes);
  FCachedRowsStream->SetPosition(0);
  if (Bytes > 0) FCachedRowsStream->Write(Reply.GetMemory() + Start, Bytes);
  // The offset names the start of a record. LoadRowState reads the row number there and so leaves
  // the position on the image, 4 bytes further: an offset of 24 becomes position 28.
  FCachedRowsStream->SetPosition(Current);
  // An empty batch leaves the row number, the synchronize row and its bookmark as they were, so a
  // later request still sends the last known bookmark.
  if (Bytes > 0) {
    LoadRowState();
    LoadCachedRow(*FSynchronizeRow);
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// Between calls the position of a filled cache rests on a row image, just behind its row number;
// an empty cache has position 0.
void TORVRemoteCursor::CheckInvariants() const {
  const int64_t Size = FCachedRowsStream->GetSize();
  const int64_t Position = FCachedRowsStream->GetPosition();
  const int64_t Record = RecordSize();
  ORV_ASSERT(Size % Record == 0);
  ORV_ASSERT(Size == 0 ? Position == 0 : Position >= 4 && Position < Size && (Position - 4) % Record == 0);
}

void TORVRemoteCursor::LoadRowState() { FRowNumber = FCachedRowsStream->ReadInteger(); }

// Copies the current cached row into the given row and takes its bookmark. The position is put
// back afterwards, since the moves count from the start of the image. With an empty cache the row
// and the bookmark stay unchanged.
void TORVRemoteCursor::LoadCachedRow(TORVCursorRow& Row) {
  if (FCachedRowsStream->GetSize() == 0) return;
  const int64_t Position = FCachedRowsStream->GetPosition();
  Row.Load(*FCachedRowsStream);
  FCachedRowsStream->SetPosition(Position);
  FSynchronizeBookmarkValues->Assign(*Row.GetBookmarkValues());
}

// Steps forward inside the batch. With a 20-byte image and 72 cached bytes, position 4 goes to 24
// and reading the number leaves 28; from 52 the sum is 72, the end, and the result is false. The
// flags are cleared in that case too, so the request that follows sends both as false.
bool TORVRemoteCursor::NextCachedRow() {
  FCachedBOF = false;
  FCachedEOF = false;
  const int64_t RowSize = FColumns->GetRowsetRowSize();
  if (FCachedRowsStream->GetSize() == 0 || FCachedRowsStream->GetPosition() + RowSize >= FCachedRowsStream->GetSize())
    return false;
  FCachedRowsStream->SetPosition(FCachedRowsStream->GetPosition() + RowSize);
  LoadRowState();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  return true;
}

bool TORVRemoteCursor::PriorCachedRow() {
  FCachedBOF = false;
  FCachedEOF = false;
  // Goes back over one image and two row numbers, to the start of the record before. With a
  // 20-byte image that is 28 bytes: position 28 goes to 0 and ends at 4 once the number is read,
  // while 4 gives a negative result, so there is no earlier cached row.
  const int64_t Back = FColumns->GetRowsetRowSize() + 8;
  if (FCachedRowsStream->GetSize() == 0 || FCachedRowsStream->GetPosition() - Back < 0) return false;
  FCachedRowsStream->SetPosition(FCachedRowsStream->GetPosition() - Back);
  LoadRowState();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  return true;
}

void TORVRemoteCursor::EmptyRowCache() {
  FCachedRowsStream->SetSize(0);
  FCachedRowsStream->SetPosition(0);
}

// Tells the server where the client stands, as a bookmark followed by the BOF and EOF flags.
// Requests that depend on the current position need it, because cached moves are not reported to
// the server.
void TORVRemoteCursor::WriteSync(TORVMemoryStream& Writer) {
  // Comes before LoadCachedRow so that a current cached row, if there is one, replaces the
  // bookmark taken from the held batch.
  if (!FFirstBatch.empty()) DropFirstBatch();
  // Moves inside the cache do not read the row, so the bookmark is taken
  // here: a stale one would put the server on a row the client left.
  LoadCachedRow(*FSynchronizeRow);
  FSynchronizeBookmarkValues->Save(Writer);
  Writer.WriteBoolean(FCachedBOF);
  Writer.WriteBoolean(FCachedEOF);
}

void TORVRemoteCursor::WriteRead(TORVMemoryStream& Writer) { Writer.WriteInteger(FRowsToRead); }

// The common path of requests answered with a state and rows. Before reads what the reply holds
// ahead of the state, After what follows the rows; both must take exactly their own bytes or the
// rest is misread. Both run after the exchange, so an exchange that raises leaves the cache and
// the client's lists as they were.
template <typename TWrite, typename TBefore, typename TAfter>
void TORVRemoteCursor::StateRowsRequest(int32_t Code, const TORVString& TraceInfo, TWrite Write, TBefore Before,
                                        TAfter After) {
  TORVRemoteRequest Request(Session(), Code);
  TORVMemoryStream& Writer = Request.Writer();
  Writer.WriteInteger(FServerHandle);
  Write(Writer);
  TORVMemoryStream& Reply = Request.Exchange(TraceInfo);
  Before(Reply);
  LoadCursorState(Reply);
  LoadCachedRows(Reply);
  After(Reply);
}

template <typename TWrite>
void TORVRemoteCursor::StateRowsRequest(int32_t Code, const TORVString& TraceInfo, TWrite Write) {
  StateRowsRequest(Code, TraceInfo, Write, [](TORVMemoryStream&) {}, [](TORVMemoryStream&) {});
}

// For requests whose reply holds neither state nor rows. The row cache and the client's position
// stay as they are.
template <typename TWrite, typename TRead>
void TORVRemoteCursor::PlainRequest(int32_t Code, const TORVString& TraceInfo, TWrite Write, TRead Read) {
  TORVRemoteRequest Request(Session(), Code);
  TORVMemoryStream& Writer = Request.Writer();
  Writer.WriteInteger(FServerHandle);
  Write(Writer);
  Read(Request.Exchange(TraceInfo));
}

// ---------------------------------------------------------------------------
// State answered by the client

TORVKeyValues* TORVRemoteCursor::GetRangeStartValues() { return FRangeStartValues.get(); }

TORVKeyValues* TORVRemoteCursor::GetRangeEndValues() { return FRangeEndValues.get(); }

void TORVRemoteCursor::InternalGetCurrentRow(TORVCursorRow& Row) { LoadCachedRow(Row); }

void TORVRemoteCursor::WriteBlobStream(int32_t, int32_t&, TORVMemoryStream&, int32_t, int32_t&) {}

void TORVRemoteCursor::Evaluate(TORVExprToken* Tokens, TORVRowValues& RowValues, TORVValue& Value) {
  TORVRemoteExprEvaluator& Evaluator = *Session().GetEvaluator();
  // Tokens are prepared at their first evaluation; later calls with the same tokens find their
  // value object and reuse it.
  if (Tokens->FValue == nullptr) Evaluator.Initialize(Tokens);
  Evaluator.SetCurrentRowValues(&RowValues);
  // The evaluator belongs to the session and outlives this call, so the pointer to the row's
  // values is cleared on every way out, also when Evaluate throws.
  struct TClear {
    TORVRemoteExprEvaluator& Evaluator;
    ~TClear() { Evaluator.SetCurrentRowValues(nullptr); }
  } Clear{Evaluator};
  Evaluator.Evaluate(Tokens);
  Value.Assign(*Tokens->FValue);
}

TORVString TORVRemoteCursor::GetCollationName(int32_t ID) { return Session().GetCollationName(ID); }

// ---------------------------------------------------------------------------
// Navigation

void TORVRemoteCursor::SetActiveIndex(int32_t Value) {
  // WriteSync still sends the old index's bookmark here. The client changes to the new index when
  // it reads the state in the reply.
  StateRowsRequest(fcSetActiveIndex, NamedTrace(Value), [&](TORVMemoryStream& W) {
    W.WriteInteger(Value);
    WriteSync(W);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::SetRowNumber(int32_t Value) {
  // The target is absolute, so no bookmark is sent; the same holds for the sequence number and the
  // row values below.
  StateRowsRequest(fcSetToRowNumber, NamedTrace(Value), [&](TORVMemoryStream& W) {
    W.WriteInteger(Value);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::SetToSequenceNumber(int32_t Value) {
  StateRowsRequest(fcSetToSequenceNumber, NamedTrace(Value), [&](TORVMemoryStream& W) {
    W.WriteInteger(Value);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::SetToRowValues(TORVRowValues& Values) {
  StateRowsRequest(fcSetToRowValues, FName, [&](TORVMemoryStream& W) {
    Values.Save(W, false);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::InternalNext() {
  // The server is asked only when the batch has no next row; its reply then replaces the whole
  // batch. Next adds the check of the filtered position, which this call leaves out.
  if (NextCachedRow()) return;
  StateRowsRequest(fcNextRow, FName, [&](TORVMemoryStream& W) {
    WriteSync(W);
    WriteRead(W);
  });
}

void TORVRemoteCursor::InternalPrior() {
  if (PriorCachedRow()) return;
  StateRowsRequest(fcPriorRow, FName, [&](TORVMemoryStream& W) {
    WriteSync(W);
    WriteRead(W);
  });
}

void TORVRemoteCursor::First() {
  // Uses the batch that came with the opening reply if it still holds, which saves a round trip.
  if (!TakeFirstBatch()) StateRowsRequest(fcFirstRow, FName, [&](TORVMemoryStream& W) { WriteRead(W); });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::Last() {
  StateRowsRequest(fcLastRow, FName, [&](TORVMemoryStream& W) { WriteRead(W); });
  ValidateFilteredPosition(NavigateBackward);
}

void TORVRemoteCursor::Next() {
  InternalNext();
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::Prior() {
  InternalPrior();
  ValidateFilteredPosition(NavigateBackward);
}

bool TORVRemoteCursor::Refresh() {
  bool Result = false;
  StateRowsRequest(
      fcRefreshCursor, FName,
      [&](TORVMemoryStream& W) {
        WriteSync(W);
        WriteRead(W);
      },
      [&](TORVMemoryStream& Reply) {
        // The result stands in front of the cursor state, so it has to be read here. An older
        // server does not send it and the call returns false.
        if (Session().ServerAtLeast(RefreshResultVersion)) Result = Reply.ReadBoolean();
      },
      [](TORVMemoryStream&) {});
  ValidateFilteredPosition(NavigateForward);
  return Result;
}

bool TORVRemoteCursor::SetToBookmark(TORVKeyValues& BookmarkValues) {
  bool Found = false;
  StateRowsRequest(
      fcSetToRowBookmark, FName,
      [&](TORVMemoryStream& W) {
        BookmarkValues.Save(W);
        WriteRead(W);
      },
      [](TORVMemoryStream&) {}, [&](TORVMemoryStream& Reply) { Found = Reply.ReadBoolean(); });
  ValidateFilteredPosition(NavigateForward);
  return Found;
}

bool TORVRemoteCursor::Locate(TORVMappedCursorColumns& ColumnsToSearch, TORVValues& ColumnValues,
                              int32_t PartialLength, bool CaseInsensitive) {
  bool Found = false;
  StateRowsRequest(
      fcLocateRow, FName,
      [&](TORVMemoryStream& W) {
        ColumnsToSearch.Save(W, false);
        ColumnValues.Save(W);
        W.WriteInteger(PartialLength);
        W.WriteBoolean(CaseInsensitive);
        WriteSync(W);
        WriteRead(W);
      },
      [](TORVMemoryStream&) {}, [&](TORVMemoryStream& Reply) { Found = Reply.ReadBoolean(); });
  // The server's answer stands when the filtered position is confirmed. Otherwise the client may
  // no longer be on the row the server found, so the current row is compared with the searched
  // values here.
  if (ValidateFilteredPosition(NavigateForward)) return Found;
  return ValidateRowValues(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
}

bool TORVRemoteCursor::Find(TORVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) {
  // A partial length matters for a nearest match only; an exact search compares with 0.
  const int32_t PartialLength = NearestMatch ? GetPartialLength(Values) : 0;
  bool Found = false;
  StateRowsRequest(
      fcFindRowByKey, FName,
      [&](TORVMemoryStream& W) {
        Values.Save(W);
        W.WriteBoolean(NearestMatch);
        W.WriteBoolean(CaseInsensitive);
        WriteSync(W);
        WriteRead(W);
      },
      [](TORVMemoryStream&) {}, [&](TORVMemoryStream& Reply) { Found = Reply.ReadBoolean(); });
  if (ValidateFilteredPosition(NavigateForward)) return Found;
  std::unique_ptr<TORVMappedCursorColumns> Columns = GetColumnsForActiveIndex();
  return ValidateRowValues(*Columns, Values, PartialLength, CaseInsensitive);
}

void TORVRemoteCursor::SetRange(TORVKeyValues& StartValues, TORVKeyValues& EndValues) {
  StateRowsRequest(fcSetRange, FName, [&](TORVMemoryStream& W) {
    StartValues.Save(W);
    EndValues.Save(W);
    WriteSync(W);
    WriteRead(W);
  });
  // Assigned after the request, because a change of index in the reply makes new, blank range
  // objects, and because a request that raises must leave the former range values.
  FRangeStartValues->Assign(StartValues);
  FRangeEndValues->Assign(EndValues);
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::CancelRange() {
  StateRowsRequest(fcCancelRange, FName, [&](TORVMemoryStream& W) {
    WriteSync(W);
    WriteRead(W);
  });
  FRangeStartValues = std::make_unique<TORVContainedCursorKeyValues>(this);
  FRangeEndValues = std::make_unique<TORVContainedCursorKeyValues>(this);
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) {
  StateRowsRequest(fcSetSequenceRange, FName, [&](TORVMemoryStream& W) {
    W.WriteInteger(StartSeqNumber);
    W.WriteInteger(EndSeqNumber);
    WriteSync(W);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::CancelSequenceRange() {
  StateRowsRequest(fcCancelSequenceRange, FName, [&](TORVMemoryStream& W) {
    WriteSync(W);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

// Sends no bookmark, as the rows it could name are the ones being removed.
void TORVRemoteCursor::Empty(bool IgnoreConstraints) {
  StateRowsRequest(fcEmptyCursor, FName, [&](TORVMemoryStream& W) {
    W.WriteBoolean(IgnoreConstraints);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::Flush() {
  PlainRequest(fcFlushCursor, FName, [](TORVMemoryStream&) {}, [](TORVMemoryStream&) {});
}

// Sends no request and ignores the source cursor; it just checks the filtered position.
void TORVRemoteCursor::Copy(TORVCursor&) { ValidateFilteredPosition(NavigateForward); }

// ---------------------------------------------------------------------------
// Filters

int32_t TORVRemoteCursor::NewFilterLayer() {
  RaiseError(ORV_CURSOR_ERROR, {FName, u"Filter layers are not available on a remote cursor"});
}

// Creates the filter on the server and a client object that remembers the server's handle. The
// caller gets the client object's own handle, which FindFilter looks up. The filter does not act
// on the rows until ActivateFilter is called.
int32_t TORVRemoteCursor::CreateFilter(const TORVString& FilterExpression, bool CaseInsensitiveMatch,
                                       bool NoPartialMatch, bool OptimizationCosts) {
  int32_t ServerFilter = 0;
  PlainRequest(
      fcCreateFilter, FName,
      [&](TORVMemoryStream& W) {
        W.WriteString(FilterExpression);
        W.WriteBoolean(CaseInsensitiveMatch);
        W.WriteBoolean(NoPartialMatch);
        W.WriteBoolean(OptimizationCosts);
      },
      [&](TORVMemoryStream& Reply) { ServerFilter = Reply.ReadInteger(); });
  auto Filter = std::make_unique<TORVRemoteFilter>(ServerFilter, FilterExpression);
  // The unique pointer holds the filter until the list has it, so a failure while adding does not
  // leak it. From then on FilterRequest or the destructor frees it.
  FFilters->AddObject(Filter.get(), false);
  return Filter.release()->GetHandle();
}

TORVRemoteFilter& TORVRemoteCursor::FindFilter(int32_t FilterHandle) {
  auto* Filter = dynamic_cast<TORVRemoteFilter*>(FFilters->FindObject(FilterHandle));
  if (Filter == nullptr) FilterError(u"Filter not found");
  return *Filter;
}

// Shared by drop, activate and deactivate: it translates the client's handle into the server's, so
// an unknown handle fails before a request is made.
void TORVRemoteCursor::FilterRequest(int32_t Code, int32_t FilterHandle) {
  TORVRemoteFilter& Filter = FindFilter(FilterHandle);
  StateRowsRequest(
      Code, FName,
      [&](TORVMemoryStream& W) {
        W.WriteInteger(Filter.GetServerHandle());
        WriteSync(W);
        WriteRead(W);
      },
      [&](TORVMemoryStream&) {
        // A dropped filter is freed after the exchange has returned, so a request that raises
        // keeps it usable. The reference must not be used past this point.
        if (Code != fcDropFilter) return;
        FFilters->RemoveObject(&Filter, false);
        delete &Filter;
      },
      [](TORVMemoryStream&) {});
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::DropFilter(int32_t FilterHandle) { FilterRequest(fcDropFilter, FilterHandle); }

void TORVRemoteCursor::ActivateFilter(int32_t FilterHandle) { FilterRequest(fcActivateFilter, FilterHandle); }

void TORVRemoteCursor::DeactivateFilter(int32_t FilterHandle) { FilterRequest(fcDeactivateFilter, FilterHandle); }

// ---------------------------------------------------------------------------
// Rows, locks and large objects

void TORVRemoteCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                                      bool Decompress) {
  PlainRequest(
      fcReadBlob, FName,
      [&](TORVMemoryStream& W) {
        W.WriteInteger(RowVersion);
        W.WriteInteger(BlockNumber);
        W.WriteBoolean(Decompress);
      },
      [&](TORVMemoryStream& Reply) {
        if (Reply.GetAvailable() < 4) ReplyFault();
        // The size is checked against the rest of the reply before the stream is resized. A size
        // of 0 gives an empty stream; otherwise the stream is rewound so that the caller reads
        // from its start.
        const int32_t Size = Reply.ReadInteger();
        if (Size < 0 || Size > Reply.GetAvailable()) ReplyFault();
        BlobStream.SetSize(Size);
        BlobStream.SetPosition(0);
        if (Size > 0) {
          BlobStream.Write(Reply.GetMemory() + Reply.GetPosition(), Size);
          Reply.SetPosition(Reply.GetPosition() + Size);
          BlobStream.SetPosition(0);
        }
      });
}

void TORVRemoteCursor::LockRow(TORVCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) {
  PlainRequest(
      fcLockRow, NamedTrace(RowToLock.GetNumber()),
      [&](TORVMemoryStream& W) {
        SaveRowReference(W, RowToLock);
        // An older server does not expect the two numbers, so the caller's retry count and wait
        // have no effect there.
        if (Session().ServerAtLeast(LockRetriesVersion)) {
          W.WriteInteger(RetryCount);
          W.WriteInteger(WaitTime);
        }
      },
      [](TORVMemoryStream&) {});
  // The lock is recorded on the client only after the server's request has returned; if that
  // raises, the client does not list a lock it does not hold.
  TORVCursor::LockRow(RowToLock, 255, -1);
}

void TORVRemoteCursor::UnlockRow(TORVCursorRow& RowToUnlock) {
  PlainRequest(
      fcUnlockRow, NamedTrace(RowToUnlock.GetNumber()),
      [&](TORVMemoryStream& W) { SaveRowReference(W, RowToUnlock); }, [](TORVMemoryStream&) {});
  TORVCursor::UnlockRow(RowToUnlock);
}

void TORVRemoteCursor::UnlockAllRows() {
  PlainRequest(fcUnlockAllRows, FName, [](TORVMemoryStream&) {}, [](TORVMemoryStream&) {});
  TORVCursor::UnlockAllRows();
}

void TORVRemoteCursor::InitializeRow(TORVCursorRow& NewRow) {
  // The base class fills the row first, and that result stands for a server older than 1.03. A
  // newer server's row is loaded over it.
  TORVCursor::InitializeRow(NewRow);
  TORVRemoteSessionManager& Remote = Session();
  if (!Remote.ServerAtLeast(InitializeRowVersion)) return;
  PlainRequest(fcInitializeRow, FName, [](TORVMemoryStream&) {}, [&](TORVMemoryStream& Reply) {
    // The form of Load must match what the server sent. Version 20400 uses the plain form, 20500
    // reads the modified flags without large objects, and 20700 reads both.
    if (!Remote.ServerAtLeast(InitializedModifiedVersion))
      NewRow.Load(Reply);
    else
      NewRow.Load(Reply, true, Remote.ServerAtLeast(InitializedBlobsVersion));
  });
}

void TORVRemoteCursor::GetCurrentRow(TORVCursorRow& CurrentRow, bool LockIt) {
  // Without a lock the row comes from the cache, and the row passed in is just a target. With a
  // lock it is also input: it names the row to the server, which answers with a fresh batch.
  if (!LockIt) {
    ValidateFilteredPosition(NavigateForward);
    InternalGetCurrentRow(CurrentRow);
    return;
  }
  StateRowsRequest(fcGetCurrentRow, FName, [&](TORVMemoryStream& W) {
    SaveRowReference(W, CurrentRow);
    WriteSync(W);
    WriteRead(W);
  });
  ValidatePosition();
  InternalGetCurrentRow(CurrentRow);
}

bool TORVRemoteCursor::Insert(TORVCursorRow& NewRow) {
  // Sends the row with its modified flags and large objects but no bookmark, since the position
  // after an insert comes from the reply.
  StateRowsRequest(fcInsertRow, FName, [&](TORVMemoryStream& W) {
    NewRow.Save(W, true, true);
    WriteRead(W);
  });
  // Reads the row back as the server stored it, before the filter check, which can move the cursor
  // to another row.
  InternalGetCurrentRow(NewRow);
  ValidateFilteredPosition(NavigateForward);
  return true;
}

bool TORVRemoteCursor::Update(TORVCursorRow& ExistingRow) {
  StateRowsRequest(fcUpdateRow, FName, [&](TORVMemoryStream& W) {
    // The edited row is saved before WriteSync. That call reloads the synchronize row, not this
    // one, so the edits are not overwritten by the cached image.
    ExistingRow.Save(W, true, true);
    WriteSync(W);
    WriteRead(W);
  });
  InternalGetCurrentRow(ExistingRow);
  ValidateFilteredPosition(NavigateForward);
  return true;
}

bool TORVRemoteCursor::Delete(TORVCursorRow& ExistingRow) {
  StateRowsRequest(fcDeleteRow, FName, [&](TORVMemoryStream& W) {
    SaveRowReference(W, ExistingRow);
    WriteSync(W);
    WriteRead(W);
  });
  // The row passed in now receives the row that is current after the delete. If the batch is empty
  // it keeps the deleted row's values.
  InternalGetCurrentRow(ExistingRow);
  ValidateFilteredPosition(NavigateForward);
  return true;
}

// Tells the server which row's edit ends. No rows come back, so the cache and the position are
// unchanged.
void TORVRemoteCursor::Cancel(TORVCursorRow& ExistingRow) {
  PlainRequest(
      fcCancelRow, FName, [&](TORVMemoryStream& W) { SaveRowReference(W, ExistingRow); },
      [](TORVMemoryStream&) {});
}

// ---------------------------------------------------------------------------
// Streams, import and export

void TORVRemoteCursor::LoadFromStream(TORVStream& SourceStream, int32_t) {
  // A stream positioned at or past its end counts as 0 bytes instead of a negative length.
  const int64_t Count = std::max<int64_t>(0, SourceStream.GetSize() - SourceStream.GetPosition());
  StateRowsRequest(fcLoadFromStream, FName, [&](TORVMemoryStream& W) {
    W.WriteInteger(static_cast<int32_t>(Count));
    const int64_t At = W.GetPosition();
    // The buffer is enlarged first so that the source can be read straight into the request,
    // without a second copy. The memory pointer is taken after the resize, which may move the
    // buffer.
    W.SetSize(At + Count);
    const int32_t Read = Count > 0 ? SourceStream.Read(W.GetMemory() + At, static_cast<int32_t>(Count)) : 0;
    W.SetPosition(At + Read);
    W.SetSize(At + Read);
    WriteSync(W);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::SaveToStream(TORVStream& DestinationStream, bool) {
  StateRowsRequest(
      fcSaveToStream, FName,
      [&](TORVMemoryStream& W) {
        WriteSync(W);
        WriteRead(W);
      },
      [&](TORVMemoryStream& Reply) {
        // The saved bytes stand ahead of the cursor state. The count is checked before writing,
        // and the reply is then moved past the bytes so that the state is read from the right
        // place.
        if (Reply.GetAvailable() < 4) ReplyFault();
        const int32_t Count = Reply.ReadInteger();
        if (Count < 0 || Count > Reply.GetAvailable()) ReplyFault();
        if (Count > 0) DestinationStream.Write(Reply.GetMemory() + Reply.GetPosition(), Count);
        Reply.SetPosition(Reply.GetPosition() + Count);
      },
      [](TORVMemoryStream&) {});
  ValidateFilteredPosition(NavigateForward);
}

namespace {

// Writes the arguments that import and export have in common. The fields have no tags, so their
// order is the format, and the column count in front of the names tells the reader how many
// strings follow. The file is sent as its name and store name, not its contents.
void WriteTransfer(TORVMemoryStream& W, const TORVString& File, const TORVString& StoreName,
                   const std::vector<TORVString>& Columns, int32_t Format, int32_t Encoding, char16_t DelimiterChar,
                   char16_t QuoteChar, const TORVString& DateFormatStr, const TORVString& TimeFormatStr,
                   const TORVString& AMStr, const TORVString& PMStr, char16_t DecimalChar, const TORVString& TrueStr,
                   const TORVString& FalseStr, bool Headers, int32_t MaxRows) {
  W.WriteString(File);
  W.WriteString(StoreName);
  W.WriteInteger(static_cast<int32_t>(Columns.size()));
  for (const TORVString& Name : Columns) W.WriteString(Name);
  W.WriteInteger(Format);
  W.WriteInteger(Encoding);
  W.WriteChar(DelimiterChar);
  W.WriteChar(QuoteChar);
  W.WriteString(DateFormatStr);
  W.WriteString(TimeFormatStr);
  W.WriteString(AMStr);
  W.WriteString(PMStr);
  W.WriteChar(DecimalChar);
  W.WriteString(TrueStr);
  W.WriteString(FalseStr);
  W.WriteBoolean(Headers);
  W.WriteInteger(MaxRows);
}

}  // namespace

void TORVRemoteCursor::Import(const TORVString& ImportFile, const TORVString& StoreName,
                              const std::vector<TORVString>& ColumnsToImport, int32_t Format, int32_t Encoding,
                              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
                              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
                              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr,
                              bool UseHeaders, int32_t MaxRows) {
  StateRowsRequest(fcImportFromFile, FName, [&](TORVMemoryStream& W) {
    WriteTransfer(W, ImportFile, StoreName, ColumnsToImport, Format, Encoding, DelimiterChar, QuoteChar,
                  DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, UseHeaders, MaxRows);
    WriteSync(W);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::Export(const TORVString& ExportFile, const TORVString& StoreName,
                              const std::vector<TORVString>& ColumnsToExport, int32_t Format, int32_t Encoding,
                              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
                              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
                              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr,
                              bool IncludeHeaders, int32_t MaxRows) {
  StateRowsRequest(fcExportToFile, FName, [&](TORVMemoryStream& W) {
    WriteTransfer(W, ExportFile, StoreName, ColumnsToExport, Format, Encoding, DelimiterChar, QuoteChar,
                  DateFormatStr, TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, IncludeHeaders,
                  MaxRows);
    WriteSync(W);
    WriteRead(W);
  });
  ValidateFilteredPosition(NavigateForward);
}

// ---------------------------------------------------------------------------
// Cached updates

TORVIndexedLocalCursor* TORVRemoteCursor::CachingCursor() {
  // Looks the cursor up by handle on each call instead of keeping a pointer, since the cache can
  // go away with its session. Null means that no cached updates were started or that their cursor
  // is gone.
  if (FCachedUpdatesCursorHandle == 0) return nullptr;
  TORVCachedUpdatesManager* Cache = Session().GetCachedUpdatesManager();
  return Cache != nullptr ? Cache->FindCachingCursor(FCachedUpdatesCursorHandle) : nullptr;
}

TORVCursor* TORVRemoteCursor::StartCachedUpdates() {
  TORVCachedUpdatesManager* Cache = Session().GetCachedUpdatesManager();
  if (Cache == nullptr) RaiseError(ORV_CACHE_UPDATES_ERROR, {FName, ORV_CACHE_NO_CACHE_DETAIL});
  TORVIndexedLocalCursor* Caching = CachingCursor();
  // A second start reuses the existing caching cursor and loads it again. The cache manager owns
  // the cursor returned.
  if (Caching == nullptr) {
    Caching = Cache->StartCachingCursor(*this);
    FCachedUpdatesCursorHandle = Caching->GetHandle();
  }
  Cache->LoadCursor(*this, *Caching);
  return Caching;
}

// Sends the collected changes to the server in one request and moves on to the batch that comes
// back. Without a caching cursor it does nothing.
void TORVRemoteCursor::ApplyCachedUpdates(TORVApplyUpdatesOptions ApplyOptions) {
  TORVIndexedLocalCursor* Caching = CachingCursor();
  if (Caching == nullptr) return;
  TORVCachedUpdatesManager& Cache = *Session().GetCachedUpdatesManager();
  const bool AllOptions = Session().ServerAtLeast(ApplyOptionsVersion);
  StateRowsRequest(
      fcApplyCachedUpdates, FName,
      [&](TORVMemoryStream& W) {
        // The order is fixed: merge, ignore, insert. A server older than 2.29 reads the middle one
        // alone, so the other two options have no effect there.
        if (AllOptions) W.WriteBoolean(ApplyOptions.Contains(aoMergeDuplicateInserts));
        W.WriteBoolean(ApplyOptions.Contains(aoIgnoreMissingUpdates));
        if (AllOptions) W.WriteBoolean(ApplyOptions.Contains(aoInsertMissingUpdates));
        Cache.GetUpdatesForCursor(*Caching, W, true);
        // With the cache empty, WriteSync does not take a new bookmark from the old rows and sends
        // the last one taken.
        EmptyRowCache();
        WriteSync(W);
        WriteRead(W);
      },
      [&](TORVMemoryStream&) { Cache.DiscardUpdatesForCursor(*Caching); }, [](TORVMemoryStream&) {});
  ValidateFilteredPosition(NavigateForward);
}

void TORVRemoteCursor::CancelCachedUpdates() {
  if (TORVIndexedLocalCursor* Caching = CachingCursor())
    Session().GetCachedUpdatesManager()->DiscardUpdatesForCursor(*Caching);
  // The cached rows are dropped without a request; the next move finds no row in the batch and
  // asks the server from the last bookmark.
  EmptyRowCache();
}

}  // namespace orv
